/*
 * Talks to a radio over a shared serial line and finds the port and speed at which it answers.
 * connect takes the controller's lock, sets one deadline for the whole search and runs _connect,
 * which tries each port at each speed until a plausible frequency comes back. An exchange drops
 * old input, writes a frame and feeds the received bytes to a ReplyPicker until a matching frame,
 * a timeout or a cancel ends it. disconnect releases keyed lines first and closes the port last.
 */
#include "rig/civ.h"

#include "core/error.h"
#include "core/format.h"
#include "core/i18n.h"
#include "platform/serial_port.h"
#include "rig/external_ptt.h"
#include "rig/fsk.h"
#include "rig/radio.h"
#include "rig/trace.h"

#include <algorithm>
#include <stdexcept>

namespace ravelk {
namespace civ {

// Each byte adds its low digit, then its high digit, at a scale that grows tenfold per digit. The
// bytes 00 40 07 14 00 give 4000 + 70000 + 4000000 + 10000000 = 14074000. Empty input gives 0.
std::int64_t decode_bcd_frequency(const Bytes &bytes)
{
    std::int64_t value = 0;
    std::int64_t scale = 1;
    for (std::uint8_t b : bytes) {
        const int lo = b & 0x0F;
        const int hi = b >> 4;
        if (lo > 9 || hi > 9)
            throw std::invalid_argument("invalid BCD");
        value += lo * scale;
        scale *= 10;
        value += hi * scale;
        scale *= 10;
    }
    return value;
}

// The inverse of the decoder: 14074000 with 10 digits becomes 00 40 07 14 00. Unused high digits
// are zeros, digits beyond the count are dropped, and an odd count is rounded down to whole bytes.
Bytes encode_bcd_frequency(std::int64_t hz, int digits)
{
    Bytes out;
    std::int64_t rest = hz;
    for (int i = 0; i < digits / 2; ++i) {
        const int lo = static_cast<int>(rest % 10);
        rest /= 10;
        const int hi = static_cast<int>(rest % 10);
        rest /= 10;
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

// The bytes 01 28 hold the digits 0, 1, 2, 8 and give 128; 02 56 would be 256 and gives none.
std::optional<int> decode_meter(std::uint8_t high, std::uint8_t low)
{
    const int d[4] = {high >> 4, high & 0x0F, low >> 4, low & 0x0F};
    for (int x : d)
        if (x > 9)
            return std::nullopt;
    const int value = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
    if (value > 255)
        return std::nullopt;
    return value;
}

ReplyPicker::ReplyPicker(std::uint8_t radio_address, std::optional<std::uint8_t> command)
    : address_(radio_address), command_(command)
{
}

// Searches only when a frame end arrives. The buffer is not emptied by a match, so _read_response
// makes a new picker for each reply.
std::optional<Bytes> ReplyPicker::push(std::uint8_t byte)
{
    buffer_.push_back(byte);
    if (byte != 0xFD) {
        // A line full of bytes without a frame end stays bounded too.
        if (buffer_.size() > 256)
            buffer_.erase(buffer_.begin(), buffer_.end() - 128);
        return std::nullopt;
    }
    std::optional<Bytes> found;
    const std::size_t n = buffer_.size();
    const std::size_t start = n > 128 ? n - 128 : 0;
    // Preamble pairs starting within the last 128 bytes, final byte excluded;
    // tried newest first.
    for (std::size_t i = n - 1; i-- > start;) {
        if (buffer_[i] != 0xFE || buffer_[i + 1] != 0xFE)
            continue;
        const std::size_t len = n - i;
        // The shortest frame has two preamble bytes, two addresses, a command and the end byte.
        // The check also keeps the three reads below inside the buffer.
        if (len < 6)
            continue;
        const std::uint8_t to = buffer_[i + 2], from = buffer_[i + 3], cmd = buffer_[i + 4];
        // An echo of our own frame carries the radio's address first and the PC's second, so it
        // fails here, as do frames between other devices.
        if (to != CIVController::PC_ADDRESS || from != address_)
            continue;
        // 0xFB and 0xFA are the CI-V acknowledgement and refusal. They stand in place of the
        // command byte, so they count as a reply to whichever command was sent.
        if (command_ && cmd != *command_ && cmd != 0xFB && cmd != 0xFA)
            continue;
        found = Bytes(buffer_.begin() + static_cast<std::ptrdiff_t>(i), buffer_.end());
        break;
    }
    // Foreign frames end in 0xFD too and skip the trim above. The 128 bytes kept are as many as
    // the search looks back over.
    if (!found && buffer_.size() > 256)
        buffer_.erase(buffer_.begin(), buffer_.end() - 128);
    return found;
}

}  // namespace civ

namespace {

double now() { return platform::monotonic_seconds(); }

// Orders names with digit runs compared as numbers, so COM9 comes before COM10, which a plain text
// comparison would reverse. Equal runs are stepped over whole, even when their lengths differ
// through leading zeros.
bool natural_less(const QString &a, const QString &b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            const qulonglong na = a.mid(i, ie - i).toULongLong();
            const qulonglong nb = b.mid(j, je - j).toULongLong();
            if (na != nb)
                return na < nb;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One name has run out without a difference; the one with less left goes first, as ttyUSB
    // before ttyUSB0.
    return (a.size() - i) < (b.size() - j);
}

// COM5 and " com5 " have to count as one port when exclusions are matched.
QString port_key(const QString &p) { return p.trimmed().toCaseFolded(); }

}  // namespace

QStringList CIVController::available_ports()
{
    QStringList out;
    for (const auto &info : platform::SerialPort::list_ports())
        out << QString::fromStdString(info.device);
    return out;
}

// The first of each pair is the bare device name, the second the label with the description added
// where there is one.
std::vector<std::pair<QString, QString>> CIVController::port_choices()
{
    auto infos = platform::SerialPort::list_ports();
    std::vector<std::pair<QString, QString>> out;
    std::sort(infos.begin(), infos.end(), [](const platform::PortInfo &a, const platform::PortInfo &b) {
        return natural_less(QString::fromStdString(a.device), QString::fromStdString(b.device));
    });
    for (const auto &info : infos) {
        const QString device = QString::fromStdString(info.device);
        const QString desc = QString::fromStdString(info.description).trimmed();
        if (!desc.isEmpty() && desc != QStringLiteral("n/a"))
            out.emplace_back(device, device + QStringLiteral(" — ") + desc);
        else
            out.emplace_back(device, device);
    }
    // Then the stable names, which stay the same whichever order adapters
    // are plugged in.
    for (const auto &info : platform::SerialPort::list_port_links()) {
        const QString link = QString::fromStdString(info.device);
        const QString target = QString::fromStdString(info.description);
        out.emplace_back(link, target.isEmpty() ? link : link + QStringLiteral(" — ") + target);
    }
    return out;
}

// Replaces available_ports() as the source for an AUTO search; the excluded ports are taken out of
// either list.
void CIVController::set_port_lister(std::function<QStringList()> lister)
{
    port_lister_ = std::move(lister);
}

void CIVController::set_excluded_ports(QStringList ports)
{
    excluded_ports_ = std::move(ports);
}

Bytes CIVController::_frame(const Bytes &payload) const
{
    Bytes out;
    // The five extra bytes are two preamble bytes, two addresses and the frame end.
    out.reserve(payload.size() + 5);
    out.push_back(0xFE);
    out.push_back(0xFE);
    out.push_back(static_cast<std::uint8_t>(address));
    out.push_back(PC_ADDRESS);
    for (std::uint8_t b : payload)
        out.push_back(b);
    out.push_back(0xFD);
    return out;
}

// Returns an empty result when there is no port, on a cancel and on a timeout, so callers can't
// tell these apart from the bytes.
Bytes CIVController::_read_response(std::optional<std::uint8_t> command, double timeout)
{
    // The copy keeps the port object alive during the wait even if ser is reset meanwhile.
    auto port = ser;
    if (!port)
        return {};
    double deadline = now() + timeout;
    // During connect the whole search shares one deadline, so a single reply may not wait past it.
    if (_connect_deadline)
        deadline = std::min(deadline, *_connect_deadline);
    civ::ReplyPicker picker(static_cast<std::uint8_t>(address), command);
    while (!cancel.is_set()) {
        const double left = deadline - now();
        if (left <= 0)
            break;
        // Waiting in slices of at most 50 ms lets the loop notice a cancel soon on a silent line.
        const auto byte = port->read_byte(std::min(0.05, left));
        if (!byte)
            continue;
        if (auto frame = picker.push(*byte))
            return *frame;
    }
    return {};
}

Bytes CIVController::_exchange(const Bytes &payload, std::optional<std::uint8_t> command, double timeout)
{
    // Held from the write to the reply, so that two exchanges can't take each other's bytes.
    std::lock_guard guard(_lock);
    auto port = ser;
    if (!port)
        return {};
    // A late reply to an earlier request could otherwise match this command.
    port->discard_input();
    port->write(_frame(payload));
    return _read_response(command, timeout);
}

bool CIVController::_port_connected()
{
    return ser && ser->is_open() && status().connected;
}

bool CIVController::_control_ready()
{
    return _port_connected() && !cancel.is_set();
}

void CIVController::_close_port()
{
    // ser is emptied before the close, so the controller has no port left even when closing
    // throws.
    auto port = std::move(ser);
    ser.reset();
    if (port) {
        try {
            port->close();
        } catch (const std::exception &) {
        }
    }
}

CIVStatus CIVController::connect(const QString &port, const QString &baud, double timeout)
{
    return traced("radio", QStringLiteral("ravelk.radio.CIVController.connect"), [&] {
        // disconnect and _exchange take the same lock again on this thread, so _lock has to be
        // recursive.
        std::lock_guard guard(_lock);
        _connect_deadline = now() + timeout;
        try {
            CIVStatus result = _connect(port, baud);
            _connect_deadline.reset();
            if (result.connected && !manual)
                watch_for_emergency();
            return result;
        } catch (...) {
            // Cleared on failure as well; a deadline left behind would cut short every later
            // reply.
            _connect_deadline.reset();
            throw;
        }
    });
}

CIVStatus CIVController::_connect(const QString &port, const QString &baud)
{
    auto fail = [this](const QString &text) {
        CIVStatus s;
        s.message = tr(text);
        set_status(s);
        return s;
    };
    QStringList ports;
    if (port.trimmed().compare(QStringLiteral("AUTO"), Qt::CaseInsensitive) == 0) {
        const QStringList all = port_lister_ ? port_lister_() : available_ports();
        for (const QString &p : all) {
            const bool excluded = std::any_of(excluded_ports_.begin(), excluded_ports_.end(),
                                              [&](const QString &x) { return port_key(x) == port_key(p); });
            if (!excluded)
                ports << p;
        }
    } else if (!port.isEmpty()) {
        ports << port;
    }
    if (ports.isEmpty()) {
        disconnect();
        return fail(QStringLiteral("COMポートが見つかりません"));
    }
    std::vector<int> speeds;
    if (baud.trimmed().compare(QStringLiteral("AUTO"), Qt::CaseInsensitive) == 0) {
        speeds = {115200, 57600, 38400, 19200, 9600, 4800};
    } else {
        bool ok = false;
        const int b = baud.trimmed().toInt(&ok);
        // Thrown before the disconnect below, so an unusable speed leaves an existing connection
        // as it was.
        if (!ok || b <= 0)
            throw ValueError(QStringLiteral("invalid speed: ") + baud);
        speeds = {b};
    }
    disconnect();
    // A port that never opens is no silent radio: say so, with the reason.
    bool opened_any = false;
    QString unopened;
    QString open_error;
    for (const QString &name : ports) {
        for (int speed : speeds) {
            // Checked before each open, so a long list of ports and speeds ends soon after the
            // time is up.
            if (cancel.is_set() || (_connect_deadline && now() >= *_connect_deadline)) {
                disconnect();
                return fail(QStringLiteral("接続を中止しました／タイムアウト（COMと速度の手動指定もお試しください）"));
            }
            std::shared_ptr<platform::SerialPort> p;
            try {
                p = platform::make_serial_port();
                // Both lines are set low before the open because either may be wired to key a
                // transmitter.
                p->set_rts(false);
                p->set_dtr(false);
                platform::SerialSettings settings;
                settings.baud = speed;
                settings.write_timeout = 0.3;
                p->open(name.toStdString(), settings);
            } catch (const std::exception &e) {
                // The last port that failed to open and its reason are kept for the message after
                // the search.
                unopened = name;
                open_error = QString::fromUtf8(e.what());
                continue;
            }
            opened_any = true;
            try {
                try {
                    p->set_rts(false);
                    p->set_dtr(false);
                } catch (const std::exception &) {
                }
                // _exchange works through ser, so the candidate has to be in place before the
                // query; _close_port takes it out again when no usable answer comes.
                ser = p;
                const auto hz = read_frequency();
                // An answer counts from 100 kHz to 15 GHz. The cancel is tested after the read, so
                // a stop during the query isn't reported as a connection.
                if (!cancel.is_set() && hz && *hz >= 100000 && *hz <= 15000000000LL) {
                    CIVStatus s;
                    s.connected = true;
                    s.port = name;
                    s.baud = speed;
                    s.frequency_hz = hz;
                    s.message = tr(QStringLiteral("接続"));
                    set_status(s);
                    return s;
                }
            } catch (const std::exception &) {
            }
            _close_port();
        }
    }
    // Used when not one port could be opened; if any opened and stayed silent, the message about a
    // missing CI-V reply is given instead.
    if (!opened_any && !unopened.isEmpty()) {
        CIVStatus s;
        s.message = format(tr(QStringLiteral("ui.8d9c570dee388b6e")), arg(QStringLiteral("port"), unopened),
                           arg(QStringLiteral("error"), open_error));
        set_status(s);
        return s;
    }
    return fail(QStringLiteral("CI-V応答を確認できませんでした"));
}

void CIVController::disconnect()
{
    traced("radio", QStringLiteral("ravelk.radio.CIVController.disconnect"), [&] {
        std::lock_guard guard(_lock);
        // Everything keyed is released while the radio's port is still open, since a line on that
        // port can't be changed after the close.
        release_keyed_ptt();
        fsk::release_connection(*this);
        release_external_line(*this);
        _close_port();
        set_status(CIVStatus {});
    });
    unwatch_for_emergency();
}

}  // namespace ravelk
