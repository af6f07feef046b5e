/*
 * Holds the storage-side helpers of Listbox::Impl: bounds checks that raise OutOfBoundsException,
 * the mapping from cells to text-store handles, the per-column flag bytes, the packing of tag
 * Variants into fixed-size slots, row pixmaps, and the batching of appended rows. AppendRow stores
 * a row and starts the flush timer, and Flush later tells the model of every row added since.
 * CellChanged notifies only rows the view already knows. Flag and tag arrays grow only when
 * written, so reads past their size give defaults.
 */
#include "platform/widgets/listbox/listbox_p.h"

#include "platform/base/runtime/application.h"
#include "platform/base/runtime/exceptions.h"
#include "platform/widgets/control_p.h"
#include "platform/widgets/listbox/listview_p.h"
#include "platform/widgets/qtpicture.h"

#include <QBitmap>
#include <QImage>

#include <algorithm>
#include <cstring>

namespace platform {

using detail::TagSlot;
using detail::TextStore;

void Listbox::Impl::CheckRow(int row, const char *what) const
{
    if (row < 0 || row >= rowCount)
        throw OutOfBoundsException(std::string(what) + ": row " + std::to_string(row)
            + " is outside the list of " + std::to_string(rowCount) + " rows");
}

void Listbox::Impl::CheckColumn(int column, const char *what) const
{
    if (column < 0 || column >= columns)
        throw OutOfBoundsException(std::string(what) + ": column " + std::to_string(column)
            + " is outside the list of " + std::to_string(columns) + " columns");
}

void Listbox::Impl::CheckCell(int row, int column, const char *what) const
{
    CheckRow(row, what);
    CheckColumn(column, what);
}

TextStore::Handle Listbox::Impl::StoreText(int row, int column, std::string_view text)
{
    // Texts of 7 bytes or fewer skip the reuse check and go straight to Add.
    if (text.size() > 7) {
        // Repeated texts (the same in the row above, or unchanged) are stored once.
        const std::size_t at = std::size_t(row) * std::size_t(columns) + std::size_t(column);
        const TextStore::Handle &current = cells[at];
        if (!TextStore::IsShort(current) && texts.View(current) == text)
            return current;
        // Row 0 has no row above. For other rows, the cell one stride back is the same column in
        // the previous row.
        if (row > 0) {
            const TextStore::Handle &above = cells[at - std::size_t(columns)];
            if (!TextStore::IsShort(above) && texts.View(above) == text)
                return above;
        }
    }
    return texts.Add(text);
}

std::string_view Listbox::Impl::CellText(int row, int column) const
{
    // Handles are laid out row-major with a stride of columns; in a 3-column list, row 2, column 1
    // is slot 2*3+1 = 7.
    return texts.View(cells[std::size_t(row) * std::size_t(columns) + std::size_t(column)]);
}

uint8_t Listbox::Impl::Flags(int row, int column) const
{
    const auto &f = cellFlags[std::size_t(column)];
    // Rows past the grown flag array read as 0, which means TypeDefault and unchecked.
    return std::size_t(row) < f.Size() ? f[std::size_t(row)] : 0;
}

uint8_t &Listbox::Impl::FlagsForWrite(int row, int column)
{
    auto &f = cellFlags[std::size_t(column)];
    f.Grow(std::size_t(row) + 1);
    return f[std::size_t(row)];
}

int Listbox::Impl::EffectiveType(int row, int column) const
{
    const int own = Flags(row, column) & detail::CellTypeMask;
    // A cell type of TypeDefault falls back to the column's type.
    return own != TypeDefault ? own : columnTypes[std::size_t(column)];
}

TagSlot Listbox::Impl::ToSlot(const Variant &v, const TagSlot &old)
{
    TagSlot s;
    // The kind is recorded so that FromSlot knows how to decode the payload.
    s.kind = uint8_t(v.GetKind());
    switch (v.GetKind()) {
    case Variant::Kind::Nil:
        break;
    case Variant::Kind::Boolean:
        s.payload = v.As<bool>() ? 1 : 0;
        break;
    case Variant::Kind::Integer:
        // A negative integer is kept as its two's-complement bits; FromSlot casts it back to
        // int64_t.
        s.payload = uint64_t(v.As<int64_t>());
        break;
    case Variant::Kind::Double: {
        const double d = v.As<double>();
        // The double's bits are copied rather than converted, so FromSlot recovers the value
        // exactly.
        std::memcpy(&s.payload, &d, sizeof d);
        break;
    }
    case Variant::Kind::Text:
        // Each time a text tag is set, it takes a fresh entry in the store.
        s.payload = texts.Add(v.As<std::string>());
        break;
    case Variant::Kind::Object:
        // Reuse the old value's place in the side table.
        if (old.kind == uint8_t(Variant::Kind::Object)) {
            s.payload = old.payload;
            objects[std::size_t(old.payload)] = *v.ObjectValue();
        } else {
            // Otherwise the object is appended and its position becomes the payload. The table is
            // emptied only by DeleteAllRows.
            s.payload = objects.size();
            objects.push_back(*v.ObjectValue());
        }
        break;
    }
    return s;
}

Variant Listbox::Impl::FromSlot(const TagSlot &slot) const
{
    switch (Variant::Kind(slot.kind)) {
    case Variant::Kind::Nil:
        return Variant();
    case Variant::Kind::Boolean:
        return Variant(slot.payload != 0);
    case Variant::Kind::Integer:
        return Variant(int64_t(slot.payload));
    case Variant::Kind::Double: {
        double d;
        std::memcpy(&d, &slot.payload, sizeof d);
        return Variant(d);
    }
    case Variant::Kind::Text:
        return Variant(std::string(texts.View(slot.payload)));
    case Variant::Kind::Object:
        return Variant(objects[std::size_t(slot.payload)]);
    }
    // Reached only for a kind byte that the switch does not list.
    return Variant();
}

void Listbox::Impl::ScheduleFlush()
{
    // One running timer covers every append until it fires.
    if (flushTimer.isActive())
        return;
    // A notice makes the view lay out all its rows again, so a long list hears less often.
    flushTimer.start(std::min(200, shownRows / 5000));
}

void Listbox::Impl::Flush()
{
    flushTimer.stop();
    // Without a model, shownRows simply tracks rowCount.
    if (rowCount > shownRows && model)
        model->ShowRows(rowCount);
    else if (!model)
        shownRows = rowCount;
}

void Listbox::Impl::CellChanged(int row, int column)
{
    if (row < shownRows && model)
        model->NotifyCell(row, column);
}

void Listbox::Impl::FireChange()
{
    // Qt may report the selection cleared while it tears down the view of a closed window.
    if (owner->Change && !detail::ControlCore::Of(*owner).gone)
        Dispatch(owner->Change);
}

QPixmap Listbox::Impl::PixmapOfRow(int row)
{
    if (std::size_t(row) >= rowPictures.Size())
        return QPixmap();
    const uint32_t at = rowPictures[std::size_t(row)];
    if (!at)
        return QPixmap();
    const std::size_t i = at - 1;
    Picture &picture = *pictures[i];
    // The pixmap is rebuilt when it has not been made yet, or when the picture's Transparent
    // setting differs from the one it was made with.
    if (pixmapTransparent[i] != picture.Transparent || pixmaps[i].isNull()) {
        QImage image = detail::ImageOf(picture);
        QPixmap pixmap;
        // A null image leaves an empty pixmap, which data() reports as no decoration.
        if (!image.isNull()) {
            pixmap = QPixmap::fromImage(image);
            if (picture.Transparent) // white shows the background, as the picture's format meant
                pixmap.setMask(QBitmap::fromImage(
                    image.createMaskFromColor(qRgb(255, 255, 255), Qt::MaskInColor)));
        }
        pixmaps[i] = pixmap;
        pixmapTransparent[i] = picture.Transparent;
    }
    return pixmaps[i];
}

void Listbox::Impl::AppendRow(const std::string *cellTexts, std::size_t count)
{
    const int row = rowCount;
    // Grows the array by one row's stride; row 4 in a 3-column list needs (4+1)*3 = 15 slots.
    cells.Grow(std::size_t(row + 1) * std::size_t(columns));
    rowCount = row + 1;
    const std::size_t n = std::min(count, std::size_t(columns));
    for (std::size_t c = 0; c < n; ++c) {
        // Empty texts leave the handle that Grow gave the slot. Texts past the column count are
        // ignored.
        if (!cellTexts[c].empty())
            cells[std::size_t(row) * std::size_t(columns) + c]
                = StoreText(row, int(c), cellTexts[c]);
    }
    lastIndex = row;
    // The view hears of the row when the timer fires, or earlier if SetSelected or SetListIndex
    // flushes.
    ScheduleFlush();
}

} // namespace platform
