// The Z-Server line connection: CP932 lines ending in CR LF, each command
// answered by lines that end with a fixed closing line.
#include "core/cp932.h"
#include "links/zserver_link.h"
#include "platform/net_socket.h"

#include <QRegularExpression>
#include <chrono>

namespace ravelk::zserver_link {

// The flag changes under the mutex, so a waiter cannot test it and then miss the notification. It
// stays set until clear(), so a wait() that starts later returns at once.
void Event::set()
{
    {
        std::lock_guard guard(mutex_);
        flag_ = true;
    }
    cv_.notify_all();
}

void Event::clear()
{
    std::lock_guard guard(mutex_);
    flag_ = false;
}

bool Event::is_set() const
{
    std::lock_guard guard(mutex_);
    return flag_;
}

bool Event::wait(double seconds) const
{
    std::unique_lock guard(mutex_);
    // A negative time counts as zero and only tests the flag. The predicate keeps a spurious
    // wake-up from ending the wait.
    return cv_.wait_for(guard, std::chrono::duration<double>(seconds > 0 ? seconds : 0), [this] { return flag_; });
}

double monotonic()
{
    // A steady clock, so setting the system time cannot shorten or stretch a deadline. Only
    // differences between two values mean anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

const QByteArray LINE_END = QByteArrayLiteral("\r\n");
const QByteArray ZLOG = QByteArrayLiteral("#ZLOG#");

[[noreturn]] void protocol()
{
    throw LinkError(QStringLiteral("zlink.protocol"));
}

bool prompt(const QByteArray &bytes)
{
    return !bytes.startsWith(ZLOG) && (bytes.contains("Login:") || bytes.contains("Password:"));
}

std::int64_t identifier(const QString &piece)
{
    // Eighteen digits always fit into 64 signed bits, so the loop below cannot overflow.
    if (piece.isEmpty() || piece.size() > 18)
        protocol();
    std::int64_t value = 0;
    for (QChar c : piece) {
        if (c < u'0' || c > u'9')
            protocol();
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

} // namespace

ZConnection::ZConnection(std::shared_ptr<platform::TcpSocket> socket, std::shared_ptr<const Event> cancel,
                         double answer_seconds)
    : socket_(std::move(socket)), cancel_(std::move(cancel)), answer_seconds_(answer_seconds)
{
    // The short time-out bounds each receive, so line() gets back to its cancel flag and deadline
    // about four times a second.
    socket_->set_timeout(0.25);
}

void ZConnection::send(const QString &command)
{
    if (cancel_->is_set())
        throw Interrupted();
    const auto bytes = cp932::encode(QStringLiteral("#ZLOG# ") + command);
    if (!bytes)
        throw LinkError(QStringLiteral("zlink.bad_qso"));
    try {
        socket_->send_all(*bytes + LINE_END);
    } catch (const platform::SocketError &e) {
        throw TransportError(QString::fromLocal8Bit(e.what()));
    }
}

void ZConnection::take(const QByteArray &bytes)
{
    // An empty read is how a TCP stream reports that the other side has closed.
    if (bytes.isEmpty())
        throw TransportError("Z-Server disconnected");
    buffer_ += bytes;
    if (buffer_.size() > MAX_BUFFER)
        protocol();
}

QString ZConnection::line(double deadline)
{
    // A complete line already in the buffer is returned before the deadline is looked at, so a
    // late call still gets what has arrived. One receive may bring several lines or part of one;
    // the rest waits in the buffer for the next call.
    while (!cancel_->is_set()) {
        const qsizetype end = buffer_.indexOf(LINE_END);
        if (end >= 0) {
            const QByteArray raw = buffer_.left(end);
            buffer_.remove(0, end + LINE_END.size());
            // A login prompt, not a line of the protocol: the server runs in
            // a mode this link does not speak. Records of the protocol may
            // hold any text and are never taken for one.
            if (prompt(raw))
                throw LinkError(QStringLiteral("zlink.normal_tcp"));
            return cp932::decode(raw);
        }
        // A prompt usually waits for input without a line end, so the unfinished buffer is tested
        // too, or the login would only show up as a time-out.
        if (prompt(buffer_))
            throw LinkError(QStringLiteral("zlink.normal_tcp"));
        if (monotonic() >= deadline)
            throw TransportError("Z-Server response timeout");
        QByteArray bytes;
        try {
            bytes = socket_->receive(4096);
        } catch (const platform::SocketTimeout &) {
            continue;
        } catch (const platform::SocketError &e) {
            throw TransportError(QString::fromLocal8Bit(e.what()));
        }
        // close_socket() may end the read from another thread; with the cancel flag set that is
        // the link closing, not a lost server.
        if (bytes.isEmpty() && cancel_->is_set())
            break;
        take(bytes);
    }
    throw Interrupted();
}

std::map<std::int64_t, std::int64_t> ZConnection::ids()
{
    send(QStringLiteral("GETQSOIDS"));
    // One deadline covers the whole answer, however many lines it has.
    const double deadline = monotonic() + answer_seconds_;
    std::map<std::int64_t, std::int64_t> found;
    const QString head = QStringLiteral("#ZLOG# QSOIDS ");
    for (;;) {
        const QString text = line(deadline);
        if (text == QStringLiteral("#ZLOG# ENDQSOIDS"))
            return found;
        // Lines that belong to no answer are skipped, not treated as errors.
        if (!text.startsWith(head))
            continue;
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        const QStringList pieces = text.mid(head.size()).split(blanks, Qt::SkipEmptyParts);
        for (const QString &piece : pieces) {
            const std::int64_t id = identifier(piece);
            // Keyed by base: 1512345678 is stored as 15123456 to 1512345678. If two identifiers
            // share a base, the later one stays.
            found[id_base(id)] = id;
        }
    }
}

std::optional<QString> ZConnection::record(std::int64_t number)
{
    send(QStringLiteral("GETLOGQSOID %1").arg(number));
    const double deadline = monotonic() + answer_seconds_;
    const QString head = QStringLiteral("#ZLOG# PUTLOGEX ");
    std::optional<QString> found;
    // The answer ends at RENEW. Without a PUTLOGEX line before it the result is none, and with
    // several the last one counts.
    for (;;) {
        const QString text = line(deadline);
        if (text == QStringLiteral("#ZLOG# RENEW"))
            return found;
        if (text.startsWith(head))
            found = text.mid(head.size());
    }
}

void ZConnection::drain()
{
    for (;;) {
        if (cancel_->is_set())
            throw Interrupted();
        // A closed connection also reads as ready and take() then throws, so an idle link notices
        // here that the server has gone.
        if (!socket_->readable())
            break;
        QByteArray bytes;
        try {
            bytes = socket_->receive(4096);
        } catch (const platform::SocketTimeout &) {
            break;
        } catch (const platform::SocketError &e) {
            throw TransportError(QString::fromLocal8Bit(e.what()));
        }
        take(bytes);
    }
    // Only up to the last line end: the start of an unfinished line must stay, or the next line()
    // would return its tail as a line.
    const qsizetype end = buffer_.lastIndexOf(LINE_END);
    if (end >= 0)
        buffer_.remove(0, end + LINE_END.size());
}

} // namespace ravelk::zserver_link
