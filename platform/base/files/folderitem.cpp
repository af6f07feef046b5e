/*
 * Keeps each item as an absolute, normalised Linux path and converts it to and from the colon
 * form, naming volumes through Volumes. Every question about an item's status goes through
 * LinkStatus or TargetStatus. For an item a listing made, these answer from a StatusMemo reading
 * that holds only for one scheduler turn of a cooperative thread; any other item reads afresh each
 * time. Every system call is aimed through Where: the listing's open folder and the bare name, the
 * whole path, or, for an overlong path, its parent opened in pieces. Free functions resolve colon
 * paths, the application folder and the XDG folders.
 */
#include "platform/base/files/folderitem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/database/heldfiles_p.h"
#include "platform/base/files/applefork_p.h"
#include "platform/base/files/fileio_p.h"
#include "platform/base/files/resourcefork.h"
#include "platform/base/runtime/schedulerturn_p.h"
#include "platform/base/runtime/thread.h"

namespace platform {

namespace {

std::string WorkingFolder()
{
    // Starts at 4096 bytes and doubles on ERANGE; any other getcwd failure falls back to "/".
    std::string buffer(4096, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
    // Taking c_str drops the unused NULs at the end of the buffer.
    return buffer.c_str();
}

// True for a path that Normalise would give back as it is: absolute, and no component empty,
// "." or "..". Most paths are, and checking is cheaper than taking them apart.
bool IsNormal(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return false;
    if (path.size() == 1)
        return true;
    if (path.back() == '/')
        return false;
    // `<=` lets the loop see the last component, which has no "/" after it; a trailing "/" has
    // already been refused above.
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Absolute, without "." and "..", without empty components and without a trailing "/".
std::string Normalise(const std::string &path)
{
    if (IsNormal(path))
        return path;
    // Example: "a/../b" in working folder "/home/u" becomes "/home/u/a/../b", whose parts reduce
    // to home, u, b and give "/home/u/b".
    const std::string absolute
        = (!path.empty() && path.front() == '/') ? path : WorkingFolder() + "/" + path;
    std::vector<std::string_view> parts;
    std::string_view rest(absolute);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        // A ".." at the root is dropped, so "/../x" gives "/x".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty())
        return "/";
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

// A ":" is legal in a Linux name but separates components in the colon form, so it reads "/"
// there. Linux "a:b" gives colon "a/b"; LinuxName does the reverse.
std::string ColonName(std::string name)
{
    std::replace(name.begin(), name.end(), ':', '/');
    return name;
}

std::string LinuxName(std::string name)
{
    std::replace(name.begin(), name.end(), '/', ':');
    return name;
}

std::string ExecutableFolder()
{
    std::string buffer(4096, '\0');
    // readlink writes no terminating NUL, so the buffer is cut to the length it returns. "/app"
    // gives "/".
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return WorkingFolder();
    buffer.resize(std::size_t(n));
    const std::size_t slash = buffer.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : buffer.substr(0, slash);
}

// Read by ApplicationFolder and written by SetApplicationFolder, both under this mutex.
std::mutex g_appFolderMutex;
std::string g_appFolderOverride;

std::string HomeFolder()
{
    // HOME counts only when absolute; otherwise the password entry of the real user id is used.
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return home;
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs: "$HOME/Documents" or an absolute path, quoted.
std::string DocumentsFromUserDirs(const std::string &configFolder, const std::string &home)
{
    std::ifstream in(configFolder + "/user-dirs.dirs");
    std::string found;
    // Every matching line overwrites `found`, so the last valid one wins. A missing file gives no
    // lines and an empty result.
    for (std::string line; std::getline(in, line);) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        while (
            !value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        std::string unescaped;
        // A backslash is dropped and the character after it kept as it is; a lone backslash at the
        // end is kept.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            unescaped += value[i];
        }
        // "$HOME" counts only as a whole first component. "$HOME/Docs" gives home + "/Docs";
        // "$HOMEX" is relative, so it is ignored.
        if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/'))
            found = home + unescaped.substr(5);
        else if (!unescaped.empty() && unescaped.front() == '/')
            found = unescaped;
    }
    return found;
}

} // namespace

FolderItem::FolderItem(std::string posixPath)
    : m_path(Normalise(posixPath))
{
}

// What the listing saw of the item, and what one reading of its status said in the scheduler
// turn it was made in.
struct FolderItem::StatusMemo
{
    struct Reading
    {
        std::optional<bool> linkOk;
        struct stat link
        {
        };
        std::optional<bool> targetOk;
        struct stat target
        {
        };
    };
    bool sidecarListed = true;
    // The listing's open folder, which the item is reached through while the listing lives; a
    // weak reference, so that no item keeps a folder open once its listing has ended.
    std::weak_ptr<const detail::FolderHandle> folder;
    // The scheduler turn that `reading` belongs to; a different turn empties the reading on the
    // next Current.
    uint64_t turn = 0;
    Reading reading;

    // The reading to answer from: none outside a cooperative thread, and a fresh one once other
    // code may have run since it was made.
    Reading *Current()
    {
        // Outside a cooperative thread nothing is kept, so callers go to the file system every
        // time.
        if (!CurrentThread())
            return nullptr;
        if (const uint64_t now = detail::SchedulerTurn(); turn != now) {
            reading = {};
            turn = now;
        }
        return &reading;
    }
};

Ref<FolderItem> FolderItem::Listed(
    std::string posixPath, bool sidecarListed, std::weak_ptr<const detail::FolderHandle> folder)
{
    auto item = New<FolderItem>(std::move(posixPath));
    item->m_memo = std::make_shared<StatusMemo>();
    item->m_memo->sidecarListed = sidecarListed;
    item->m_memo->folder = std::move(folder);
    return item;
}

FolderItem::Place FolderItem::Where() const
{
    const std::size_t slash = m_path.rfind('/');
    // Points into m_path just after the last "/"; it stays valid while the item lives.
    const char *name = m_path.c_str() + slash + 1;
    if (m_memo) {
        // Place keeps the shared handle, so the descriptor cannot close during the call even if
        // the listing ends meanwhile.
        if (std::shared_ptr<const detail::FolderHandle> folder = m_memo->folder.lock())
            return { folder, folder->Fd(), name, true };
    }
    if (m_path.size() < PATH_MAX)
        return { nullptr, AT_FDCWD, m_path.c_str(), false };
    // The parent is opened in pieces so that the name relative to it stays short enough for the
    // system.
    auto parent = std::make_shared<const detail::FolderHandle>(
        detail::OpenFolderAtPath(m_path.substr(0, slash), O_PATH));
    return { parent, parent->Fd(), name, false };
}

bool FolderItem::StatusAt(const Place &at, struct stat &st, bool follow)
{
    return fstatat(at.folder, at.name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderItem::LinkStatus(struct stat &st) const
{
    StatusMemo::Reading *memo = m_memo ? m_memo->Current() : nullptr;
    if (!memo)
        return StatusAt(Where(), st, /*follow=*/false);
    // Only the first call in a turn makes the system call; a failed reading is kept too, and later
    // calls answer false from it.
    if (!memo->linkOk)
        memo->linkOk = StatusAt(Where(), memo->link, /*follow=*/false);
    st = memo->link;
    return *memo->linkOk;
}

bool FolderItem::TargetStatus(struct stat &st) const
{
    StatusMemo::Reading *memo = m_memo ? m_memo->Current() : nullptr;
    if (!memo)
        return StatusAt(Where(), st, /*follow=*/true);
    if (!memo->targetOk) {
        // Where the item itself is no link, following it reads what was read without.
        if (memo->linkOk && *memo->linkOk && !S_ISLNK(memo->link.st_mode)) {
            memo->target = memo->link;
            memo->targetOk = true;
        } else {
            memo->targetOk = StatusAt(Where(), memo->target, /*follow=*/true);
        }
    }
    st = memo->target;
    return *memo->targetOk;
}

bool FolderItem::StatusFollowing(struct stat &st) const
{
    // Where stat fails, as for a dangling link, lstat still describes the entry itself.
    return TargetStatus(st) || LinkStatus(st);
}

Ref<FolderItem> FolderItem::FromNativePath(const std::string &posixPath)
{
    return New<FolderItem>(posixPath);
}

std::string FolderItem::AbsolutePath() const
{
    // Example: with "/" the volume "Disk", "/home/u/a:b" gives "Disk:home:u:a/b". A path that is
    // the mount point itself gives only "Disk:".
    const Volumes::Volume volume = Volumes::VolumeOf(m_path);
    std::string out = volume.name + ":";
    if (m_path.size() <= volume.mountPoint.size())
        return out;
    std::string_view rest(m_path);
    // A mount point other than "/" is removed together with the "/" that follows it.
    rest.remove_prefix(volume.mountPoint == "/" ? 1 : volume.mountPoint.size() + 1);
    for (;;) {
        const std::size_t slash = rest.find('/');
        out += ColonName(std::string(rest.substr(0, slash)));
        if (slash == std::string_view::npos)
            break;
        out += ':';
        rest.remove_prefix(slash + 1);
    }
    // lstat, not stat: a link to a folder gets no trailing ":".
    if (struct stat st; LinkStatus(st) && S_ISDIR(st.st_mode))
        out += ':';
    return out;
}

std::string FolderItem::Name() const
{
    // The root has no last component, so its volume name stands for it.
    if (m_path == "/")
        return Volumes::VolumeName("/");
    return ColonName(m_path.substr(m_path.rfind('/') + 1));
}

std::string FolderItem::DisplayName() const
{
    if (m_path == "/")
        return Volumes::VolumeName("/");
    return m_path.substr(m_path.rfind('/') + 1);
}

bool FolderItem::Exists() const
{
    struct stat st;
    return LinkStatus(st);
}

bool FolderItem::Alias() const
{
    struct stat st;
    return LinkStatus(st) && S_ISLNK(st.st_mode);
}

bool FolderItem::Directory() const
{
    struct stat st;
    return TargetStatus(st) && S_ISDIR(st.st_mode);
}

int64_t FolderItem::Length() const
{
    struct stat st;
    if (!TargetStatus(st) || !S_ISREG(st.st_mode))
        return 0;
    // faccessat with AT_EACCESS checks read access for the effective ids; an unreadable file
    // counts as length 0.
    if (const Place at = Where(); faccessat(at.folder, at.name, R_OK, AT_EACCESS) != 0)
        return 0;
    return int64_t(st.st_size);
}

// Only a regular file has a fork; a symbolic link has none of its own (its target's is reached
// through the target's item).
applefork::Fork FolderItem::FindFork(bool read) const
{
    struct stat st;
    // lstat, so a link is refused even when its target is a regular file.
    if (!LinkStatus(st) || !S_ISREG(st.st_mode))
        return {};
    const Place at = Where();
    // An item made outside a listing always looks for the "._name" sidecar file as well.
    return applefork::FindForkOfRegularFile(
        at.folder, at.name, read, !m_memo || m_memo->sidecarListed);
}

bool FolderItem::HeldByDatabase() const
{
    struct stat st;
    return LinkStatus(st) && detail::IsHeldFile(st, detail::LastPart(m_path));
}

int64_t FolderItem::ResourceForkLength() const { return FindFork(/*read=*/false).length; }

Ref<ResourceFork> FolderItem::OpenResourceFork() const
{
    applefork::Fork fork = FindFork(/*read=*/true);
    // A fork found only in part gives nil rather than a partly parsed one.
    if (!fork.complete)
        return nullptr;
    return ResourceFork::Parse(std::move(fork.bytes));
}

Date FolderItem::CreationDate() const
{
    struct statx sx;
    const auto seconds = [](const statx_timestamp &t) { return int64_t(t.tv_sec); };
    const Place at = Where();
    // The first statx follows a link; the second, without following, covers a dangling link. Birth
    // time wins where the mask reports it, else the earlier of change and modification times.
    if (statx(at.folder, at.name, 0, STATX_BTIME | STATX_CTIME | STATX_MTIME, &sx) == 0
        || statx(at.folder, at.name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME | STATX_MTIME,
               &sx)
            == 0) {
        if (sx.stx_mask & STATX_BTIME)
            return Date(seconds(sx.stx_btime));
        return Date(std::min(seconds(sx.stx_ctime), seconds(sx.stx_mtime)));
    }
    // statx is missing from old kernels and some sandboxes.
    struct stat st;
    // Without statx, the same rule on stat, or lstat for a dangling link; 0 where both fail.
    if (StatusFollowing(st))
        return Date(std::min(int64_t(st.st_ctime), int64_t(st.st_mtime)));
    return Date(0);
}

Date FolderItem::ModificationDate() const
{
    struct stat st;
    return Date(StatusFollowing(st) ? int64_t(st.st_mtime) : 0);
}

Ref<FolderItem> FolderItem::Child(const std::string &name) const
{
    // The name may come in either form: each "/" becomes ":", so "a/b" and "a:b" name the same
    // entry.
    const std::string entry = LinuxName(name);
    if (entry.empty() || entry == "." || entry == ".." || entry.find('\0') != std::string::npos)
        return nullptr;
    // Below the root this avoids a doubled "/" such as "//x".
    return New<FolderItem>(m_path == "/" ? "/" + entry : m_path + "/" + entry);
}

Ref<FolderItem> FolderItem::Parent() const
{
    if (m_path == "/")
        return nullptr;
    const std::size_t slash = m_path.rfind('/');
    // The parent of "/a" is "/".
    return New<FolderItem>(slash == 0 ? "/" : m_path.substr(0, slash));
}

Ref<FolderItem> FolderItem::Resolved() const
{
    // realpath allocates its result with malloc, so it is freed with free; on failure the item
    // keeps its own path.
    const std::unique_ptr<char, decltype(&std::free)> real(
        realpath(m_path.c_str(), nullptr), &std::free);
    return real ? New<FolderItem>(real.get()) : New<FolderItem>(m_path);
}

bool FolderItem::Delete() const
{
    // Emptying the reading makes the next question in this turn read the file system again instead
    // of the state before removal.
    if (m_memo)
        m_memo->reading = {};
    const Place at = Where();
    struct stat st;
    // lstat: a link to a folder is unlinked as a file, and only a real folder takes AT_REMOVEDIR.
    const bool folder = StatusAt(at, st, /*follow=*/false) && S_ISDIR(st.st_mode);
    return unlinkat(at.folder, at.name, folder ? AT_REMOVEDIR : 0) == 0;
}

Ref<FolderItem> GetFolderItem(const std::string &path, int mode)
{
    if (mode != 0 || path.find('\0') != std::string::npos)
        return nullptr;
    const std::size_t colon = path.find(':');
    // Without a colon the whole text is one name in the application folder; "" gives that folder
    // itself.
    if (colon == std::string::npos)
        return path.empty() ? ApplicationFolder() : ApplicationFolder()->Child(path);

    // The text before the first colon names the volume; an unknown one gives nil.
    std::string native = Volumes::MountPointOf(path.substr(0, colon));
    if (native.empty())
        return nullptr;
    std::string_view rest(path);
    rest.remove_prefix(colon + 1);
    while (!rest.empty()) {
        const std::size_t next = rest.find(':');
        // Example: "Disk:home:u:" gives "/home/u"; "Disk:a::b" gives nil for the empty part.
        const std::string part = LinuxName(std::string(rest.substr(0, next)));
        // An empty name inside the path, "." or ".." names nothing on Linux.
        if (part.empty() || part == "." || part == "..")
            return nullptr;
        if (native.back() != '/')
            native += '/';
        native += part;
        if (next == std::string_view::npos)
            break;
        rest.remove_prefix(next + 1); // a trailing ":" (a folder) leaves nothing
    }
    return New<FolderItem>(native);
}

Ref<FolderItem> ApplicationFolder()
{
    std::lock_guard lock(g_appFolderMutex);
    if (!g_appFolderOverride.empty())
        return New<FolderItem>(g_appFolderOverride);
    // Read once, at the first call without an override; later calls reuse it.
    static const std::string folder = ExecutableFolder();
    return New<FolderItem>(folder);
}

void SetApplicationFolder(const std::string &posixPath)
{
    std::lock_guard lock(g_appFolderMutex);
    // Normalised once here, so every item made from it starts from the same absolute path.
    g_appFolderOverride = posixPath.empty() ? std::string() : Normalise(posixPath);
}

namespace SpecialFolder {

namespace {

std::string ConfigFolderPath()
{
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return config;
    return HomeFolder() + "/.config";
}

} // namespace

Ref<FolderItem> Preferences()
{
    auto folder = New<FolderItem>(ConfigFolderPath());
    // Directory follows a link, so a link to a folder is accepted.
    if (!folder->Directory())
        return nullptr;
    return folder;
}

Ref<FolderItem> Documents()
{
    const std::string home = HomeFolder();
    const std::string fromFile = DocumentsFromUserDirs(ConfigFolderPath(), home);
    // The folder is returned whether or not it exists.
    return New<FolderItem>(fromFile.empty() ? home + "/Documents" : fromFile);
}

} // namespace SpecialFolder

} // namespace platform
