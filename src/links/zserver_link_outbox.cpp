// The Z-Server link's outbox and its worker thread. A QSO enters the
// outbox file first; the worker delivers the head entry, reads it back and
// removes it only when the server shows the same record under its
// identifier. An entry that may already have reached the server is looked
// up before it is sent again, so a record is never registered twice.
#include "core/diagnostics.h"
#include "links/link_settings.h"
#include "links/zserver_link.h"
#include "logbook/adif.h"
#include "logbook/log_files.h"
#include "platform/net_socket.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <set>

namespace ravelk::zserver_link {

// The state that the link object and its worker thread have in common. Both hold it by shared
// pointer, so a worker that outlives the link object still has valid data. `lock` guards the
// settings, entries and status; the events and `running` synchronise themselves.
struct ZServerLink::Shared {
    QString path;
    Timing timing;

    mutable std::recursive_mutex lock;
    // The checked options as stored, and the same as a record.
    Json options = default_options();
    ZServerLinkSettings settings;
    std::vector<OutboxEntry> entries;
    QString state = QStringLiteral("zlink.disabled");
    QString detail;
    std::optional<QString> load_error;
    // Raised by configure() when the options differ. The worker compares it with the number its
    // connection was opened under to see that the connection is out of date.
    std::int64_t generation = 0;
    int confirmed = 0;

    // Ends the worker and interrupts its reads; `wake` only cuts a wait short and leaves the
    // worker running.
    std::shared_ptr<Event> cancelled = std::make_shared<Event>();
    std::shared_ptr<Event> wake = std::make_shared<Event>();

    // The worker thread, started and ended by the owner's thread only.
    std::thread thread;
    // Set as the worker's last act, so close() can wait with a time limit, which a plain join
    // cannot do.
    std::shared_ptr<Event> finished = std::make_shared<Event>();
    std::atomic<bool> running{false};

    // Guards only `sock`, the handle through which another thread can shut down a connection the
    // worker is blocked on.
    std::mutex sock_lock;
    std::shared_ptr<platform::TcpSocket> sock;

    void set_status(const QString &new_state, const QString &new_detail = {})
    {
        bool changed = false;
        {
            std::lock_guard guard(lock);
            changed = state != new_state || detail != new_detail;
            state = new_state;
            detail = new_detail;
        }
        // Written on a change only: the worker repeats its state every round.
        if (changed)
            diagnostics::event("integration", QStringLiteral("Z-Server ") + new_state + QChar(u' ') + new_detail);
    }

    // The pointer is taken out under the lock and shut down after it. The ZConnection may still
    // hold the same socket, so this ends its traffic without destroying the object under it.
    void close_socket()
    {
        std::shared_ptr<platform::TcpSocket> old;
        {
            std::lock_guard guard(sock_lock);
            old.swap(sock);
        }
        if (old)
            old->shutdown();
    }

    void publish_socket(const std::shared_ptr<platform::TcpSocket> &socket)
    {
        std::lock_guard guard(sock_lock);
        sock = socket;
        // Covers a close() that ran just before the socket was stored. It sets the flag first and
        // then looks for a socket, so either it finds this one or the flag is seen here.
        if (cancelled->is_set())
            socket->shutdown();
    }

    // Caller holds lock.
    void save();
    // The identifier bases of the waiting entries, which a new identifier must avoid.
    std::set<std::int64_t> entry_bases() const;
};

namespace {

using Shared = ZServerLink::Shared;

// ---- outbox file -----------------------------------------------------------

QByteArray compact(const Json &value)
{
    // Writes one line with a blank after each comma and colon, as in {"a": 1, "b": [2, 3]}.
    // Containers recurse; single values go through the library's dump, with non-ASCII text kept as
    // UTF-8.
    if (value.is_object()) {
        QByteArray out = "{";
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            out += QByteArray::fromStdString(Json(it.key()).dump(-1, ' ', false)) + ": " + compact(*it);
        }
        return out + "}";
    }
    if (value.is_array()) {
        QByteArray out = "[";
        bool first = true;
        for (const Json &item : value) {
            if (!first)
                out += ", ";
            first = false;
            out += compact(item);
        }
        return out + "]";
    }
    return QByteArray::fromStdString(value.dump(-1, ' ', false));
}

Json entry_json(const OutboxEntry &entry)
{
    // The keys written here are the ones read_entry() requires; change both together.
    Json fields = Json::array();
    for (const QString &field : entry.fields)
        fields.push_back(field.toStdString());
    Json object = Json::object();
    object["fields"] = std::move(fields);
    object["target"] = entry.target;
    object["attempted"] = entry.attempted;
    return object;
}

[[noreturn]] void invalid(const QString &why)
{
    throw ValueError(why);
}

// Digits only, with no sign or blanks, and at most 18 of them so that the value fits. On failure
// `value` may hold a partial number and must not be used.
bool whole_text(const QString &text, std::int64_t &value)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return true;
}

// Rebuilds one entry and refuses whatever the delivery code relies on but the file does not hold.
// The number, counted from 1, goes into the error text. A single bad entry makes the whole outbox
// unreadable, so none is dropped silently.
OutboxEntry read_entry(const Json &item, int number)
{
    const QString where = QStringLiteral("outbox entry %1: ").arg(number);
    if (!item.is_object())
        invalid(where + QStringLiteral("not an object"));
    const Json *fields = item.contains("fields") ? &item["fields"] : nullptr;
    if (!fields || !fields->is_array() || fields->size() != FIELD_COUNT)
        invalid(where + QStringLiteral("fields must be 31 texts"));
    OutboxEntry entry;
    for (const Json &field : *fields) {
        if (!field.is_string())
            invalid(where + QStringLiteral("fields must be 31 texts"));
        entry.fields << QString::fromStdString(field.get<std::string>());
    }
    const QStringList &f = entry.fields;
    std::int64_t band = -1;
    std::int64_t id = 0;
    if (f[0] != QStringLiteral("ZLOGQSODATA:") || f[8] != QStringLiteral("4"))
        invalid(where + QStringLiteral("not a QSO record"));
    // Sixteen bands, so the highest index is 15.
    if (!whole_text(f[9], band) || band > 15)
        invalid(where + QStringLiteral("bad band index"));
    // The same shape new_identifier() produces: above zero, below the limit and ending in 00.
    if (!whole_text(f[ID_FIELD], id) || id <= 0 || id >= ID_LIMIT || id % 100 != 0)
        invalid(where + QStringLiteral("bad QSO identifier"));
    if (!item.contains("attempted") || !item["attempted"].is_boolean())
        invalid(where + QStringLiteral("attempted must be true or false"));
    entry.attempted = item["attempted"].get<bool>();
    bool ok = false;
    QString date = f[1];
    date.replace(u',', u'.').toDouble(&ok);
    if (!ok)
        invalid(where + QStringLiteral("bad date"));
    if (!item.contains("target"))
        invalid(where + QStringLiteral("no target"));
    try {
        // The target goes through the settings check and is cut to the connection keys, so it
        // compares equal to one made by target_of() from live options.
        entry.target = target_of(options_checked(item["target"]));
        // Only the length and encoding checks are wanted here. Their LinkError becomes the same
        // kind of error as the other refusals.
        serialize(entry.fields);
    } catch (const LinkError &e) {
        invalid(where + e.text());
    }
    return entry;
}

std::vector<OutboxEntry> read_outbox(const QString &path)
{
    const QByteArray bytes = log_files::read_all(path);
    if (log_files::has_bom(bytes))
        invalid(QStringLiteral("outbox starts with a byte-order mark"));
    Json top;
    try {
        // Parsed from the raw byte range, so the length comes from the file and not from a
        // terminating NUL.
        top = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception &e) {
        invalid(QString::fromUtf8(e.what()));
    }
    if (!top.is_object() || !top.contains("schema") || top["schema"] != 1)
        invalid(QStringLiteral("outbox schema is not 1"));
    if (!top.contains("entries") || !top["entries"].is_array())
        invalid(QStringLiteral("outbox entries missing"));
    std::vector<OutboxEntry> entries;
    int number = 0;
    for (const Json &item : top["entries"])
        entries.push_back(read_entry(item, ++number));
    return entries;
}

// ---- identifiers -----------------------------------------------------------

std::int64_t new_identifier(std::int64_t tx, const std::set<std::int64_t> &used)
{
    // Draws at random until the base is unused. The caller supplies the bases to avoid, and giving
    // up after 10,000 draws keeps a nearly full range from looping forever.
    QRandomGenerator *random = QRandomGenerator::system();
    for (int draw = 0; draw < 10000; ++draw) {
        const std::int64_t r1 = random->bounded(9999);
        const std::int64_t r2 = random->bounded(100);
        // With tx 15, r1 1234 and r2 56 the result is 1512345600. The last two digits are always
        // 00, so the base 15123456 loses nothing of the identifier.
        const std::int64_t id = tx * 100'000'000 + r1 * 10'000 + r2 * 100;
        // Zero can come up when tx is 0 and both draws are 0; read_entry() would refuse it later.
        if (id > 0 && !used.count(id_base(id)))
            return id;
    }
    throw LinkError(QStringLiteral("zlink.id_collision"));
}

// ---- worker ----------------------------------------------------------------

// True while the link is on with the settings of this generation.
bool current(const std::shared_ptr<Shared> &s, std::int64_t generation)
{
    std::lock_guard guard(s->lock);
    return s->settings.enabled && s->generation == generation;
}

// Opens the connection for the settings of this generation; none when the
// settings changed or the link was turned off meanwhile (a connection made
// for them is closed at once, so nothing connects while the link is off).
std::unique_ptr<ZConnection> open_connection(const std::shared_ptr<Shared> &s, const ZServerLinkSettings &options,
                                             std::int64_t generation)
{
    if (!current(s, generation))
        return nullptr;
    std::shared_ptr<platform::TcpSocket> socket;
    try {
        // The callback lets the attempt be abandoned when the link closes or its settings change,
        // without waiting for the full connect time.
        socket = platform::TcpSocket::connect(
            options.host.toStdString(), static_cast<int>(options.port),
            s->timing.connect, [s, generation] { return s->cancelled->is_set() || !current(s, generation); });
    } catch (const platform::SocketError &e) {
        // The order sorts out the cause: closing first, then changed settings, and only what
        // remains is reported as a connection failure.
        if (s->cancelled->is_set())
            throw Interrupted();
        if (!current(s, generation))
            return nullptr;
        throw TransportError(QString::fromLocal8Bit(e.what()));
    }
    // The settings may have changed while the connection was being made, so they are tested again
    // before anything is sent.
    if (!current(s, generation)) {
        socket->shutdown();
        return nullptr;
    }
    // Published before the first command, so that close() can already interrupt the exchange
    // below.
    s->publish_socket(socket);
    auto connection = std::make_unique<ZConnection>(socket, s->cancelled, s->timing.answer);
    connection->send(QStringLiteral("PCNAME ") + options.pc_name);
    connection->send(QStringLiteral("OPERATOR ") + options.operator_name);
    // The two commands above wait for no answer. This one does, so a silent server or a login
    // prompt is found before the link is shown as connected.
    connection->ids();
    return connection;
}

// Removes the delivered head entry; on a failed save it stays at the head
// and is confirmed again by read-back on the next round.
void confirm(const std::shared_ptr<Shared> &s, const QStringList &fields)
{
    std::lock_guard guard(s->lock);
    // enqueue() only appends, so the head is still the delivered entry unless something else
    // changed it; comparing all fields, identifier included, makes sure.
    if (s->entries.empty() || s->entries.front().fields != fields)
        return;
    const OutboxEntry head = s->entries.front();
    s->entries.erase(s->entries.begin());
    try {
        s->save();
    } catch (...) {
        // Put back at the front, so that memory and file agree again and the order is kept.
        s->entries.insert(s->entries.begin(), head);
        throw;
    }
    // Counted only after the save, so an entry that had to be put back is not counted twice.
    ++s->confirmed;
}

void check_readback(ZConnection &connection, std::int64_t full_id, const QStringList &fields)
{
    // No record and a different record are treated alike: the identifier does not stand for this
    // QSO, so the entry stays in the outbox.
    const auto received = connection.record(full_id);
    if (!received || !same_record(fields, *received))
        throw LinkError(QStringLiteral("zlink.id_collision"));
}

// Delivers the first entry in three steps: look its identifier up on the server, send the record
// if it is not there, then poll until it can be read back. Each change is saved before the step
// that depends on it. An exception leaves the entry in the outbox, and the next round starts again
// with the lookup.
void deliver_head(const std::shared_ptr<Shared> &s, ZConnection &connection)
{
    const auto server = connection.ids();
    QStringList fields;
    bool attempted = false;
    {
        // Copied under the lock and used without it, so the GUI thread is not held up by network
        // waits.
        std::lock_guard guard(s->lock);
        if (s->entries.empty())
            return;
        fields = s->entries.front().fields;
        attempted = s->entries.front().attempted;
    }
    const std::int64_t id = fields[ID_FIELD].toLongLong();
    // Matched by base: 1512345600 here and 1512345603 on the server count as the same identifier.
    if (const auto found = server.find(id_base(id)); found != server.end()) {
        if (attempted) {
            // It reached the server before: confirm it, never send it twice.
            check_readback(connection, found->second, fields);
            confirm(s, fields);
            return;
        }
        // Another QSO on the server already has this identifier.
        std::lock_guard guard(s->lock);
        // A new identifier is allowed only because this entry was never sent. The bases of the
        // outbox and the server are both excluded, or the new one could collide again.
        std::set<std::int64_t> used = s->entry_bases();
        for (const auto &item : server)
            used.insert(item.first);
        OutboxEntry &head = s->entries.front();
        QStringList renamed = head.fields;
        // Field 21 is tx, so the new identifier stays in the range of the same transmitter number.
        renamed[ID_FIELD] = QString::number(new_identifier(renamed[21].toLongLong(), used));
        // Checks the changed record before it replaces the old one; the text itself is not needed.
        serialize(renamed);
        head.fields = renamed;
        fields = renamed;
        s->save();
    }
    {
        std::lock_guard guard(s->lock);
        if (s->entries.empty() || s->entries.front().fields != fields)
            return;
        // Saved before sending. If the program stops in between, the next start finds the mark and
        // looks the record up first; if it never arrived, the lookup finds nothing and it is sent
        // normally.
        s->entries.front().attempted = true;
        s->save();
    }
    connection.send(QStringLiteral("PUTQSO ") + serialize(fields));
    const std::int64_t base = id_base(fields[ID_FIELD].toLongLong());
    // The server may need a moment to list the record. The default is 8 rounds with 0.15 s before
    // each, so 1.2 s of pauses plus the time of the answers.
    for (int round = 0; round < s->timing.readback_rounds; ++round) {
        if (s->cancelled->wait(s->timing.readback))
            throw Interrupted();
        const auto ids = connection.ids();
        if (const auto found = ids.find(base); found != ids.end()) {
            check_readback(connection, found->second, fields);
            confirm(s, fields);
            return;
        }
    }
    // The entry keeps its mark, so the retry confirms a record that turns up late instead of
    // sending it again.
    throw LinkError(QStringLiteral("zlink.unconfirmed"));
}

// The worker's main loop. Each round takes a copy of the settings, brings the connection in line
// with them, then either delivers one entry or idles. A failure of any kind drops the connection,
// shows its cause and waits before the next try; only closing ends the loop.
void run_worker(const std::shared_ptr<Shared> &s)
{
    std::unique_ptr<ZConnection> connection;
    std::int64_t connection_generation = -1;
    double last_check = 0;
    const auto drop = [&] {
        s->close_socket();
        connection.reset();
    };
    while (!s->cancelled->is_set()) {
        ZServerLinkSettings options;
        std::int64_t generation = 0;
        {
            std::lock_guard guard(s->lock);
            options = s->settings;
            generation = s->generation;
        }
        try {
            if (!options.enabled) {
                drop();
                s->set_status(QStringLiteral("zlink.disabled"));
                // While the link is off the thread stays alive and looks again every half second
                // by default, so turning it on needs no new thread.
                s->wake->wait(s->timing.off_wait);
                s->wake->clear();
                continue;
            }
            if (!connection || generation != connection_generation) {
                drop();
                // The settings may already have moved on; starting the round again picks up the
                // newer copy.
                if (!current(s, generation))
                    continue;
                s->set_status(QStringLiteral("zlink.connecting"));
                connection = open_connection(s, options, generation);
                if (!connection)
                    continue;
                connection_generation = generation;
                // open_connection() has just had an answer to GETQSOIDS, which counts as the first
                // idle check.
                last_check = monotonic();
                s->set_status(QStringLiteral("zlink.connected"));
            }
            bool has_entry = false;
            {
                std::lock_guard guard(s->lock);
                // Tested again under the lock, so an entry made for newer settings is not
                // delivered over the old connection.
                if (!s->settings.enabled || s->generation != generation)
                    continue;
                has_entry = !s->entries.empty();
            }
            if (has_entry) {
                deliver_head(s, *connection);
                s->set_status(QStringLiteral("zlink.connected"));
                // No pause after a delivery: a backlog goes out one entry after another.
                continue;
            }
            connection->drain();
            // The identifiers are thrown away; the request only proves that the server still
            // answers, and a missing answer throws and leads to a reconnect.
            if (monotonic() - last_check >= s->timing.idle_check) {
                connection->ids();
                last_check = monotonic();
            }
            s->wake->wait(s->timing.idle_wait);
            // Cleared before the next round reads the settings and entries. Callers change those
            // first and set the event afterwards, so a wake lost to this clear has its change seen
            // anyway.
            s->wake->clear();
        } catch (const Interrupted &) {
            break;
        } catch (...) {
            // The stream may have stopped in the middle of an answer, so it is not used again
            // after an error.
            drop();
            if (s->cancelled->is_set())
                break;
            bool on = false;
            {
                std::lock_guard guard(s->lock);
                on = s->settings.enabled;
            }
            // Turning the link off shuts its socket down and makes the running exchange fail; that
            // is shown as off, not as an error.
            if (!on) {
                s->set_status(QStringLiteral("zlink.disabled"));
            } else {
                try {
                    // Thrown again only to sort it by type. A LinkError supplies its own key as
                    // the state; the others share one key and differ in the detail.
                    throw;
                } catch (const LinkError &e) {
                    s->set_status(e.key(), e.detail());
                } catch (const std::exception &e) {
                    s->set_status(QStringLiteral("zlink.error"), QString::fromUtf8(e.what()));
                } catch (...) {
                    s->set_status(QStringLiteral("zlink.error"), QStringLiteral("unknown error"));
                }
            }
            // enqueue() and configure() set this event, so a new QSO or new settings bring the
            // next try forward.
            s->wake->wait(s->timing.retry);
            s->wake->clear();
        }
    }
    drop();
}

} // namespace

// Writes all entries to a temporary file in the outbox's own directory and then puts it in place
// of the old one, so a failed write leaves the former outbox readable. The error goes on to the
// caller, who has to undo the change in memory where that is needed.
void ZServerLink::Shared::save()
{
    Json top = Json::object();
    top["schema"] = 1;
    top["entries"] = Json::array();
    for (const OutboxEntry &entry : entries)
        top["entries"].push_back(entry_json(entry));
    const QByteArray bytes = compact(top);
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    log_files::make_dirs(dir);
    const QString temp = log_files::write_temp(dir, info.fileName() + QChar(u'.'), QString(), bytes);
    try {
        log_files::replace(temp, path);
    } catch (...) {
        if (QFileInfo::exists(temp))
            QFile::remove(temp);
        throw;
    }
}

std::set<std::int64_t> ZServerLink::Shared::entry_bases() const
{
    std::set<std::int64_t> bases;
    for (const OutboxEntry &entry : entries)
        bases.insert(id_base(entry.fields[ID_FIELD].toLongLong()));
    return bases;
}

ZServerLink::ZServerLink(const QString &path, Timing timing) : shared_(std::make_shared<Shared>())
{
    shared_->path = path;
    shared_->timing = timing;
    if (!QFileInfo::exists(path))
        return;
    try {
        shared_->entries = read_outbox(path);
    } catch (const std::exception &e) {
        // No partial list is kept. With load_error set, configure() starts no worker and enqueue()
        // refuses, so the unreadable file is not overwritten.
        shared_->entries.clear();
        shared_->load_error = QString::fromUtf8(e.what());
        shared_->state = QStringLiteral("zlink.storage");
        shared_->detail = *shared_->load_error;
        diagnostics::event("integration", QStringLiteral("Z-Server zlink.storage"), *shared_->load_error);
    }
}

ZServerLink::~ZServerLink()
{
    close();
    // Still joinable means the worker did not end within close_wait. Destroying a joinable thread
    // would terminate the program; detached, it finishes on the shared state it holds.
    if (shared_->thread.joinable())
        shared_->thread.detach();
}

const QString &ZServerLink::path() const
{
    return shared_->path;
}

ZServerLink::Snapshot ZServerLink::snapshot() const
{
    std::lock_guard guard(shared_->lock);
    return {shared_->state, shared_->detail, static_cast<int>(shared_->entries.size()), shared_->confirmed};
}

Json ZServerLink::check_options(const Json &options) const
{
    // The options are checked before the outbox, so bad values are reported as such even while
    // entries wait. `enabled` is not part of a target, so the link can be turned off with entries
    // pending.
    Json checked = options_checked(options);
    const Json target = target_of(checked);
    std::lock_guard guard(shared_->lock);
    for (const OutboxEntry &entry : shared_->entries)
        if (entry.target != target)
            throw LinkError(QStringLiteral("zlink.pending_settings"));
    return checked;
}

void ZServerLink::configure(const Json &options)
{
    diagnostics::trace("integration", QStringLiteral("ravelk.zserver_link.ZServerLink.configure"), [&] {
        Shared &s = *shared_;
        const Json checked = check_options(options);
        bool on = false;
        {
            std::lock_guard guard(s.lock);
            // Unchanged options keep the generation, so saving the same settings again does not
            // break a working connection.
            if (checked != s.options)
                ++s.generation;
            s.options = checked;
            s.settings = ZServerLinkSettings::from_json(checked);
            on = s.settings.enabled;
            // The settings are taken all the same, but no worker starts and the storage error
            // stays on show.
            if (s.load_error)
                return;
        }
        if (on) {
            if (!s.running) {
                // A thread that has ended must still be joined before another can be assigned to
                // the same object.
                if (s.thread.joinable())
                    s.thread.join();  // it has ended
                // Left set by an earlier close(), either event would mislead: the new worker would
                // stop at once, or the next close() would not wait for it.
                s.cancelled->clear();
                s.finished->clear();
                // Set before the thread starts, so a second configure() does not start another.
                s.running = true;
                auto shared = shared_;
                s.thread = diagnostics::start_thread(QStringLiteral("RAVELK-ZLink"), [shared] {
                    // A destructor does this, so the flags are also updated when the worker leaves
                    // by an exception.
                    struct Done {
                        Shared &s;
                        ~Done()
                        {
                            s.running = false;
                            s.finished->set();
                        }
                    } done{*shared};
                    run_worker(shared);
                });
            }
        } else {
            // The worker keeps running; shutting the socket down frees it from a blocking read,
            // and its next round sees that the link is off.
            s.close_socket();
            s.set_status(QStringLiteral("zlink.disabled"));
        }
        s.wake->set();
    });
}

void ZServerLink::enqueue(const QSORecord &qso)
{
    diagnostics::trace("integration", QStringLiteral("ravelk.zserver_link.ZServerLink.enqueue"), [&] {
        Shared &s = *shared_;
        {
            std::lock_guard guard(s.lock);
            if (!s.settings.enabled)
                return;
            if (s.load_error)
                throw LinkError(QStringLiteral("zlink.storage"), *s.load_error);
            // Only the outbox is consulted here, so a QSO can be stored while the server is out of
            // reach. A clash with the server is settled in deliver_head().
            const std::int64_t id = new_identifier(s.settings.tx, s.entry_bases());
            // Built completely before it is added: a QSO that qso_fields() refuses leaves the list
            // and the file as they were.
            OutboxEntry entry{qso_fields(qso, s.options, id), target_of(s.options), false};
            s.entries.push_back(std::move(entry));
            try {
                s.save();
            } catch (...) {
                // The lock is still held, so the last element is the one just added.
                s.entries.pop_back();
                throw;
            }
        }
        s.wake->set();
    });
}

void ZServerLink::close()
{
    diagnostics::trace("integration", QStringLiteral("ravelk.zserver_link.ZServerLink.close"), [&] {
        Shared &s = *shared_;
        // The flag comes first: a worker freed by the wake or the closed socket must already find
        // it set, or it would go on to another round.
        s.cancelled->set();
        s.wake->set();
        s.close_socket();
        // A thread cannot join itself, so a call from the worker only gives the signal.
        if (!s.thread.joinable() || s.thread.get_id() == std::this_thread::get_id())
            return;
        // On a time-out the thread stays joinable, and the destructor or a later close() deals
        // with it.
        if (s.finished->wait(s.timing.close_wait))
            s.thread.join();
    });
}

void ZServerLink::wake()
{
    shared_->wake->set();
}

void ZServerLink::report(const QString &state, const QString &detail)
{
    shared_->set_status(state, detail);
}

Json ZServerLink::options() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->options;
}

std::vector<OutboxEntry> ZServerLink::entries() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->entries;
}

std::optional<QString> ZServerLink::load_error() const
{
    std::lock_guard guard(shared_->lock);
    return shared_->load_error;
}

} // namespace ravelk::zserver_link
