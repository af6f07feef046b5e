#pragma once

#include <cstdint>

namespace platform {
class Thread;
}

/// Marks a scan as running, from the start of its walk until it has ended, however it ends, and
/// gives it a number of its own, which every record its walk makes carries (TheNewFiles::scan).
/// Scans side by side over the same files digest them twice; the comparison warns of such a
/// change once: a record whose scan was running when the same change (path and fresh digest) was
/// warned of raises no second window. A scan that started after that warning warns again, as a
/// rescan should, whatever other scans are still running.
class RunningScan
{
public:
    RunningScan();
    ~RunningScan();
    RunningScan(const RunningScan &) = delete;
    RunningScan &operator=(const RunningScan &) = delete;

private:
    uint64_t m_number;
    platform::Thread *m_thread; // the thread whose records carry m_number while this lives
    uint64_t m_outer; // what that thread's records carried before
};
