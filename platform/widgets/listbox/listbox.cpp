/*
 * Implements the public Listbox operations over the Impl storage. Each call first passes through
 * Checked, checks its row and column, edits the compact arrays, and then tells the Qt model or
 * view what changed. Appended rows stay invisible to the view until Flush, so the selection
 * setters flush before they build model indexes. Changes to the structure (the column count,
 * emptying the list) run inside the model's ResetWith, so the view never reads half-changed
 * storage. The selection lives in Qt's selection model, and a cached list of merged row runs
 * answers Selected, SelCount and ListIndex; the cache is dropped on every selection change or
 * reset.
 */
#include "platform/widgets/listbox/listbox.h"

#include "platform/base/runtime/exceptions.h"
#include "platform/widgets/control_p.h"
#include "platform/widgets/listbox/listbox_p.h"
#include "platform/widgets/listbox/listview_p.h"

#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>
#include <utility>

namespace platform {

namespace {

// Lower-cases each byte on its own. The cast to unsigned char keeps bytes above 127 from reaching
// tolower as negative values.
std::string Lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

using detail::TextStore;

Listbox::Listbox()
    : m_impl(std::make_unique<Impl>())
{
    Impl &d = *m_impl;
    d.owner = this;
    // The per-column vectors start with one entry each, to match the default of one column.
    d.headings.resize(1);
    d.columnTypes.resize(1, TypeDefault);
    d.cellFlags.resize(1);
    d.cellTags.resize(1);
    // The model and delegate take the view as their Qt parent, so deleting the view in the
    // destructor deletes them too.
    auto *view = new detail::ListView(&d);
    auto *model = new detail::ListModel(&d, view);
    view->setModel(model);
    view->setItemDelegate(new detail::ListDelegate(&d, view));
    d.view = view;
    d.model = model;
    // Single-shot: ScheduleFlush starts the timer once for a whole batch of appends, and it fires
    // a single Flush.
    d.flushTimer.setSingleShot(true);
    // These lambdas capture this and reach the storage through m_impl. The destructor disconnects
    // the view's signals before the view goes.
    QObject::connect(&d.flushTimer, &QTimer::timeout, [this] { m_impl->Flush(); });
    // The cached runs are invalidated before Change runs, so a handler that reads Selected or
    // SelCount sees the new selection.
    QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, [this] {
        m_impl->selectedRunsKnown = false;
        m_impl->FireChange();
    });
    // A reset clears Qt's selection without a selectionChanged signal, so the cache must be
    // dropped here as well.
    QObject::connect(
        model, &QAbstractItemModel::modelReset, [this] { m_impl->selectedRunsKnown = false; });
    // Header section resizes are routed to UserResizedColumns.
    QObject::connect(
        view->header(), &QHeaderView::sectionResized, [this] { m_impl->UserResizedColumns(); });
    detail::ControlCore::Of(*this).Attach(view);
}

Listbox::~Listbox()
{
    // The view and model read the storage: they go first.
    if (auto *view = m_impl->view.data()) {
        // m_impl is destroyed only after this body ends, so the storage still exists while the
        // view and its children are deleted. Disconnecting first keeps teardown signals, such as a
        // cleared selection, from reaching the lambdas in the constructor.
        view->disconnect();
        if (view->selectionModel())
            view->selectionModel()->disconnect();
        view->header()->disconnect();
        delete view;
    }
}

// Every public call enters here. The default argument records the caller's source location, which
// is passed to ControlCore::Live before the storage is handed out.
Listbox::Impl &Listbox::Checked(std::source_location where) const
{
    detail::ControlCore::Live(*this, where);
    return *m_impl;
}

int Listbox::ColumnCount() const { return Checked().columns; }

void Listbox::SetColumnCount(int count)
{
    Impl &d = Checked();
    // Zero or a negative count raises before anything changes.
    if (count < 1)
        throw OutOfBoundsException(
            "a list needs at least one column, not " + std::to_string(count));
    // The same count returns early, so no reset happens and the selection survives.
    if (count == d.columns)
        return;
    // Builds a fresh row-major array with the new stride and copies the columns that remain. For
    // example, going from 2 to 3 columns moves row 1, column 1 from slot 1*2+1 = 3 to slot 1*3+1 =
    // 4, and the new column 2 keeps the handle that Grow gave it. Shrinking leaves the removed
    // columns' texts out of the new array.
    auto change = [&d, count] {
        detail::ChunkedArray<TextStore::Handle, 13> cells;
        cells.Grow(std::size_t(d.rowCount) * std::size_t(count));
        const int keep = std::min(count, d.columns);
        for (int r = 0; r < d.rowCount; ++r) {
            for (int c = 0; c < keep; ++c)
                cells[std::size_t(r) * std::size_t(count) + std::size_t(c)]
                    = d.cells[std::size_t(r) * std::size_t(d.columns) + std::size_t(c)];
        }
        d.cells = std::move(cells);
        d.columns = count;
        // The per-column vectors follow the new count. New columns get TypeDefault and empty flag
        // and tag arrays.
        d.headings.resize(std::size_t(count));
        d.columnTypes.resize(std::size_t(count), TypeDefault);
        d.cellFlags.resize(std::size_t(count));
        d.cellTags.resize(std::size_t(count));
    };
    // ResetWith bumps the reset counter, so a CellAction queued against the old layout is dropped.
    if (d.model)
        d.model->ResetWith(change);
    else
        change();
    // The widths are applied again after the reset, to the new set of columns.
    d.ApplyColumnWidths();
}

bool Listbox::HasHeading() const
{
    const Impl &d = Checked();
    // Without a view there is no header, so the list reports no heading.
    return d.view && !d.view->header()->isHidden();
}

void Listbox::SetHasHeading(bool on)
{
    if (const Impl &d = Checked(); d.view)
        d.view->header()->setVisible(on);
}

std::string Listbox::Heading(int column) const
{
    const Impl &d = Checked();
    d.CheckColumn(column, "Heading");
    return d.headings[std::size_t(column)];
}

void Listbox::SetHeading(int column, const std::string &text)
{
    Impl &d = Checked();
    d.CheckColumn(column, "Heading");
    d.headings[std::size_t(column)] = text;
    // Only this one header section is announced as changed.
    if (d.model)
        d.model->NotifyHeading(column);
}

std::string Listbox::ColumnWidths() const { return Checked().widthsText; }

void Listbox::SetColumnWidths(const std::string &widths)
{
    Impl &d = Checked();
    d.widthsText = widths;
    d.ApplyColumnWidths();
}

int Listbox::ColumnWidth(int column) const
{
    const Impl &d = Checked();
    d.CheckColumn(column, "ColumnWidth");
    // This is the width the header currently shows, not the width text that was set; it is 0
    // without a view.
    return d.view ? d.view->header()->sectionSize(column) : 0;
}

int Listbox::ColumnType(int column) const
{
    const Impl &d = Checked();
    d.CheckColumn(column, "ColumnType");
    return d.columnTypes[std::size_t(column)];
}

void Listbox::SetColumnType(int column, int type)
{
    Impl &d = Checked();
    d.CheckColumn(column, "ColumnType");
    d.columnTypes[std::size_t(column)] = type;
    // This only repaints. The type is read per cell, through EffectiveType, whenever data and
    // flags are asked.
    if (d.view)
        d.view->viewport()->update();
}

bool Listbox::Hierarchical() const { return Checked().hierarchical; }
void Listbox::SetHierarchical(bool on) { Checked().hierarchical = on; }
int Listbox::SelectionType() const { return Checked().selectionType; }

void Listbox::SetSelectionType(int type)
{
    Impl &d = Checked();
    d.selectionType = type;
    // Type 1 allows extended selection; every other value gives single selection.
    if (d.view)
        d.view->setSelectionMode(
            type == 1 ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

// The text is passed as an array of one, so only cell 0 is filled.
void Listbox::AddRow(const std::string &text) { Checked().AppendRow(&text, 1); }

void Listbox::AddRow(const std::vector<std::string> &cellTexts)
{
    Checked().AppendRow(cellTexts.data(), cellTexts.size());
}

int Listbox::LastIndex() const { return Checked().lastIndex; }
int Listbox::ListCount() const { return Checked().rowCount; }

void Listbox::DeleteAllRows()
{
    Impl &d = Checked();
    // Read before the reset, because the reset empties the selection.
    const bool hadSelection = SelCount() > 0;
    auto change = [&d] {
        // Stopping the timer keeps a pending Flush from announcing rows that are gone. shownRows
        // drops to 0 inside the reset, so the view finds an empty model when the reset ends.
        d.flushTimer.stop();
        d.rowCount = 0;
        d.shownRows = 0;
        d.lastIndex = -1;
        d.texts.Clear();
        d.cells.Clear();
        for (auto &f : d.cellFlags)
            f.Clear();
        for (auto &t : d.cellTags)
            t.Clear();
        d.rowTags.Clear();
        d.rowPictures.Clear();
        // Pictures, their pixmaps and the object side table are cleared as well, because no row or
        // tag refers to them any more.
        d.pictures.clear();
        d.pixmaps.clear();
        d.pixmapTransparent.clear();
        d.objects.clear();
    };
    if (d.model)
        d.model->ResetWith(change);
    else
        change();
    if (hadSelection)
        d.FireChange(); // a reset clears the selection without a signal
}

std::string Listbox::Cell(int row, int column) const
{
    const Impl &d = Checked();
    d.CheckCell(row, column, "Cell");
    return std::string(d.CellText(row, column));
}

void Listbox::SetCell(int row, int column, const std::string &text)
{
    Impl &d = Checked();
    d.CheckCell(row, column, "Cell");
    // StoreText may hand back the handle already in this cell, or the one in the cell above, for a
    // repeated long text. CellChanged notifies the view only for rows it has been told of.
    d.cells[std::size_t(row) * std::size_t(d.columns) + std::size_t(column)]
        = d.StoreText(row, column, text);
    d.CellChanged(row, column);
}

Variant Listbox::CellTag(int row, int column) const
{
    const Impl &d = Checked();
    d.CheckCell(row, column, "CellTag");
    const auto &tags = d.cellTags[std::size_t(column)];
    // Tag arrays grow only when a tag is set, so rows beyond their size read as a Nil Variant.
    return std::size_t(row) < tags.Size() ? d.FromSlot(tags[std::size_t(row)]) : Variant();
}

void Listbox::SetCellTag(int row, int column, const Variant &tag)
{
    Impl &d = Checked();
    d.CheckCell(row, column, "CellTag");
    auto &tags = d.cellTags[std::size_t(column)];
    // Grows the column's tag array to cover the row. ToSlot receives the old slot so that an
    // object tag can reuse its side-table entry.
    tags.Grow(std::size_t(row) + 1);
    tags[std::size_t(row)] = d.ToSlot(tag, tags[std::size_t(row)]);
}

Variant Listbox::RowTag(int row) const
{
    const Impl &d = Checked();
    d.CheckRow(row, "RowTag");
    return std::size_t(row) < d.rowTags.Size() ? d.FromSlot(d.rowTags[std::size_t(row)])
                                               : Variant();
}

void Listbox::SetRowTag(int row, const Variant &tag)
{
    Impl &d = Checked();
    d.CheckRow(row, "RowTag");
    d.rowTags.Grow(std::size_t(row) + 1);
    d.rowTags[std::size_t(row)] = d.ToSlot(tag, d.rowTags[std::size_t(row)]);
}

int Listbox::CellType(int row, int column) const
{
    const Impl &d = Checked();
    d.CheckCell(row, column, "CellType");
    return d.Flags(row, column) & detail::CellTypeMask;
}

void Listbox::SetCellType(int row, int column, int type)
{
    Impl &d = Checked();
    d.CheckCell(row, column, "CellType");
    uint8_t &flags = d.FlagsForWrite(row, column);
    // Replaces the low three type bits and keeps the check bit. The type is masked, so 10 (binary
    // 1010) is stored as 2.
    flags = uint8_t((flags & ~detail::CellTypeMask) | (type & detail::CellTypeMask));
    d.CellChanged(row, column);
}

bool Listbox::CellCheck(int row, int column) const
{
    const Impl &d = Checked();
    d.CheckCell(row, column, "CellCheck");
    return d.Flags(row, column) & detail::CellChecked;
}

void Listbox::SetCellCheck(int row, int column, bool checked)
{
    Impl &d = Checked();
    d.CheckCell(row, column, "CellCheck");
    uint8_t &flags = d.FlagsForWrite(row, column);
    // Only the check bit changes; the type bits stay. Unlike the model's setData, this queues
    // nothing for CellAction.
    flags = checked ? uint8_t(flags | detail::CellChecked) : uint8_t(flags & ~detail::CellChecked);
    d.CellChanged(row, column);
}

Ref<Picture> Listbox::RowPicture(int row) const
{
    const Impl &d = Checked();
    d.CheckRow(row, "RowPicture");
    // A slot of 0, or a row beyond the grown array, means no picture. Any other slot holds the
    // index into pictures plus one.
    if (std::size_t(row) >= d.rowPictures.Size() || !d.rowPictures[std::size_t(row)])
        return nullptr;
    return d.pictures[d.rowPictures[std::size_t(row)] - 1];
}

void Listbox::SetRowPicture(int row, const Ref<Picture> &picture)
{
    Impl &d = Checked();
    d.CheckRow(row, "RowPicture");
    uint32_t at = 0;
    if (picture) {
        // Rows share their pictures; most lists use one or two.
        auto it = std::find(d.pictures.begin(), d.pictures.end(), picture);
        // A new picture gets matching entries in pixmaps and pixmapTransparent. The empty pixmap
        // makes PixmapOfRow build it on first paint.
        if (it == d.pictures.end()) {
            d.pictures.push_back(picture);
            d.pixmaps.emplace_back();
            d.pixmapTransparent.push_back(-1);
            it = d.pictures.end() - 1;
        }
        // Stored as index + 1: the second distinct picture is stored as 2, and a null picture
        // leaves 0.
        at = uint32_t(it - d.pictures.begin()) + 1;
    }
    d.rowPictures.Grow(std::size_t(row) + 1);
    d.rowPictures[std::size_t(row)] = at;
    // The picture shows as column 0's decoration, so only that cell is refreshed.
    d.CellChanged(row, 0);
}

bool Listbox::Selected(int row) const
{
    const Impl &d = Checked();
    d.CheckRow(row, "Selected");
    // Rows that have not been flushed yet have no model index, so they are never selected.
    if (row >= d.shownRows || !d.view)
        return false;
    const auto &runs = d.SelectedRuns();
    // The last run that begins at or before the row.
    auto it = std::upper_bound(runs.begin(), runs.end(), std::pair(row, INT_MAX));
    return it != runs.begin() && std::prev(it)->second >= row;
}

void Listbox::SetSelected(int row, bool selected)
{
    Impl &d = Checked();
    d.CheckRow(row, "Selected");
    // Flushing first gives the row a model index; index() returns an invalid index for rows at or
    // beyond shownRows.
    d.Flush();
    if (!d.view)
        return;
    const QItemSelection range(d.model->index(row, 0), d.model->index(row, d.columns - 1));
    QItemSelectionModel::SelectionFlags how = QItemSelectionModel::Deselect;
    if (selected)
        how = d.selectionType == 1 ? QItemSelectionModel::Select
                                   : QItemSelectionModel::ClearAndSelect;
    // The Rows flag stretches the selection over whole rows.
    d.view->selectionModel()->select(range, how | QItemSelectionModel::Rows);
}

const std::vector<std::pair<int, int>> &Listbox::Impl::SelectedRuns() const
{
    if (selectedRunsKnown)
        return selectedRuns;
    std::vector<std::pair<int, int>> runs;
    if (view) {
        // Qt's selection ranges can overlap or repeat rows, so they are sorted and merged into
        // disjoint runs.
        for (const QItemSelectionRange &r : view->selectionModel()->selection())
            runs.emplace_back(r.top(), r.bottom());
    }
    std::sort(runs.begin(), runs.end());
    selectedRuns.clear();
    for (const auto &run : runs) {
        // Overlapping or adjacent runs merge: (2,4) followed by (5,6) becomes (2,6), while (2,4)
        // followed by (7,7) stays separate.
        if (!selectedRuns.empty() && run.first <= selectedRuns.back().second + 1)
            selectedRuns.back().second = std::max(selectedRuns.back().second, run.second);
        else
            selectedRuns.push_back(run);
    }
    selectedRunsKnown = true;
    return selectedRuns;
}

int Listbox::SelCount() const
{
    const Impl &d = Checked();
    if (!d.view)
        return 0;
    int n = 0;
    // Sums the lengths of the runs: runs (2,6) and (9,9) give 5 + 1 = 6.
    for (const auto &[first, last] : d.SelectedRuns())
        n += last - first + 1;
    return n;
}

int Listbox::ListIndex() const
{
    const Impl &d = Checked();
    if (!d.view)
        return -1;
    const auto &runs = d.SelectedRuns();
    // Returns the lowest selected row, not Qt's current index.
    return runs.empty() ? -1 : runs.front().first;
}

void Listbox::SetListIndex(int row)
{
    Impl &d = Checked();
    // -1 is handled before the range check, which would reject it. This path does not flush.
    if (row == -1) {
        if (d.view)
            d.view->selectionModel()->clearSelection();
        return;
    }
    d.CheckRow(row, "ListIndex");
    d.Flush();
    if (!d.view)
        return;
    // Also moves the current index, and clears any other selection even in multi-select mode.
    d.view->selectionModel()->setCurrentIndex(
        d.model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Folders pass only with dropAny or dropFolders. Files pass with dropAny, dropFiles, or an
// extension found in the list after lower-casing, so the suffix "TXT" matches a stored "txt".
bool Listbox::Impl::AcceptsDrop(bool isFolder, const std::string &suffix) const
{
    if (dropAny || (isFolder && dropFolders))
        return true;
    if (isFolder)
        return false;
    return dropFiles
        || std::find(dropExtensions.begin(), dropExtensions.end(), Lower(suffix))
        != dropExtensions.end();
}

void Listbox::AcceptFileDrop(const std::string &fileTypeName)
{
    // Only the name is set. A name other than the two special ones, with no extensions, therefore
    // turns on dropFiles.
    FileType type;
    type.Name = fileTypeName;
    AcceptFileDrop(type);
}

void Listbox::AcceptFileDrop(const FileType &type)
{
    Impl &d = Checked();
    // The name is compared lower-cased, so "Special/Any" counts as "special/any".
    const std::string name = Lower(type.Name);
    if (name == "special/any" || type.MacType == "????")
        d.dropAny = true;
    else if (name == "special/folder" || type.MacType == "fold")
        d.dropFolders = true;
    else if (type.Extensions.empty())
        d.dropFiles = true;
    // Extensions are stored even when the type also set a flag. Each is lower-cased and loses one
    // leading dot, so ".JPG" is stored as "jpg".
    for (std::string ext : type.Extensions) {
        ext = Lower(ext);
        if (!ext.empty() && ext.front() == '.')
            ext.erase(0, 1);
        d.dropExtensions.push_back(ext);
    }
    // Drops are enabled on both the view and its viewport, and no drop indicator is drawn.
    if (d.view) {
        d.view->setAcceptDrops(true);
        d.view->viewport()->setAcceptDrops(true);
        d.view->setDropIndicatorShown(false);
    }
}

} // namespace platform
