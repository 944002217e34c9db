#pragma once
// The Z-Server link: each logged QSO registered in a zLog Z-Server over
// TCP. This module holds the link's settings section `zlog` and its check,
// the line protocol (the 31-field record, its serialised form and the
// read-back comparison), one line connection, and the link itself: a
// durable outbox delivered in order by a worker thread that confirms each
// record by reading it back before it removes it.
#include "core/error.h"
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ravelk {
struct QSORecord;
namespace platform {
class TcpSocket;
}
}

namespace ravelk::zserver_link {

// The error of the link: a catalogue key of the `zlink.` family and an
// optional detail. Its message is the key, or "key: detail".
class LinkError : public Error {
public:
    explicit LinkError(const QString &key, const QString &detail = {})
        : Error(detail.isEmpty() ? key : key + QStringLiteral(": ") + detail), key_(key), detail_(detail)
    {
    }
    const QString &key() const { return key_; }
    const QString &detail() const { return detail_; }
    QString shown() const override { return key_; }

private:
    QString key_;
    QString detail_;
};

// DEFAULT_OPTIONS: enabled false, host "127.0.0.1", port 23, pc_name
// "RAVELK", operator "", tx 15, time_basis "UTC", decimal ".".
Json default_options();

// The checked settings: the defaults overlaid by every stored key (unknown
// keys kept), `enabled` true only when stored as true, `host` and `pc_name`
// trimmed, `operator` trimmed and upper-cased, `port` and `tx` whole
// numbers. Throws LinkError `zlink.bad_options` when anything is out of
// its rule.
Json options_checked(const Json &options);

// The band order of the link: the index is the record's field 9.
inline constexpr std::array<const char *, 16> BANDS = {"160m", "80m", "40m", "30m", "20m", "17m", "15m", "12m",
                                                       "10m",  "6m",  "2m",  "70cm", "23cm", "13cm", "6cm", "3cm"};
// Number of fields of a record.
inline constexpr int FIELD_COUNT = 31;
// Index of the QSO identifier in a record.
inline constexpr int ID_FIELD = 24;
// "PUTQSO " and the serialised record may take at most this many CP932 bytes.
inline constexpr int MAX_COMMAND_BYTES = 255;
// Identifiers are below this.
inline constexpr std::int64_t ID_LIMIT = 1'600'000'000;
// Largest number of bytes the connection buffers waiting for a line end.
inline constexpr qsizetype MAX_BUFFER = 65536;

// The link is closing: the worker ends on this error.
class Interrupted : public Error {
public:
    Interrupted() : Error("Z-Server link closing") {}
};

// An answer did not complete in time, or the server closed the connection.
class TransportError : public Error {
public:
    using Error::Error;
};

// The connection settings an outbox entry is made for: the checked options'
// host, port, pc_name, operator, tx, time_basis and decimal, in this order.
Json target_of(const Json &checked);

// The base of an identifier: the value divided by 100, rounded down.
std::int64_t id_base(std::int64_t id);

// The record of a QSO (31 texts), for checked options and an identifier.
// Throws LinkError `zlink.bad_options` (options), `zlink.bad_qso` (no time,
// band outside BANDS, blank callsign, RST outside 111-599, CR, LF, NUL or a
// character outside CP932 in the callsign, an exchange, the operator or the
// client name) or `zlink.too_long`.
QStringList qso_fields(const QSORecord &qso, const Json &options, std::int64_t qso_id);

// The fields joined by "~"; a field holding "~" or a double quote is put in
// double quotes with each double quote doubled. Throws LinkError
// `zlink.too_long` when "PUTQSO " and the text exceed MAX_COMMAND_BYTES in
// CP932.
QString serialize(const QStringList &fields);

// Splits a serialised record; no value when the quoting is broken.
std::optional<QStringList> parse_record(const QString &text);

// Whether the server's record (raw field text) is the expected one: at
// least 31 fields, field 0 "ZLOGQSODATA:", dates within one second, fields
// 2-6, 8, 9 and 27 equal, frequencies less than 0.11 kHz apart (a comma
// counts as a point, an empty frequency as 0). Anything unreadable is no
// match.
bool same_record(const QStringList &expected, const QString &received);

// A one-shot flag threads wait on, like a threading event.
class Event {
public:
    void set();
    void clear();
    bool is_set() const;
    // True when the flag is set before the time runs out.
    bool wait(double seconds) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool flag_ = false;
};

// Seconds of the monotonic clock.
double monotonic();

// One open line connection to a Z-Server, used by one thread.
class ZConnection {
public:
    // The socket gets a 0.25 s time-out. answer_seconds: the time an answer
    // may take (5 s).
    ZConnection(std::shared_ptr<platform::TcpSocket> socket, std::shared_ptr<const Event> cancel,
                double answer_seconds = 5.0);

    // Sends "#ZLOG# " + command + CR LF in CP932. Throws Interrupted when the
    // cancel event is set, TransportError when the send fails.
    void send(const QString &command);
    // The next line without its CR LF, decoded from CP932 (bad bytes become
    // U+FFFD). Throws TransportError "Z-Server response timeout" at the
    // deadline (monotonic seconds) and "Z-Server disconnected" when the
    // server closed; LinkError `zlink.protocol` past MAX_BUFFER buffered
    // bytes, `zlink.normal_tcp` for a login prompt; Interrupted.
    QString line(double deadline);
    // Base to full identifier of every QSO on the server (GETQSOIDS).
    std::map<std::int64_t, std::int64_t> ids();
    // The server's record for a full identifier as raw field text, or none
    // (GETLOGQSOID).
    std::optional<QString> record(std::int64_t number);
    // Reads what has arrived without waiting and drops every complete line.
    void drain();

private:
    void take(const QByteArray &bytes);
    std::shared_ptr<platform::TcpSocket> socket_;
    std::shared_ptr<const Event> cancel_;
    double answer_seconds_;
    QByteArray buffer_;
};

// One outbox entry.
struct OutboxEntry {
    QStringList fields;      // the 31 record fields
    Json target;             // see target_of
    bool attempted = false;  // a PUTQSO for it may have reached the server
};

// The durable outbox and the worker thread `RAVELK-ZLink` that delivers it.
// Thread-safe; the GUI thread calls configure, check_options, enqueue,
// snapshot, wake and close.
class ZServerLink {
public:
    // Time limits, in seconds. The defaults are the link's; tests shorten them.
    struct Timing {
        double connect = 3.0;       // TCP connect
        double answer = 5.0;        // an answer to GETQSOIDS or GETLOGQSOID
        double retry = 5.0;         // wait after a failure
        double idle_check = 15.0;   // GETQSOIDS while idle
        double idle_wait = 0.25;    // idle round
        double off_wait = 0.5;      // round while the link is off
        double readback = 0.15;     // pause before each read-back round
        int readback_rounds = 8;
        double close_wait = 0.8;    // close waits this long for the worker
    };

    struct Snapshot {
        QString state;
        QString detail;
        int entries = 0;
        int confirmed = 0;
        bool operator==(const Snapshot &) const = default;
    };

    // Reads and checks the outbox file when it exists. Starts no thread.
    explicit ZServerLink(const QString &path, Timing timing);
    explicit ZServerLink(const QString &path) : ZServerLink(path, Timing{}) {}
    ~ZServerLink();
    ZServerLink(const ZServerLink &) = delete;
    ZServerLink &operator=(const ZServerLink &) = delete;

    const QString &path() const;
    Snapshot snapshot() const;
    // options_checked, then LinkError `zlink.pending_settings` when an
    // outbox entry was made for other connection settings.
    Json check_options(const Json &options) const;
    // Checks and takes the settings; starts the worker when they are on.
    void configure(const Json &options);
    // Puts the QSO into the outbox file (nothing when the link is off).
    // Throws LinkError `zlink.storage` when the outbox could not be read,
    // the errors of qso_fields, and the save's error (the QSO is then not
    // in the outbox).
    void enqueue(const QSORecord &qso);
    // Stops the worker, waiting at most Timing::close_wait for it.
    void close();
    // Cuts short the worker's current wait.
    void wake();
    // Sets the state and its detail as the status shows them (a change is
    // written to the diagnostics).
    void report(const QString &state, const QString &detail = {});

    // Copies under the lock, for the dialogs and tests.
    Json options() const;
    std::vector<OutboxEntry> entries() const;
    // The error text met reading the outbox, or none.
    std::optional<QString> load_error() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace ravelk::zserver_link
