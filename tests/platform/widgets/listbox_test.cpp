/*
 * Exercises the Listbox widget together with the QTreeView it drives. The fixture builds a
 * ListWindow holding a four-column list with a heading, and tests fill rows through the Listbox
 * API. Results are read back both from Listbox getters and from the view's item model. Rows reach
 * the model after the list already counts them, so tests first turn the event loop until the
 * model's row count matches ListCount. Callbacks such as CellAction, CellClick, Change,
 * CellBackgroundPaint and DropObject are set to lambdas that record what arrived, and TearDown
 * closes every window so each test starts without one.
 */
#include "platform/widgets/listbox/listbox.h"

#include "platform/base/files/folderitem.h"
#include "platform/base/runtime/application.h"
#include "platform/base/runtime/exceptions.h"
#include "platform/base/runtime/thread.h"
#include "platform/widgets/window.h"
#include "tests/support/testsupport.h"
#include "tests/support/widgetprobes.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QMimeData>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Upper bound in milliseconds for each event-loop wait in this file; a condition still false by
// then makes the wait return false, and the surrounding ASSERT fails the test instead of hanging.
constexpr int kWaitMs = 5000;

// With a 10 px margin the list spans 580 of the 600 px width. Locks on all four sides are what let
// the column-width test see column 0 follow a window resized to 800 px.
class ListWindow : public Window
{
public:
    // Public so the fixture can read the list back after CreateControls has built it.
    Ref<Listbox> lstFiles;

protected:
    void Layout() override { SetSize(600, 400); }
    void CreateControls() override
    {
        lstFiles = New<Listbox>();
        AddControl("lstFiles", lstFiles);
        lstFiles->SetBounds(10, 10, 580, 300);
        lstFiles->SetLocks(true, true, true, true);
        // Column 3 is the check-box column of AddFileRows. With selection type 1 two rows can be
        // selected at once, while type 0 keeps only the last one, as
        // Selection_CountsIndexAndChange shows.
        lstFiles->SetColumnCount(4);
        lstFiles->SetHasHeading(true);
        lstFiles->SetSelectionType(1);
    }
};

class ListboxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = MakeWindow<ListWindow>();
        list = window->lstFiles;
        // The tests rely on the list's native handle being a QTreeView; its model() is the item
        // model the tests compare against the Listbox getters.
        view = static_cast<QTreeView *>(list->NativeHandle());
    }
    // Closing every window here keeps a window from one test from being frontmost or receiving
    // events in the next.
    void TearDown() override { CloseAllWindows(); }

    /// Rows as the loader writes them.
    void AddFileRows(int n)
    {
        // Row i gets "file<i>.txt", the text "<data>" and 64 copies of the letter 'A' + i % 6, so
        // row 1 holds 64 'B's. It also gets an int32 tag of 100 + i on column 0, a check box in
        // column 3 that is checked only for odd i, and a text row tag. AddRow("") followed by
        // LastIndex yields the index of the row just added.
        for (int i = 0; i < n; ++i) {
            list->AddRow("");
            const int row = list->LastIndex();
            list->SetCell(row, 0, "file" + std::to_string(i) + ".txt");
            list->SetCell(row, 1, "<data>");
            list->SetCell(row, 2, std::string(64, char('A' + i % 6)));
            list->SetCellTag(row, 0, int32_t(100 + i));
            list->SetCellType(row, 3, Listbox::TypeCheckbox);
            list->SetCellCheck(row, 3, i % 2 == 1);
            list->SetRowTag(row, "Disk:Users:me:file" + std::to_string(i) + ".txt");
        }
    }
    // Used as a wait condition, because rows added to the list reach the model only later.
    bool ViewHasAllRows() { return view->model()->rowCount() == list->ListCount(); }
    /// A real click on the check box of the cell, as the user gives it.
    void ClickCheckBox(int row, int column)
    {
        // Builds the style option that a checkable item is drawn with, so that subElementRect
        // gives the check indicator's rectangle inside the cell. Clicking its centre then hits the
        // box itself rather than the cell's text. The window must be shown first, or visualRect
        // has nothing to lay out.
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.rect = view->visualRect(view->model()->index(row, column));
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        option.checkState = Qt::Checked;
        const QRect box
            = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    }
    /// Turns the event loop until a call posted now has run: whatever was posted before it has
    /// been delivered.
    static bool EventsPostedSoFarDelivered()
    {
        bool sentinel = false;
        // A queued connection makes the lambda wait behind every call already posted instead of
        // running at once, so its flag turning true proves those earlier calls have run.
        QMetaObject::invokeMethod(
            qApp, [&] { sentinel = true; }, Qt::QueuedConnection);
        // Returns false when kWaitMs passes before the sentinel runs; callers wrap the result in
        // ASSERT_TRUE.
        return ProcessEventsUntil([&] { return sentinel; }, kWaitMs);
    }

    Ref<ListWindow> window;
    // The same object as window->lstFiles; it is kept here only so tests write less.
    Ref<Listbox> list;
    // Non-owning; the widget belongs to the window, which TearDown closes.
    QTreeView *view = nullptr;
};

// A plain aggregate used as a cell tag, showing that a tag keeps a user-defined type and that
// reading it as any other type throws.
struct Point3
{
    int x, y, z;
};

} // namespace

TEST_F(ListboxTest, Rows_AddedAndRead)
{
    EXPECT_EQ(list->ListCount(), 0);
    EXPECT_EQ(list->LastIndex(), -1);
    AddFileRows(3);
    // Five texts go into a four-column list: the first four fill columns 0 to 3, and the fifth is
    // not kept anywhere.
    list->AddRow(std::vector<std::string> { "a", "b", "c", "d", "dropped" });
    EXPECT_EQ(list->ListCount(), 4);
    EXPECT_EQ(list->LastIndex(), 3);
    EXPECT_EQ(list->Cell(0, 0), "file0.txt");
    EXPECT_EQ(list->Cell(2, 1), "<data>");
    EXPECT_EQ(list->Cell(1, 2), std::string(64, 'B'));
    // Column 3 of a file row holds only a check, so its text reads empty.
    EXPECT_EQ(list->Cell(0, 3), "");
    EXPECT_EQ(list->Cell(3, 3), "d");

    list->SetCell(1, 0, "Grüße, 世界 and a rather long name.txt");
    EXPECT_EQ(list->Cell(1, 0), "Grüße, 世界 and a rather long name.txt");
    list->SetCell(1, 0, "short");
    EXPECT_EQ(list->Cell(1, 0), "short");
    // 3 << 20 is 3,145,728 characters.
    const std::string big(3 << 20, 'x'); // larger than the store's blocks
    list->SetCell(2, 2, big);
    EXPECT_EQ(list->Cell(2, 2), big);
    // The neighbouring cell of the same row still reads its old text after the large write.
    EXPECT_EQ(list->Cell(2, 0), "file2.txt");

    // The model may not have the rows yet, so the check on its data waits for it to catch up.
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    EXPECT_EQ(
        view->model()->data(view->model()->index(1, 0)).toString(), QString::fromUtf8("short"));

    // No wait is needed here: right after DeleteAllRows the model already reports zero rows.
    list->DeleteAllRows();
    EXPECT_EQ(list->ListCount(), 0);
    EXPECT_EQ(list->LastIndex(), -1);
    EXPECT_EQ(view->model()->rowCount(), 0);
}

TEST_F(ListboxTest, Rows_ManyPastTheFirstBlocks_EveryValueReadsBackAfterEachGrowth)
{
    // The storage starts small and grows by copying its first parts, then by adding whole ones:
    // enough rows, long texts and tags to pass every kind of growth, twice (after emptying).
    constexpr int kRows = 20000;
    // Every name is longer than the short texts of AddFileRows, so text storage grows faster than
    // the row count.
    auto name = [](int i) { return "file " + std::to_string(i) + " with a longer name.txt"; };
    // The second pass starts with DeleteAllRows on a full list, so growth is also exercised on
    // storage that was emptied rather than freshly made.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        list->DeleteAllRows();
        for (int i = 0; i < kRows; ++i) {
            list->AddRow(std::vector<std::string> {
                name(i), "<data>", std::string(64, char('A' + i % 26)) });
            list->SetCellTag(i, 0, int32_t(i));
            list->SetCellTag(i, 1, name(i));
            // Column 3 never had its type set to check box here, yet the check is stored and read
            // back.
            list->SetCellCheck(i, 3, i % 3 == 0);
            list->SetRowTag(i, i % 2 == 0);
            // At row 10000 column 3 gets (1 << 20) + 10 = 1,048,586 characters.
            if (i == kRows / 2)
                list->SetCell(i, 3, std::string((1 << 20) + 10, 'z')); // more than a whole block
        }
        ASSERT_EQ(list->ListCount(), kRows);
        for (int i = 0; i < kRows; ++i) {
            // ASSERT stops at the first wrong value, and the streamed index names the failing row.
            ASSERT_EQ(list->Cell(i, 0), name(i)) << i;
            ASSERT_EQ(list->Cell(i, 1), "<data>") << i;
            ASSERT_EQ(list->Cell(i, 2), std::string(64, char('A' + i % 26))) << i;
            ASSERT_EQ(list->CellTag(i, 0).As<int32_t>(), i) << i;
            ASSERT_EQ(list->CellTag(i, 1).As<std::string>(), name(i)) << i;
            ASSERT_EQ(list->CellCheck(i, 3), i % 3 == 0) << i;
            ASSERT_EQ(list->RowTag(i).As<bool>(), i % 2 == 0) << i;
        }
        EXPECT_EQ(list->Cell(kRows / 2, 3), std::string((1 << 20) + 10, 'z'));
    }
}

TEST_F(ListboxTest, Tags_ReadBackWithTheirType)
{
    AddFileRows(2);
    auto folder = FolderItem::FromNativePath("/tmp");
    // A Point3 tag with z = 3; reading it back as Point3 returns that same value.
    list->SetCellTag(1, 2, Point3 { 1, 2, 3 });
    list->SetCellTag(1, 1, folder);
    list->SetRowTag(0, 2.5);
    list->SetCellTag(0, 3, true);

    EXPECT_EQ(list->CellTag(0, 0).As<int32_t>(), 100);
    // A tag stored as int32_t reads back as int64_t, while the mismatched reads further down
    // throw.
    EXPECT_EQ(list->CellTag(1, 0).As<int64_t>(), 101);
    EXPECT_EQ(list->RowTag(1).As<std::string>(), "Disk:Users:me:file1.txt");
    EXPECT_EQ(list->CellTag(1, 2).As<Point3>().z, 3);
    // The FolderItem tag returns the very object that was stored: its raw pointer matches.
    EXPECT_EQ(list->CellTag(1, 1).As<Ref<FolderItem>>().Raw(), folder.Raw());
    EXPECT_DOUBLE_EQ(list->RowTag(0).As<double>(), 2.5);
    EXPECT_TRUE(list->CellTag(0, 3).As<bool>());

    // Each of these reads names a type other than the one stored, and each throws
    // TypeMismatchException.
    EXPECT_THROW(list->CellTag(0, 0).As<std::string>(), TypeMismatchException);
    EXPECT_THROW(list->RowTag(1).As<int32_t>(), TypeMismatchException);
    EXPECT_THROW(list->CellTag(1, 2).As<std::string>(), TypeMismatchException);
    EXPECT_THROW(list->CellTag(1, 2).As<int>(), TypeMismatchException);

    // A cell without a tag reads as nil, which gives the type's default.
    EXPECT_TRUE(list->CellTag(0, 1).IsNil());
    // A nil tag read as int32_t gives 0, and read as a string gives an empty text.
    EXPECT_EQ(list->CellTag(0, 1).As<int32_t>(), 0);
    EXPECT_EQ(list->CellTag(0, 1).As<std::string>(), "");

    // A tag replaced by one of another kind.
    list->SetCellTag(1, 2, "now a text");
    EXPECT_EQ(list->CellTag(1, 2).As<std::string>(), "now a text");
    // Setting nullptr clears the tag back to nil.
    list->SetCellTag(1, 2, nullptr);
    EXPECT_TRUE(list->CellTag(1, 2).IsNil());
}

TEST_F(ListboxTest, Checks_ColumnAndCellTypes)
{
    AddFileRows(3);
    // The cell type is per cell: only row 0 of column 3 goes back to the default type, so row 1
    // stays a check box.
    list->SetCellType(0, 3, Listbox::TypeDefault);
    EXPECT_EQ(list->CellType(1, 3), Listbox::TypeCheckbox);
    // AddFileRows checks only odd rows, so row 0 starts unchecked.
    EXPECT_FALSE(list->CellCheck(0, 3));
    EXPECT_TRUE(list->CellCheck(1, 3));
    // A check set on a cell that is no longer a check box is still stored and read back.
    list->SetCellCheck(0, 3, true);
    EXPECT_TRUE(list->CellCheck(0, 3));
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));

    QAbstractItemModel *model = view->model();
    // Row 0 has no box of its own until the column is made a check-box column.
    EXPECT_FALSE(model->data(model->index(0, 3), Qt::CheckStateRole).isValid());
    EXPECT_EQ(model->data(model->index(1, 3), Qt::CheckStateRole).toInt(), Qt::Checked);
    // After the column becomes a check-box column, row 0 shows the check it stored even though its
    // own cell type is default, and only that column's cells are user-checkable.
    list->SetColumnType(3, Listbox::TypeCheckbox);
    EXPECT_EQ(list->ColumnType(3), Listbox::TypeCheckbox);
    EXPECT_EQ(model->data(model->index(0, 3), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_TRUE(model->flags(model->index(0, 3)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model->flags(model->index(0, 2)) & Qt::ItemIsUserCheckable);
}

TEST_F(ListboxTest, CellAction_OnlyForTheUsersChange)
{
    AddFileRows(3);
    list->SetColumnType(3, Listbox::TypeCheckbox);
    std::vector<std::pair<int, int>> actions;
    std::vector<bool> seenState;
    list->CellAction = [&](int row, int column) {
        actions.emplace_back(row, column);
        seenState.push_back(list->CellCheck(row, column));
    };
    // Checks changed by code must not raise CellAction, even once every posted call has been
    // delivered.
    list->SetCellCheck(2, 3, true);
    list->SetCellCheck(0, 3, false);
    ASSERT_TRUE(EventsPostedSoFarDelivered());
    EXPECT_TRUE(actions.empty());

    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    // The view's own path for a click on a box.
    QAbstractItemModel *model = view->model();
    // setData with CheckStateRole is how the view applies a click. The action is not raised inside
    // setData: it arrives through the event loop, hence the wait.
    ASSERT_TRUE(model->setData(model->index(0, 3), Qt::Checked, Qt::CheckStateRole));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !actions.empty(); }, kWaitMs));
    EXPECT_EQ(actions[0], std::make_pair(0, 3));
    EXPECT_TRUE(seenState[0]); // the handler sees the new state

    // A real click on the box of row 1.
    window->Show();
    // Row 1 is odd and so starts checked; the click unchecks it, and the handler already reads
    // false.
    ClickCheckBox(1, 3);
    ASSERT_TRUE(ProcessEventsUntil([&] { return actions.size() == 2; }, kWaitMs));
    EXPECT_EQ(actions[1], std::make_pair(1, 3));
    EXPECT_FALSE(list->CellCheck(1, 3));
    EXPECT_FALSE(seenState[1]);
    // After both actions, delivering everything still pending adds none: each change raised
    // exactly one action.
    ASSERT_TRUE(EventsPostedSoFarDelivered());
    EXPECT_EQ(actions.size(), 2u);
}

TEST_F(ListboxTest, CellAction_RealClick_RunsAfterTheClickHandlingAndMayResetTheList)
{
    AddFileRows(3);
    window->Show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    // Set to true only after ClickCheckBox returns, so a handler that runs inside the mouse
    // handling would record false.
    bool clickReturned = false;
    std::vector<std::pair<int, int>> actions;
    std::vector<bool> afterClick;
    list->CellAction = [&](int row, int column) {
        actions.emplace_back(row, column);
        afterClick.push_back(clickReturned);
        // As a loader does: the model is reset and refilled from the handler.
        list->DeleteAllRows();
        AddFileRows(2);
    };
    ClickCheckBox(1, 3);
    clickReturned = true;
    ASSERT_TRUE(ProcessEventsUntil([&] { return !actions.empty(); }, kWaitMs));
    // One action only: the refill inside the handler sets checks by code, and those raise nothing.
    ASSERT_TRUE(EventsPostedSoFarDelivered());
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], std::make_pair(1, 3));
    EXPECT_TRUE(afterClick[0]);
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    // The view ends with the two rows that the handler added.
    EXPECT_EQ(view->model()->rowCount(), 2);
}

TEST_F(ListboxTest, CellAction_ListEmptiedBeforeDelivery_NotDelivered)
{
    AddFileRows(3);
    window->Show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    int actions = 0;
    list->CellAction = [&](int, int) { ++actions; };
    ClickCheckBox(1, 3);
    // The action was posted for row 1 of the old rows. Emptying the list before delivery drops it,
    // even though refilling gives a row 1 with the same content.
    list->DeleteAllRows(); // row 1 is another file now
    AddFileRows(3);
    ASSERT_TRUE(EventsPostedSoFarDelivered());
    EXPECT_EQ(actions, 0);
}

TEST_F(ListboxTest, Selection_CountsIndexAndChange)
{
    AddFileRows(5);
    int changes = 0;
    list->Change = [&] { ++changes; };
    EXPECT_EQ(list->SelCount(), 0);
    EXPECT_EQ(list->ListIndex(), -1);

    list->SetSelected(1, true);
    list->SetSelected(3, true);
    EXPECT_EQ(list->SelCount(), 2);
    // ListIndex is the lowest selected row: with rows 1 and 3 selected it is 1.
    EXPECT_EQ(list->ListIndex(), 1);
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(list->Selected(row), row == 1 || row == 3) << row;
    // Each SetSelected that changes the selection raises Change at least once.
    EXPECT_GE(changes, 2);

    // SetListIndex replaces the whole selection with that one row.
    list->SetListIndex(4);
    EXPECT_EQ(list->SelCount(), 1);
    EXPECT_TRUE(list->Selected(4));
    list->SetSelected(4, false);
    EXPECT_EQ(list->SelCount(), 0);

    // With type 0 only one row stays selected: selecting row 2 deselects row 0, leaving a count of
    // 1 and index 2.
    list->SetSelectionType(0);
    list->SetSelected(0, true);
    list->SetSelected(2, true);
    EXPECT_EQ(list->SelCount(), 1);
    EXPECT_EQ(list->ListIndex(), 2);

    changes = 0;
    // Clearing a list that has a selection raises Change exactly once.
    list->DeleteAllRows();
    EXPECT_EQ(list->SelCount(), 0);
    EXPECT_EQ(changes, 1);
    // -1 is accepted even on an empty list, whereas an index past the end throws (see
    // OutOfRange_RaisesOutOfBounds).
    list->SetListIndex(-1);
    EXPECT_EQ(list->ListIndex(), -1);
}

TEST_F(ListboxTest, Selected_ManyRunsThenClicksAndAReset_ReadsTheSelectionAsItIsNow)
{
    AddFileRows(50);
    window->Show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    auto expectSelected = [&](const std::function<bool(int)> &selected, int count) {
        for (int row = 0; row < 50; ++row)
            EXPECT_EQ(list->Selected(row), selected(row)) << row;
        EXPECT_EQ(list->SelCount(), count);
    };

    // Rows 0, 3, … up to 48 are selected: 48 / 3 + 1 = 17 rows.
    for (int row = 0; row < 50; row += 3)
        list->SetSelected(row, true);
    expectSelected([](int row) { return row % 3 == 0; }, 17);
    list->SetSelected(1, true); // joins the runs of rows 0 and 3
    expectSelected([](int row) { return row % 3 == 0 || row == 1; }, 18);

    // A plain click replaces the programmatic selection with the clicked row alone.
    platform::testing::ClickCell(*list, 2, 0);
    expectSelected([](int row) { return row == 2; }, 1);
    // A control-click adds row 5 and keeps row 2.
    platform::testing::ClickCell(*list, 5, 0, /*control=*/true);
    expectSelected([](int row) { return row == 2 || row == 5; }, 2);

    // Changing the column count resets the model, and the selection is read as empty afterwards.
    list->SetColumnCount(3); // a reset of the model
    expectSelected([](int) { return false; }, 0);
}

TEST_F(ListboxTest, CellClick_ReportsTheCellAndCanTakeTheClick)
{
    AddFileRows(3);
    window->Show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    std::vector<std::vector<int>> clicks;
    bool take = true;
    // The handler receives the cell and the click point relative to the cell's top-left corner.
    // Returning true takes the click, so the view does not select.
    list->CellClick = [&](int row, int column, int x, int y) {
        clicks.push_back({ row, column, x, y });
        return take;
    };
    const QRect cell = view->visualRect(view->model()->index(2, 1));
    // Clicking 5 px right of and 3 px below the cell's top-left corner is reported as x 5, y 3.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.topLeft() + QPoint(5, 3));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], (std::vector<int> { 2, 1, 5, 3 }));
    EXPECT_EQ(list->SelCount(), 0);

    // Once the handler returns false, the view handles the click and row 2 becomes selected.
    take = false;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(clicks.size(), 2u);
    EXPECT_TRUE(list->Selected(2));

    int doubles = 0;
    list->DoubleClick = [&] { ++doubles; };
    // A double click raises DoubleClick once.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(doubles, 1);
}

TEST_F(ListboxTest, ColumnWidths_TextRoundTripAndWidths)
{
    window->Show();
    struct Case
    {
        const char *text;
        std::vector<int> widths; // -1: the rest
    };
    // Every case fills exactly this width: the four column widths always sum to the viewport
    // width.
    const int avail = view->viewport()->width();
    // "*" takes what the fixed widths leave: 65 + 185 + 60 = 310, so column 0 gets avail − 310. In
    // "100, 25%, *, 2*" column 1 gets avail × 0.25 rounded, and the rest is shared 1:2. In "50"
    // columns 1 to 3 share what is left after 50. Entries of -1 are not checked one by one, only
    // through the total.
    const Case cases[] = {
        { "*, 65, 185, 60", { avail - 310, 65, 185, 60 } },
        { "100, 25%, *, 2*", { 100, int(std::lround(avail * 0.25)), -1, -1 } },
        { "50", { 50, -1, -1, -1 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        list->SetColumnWidths(c.text);
        // The width text reads back exactly as it was given.
        EXPECT_EQ(list->ColumnWidths(), c.text);
        int total = 0;
        for (int i = 0; i < 4; ++i) {
            total += list->ColumnWidth(i);
            if (c.widths[std::size_t(i)] >= 0) {
                EXPECT_EQ(list->ColumnWidth(i), c.widths[std::size_t(i)]) << i;
            }
        }
        EXPECT_EQ(total, avail);
    }
    list->SetColumnWidths("100, 25%, *, 2*");
    // The 1:2 share can leave an odd pixel to column 3: a remainder of 334 gives 111 and 223,
    // which is 2 × 111 + 1.
    EXPECT_EQ(list->ColumnWidth(3), 2 * list->ColumnWidth(2) + (list->ColumnWidth(3) % 2));

    // The column-0 share follows the list's width.
    list->SetColumnWidths("*, 65, 185, 60");
    // The list is locked to all edges, so widening the window widens the viewport; column 0 keeps
    // taking the viewport width minus 310 once the resize has been processed.
    window->SetSize(800, 400);
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return list->ColumnWidth(0) == view->viewport()->width() - 310; }, kWaitMs));

    // A column resized by the user: the text becomes the pixel widths, and reads back so.
    view->header()->resizeSection(2, 150);
    const std::string after = list->ColumnWidths();
    EXPECT_EQ(after, std::to_string(list->ColumnWidth(0)) + ", 65, 150, 60");
    list->SetColumnWidths(after);
    EXPECT_EQ(list->ColumnWidths(), after);
    EXPECT_EQ(list->ColumnWidth(2), 150);
}

TEST_F(ListboxTest, OutOfRange_RaisesOutOfBounds)
{
    AddFileRows(2);
    // Each case passes a row or column just outside the valid range: rows 0–1 and columns 0–3. It
    // also covers a column count of zero, which is refused.
    const std::pair<const char *, std::function<void()>> cases[] = {
        { "Cell row -1", [&] { list->Cell(-1, 0); } },
        { "Cell row past the end", [&] { list->Cell(2, 0); } },
        { "Cell column past the end", [&] { list->Cell(0, 4); } },
        { "SetCell", [&] { list->SetCell(5, 0, "x"); } },
        { "CellTag", [&] { list->CellTag(0, -1); } },
        { "SetCellTag", [&] { list->SetCellTag(2, 0, 1); } },
        { "RowTag", [&] { list->RowTag(2); } },
        { "SetRowTag", [&] { list->SetRowTag(-1, "x"); } },
        { "CellCheck", [&] { list->CellCheck(3, 3); } },
        { "SetCellCheck", [&] { list->SetCellCheck(0, 9, true); } },
        { "CellType", [&] { list->CellType(2, 0); } },
        { "Selected", [&] { list->Selected(2); } },
        { "SetSelected", [&] { list->SetSelected(-2, true); } },
        { "ListIndex", [&] { list->SetListIndex(2); } },
        { "RowPicture", [&] { list->RowPicture(2); } },
        { "Heading", [&] { list->Heading(4); } },
        { "ColumnType", [&] { list->SetColumnType(-1, 2); } },
        { "ColumnCount", [&] { list->SetColumnCount(0); } },
    };
    for (const auto &[name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), OutOfBoundsException);
    }
    list->DeleteAllRows();
    // With no rows even row 0 is out of range.
    EXPECT_THROW(list->Cell(0, 0), OutOfBoundsException);
}

TEST_F(ListboxTest, ModelIndex_OutOfRange_IsInvalid)
{
    QAbstractItemModel *model = view->model();
    // An empty list gives no valid index, even for row 0, column 0.
    EXPECT_FALSE(model->index(0, 0).isValid()); // what the view asks of an empty list
    AddFileRows(2);
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    EXPECT_TRUE(model->index(1, 3).isValid());
    EXPECT_FALSE(model->index(2, 0).isValid());
    EXPECT_FALSE(model->index(0, 4).isValid());
    EXPECT_FALSE(model->index(-1, 0).isValid());
    // The model is flat: no item has children, so an index under a parent is invalid.
    EXPECT_FALSE(model->index(0, 0, model->index(0, 0)).isValid());
    // Every row has the same height.
    EXPECT_TRUE(view->uniformRowHeights());
}

TEST_F(ListboxTest, Headings_ShownInTheHeader)
{
    const char *headings[] = { "File Name", "Resource", "Last SHA_256", "Exempt" };
    // Headings set through the list appear in the model's horizontal header data, and the header
    // is visible because the fixture turned headings on.
    for (int i = 0; i < 4; ++i)
        list->SetHeading(i, headings[i]);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list->Heading(i), headings[i]);
        EXPECT_EQ(
            view->model()->headerData(i, Qt::Horizontal).toString().toStdString(), headings[i]);
    }
    EXPECT_TRUE(list->HasHeading());
    EXPECT_FALSE(view->header()->isHidden());
}

TEST_F(ListboxTest, ColumnCount_Changed_TextsOfRemainingColumnsKept)
{
    AddFileRows(2);
    // Shrinking to two columns keeps the texts of columns 0 and 1; column 2 is then out of range.
    list->SetColumnCount(2);
    EXPECT_EQ(list->ColumnCount(), 2);
    EXPECT_EQ(list->Cell(1, 0), "file1.txt");
    EXPECT_EQ(list->Cell(1, 1), "<data>");
    EXPECT_THROW(list->Cell(1, 2), OutOfBoundsException);
    // Growing again keeps the surviving texts, the new column reads empty, and the model reports
    // five columns at once, without a wait.
    list->SetColumnCount(5);
    EXPECT_EQ(list->Cell(1, 1), "<data>");
    EXPECT_EQ(list->Cell(1, 4), "");
    EXPECT_EQ(view->model()->columnCount(), 5);
}

TEST_F(ListboxTest, RowPicture_SharedAndReadBack)
{
    // A picture with only a size, which is enough to store and compare by identity.
    struct Plain : Picture
    {
        int Width() const override { return 16; }
        int Height() const override { return 16; }
    };
    AddFileRows(3);
    auto picture = New<Plain>();
    EXPECT_FALSE(list->RowPicture(0));
    // The same picture object serves two rows; reading it back gives the same raw pointer, and
    // rows without one read as false.
    list->SetRowPicture(0, picture);
    list->SetRowPicture(2, picture);
    EXPECT_EQ(list->RowPicture(0).Raw(), picture.Raw());
    EXPECT_EQ(list->RowPicture(2).Raw(), picture.Raw());
    EXPECT_FALSE(list->RowPicture(1));
    list->SetRowPicture(2, nullptr);
    EXPECT_FALSE(list->RowPicture(2));
}

TEST_F(ListboxTest, RowPicture_LoadedPicture_DrawnWithWhiteTransparent)
{
    platform::testing::TempFolder folder;
    // The image is white with one dark pixel at (3, 4). BMP keeps no alpha, so the loaded picture
    // is fully opaque.
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixel(3, 4, qRgb(10, 20, 30));
    ASSERT_TRUE(image.save(QString::fromStdString(folder / "Document.bmp"), "BMP"));
    auto picture = FolderItem::FromNativePath(folder / "Document.bmp")->OpenAsPicture();
    ASSERT_TRUE(picture);
    AddFileRows(1);
    list->SetRowPicture(0, picture);
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    QAbstractItemModel *model = view->model();

    // The decoration of column 0 is the row picture at its own 16×16 size.
    const QPixmap opaque = model->data(model->index(0, 0), Qt::DecorationRole).value<QPixmap>();
    ASSERT_EQ(opaque.size(), QSize(16, 16));
    EXPECT_EQ(opaque.toImage().pixelColor(0, 0).alpha(), 255);

    // After Transparent is set, the next data() call already shows white pixels with alpha 0,
    // while other colours such as the one at (3, 4) stay intact. Only column 0 carries a
    // decoration.
    picture->Transparent = 1;
    const QImage shown
        = model->data(model->index(0, 0), Qt::DecorationRole).value<QPixmap>().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(shown.pixelColor(3, 4), QColor(10, 20, 30));
    EXPECT_FALSE(model->data(model->index(0, 1), Qt::DecorationRole).isValid());
}

TEST_F(ListboxTest, CellBackgroundPaint_PaintsRowsPastTheLastOne)
{
    AddFileRows(1);
    std::set<int> rows;
    std::set<int> columns;
    // The handler stripes even positions white and odd ones light blue, and draws grey lines along
    // the right and bottom edges of each cell. Returning false lets the normal drawing follow.
    list->CellBackgroundPaint = [&](Graphics &g, int row, int column) {
        rows.insert(row);
        columns.insert(column);
        g.ForeColor = row % 2 == 0 ? RGB(255, 255, 255) : RGB(237, 243, 254);
        g.FillRect(0, 0, g.Width(), g.Height());
        g.ForeColor = RGB(230, 230, 230);
        g.DrawLine(g.Width() - 1, 0, g.Width() - 1, g.Height());
        g.DrawLine(0, g.Height() - 1, g.Width(), g.Height() - 1);
        return false;
    };
    list->SetColumnWidths("*, 65, 185, 60");
    window->Show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    const QImage shot = view->viewport()->grab().toImage();
    ASSERT_FALSE(rows.empty());
    // With one row, painting still goes on for empty positions below it, down to at least position
    // 3, and covers all four columns.
    EXPECT_GE(*rows.rbegin(), 3); // several positions below the one row
    EXPECT_TRUE(rows.count(0) && rows.count(1) && rows.count(2));
    EXPECT_EQ(columns, (std::set<int> { 0, 1, 2, 3 }));

    // The stripes go on below the row: position 1 is tinted, position 2 white, with grey lines.
    const QRect first = view->visualRect(view->model()->index(0, 2));
    const int h = first.height();
    const int x = first.center().x();
    // The grabbed image is in device pixels, so logical coordinates are scaled by the device pixel
    // ratio before reading.
    const int dpr = int(shot.devicePixelRatio());
    auto pixel = [&](int px, int py) { return QColor(shot.pixel(px * dpr, py * dpr)); };
    // The middle of position 1 is tinted and the middle of position 2 white. The last line of
    // position 1 (top + 2h − 1) is the grey bottom line, and the cell's rightmost pixel is the
    // grey right line.
    EXPECT_EQ(pixel(x, first.top() + h + h / 2), QColor(237, 243, 254));
    EXPECT_EQ(pixel(x, first.top() + 2 * h + h / 2), QColor(255, 255, 255));
    EXPECT_EQ(pixel(x, first.top() + 2 * h - 1), QColor(230, 230, 230));
    EXPECT_EQ(pixel(first.right(), first.top() + 2 * h + h / 2), QColor(230, 230, 230));
}

TEST_F(ListboxTest, CellBackgroundPaint_EmptyList_PaintsFromRowZero)
{
    std::set<int> rows;
    list->CellBackgroundPaint = [&](Graphics &, int row, int) {
        rows.insert(row);
        return false;
    };
    window->Show();
    // Grabbing the viewport paints it synchronously, so the handler has run by the time the next
    // line executes.
    view->viewport()->grab();
    ASSERT_FALSE(rows.empty());
    // With no rows, painting starts at position 0 and still covers at least three positions.
    EXPECT_EQ(*rows.begin(), 0);
    EXPECT_GE(rows.size(), 3u);
}

TEST_F(ListboxTest, CellBackgroundPaint_YieldInside_DoesNotSwitch)
{
    AddFileRows(2);
    bool threadRan = false;
    std::vector<bool> ranDuringPaint;
    list->CellBackgroundPaint = [&](Graphics &, int, int) {
        // Yield inside the paint handler must not let the started thread run. Each call records
        // threadRan as false, and the thread runs only once the event loop turns afterwards.
        Yield();
        ranDuringPaint.push_back(threadRan);
        return false;
    };
    window->Show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    auto thread = std::make_shared<platform::testing::LambdaThread>([&] { threadRan = true; });
    thread->Run();
    view->viewport()->grab();
    ASSERT_FALSE(ranDuringPaint.empty());
    EXPECT_EQ(std::count(ranDuringPaint.begin(), ranDuringPaint.end(), true), 0);
    EXPECT_TRUE(ProcessEventsUntil([&] { return threadRan; }, kWaitMs));
}

TEST_F(ListboxTest, DropObject_AcceptedFiles_DeliveredInDropOrder)
{
    platform::testing::TempFolder folder;
    platform::testing::WriteFile(folder / "a.txt", "a");
    std::filesystem::create_directory(folder / "sub");
    platform::testing::WriteFile(folder / "c.txt", "c");
    QMimeData mime;
    // Four URLs in this order: a file, a folder, another file, and a URL that is not a local file.
    mime.setUrls({ QUrl::fromLocalFile(QString::fromStdString(folder / "c.txt")),
        QUrl::fromLocalFile(QString::fromStdString(folder / "sub")),
        QUrl::fromLocalFile(QString::fromStdString(folder / "a.txt")),
        QUrl(QStringLiteral("https://example.com/x")) });
    std::vector<std::string> dropped;
    int drops = 0;
    list->DropObject = [&](Ref<DragItem> item, int) {
        ++drops;
        // The do-while reads the first item before NextItem moves on, so every file item is
        // visited once.
        if (!item->FolderItemAvailable())
            return;
        do {
            dropped.push_back(item->FolderItem()->DisplayName());
        } while (item->NextItem());
    };
    window->Show();
    const QPoint at = view->viewport()->rect().center();
    // Sends enter and drop synchronously to the viewport and reports whether the enter event was
    // accepted.
    auto drop = [&] {
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &enter);
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &dropEvent);
        return enter.isAccepted();
    };

    // Not accepting drops yet: nothing arrives (a drop is delivered by a posted call).
    drop();
    // Running every posted call proves that no delivery was pending, not just that one was late.
    ASSERT_TRUE(platform::testing::RunPostedCalls(kWaitMs));
    EXPECT_EQ(drops, 0);

    list->AcceptFileDrop("special/any");
    EXPECT_TRUE(drop());
    ASSERT_TRUE(ProcessEventsUntil([&] { return drops == 1; }, kWaitMs));
    // The items come in drop order, and the folder is among them. The non-file URL is not listed,
    // and all of them arrive in a single DropObject call.
    const std::vector<std::string> expected = { "c.txt", "sub", "a.txt" };
    EXPECT_EQ(dropped, expected);
}

TEST_F(ListboxTest, Append_ViewHearsOfRowsLater_ListCountAtOnce)
{
    for (int i = 0; i < 1000; ++i)
        list->AddRow("row " + std::to_string(i));
    // ListCount and Cell see the rows at once, before the model has heard of them.
    EXPECT_EQ(list->ListCount(), 1000);
    EXPECT_EQ(list->Cell(999, 0), "row 999");
    ASSERT_TRUE(ProcessEventsUntil([&] { return ViewHasAllRows(); }, kWaitMs));
    // Selecting a row the view has not heard of yet makes it hear first.
    list->AddRow("late");
    // Selecting the new row makes the model learn of it first, so the model reports 1001 rows
    // without a wait.
    list->SetListIndex(1000);
    EXPECT_TRUE(list->Selected(1000));
    EXPECT_EQ(view->model()->rowCount(), 1001);
}
