/*
 * Starts detached processes with posix_spawn and watches processes by id. start_process puts the
 * new process in its own session and returns at once. Its id can then go to child_exited, which
 * polls and reaps a child, or to wait_for_process, which blocks up to a deadline, works for
 * unrelated processes too and reaps nothing.
 */
#include "updater/process.h"

#include "core/error.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ravelk::updater {

pid_t start_process(const QString &program, const QStringList &arguments, const QString &working_dir,
                    const QProcessEnvironment &environment)
{
    // argv and envp hold bare pointers into these byte arrays, so both stores must stay alive and
    // unchanged until posix_spawn returns.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> env_storage;
    for (const QString &line : environment.toStringList())
        env_storage.push_back(line.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &item : env_storage)
        envp.push_back(item.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray dir = QFile::encodeName(working_dir);
    // The folder change happens in the child before the program is loaded, so a relative program
    // path would be looked up from working_dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw IoError(QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(": ") + program, program);
    return pid;
}

WaitResult wait_for_process(qint64 pid, int timeout_ms)
{
    if (pid <= 0)
        return WaitResult::Unknown;
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    // ESRCH means there is no such process, which counts as ended; other errors say nothing about
    // it.
    if (fd < 0)
        return errno == ESRCH ? WaitResult::Ended : WaitResult::Unknown;
    pollfd item{fd, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&item, 1, timeout_ms);
    while (ready < 0 && errno == EINTR);
    ::close(fd);
    if (ready < 0)
        return WaitResult::Unknown;
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Ended;
}

bool child_exited(pid_t pid)
{
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child still runs. ECHILD covers a child that was already reaped,
    // so asking again after the end still answers true.
    return result == pid || (result < 0 && errno == ECHILD);
}

} // namespace ravelk::updater
