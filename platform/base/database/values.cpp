/*
 * Converts field values between integer, real, text and blob forms, and quotes identifiers for
 * statements. The text readers share the ASCII blank set and the decimal scanner defined in the
 * anonymous namespace, so they agree on where a number starts and ends. The Variant functions pick
 * a branch by the type the variant holds and fall back on those readers for text. ColumnText wraps
 * a result column as a view without copying it.
 */
#include "platform/base/database/values_p.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include <strings.h>

namespace platform::dbdetail {

namespace {

/// The blanks SQLite skips around a number (whatever the locale says).
bool IsBlank(char c)
{
    // The six ASCII blanks are tested one by one rather than with isspace, whose set depends on
    // the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ASCII digits only, for the same reason: no locale can add others.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view s)
{
    // Blanks are stripped from both ends; an all-blank text becomes empty.
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

/// The length of the decimal number `s` begins with: a sign, digits with an optional point (at
/// least one digit), then an exponent when digits follow its "e". 0 when there is none.
std::size_t NumberLength(std::string_view s)
{
    // Trace: "-12.5e+3x" takes the sign (i=1), the digits 1 and 2 (i=3), the point and 5 (i=5,
    // digits=3), then "e+3" (i=8), so the length is 8.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i)
        ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        for (; i < s.size() && IsDigit(s[i]); ++i)
            ++digits;
    }
    // A lone sign or point is no number: "-." gives 0.
    if (digits == 0)
        return 0;
    // The exponent counts only when a digit follows "e" and its sign; otherwise i stays before the
    // "e", so "3e+" has length 1.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < s.size() && IsDigit(s[j])) {
            while (j < s.size() && IsDigit(s[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

/// The "C" locale, so that a point is the decimal point whatever the user's locale is.
locale_t CLocale()
{
    // Made once, on the first call, and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

} // namespace

std::string QuoteIdentifier(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        // Each double quote is doubled: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

int64_t TextToInteger(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    // Only "-" makes the result negative; "+" is skipped.
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    uint64_t magnitude = 0;
    bool overflow = false;
    // Reading stops at the first non-digit: "12abc" and "1.9" both give 12 and 1. Text with no
    // digits gives 0.
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        const unsigned digit = unsigned(s[i] - '0');
        // True when magnitude*10+digit would pass the uint64 maximum. Once that happens the
        // magnitude stops growing, but the remaining digits are still consumed.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
    if (negative) {
        // "-9223372036854775808" has a magnitude of kMax+1 and lands here, giving exactly the
        // minimum.
        if (overflow || magnitude > kMax)
            return std::numeric_limits<int64_t>::min();
        return -int64_t(magnitude);
    }
    return overflow || magnitude > kMax ? int64_t(kMax) : int64_t(magnitude);
}

int64_t RealToInteger(double d)
{
    // 2^63 is exact as a double; every double below it and above -2^63 fits when cut.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::isnan(d))
        return 0;
    // Infinities fall into this branch and the next one as well.
    if (d >= kLimit)
        return std::numeric_limits<int64_t>::max();
    if (d <= -kLimit)
        return std::numeric_limits<int64_t>::min();
    // The cast truncates towards zero: -2.7 gives -2.
    return int64_t(d);
}

double TextToReal(std::string_view s)
{
    // Only leading blanks matter, because the scan stops at the end of the number: "  1.5abc" has
    // length 3.
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    const std::size_t length = NumberLength(s);
    if (length == 0)
        return 0.0;
    // strtod alone would also take "inf", "nan" and hexadecimal, and read the user's locale.
    const std::string number(s.substr(0, length));
    return strtod_l(number.c_str(), nullptr, CLocale());
}

bool TextToBoolean(std::string_view s)
{
    s = Trimmed(s);
    if (s.size() == 4 && strncasecmp(s.data(), "true", 4) == 0)
        return true;
    if (s.size() == 5 && strncasecmp(s.data(), "false", 5) == 0)
        return false;
    // "2x" gives true; "0.0", "abc" and the empty text give false.
    return TextToReal(s) != 0.0;
}

std::string DoubleToText(double d)
{
    char buffer[64];
    // SQLite's own formatter with 15 significant digits, independent of the C library's locale.
    sqlite3_snprintf(sizeof buffer, buffer, "%!.15g", d);
    return buffer;
}

std::string VariantToString(const DatabaseField::Variant &v)
{
    struct
    {
        std::string operator()(std::nullptr_t) const { return {}; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return DoubleToText(d); }
        std::string operator()(const std::string &s) const { return s; }
        std::string operator()(const std::vector<uint8_t> &b) const
        {
            // The blob's bytes are copied as they are, NULs included.
            return std::string(b.begin(), b.end());
        }
    } visitor;
    return std::visit(visitor, v);
}

int64_t VariantToInteger(const DatabaseField::Variant &v)
{
    struct
    {
        int64_t operator()(std::nullptr_t) const { return 0; }
        int64_t operator()(int64_t i) const { return i; }
        int64_t operator()(double d) const { return RealToInteger(d); }
        int64_t operator()(const std::string &s) const { return TextToInteger(s); }
        int64_t operator()(const std::vector<uint8_t> &b) const
        {
            // A blob is read as the text of its bytes, so the bytes "42" give 42.
            return TextToInteger(
                std::string_view(reinterpret_cast<const char *>(b.data()), b.size()));
        }
    } visitor;
    return std::visit(visitor, v);
}

bool VariantToBoolean(const DatabaseField::Variant &v)
{
    struct
    {
        bool operator()(std::nullptr_t) const { return false; }
        bool operator()(int64_t i) const { return i != 0; }
        // NaN is not equal to 0.0, so it is excluded explicitly and reads as false.
        bool operator()(double d) const { return d != 0.0 && !std::isnan(d); }
        bool operator()(const std::string &s) const { return TextToBoolean(s); }
        // A blob always reads as false, whatever its bytes.
        bool operator()(const std::vector<uint8_t> &) const { return false; }
    } visitor;
    return std::visit(visitor, v);
}

std::string_view ColumnText(sqlite3_stmt *stmt, int column)
{
    // The text first, then its length in bytes, as SQLite asks.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    // SQLite gives a null pointer for a NULL column or when the conversion fails.
    if (!text)
        return {};
    // The view points into memory SQLite owns. It lasts only until the statement is stepped, reset
    // or finalized, or the column is converted again.
    return std::string_view(text, std::size_t(sqlite3_column_bytes(stmt, column)));
}

} // namespace platform::dbdetail
