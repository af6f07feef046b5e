/*
 * Each text is packed into one 64-bit handle. A text of up to seven bytes sits in the handle's low
 * bytes, with its length in the top byte. A longer text is appended to the last block as a
 * 7-bit-group length followed by its bytes, and its handle holds bit 63 set, the block index and
 * the offset. Add and View share this layout. Clear frees every block, so handles to long texts
 * added before it must not be viewed afterwards.
 */
#include "platform/widgets/listbox/textstore_p.h"

#include <bit>
#include <cstring>

namespace platform::detail {

namespace {

// Length of the prefix in bytes: 127 takes 1, 128 takes 2, 300 takes 2.
std::size_t VarintSize(std::size_t n)
{
    std::size_t bytes = 1;
    while (n >= 0x80) {
        n >>= 7;
        ++bytes;
    }
    return bytes;
}

} // namespace

// A short text lives in the low bytes of its handle.
static_assert(std::endian::native == std::endian::little);

TextStore::Handle TextStore::Add(std::string_view text)
{
    // Example: "abcde" gives a handle with 5 in its top byte, the text in bytes 0 to 4 and zeros
    // elsewhere; bit 63 stays clear because the length is at most 7, and the empty text gives 0.
    if (text.size() <= 7) {
        Handle h = Handle(text.size()) << 56;
        std::memcpy(&h, text.data(), text.size());
        return h;
    }
    const std::size_t need = VarintSize(text.size()) + text.size();
    if (need > BlockSize) {
        // A text larger than a block gets one of its own; the next text starts a fresh block.
        m_blocks.push_back(std::unique_ptr<char[]>(new char[need]));
        // The oversized block counts as full once this text is written (m_used reaches need), so
        // the next Add opens a new block.
        m_size = need;
        m_used = 0;
    } else if (m_used + need > m_size) {
        // Block sizes run 1 KiB, 2 KiB, 4 KiB and so on, capped at 1 MiB; the loop doubles further
        // when one text needs more than that step.
        std::size_t size = m_size == 0 ? FirstBlockSize : std::min(m_size * 2, BlockSize);
        while (size < need)
            size *= 2;
        m_blocks.push_back(std::unique_ptr<char[]>(new char[size]));
        m_size = size;
        m_used = 0;
    }
    const std::size_t index = m_blocks.size() - 1;
    const std::size_t offset = m_used;
    char *at = m_blocks[index].get() + offset;
    std::size_t n = text.size();
    // Low 7 bits come first, with the high bit set on every byte except the last; 300 is written
    // as 0xAC 0x02.
    while (n >= 0x80) {
        *at++ = char(0x80 | (n & 0x7F));
        n >>= 7;
    }
    *at++ = char(n);
    std::memcpy(at, text.data(), text.size());
    m_used += need;
    return (Handle(1) << 63) | (Handle(index) << 32) | Handle(offset);
}

std::string_view TextStore::View(const Handle &handle) const
{
    if (IsShort(handle))
        return std::string_view(reinterpret_cast<const char *>(&handle), std::size_t(handle >> 56));
    // The mask removes the long-text flag in bit 63 and leaves the block index.
    const std::size_t index = std::size_t((handle >> 32) & 0x7FFFFFFF);
    const char *at = m_blocks[index].get() + (handle & 0xFFFFFFFF);
    std::size_t n = 0;
    int shift = 0;
    // Reads back the prefix that Add wrote: each byte with its high bit set adds 7 more bits, and
    // the first byte without it ends the length.
    while (static_cast<unsigned char>(*at) & 0x80) {
        n |= std::size_t(static_cast<unsigned char>(*at) & 0x7F) << shift;
        shift += 7;
        ++at;
    }
    n |= std::size_t(static_cast<unsigned char>(*at)) << shift;
    return std::string_view(at + 1, n);
}

void TextStore::Clear()
{
    m_blocks.clear();
    m_size = 0;
    m_used = 0;
}

} // namespace platform::detail
