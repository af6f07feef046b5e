/*
 * Runs the Message Log window, which collects the run's exception reports. winDebug_ reuses the
 * open window or makes one; Layout and CreateControls0_ build it, and Append adds text at the end.
 * Copy is enabled only while text is selected, through txtLog's selection handler, and copies just
 * that selection.
 */
#include "diagnostics/windebug.h"

#include "platform/base/date.h"
#include "platform/base/files/folderitem.h"
#include "platform/widgets/clipboard.h"

using namespace platform;

// There is at most one log window: an open one is given back rather than a second made.
Ref<winDebug> winDebug_() { return OpenOrMakeWindow<winDebug>(); }

void winDebug::Layout()
{
    SetTitle("Message Log");
    SetSize(448, 292);
    SetMinimumSize(64, 64);
    SetMaximumSize(32000, 32000);
    SetFrame(Frame::Floating);
    SetPlacement(Placement::ParentScreen);
}

void winDebug::CreateControls() { CreateControls0_(); }

void winDebug::CreateControls0_()
{
    btnClose = New<PushButton>();
    AddControl("btnClose", btnClose);
    btnClose->SetBounds(359, 252, 69, 20);
    btnClose->SetLocks(false, false, true, true);
    btnClose->SetCaption("Close");
    btnClose->SetTextSize(12);
    btnClose->SetTabIndex(0);
    btnClose->Action = [this] { btnClose_Action(); };

    btnCopy = New<PushButton>();
    AddControl("btnCopy", btnCopy);
    btnCopy->SetBounds(278, 252, 69, 20);
    btnCopy->SetLocks(false, false, true, true);
    btnCopy->SetCaption("Copy");
    // Starts disabled because the log starts with nothing selected; txtLog_SelChange enables it.
    btnCopy->SetEnabled(false);
    btnCopy->SetTabIndex(1);
    btnCopy->Action = [this] { btnCopy_Action(); };

    txtLog = New<EditField>();
    AddControl("txtLog", txtLog);
    txtLog->SetBounds(20, 14, 408, 226);
    txtLog->SetLocks(true, true, true, true);
    txtLog->SetTextFont("Verdana");
    txtLog->SetTextSize(10);
    txtLog->SetTabIndex(2);
    // Each selection change reaches txtLog_SelChange, keeping Copy's state in step with the
    // selection.
    txtLog->SelChange = [this] { txtLog_SelChange(); };
}

void winDebug::AddMenuHandlers()
{
    AddMenuHandler("EditCopy", [this] { return EditCopy_Action_(); });
}

void winDebug::Append(const std::string &report)
{
    // Each entry is stamped with the date and time it was appended, in SQL date-time form.
    std::string entry = Date().SQLDateTime() + ": " + report;
    // The blank line goes before an entry only when text is already there, so the log never starts
    // with an empty line.
    if (txtLog->Length() > 0)
        entry = std::string(EndOfLine) + EndOfLine + entry;
    // The caret moves to the end with an empty selection first, so SetSelText inserts there
    // instead of replacing whatever the user had selected.
    txtLog->SetSelStart(txtLog->Length());
    txtLog->SetSelLength(0);
    txtLog->SetSelText(entry);
}

void winDebug::txtLog_SelChange() { btnCopy->SetEnabled(txtLog->SelLength() > 0); }

void winDebug::btnCopy_Action()
{
    Clipboard clipboard;
    // Only the selected part is copied, not the whole log.
    clipboard.SetText(txtLog->SelText());
}

void winDebug::btnClose_Action() { Close(); }

// The window does not claim Edit > Copy: declining lets the framework's standard copy apply.
bool winDebug::EditCopy_Action_() { return false; }
