/*
 * Date keeps only seconds since the epoch and works out each calendar field on demand with
 * localtime_r, so the result follows the process's time zone at the time of the call. Each
 * accessor converts separately and nothing is cached.
 */
#include "platform/base/date.h"

#include <cstdio>
#include <ctime>

namespace platform {

namespace {

std::tm Local(int64_t seconds)
{
    std::tm out {};
    const std::time_t t = static_cast<std::time_t>(seconds);
    // localtime_r writes into the caller's tm, so concurrent calls do not share a static buffer.
    localtime_r(&t, &out);
    return out;
}

} // namespace

Date::Date()
    : m_seconds(static_cast<int64_t>(std::time(nullptr)))
{
}

Date::Date(int64_t unixSeconds)
    : m_seconds(unixSeconds)
{
}

// tm_year counts from 1900 and tm_mon from 0.
int Date::Year() const { return Local(m_seconds).tm_year + 1900; }
int Date::Month() const { return Local(m_seconds).tm_mon + 1; }
int Date::Day() const { return Local(m_seconds).tm_mday; }
int Date::Hour() const { return Local(m_seconds).tm_hour; }
int Date::Minute() const { return Local(m_seconds).tm_min; }
int Date::Second() const { return Local(m_seconds).tm_sec; }

std::string Date::SQLDate() const
{
    const std::tm t = Local(m_seconds);
    char buf[32];
    // For 0 seconds in a UTC zone this gives "1970-01-01".
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

std::string Date::SQLDateTime() const
{
    const std::tm t = Local(m_seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
        t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

} // namespace platform
