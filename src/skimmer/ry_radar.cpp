/*
 * Gathers spots from telnet nodes and HTTPS sources on background threads and queues them, with
 * status and rotation events, until the caller drains them with take. load_sources turns a JSON
 * file into a checked FeedConfig, which the RadarFeeds constructor stores together with the
 * callsign. start then runs one thread that rotates through the RBN nodes and one for each enabled
 * cluster. The threads share a State held by shared_ptr, so it outlives the RadarFeeds object when
 * a thread has to be detached. stop raises a flag that is not cleared again, wakes the waits,
 * shuts the open sockets and gives the threads one second.
 */
#include "skimmer/ry_radar.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "platform/net_socket.h"
#include "platform/thread_name.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <map>
#include <set>
#include <unistd.h>

// Q_INIT_RESOURCE cannot be used inside a namespace, so the wrapper stands at file scope.
// default_sources calls it before it opens the resource.
static void register_skimmer_data() { Q_INIT_RESOURCE(skimmer_data); }

namespace ravelk::ry {

// ---- source file ----------------------------------------------------------------

namespace {

// The cluster node that no longer serves RBN spots, and the RBN service's
// own telnet entry that takes its place.
Json retired_node()
{
    return Json{{"name", "RBN / Cluster 7373"},
                {"host", "arcluster.reversebeacon.net"},
                {"port", 7373},
                {"commands", Json::array({"set dx filt"})},
                {"enabled", true}};
}

Json official_node()
{
    return Json{{"name", "RBN / Official"},
                {"host", "telnet.reversebeacon.net"},
                {"port", 7000},
                {"commands", Json::array()},
                {"enabled", true}};
}

// Matches only an entry equal to the retired node in all five fields. One that the user changed,
// say with enabled false or another command, is left alone.
bool is_retired(const Json &entry)
{
    // With the size fixed at five, finding the five expected keys below also proves that there is
    // no extra one.
    if (!entry.is_object() || entry.size() != 5)
        return false;
    const Json retired = retired_node();
    for (auto it = retired.begin(); it != retired.end(); ++it) {
        if (!entry.contains(it.key()))
            return false;
        const Json &value = entry[it.key()];
        // Json compares numbers by value across types, so the types are checked first: 7373.0 is
        // refused. Signed and unsigned integers count as the same, because the parser stores 7373
        // as unsigned while the literal above is signed.
        if (value.type() != it.value().type() && !(value.is_number_integer() && it.value().is_number_integer()))
            return false;
        if (value != it.value())
            return false;
    }
    return true;
}

bool number_in(const Json &value, double low, double high)
{
    return value.is_number() && value.get<double>() >= low && value.get<double>() <= high;
}

// Turns one JSON entry into a FeedSource and throws at the first field that breaks a rule. The
// label leads the message, as in "clusters[2]: port". Optional fields that are absent keep the
// defaults of FeedSource.
FeedSource check_entry(const Json &entry, const QString &label, bool rbn)
{
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
        throw Error(label);
    FeedSource source;
    source.name = QString::fromStdString(entry["name"].get<std::string>());
    if (entry.contains("enabled")) {
        if (!entry["enabled"].is_boolean())
            throw Error(label + QStringLiteral(": enabled"));
        source.enabled = entry["enabled"].get<bool>();
    }
    // RBN nodes are always visited over telnet, whatever their transport.
    source.http = !rbn && entry.contains("transport") && entry["transport"] == "http";
    // An HTTP source returns from this branch, so its host, port and commands are not looked at. A
    // transport other than "http" falls through to the telnet rules.
    if (source.http) {
        const QString url = entry.contains("url") && entry["url"].is_string()
                                ? QString::fromStdString(entry["url"].get<std::string>())
                                : QString();
        const QUrl parsed(url, QUrl::StrictMode);
        // A missing or non-string url arrives here as an empty string and fails on the scheme and
        // the host.
        if (!parsed.isValid() || parsed.scheme().toLower() != u"https" || parsed.host().isEmpty())
            throw Error(label + QStringLiteral(": https"));
        source.url = url;
        if (entry.contains("interval")) {
            if (!number_in(entry["interval"], 90, 86400))
                throw Error(label + QStringLiteral(": interval"));
            source.interval = entry["interval"].get<double>();
        }
        return source;
    }
    static const QRegularExpression host_rule(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.\\-]{0,252}$"));
    const QString host = entry.contains("host") && entry["host"].is_string()
                             ? QString::fromStdString(entry["host"].get<std::string>())
                             : QString();
    if (!host_rule.match(host).hasMatch())
        throw Error(label + QStringLiteral(": host"));
    source.host = host;
    // The integer test comes first, so a string or 7000.0 is refused before get is called on it.
    if (!entry.contains("port") || !entry["port"].is_number_integer() || entry["port"].get<std::int64_t>() < 1
        || entry["port"].get<std::int64_t>() > 65535)
        throw Error(label + QStringLiteral(": port"));
    source.port = int(entry["port"].get<std::int64_t>());
    if (entry.contains("commands")) {
        const Json &commands = entry["commands"];
        if (!commands.is_array())
            throw Error(label + QStringLiteral(": commands"));
        for (const Json &command : commands) {
            if (!command.is_string())
                throw Error(label + QStringLiteral(": commands"));
            const QString text = QString::fromStdString(command.get<std::string>());
            // telnet_session ends each command with its own CR LF; a break inside the text would
            // reach the node as two lines. Non-ASCII characters are not refused here but when the
            // command is sent.
            if (text.contains(u'\r') || text.contains(u'\n'))
                throw Error(label + QStringLiteral(": commands"));
            source.commands << text;
        }
    }
    return source;
}

// Writes the file and forces it to disk with fsync before returning, so that a caller may rename
// it into place afterwards. When a step fails, the partial file is removed and IoError is thrown.
void write_synced(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !file.flush() || ::fsync(file.handle()) != 0) {
        const QString reason = file.errorString();
        file.close();
        QFile::remove(path);
        throw IoError(reason + QStringLiteral(": ") + path, path);
    }
    file.close();
}

} // namespace

QString default_sources_path() { return paths::app_root() + QStringLiteral("/config/ry_radar_sources.json"); }

QByteArray default_sources()
{
    // The resource is registered once per process, even when several threads ask for the defaults
    // at the same time.
    static std::once_flag once;
    std::call_once(once, register_skimmer_data);
    QFile file(QStringLiteral(":/ravelk/data/ry_radar_sources.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(file.errorString() + QStringLiteral(": ry_radar_sources.json"));
    return file.readAll();
}

FeedConfig load_sources(const QString &given)
{
    // Works in three steps: create the file from the built-in defaults when it does not exist,
    // parse and check everything, then replace retired nodes on disk and in the result. Nothing is
    // migrated in a file that fails a check.
    const QString path = given.isEmpty() ? default_sources_path() : given;
    const QString file_name = QFileInfo(path).fileName();
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // NewOnly: a file that appeared in between is kept as it is.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QByteArray bytes = default_sources();
            if (file.write(bytes) != bytes.size() || !file.flush()) {
                file.close();
                file.remove();
                throw IoError(file.errorString() + QStringLiteral(": ") + path, path);
            }
        } else if (!QFileInfo::exists(path)) {
            throw IoError(file.errorString() + QStringLiteral(": ") + path, path);
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(file.errorString() + QStringLiteral(": ") + path, path);
    // The raw bytes are kept after parsing because the migration below writes them unchanged as
    // the backup.
    const QByteArray bytes = file.readAll();
    file.close();
    Json data;
    try {
        data = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const std::exception &) {
        throw Error(file_name + QStringLiteral(": JSON"));
    }
    // Numbers compare by value, so a schema of 1.0 passes as well.
    if (!data.is_object() || !data.contains("schema") || !data["schema"].is_number() || data["schema"] != 1)
        throw Error(file_name + QStringLiteral(": schema"));
    FeedConfig config;
    for (const char *group : {"rbn", "clusters"}) {
        const QString name = QString::fromLatin1(group);
        const Json list = data.contains(group) ? data[group] : Json::array();
        // A missing group has become an empty list by now and is accepted; more than 20 entries
        // reject the whole file.
        if (!list.is_array() || list.size() > 20)
            throw Error(name);
        std::vector<FeedSource> &out = name == u"rbn" ? config.rbn : config.clusters;
        for (std::size_t i = 0; i < list.size(); ++i)
            out.push_back(check_entry(list[i], QStringLiteral("%1[%2]").arg(name).arg(i), name == u"rbn"));
    }
    if (data.contains("dwell")) {
        if (!number_in(data["dwell"], 10, 3600))
            throw Error(QStringLiteral("dwell"));
        config.dwell = data["dwell"].get<double>();
    }

    bool migrated = false;
    // config.rbn[i] belongs to data["rbn"][i], since the loop above pushed one source for each
    // entry, disabled ones included. Both must be replaced together or the running configuration
    // would differ from the file.
    if (data.contains("rbn"))
        for (std::size_t i = 0; i < data["rbn"].size(); ++i)
            if (is_retired(data["rbn"][i])) {
                data["rbn"][i] = official_node();
                config.rbn[i] = check_entry(data["rbn"][i], QString(), true);
                migrated = true;
            }
    if (migrated) {
        const QString backup = path + QStringLiteral(".pre-fix4.bak");
        // An existing backup is kept, so it still holds the contents from before the first
        // migration.
        if (!QFileInfo::exists(backup))
            write_synced(backup, bytes);
        const QString temp = path + QStringLiteral(".tmp");
        write_synced(temp, QByteArray::fromStdString(data.dump(2)) + '\n');
        // The new text goes to a temporary file first, and rename swaps it in as one step. A
        // reader sees either the old file or the new one, not a half-written mixture.
        if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
            QFile::remove(temp);
            throw IoError(QStringLiteral("rename: ") + path, path);
        }
    }
    return config;
}

// ---- telnet ---------------------------------------------------------------------

std::pair<QString, QByteArray> TelnetText::feed(const QByteArray &raw)
{
    // Separates the text from the telnet commands and returns it with the bytes to send back.
    // state_, command_ and pending_ last from call to call, so a command or character split
    // between two chunks is continued by the next one.
    constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
    QByteArray text;
    QByteArray reply;
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        switch (state_) {
        case State::Data:
            if (byte == IAC)
                state_ = State::Command;
            else
                text.append(c);
            break;
        case State::Command:
            if (byte >= WILL && byte <= DONT) {
                command_ = byte;
                state_ = State::Option;
            } else if (byte == SB) {
                state_ = State::Sub;
            } else {
                // A doubled IAC stands for one data byte of 255. Other two-byte commands are
                // dropped.
                if (byte == IAC)
                    text.append(c);
                state_ = State::Data;
            }
            break;
        case State::Option:
            // Every option is refused: WILL is answered by DONT and DO by WONT, so FF FB 01 gives
            // the reply FF FE 01. WONT and DONT get no answer, which avoids endless replies.
            if (command_ == WILL)
                reply.append(char(IAC)).append(char(DONT)).append(c);
            else if (command_ == DO)
                reply.append(char(IAC)).append(char(WONT)).append(c);
            state_ = State::Data;
            break;
        case State::Sub:
            if (byte == IAC)
                state_ = State::SubIac;
            break;
        case State::SubIac:
            // Only IAC SE ends a subnegotiation. Another byte after IAC leads back into it, and
            // its contents do not reach the text.
            state_ = byte == SE ? State::Data : State::Sub;
            break;
        }
    }
    // The decoder starts afresh in each call, so it cannot remember half a character itself;
    // pending_ does that.
    QStringDecoder decoder(QStringDecoder::Utf8);
    pending_.append(text);
    // Keep an unfinished UTF-8 sequence at the end for the next chunk.
    qsizetype keep = 0;
    // Looks back over at most four bytes for the last lead byte. If a chunk ends in C3, two bytes
    // are needed and one is there, so keep is 1; when A9 follows in the next chunk, the two are
    // decoded together.
    for (qsizetype i = pending_.size() - 1; i >= 0 && i >= pending_.size() - 4; --i) {
        const auto b = static_cast<unsigned char>(pending_[i]);
        if ((b & 0xC0) == 0x80)
            continue;
        if (b >= 0xC0 && b < 0xF8) {
            const int need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            if (pending_.size() - i < need)
                keep = pending_.size() - i;
        }
        break;
    }
    const QByteArray whole = pending_.left(pending_.size() - keep);
    pending_ = pending_.right(keep);
    return {decoder.decode(whole), reply};
}

// ---- process-wide state ----------------------------------------------------------

namespace {

// State shared by all RadarFeeds objects of the process and guarded by its mutex: the keys claimed
// through register_key, and the earliest next poll for each URL.
struct Registry {
    std::mutex mutex;
    std::set<QString> running;
    std::map<QString, std::chrono::steady_clock::time_point> next_poll;
};

// Never destroyed: daemon threads may still reach it at exit.
Registry &registry()
{
    static Registry *instance = new Registry;
    return *instance;
}

} // namespace

namespace detail {

// Returns false when the key is already claimed. Such a caller does not own it and must not
// release it, or it would drop the claim of another.
bool register_key(const QString &key)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return r.running.insert(key).second;
}

void release_key(const QString &key)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.running.erase(key);
}

// Nothing can join the thread, so body must own whatever it uses. Only the pointer of name is
// captured, so the text must outlive the start, as a literal does. An exception that leaves body
// ends the process.
void start_daemon(std::function<void()> body, const char *name)
{
    std::thread([body = std::move(body), name] {
        platform::set_current_thread_name(name);
        body();
    }).detach();
}

} // namespace detail

// Poll times outlive a RadarFeeds object; without this a new http_poller on the same URL would
// first wait out the time left by an earlier one.
void RadarFeeds::reset_poll_times_for_tests()
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.next_poll.clear();
}

// ---- HTTPS ------------------------------------------------------------------------

QByteArray https_get(const HttpsRequest &request)
{
    // Fetches on the calling thread and blocks it in a local event loop until the reply ends. A
    // successful body that is too large comes back cut to max_bytes + 1 bytes, so its length shows
    // the caller that the limit was passed.
    const QUrl url(request.url);
    if (url.scheme().toLower() != u"https")
        throw FeedError(QStringLiteral("https only"));
    QNetworkAccessManager manager;
    QNetworkRequest get(url);
    get.setRawHeader("User-Agent", "RAVELK/1.27");
    get.setRawHeader("Accept", "application/xml,text/xml");
    // Redirects are followed, but not from https down to http.
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    get.setTransferTimeout(int(request.timeout * 1000));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The extra certificates are added to the default ones and do not replace them.
    if (!request.extra_ca.isEmpty())
        ssl.addCaCertificates(request.extra_ca);
    get.setSslConfiguration(ssl);

    QNetworkReply *reply = manager.get(get);
    QByteArray body;
    bool too_large = false;
    bool timed_out = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        // Asks for one byte more than is allowed, because only that byte tells a body of exactly
        // max_bytes from a larger one.
        body.append(reply->read(request.max_bytes + 1 - body.size()));
        if (body.size() > request.max_bytes) {
            too_large = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer watch;
    // This deadline covers the whole request. The transfer timeout set above starts again whenever
    // bytes arrive, so a server sending slowly could outlast it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(request.timeout);
    QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
        // Cancellation takes the same way out as the deadline and also ends in "Connection timed
        // out". http_poller checks its stop flag before it reports an error, so a stop does not
        // show up as one.
        if ((request.cancelled && request.cancelled()) || std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            reply->abort();
        }
    });
    watch.start(50);
    // A quit that comes before exec has no effect, so a reply that is already finished must skip
    // the loop.
    if (!reply->isFinished())
        loop.exec();
    watch.stop();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<QByteArray> retry_after;
    if (reply->hasRawHeader("Retry-After"))
        retry_after = reply->rawHeader("Retry-After");
    // Must come before the error test: abort leaves an error on the reply, and the oversized body
    // would be lost to it. A large body with a status outside 200 to 299 goes on to the error
    // path.
    if (too_large && status.toInt() >= 200 && status.toInt() < 300) {
        delete reply;
        return body;
    }
    if (timed_out) {
        delete reply;
        throw FeedError(QStringLiteral("Connection timed out"));
    }
    if (reply->error() != QNetworkReply::NoError) {
        QString message = reply->errorString();
        if (status.isValid())
            message = QStringLiteral("HTTP %1: ").arg(status.toInt()) + message;
        delete reply;
        throw FeedError(message, retry_after);
    }
    // Takes what arrived after the last readyRead, still within max_bytes + 1.
    body.append(reply->read(request.max_bytes + 1 - body.size()));
    delete reply;
    return body;
}

// ---- feeds --------------------------------------------------------------------------

struct RadarFeeds::State {
    // config, call and timing are set in the constructor before a thread exists and only read
    // afterwards, so they need no lock.
    FeedConfig config;
    QString call;
    FeedTiming timing;
    std::atomic<bool> stop{false};
    std::mutex wait_mutex;
    std::condition_variable wait_cv;

    std::mutex lock; // open sockets
    // A session adds its socket once connected and removes it on its way out. In between stop can
    // shut it down, which ends a blocked receive.
    std::set<std::shared_ptr<platform::TcpSocket>> open;

    std::mutex queue_mutex;
    std::deque<FeedEvent> events;
    std::size_t dropped = 0;

    std::mutex live_mutex;
    std::condition_variable live_cv;
    // Threads started and not yet finished; stop waits for zero.
    int live = 0;

    void put(FeedEvent event)
    {
        // Spots are not logged, nor is anything once stopping has begun. A failure of the log is
        // swallowed so that the event still reaches the queue, and the queue lock is taken only
        // after logging.
        if (event.kind != FeedEvent::Kind::Spot && !stop.load()) {
            QString line = event.kind == FeedEvent::Kind::Status
                               ? QStringLiteral("status %1: %2").arg(event.name, event.state)
                               : QStringLiteral("rotation %1/%2: %3").arg(event.position).arg(event.count).arg(event.name);
            if (!event.error.isEmpty())
                line += QStringLiteral(" (") + event.error + u')';
            try {
                diagnostics::event("ry_radar", line);
            } catch (...) {
            }
        }
        std::lock_guard guard(queue_mutex);
        // A full queue refuses the new event and keeps the older ones.
        if (events.size() >= QUEUE_CAPACITY) {
            ++dropped;
            return;
        }
        events.push_back(std::move(event));
    }
    void status(const QString &name, const QString &state, const QString &error = {})
    {
        FeedEvent event;
        event.name = name;
        event.state = state;
        event.error = error;
        put(std::move(event));
    }
    // Waits `seconds` (scaled), ending at once when stopping.
    void wait(const QString &name, double seconds)
    {
        // The hook receives the unscaled time: with 90 seconds and a wait_scale of 0.01 it is told
        // 90 while the thread waits 0.9 s.
        if (timing.on_wait)
            timing.on_wait(name, seconds);
        wait_scaled(seconds * timing.wait_scale);
    }
    void wait_scaled(double seconds)
    {
        std::unique_lock guard(wait_mutex);
        // The predicate ends the wait at once when stop was set before it began, and sends the
        // thread back to waiting after a spurious wake-up. Negative times count as zero.
        wait_cv.wait_for(guard, std::chrono::duration<double>(std::max(0.0, seconds)), [this] { return stop.load(); });
    }
};

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs one connection from connect to close and turns failures into an "error" status instead of
// throwing them. Without a deadline it lasts until stop or a failure; rbn only chooses the final
// status word.
void telnet_session(const std::shared_ptr<RadarFeeds::State> &st, const FeedSource &source,
                    std::optional<Clock::time_point> deadline, bool rbn)
{
    using platform::TcpSocket;
    st->status(source.name, QStringLiteral("connecting"));
    std::shared_ptr<TcpSocket> socket;
    bool failed = false;
    try {
        const std::string host = source.host.toStdString();
        const int port = source.port;
        const double limit = st->timing.connect;
        // The connect task holds the state weakly and so does not keep it alive. A state that is
        // gone counts as cancelled.
        std::weak_ptr<RadarFeeds::State> weak = st;
        socket = bounded_io<std::shared_ptr<TcpSocket>>(
            QStringLiteral("tcp|%1|%2").arg(source.host).arg(port),
            [host, port, limit, weak] {
                return TcpSocket::connect(host, port, limit, [weak] {
                    auto state = weak.lock();
                    return !state || state->stop.load();
                });
            },
            st->stop, limit, [](std::shared_ptr<TcpSocket> &late) { late->shutdown(); });
        {
            std::lock_guard guard(st->lock);
            // stop sets the flag before it takes this lock to walk the open sockets. So either it
            // finds the socket in the set or the flag is seen here; without the check a socket
            // added after the walk would be missed.
            if (st->stop.load()) {
                socket->shutdown();
                return;
            }
            st->open.insert(socket);
        }
        // The timeout brings the loop round even when the node is silent, so stop, the deadline
        // and the login and command timers are still checked.
        socket->set_timeout(st->timing.receive);
        st->status(source.name, QStringLiteral("connected"));
        const Clock::time_point connected_at = Clock::now();
        std::optional<Clock::time_point> login_at;
        bool commands_sent = false;
        TelnetText filter;
        QString buffer;
        static const QRegularExpression prompt(QStringLiteral("(?:login|call|callsign)[^\\n]{0,30}:\\s*$"),
                                               QRegularExpression::CaseInsensitiveOption);
        const QByteArray login = st->call.toLatin1() + "\r\n";
        while (!st->stop.load() && (!deadline || Clock::now() < *deadline)) {
            QByteArray raw;
            try {
                raw = socket->receive(16384);
                // An empty result means that the other side closed. A timeout arrives as an
                // exception instead, leaves raw empty and lets the rest of the loop run.
                if (raw.isEmpty()) {
                    if (st->stop.load())
                        break;
                    throw FeedError(QStringLiteral("Server closed the connection"));
                }
            } catch (const platform::SocketTimeout &) {
            }
            auto [text, reply] = filter.feed(raw);
            if (!reply.isEmpty())
                socket->send_all(reply);
            // CR LF becomes two line ends and so yields an extra empty line.
            buffer += text.replace(u'\r', u'\n');
            // Tested before the finished lines are taken out of the buffer, because the pattern
            // also accepts a line break after the colon. A prompt such as "login: " has no line
            // end and would not come through the line loop at all.
            if (!login_at && prompt.match(buffer).hasMatch()) {
                socket->send_all(login);
                login_at = Clock::now();
            }
            qsizetype end;
            while ((end = buffer.indexOf(u'\n')) >= 0) {
                const QString line = buffer.left(end);
                buffer.remove(0, end + 1);
                if (std::optional<Spot> spot = parse_telnet(line, source.name)) {
                    FeedEvent event;
                    event.kind = FeedEvent::Kind::Spot;
                    event.name = source.name;
                    event.spot = *spot;
                    st->put(std::move(event));
                    st->status(source.name, QStringLiteral("receiving"));
                }
            }
            // Limits an unfinished line. The tail is kept because the prompt is looked for at the
            // end of the buffer.
            if (buffer.size() > 8192)
                buffer = buffer.right(8192);
            // A node whose prompt was not recognised gets the callsign anyway after login_wait
            // seconds.
            if (!login_at && seconds_since(connected_at) > st->timing.login_wait) {
                socket->send_all(login);
                login_at = Clock::now();
            }
            // Commands go out once per connection, command_wait seconds after the login. A
            // non-ASCII command ends the session with an error, after those ahead of it were sent.
            if (login_at && !commands_sent && seconds_since(*login_at) > st->timing.command_wait) {
                commands_sent = true;
                for (const QString &command : source.commands) {
                    for (QChar c : command)
                        if (c.unicode() > 127)
                            throw FeedError(QStringLiteral("Command is not ASCII: ") + command);
                    socket->send_all(command.toLatin1() + "\r\n");
                }
            }
        }
    } catch (const std::exception &error) {
        failed = true;
        // Shutting the sockets in stop makes pending calls fail, so errors during a stop are not
        // reported.
        if (!st->stop.load())
            st->status(source.name, QStringLiteral("error"), QString::fromUtf8(error.what()));
    }
    if (socket) {
        std::lock_guard guard(st->lock);
        st->open.erase(socket);
        socket->shutdown();
    }
    // After a failure "error" stays the last status and is not covered by "waiting" or "closed".
    if (!failed)
        st->status(source.name, rbn ? QStringLiteral("waiting") : QStringLiteral("closed"));
}

// Visits the enabled nodes in turn, one connection at a time, until stop. With none enabled the
// thread ends at once.
void rbn_cycle(const std::shared_ptr<RadarFeeds::State> &st)
{
    std::vector<FeedSource> nodes;
    for (const FeedSource &node : st->config.rbn)
        if (node.enabled)
            nodes.push_back(node);
    for (const FeedSource &node : nodes)
        st->status(node.name, QStringLiteral("waiting"));
    while (!nodes.empty() && !st->stop.load()) {
        for (std::size_t i = 0; i < nodes.size() && !st->stop.load(); ++i) {
            FeedEvent rotation;
            rotation.kind = FeedEvent::Kind::Rotation;
            rotation.name = nodes[i].name;
            rotation.position = int(i) + 1;
            rotation.count = int(nodes.size());
            st->put(std::move(rotation));
            const double dwell = st->config.dwell * st->timing.wait_scale;
            const Clock::time_point end =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dwell));
            telnet_session(st, nodes[i], end, true);
            if (st->timing.on_wait)
                st->timing.on_wait(nodes[i].name, st->config.dwell);
            // Waits out the rest of the turn, so a node that fails early does not shorten it: with
            // a dwell of 60, a scale of 0.5 and a failure after 5 s, 25 s remain. The end is
            // already scaled, so wait would scale it twice.
            st->wait_scaled(std::chrono::duration<double>(end - Clock::now()).count());
        }
    }
}

void persistent_cluster(const std::shared_ptr<RadarFeeds::State> &st, const FeedSource &source)
{
    double backoff = st->timing.backoff_start;
    while (!st->stop.load()) {
        telnet_session(st, source, std::nullopt, false);
        if (st->stop.load())
            break;
        st->wait(source.name, backoff);
        // With a start of 5 and a maximum of 60 the pauses run 5, 10, 20, 40, 60.
        backoff = std::min(backoff * 2, st->timing.backoff_max);
    }
}

// Polls one URL until stop. The next poll time is kept in the registry under the URL, so stopping
// and starting the feeds again does not bring the next request forward.
void http_poller(const std::shared_ptr<RadarFeeds::State> &st, const FeedSource &source)
{
    Registry &r = registry();
    double delay = source.interval;
    auto set_next = [&](double seconds) {
        std::lock_guard guard(r.mutex);
        r.next_poll[source.url] = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds * st->timing.wait_scale));
    };
    while (!st->stop.load()) {
        // The time is copied out under the lock and waited for without it; otherwise one poller
        // would hold up the others for its whole wait.
        std::optional<Clock::time_point> next;
        {
            std::lock_guard guard(r.mutex);
            if (auto found = r.next_poll.find(source.url); found != r.next_poll.end())
                next = found->second;
        }
        if (next)
            st->wait_scaled(std::chrono::duration<double>(*next - Clock::now()).count());
        if (st->stop.load())
            break;
        // Booked before the fetch, so the interval holds for this URL even when a stop cuts the
        // fetch short.
        set_next(source.interval);
        try {
            HttpsRequest request;
            request.url = source.url;
            request.timeout = st->timing.fetch;
            request.extra_ca = st->timing.extra_ca;
            std::weak_ptr<RadarFeeds::State> weak = st;
            request.cancelled = [weak] {
                auto state = weak.lock();
                return !state || state->stop.load();
            };
            const QByteArray body = bounded_io<QByteArray>(
                QStringLiteral("http|") + source.url, [request] { return https_get(request); }, st->stop,
                st->timing.fetch);
            const std::vector<Spot> spots = parse_jcluster(body, source.name);
            for (const Spot &spot : spots) {
                FeedEvent event;
                event.kind = FeedEvent::Kind::Spot;
                event.name = source.name;
                event.spot = spot;
                st->put(std::move(event));
            }
            st->status(source.name, QStringLiteral("connected"));
            delay = source.interval;
        } catch (const std::exception &error) {
            if (st->stop.load())
                break;
            st->status(source.name, QStringLiteral("error"), QString::fromUtf8(error.what()));
            // Doubles on each failure: an interval of 300 gives 600, then 1200, up to
            // http_max_delay. A success sets it back to the interval.
            delay = std::min(st->timing.http_max_delay, std::max(source.interval, 2 * delay));
            if (const auto *feed_error = dynamic_cast<const FeedError *>(&error); feed_error && feed_error->retry_after) {
                static const QRegularExpression digits(QStringLiteral("^\\d+$"));
                const QString value = QString::fromLatin1(feed_error->retry_after->trimmed());
                // Only the form in whole seconds is used, and it can only lengthen the pause: at a
                // delay of 600, "3600" gives 3600 and "30" leaves 600. It is capped at 86400 but
                // may exceed http_max_delay.
                if (digits.match(value).hasMatch())
                    delay = std::max(delay, std::min(value.left(9).toDouble(), 86400.0));
            }
        }
        set_next(delay);
        st->wait(source.name, delay);
    }
}

} // namespace

RadarFeeds::RadarFeeds(FeedConfig config, const QString &call, FeedTiming timing)
    : state_(std::make_shared<State>())
{
    // Capital letters and digits in groups joined by single slashes: "A1A/P" passes, while "a1a",
    // "A1A/" and an empty text throw.
    static const QRegularExpression call_rule(QStringLiteral("^[A-Z0-9]+(?:/[A-Z0-9]+)*$"));
    if (!call_rule.match(call).hasMatch())
        throw Error(QStringLiteral("callsign"));
    state_->config = std::move(config);
    state_->call = call;
    state_->timing = std::move(timing);
}

// May block for about a second while stop waits for the threads.
RadarFeeds::~RadarFeeds() { stop(); }

void RadarFeeds::start()
{
    // An object can be started only once, also after stop. threads_ has no lock, so start and stop
    // must not run at the same time.
    if (started_)
        return;
    started_ = true;
    diagnostics::event("ry_radar", QStringLiteral("start begin"));
    auto run = [this](std::function<void(const std::shared_ptr<State> &)> body) {
        std::shared_ptr<State> st = state_;
        {
            std::lock_guard guard(st->live_mutex);
            // Counted before the thread exists; otherwise stop could read zero while a thread had
            // yet to begin.
            ++st->live;
        }
        // The thread owns a reference to the state and does not touch the RadarFeeds object, which
        // may be gone when a detached thread finishes.
        threads_.emplace_back([st, body = std::move(body)] {
            platform::set_current_thread_name("RAVELK-Radar");
            try {
                body(st);
            } catch (...) {
            }
            {
                std::lock_guard guard(st->live_mutex);
                --st->live;
            }
            st->live_cv.notify_all();
        });
    };
    run(rbn_cycle);
    for (const FeedSource &source : state_->config.clusters) {
        if (!source.enabled)
            continue;
        if (source.http)
            run([source](const std::shared_ptr<State> &st) { http_poller(st, source); });
        else
            run([source](const std::shared_ptr<State> &st) { persistent_cluster(st, source); });
    }
    diagnostics::event("ry_radar", QStringLiteral("start end"));
}

void RadarFeeds::stop()
{
    // The first call goes through even without threads; a later one returns here once the threads
    // have been dealt with.
    if (state_->stop.exchange(true) && threads_.empty())
        return;
    diagnostics::event("ry_radar", QStringLiteral("stop begin"));
    {
        // The empty locked block matters: a waiter that has just read the flag as false holds this
        // mutex until it sleeps. Without the lock the notification could fall in between and be
        // lost, and the thread would wait its full time.
        std::lock_guard guard(state_->wait_mutex);
    }
    state_->wait_cv.notify_all();
    {
        std::lock_guard guard(state_->lock);
        for (const auto &socket : state_->open)
            socket->shutdown();
    }
    bool ended;
    {
        std::unique_lock guard(state_->live_mutex);
        // One second for all threads together, not for each.
        ended = state_->live_cv.wait_for(guard, std::chrono::seconds(1), [this] { return state_->live == 0; });
    }
    for (std::thread &thread : threads_) {
        // Joining is quick when every thread has counted itself out. Otherwise one may still be
        // stuck in a blocking call, and detaching keeps stop from hanging on it.
        if (ended)
            thread.join();
        else
            thread.detach();
    }
    threads_.clear();
    diagnostics::event("ry_radar", QStringLiteral("stop end"));
}

// Hands over at most max events, oldest first, and does not wait when there are none. Events still
// queued can be taken after stop.
std::vector<FeedEvent> RadarFeeds::take(std::size_t max)
{
    std::lock_guard guard(state_->queue_mutex);
    std::vector<FeedEvent> out;
    while (out.size() < max && !state_->events.empty()) {
        out.push_back(std::move(state_->events.front()));
        state_->events.pop_front();
    }
    return out;
}

// A running total; take does not reset it.
std::size_t RadarFeeds::dropped() const
{
    std::lock_guard guard(state_->queue_mutex);
    return state_->dropped;
}

} // namespace ravelk::ry
