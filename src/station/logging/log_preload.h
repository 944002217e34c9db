#pragma once
// The older month files of a long log, read on a thread of their own while
// the operating window starts; the window takes them when they are ready,
// or at once (waiting for the rest) when it needs the whole log sooner.
#include "logbook/adif.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <thread>

class QObject;

namespace ravelk {

class LogPreload {
public:
    // Starts reading files (read_log_files) at once; ready is called once on
    // the thread that made the preload (the GUI thread) when the files have
    // been read, unless take() came first or the preload is gone by then.
    LogPreload(QStringList files, std::function<void()> ready);
    // Waits for the reading thread.
    ~LogPreload();
    LogPreload(const LogPreload &) = delete;
    LogPreload &operator=(const LogPreload &) = delete;

    bool finished() const;
    // The files' records and errors, waiting for them when they are not
    // read yet. Rethrows what the reading threw. Once only.
    LogFiles take();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    // Lives on the GUI thread; the reading thread posts the ready call to it.
    QPointer<QObject> receiver_;
    std::thread thread_;
};

} // namespace ravelk
