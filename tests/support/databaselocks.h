#pragma once

// What a test of the catalogue's safety against other processes needs: the locks SQLite holds for
// this process, and another process that uses the same database meanwhile.

#include <string>

namespace platform::testing {

/// The POSIX locks this process holds on the database at `path`, its WAL and its shared-memory
/// file, as the kernel lists them in /proc/locks.
int LocksHeldOn(const std::string &path);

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
