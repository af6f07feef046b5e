/*
 * Sets up the test program's Qt application and gives tests helpers for temporary folders,
 * dropping root, draining queued Qt calls, waiting for network replies, whole-file reads and
 * writes, and a second process that uses the catalogue. RunPostedCalls and HttpPostsFinished reach
 * the QApplication that InitForTests makes through QCoreApplication::instance(). OtherProcess
 * drives a Python script through two pipes: Ask writes one command line to its stdin, and Answer
 * reads one reply line from its stdout, keeping any extra bytes in m_pending.
 */
#include "tests/support/testsupport.h"

#include "platform/base/dialogs_p.h"
#include "platform/base/runtime/application.h"
#include "platform/base/runtime/thread.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform::testing {

void InitForTests(int &argc, char **argv)
{
    // The offscreen platform is set only when the environment names none, so a run can still
    // choose another.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The application object lives for the whole test program.
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
    // Keeps the event loop from quitting when a test closes the last window it opened.
    QApplication::setQuitOnLastWindowClosed(false);
    detail::InstallQtDialogs();
    Scheduler::SetDeterministic(true);
}

TempFolder::TempFolder()
{
    // mkdtemp replaces the XXXXXX inside the buffer itself, so the pattern must be a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tlm-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempFolder::~TempFolder() { RemoveTree(m_path); }

void RemoveTree(const std::string &path)
{
    std::error_code ec;
    // Give back write permission first, or a test that made a folder read-only leaves it behind.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links are not followed, so a folder reached through a link keeps its permissions.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    // Every error is collected in `ec` and ignored, so the destructor never throws over a tree it
    // cannot remove.
    std::filesystem::remove_all(path, ec);
}

void BecomeUnprivilegedUser(const std::string &workspace)
{
    constexpr uid_t kNobody = 65534;
    if (geteuid() != 0)
        return;
    std::error_code ec;
    // lchown changes each link itself rather than its target. Once one change fails, the && skips
    // the rest and the function throws.
    bool handedOver = lchown(workspace.c_str(), kNobody, kNobody) == 0;
    for (auto it = std::filesystem::recursive_directory_iterator(workspace, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        handedOver = handedOver && lchown(it->path().c_str(), kNobody, kNobody) == 0;
    if (ec || !handedOver)
        throw std::runtime_error("cannot hand " + workspace + " to the unprivileged user");
    // Groups first: once the uid has changed, nothing else may be changed.
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0
        || setresuid(kNobody, kNobody, kNobody) != 0)
        throw std::runtime_error("cannot become the unprivileged user");
}

bool RunPostedCalls(int timeoutMs)
{
    // Shared: after a time-out the call may still run.
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
    // Returns false when the time-out passes before the queued call has run.
    return ProcessEventsUntil([&ran] { return *ran; }, timeoutMs);
}

bool HttpPostsFinished()
{
    // A reply is a child of its manager until it is deleted, some time after it has finished.
    for (const auto *manager :
        QCoreApplication::instance()->findChildren<QNetworkAccessManager *>()) {
        // With no managers or no replies left, the answer is true.
        for (const auto *reply : manager->findChildren<QNetworkReply *>()) {
            if (!reply->isFinished())
                return false;
        }
    }
    return true;
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // This also catches a file that could not be opened, because the write then fails too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string.
    s << in.rdbuf();
    return s.str();
}

namespace {

// Reads one command per line and answers each with one line; it ends at end of input. With
// timeout=0, BEGIN IMMEDIATE fails at once while another connection holds the write lock. So
// "lock" answers "busy", while "insert" says "waiting" before it waits up to 60 seconds.
const char kOtherProcessScript[] = R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)
def say(text):
    print(text, flush=True)
while True:
    line = sys.stdin.readline()
    if not line:
        break
    command, _, argument = line.strip().partition(' ')
    if command == 'lock':
        try:
            db.execute('BEGIN IMMEDIATE')
            say('locked')
        except sqlite3.OperationalError:
            say('busy')
    elif command == 'release':
        db.execute('COMMIT')
        say('released')
    elif command == 'insert':
        try:
            db.execute('BEGIN IMMEDIATE')
        except sqlite3.OperationalError:
            say('waiting')
            db.execute('PRAGMA busy_timeout = 60000')
            db.execute('BEGIN IMMEDIATE')
            db.execute('PRAGMA busy_timeout = 0')
        db.execute('INSERT INTO fileinfo (name) VALUES (?)', (argument,))
        db.execute('COMMIT')
        say('inserted')
)";

} // namespace

OtherProcess::OtherProcess(const std::string &databasePath)
{
    int in[2], out[2];
    // The child keeps only the two ends that dup2 places on its stdin and stdout, since a
    // duplicated descriptor loses O_CLOEXEC.
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("cannot make a pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // posix_spawnp takes char *, so the arguments are copied into strings whose data() is
    // writable.
    std::string program = "python3", option = "-c", script = kOtherProcessScript,
                path = databasePath;
    char *argv[] = { program.data(), option.data(), script.data(), path.data(), nullptr };
    const int rc = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The parent keeps only the write end of the child's stdin and the read end of its stdout.
    // With the other ends closed, each side sees end of file once the other closes.
    m_in = in[1];
    m_out = out[0];
    if (rc != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start python3");
    }
}

OtherProcess::~OtherProcess()
{
    ::close(m_in);
    ::close(m_out);
    int status = 0;
    // Closing m_in first gives the script end of input, so it leaves its loop and this wait can
    // end.
    if (m_pid > 0)
        ::waitpid(m_pid, &status, 0);
}

std::string OtherProcess::Ask(const std::string &command)
{
    const std::string line = command + "\n";
    // A pipe write may take only part of the line, so this loops. A failed write gives an empty
    // answer.
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(m_in, line.data() + done, line.size() - done);
        if (n <= 0)
            return "";
        done += std::size_t(n);
    }
    return Answer();
}

std::string OtherProcess::Answer()
{
    for (;;) {
        // One read may bring more than one line; what follows the first newline stays in m_pending
        // for the next call.
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        char buffer[256];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        // End of output or a read error gives an empty answer and leaves any partial line in
        // m_pending.
        if (n <= 0)
            return "";
        m_pending.append(buffer, std::size_t(n));
    }
}

} // namespace platform::testing
