#pragma once
// The spot radar's feeds: the source file, the telnet option filter, the
// time-bounded connect helper and the feed workers that read RBN nodes and
// DX clusters over telnet and the J-Cluster service as XML over HTTPS.
//
// The workers never touch a window: they put events into one bounded queue
// that the radar window drains. Every network step has a hard time bound;
// stop() shuts the open sockets down so that no thread stays blocked.
#include "skimmer/ry_spots.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace ravelk::platform {
class TcpSocket;
}

namespace ravelk::ry {

// One RBN node or cluster of the source file.
struct FeedSource {
    QString name;
    bool enabled = true;
    bool http = false;       // "transport": "http"
    QString host;            // telnet
    int port = 0;            // telnet
    QStringList commands;    // telnet: sent once after the login
    QString url;             // http: https only
    double interval = 90.0;  // http: seconds between polls
};

struct FeedConfig {
    double dwell = 60.0;
    std::vector<FeedSource> rbn;
    std::vector<FeedSource> clusters;
};

// config/ry_radar_sources.json under the installation folder.
QString default_sources_path();
// Reads and checks the source file, creating it from the shipped default
// first when it does not exist, and replacing the retired cluster node by
// the RBN service's own entry (keeping a ".pre-fix4.bak" copy). Throws
// ravelk::Error with the reason for any invalid content.
FeedConfig load_sources(const QString &path = {});
// The shipped default file.
QByteArray default_sources();

// Refuses every telnet option the server offers or asks for and removes
// option negotiation from the text; keeps its state across chunks.
class TelnetText {
public:
    // Returns the text (UTF-8, bad bytes replaced) and the bytes to send back.
    std::pair<QString, QByteArray> feed(const QByteArray &raw);

private:
    enum class State { Data, Command, Option, Sub, SubIac };
    State state_ = State::Data;
    unsigned char command_ = 0;
    QByteArray pending_; // text bytes of a UTF-8 sequence cut by a chunk end
};

// A failure with the HTTP status and Retry-After header of the reply, when
// there was one.
class FeedError : public std::runtime_error {
public:
    explicit FeedError(const QString &message, std::optional<QByteArray> retry_after = std::nullopt)
        : std::runtime_error(message.toStdString()), retry_after(std::move(retry_after))
    {
    }
    std::optional<QByteArray> retry_after;
};

// Runs `work` on a short-lived thread and waits for it at most `timeout`
// seconds, checking `stop` every 50 ms. Only one operation per key runs at a
// time across the process ("Previous connection is still resolving"). A
// result that comes after the caller gave up goes to `close_late`.
// Throws the work's error, or FeedError "Connection stopped" /
// "Connection timed out".
template <class T>
T bounded_io(const QString &key, std::function<T()> work, const std::atomic<bool> &stop, double timeout,
             std::function<void(T &)> close_late = {});

// A GET of an https address: certificate checks on, no redirect to a less
// safe scheme, the body read up to max_bytes + 1.
struct HttpsRequest {
    QString url;
    double timeout = 8.0;
    qint64 max_bytes = 2000000;
    // Certificate authorities trusted besides the system's (tests).
    QList<QSslCertificate> extra_ca;
    std::function<bool()> cancelled;
};
// Returns the body of a successful reply; throws FeedError otherwise.
QByteArray https_get(const HttpsRequest &request);

// Events of the queue.
struct FeedEvent {
    enum class Kind { Status, Rotation, Spot };
    Kind kind = Kind::Status;
    QString name;   // source or node name
    QString state;  // status: waiting, connecting, connected, receiving, closed, error
    QString error;  // status error text
    int position = 0;
    int count = 0;
    ry::Spot spot;
};

// Times of the feeds, in seconds (tests shorten them).
struct FeedTiming {
    double connect = 5.0;
    double fetch = 8.0;
    double receive = 0.5;
    double login_wait = 2.0;
    double command_wait = 1.0;
    double backoff_start = 5.0;
    double backoff_max = 120.0;
    double http_max_delay = 3600.0;
    // Every wait between sessions, turns and polls is multiplied by this.
    double wait_scale = 1.0;
    // Certificate authorities trusted besides the system's (tests).
    QList<QSslCertificate> extra_ca;
    // Called with each wait between sessions or polls before it starts
    // (source name, unscaled seconds).
    std::function<void(const QString &, double)> on_wait;
};

class RadarFeeds {
public:
    static constexpr std::size_t QUEUE_CAPACITY = 2048;

    // Throws ravelk::Error "callsign" unless call is capital letters and
    // digits, optionally in groups separated by single slashes.
    RadarFeeds(FeedConfig config, const QString &call, FeedTiming timing = {});
    ~RadarFeeds();
    RadarFeeds(const RadarFeeds &) = delete;
    RadarFeeds &operator=(const RadarFeeds &) = delete;

    // Starts the threads; a second call does nothing.
    void start();
    // Sets the stop flag, shuts the open sockets down and waits a short
    // bounded time for the threads; a thread still in a bounded step is
    // left to end by itself.
    void stop();
    // Up to max events from the queue, oldest first.
    std::vector<FeedEvent> take(std::size_t max);
    std::size_t dropped() const;

    // Forgets the process-wide next-poll times (tests).
    static void reset_poll_times_for_tests();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::vector<std::thread> threads_;
    bool started_ = false;
};

// ---- template implementation --------------------------------------------------

namespace detail {
// Registers key as running; false when it already runs.
bool register_key(const QString &key);
void release_key(const QString &key);
void start_daemon(std::function<void()> body, const char *name);
} // namespace detail

template <class T>
T bounded_io(const QString &key, std::function<T()> work, const std::atomic<bool> &stop, double timeout,
             std::function<void(T &)> close_late)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool gone = false;
        std::optional<T> result;
        std::exception_ptr error;
    };
    if (!detail::register_key(key))
        throw FeedError(QStringLiteral("Previous connection is still resolving"));
    auto shared = std::make_shared<Shared>();
    try {
        detail::start_daemon(
            [shared, key, work = std::move(work), close_late]() mutable {
                std::optional<T> result;
                std::exception_ptr error;
                try {
                    result.emplace(work());
                } catch (...) {
                    error = std::current_exception();
                }
                {
                    std::unique_lock lock(shared->mutex);
                    if (!shared->gone) {
                        shared->result = std::move(result);
                        shared->error = error;
                        shared->done = true;
                        lock.unlock();
                        shared->cv.notify_all();
                    } else {
                        lock.unlock();
                        if (result && close_late)
                            close_late(*result);
                    }
                }
                detail::release_key(key);
            },
            "RAVELK-FeedIO");
    } catch (...) {
        detail::release_key(key);
        throw;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    std::unique_lock lock(shared->mutex);
    while (!shared->done && !stop.load() && std::chrono::steady_clock::now() < deadline)
        shared->cv.wait_for(lock, std::chrono::milliseconds(50));
    if (shared->done) {
        if (shared->error)
            std::rethrow_exception(shared->error);
        return std::move(*shared->result);
    }
    shared->gone = true;
    throw FeedError(stop.load() ? QStringLiteral("Connection stopped") : QStringLiteral("Connection timed out"));
}

} // namespace ravelk::ry
