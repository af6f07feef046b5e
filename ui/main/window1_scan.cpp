#include "ui/main/window1.h"

#include "core/app.h"
#include "platform/base/date.h"
#include "platform/base/dialogs.h"
#include "platform/base/runtime/debuglog.h"
#include "platform/base/runtime/exceptions.h"
#include "platform/base/runtime/thread.h"
#include "scan/loadthread.h"

using namespace platform;

namespace {

void SetCursor(Application::MouseCursor cursor) { App_().SetMouseCursor(cursor); }

void LogScanStarted() { System::DebugLog("[TLM]: Scan started: " + Date().SQLDateTime()); }

/// A folder reached through a symbolic link, as the folder itself: the walk never follows a link,
/// not even at its root, and its rows must be those a scan of the real folder stores.
Ref<FolderItem> RealFolder(const Ref<FolderItem> &f)
{
    return f && f->Directory() ? f->Resolved() : f;
}

/// The button's and the menu item's start: the wait cursor and the log line, then the folder
/// dialog. A chosen folder gets a scan of its own; a cancel brings the arrow back and starts
/// nothing. Gives the dialog's result.
Ref<FolderItem> ScanChosenFolder()
{
    auto scan = New<Loadthread>();
    SetCursor(Application::MouseCursor::Wait);
    LogScanStarted();
    Ref<FolderItem> chosen = RealFolder(SelectFolder());
    if (!chosen) {
        SetCursor(Application::MouseCursor::Arrow);
        return nullptr;
    }
    scan->folder = chosen;
    scan->Run();
    return chosen;
}

} // namespace

void Window1::pbMBS_Action() { TheFolder = ScanChosenFolder(); }

bool Window1::FileOpenFolder_Action_()
{
    TheFolder = ScanChosenFolder();
    return false;
}

void Window1::lstFiles_DropObject(const Ref<DragItem> &obj, int32_t)
{
    bool scanStarted = false;
    CatchAll("winMain.Controls.lstFiles.DropObject", [&] {
        SetCursor(Application::MouseCursor::Wait);
        if (!obj->FolderItemAvailable())
            return;
        LogScanStarted();
        do {
            // The drop filter lets only files and folders through; an item that still carries
            // no reference has nothing to scan.
            if (obj->FolderItemAvailable()) {
                AddFolderItem(obj->FolderItem());
                scanStarted = true;
            }
            Yield();
        } while (obj->NextItem());
    });
    // Only a scan brings the arrow back at its end: a drop that started none must do it itself,
    // or the program would look busy until some later scan ends.
    if (!scanStarted)
        SetCursor(Application::MouseCursor::Arrow);
}

void Window1::AddFolderItem(const Ref<FolderItem> &dropped)
{
    auto scan = New<Loadthread>();
    LogScanStarted();
    // Its ancestor rows are those of the real folder too.
    const Ref<FolderItem> f = RealFolder(dropped);
    ProcessFolders(f);
    scan->folder = f;
    scan->Run();
}
