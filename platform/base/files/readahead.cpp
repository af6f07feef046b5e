#include "platform/base/files/readahead_p.h"

#include "platform/base/crypto_p.h"
#include "platform/base/files/fileio_p.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::detail {

namespace {

// --- the worker threads ------------------------------------------------------------------------

/// A few system threads, started at the first listing that works ahead and kept until the
/// program ends. They only read files and run the work given; they never touch the cooperative
/// threads, the GUI or the catalogue. Qt's pool: one job an entry costs the walk no more than a
/// pool of our own that was handed entries in batches (the whole-scan benchmark's first walk
/// timed the same within its spread). An entry no worker has started is the walk's to do, so
/// where no thread can be started the walk digests every file itself.
class Pool
{
public:
    // Never destroyed, so that either clean-up at exit may end its threads.
    static Pool &Get()
    {
        static Pool *const pool = new Pool;
        return *pool;
    }

    void Queue(const std::shared_ptr<AheadBatch> &batch, std::size_t first, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            m_pool.start([batch, ordinal = first + i] { batch->RunEntry(ordinal); });
    }

private:
    Pool()
    {
        InitCryptoForThreads([] { Get().Stop(); });
        std::atexit([] { Get().Stop(); });
        // The walk itself takes one core; a file of the size worked ahead is read and hashed in
        // about the time the walk spends on an entry, so two or three workers keep ahead of it.
        m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
        m_pool.setExpiryTimeout(-1);
    }

    // Ends the threads once their entries are done; at exit, from whichever comes first.
    void Stop()
    {
        m_pool.clear();
        m_pool.waitForDone();
    }

    QThreadPool m_pool;
};

// --- one file, as the work reads it ------------------------------------------------------------

class AheadFileOnDescriptor : public FileListMBS::AheadFile
{
public:
    AheadFileOnDescriptor(int fd, const std::string &name, int64_t size)
        : m_fd(fd)
        , m_name(name)
        , m_size(size)
    {
    }

    const std::string &DisplayName() const override { return m_name; }

    // The size seen at the open is the end: a file that grew meanwhile shows in its status after
    // the reading, and the outcome is then not used; one cut short counts as a failed read.
    std::size_t ReadInto(char *buffer, std::size_t size) override
    {
        if (m_error || m_position >= m_size)
            return 0;
        const std::size_t want = std::min<std::size_t>(size, std::size_t(m_size - m_position));
        bool atEnd = false;
        const std::size_t n = ReadFully(m_fd, buffer, want, m_position, m_size, atEnd, m_error);
        m_position += int64_t(n);
        if (n < want)
            m_error = true;
        return n;
    }

    bool ReadError() const override { return m_error; }

private:
    int m_fd;
    const std::string &m_name;
    int64_t m_size;
    int64_t m_position = 0;
    bool m_error = false;
};

std::chrono::nanoseconds Since(const timespec &time) // since the epoch
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// True when neither time of the file can be the stamp of a change made at `moment` or after.
bool UnchangedSince(const struct stat &status, const timespec &moment)
{
    const std::chrono::nanoseconds latest = Since(moment) - ChangeUnseenFor(status);
    return Since(status.st_mtim) < latest && Since(status.st_ctim) < latest;
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode
        && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec
        && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec
        && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

std::chrono::nanoseconds ChangeUnseenFor(const struct stat &status)
{
    using namespace std::chrono_literals;
    // Times with no part of a second are those of a file system that keeps whole seconds (HFS+,
    // ext2 and ext3 with small inodes) or two (FAT), or could be: one such time is enough, as
    // some keep one of the two finer than the other. Finer times are of a step of at most 10 ms
    // (exFAT's). Telling them apart by the file's own times costs no call, and fits a file of any
    // file system, a mounted network share's or a FUSE one's included, whose type would not say.
    const bool wholeSeconds = status.st_mtim.tv_nsec == 0 || status.st_ctim.tv_nsec == 0;
    const std::chrono::nanoseconds step = wholeSeconds ? 2s : 10ms;
    // The kernel stamps a change with its coarse clock, which lags by up to a tick (10 ms at
    // 100 Hz); and a write stamps the times as it starts, before its bytes land, which for a file
    // of the size worked ahead takes well under the 30 ms left to spare.
    return step + 10ms + 30ms;
}

// --- the batch ---------------------------------------------------------------------------------

AheadBatch::AheadBatch(int folderFd, FileListMBS::AheadWork work, int64_t maxSize)
    : m_folderFd(folderFd)
    , m_work(work)
    , m_maxSize(maxSize)
{
}

std::shared_ptr<AheadBatch> AheadBatch::Start(
    const std::string &folder, FileListMBS::AheadWork work, int64_t maxSize)
{
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<AheadBatch>(new AheadBatch(fd, work, maxSize));
}

AheadBatch::~AheadBatch() { close(m_folderFd); }

AheadBatch::Entry *AheadBatch::Find(std::size_t ordinal)
{
    if (ordinal < m_first || ordinal - m_first >= m_entries.size())
        return nullptr;
    return &m_entries[ordinal - m_first];
}

void AheadBatch::ForgetBefore(int index)
{
    const std::lock_guard lock(m_mutex);
    while (!m_entries.empty() && m_entries.front().index < index
        && m_entries.front().state != State::Running) {
        m_entries.pop_front();
        ++m_first;
    }
}

std::size_t AheadBatch::Room() const
{
    const std::lock_guard lock(m_mutex);
    const std::size_t room = kWindow - m_entries.size();
    return room >= kWindow / 2 ? room : 0;
}

void AheadBatch::Add(std::vector<std::pair<int, std::string>> entries)
{
    if (entries.empty())
        return;
    std::size_t ordinal;
    {
        const std::lock_guard lock(m_mutex);
        ordinal = m_first + m_entries.size();
        for (auto &[index, name] : entries)
            m_entries.push_back({ index, std::move(name), State::Queued, {} });
    }
    Pool::Get().Queue(shared_from_this(), ordinal, entries.size());
}

std::optional<std::string> AheadBatch::Take(int index, const struct stat &now)
{
    std::unique_lock lock(m_mutex);
    const auto at = std::find_if(m_entries.begin(), m_entries.end(),
        [index](const Entry &entry) { return entry.index == index; });
    if (at == m_entries.end())
        return std::nullopt;
    Entry &entry = *at;
    // A file of the size worked ahead takes a worker well under a millisecond from the page
    // cache, and the caller would spend as long reading it itself.
    m_finished.wait(lock, [&entry] { return entry.state != State::Running; });
    const State was = entry.state;
    entry.state = State::Taken;
    // The times tell a change apart only to their step: a file the same in all of them may still
    // have been rewritten after the worker read it, if they are that near its reading.
    if (was != State::Done || !entry.outcome.done || !SameFile(entry.outcome.status, now)
        || !UnchangedSince(now, entry.outcome.readStart))
        return std::nullopt;
    return std::move(entry.outcome.result);
}

void AheadBatch::Cancel()
{
    const std::lock_guard lock(m_mutex);
    m_cancelled = true;
}

void AheadBatch::RunEntry(std::size_t ordinal)
{
    std::string name;
    {
        const std::lock_guard lock(m_mutex);
        Entry *entry = m_cancelled ? nullptr : Find(ordinal);
        if (!entry || entry->state != State::Queued)
            return;
        entry->state = State::Running;
        name = entry->name;
    }
    Outcome outcome = Work(name);
    {
        const std::lock_guard lock(m_mutex);
        Entry *entry = Find(ordinal); // a running entry is never forgotten
        entry->outcome = std::move(outcome);
        entry->state = State::Done;
    }
    m_finished.notify_all();
}

AheadBatch::Outcome AheadBatch::Work(const std::string &name) const
{
    Outcome outcome;
    // Before the file is opened: what the reading gives is of the file as it stands then or later.
    clock_gettime(CLOCK_REALTIME, &outcome.readStart);
    // Looked at before it is opened: the listing holds every regular file of the folder, the
    // catalogue's own files too where the folder holds them, and none of those may be opened.
    struct stat before;
    const int fd = OpenUnheldRegular(m_folderFd, name.c_str(), before);
    if (fd < 0)
        return outcome;
    if (before.st_size > m_maxSize) {
        close(fd);
        return outcome;
    }
    try {
        AheadFileOnDescriptor file(fd, name, int64_t(before.st_size));
        std::string result = m_work(file);
        struct stat after;
        // Changed while it was read: part old, part new, so not the file's digest at any time.
        if (!file.ReadError() && fstat(fd, &after) == 0 && SameFile(before, after)) {
            outcome.done = true;
            outcome.result = std::move(result);
            outcome.status = before;
        }
    } catch (...) {
        // Left to the caller, who does the work itself and meets whatever failed here.
    }
    close(fd);
    return outcome;
}

} // namespace platform::detail
