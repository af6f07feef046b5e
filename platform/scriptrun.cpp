#include "platform/scriptrun.h"

#include "platform/debuglog.h"
#include "platform/exceptions.h"
#include "platform/folderitem.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

/// Hands each complete line the process has written to its error output to the debug log; at
/// its end also the rest of the last line.
void LogErrorOutput(QProcess &process, QByteArray &pending, const std::string &name, bool all)
{
    pending += process.readAllStandardError();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        System::DebugLog("[" + name + "]: " + pending.left(end).toStdString());
        pending.remove(0, end + 1);
    }
    if (all && !pending.isEmpty()) {
        System::DebugLog("[" + name + "]: " + pending.toStdString());
        pending.clear();
    }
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

    // The arguments go to the script as the bytes they are: QProcess would pass them through
    // QString, which puts U+FFFD for each byte of a file's name that is not UTF-8, and the script
    // would then name another file. A script that lost its executable bit on the way (an archive,
    // a copy) still runs as the shell script it is.
    auto argv = std::make_shared<std::vector<std::string>>();
    if (access(path.c_str(), X_OK) != 0)
        argv->push_back("/bin/sh");
    argv->push_back(path);
    argv->insert(argv->end(), m_arguments.begin(), m_arguments.end());
    std::vector<char *> pointers; // into *argv, which the child's call keeps alive
    for (std::string &a : *argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);

    // Owned by the application object until it ends; its output is read as it comes, so a
    // script never stalls on a full pipe and the window never waits for it.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(process, &QProcess::readyReadStandardError, process,
        [process, pending, name] { LogErrorOutput(*process, *pending, name, false); });
    QObject::connect(process, &QProcess::finished, process,
        [process, pending, name](int code, QProcess::ExitStatus status) {
            LogErrorOutput(*process, *pending, name, true);
            if (status != QProcess::NormalExit || code != 0)
                System::DebugLog("[" + name + "]: ended with "
                    + (status == QProcess::NormalExit ? "exit code " + std::to_string(code)
                                                      : std::string("a crash")));
            process->deleteLater();
        });
    QObject::connect(
        process, &QProcess::errorOccurred, process, [process, name](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            System::DebugLog(
                "[" + name + "]: could not be started: " + process->errorString().toStdString());
            process->deleteLater();
        });
    // QProcess forks, sets up the channels, and calls this in the child just before its own exec,
    // which runs the program only when this exec failed: it then fails the same way and QProcess
    // reports it. The program and arguments it is given are only what its messages show.
    process->setChildProcessModifier(
        [argv, pointers = std::move(pointers)] { execv(pointers.front(), pointers.data()); });
    QStringList shown;
    for (auto a = argv->begin() + 1; a != argv->end(); ++a)
        shown << QFile::decodeName(QByteArray::fromStdString(*a));
    process->start(QFile::decodeName(QByteArray::fromStdString(argv->front())), shown);
}

void RunScript(int resourceId) { ScriptRun(resourceId).Complete(); }

} // namespace platform
