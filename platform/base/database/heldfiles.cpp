#include "platform/base/database/heldfiles_p.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::detail {

namespace {

constexpr std::array<const char *, 3> kSideSuffixes = { "-wal", "-shm", "-journal" };

struct Identity
{
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity &) const = default;
};

Identity IdentityOf(const struct stat &st) { return { st.st_dev, st.st_ino }; }

struct HeldDatabase
{
    std::string path;
    std::string name; // the last part of the path, which its side files' names start with
    int holds = 0;
    Identity file; // as SQLite opened it: a file renamed or replaced since is still the one held
    std::array<Identity, kSideSuffixes.size()> sides {}; // as last looked at; zero where absent
    std::vector<int> setAside; // descriptors opened on its files by a check that lost a race

    void LookAtSides()
    {
        for (std::size_t i = 0; i < kSideSuffixes.size(); ++i) {
            struct stat st;
            sides[i] = ::stat((path + kSideSuffixes[i]).c_str(), &st) == 0 ? IdentityOf(st)
                                                                           : Identity {};
        }
    }

    bool HasSide(Identity id) const
    {
        return std::find(sides.begin(), sides.end(), id) != sides.end();
    }
};

std::mutex g_mutex;
std::vector<HeldDatabase> g_held;
// The number of databases held: while there is none, a check costs no lock.
std::atomic<std::size_t> g_heldCount { 0 };

HeldDatabase *Find(const std::string &path)
{
    const auto at = std::find_if(
        g_held.begin(), g_held.end(), [&](const HeldDatabase &h) { return h.path == path; });
    return at == g_held.end() ? nullptr : &*at;
}

/// The held database `st` is a file of; nil for none. Called with the mutex held.
HeldDatabase *HolderOf(const struct stat &st, std::string_view name)
{
    const Identity id = IdentityOf(st);
    for (HeldDatabase &h : g_held) {
        if (h.file.dev != id.dev)
            continue;
        if (h.file == id || h.HasSide(id))
            return &h;
        // A side file is made again whenever SQLite removed it (and someone else may remove it),
        // so its number may be new: looked at afresh where the name or a second link could make
        // this one of them.
        if (st.st_nlink > 1 || name.starts_with(h.name)) {
            h.LookAtSides();
            if (h.HasSide(id))
                return &h;
        }
    }
    return nullptr;
}

} // namespace

void HoldDatabaseFiles(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return;
    const std::lock_guard lock(g_mutex);
    HeldDatabase *h = Find(path);
    if (!h) {
        h = &g_held.emplace_back();
        h->path = path;
        h->name = std::string(LastPart(path));
        g_heldCount.store(g_held.size());
    }
    ++h->holds;
    h->file = IdentityOf(st);
    h->LookAtSides();
}

void ReleaseDatabaseFiles(const std::string &path)
{
    std::vector<int> toClose;
    {
        const std::lock_guard lock(g_mutex);
        HeldDatabase *h = Find(path);
        if (!h || --h->holds > 0)
            return;
        toClose = std::move(h->setAside);
        g_held.erase(g_held.begin() + (h - g_held.data()));
        g_heldCount.store(g_held.size());
    }
    // SQLite has let go of its locks: nothing is lost by closing these now.
    for (const int fd : toClose)
        ::close(fd);
}

bool IsHeldFile(const struct stat &st, std::string_view name)
{
    if (g_heldCount.load(std::memory_order_acquire) == 0 || !S_ISREG(st.st_mode))
        return false;
    const std::lock_guard lock(g_mutex);
    return HolderOf(st, name) != nullptr;
}

bool SetAsideIfHeld(int fd, const struct stat &st, std::string_view name)
{
    if (g_heldCount.load(std::memory_order_acquire) == 0 || !S_ISREG(st.st_mode))
        return false;
    const std::lock_guard lock(g_mutex);
    HeldDatabase *h = HolderOf(st, name);
    if (!h)
        return false;
    h->setAside.push_back(fd);
    return true;
}

} // namespace platform::detail
