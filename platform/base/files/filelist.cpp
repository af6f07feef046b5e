/*
 * The constructor opens one folder and reads every name once. It keeps folders, regular files and
 * links, drops folders where another file system is mounted, and drops AppleDouble sidecars of a
 * sibling, then sorts by name. Items are made relative to the shared folder handle m_dir. TrueItem
 * remembers the last item it made, so Item and WorkedAhead can reuse it. WorkAhead starts a batch
 * that AddAhead feeds with file entries in index order as the caller moves forward. The destructor
 * cancels the batch and detaches the last item.
 */
#include "platform/base/files/filelist.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/files/applefork_p.h"
#include "platform/base/files/fileio_p.h"
#include "platform/base/files/readahead_p.h"
#include "platform/base/files/volumes_p.h"
#include "platform/base/runtime/exceptions.h"

namespace platform {

namespace {

struct DirCloser
{
    // closedir also closes the descriptor given to fdopendir, which is why the reader gets a
    // duplicate.
    void operator()(DIR *dir) const { closedir(dir); }
};

unsigned char TypeOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return DT_DIR;
    if (S_ISREG(mode))
        return DT_REG;
    if (S_ISLNK(mode))
        return DT_LNK;
    return DT_UNKNOWN; // devices, FIFOs and sockets are not listed
}

std::string Join(const std::string &folder, const std::string &name)
{
    // Avoids a double slash at the root: "/" and "a" give "/a", "/x" and "a" give "/x/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The path as the mount table has it: every link resolved.
bool IsKernelMountPoint(const std::string &path)
{
    // realpath with nullptr allocates its result with malloc; the free deleter releases it. A path
    // that cannot be resolved counts as no mount point.
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real && Volumes::IsKernelMountPoint(real.get());
}

} // namespace

FileListMBS::FileListMBS(const Ref<FolderItem> &folder)
    : m_folder(folder->NativePath())
{
    // A listed folder is opened as the entry its listing saw, never through a link: a walk never
    // enters a link, also where one took the folder's place after it was listed.
    const FolderItem::Place at = folder->Where();
    const int fd = detail::OpenRetrying(
        at.folder, at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (at.listed ? O_NOFOLLOW : 0));
    // On any failure before m_dir is set the listing stays empty and Count is 0.
    if (fd < 0)
        return;
    // From here the handle owns fd, so the early returns below close it.
    auto handle = std::make_shared<const detail::FolderHandle>(fd);
    struct stat folderStat;
    // The folder's device is compared with each subfolder's below to spot mount points.
    if (fstat(fd, &folderStat) != 0)
        return;
    // Reading the entries moves the descriptor's position, and the reader closes its own: it gets
    // a copy, and the listing keeps the folder open for its items.
    const int readFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (readFd < 0)
        return;
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(readFd));
    if (!dir) {
        close(readFd);
        return;
    }
    m_dir = std::move(handle);

    std::vector<std::string> allNames; // every name, listed or not: a sidecar may describe any
    while (const dirent *d = readdir(dir.get())) {
        const std::string name = d->d_name;
        if (name == "." || name == "..")
            continue;
        allNames.push_back(name);
        // Some file systems report DT_UNKNOWN. st is filled only for folders and unknown types,
        // the only cases that read it.
        unsigned char type = d->d_type;
        struct stat st
        {
        };
        // A folder is looked at to see whether another file system is mounted on it.
        if (type == DT_UNKNOWN || type == DT_DIR) {
            if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone meanwhile
            type = TypeOf(st.st_mode);
        }
        switch (type) {
        case DT_DIR:
            // A different device alone is not enough; the mount table decides. A subfolder on
            // another device that the table does not list stays in the listing.
            if (st.st_dev != folderStat.st_dev && IsKernelMountPoint(Join(m_folder, name)))
                continue;
            m_entries.push_back({ name, Kind::Folder });
            break;
        case DT_REG:
            m_entries.push_back({ name, Kind::File });
            break;
        case DT_LNK:
            m_entries.push_back({ name, Kind::Link });
            break;
        default:
            break;
        }
    }

    // Sorted so the binary searches below work.
    std::sort(allNames.begin(), allNames.end());
    const auto isSidecar = [&](const Entry &e) {
        // "._notes" counts as a sidecar only when "notes" is among all the names and the file
        // starts with an AppleDouble header; "._notes" on its own stays a file.
        return e.kind == Kind::File && e.name.size() > 2 && e.name.compare(0, 2, "._") == 0
            && std::binary_search(allNames.begin(), allNames.end(), e.name.substr(2))
            && applefork::IsAppleDoubleFile(fd, e.name.c_str());
    };
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), isSidecar), m_entries.end());
    for (Entry &e : m_entries)
        e.sidecar = e.kind == Kind::File
            && std::binary_search(allNames.begin(), allNames.end(), "._" + e.name);
    // readdir's order is arbitrary, so entries are sorted by a byte-wise name comparison.
    std::sort(m_entries.begin(), m_entries.end(),
        [](const Entry &a, const Entry &b) { return a.name < b.name; });
}

FileListMBS::~FileListMBS()
{
    // The batch is cancelled before the handle and the entries it uses are destroyed.
    if (m_ahead)
        m_ahead->Cancel();
    if (m_lastItem)
        m_lastItem->ForgetListing();
}

const FileListMBS::Entry &FileListMBS::At(int i) const
{
    // Count caps the size at INT_MAX, and any index outside the entries throws.
    if (i < 0 || std::size_t(i) >= m_entries.size())
        throw OutOfBoundsException(
            "FileListMBS: index " + std::to_string(i) + " outside the listing of " + m_folder);
    return m_entries[std::size_t(i)];
}

std::string FileListMBS::PathOf(const Entry &entry) const { return Join(m_folder, entry.name); }

int FileListMBS::Count() const { return int(std::min<std::size_t>(m_entries.size(), INT_MAX)); }

bool FileListMBS::Directory(int i) const { return At(i).kind == Kind::Folder; }

std::string FileListMBS::Name(int i) const
{
    std::string name = At(i).name;
    // Every ':' in the name becomes '/': "a:b" gives "a/b".
    std::replace(name.begin(), name.end(), ':', '/');
    return name;
}

Ref<FolderItem> FileListMBS::TrueItem(int i) const
{
    const Entry &entry = At(i);
    // Only one item at a time stays tied to the listing; the previous one is told to forget it.
    if (m_lastItem)
        m_lastItem->ForgetListing();
    m_lastItem = FolderItem::Listed(PathOf(entry), entry.sidecar, m_dir);
    m_lastIndex = i;
    return m_lastItem;
}

Ref<FolderItem> FileListMBS::Item(int i) const
{
    const Entry &entry = At(i);
    if (entry.kind != Kind::Link)
        return i == m_lastIndex ? m_lastItem
                                : FolderItem::Listed(PathOf(entry), entry.sidecar, m_dir);
    const std::string path = PathOf(entry);
    // A link is resolved in full first. When that fails, for example on a dangling link, its
    // target is read instead.
    if (std::unique_ptr<char, decltype(&std::free)> real(
            realpath(path.c_str(), nullptr), &std::free);
        real)
        return New<FolderItem>(real.get());
    std::string target(PATH_MAX, '\0');
    // The link is read relative to the open folder, not by its path.
    const ssize_t n = readlinkat(m_dir->Fd(), entry.name.c_str(), target.data(), target.size());
    if (n <= 0)
        return New<FolderItem>(path);
    target.resize(std::size_t(n));
    // A relative target is joined to the listed folder: "../b" in /x gives "/x/../b".
    return New<FolderItem>(target.front() == '/' ? target : Join(m_folder, target));
}

void FileListMBS::WorkAhead(AheadWork work, int64_t maxSize, int from)
{
    // One batch per listing; a start outside the entries is ignored.
    if (m_ahead || from < 0 || std::size_t(from) >= m_entries.size())
        return;
    // Start may give nothing, and then no work is done ahead.
    m_ahead = detail::AheadBatch::Start(m_dir, work, maxSize);
    m_aheadNext = std::size_t(from);
    if (m_ahead)
        AddAhead();
}

void FileListMBS::AddAhead() const
{
    // Room limits how many files are handed over. Folders and links are skipped but still passed
    // over, so m_aheadNext advances past them.
    std::size_t room = m_ahead->Room();
    if (room == 0)
        return;
    std::vector<std::pair<int, std::string>> files;
    for (; m_aheadNext < m_entries.size() && files.size() < room; ++m_aheadNext) {
        if (const Entry &entry = m_entries[m_aheadNext]; entry.kind == Kind::File)
            files.emplace_back(int(m_aheadNext), entry.name);
    }
    m_ahead->Add(std::move(files));
}

std::optional<std::string> FileListMBS::WorkedAhead(int i) const
{
    // Work done ahead answers only for the item TrueItem just made.
    if (!m_ahead || i != m_lastIndex || !m_lastItem)
        return std::nullopt;
    // Results before i are dropped, the next index moves to at least i, and the batch is topped
    // up.
    m_ahead->ForgetBefore(i);
    m_aheadNext = std::max(m_aheadNext, std::size_t(i));
    AddAhead();
    struct stat now;
    // The last item's current link status goes to Take along with the index; without a status
    // nothing is returned.
    if (!m_lastItem->LinkStatus(now))
        return std::nullopt;
    return m_ahead->Take(i, now);
}

} // namespace platform
