/*
 * Checks how FinderSelect and ScriptRun hand values to script resource 168 and what they do with
 * its outcome. Each parameter case must reach a recording script as an argument count followed by
 * one argument per line; Complete must return before the script ends; stderr lines and the exit
 * code must reach the debug log with a "[script 168]: " prefix; a script lacking the executable
 * bit still runs; a failed start is logged; and a missing resource throws. RevealTest drives the
 * warnings window's double click through the scripted dialogs into the same recording script.
 */
#include "ui/warnings/finderselect.h"

#include "platform/base/runtime/application.h"
#include "platform/base/runtime/debuglog.h"
#include "platform/base/runtime/exceptions.h"
#include "platform/base/scriptrun.h"
#include "tests/ui_warnings/actionsfixture.h"
#include "tests/ui_warnings/scriptfolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace platform;

namespace {

// Upper bound on every wait for debug-log lines in this file.
constexpr int kWaitMs = 5000;

struct ParameterCase
{
    const char *name;
    std::vector<Variant> values;
    std::string arguments; // as the script wrote them: the count, then one a line
};

// gtest prints a parameter through this overload; only the case name is shown.
void PrintTo(const ParameterCase &c, std::ostream *os) { *os << c.name; }

class FinderSelectTest : public ::testing::TestWithParam<ParameterCase>
{
};

// Each value must arrive as exactly one argument: the text with blanks and a quote stays whole, a
// Boolean arrives as "True" and 2.5 as "2.5", and the odd bytes pass through unchanged.
const ParameterCase kParameters[] = {
    { "NoValues", {}, "0\n" },
    { "Integer7ThenTextAbc", { 7, std::string("abc") }, "2\n7\nabc\n" },
    { "TextWithBlanksAndQuote", { std::string("Disk:a b:it's") }, "1\nDisk:a b:it's\n" },
    { "BooleanAndNumber", { true, 2.5 }, "2\nTrue\n2.5\n" },
    { "TextNotUtf8", { std::string("Disk:bad\xff.txt"), std::string("\xfe") },
        "2\nDisk:bad\xff.txt\n\xfe\n" },
};

} // namespace

TEST_P(FinderSelectTest, FinderSelect_Values_ReachTheScriptInOrder)
{
    const ScriptFolder folder;
    folder.SetScript(RecordingScript(folder / "out"));
    FinderSelect(GetParam().values);
    // AwaitFile waits for the renamed file, so it never reads a half-written record.
    EXPECT_EQ(ScriptFolder::AwaitFile(folder / "out"), GetParam().arguments);
}

// The generated test names come from the case names, which gtest requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(WinAlertActions, FinderSelectTest, ::testing::ValuesIn(kParameters),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ScriptRun, Complete_ScriptStillRunning_ReturnsWithoutWaiting)
{
    const ScriptFolder folder;
    // Opening a FIFO for reading blocks until some writer opens it, which keeps the script parked
    // at its read.
    ASSERT_EQ(mkfifo((folder / "go").c_str(), 0600), 0);
    // The script can end only once the test has opened the pipe for writing, or after 10 s.
    folder.SetScript("#!/bin/sh\ntimeout 10 sh -c 'read x < \"$1\"' sh \"$1\"\n"
                     "echo done > \"$2.part\" && mv \"$2.part\" \"$2\"\n");
    ScriptRun run(168);
    run.AddTextParameter(folder / "go");
    run.AddTextParameter(folder / "out");
    // Complete must return while the script is still blocked on the pipe.
    run.Complete();
    // out is written only after the read ends, so its absence shows Complete did not wait.
    EXPECT_FALSE(std::filesystem::exists(folder / "out"));
    // Opening the pipe for writing releases the script's read, after which it writes out.
    platform::testing::WriteFile(folder / "go", "go\n");
    EXPECT_EQ(ScriptFolder::AwaitFile(folder / "out"), "done\n");
}

TEST(ScriptRun, Complete_ScriptWritesErrorsAndFails_LinesAndEndInTheDebugLog)
{
    const ScriptFolder folder;
    // The second line has no newline; it must still be logged as a line of its own once the script
    // ends.
    folder.SetScript("#!/bin/sh\necho first >&2\nprintf 'second' >&2\nexit 3\n");
    std::vector<std::string> lines;
    System::SetDebugLogObserver([&](const std::string &line) { lines.push_back(line); });
    RunScript(168);
    const std::vector<std::string> expected { "[script 168]: first", "[script 168]: second",
        "[script 168]: ended with exit code 3" };
    // The lines arrive while the event loop turns; the observer is removed before comparing, so no
    // later line can be appended.
    EXPECT_TRUE(ProcessEventsUntil([&] { return lines.size() >= expected.size(); }, kWaitMs));
    System::SetDebugLogObserver(nullptr);
    EXPECT_EQ(lines, expected);
}

TEST(ScriptRun, Complete_ScriptWithoutExecutableBit_RunsThroughTheShell)
{
    const ScriptFolder folder;
    folder.SetScript(RecordingScript(folder / "out"));
    // Only owner read and write remain, so the file cannot be executed directly; the expected
    // record shows it still ran with its argument.
    std::filesystem::permissions(folder / "app/Resources/Scripts/168",
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ScriptRun run(168);
    run.AddTextParameter("bad\xff name");
    run.Complete();
    EXPECT_EQ(ScriptFolder::AwaitFile(folder / "out"), "1\nbad\xff name\n");
}

TEST(ScriptRun, Complete_ScriptCannotBeStarted_SaidInTheDebugLog)
{
    const ScriptFolder folder;
    // The shebang names an interpreter that does not exist, so starting the script fails.
    folder.SetScript("#!" + folder / "no-such-shell" + "\n");
    std::vector<std::string> lines;
    System::SetDebugLogObserver([&](const std::string &line) { lines.push_back(line); });
    RunScript(168);
    EXPECT_TRUE(ProcessEventsUntil([&] { return !lines.empty(); }, kWaitMs));
    System::SetDebugLogObserver(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix; the reason that follows the colon is not fixed.
    EXPECT_EQ(lines[0].rfind("[script 168]: could not be started: ", 0), 0u) << lines[0];
}

TEST(ScriptRun, Complete_NoSuchResource_Raises)
{
    const ScriptFolder folder;
    // No script was written into this folder, so resource 168 is absent.
    EXPECT_THROW(RunScript(168), RuntimeException);
}

namespace {

/// A warnings window whose double click reaches a recording script resource 168.
class RevealTest : public ActionsFixture
{
protected:
    // Constructed with the fixture, before SetUp runs, so the application folder is already set
    // when the window is made.
    ScriptFolder folder;

    void SetUp() override
    {
        ActionsFixture::SetUp();
        folder.SetScript(RecordingScript(folder / "out"));
    }

    // Selects the row, queues one answer for the confirmation dialog and dispatches the
    // double-click handler.
    void DoubleClickRow(int row, DialogAnswer answer)
    {
        w->AlertList->SetListIndex(row);
        dialogs->buttonAnswers.push_back(answer);
        Dispatch([&] { w->AlertList_DoubleClick(); });
    }
};

} // namespace

TEST_F(RevealTest, DoubleClick_AnsweredNo_RevealsNothing)
{
    // Cancel is the answer to the dialog's "&No" button.
    DoubleClickRow(0, DialogAnswer::Cancel);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].texts,
        (std::vector<std::string> { "Reveal File", "Reveal file?", "", "3", "&Yes", "&No" }));
    // A run started afterwards is the only one the script records.
    FinderSelect({ std::string("sentinel") });
    EXPECT_EQ(ScriptFolder::AwaitFile(folder / "out"), "1\nsentinel\n");
}

TEST_F(RevealTest, DoubleClick_YesForAFileDeletedSinceItsFolderStays_PassesItsPath)
{
    // A file that does not exist, inside the test's own folder, which does; the name has a blank
    // and a quote.
    const std::string path = FolderItem::FromNativePath(tmp / "gone it's.txt")->AbsolutePath();
    // The double click takes its path from this tag, replacing the path the row was given.
    w->AlertList->SetCellTag(1, 0, path);
    DoubleClickRow(1, DialogAnswer::Action);
    EXPECT_EQ(ScriptFolder::AwaitFile(folder / "out"), "1\n" + path + "\n");
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(RevealTest, DoubleClick_PathOnNoVolume_UnableToDisplay)
{
    // A path on a volume that is not mounted, so the file cannot be located.
    w->AlertList->SetCellTag(2, 0, std::string("Nowhere:x.txt"));
    DoubleClickRow(2, DialogAnswer::Action);
    EXPECT_EQ(dialogs->Messages(), std::vector<std::string> { "Unable to display file." });
    EXPECT_TRUE(reports.empty());
}

TEST_F(RevealTest, DoubleClick_NoRowSelected_Reported)
{
    // Index -1 means no row is selected; the handler's exception is caught and reported under its
    // tag, and no message is shown.
    DoubleClickRow(-1, DialogAnswer::Action);
    EXPECT_EQ(reports, std::vector<std::string> { "winAlert.Controls.lstFiles.DoubleClick" });
    EXPECT_TRUE(dialogs->Messages().empty());
}
