/*
 * Counts the POSIX locks this process holds on a SQLite database and on its WAL and shared-memory
 * files, by matching /proc/locks lines against each file's device and inode. It also runs the
 * sqlite3 command-line tool as a second process through a shell. The two waiting helpers repeat
 * the single reading LocksHeldOn takes, and RunShell quotes every script for sh.
 */
#include "tests/support/databaselocks.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace platform::testing {

namespace {

// The device as /proc/locks writes it: major and minor numbers in hexadecimal, two digits at
// least, and the inode in decimal.
std::string LockedFileId(const struct stat &st)
{
    char id[64];
    // For example, major 8, minor 3 and inode 42 give "08:03:42".
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
        static_cast<unsigned long>(st.st_ino));
    return id;
}

std::string Quoted(const std::string &text)
{
    std::string out = "'";
    // Closes the quote, writes an escaped quote and reopens it, so it's becomes 'it'\''s' and sh
    // reads back the text unchanged.
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

OutsideRun RunShell(const std::string &script)
{
    OutsideRun run;
    // Stderr joins the output, so a failing sqlite3 call leaves its message in OutsideRun::output.
    FILE *pipe = popen(("sh -c " + Quoted(script) + " 2>&1").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start a shell");
    std::array<char, 4096> buffer;
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    // A shell ended by a signal gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

int LocksHeldOn(const std::string &path)
{
    std::set<std::string> files;
    for (const char *suffix : { "", "-wal", "-shm" }) {
        struct stat st;
        // A file that does not exist, such as a WAL not yet made, is left out.
        if (::stat((path + suffix).c_str(), &st) == 0)
            files.insert(LockedFileId(st));
    }
    const std::string pid = std::to_string(getpid());
    std::ifstream locks("/proc/locks");
    int count = 0;
    for (std::string line; std::getline(locks, line);) {
        // "1: POSIX  ADVISORY  READ 1234 fe:01:5678 128 128"; a waiting lock has "->" before
        // its class, and is no lock held.
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner, file;
        fields >> number >> kind >> mode >> access >> owner >> file;
        // In a waiting lock's line "->" takes the place of the class, so `kind` reads "->" and the
        // line is not counted.
        if (kind == "POSIX" && owner == pid && files.count(file))
            ++count;
    }
    return count;
}

int LocksHeldWhenIdle(const std::string &path)
{
    int fewest = LocksHeldOn(path);
    for (int reading = 0; reading < 10; ++reading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fewest = std::min(fewest, LocksHeldOn(path));
    }
    return fewest;
}

int LocksHeldOnceSettledAt(const std::string &path, int expected)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int count = LocksHeldOn(path);
    // When the 5 seconds pass first, this returns the last reading rather than `expected`.
    while (count != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = LocksHeldOn(path);
    }
    return count;
}

OutsideRun ReadAndWriteFromOutside(const std::string &path, int rounds)
{
    const std::string db = Quoted(path);
    // The shell expands $i inside the double-quoted SQL, so the rows are named "row 1" to "row N".
    // Exit status 1 means a count failed and 2 means an insert failed.
    return RunShell("i=0; while [ $i -lt " + std::to_string(rounds) + " ]; do i=$((i+1)); "
        + "sqlite3 -cmd '.timeout 10000' " + db + " 'SELECT count(*) FROM fileinfo;' || exit 1; "
        + "sqlite3 -cmd '.timeout 10000' " + db
        + " \"INSERT INTO fileinfo (fullpath, name) VALUES ('outside', 'row $i');\" || exit 2; "
        + "done");
}

std::string IntegrityCheckFromOutside(const std::string &path)
{
    OutsideRun run
        = RunShell("sqlite3 -cmd '.timeout 10000' " + Quoted(path) + " 'PRAGMA integrity_check;'");
    // Trailing newlines are dropped, so a sound database compares equal to "ok".
    while (!run.output.empty() && run.output.back() == '\n')
        run.output.pop_back();
    return run.output;
}

} // namespace platform::testing
