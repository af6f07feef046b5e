#pragma once

// The files SQLite keeps open for the program's databases, which nothing else in the process may
// open. The kernel ties a process's POSIX locks to the file, not to the descriptor: closing any
// descriptor the process has on a database file, its WAL or its shared-memory file drops every
// lock SQLite holds on it, and another process then takes the database for unused (it deletes
// the WAL under us, or writes over pages we still read).

#include <string>
#include <string_view>
#include <sys/types.h>

struct stat; // <sys/stat.h>

namespace platform::detail {

/// A connection has the database at `path` open: its file and side files ("-wal", "-shm",
/// "-journal") are held until as many releases as holds were made. Called after SQLite opened it.
void HoldDatabaseFiles(const std::string &path);
/// The connection that held `path` has closed it (after SQLite did).
void ReleaseDatabaseFiles(const std::string &path);

/// Whether `st` (from stat or lstat) describes a file SQLite holds for an open database: the
/// database file under any name, or one of its side files as it is now, also where it was made
/// again with a new inode or has another link elsewhere. `name` is the last part of the path the
/// status was read at. Compares numbers only, save for a side file's name or a file with more
/// than one link: then the side files are looked at afresh.
bool IsHeldFile(const struct stat &st, std::string_view name);

/// For a descriptor opened on a file checked by IsHeldFile just before, whose status `st` was read
/// from the descriptor: where the check lost a race and the file is a held one after all, the
/// descriptor is kept open until the database is released (closing it would drop SQLite's locks)
/// and true is returned; the caller must not use it. False otherwise, the descriptor untouched.
bool SetAsideIfHeld(int fd, const struct stat &st, std::string_view name);

/// The last part of a path: what follows its last "/".
inline std::string_view LastPart(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace platform::detail
