/*
 * The tree view, set up as a flat list with single row selection, and its delegate pass painting,
 * clicks, double clicks and file drops to the owning Listbox's handlers (CellBackgroundPaint,
 * CellClick, DoubleClick, DropObject), each run through Dispatch. The delegate asks
 * ListView::PaintBackground first and otherwise falls back to the stock paint. paintEvent also
 * paints below the last row, numbering those rows onward from the row count. A drag is accepted
 * only when AcceptedPaths finds an existing local item that AcceptsDrop admits. The drop itself is
 * queued through DeliverLater, which runs it only while the list is still alive.
 */
#include "platform/widgets/listbox/listview_p.h"

#include "platform/base/files/folderitem.h"
#include "platform/base/runtime/application.h"
#include "platform/base/runtime/thread.h"
#include "platform/widgets/control_p.h"
#include "platform/widgets/dragitem.h"
#include "platform/widgets/graphics_p.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>

namespace platform::detail {

// --- delegate ------------------------------------------------------------------------------

ListDelegate::ListDelegate(Listbox::Impl *impl, QObject *parent)
    : QStyledItemDelegate(parent)
    , d(impl)
{
}

void ListDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Held for the whole paint, so the program's background handler also runs inside this scope.
    Scheduler::NoYieldScope noYield;
    bool handled = false;
    if (d->view)
        handled = d->view->PaintBackground(painter, option.rect, index.row(), index.column());
    if (!handled) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The handler painted the background, so the stock paint still draws the text but with no
    // selection highlight and no background brush, either of which would cover the handler's
    // painting.
    QStyleOptionViewItem plain(option);
    plain.state &= ~QStyle::State_Selected;
    plain.backgroundBrush = QBrush();
    QStyledItemDelegate::paint(painter, plain, index);
}

// --- view ----------------------------------------------------------------------------------

ListView::ListView(Listbox::Impl *impl)
    : d(impl)
{
    // Uniform heights let RowHeight read row 0 as the height of every row.
    setUniformRowHeights(true);
    // No root decoration, expansion or indentation: the tree view acts as a flat list.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(0);
    setSortingEnabled(false);
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    // Columns keep the widths they are given, with no stretching; ApplyColumnWidths sets them
    // again on each resize.
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    header()->setVisible(false);
}

// With rows, the height of row 0 stands for all rows. With none, the style is asked for the size
// of an item showing a one-line sample text. The result is never below 1, so the loop in
// paintEvent always moves down.
int ListView::RowHeight() const
{
    if (model() && model()->rowCount() > 0) {
        const int h = rowHeight(model()->index(0, 0));
        if (h > 0)
            return h;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.text = QStringLiteral("Xy");
    option.features |= QStyleOptionViewItem::HasDisplay;
    const QSize size = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    return std::max(1, size.height());
}

bool ListView::PaintBackground(QPainter *painter, const QRect &rect, int row, int column) const
{
    auto handler = d->owner->CellBackgroundPaint;
    if (!handler)
        return false;
    bool handled = false;
    PainterGraphics g(painter, rect);
    // Dispatch runs the handler; `handled` is captured by reference so its answer comes back here.
    Dispatch([&] { handled = handler(g, row, column); });
    return handled;
}

// Example: with 3 rows whose last one ends at y 59 and a row height of 20, the extra rows start at
// y 60 as row 3 and y 80 as row 4, and go on until the bottom of the dirty area.
void ListView::paintEvent(QPaintEvent *event)
{
    Scheduler::NoYieldScope noYield;
    QTreeView::paintEvent(event);
    if (!d->owner->CellBackgroundPaint)
        return;
    // The rows below the last one: the painter carries on with the row numbers that follow.
    const int count = model()->rowCount();
    int top = 0;
    if (count > 0) {
        const QRect last = visualRect(model()->index(count - 1, 0));
        // If the last row has no valid rectangle, the space below it is not painted.
        if (!last.isValid())
            return;
        top = last.bottom() + 1;
    }
    const int height = RowHeight();
    const QRect area = event->rect();
    QPainter painter(viewport());
    for (int y = top, row = count; y <= area.bottom(); y += height, ++row) {
        // Rows wholly above the dirty area are skipped but still counted, so the row numbers stay
        // in line.
        if (y + height <= area.top())
            continue;
        for (int column = 0; column < header()->count(); ++column) {
            if (header()->isSectionHidden(column))
                continue;
            // The section's viewport position already includes horizontal scrolling.
            const QRect cell(header()->sectionViewportPosition(column), y,
                header()->sectionSize(column), height);
            if (cell.intersects(area))
                PaintBackground(&painter, cell, row, column);
        }
    }
}

bool ListView::viewportEvent(QEvent *event)
{
    const bool result = QTreeView::viewportEvent(event);
    // Column widths are applied again after the base class has handled the resize.
    if (event->type() == QEvent::Resize)
        d->ApplyColumnWidths();
    return result;
}

void ListView::mousePressEvent(QMouseEvent *event)
{
    // The handler gets the click point relative to the cell's top-left corner. If it returns true,
    // the base class never sees the press, and the flag also swallows the matching release, so the
    // selection stays as it was.
    m_swallowRelease = false;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && d->owner->CellClick) {
        const QRect cell = visualRect(index);
        const QPoint at = event->position().toPoint() - cell.topLeft();
        auto handler = d->owner->CellClick;
        bool handled = false;
        Dispatch([&] { handled = handler(index.row(), index.column(), at.x(), at.y()); });
        if (handled) {
            m_swallowRelease = true;
            event->accept();
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

void ListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_swallowRelease) {
        m_swallowRelease = false;
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void ListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base class handles the double click first; then the program's DoubleClick runs.
    QTreeView::mouseDoubleClickEvent(event);
    if (d->owner->DoubleClick)
        Dispatch(d->owner->DoubleClick);
}

namespace {

/// The local path a file URL names, as the bytes of the file system's name. toLocalFile reads
/// the percent-encoded bytes as UTF-8 and puts U+FFFD for those that are not, which names another
/// file; the URL's encoded form keeps every byte.
std::string LocalFileBytes(const QUrl &url)
{
    // Decoding the fully encoded path brings back the raw bytes; for example, a name byte 0xE9
    // arrives as %E9 and returns as that single byte.
    QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A host is kept in front, as toLocalFile keeps it.
    const QString host = url.host(QUrl::FullyEncoded);
    if (!host.isEmpty())
        path.prepend("//" + host.toLatin1());
    return path.toStdString();
}

} // namespace

// Non-local URLs and items that do not exist are skipped. The suffix comes from the decoded name.
// Trailing slashes are trimmed, but a lone "/" is kept; for example, "/tmp/dir/" becomes
// "/tmp/dir".
std::vector<std::string> ListView::AcceptedPaths(const QMimeData *mime) const
{
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        std::string path = LocalFileBytes(url);
        const auto item = FolderItem::FromNativePath(path);
        if (!item->Exists()) // a dangling link exists: it is what was dropped
            continue;
        const QString suffix
            = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).suffix();
        if (d->AcceptsDrop(item->Directory(), suffix.toStdString())) {
            // Keep the path as given: a dropped link is the link, not what it points to.
            while (path.size() > 1 && path.back() == '/')
                path.pop_back();
            paths.push_back(path);
        }
    }
    return paths;
}

void ListView::dragEnterEvent(QDragEnterEvent *event)
{
    // The paths are worked out again on every enter and move; the drag is accepted only if at
    // least one path is usable.
    if (!AcceptedPaths(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ListView::dragMoveEvent(QDragMoveEvent *event)
{
    if (!AcceptedPaths(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ListView::dropEvent(QDropEvent *event)
{
    const std::vector<std::string> paths = AcceptedPaths(event->mimeData());
    if (paths.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Action codes: 2 for move, 3 for link, 1 for any other drop action.
    int action = 1;
    if (event->dropAction() == Qt::MoveAction)
        action = 2;
    else if (event->dropAction() == Qt::LinkAction)
        action = 3;
    // Delivery is queued rather than made during Qt's drop handling; the lambda holds copies of
    // the paths and the action. DropObject is checked when the event is delivered, so a handler
    // removed in the meantime gets nothing.
    d->DeliverLater([paths, action](Listbox::Impl &list) {
        if (!list.owner->DropObject)
            return;
        std::vector<Ref<FolderItem>> items;
        for (const std::string &p : paths)
            items.push_back(FolderItem::FromNativePath(p));
        auto drag = New<DragItem>(std::move(items));
        auto handler = list.owner->DropObject;
        Dispatch([&] { handler(drag, action); });
    });
}

} // namespace platform::detail

namespace platform {

// Nothing is queued when there is no view. The call is queued on the view, so Qt drops it if the
// view is deleted first. The control is held weakly and is also skipped once marked gone.
void Listbox::Impl::DeliverLater(std::function<void(Impl &)> event)
{
    if (!view)
        return;
    std::weak_ptr<Control> weak = owner->weak_from_this();
    QMetaObject::invokeMethod(
        view.data(),
        [weak, event = std::move(event)] {
            auto alive = weak.lock(); // the handler may drop every other reference to the list
            if (!alive || detail::ControlCore::Of(*alive).gone)
                return;
            event(*static_cast<Listbox &>(*alive).m_impl);
        },
        Qt::QueuedConnection);
}

} // namespace platform
