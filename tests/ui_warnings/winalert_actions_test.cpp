/*
 * Checks the warnings window's two batch runs over the selected rows, Update through btnAccept and
 * Exempt through btnExempt. Each Action bundles a handler, its button and its catch-all's tag, so
 * one parameterized test covers both runs. RunWatcher samples the committed log size and the
 * button's state at each yield of the run, showing that nothing commits and the button stays
 * disabled until the run ends. The failure cases add a refusing trigger or a bad tag to check
 * rollback, restored cells, the message or report, and a re-enabled button.
 */
#include "tests/ui_warnings/actionsfixture.h"

#include "platform/base/runtime/application.h"
#include "platform/base/runtime/thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace platform;
using platform::testing::LambdaThread;

namespace {

constexpr int kWaitMs = 5000;

/// One of the two runs over the selected rows: its handler, its button and its catch-all's tag.
struct Action
{
    // Pointer to the member function that runs the action.
    void (winAlert::*handler)();
    // Pointer to the window's data member that holds the action's button.
    Ref<PushButton> winAlert::*button;
    const char *tag;

    void Press(winAlert &w) const
    {
        Dispatch([&] { (w.*handler)(); });
    }
    // Dereferences the window's Ref; the reference is valid only while the window lives.
    PushButton &Button(winAlert &w) const { return *(w.*button); }
};

const Action kUpdate { &winAlert::btnAccept_Action, &winAlert::btnAccept,
    "winAlert.Controls.btnAccept.Action" };
const Action kExempt { &winAlert::btnExempt_Action, &winAlert::btnExempt,
    "winAlert.Controls.btnExempt.Action" };

/// A table of cases over the fixture; each case has a name.
template<class Case>
class ActionsTest : public ActionsFixture, public ::testing::WithParamInterface<Case>
{
};

// The constraint limits this overload to case types with a name member, so it does not catch
// unrelated types.
template<class Case>
requires requires(const Case &c) { c.name; }
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// gtest's name generator: each instantiated test is named after its case.
template<class Case> std::string CaseName(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

/// A thread that, at each of its turns, notes how many changes the second connection sees and
/// whether the run's button is enabled: the GUI's yields between rows give it its turns.
class RunWatcher
{
public:
    struct Turn
    {
        std::size_t committedChanges;
        bool buttonEnabled;
        bool operator==(const Turn &) const = default;
    };
    // Appended by the watcher thread only.
    std::vector<Turn> turns;

    RunWatcher(const std::function<std::size_t()> &committed, const PushButton &button)
    {
        m_thread = std::make_shared<LambdaThread>([this, committed, &button] {
            while (!m_stop) {
                turns.push_back({ committed(), button.Enabled() });
                // Hands control back; the thread gets its next turn when the GUI yields again.
                Yield();
            }
        });
        m_thread->Run();
    }
    ~RunWatcher()
    {
        // Stops the loop and then turns the event loop until the thread has finished, so it no
        // longer touches turns or the button after destruction.
        m_stop = true;
        EXPECT_TRUE(ProcessEventsUntil(
            [&] { return m_thread->GetState() == Thread::State::NotRunning; }, kWaitMs));
    }

private:
    bool m_stop = false;
    std::shared_ptr<LambdaThread> m_thread;
};

struct RunCase
{
    const char *name;
    Action action;
    std::vector<int> selected;
    std::vector<std::string> log; // the changes, in the order the statements ran
    std::vector<std::string> lastCalc; // column 3 afterwards
};

using RunTest = ActionsTest<RunCase>;

// With rows 0 and 2 selected, Update logs idx 1 then idx 3 and their column 3 takes NEW1 and NEW3
// while row 1 keeps OLD2; Exempt sets exempt to 1 and leaves column 3 alone.
const RunCase kRuns[] = {
    { "UpdateOneRow", kUpdate, { 1 }, { "crc 2 NEW2" }, { "OLD1", "NEW2", "OLD3" } },
    { "UpdateRows0And2", kUpdate, { 0, 2 }, { "crc 1 NEW1", "crc 3 NEW3" },
        { "NEW1", "OLD2", "NEW3" } },
    { "ExemptRows0And2", kExempt, { 0, 2 }, { "exempt 1 1", "exempt 3 1" },
        { "OLD1", "OLD2", "OLD3" } },
};

} // namespace

TEST_P(RunTest, Run_SelectedRows_StatementsInRowOrderCommittedOnceAtTheEnd)
{
    const RunCase &c = GetParam();
    Select(c.selected);
    PushButton &button = c.action.Button(*w);
    std::vector<RunWatcher::Turn> turns;
    {
        // The count is read through the observer, so it counts only committed changes.
        RunWatcher watcher([&] { return Log().size(); }, button);
        c.action.Press(*w);
        // Copied while the watcher still lives, so the turns it takes while the destructor waits
        // are not counted.
        turns = watcher.turns;
    }

    // One turn per row, selected or not; nothing committed and the button disabled until the
    // run had ended.
    EXPECT_EQ(turns, std::vector<RunWatcher::Turn>(3, { 0, false }));
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Column(3), c.lastCalc);
    // Column 4, the current checksum, is never changed by either run.
    EXPECT_EQ(Column(4), (std::vector<std::string> { "NEW1", "NEW2", "NEW3" }));
    EXPECT_EQ(w->AlertList->ListCount(), 3);
    // The run leaves the selection as it found it.
    for (int row : c.selected)
        EXPECT_TRUE(w->AlertList->Selected(row)) << row;
    EXPECT_TRUE(button.Enabled());
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(WinAlertActions, RunTest, ::testing::ValuesIn(kRuns), CaseName<RunCase>);

// The second run repeats the same UPDATE; the trigger fires even though crc already holds NEW1, so
// the log has two entries.
TEST_F(ActionsFixture, Update_TwiceOnTheSameRow_RunsTheSameStatementAgain)
{
    Select({ 0 });
    Dispatch([&] { w->btnAccept_Action(); });
    Dispatch([&] { w->btnAccept_Action(); });
    EXPECT_EQ(Log(), (std::vector<std::string> { "crc 1 NEW1", "crc 1 NEW1" }));
}

TEST_F(ActionsFixture, Update_ChecksumWithQuote_StoredExactly)
{
    // A quote in the new checksum must reach the table unchanged and raise no message.
    w->AlertList->SetCell(0, 4, "AB'CD");
    Select({ 0 });
    Dispatch([&] { w->btnAccept_Action(); });
    EXPECT_EQ(Committed("SELECT crc FROM fileinfo ORDER BY idx;"),
        (std::vector<std::string> { "AB'CD", "OLD2", "OLD3" }));
    EXPECT_TRUE(dialogs->Messages().empty());
}

namespace {

struct FailureCase
{
    const char *name;
    Action action;
    const char *failingColumn;
    int failingIdx;
};

using FailureTest = ActionsTest<FailureCase>;

// Rows 0 and 2 are selected; one of their statements fails.
const FailureCase kFailures[] = {
    { "UpdateFirstFails", kUpdate, "crc", 1 },
    { "UpdateLastFails", kUpdate, "crc", 3 },
    { "ExemptFirstFails", kExempt, "exempt", 1 },
};

} // namespace

TEST_P(FailureTest, Run_OneStatementFails_WholeRunRolledBackCellsRestoredAndSaid)
{
    const FailureCase &c = GetParam();
    // The BEFORE trigger aborts the one statement for failingIdx; in UpdateLastFails the update of
    // idx 1 has already run when idx 3 fails.
    Execute(std::string("CREATE TRIGGER refuse BEFORE UPDATE OF ") + c.failingColumn
        + " ON fileinfo WHEN NEW.idx = " + std::to_string(c.failingIdx)
        + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    Select({ 0, 2 });
    c.action.Press(*w);

    // An empty log shows the statements that succeeded earlier in the run were rolled back as
    // well.
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Committed("SELECT crc || ' ' || exempt FROM fileinfo ORDER BY idx;"),
        (std::vector<std::string> { "OLD1 0", "OLD2 0", "OLD3 0" }));
    // Column 3 shows the old checksums again, even for rows whose statement had succeeded.
    EXPECT_EQ(Column(3), (std::vector<std::string> { "OLD1", "OLD2", "OLD3" }));
    EXPECT_EQ(dialogs->Messages(), std::vector<std::string> { "Unable to update database." });
    EXPECT_TRUE(c.action.Button(*w).Enabled());
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(
    WinAlertActions, FailureTest, ::testing::ValuesIn(kFailures), CaseName<FailureCase>);

namespace {

struct ExceptionCase
{
    const char *name;
    Action action;
};

using ExceptionTest = ActionsTest<ExceptionCase>;

const ExceptionCase kExceptions[] = { { "Update", kUpdate }, { "Exempt", kExempt } };

} // namespace

TEST_P(ExceptionTest, Run_ExceptionAtTheSecondRow_ReportedRolledBackAndButtonEnabled)
{
    const ExceptionCase &c = GetParam();
    // The second row's column 1 tag is replaced with text that is not an idx, so the run raises an
    // exception when it reaches that row.
    w->AlertList->SetCellTag(1, 1, std::string("not an idx"));
    Select({ 0, 1, 2 });
    c.action.Press(*w);

    // Exactly one report, under the pressed action's catch-all tag.
    EXPECT_EQ(reports, std::vector<std::string> { c.action.tag });
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Column(3), (std::vector<std::string> { "OLD1", "OLD2", "OLD3" }));
    EXPECT_TRUE(c.action.Button(*w).Enabled());
    EXPECT_TRUE(dialogs->Messages().empty());
    // The transaction has ended: the other connection can write at once.
    observer->SQLExecute("INSERT INTO log (what) VALUES ('after');");
    EXPECT_FALSE(observer->Error()) << observer->ErrorMessage();
    EXPECT_EQ(Log(), std::vector<std::string> { "after" });
}

INSTANTIATE_TEST_SUITE_P(
    WinAlertActions, ExceptionTest, ::testing::ValuesIn(kExceptions), CaseName<ExceptionCase>);
