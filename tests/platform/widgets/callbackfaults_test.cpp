/*
 * Checks that an exception raised from a Listbox cell background paint callback shows no dialog
 * during the paint and afterwards shows exactly one message box per exception class, however often
 * it recurred. The fixture installs a scripted dialog provider that records what is shown. It then
 * builds a window holding one two-column listbox with a single row, and keeps the listbox's native
 * QTreeView. Each case installs a paint callback, repaints synchronously, then turns the event
 * loop until boxes appear and earlier posted calls have run, and compares the recorded messages.
 * Every case runs two rounds, so a repaint after the first boxes were answered must report again.
 */
#include "platform/base/dialogs.h"
#include "platform/base/runtime/application.h"
#include "platform/base/runtime/exceptions.h"
#include "platform/widgets/listbox/listbox.h"
#include "platform/widgets/window.h"
#include "tests/support/scripteddialogs.h"

#include <QCoreApplication>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Upper bound in milliseconds for every ProcessEventsUntil wait; a condition still false by then
// fails the assertion.
constexpr int kWaitMs = 5000;

class CallbackFaultTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The provider is installed before any window exists, so every dialog raised during the
        // test is recorded in `dialogs->shown`.
        dialogs = std::make_shared<ScriptedDialogs>();
        SetDialogProvider(dialogs);
        window = MakeWindow<Window>();
        list = New<Listbox>();
        window->AddControl("lstFiles", list);
        list->SetBounds(10, 10, 380, 280);
        list->SetColumnCount(2);
        // The listbox's native handle is taken as a QTreeView; the row count wait and the
        // synchronous repaint work on that widget directly.
        view = static_cast<QTreeView *>(list->NativeHandle());
        list->AddRow(std::vector<std::string> { "only", "row" });
        // The test waits until the view's model reports the row, so the repaints below paint a
        // real row 0.
        ASSERT_TRUE(ProcessEventsUntil([&] { return view->model()->rowCount() == 1; }, kWaitMs));
    }
    void TearDown() override
    {
        // Windows close while the scripted provider is still installed; only then is it cleared.
        CloseAllWindows();
        SetDialogProvider(nullptr);
    }

    /// Repaints the list at once, inside this call, as an expose does.
    void RepaintNow() { view->viewport()->grab(); }

    /// Turns the event loop until a call posted now has run: whatever was due by then has come.
    static bool Settle()
    {
        bool reached = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
        return ProcessEventsUntil([&] { return reached; }, kWaitMs);
    }

    std::shared_ptr<ScriptedDialogs> dialogs;
    Ref<Window> window;
    Ref<Listbox> list;
    QTreeView *view = nullptr;
};

} // namespace

TEST_F(CallbackFaultTest, PainterRaises_NoBoxInsideThePaint_OneBoxPerClassAfterIt)
{
    // `painter` labels the trace, `paint` runs for each painted cell, and `boxes` lists the
    // expected messages in the order shown.
    struct Case
    {
        const char *painter;
        std::function<void(int row, int column)> paint;
        std::vector<std::string> boxes;
    };
    // Only rows at or past ListCount() fault; with the single row from SetUp, row 0 passes and any
    // higher row reaches Cell and raises.
    const auto pastTheEnd = [this](int row, int column) {
        if (row >= list->ListCount())
            (void)list->Cell(row, column); // OutOfBoundsException, on every such cell
    };
    const Case cases[] = {
        { "the same fault on every cell past the last row", pastTheEnd,
            { "An exception of class OutOfBoundsException was not handled." } },
        { "two kinds of fault",
            [&](int row, int column) {
                // Row 0 raises a different class than the later rows, so two distinct boxes are
                // expected, NilObjectException first.
                if (row == 0)
                    throw NilObjectException("no picture for the row");
                pastTheEnd(row, column);
            },
            { "An exception of class NilObjectException was not handled.",
                "An exception of class OutOfBoundsException was not handled." } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.painter);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first repaint" : "repaint after the boxes were answered");
            // Cleared each round, so the second round sees only its own boxes.
            dialogs->shown.clear();
            int faults = 0;
            std::size_t boxesDuringPaint = 0;
            // `faults` goes up before the paint and down only if it returns, so it ends as the
            // number of cells whose paint raised; `boxesDuringPaint` adds the shown count at each
            // cell and stays 0 only if no box appeared mid-paint.
            list->CellBackgroundPaint = [&](Graphics &, int row, int column) {
                boxesDuringPaint += dialogs->shown.size();
                ++faults;
                c.paint(row, column);
                --faults;
                return false;
            };
            RepaintNow();
            // The callback is removed before the event loop runs, so later paints neither fault
            // nor change the counters.
            list->CellBackgroundPaint = nullptr;

            // The fault recurred on more than two cells, yet no box appeared inside the paint.
            EXPECT_GT(faults, 2); // the fault came back cell after cell
            EXPECT_EQ(boxesDuringPaint, 0u);
            EXPECT_TRUE(dialogs->shown.empty());
            // Boxes arrive only once the event loop runs; Settle then lets any still queued
            // arrive, so the exact list is compared: one box per class, not per fault.
            ASSERT_TRUE(ProcessEventsUntil([&] { return !dialogs->shown.empty(); }, kWaitMs));
            ASSERT_TRUE(Settle());
            EXPECT_EQ(dialogs->Messages(), c.boxes);
        }
    }
}
