#pragma once

// What a test of the catalogue's safety against other processes needs: the locks SQLite holds for
// this process, and another process that uses the same database meanwhile.

#include <string>

namespace platform::testing {

/// The POSIX locks this process holds on the database at `path`, its WAL and its shared-memory
/// file, as the kernel lists them in /proc/locks.
int LocksHeldOn(const std::string &path);

/// The locks of LocksHeldOn while no checkpoint runs: the checkpoint worker's connection takes
/// locks of its own while it copies the WAL back, so a count read during a checkpoint is higher.
/// The fewest of a few readings over a fifth of a second.
int LocksHeldWhenIdle(const std::string &path);

/// LocksHeldOn once it is `expected` again, or as it is after a few seconds: a checkpoint running
/// at the moment ends, while a lock dropped behind SQLite's back never comes back.
int LocksHeldOnceSettledAt(const std::string &path, int expected);

/// What a second process did with a database: its exit status and its output.
struct OutsideRun
{
    int status = -1;
    std::string output;
};

/// Runs a second process (the sqlite3 command-line tool) that, `rounds` times, counts the rows of
/// the catalogue's table `fileinfo` in the database at `path`, then inserts one row into it, each
/// time as a connection of its own that it closes again. Waits for it to end.
OutsideRun ReadAndWriteFromOutside(const std::string &path, int rounds);

/// The answer of `PRAGMA integrity_check` on the database at `path`, from a second process.
std::string IntegrityCheckFromOutside(const std::string &path);

} // namespace platform::testing
