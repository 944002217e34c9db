#pragma once
// Processes the updater starts and waits for: started in a session of their
// own, with a working folder and an environment; waited for by process id
// with a deadline.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace ravelk::updater {

// Starts program with the arguments in a new session; returns its id.
// Throws IoError when it cannot be started.
pid_t start_process(const QString &program, const QStringList &arguments, const QString &working_dir,
                    const QProcessEnvironment &environment);

enum class WaitResult { Ended, TimedOut, Unknown };
// Waits up to timeout_ms for any process (not only a child) to end. A
// process that does not exist has ended; Unknown when it cannot be watched.
WaitResult wait_for_process(qint64 pid, int timeout_ms);

// For a child of this process: true once it has exited (it is reaped).
bool child_exited(pid_t pid);

} // namespace ravelk::updater
