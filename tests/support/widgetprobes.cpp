/*
 * Drives the list and window widgets behind the framework's controls the way a user would, and
 * reads back what the list shows. Each probe reaches the Qt widget through the control's
 * NativeHandle, cast to the framework's private widget classes, and throws logic_error when that
 * handle is null. Clicks go either straight to the list's viewport through QTest or to the
 * top-level QWindow, so that Qt routes them as real input. Drags are built as QMimeData of file
 * URLs and sent synchronously as enter, move and drop events. ListShot grabs the viewport once,
 * with the row and column geometry of that moment, so later pixel reads describe that moment even
 * if the list changes.
 */
#include "tests/support/widgetprobes.h"

#include "platform/widgets/listbox/listview_p.h"
#include "platform/widgets/window_p.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QImage>
#include <QMimeData>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <stdexcept>

namespace platform::testing {

namespace {

detail::ListView &ViewOf(const Listbox &list)
{
    // The handle is cast without a type check; a null handle means the widget was destroyed.
    auto *view = static_cast<detail::ListView *>(list.NativeHandle());
    if (!view)
        throw std::logic_error("the list's window is gone");
    return *view;
}

} // namespace

void DragFrameTo(const Window &w, int contentWidth, int contentHeight)
{
    auto *top = static_cast<detail::WindowWidget *>(w.NativeHandle());
    if (!top)
        throw std::logic_error("the window is closed");
    // The height adds the window's chrome for this width, so the content area gets exactly
    // contentHeight; e.g. if ChromeHeight returned 24, content 400×300 resizes the widget to
    // 400×324.
    top->resize(contentWidth, contentHeight + top->ChromeHeight(contentWidth));
}

int RowsInView(const Listbox &list) { return ViewOf(list).model()->rowCount(); }

namespace {

/// Clicks `widget` at `at` (its own coordinates) by way of its top-level window.
void ClickThroughWindowAt(QWidget &widget, QPoint at, Qt::KeyboardModifiers modifiers = {})
{
    // windowHandle is null until the top-level widget has been shown.
    QWindow *window = widget.window()->windowHandle();
    if (!window)
        throw std::logic_error("the control's window is not shown");
    // The point goes from widget coordinates to global ones and then into the window's, since
    // QTest clicks on a QWindow in the window's own coordinates.
    QTest::mouseClick(
        window, Qt::LeftButton, modifiers, window->mapFromGlobal(widget.mapToGlobal(at)));
}

QRect ShownCell(detail::ListView &view, int row, int column)
{
    // An index past the model's rows or columns gives an invalid rectangle, reported as
    // out_of_range.
    const QRect cell = view.visualRect(view.model()->index(row, column));
    if (!cell.isValid())
        throw std::out_of_range("the cell is not shown");
    return cell;
}

} // namespace

void ClickCell(const Listbox &list, int row, int column, bool control)
{
    detail::ListView &view = ViewOf(list);
    // Sent straight to the viewport, so modal blocking and Qt's window-level routing are bypassed,
    // unlike ClickCellThroughWindow.
    QTest::mouseClick(view.viewport(), Qt::LeftButton,
        control ? Qt::ControlModifier : Qt::KeyboardModifiers(),
        ShownCell(view, row, column).center());
}

void ClickCellThroughWindow(const Listbox &list, int row, int column, bool control)
{
    detail::ListView &view = ViewOf(list);
    ClickThroughWindowAt(*view.viewport(), ShownCell(view, row, column).center(),
        control ? Qt::ControlModifier : Qt::KeyboardModifiers());
}

void ClickCheckBoxThroughWindow(const Listbox &list, int row, int column)
{
    detail::ListView &view = ViewOf(list);
    // The option imitates a checked, checkable item in that cell, so the style places the
    // indicator where it draws it, in viewport coordinates.
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = ShownCell(view, row, column);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    option.checkState = Qt::Checked;
    const QRect box
        = view.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &view);
    ClickThroughWindowAt(*view.viewport(), box.center());
}

void ClickThroughWindow(const Control &control)
{
    auto *widget = static_cast<QWidget *>(control.NativeHandle());
    if (!widget)
        throw std::logic_error("the control's window is gone");
    ClickThroughWindowAt(*widget, widget->rect().center());
}

bool DragEnterAccepted(const Listbox &list, const std::vector<std::string> &paths)
{
    detail::ListView &view = ViewOf(list);
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string &p : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(p)));
    mime.setUrls(urls);
    // Only the enter event is sent; the answer is what the list's enter handler decided.
    const QPoint at = view.viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    return enter.isAccepted();
}

struct ListShot::Impl
{
    QImage image;
    int top = 0; // of row 0, in the viewport
    int rowHeight = 1;
    std::vector<int> left;
    std::vector<int> width;
};

ListShot::ListShot(const Listbox &list)
    : m_impl(std::make_unique<Impl>())
{
    detail::ListView &view = ViewOf(list);
    Impl &d = *m_impl;
    d.image = view.viewport()->grab().toImage();
    d.rowHeight = view.RowHeight();
    // With no rows, top stays 0 and row 0 is taken at the viewport's top.
    if (view.model()->rowCount() > 0)
        d.top = view.visualRect(view.model()->index(0, 0)).top();
    for (int c = 0; c < view.header()->count(); ++c) {
        // Viewport positions already include any horizontal scrolling.
        d.left.push_back(view.header()->sectionViewportPosition(c));
        d.width.push_back(view.header()->sectionSize(c));
    }
}

ListShot::~ListShot() = default;

int ListShot::RowHeight() const { return m_impl->rowHeight; }

int ListShot::CellWidth(int column) const { return m_impl->width.at(std::size_t(column)); }

Color ListShot::CellPixel(int row, int column, int x, int y) const
{
    const Impl &d = *m_impl;
    // E.g. column left 100, x 5, top 0, row height 20, row 2, y 3 gives (105, 43), and at a device
    // pixel ratio of 2 the image pixel (210, 86).
    const int px = d.left.at(std::size_t(column)) + x;
    const int py = d.top + row * d.rowHeight + y;
    const qreal dpr = d.image.devicePixelRatio();
    const QPoint at(int(px * dpr), int(py * dpr));
    if (!d.image.rect().contains(at))
        throw std::out_of_range("the pixel is outside the list's view");
    const QColor c = d.image.pixelColor(at);
    return RGB(c.red(), c.green(), c.blue());
}

bool DropFiles(const Listbox &list, const std::vector<std::string> &paths)
{
    detail::ListView &view = ViewOf(list);
    QMimeData mime;
    QList<QUrl> urls;
    // Each byte of the path as a file manager writes it into the URL: unreserved ones as they
    // are, any other as %XX, so a name that is not UTF-8 arrives as its bytes.
    for (const std::string &path : paths)
        urls.append(QUrl::fromEncoded(
            "file://" + QByteArray::fromStdString(path).toPercentEncoding("/"), QUrl::StrictMode));
    mime.setUrls(urls);
    QWidget *target = view.viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A refused enter ends the drag here; no move or drop follows, as in a real drag.
    if (!enter.isAccepted())
        return false;
    // The move comes between enter and drop as in a real drag, so a handler that decides on move
    // sees it.
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

} // namespace platform::testing
