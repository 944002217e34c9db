#pragma once
// One blocking call on a thread of its own, its outcome handed back once on
// the GUI thread.
#include <QObject>
#include <QString>
#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QTimer;

namespace ravelk {

// Starts at once: the work runs on a new thread; a 30 ms timer on the GUI
// thread polls for its outcome and calls done(result, error) exactly once,
// then deletes the job. The job is a child of parent: when the parent goes
// first, the job and its timer go with it, done is never called and the
// worker's result is dropped when it ends. The work must not touch Qt
// objects; it gets copies of what it needs.
class BackgroundJob : public QObject {
    Q_OBJECT
public:
    using Work = std::function<std::any()>;
    using Done = std::function<void(std::any result, std::exception_ptr error)>;

    // name: a short text naming the work, written only when the work fails
    // ("Background operation <name>" under app).
    BackgroundJob(QObject *parent, const QString &name, Work work, Done done);
    ~BackgroundJob() override;

    // True while the worker thread still runs the call.
    bool running() const;
    const QString &name() const { return name_; }

    // Worker threads of all jobs of the process that have not ended yet.
    static int running_threads();

    // Polling period of the outcome, in milliseconds.
    static constexpr int POLL_MS = 30;

private:
    struct Shared;
    void poll();

    std::shared_ptr<Shared> shared_;
    Done done_;
    QTimer *timer_ = nullptr;
    QString name_;
    bool reported_ = false;
};

// A typed front end: work returns R (or nothing) and done receives
// (std::optional<R>, error), or only the error when the work returns nothing.
template <class WorkFn, class DoneFn>
BackgroundJob *start_background_job(QObject *parent, const QString &name, WorkFn work, DoneFn done)
{
    using R = std::invoke_result_t<WorkFn &>;
    if constexpr (std::is_void_v<R>) {
        return new BackgroundJob(
            parent, name,
            [work = std::move(work)]() mutable -> std::any {
                work();
                return {};
            },
            [done = std::move(done)](std::any, std::exception_ptr error) mutable { done(error); });
    } else {
        return new BackgroundJob(
            parent, name, [work = std::move(work)]() mutable -> std::any { return std::any(work()); },
            [done = std::move(done)](std::any result, std::exception_ptr error) mutable {
                if (error || !result.has_value())
                    done(std::optional<R>(), error);
                else
                    done(std::optional<R>(std::any_cast<R>(std::move(result))), error);
            });
    }
}

// The process's exit: returns code when no job's thread runs any more;
// otherwise ends the process at once with code, without running the static
// destructors that a still running job could meet.
int finish_process(int code);

} // namespace ravelk
