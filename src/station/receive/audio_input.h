#pragma once
// Restarting the receive audio input off the GUI thread. At most one restart
// job runs at a time; requests made while it runs collapse into one more
// restart, which takes the input selection current when it starts.
#include "core/error.h"
#include "core/json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace ravelk {

class AudioEngine;
class BackgroundJob;

class AudioInputRestarter {
public:
    // The selection that keeps the input closed.
    static QString unset() { return QStringLiteral("UNSET"); }

    // Runs on the job's thread: stops the input, then opens the selection
    // unless it is "UNSET"; gives the outcome. It must hold what it uses.
    using Open = std::function<Result(const Json &selection)>;

    struct Hooks {
        // Before each restart: the level notice and display start over and
        // the level bar shows 0.
        std::function<void()> reset_level;
        // The selection to open now ("UNSET" while the window is closing).
        std::function<Json()> selection;
        // The input could not be opened (or was left closed): show level 0,
        // forget the last spectrum. show_message is false for "UNSET".
        std::function<void(const QString &message, bool show_message)> failed;
    };

    // Jobs are children of parent.
    AudioInputRestarter(QObject *parent, Open open, Hooks hooks);

    // Asks for a restart; starts a job at once unless one is running.
    void restart();

    // A restart job runs (until its result has been handled).
    bool busy() const { return busy_; }
    // A restart was asked for that no job has taken yet.
    bool requested() const { return requested_; }
    // The job started last, while it exists.
    BackgroundJob *job() const { return job_.data(); }

    // The job body for a real engine: stop, then start the selection.
    static Open engine_open(std::shared_ptr<AudioEngine> engine);

private:
    void start_job();

    QPointer<QObject> parent_;
    bool busy_ = false;
    bool requested_ = false;
    QPointer<BackgroundJob> job_;
    Open open_;
    Hooks hooks_;
};

} // namespace ravelk
