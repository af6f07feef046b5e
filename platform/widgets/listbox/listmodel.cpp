/*
 * Presents the Listbox storage to Qt as a flat table model. Row and column counts, cell texts,
 * check states, row pictures and headings are read straight from Listbox::Impl whenever Qt asks.
 * Only shownRows rows exist for the view, so rows appended since the last flush stay hidden until
 * ShowRows announces them. A user's check-box click arrives through setData, which updates the
 * flags at once and queues CellAction for later. Changes to the structure go through ResetWith,
 * which counts resets so that a queued CellAction can tell its row has become stale.
 */
#include "platform/widgets/listbox/listview_p.h"

#include "platform/base/runtime/application.h"
#include "platform/base/runtime/thread.h"

namespace platform::detail {

ListModel::ListModel(Listbox::Impl *impl, QObject *parent)
    : QAbstractTableModel(parent)
    , d(impl)
{
}

int ListModel::rowCount(const QModelIndex &parent) const
{
    // Reports shownRows rather than rowCount, so the view lays out only rows that have been
    // announced. A valid parent has no children because the table is flat.
    return parent.isValid() ? 0 : d->shownRows;
}

int ListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : d->columns;
}

QModelIndex ListModel::index(int row, int column, const QModelIndex &parent) const
{
    // Rows at or beyond shownRows, and columns outside the count, yield an invalid index.
    if (parent.isValid() || row < 0 || row >= d->shownRows || column < 0 || column >= d->columns)
        return QModelIndex();
    return createIndex(row, column);
}

QVariant ListModel::data(const QModelIndex &index, int role) const
{
    Scheduler::NoYieldScope noYield;
    // Checked against rowCount and columns, so an index that outlived a shrink returns nothing
    // instead of reading outside the arrays.
    if (!index.isValid() || index.row() >= d->rowCount || index.column() >= d->columns)
        return QVariant();
    const int row = index.row();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const std::string_view text = d->CellText(row, column);
        // An empty text returns no value rather than an empty string.
        if (text.empty())
            return QVariant();
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    case Qt::CheckStateRole:
        // A check state is given only where the cell's own type, or failing that the column's
        // type, is TypeCheckbox.
        if (d->EffectiveType(row, column) == Listbox::TypeCheckbox)
            return (d->Flags(row, column) & CellChecked) ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case Qt::DecorationRole:
        // Row pictures show only in column 0.
        if (column == 0) {
            QPixmap p = d->PixmapOfRow(row);
            if (!p.isNull())
                return p;
        }
        return QVariant();
    default:
        return QVariant();
    }
}

bool ListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= d->rowCount || role != Qt::CheckStateRole)
        return false;
    const int row = index.row();
    const int column = index.column();
    // Clicks on cells that are not check boxes are refused.
    if (d->EffectiveType(row, column) != Listbox::TypeCheckbox)
        return false;
    // Only the view calls this, for the user's click: it is the list's CellAction.
    uint8_t &flags = d->FlagsForWrite(row, column);
    const bool checked = value.toInt() == Qt::Checked;
    flags = checked ? (flags | CellChecked) : (flags & ~CellChecked);
    emit dataChanged(index, index, { Qt::CheckStateRole });
    // Captured so that the deferred call can compare it with the count at the time of delivery.
    const unsigned resets = d->resets;
    d->DeliverLater([row, column, resets](Listbox::Impl &list) {
        // After a reset the row no longer names the row the user clicked.
        if (!list.owner->CellAction || list.resets != resets)
            return;
        // The handler is copied first, so the call keeps running even if the handler replaces
        // CellAction.
        auto handler = list.owner->CellAction;
        Dispatch([&] { handler(row, column); });
    });
    return true;
}

Qt::ItemFlags ListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    // Checkable only for stored rows whose effective type is TypeCheckbox.
    if (index.row() < d->rowCount
        && d->EffectiveType(index.row(), index.column()) == Listbox::TypeCheckbox)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    Scheduler::NoYieldScope noYield;
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= d->columns)
        return QVariant();
    return QString::fromStdString(d->headings[std::size_t(section)]);
}

void ListModel::ShowRows(int count)
{
    // Announces rows shownRows through count - 1: with shownRows 10 and count 25, rows 10 to 24
    // are inserted. Callers pass a count above shownRows. shownRows is updated between begin and
    // end, so the view reads the new count when the insertion ends.
    beginInsertRows(QModelIndex(), d->shownRows, count - 1);
    d->shownRows = count;
    endInsertRows();
}

void ListModel::ResetWith(const std::function<void()> &change)
{
    beginResetModel();
    // The counter moves inside the reset, before change() edits the storage.
    ++d->resets;
    change();
    endResetModel();
}

void ListModel::NotifyCell(int row, int column)
{
    const QModelIndex i = index(row, column);
    emit dataChanged(i, i);
}

void ListModel::NotifyHeading(int column)
{
    emit headerDataChanged(Qt::Horizontal, column, column);
}

} // namespace platform::detail
