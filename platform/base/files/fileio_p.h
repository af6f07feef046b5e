#pragma once

// The system calls every reader of a file in the framework makes the same way: the streams, the
// work a listing has done ahead on its files and the resource fork's sidecar. None of them opens
// a file SQLite holds for an open database (see heldfiles_p.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

struct stat; // <sys/stat.h>

namespace platform::detail {

/// openat, asked again while a signal interrupts it; `folderFd` is AT_FDCWD for a plain path.
int OpenRetrying(int folderFd, const char *path, int flags, mode_t mode = 0);

/// A regular file that no open database holds, opened for reading without following a link at
/// the end of `path` and without blocking; -1 for anything else, which is looked at before it is
/// opened. `st` receives the status of the file opened.
int OpenUnheldRegular(int folderFd, const char *path, struct stat &st);

/// For a descriptor just opened on a file named `name` (-1 for an open that failed): true when it
/// is a regular file no open database holds, its status in `st`. Otherwise false, and it is
/// closed, or set aside where an open database holds it (closing it would drop SQLite's locks).
bool KeptIfRegular(int fd, std::string_view name, struct stat &st);

/// An open folder that the entries listed from it are reached through, by name relative to it,
/// whatever the length of their paths and whatever replaced a folder above them meanwhile. Shared
/// by the listing, its work done ahead and (weakly) its items; closed with its last owner.
class FolderHandle
{
public:
    explicit FolderHandle(int fd)
        : m_fd(fd)
    {
    }
    ~FolderHandle();
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    /// -1 where the folder could not be opened: every call relative to it then fails.
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

/// Opens the folder at the absolute path `path` with `flags` (O_DIRECTORY and O_CLOEXEC added),
/// following links on the way as the system does. A path the system takes at once (shorter than
/// PATH_MAX) is opened in one call; a longer one by walking down from the root in pieces, each
/// opened relative to the last. -1 on failure.
int OpenFolderAtPath(const std::string &path, int flags);

/// Reads until `size` bytes, the end of the file or an error; 0 bytes means one of the last two.
/// A short read that reaches `knownSize` (the file's size, with the read starting at `position`)
/// is the end: asking again would only be told so.
std::size_t ReadFully(int fd, char *buffer, std::size_t size, int64_t position, int64_t knownSize,
    bool &atEnd, bool &error);

} // namespace platform::detail
