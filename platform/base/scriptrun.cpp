#include "platform/base/scriptrun.h"

#include "platform/base/files/folderitem.h"
#include "platform/base/runtime/debuglog.h"
#include "platform/base/runtime/exceptions.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace platform {

namespace {

/// A started script, owned by the application object until it ends. What it writes to its error
/// output is read as it comes, so it never stalls on a full pipe and the window never waits for
/// it; each complete line goes to the debug log, and at its end the rest of the last line and a
/// failing end too. Should the application end first, the script is killed, as QProcess did.
class ScriptProcess : public QObject
{
public:
    ScriptProcess(std::string name, pid_t pid, int errorOutput)
        : QObject(QCoreApplication::instance())
        , m_name(std::move(name))
        , m_pid(pid)
        , m_errorOutput(errorOutput)
    {
        fcntl(m_errorOutput, F_SETFL, fcntl(m_errorOutput, F_GETFL) | O_NONBLOCK);
        m_outputNotifier = new QSocketNotifier(m_errorOutput, QSocketNotifier::Read, this);
        connect(m_outputNotifier, &QSocketNotifier::activated, this, [this] { ReadErrors(); });
        // The process descriptor turns readable when the script ends. Without one (a kernel
        // older than 5.3) its end is looked for a few times a second.
        m_pidfd = int(syscall(SYS_pidfd_open, m_pid, 0));
        if (m_pidfd >= 0) {
            auto *ended = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
            connect(ended, &QSocketNotifier::activated, this, [this] { CheckEnd(); });
        } else {
            auto *poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, [this] { CheckEnd(); });
            poll->start(100);
        }
    }
    ~ScriptProcess() override
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_errorOutput);
        if (m_pidfd >= 0)
            close(m_pidfd);
    }
    ScriptProcess(const ScriptProcess &) = delete;
    ScriptProcess &operator=(const ScriptProcess &) = delete;

private:
    void Log(const QByteArray &line) const
    {
        System::DebugLog("[" + m_name + "]: " + line.toStdString());
    }

    /// Takes in what the error output holds now and logs its complete lines.
    void ReadErrors()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_errorOutput, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                m_pending.append(buffer, n);
        if (n == 0) // every writer has closed it
            m_outputNotifier->setEnabled(false);
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            Log(m_pending.left(end));
            m_pending.remove(0, end + 1);
        }
    }

    void CheckEnd()
    {
        int status = 0;
        pid_t ended;
        while ((ended = waitpid(m_pid, &status, WNOHANG)) < 0 && errno == EINTR) { }
        if (ended == 0)
            return;
        m_pid = 0;
        ReadErrors();
        if (!m_pending.isEmpty())
            Log(m_pending);
        // Where it was waited for elsewhere (ended < 0), how it ended is not known here.
        if (ended > 0 && !WIFEXITED(status))
            Log("ended with a crash");
        else if (ended > 0 && WEXITSTATUS(status) != 0)
            Log("ended with exit code " + QByteArray::number(WEXITSTATUS(status)));
        m_outputNotifier->setEnabled(false);
        deleteLater();
    }

    std::string m_name;
    pid_t m_pid; // 0 once it has been waited for
    int m_errorOutput;
    int m_pidfd = -1;
    QSocketNotifier *m_outputNotifier = nullptr;
    QByteArray m_pending; // the start of a line not yet ended
};

/// Starts `argv` (the program's path first) with its input and output on /dev/null and its
/// error output into a pipe; the pipe's reading end, or -1 with errno set.
int Spawn(const std::vector<std::string> &argv, pid_t &pid)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    std::vector<char *> pointers;
    for (const std::string &a : argv)
        pointers.push_back(const_cast<char *>(a.c_str()));
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    // The script starts with every signal at its default and none blocked, whatever this
    // process ignores or the calling thread blocks.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int error
        = posix_spawn(&pid, pointers.front(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (error != 0) {
        close(pipeEnds[0]);
        errno = error;
        return -1;
    }
    return pipeEnds[0];
}

} // namespace

ScriptRun::ScriptRun(int resourceId)
    : m_resourceId(resourceId)
{
}

void ScriptRun::AddIntegerParameter(int64_t value) { m_arguments.push_back(std::to_string(value)); }

void ScriptRun::AddTextParameter(const std::string &value) { m_arguments.push_back(value); }

void ScriptRun::Complete()
{
    const std::string name = "script " + std::to_string(m_resourceId);
    const auto script = ApplicationFolder()
                            ->Child("Resources")
                            ->Child("Scripts")
                            ->Child(std::to_string(m_resourceId));
    const std::string path = script->NativePath();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw RuntimeException("the application has no " + name);

    // The arguments go to the script as the bytes they are, in an argv of our own: QProcess
    // would pass them through QString, which puts U+FFFD for each byte of a file's name that is
    // not UTF-8, and the script would name another file. A script that lost its executable bit on
    // the way (an archive, a copy) still runs as the shell script it is.
    std::vector<std::string> argv;
    if (access(path.c_str(), X_OK) != 0)
        argv.push_back("/bin/sh");
    argv.push_back(path);
    argv.insert(argv.end(), m_arguments.begin(), m_arguments.end());
    pid_t pid = 0;
    const int errorOutput = Spawn(argv, pid);
    if (errorOutput < 0) {
        System::DebugLog("[" + name + "]: could not be started: " + std::strerror(errno));
        return;
    }
    new ScriptProcess(name, pid, errorOutput);
}

void RunScript(int resourceId) { ScriptRun(resourceId).Complete(); }

} // namespace platform
