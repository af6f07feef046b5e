/*
 * Tests the validate button. For the file list row last clicked, it digests that file again and
 * compares the result with the catalogue's checksum. An unchanged file gives a success message. A
 * changed one, exempt or not, shows the prepared warnings window with one row and puts a new
 * hidden, empty one in Globals::g_winAlert. SetUp builds the catalogue and that hidden window;
 * StoreFile writes a file with its row, and ShownWarnings reads each visible warnings window back
 * as AlertRow tables. Other cases cover repeated presses, a press during a running re-check, the
 * event loop turning during a long digest, and rows whose file or catalogue row is gone.
 */
#include "mainwindowtest.h"

#include "platform/widgets/listbox/listbox.h"
#include "scan/sha.h"
#include "tests/support/widgetprobes.h"
#include "ui/warnings/winalert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace platform;
using namespace mainwindowtest;
using platform::testing::ClickCellThroughWindow;
using platform::testing::ClickThroughWindow;
using platform::testing::LambdaThread;

namespace {

// The message shown when the digest matches the stored checksum.
constexpr const char *kSuccessful = "CRC Validation is Successful.";

/// A row of a warnings window on screen: its five cells and its two cell tags.
struct AlertRow
{
    // tagPath and tagIdx come from the tags of cells 0 and 1. The defaulted == compares all seven
    // fields.
    std::string name, path, resource, last, current, tagPath;
    int64_t tagIdx;
    bool operator==(const AlertRow &) const = default;
};

// Lets gtest print an AlertRow in failure messages.
void PrintTo(const AlertRow &r, std::ostream *os)
{
    *os << "{" << r.name << ", " << r.path << ", " << r.resource << ", " << r.last << ", "
        << r.current << ", " << r.tagPath << ", " << r.tagIdx << "}";
}

class ValidateTest : public MainWindowTest
{
protected:
    // The base SetUp runs first. Then the catalogue is made, and g_winAlert gets a hidden window
    // that a changed file's check will show.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        MakeCatalogue();
        Globals::g_winAlert = MakeWindow<winAlert>();
    }

    /// Writes the file `name` into Files() and stores its row with `crc` (its own digest when
    /// nullptr); returns its idx.
    int64_t StoreFile(const std::string &name, const std::string &bytes, bool exempt = false,
        const std::string *crc = nullptr)
    {
        platform::testing::WriteFile(Files() + "/" + name, bytes);
        // With crc nullptr the row stores the file's current digest, so the file reads as
        // unchanged.
        return InsertFileRow(ColonPath(name), name, crc ? *crc : DigestOf(name), exempt);
    }

    std::string DigestOf(const std::string &name) const
    {
        // Digests the file as it is on disk now, so it must run after the file is written.
        return DataForkSHA(FolderItem::FromNativePath(Files() + "/" + name));
    }

    /// The warnings windows on screen, each with its rows.
    static std::vector<std::vector<AlertRow>> ShownWarnings()
    {
        std::vector<std::vector<AlertRow>> shown;
        for (const auto &window : OpenWindows()) {
            const auto alert = window.As<winAlert>();
            // Skips windows of other types and hidden ones, so the prepared g_winAlert counts only
            // once it is shown.
            if (!alert || !alert->Visible())
                continue;
            std::vector<AlertRow> rows;
            const auto &list = alert->AlertList;
            for (int r = 0; r < list->ListCount(); ++r) {
                // Cells are read in column order: name, path, resource, last, current. The two
                // tags are read as a string and an int64.
                rows.push_back({ list->Cell(r, 0), list->Cell(r, 1), list->Cell(r, 2),
                    list->Cell(r, 3), list->Cell(r, 4), list->CellTag(r, 0).As<std::string>(),
                    list->CellTag(r, 1).As<int64_t>() });
            }
            shown.push_back(rows);
        }
        return shown;
    }

    /// The row that warns of the file `name` stored with `last` and digested now.
    AlertRow WarningOf(const std::string &name, const std::string &last, int64_t idx) const
    {
        // The resource cell is "<data>", the path tag repeats the path cell, and current is the
        // digest computed now.
        return { name, ColonPath(name), "<data>", last, DigestOf(name), ColonPath(name), idx };
    }
};

// A 64-character checksum, the same length as a digest, stored as the last checksum to make a file
// look changed.
const std::string kStale(64, 'A');

struct OutcomeCase
{
    const char *label;
    bool changed;
    bool exempt;
};

void PrintTo(const OutcomeCase &c, std::ostream *os) { *os << c.label; }

class ValidateOutcomeTest : public ValidateTest, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(ValidateOutcomeTest, Press_UnchangedChangedExempt_MessageOrOneWindowWithTheRow)
{
    const OutcomeCase &c = GetParam();
    // A changed case stores kStale; otherwise the row holds the file's own digest.
    const int64_t idx = c.changed ? StoreFile("a.txt", "contents", c.exempt, &kStale)
                                  : StoreFile("a.txt", "contents", c.exempt);
    auto w = LoadedWindow();
    ClickCellThroughWindow(*w->lstFiles, 0, 0);
    // Keeps the window that g_winAlert holds before the press: in the changed cases that window is
    // the one shown.
    const Ref<winAlert> hidden = Globals::g_winAlert;

    w->btnValidate_Action();

    // Changed: no message, the old window is shown with the one row, and g_winAlert is replaced by
    // a new hidden window with an empty list.
    if (c.changed) {
        EXPECT_EQ(m_dialogs->Messages(), std::vector<std::string> {});
        const std::vector<std::vector<AlertRow>> expected { { WarningOf("a.txt", kStale, idx) } };
        EXPECT_EQ(ShownWarnings(), expected);
        EXPECT_EQ(DigestOf("a.txt").size(), 64u);
        EXPECT_TRUE(hidden->Visible());
        ASSERT_TRUE(Globals::g_winAlert);
        EXPECT_NE(Globals::g_winAlert, hidden);
        EXPECT_FALSE(Globals::g_winAlert->Visible());
        EXPECT_EQ(Globals::g_winAlert->AlertList->ListCount(), 0);
    } else {
        EXPECT_EQ(m_dialogs->Messages(), std::vector<std::string> { kSuccessful });
        EXPECT_EQ(ShownWarnings(), std::vector<std::vector<AlertRow>> {});
        EXPECT_EQ(Globals::g_winAlert, hidden);
    }
    // The catalogue keeps its checksum until the user takes the new one.
    EXPECT_EQ(StoredRows().at(0).crc, c.changed ? kStale : DigestOf("a.txt"));
    EXPECT_EQ(reports, std::vector<CaughtReport> {});
}

// The last argument names each instance after its label.
INSTANTIATE_TEST_SUITE_P(Cases, ValidateOutcomeTest,
    ::testing::Values(OutcomeCase { "Unchanged", false, false },
        OutcomeCase { "Changed", true, false }, OutcomeCase { "ExemptAndChanged", true, true }),
    [](const ::testing::TestParamInfo<OutcomeCase> &info) { return info.param.label; });

TEST_F(ValidateTest, Press_TwiceOnAChangedFile_TwoWindowsOfOneRowEach)
{
    const int64_t idx = StoreFile("a.txt", "contents", false, &kStale);
    auto w = LoadedWindow();
    ClickCellThroughWindow(*w->lstFiles, 0, 0);

    // Each press shows the current g_winAlert and replaces it, so two presses give two windows of
    // one row each.
    ClickThroughWindow(*w->btnValidate);
    ClickThroughWindow(*w->btnValidate);

    const AlertRow row = WarningOf("a.txt", kStale, idx);
    const std::vector<std::vector<AlertRow>> expected { { row }, { row } };
    // Clicks through the window are handled by the event loop, so the test waits for both windows
    // to appear.
    EXPECT_TRUE(ProcessEventsUntil([&] { return ShownWarnings().size() == 2; }, kWaitMs));
    EXPECT_EQ(ShownWarnings(), expected);
    EXPECT_FALSE(Globals::g_winAlert->Visible());
}

TEST_F(ValidateTest, Press_ThreeRowsSelected_OnlyTheLastClickedRowIsChecked)
{
    std::vector<int64_t> idx;
    for (const char *name : { "a.txt", "b.txt", "c.txt" })
        idx.push_back(StoreFile(name, name, false, &kStale));
    auto w = LoadedWindow();
    // Selection order is row 0, then row 2, then row 1. MyRow follows the last click, so only
    // b.txt is checked.
    ClickCellThroughWindow(*w->lstFiles, 0, 0);
    ClickCellThroughWindow(*w->lstFiles, 2, 0, /*control=*/true);
    ClickCellThroughWindow(*w->lstFiles, 1, 0, /*control=*/true);
    ASSERT_EQ(w->lstFiles->SelCount(), 3);
    ASSERT_EQ(w->lstFiles->Cell(1, 0), "b.txt");

    ClickThroughWindow(*w->btnValidate);

    const std::vector<std::vector<AlertRow>> expected { { WarningOf("b.txt", kStale, idx[1]) } };
    EXPECT_TRUE(ProcessEventsUntil([&] { return ShownWarnings().size() == 1; }, kWaitMs));
    EXPECT_EQ(ShownWarnings(), expected);
}

TEST_F(ValidateTest, Press_WhileARecheckRuns_DoesNothing)
{
    // Pieces of the digest yield; the thread presses while the first re-check is digesting.
    StoreFile("big.bin", std::string(3 << 20, 'x'), false, &kStale);
    auto w = LoadedWindow();
    ClickCellThroughWindow(*w->lstFiles, 0, 0);
    bool pressed = false;
    auto presser = std::make_shared<LambdaThread>([&] {
        w->btnValidate->Action();
        pressed = true;
    });
    presser->Run();

    // This press starts the check, and the presser runs at one of its yields. Its press is
    // ignored, so only one window appears.
    w->btnValidate_Action();

    // Waits until no cooperative thread is alive, the presser included.
    ASSERT_TRUE(ProcessEventsUntil([&] { return Scheduler::LiveCount() == 0; }, kWaitMs));
    EXPECT_TRUE(pressed);
    EXPECT_EQ(ShownWarnings().size(), 1u);
    // Once it is over, a press checks again.
    w->btnValidate_Action();
    EXPECT_EQ(ShownWarnings().size(), 2u);
}

TEST_F(ValidateTest, Press_OnALargeFile_TheEventLoopTurnsWhileItDigests)
{
    // A sparse file, so that its size costs no disk: long enough to digest for several slices.
    StoreFile("large.bin", "", false, &kStale);
    // resize_file extends the empty file to 256 MiB without writing data.
    std::filesystem::resize_file(Files() + "/large.bin", std::uintmax_t(256) << 20);
    auto w = LoadedWindow();
    ClickCellThroughWindow(*w->lstFiles, 0, 0);
    // A thread that sleeps wakes by a timer only, so only a turning event loop wakes it, as it
    // repaints the windows: a scan's status lines, a loader's list.
    bool done = false;
    int wakes = 0;
    // Counts the timer wakes. Each wake shows that the event loop turned.
    auto sleeper = std::make_shared<LambdaThread>([&] {
        while (!done) {
            CurrentThread()->Sleep(1);
            ++wakes;
        }
    });
    sleeper->Run();

    w->btnValidate_Action();

    // btnValidate_Action returns only after the digest ends, so this count covers the digest
    // alone.
    const int wakesWhileDigesting = wakes;
    // Stops the sleeper, then waits for it to finish.
    done = true;
    ASSERT_TRUE(ProcessEventsUntil([&] { return Scheduler::LiveCount() == 0; }, kWaitMs));
    EXPECT_GT(wakesWhileDigesting, 0);
    EXPECT_EQ(ShownWarnings().size(), 1u);
}

struct GuardCase
{
    const char *label;
    // Breaks one piece of state after the row is selected. messages lists the dialogs expected.
    std::function<void(TestWindow1 &)> spoil;
    std::vector<std::string> messages;
};

void PrintTo(const GuardCase &c, std::ostream *os) { *os << c.label; }

class ValidateGuardTest : public ValidateTest, public ::testing::WithParamInterface<GuardCase>
{
};

TEST_P(ValidateGuardTest, Press_RowOrItsFileOrItsCatalogueRowGone_NothingDigestedOrWarned)
{
    const GuardCase &c = GetParam();
    StoreFile("a.txt", "contents", false, &kStale);
    auto w = LoadedWindow();
    ClickCellThroughWindow(*w->lstFiles, 0, 0);
    const Ref<winAlert> hidden = Globals::g_winAlert;
    c.spoil(*w);

    w->btnValidate_Action();

    EXPECT_EQ(m_dialogs->Messages(), c.messages);
    EXPECT_EQ(ShownWarnings(), std::vector<std::vector<AlertRow>> {});
    // g_winAlert is neither shown nor replaced.
    EXPECT_EQ(Globals::g_winAlert, hidden);
    EXPECT_EQ(reports, std::vector<CaughtReport> {});
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidateGuardTest,
    ::testing::Values(GuardCase { "RowPastTheListsEnd",
                          [](TestWindow1 &w) { w.MyRow = w.lstFiles->ListCount(); }, {} },
        GuardCase { "VolumeGone",
            [](TestWindow1 &w) { w.lstFiles->SetRowTag(0, std::string("NoSuchVolume:a.txt")); },
            { "The file's location can no longer be found." } },
        GuardCase { "CatalogueRowDeleted",
            [](TestWindow1 &) {
                Globals::g_DB->SQLExecute("DELETE FROM fileinfo;");
                // Commits so that the deletion is in place before the press.
                Globals::g_DB->Commit();
            },
            { "The file's catalogue row no longer exists." } },
        GuardCase { "CatalogueUnreadable",
            [](TestWindow1 &) {
                // Renaming the table makes the press's query fail, unlike the empty result of a
                // deleted row.
                Globals::g_DB->SQLExecute("ALTER TABLE fileinfo RENAME TO gone;");
                Globals::g_DB->Commit();
            },
            { "Unable to read the file's catalogue row." } }),
    [](const ::testing::TestParamInfo<GuardCase> &info) { return info.param.label; });

} // namespace
