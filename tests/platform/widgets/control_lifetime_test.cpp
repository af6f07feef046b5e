// A control outlives its window only as a reference: once the window has closed, every operation
// on it raises NilObjectException, whether the window object is still referenced or destroyed,
// and whether GUI code or a cooperative thread holds the control.

#include "platform/base/files/filetype.h"
#include "platform/base/runtime/application.h"
#include "platform/base/runtime/exceptions.h"
#include "platform/base/runtime/thread.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/listbox/listbox.h"
#include "platform/widgets/window.h"
#include "tests/support/testsupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Upper bound in milliseconds for each ProcessEventsUntil wait in the thread test.
constexpr int kWaitMs = 5000;

using Operation = std::pair<std::string, std::function<void(Control &)>>;

// Wraps a call typed for control class C. The dynamic_cast to a reference throws std::bad_cast if
// the control is not a C, which NotRaising reports as "(raised ...)" rather than as a pass.
template<class C> Operation On(std::string name, std::function<void(C &)> call)
{
    return { std::move(name), [call](Control &c) { call(dynamic_cast<C &>(c)); } };
}

/// What every kind of control offers.
std::vector<Operation> CommonOperations()
{
    // Each entry calls one Control member with fixed arguments and discards the result; the string
    // is what appears in traces and failure lists.
    return {
        On<Control>("Name", [](Control &c) { c.Name(); }),
        On<Control>("ParentWindow", [](Control &c) { c.ParentWindow(); }),
        On<Control>("Parent", [](Control &c) { c.Parent(); }),
        On<Control>("Left", [](Control &c) { c.Left(); }),
        On<Control>("Top", [](Control &c) { c.Top(); }),
        On<Control>("Width", [](Control &c) { c.Width(); }),
        On<Control>("Height", [](Control &c) { c.Height(); }),
        On<Control>("SetLeft", [](Control &c) { c.SetLeft(5); }),
        On<Control>("SetTop", [](Control &c) { c.SetTop(5); }),
        On<Control>("SetWidth", [](Control &c) { c.SetWidth(150); }),
        On<Control>("SetHeight", [](Control &c) { c.SetHeight(120); }),
        On<Control>("SetBounds", [](Control &c) { c.SetBounds(10, 10, 160, 120); }),
        On<Control>("LockRight", [](Control &c) { c.LockRight(); }),
        On<Control>("SetLocks", [](Control &c) { c.SetLocks(true, true, true, false); }),
        On<Control>("Enabled", [](Control &c) { c.Enabled(); }),
        On<Control>("SetEnabled", [](Control &c) { c.SetEnabled(false); }),
        On<Control>("Visible", [](Control &c) { c.Visible(); }),
        On<Control>("SetVisible", [](Control &c) { c.SetVisible(true); }),
        On<Control>("HelpTag", [](Control &c) { c.HelpTag(); }),
        On<Control>("SetHelpTag", [](Control &c) { c.SetHelpTag("tip"); }),
        On<Control>("TabIndex", [](Control &c) { c.TabIndex(); }),
        On<Control>("SetTabIndex", [](Control &c) { c.SetTabIndex(3); }),
        On<Control>("TextFont", [](Control &c) { c.TextFont(); }),
        On<Control>("SetTextFont", [](Control &c) { c.SetTextFont("SmallSystem"); }),
        On<Control>("TextSize", [](Control &c) { c.TextSize(); }),
        On<Control>("SetTextSize", [](Control &c) { c.SetTextSize(12); }),
        On<Control>("Refresh", [](Control &c) { c.Refresh(); }),
        On<Control>("SetFocus", [](Control &c) { c.SetFocus(); }),
    };
}

// One instantiation of the parameterised tests. `make` is called once per window built, so each
// window gets a fresh control; `operations` run after the common ones.
struct KindCase
{
    const char *kind;
    std::function<Ref<Control>()> make;
    std::vector<Operation> operations; // valid on the control as `make` gives it, in this order
};

// Listbox entries index columns up to 3 and rows up to 1, which is why its `make` builds four
// columns and two rows; DeleteAllRows comes last because the cell and row entries before it need
// those rows.
std::vector<KindCase> KindCases()
{
    return {
        { "PushButton", [] { return Ref<Control>(New<PushButton>()); },
            {
                On<PushButton>("Caption", [](PushButton &b) { b.Caption(); }),
                On<PushButton>("SetCaption", [](PushButton &b) { b.SetCaption("Go"); }),
            } },
        { "StaticText", [] { return Ref<Control>(New<StaticText>()); },
            {
                On<StaticText>("Text", [](StaticText &t) { t.Text(); }),
                On<StaticText>("SetText", [](StaticText &t) { t.SetText("Loading Record 1"); }),
                On<StaticText>("Multiline", [](StaticText &t) { t.Multiline(); }),
                On<StaticText>("SetMultiline", [](StaticText &t) { t.SetMultiline(true); }),
            } },
        { "ProgressBar", [] { return Ref<Control>(New<ProgressBar>()); },
            {
                On<ProgressBar>("Maximum", [](ProgressBar &p) { p.Maximum(); }),
                On<ProgressBar>("SetMaximum", [](ProgressBar &p) { p.SetMaximum(50); }),
                On<ProgressBar>("Value", [](ProgressBar &p) { p.Value(); }),
                On<ProgressBar>("SetValue", [](ProgressBar &p) { p.SetValue(40); }),
            } },
        { "GroupBox", [] { return Ref<Control>(New<GroupBox>()); },
            {
                On<GroupBox>("Caption", [](GroupBox &g) { g.Caption(); }),
                On<GroupBox>("SetCaption", [](GroupBox &g) { g.SetCaption("File"); }),
            } },
        { "EditField", [] { return Ref<Control>(New<EditField>()); },
            {
                On<EditField>("Text", [](EditField &e) { e.Text(); }),
                On<EditField>("SetText", [](EditField &e) { e.SetText("first line"); }),
                On<EditField>("Length", [](EditField &e) { e.Length(); }),
                On<EditField>("SelStart", [](EditField &e) { e.SelStart(); }),
                On<EditField>("SetSelStart", [](EditField &e) { e.SetSelStart(2); }),
                On<EditField>("SelLength", [](EditField &e) { e.SelLength(); }),
                On<EditField>("SetSelLength", [](EditField &e) { e.SetSelLength(3); }),
                On<EditField>("SelText", [](EditField &e) { e.SelText(); }),
                On<EditField>("SetSelText", [](EditField &e) { e.SetSelText("x"); }),
                On<EditField>("ReadOnly", [](EditField &e) { e.ReadOnly(); }),
                On<EditField>("SetReadOnly", [](EditField &e) { e.SetReadOnly(true); }),
            } },
        { "Listbox",
            [] {
                // Four columns and two rows make Heading(0), ColumnType(3), CellCheck(0, 3) and
                // Selected(1) address existing cells on an open window.
                auto list = New<Listbox>();
                list->SetColumnCount(4);
                list->AddRow(std::vector<std::string> { "a.txt", "<data>", "", "" });
                list->AddRow(std::vector<std::string> { "b.txt", "<data>", "", "" });
                return Ref<Control>(list);
            },
            {
                On<Listbox>("ColumnCount", [](Listbox &l) { l.ColumnCount(); }),
                On<Listbox>("HasHeading", [](Listbox &l) { l.HasHeading(); }),
                On<Listbox>("SetHasHeading", [](Listbox &l) { l.SetHasHeading(true); }),
                On<Listbox>("Heading", [](Listbox &l) { l.Heading(0); }),
                On<Listbox>("SetHeading", [](Listbox &l) { l.SetHeading(0, "File Name"); }),
                On<Listbox>("ColumnWidths", [](Listbox &l) { l.ColumnWidths(); }),
                On<Listbox>("SetColumnWidths", [](Listbox &l) { l.SetColumnWidths("*, 65"); }),
                On<Listbox>("ColumnWidth", [](Listbox &l) { l.ColumnWidth(1); }),
                On<Listbox>("ColumnType", [](Listbox &l) { l.ColumnType(3); }),
                On<Listbox>(
                    "SetColumnType", [](Listbox &l) { l.SetColumnType(3, Listbox::TypeCheckbox); }),
                On<Listbox>("Hierarchical", [](Listbox &l) { l.Hierarchical(); }),
                On<Listbox>("SetHierarchical", [](Listbox &l) { l.SetHierarchical(true); }),
                On<Listbox>("SelectionType", [](Listbox &l) { l.SelectionType(); }),
                On<Listbox>("SetSelectionType", [](Listbox &l) { l.SetSelectionType(1); }),
                On<Listbox>("AddRow", [](Listbox &l) { l.AddRow("c.txt"); }),
                On<Listbox>("AddRow cells",
                    [](Listbox &l) {
                        l.AddRow(std::vector<std::string> { "d.txt", "<data>" });
                    }),
                On<Listbox>("LastIndex", [](Listbox &l) { l.LastIndex(); }),
                On<Listbox>("ListCount", [](Listbox &l) { l.ListCount(); }),
                On<Listbox>("Cell", [](Listbox &l) { l.Cell(0, 0); }),
                On<Listbox>("SetCell", [](Listbox &l) { l.SetCell(0, 2, "ABCDEF0123456789"); }),
                On<Listbox>("CellTag", [](Listbox &l) { l.CellTag(0, 0); }),
                On<Listbox>("SetCellTag", [](Listbox &l) { l.SetCellTag(0, 0, int32_t(7)); }),
                On<Listbox>("RowTag", [](Listbox &l) { l.RowTag(1); }),
                On<Listbox>("SetRowTag", [](Listbox &l) { l.SetRowTag(1, "Disk:b.txt"); }),
                On<Listbox>("CellType", [](Listbox &l) { l.CellType(0, 3); }),
                On<Listbox>(
                    "SetCellType", [](Listbox &l) { l.SetCellType(0, 3, Listbox::TypeCheckbox); }),
                On<Listbox>("CellCheck", [](Listbox &l) { l.CellCheck(0, 3); }),
                On<Listbox>("SetCellCheck", [](Listbox &l) { l.SetCellCheck(0, 3, true); }),
                On<Listbox>("RowPicture", [](Listbox &l) { l.RowPicture(0); }),
                On<Listbox>("SetRowPicture", [](Listbox &l) { l.SetRowPicture(0, nullptr); }),
                On<Listbox>("Selected", [](Listbox &l) { l.Selected(1); }),
                On<Listbox>("SetSelected", [](Listbox &l) { l.SetSelected(1, true); }),
                On<Listbox>("SelCount", [](Listbox &l) { l.SelCount(); }),
                On<Listbox>("ListIndex", [](Listbox &l) { l.ListIndex(); }),
                On<Listbox>("SetListIndex", [](Listbox &l) { l.SetListIndex(0); }),
                On<Listbox>("AcceptFileDrop", [](Listbox &l) { l.AcceptFileDrop("special/any"); }),
                On<Listbox>(
                    "AcceptFileDrop type", [](Listbox &l) { l.AcceptFileDrop(FileType()); }),
                On<Listbox>("SetColumnCount", [](Listbox &l) { l.SetColumnCount(5); }),
                On<Listbox>("DeleteAllRows", [](Listbox &l) { l.DeleteAllRows(); }),
            } },
    };
}

/// A window holding one control, named "subject", inside a group box as the main window's file
/// details are.
class SubjectWindow : public Window
{
public:
    // The control is only stored here; it joins the window in CreateControls.
    explicit SubjectWindow(Ref<platform::Control> subject)
        : m_subject(std::move(subject))
    {
    }

protected:
    // 400 by 300 leaves room for the group box at 10,10 of 380 by 280.
    void Layout() override { SetSize(400, 300); }
    void CreateControls() override
    {
        auto box = New<GroupBox>();
        AddControl("box", box);
        box->SetBounds(10, 10, 380, 280);
        // The subject is added with the group box as its parent, so the closed-window test covers
        // a nested control as well as the box that holds it.
        AddControl("subject", m_subject, box);
        m_subject->SetBounds(20, 30, 200, 150);
    }

private:
    // The window's own reference to the subject; the tests take their own through FindControl or
    // by name.
    Ref<platform::Control> m_subject;
};

/// The names of the operations that did not raise NilObjectException.
std::vector<std::string> NotRaising(Control &control, const std::vector<Operation> &operations)
{
    // Each operation runs on its own. Returning normally is recorded as "(returned)",
    // NilObjectException counts as a pass and adds nothing, and any other std::exception is
    // recorded with its message. If Width returned 0 after a close, the list would hold "Width
    // (returned)"; an empty result means every operation raised.
    std::vector<std::string> failed;
    for (const auto &[name, call] : operations) {
        try {
            call(control);
            failed.push_back(name + " (returned)");
        } catch (const NilObjectException &) {
        } catch (const std::exception &e) {
            failed.push_back(name + " (raised " + e.what() + ")");
        }
    }
    return failed;
}

// Common operations come first, so the kind-specific ones run after the common setters have
// already run on the same control.
std::vector<Operation> OperationsOf(const KindCase &c)
{
    std::vector<Operation> all = CommonOperations();
    all.insert(all.end(), c.operations.begin(), c.operations.end());
    return all;
}

/// Closes the window, has Qt delete its widgets (as the event loop does after the handler that
/// closed it) and, unless `keepWindow`, drops the last reference to the window object.
void CloseAndForget(Ref<SubjectWindow> &window, bool keepWindow)
{
    // The weak pointer tells whether the window object was destroyed without keeping it alive; the
    // QPointer turns null once Qt deletes the widget.
    std::weak_ptr<Window> weak = window.Shared();
    QPointer<QWidget> widget = static_cast<QWidget *>(window->NativeHandle());
    window->Close();
    // The reference is dropped before the deferred deletes are sent, so the object can be gone by
    // the checks below.
    if (!keepWindow)
        window = nullptr;
    // Delivers only DeferredDelete events now, deleting the closed window's widgets within this
    // call instead of on a later event loop turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The widget must be deleted in both cases; the window object must outlive the close only when
    // the caller still holds it.
    EXPECT_TRUE(widget.isNull());
    EXPECT_EQ(weak.expired(), !keepWindow);
}

class ControlAfterWindowTest : public ::testing::TestWithParam<KindCase>
{
protected:
    // Closes whatever window a test left open, including after a failed assertion.
    void TearDown() override { CloseAllWindows(); }
};

} // namespace

TEST_P(ControlAfterWindowTest, WindowOpen_EveryOperationWorks)
{
    // Baseline for the closed-window tests: the same operations succeed while the window is open,
    // so a NilObjectException later comes from the close.
    const KindCase &c = GetParam();
    auto window = MakeWindow<SubjectWindow>(c.make());
    auto subject = window->FindControl("subject");
    for (const auto &[name, call] : OperationsOf(c)) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(call(*subject));
    }
}

TEST_P(ControlAfterWindowTest, WindowClosed_EveryOperationRaisesNilObject)
{
    const KindCase &c = GetParam();
    // Runs the close twice, once keeping the window object and once destroying it.
    for (bool keepWindow : { true, false }) {
        SCOPED_TRACE(keepWindow ? "window still referenced" : "window destroyed");
        auto window = MakeWindow<SubjectWindow>(c.make());
        // The test holds its own references to the subject and the box, so both control objects
        // outlive the window.
        Ref<Control> subject = window->FindControl("subject");
        Ref<Control> box = window->FindControl("box");
        CloseAndForget(window, keepWindow);
        EXPECT_EQ(NotRaising(*subject, OperationsOf(c)), std::vector<std::string>());
        // The box only gets the common operations, since it is checked as a plain Control.
        EXPECT_EQ(NotRaising(*box, CommonOperations()), std::vector<std::string>());
        // After the close the native handle is null, and reading it does not raise.
        EXPECT_EQ(subject->NativeHandle(), nullptr);
    }
}

TEST_P(ControlAfterWindowTest, ThreadHoldsControlAcrossClose_EveryOperationRaisesNilObject)
{
    const KindCase &c = GetParam();
    auto window = MakeWindow<SubjectWindow>(c.make());
    // `notRaising`, `fetched` and `done` are written by the thread and read here after the
    // matching waits.
    std::vector<std::string> notRaising;
    bool fetched = false;
    bool done = false;
    // The thread gets its own reference to the window and drops it once it has the control, so the
    // window object can be destroyed while the thread holds only the control.
    Ref<Window> shared = window;
    auto thread = std::make_shared<platform::testing::LambdaThread>([&] {
        // As a worker reaches the main window's controls: by name, then it keeps the reference.
        Ref<Control> subject = shared->Control<Control>("subject");
        // Without this, CloseAndForget's check that the window object was destroyed would fail.
        shared = nullptr;
        fetched = true;
        // The thread suspends here until Wake; the main side waits for the Suspended state, so the
        // close happens while the thread is parked holding the control.
        Scheduler::Block();
        notRaising = NotRaising(*subject, OperationsOf(c));
        done = true;
    });
    thread->Run();
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return fetched && thread->GetState() == Thread::State::Suspended; }, kWaitMs));
    // The thread is still suspended here, so only the main side runs the close and the deferred
    // deletes.
    CloseAndForget(window, /*keepWindow=*/false);
    // Wakes the thread, which then runs every operation on the control it kept and records the
    // ones that did not raise.
    Scheduler::Wake(thread.get());
    ASSERT_TRUE(ProcessEventsUntil([&] { return done; }, kWaitMs));
    EXPECT_EQ(notRaising, std::vector<std::string>());
}

// Each test is named after its control kind, so a failure reads, for example,
// WindowClosed_EveryOperationRaisesNilObject/PushButton.
INSTANTIATE_TEST_SUITE_P(EveryKind, ControlAfterWindowTest, ::testing::ValuesIn(KindCases()),
    [](const ::testing::TestParamInfo<KindCase> &info) { return std::string(info.param.kind); });
