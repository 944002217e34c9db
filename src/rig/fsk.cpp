/*
 * Sends five-bit teleprinter codes by switching a serial control line element by element. validate
 * decides whether the key uses the radio's own port, SerialKey opens or reuses the line, and
 * BitClock times each element against a running deadline. start_fsk checks the settings on the
 * caller's thread; its worker then sets the mode, opens the key, confirms receive after a new
 * open, keys PTT, sends, and releases PTT before the key. A separate key port stays open in the
 * controller's _fsk_key_session, under its lock, until release_connection.
 */
#include "rig/fsk.h"

#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "platform/realtime.h"
#include "platform/serial_port.h"
#include "rig/external_ptt.h"
#include "rig/fsk_models.h"
#include "rig/hamlib_radio.h"
#include "rig/radio.h"

#include <algorithm>
#include <cmath>

namespace ravelk::fsk {
namespace {

QString fold(const QString &s) { return s.trimmed().toCaseFolded(); }

// A name other than RTS drives DTR; validate has already limited the key line to these two.
void set_line(platform::SerialPort &port, const QString &line, bool level)
{
    if (line == QLatin1String("RTS"))
        port.set_rts(level);
    else
        port.set_dtr(level);
}

// Thrown inside the worker to end with "送信中止".
struct Stopped {};

}  // namespace

bool enabled(const RadioSettings &radio) { return radio.fsk(); }

// Throws on the first setting that can't work; otherwise the result tells whether the key uses the
// radio's own port.
bool validate(const RadioSettings &radio, const FskSettings &keying, const ExternalControlSettings &external)
{
    const QString &model = radio.model;
    if (!SUPPORTED.count(model))
        throw Error(tr(fsk_models::warning_key(model)));
    const QString &line = keying.line;
    const QString &mode = keying.mode;
    if ((line != QLatin1String("DTR") && line != QLatin1String("RTS")) || !fsk_models::modes_for(model).contains(mode))
        throw Error(tr("fsk.invalid"));
    const QString &raw_port = keying.port;
    const QString port = raw_port.trimmed();
    if (port.isEmpty() || port.compare(QLatin1String("AUTO"), Qt::CaseInsensitive) == 0 ||
        port.compare(QLatin1String("UNSET"), Qt::CaseInsensitive) == 0)
        throw Error(tr("fsk.port_note"));
    // Naming the radio's port outright counts as sharing it, just like the sharing setting.
    const bool shared = keying.shares_radio_port() || fold(raw_port) == fold(radio.com_port);
    if (shared && !fsk_models::USB_KEYING.count(model))
        throw Error(tr("fsk3.separate"));
    // One line can't carry both PTT and the data bits.
    if (shared && radio.stored_ptt({}) == line)
        throw Error(tr("fsk.conflict"));
    // The external line may sit on the key's port only if that port isn't the radio's, its role is
    // PTT and it uses the other line: key on DTR with PTT on RTS passes, both on DTR is a
    // conflict.
    if (external.enabled && fold(external.com_port) == fold(raw_port)) {
        const QString &ext_line = external.line;
        if (shared || !external.ptt_role() ||
            (ext_line != QLatin1String("DTR") && ext_line != QLatin1String("RTS")) || ext_line == line)
            throw Error(tr("fsk.conflict"));
    }
    return shared;
}

// ---- SerialKey ----

SerialKey::SerialKey(CIVController &c, const RadioSettings &radio, const FskSettings &options,
                     const ExternalControlSettings &ext)
    : shared(validate(radio, options, ext)), controller(c), external(ext), keying(options)
{
}

QString SerialKey::line() const { return keying.line; }
bool SerialKey::invert() const { return keying.invert; }
QString SerialKey::port_name() const { return keying.port.trimmed(); }

void SerialKey::mark(bool is_mark)
{
    if (!ser)
        throw Error(tr("fsk.connected"));
    // Without inversion mark is low and space is high; with inversion mark is high and space is
    // low.
    set_line(*ser, line(), (!is_mark) != invert());
}

// Gets the line in one of three ways: the radio's own port, the port kept from an earlier open
// with the same signature, or a new one. Each way ends at mark, and opened_new is true only for
// the last, which tells callers to let the port settle.
void SerialKey::open()
{
    std::lock_guard guard(controller._lock);
    if (!controller.status().connected || controller.cancel.is_set())
        throw Error(tr("v122.cancelled"));
    opened_new = false;
    if (shared) {
        if (!controller.ser || !controller.ser->is_open() || !controller.status().connected)
            throw Error(tr("fsk.connected"));
        ser = controller.ser;
        mark(true);
        return;
    }
    LineLevels idle {{QStringLiteral("dtr"), false}, {QStringLiteral("rts"), false}};
    // mark(true) works out to the same level as invert(), so the key line idles at mark.
    idle[line().toLower()] = invert();
    // The PTT line on the same port needs its own idle level; low would key a reversed one.
    if (external.enabled && fold(external.com_port) == fold(port_name()))
        idle[external.line.toLower()] = external.reversed;
    // The idle levels are part of the signature, so a changed inversion or external line leads to
    // a new open even on the same port.
    FskSignature signature {fold(port_name()), line(), {}};
    for (const auto &[k, v] : idle)
        signature.idle.emplace_back(k, v);  // std::map keeps them sorted by name
    auto &session = controller._fsk_key_session;
    if (session && session->signature == signature && session->port && session->port->is_open()) {
        ser = session->port;
        mark(true);
        return;
    }
    // The old session is set idle and closed before the open, which may be for the same port.
    if (session)
        release_connection(controller);
    auto port = open_line_port(port_name(), idle);
    try {
        // The levels are set once more on the open port; if that fails, the port is closed and no
        // session is stored.
        port->set_rts(idle[QStringLiteral("rts")]);
        port->set_dtr(idle[QStringLiteral("dtr")]);
    } catch (...) {
        try {
            port->close();
        } catch (...) {
        }
        throw;
    }
    ser = port;
    opened_new = true;
    // Stored before the mark, so if that throws, release_connection can still reach the port.
    controller._fsk_key_session = FskKeySession {port, signature, idle};
    mark(true);
}

// Returns the line to mark and lets go of the port without closing it: the radio's port belongs to
// the controller, a separate one to the session.
void SerialKey::close()
{
    if (!ser)
        return;
    auto port = ser;
    try {
        mark(true);
    } catch (...) {
        ser.reset();
        throw;
    }
    ser.reset();
}

void release_connection(CIVController &controller)
{
    std::lock_guard guard(controller._lock);
    auto session = std::move(controller._fsk_key_session);
    controller._fsk_key_session.reset();
    if (!session || !session->port)
        return;
    // Each line has its own try, so a failure on one doesn't keep the other from its idle level or
    // the port from closing.
    for (const auto &[line, level] : session->idle) {
        try {
            set_line(*session->port, line.toUpper(), level);
        } catch (...) {
        }
    }
    try {
        session->port->close();
    } catch (...) {
    }
}

// Reads the state up to five times, 0.1 s apart, and returns on the first clear "not
// transmitting". An unknown state counts as no answer and is asked again.
void wait_receive(CIVController &controller, const CancelEvent &cancel)
{
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (cancel.is_set() || !controller.status().connected)
            throw Error(tr("v122.cancelled"));
        const auto tx = controller.read_transmitting();
        if (tx.has_value() && !*tx)
            return;
        // There is no wait after the fifth read, so the waits add up to 0.4 s at most.
        if (attempt < 5 && cancel.wait(0.1))
            throw Error(tr("v122.cancelled"));
    }
    throw Error(tr("v122.receive_failed"));
}

// Opens the key ahead of the first transmission and makes sure that doing so didn't put the radio
// into transmit. On success the session stays open at mark, so the next open() reuses it without
// the settling wait.
void prepare_connection(CIVController &controller, const RadioSettings &radio, const FskSettings &options,
                        const ExternalControlSettings &external)
{
    SerialKey key(controller, radio, options, external);
    std::lock_guard guard(controller._lock);
    const auto tx = controller.read_transmitting();
    // An unknown state is refused too: the check after the open means something only if the radio
    // was known to receive before it.
    if (!tx.has_value() || *tx)
        throw Error(tr("v122.receive_failed"));
    try {
        key.open();
        if (key.opened_new && controller.cancel.wait(PORT_SETTLE_SECONDS))
            throw Error(tr("v122.cancelled"));
        wait_receive(controller, controller.cancel);
    } catch (...) {
        // Idles and closes a separate key port, so a radio keyed by the open isn't left that way
        // by this line.
        release_connection(controller);
        key.ser.reset();
        throw;
    }
    key.close();
}

// Returns the session's port when the external line is on it, and null when there is no session,
// no connection or another port. The caller gets shared use; the session still closes the port.
std::shared_ptr<platform::SerialPort> borrow_for_ptt_test(CIVController &controller, const ExternalControlSettings &config)
{
    std::lock_guard guard(controller._lock);
    const auto &session = controller._fsk_key_session;
    if (!session || !controller.status().connected)
        return nullptr;
    if (fold(config.com_port) != session->signature.port)
        return nullptr;
    const QString &line = config.line;
    // The port was opened with certain idle levels. A line missing from them, equal to the key
    // line or with another idle level would disturb the key or start out active, so it is refused.
    const auto entry = session->idle.find(line.toLower());
    if (!config.enabled || !config.ptt_role() || line == session->signature.line || entry == session->idle.end() ||
        entry->second != config.reversed)
        throw Error(tr("fsk.conflict"));
    return session->port;
}

// One space as the start element, five data bits lowest first, then mark for 1.5 units, 7.5 units
// in all. Code 1 gives space, mark, four spaces and the long mark.
std::vector<std::pair<bool, double>> frame(int code)
{
    std::vector<std::pair<bool, double>> out {{false, 1.0}};
    for (int i = 0; i < 5; ++i)
        out.emplace_back(((code >> i) & 1) != 0, 1.0);
    out.emplace_back(true, 1.5);
    return out;
}

double Clock::now() { return platform::monotonic_seconds(); }
bool Clock::wait(const CancelEvent &cancel, double seconds) { return cancel.wait(seconds); }
bool Clock::sleep_until(const CancelEvent &cancel, double deadline)
{
    // A deadline already past becomes a wait of 0 rather than a negative one.
    return wait(cancel, std::max(0.0, deadline - now()));
}

bool RealtimeClock::sleep_until(const CancelEvent &cancel, double deadline)
{
    return platform::sleep_until(deadline, [&cancel] { return cancel.is_set(); }, 0.01);
}

BitClock::BitClock(std::function<void(bool)> set_mark, const CancelEvent &cancel, double baud, Clock *clock)
    : bit(1.0 / baud), deadline(0.0), set_mark_(std::move(set_mark)), cancel_(cancel), clock_(clock ? clock : &own_)
{
    // Held as a member, so the real-time scope lasts as long as this clock and is entered before
    // the first deadline is taken.
    if (clock_->realtime())
        realtime_ = std::make_unique<platform::RealtimeScope>();
    // Timing starts at construction, so the object has to be made right before the first element.
    deadline = clock_->now();
}

BitClock::~BitClock() = default;

// Sets the line and holds it for the given units. False means a cancel, possibly in the middle of
// an element; the line then keeps its level until SerialKey::close puts it at mark.
bool BitClock::emit_element(bool mark, double units)
{
    if (cancel_.is_set())
        return false;
    // deadline still holds the end of the previous element. More than one bit late, the receiver
    // would have read a wrong element, so sending stops with an error.
    if (clock_->now() - deadline > bit)
        throw Error(tr("fsk.timing"));
    set_mark_(mark);
    // Counted from the previous deadline, not from the present time, so delays don't add up. At 50
    // baud a bit is 20 ms; an edge 3 ms late is followed by one at its planned time.
    deadline += units * bit;
    // Sleep on the absolute deadline until shortly before the edge, then
    // watch the clock for the rest: a wake-up that comes late by less than
    // the margin costs nothing.
    while (!cancel_.is_set()) {
        const double remaining = deadline - clock_->now();
        if (remaining <= 0)
            return true;
        if (remaining > 0.001 && clock_->sleep_until(cancel_, deadline - 0.0005))
            return false;
    }
    return false;
}

bool BitClock::code(int c)
{
    for (const auto &[mark, units] : frame(c))
        if (!emit_element(mark, units))
            return false;
    return true;
}

// A refusal comes back at once as false with its text, and finished isn't called. After true, the
// result goes to finished on the worker. slot and controller are captured by reference and have to
// outlive that worker.
Result start_fsk(TransmitSlot &slot, CIVController &controller, const RadioSettings &radio,
                 const FskSettings &options, const ToneSettings &advanced, PttCall ptt_on, PttCall ptt_off,
                 FinishedCallback finished,
                 std::optional<QString> text, std::shared_ptr<LiveText> session, ProgressCallback progress,
                 const ExternalControlSettings &external, std::shared_ptr<ExternalPTT> sequencer, Clock *clock)
{
    if (slot.tx_busy())
        return {false, TransmitSlot::msg_busy()};
    std::shared_ptr<SerialKey> key;
    bool share_ptt = false;
    double baud = 0;
    try {
        key = std::make_shared<SerialKey>(controller, radio, options, external);
        // With PTT and key on one port, the sequencer has to borrow the key's port instead of
        // opening its own, so a missing sequencer is refused.
        share_ptt = external.enabled && fold(external.com_port) == fold(options.port);
        if (share_ptt && !sequencer)
            throw Error(tr("fsk.conflict"));
        baud = advanced.keying_baud;
        if (!std::isfinite(baud) || baud < 30 || baud > 300)
            throw Error(tr("fsk.invalid"));
        if (!controller.status().connected)
            throw Error(tr("fsk.connected"));
    } catch (const std::exception &error) {
        return {false, QString::fromUtf8(error.what())};
    }
    // The check at the top only answers early; this call claims the slot, and it can still fail if
    // another transmission began in between.
    if (!slot.begin_tx())
        return {false, TransmitSlot::msg_busy()};
    slot.set_fsk_mode_confirmed(std::nullopt);
    const QString mode = options.mode;
    slot.start_worker([&slot, &controller, key, share_ptt, baud, mode, ptt_on = std::move(ptt_on),
                       ptt_off = std::move(ptt_off), finished = std::move(finished), text = std::move(text),
                       session = std::move(session), progress = std::move(progress), sequencer, clock] {
        const CancelEvent &cancel = slot.tx_cancel_event();
        bool ok = false;
        QString message = tr("送信中止");
        // Tells how far the worker got. It goes into the log and completes the key of a translated
        // text, so a new stage needs a text of its own.
        const char *stage = "mode";
        bool ptt_attempted = false;
        RealtimeClock own_clock;
        Clock &clk = clock ? *clock : own_clock;
        try {
            diagnostics::event("tx", QStringLiteral("FSK mode verification before port open"));
            if (cancel.is_set())
                throw Stopped {};
            const Result confirmed = controller.set_fsk_mode(mode, &cancel);
            if (!confirmed.ok) {
                // A mode change that fails because of a stop is reported as stopped, not as a
                // failure.
                if (cancel.is_set())
                    throw Stopped {};
                throw Error(confirmed.message.isEmpty() ? tr("fsk.mode_failed") : confirmed.message);
            }
            if (cancel.is_set())
                throw Stopped {};
            stage = "port";
            diagnostics::event("tx", QStringLiteral("FSK port_prepare"));
            key->open();
            // before_ptt prefers borrowed_serial to opening a port, so it has to be set before PTT
            // is keyed.
            if (share_ptt && sequencer)
                sequencer->borrowed_serial = key->ser;
            // A new open may have moved the control lines, so the radio is checked for receive
            // first; a reused port skips this.
            if (key->opened_new) {
                stage = "receive";
                diagnostics::event("tx", QStringLiteral("FSK receive_after_port"));
                if (clk.wait(cancel, PORT_SETTLE_SECONDS))
                    throw Stopped {};
                wait_receive(controller, cancel);
            }
            if (cancel.is_set())
                throw Stopped {};
            slot.set_fsk_mode_confirmed(mode);
            stage = "ptt";
            diagnostics::event("tx", QStringLiteral("FSK ptt_on"));
            // Set before the call, so PTT is released even when ptt_on throws or can't confirm.
            ptt_attempted = true;
            std::optional<bool> keyed;
            if (ptt_on)
                keyed = ptt_on();
            // False, unknown and a missing ptt_on all end here: nothing is keyed without a
            // confirmed PTT.
            if (keyed != std::optional<bool>(true))
                throw Error(tr("PTTを確認できないため送信しませんでした"));
            stage = "keying";
            if (clk.wait(cancel, PTT_SETTLE_SECONDS))
                throw Stopped {};
            // Made after the settling wait, because its deadline starts at construction and the
            // wait would count as lateness.
            BitClock bits([key](bool m) { key->mark(m); }, cancel, baud, &clk);
            CodeEncoder encoder;
            const auto send = [&](char32_t ch) {
                for (int code : encoder.char_codes(ch))
                    if (!bits.code(code))
                        throw Stopped {};
            };
            const auto send_ltrs = [&] {
                // The encoder's shift state has to follow the shift sent here, or the next figure
                // would go out without its own shift.
                encoder.figures() = false;
                if (!bits.code(LTRS_SHIFT))
                    throw Stopped {};
            };
            // Three units of mark give the receiver a steady line before the first start element,
            // and the shift puts it into letters.
            if (!bits.emit_element(true, 3) || !bits.code(LTRS_SHIFT))
                throw Stopped {};
            if (!session) {
                std::vector<char32_t> chars = code_points(text.value_or(QString()));
                chars.push_back(U'\r');
                chars.push_back(U'\n');
                for (char32_t ch : chars)
                    send(ch);
                // Holds mark for two more units after the last character, before PTT is released.
                if (!bits.emit_element(true, 2))
                    throw Stopped {};
            } else {
                // The starting epoch is remembered so that only a later change sends a new letters
                // shift.
                long long epoch = 0;
                {
                    std::lock_guard guard(session->lock);
                    epoch = session->epoch;
                }
                while (!cancel.is_set()) {
                    long long now_epoch = 0;
                    {
                        std::lock_guard guard(session->lock);
                        now_epoch = session->epoch;
                    }
                    if (now_epoch != epoch) {
                        epoch = now_epoch;
                        send_ltrs();
                    }
                    if (const auto next = session->next_char(clk.now())) {
                        const auto [char_epoch, index, ch] = *next;
                        send(ch);
                        // Recorded after sending, so a character cut off by a stop doesn't appear
                        // in the record.
                        session->add_record(ch);
                        if (progress)
                            progress(char_epoch, index + 1, QString::fromUcs4(&ch, 1));
                        continue;
                    }
                    const bool all_taken = session->complete();
                    // Ends when the idle time has run out, or when all text has been taken and
                    // nothing holds the session open.
                    if (session->idle_expired(clk.now()) || (all_taken && !session->hold.load()))
                        break;
                    send_ltrs();  // the idle fill between typed characters
                }
                // The loop also ends on a cancel, which would otherwise be reported as completed.
                if (cancel.is_set())
                    throw Stopped {};
            }
            ok = true;
            message = tr("送信完了");
        } catch (const Stopped &) {
            ok = false;
            message = tr("送信中止");
        } catch (const std::exception &error) {
            diagnostics::event("tx", QStringLiteral("FSK failed stage=") + QLatin1String(stage), error);
            ok = false;
            message = tr("送信失敗: ") + tr(QStringLiteral("v122.stage_") + QLatin1String(stage)) + QStringLiteral(": ") +
                      QString::fromUtf8(error.what());
        }
        // PTT goes off while the key's port is still open and in use; a PTT line borrowed from
        // that port depends on it.
        if (ptt_attempted && ptt_off) {
            try {
                // Only a definite false turns the result into a failure; an unknown answer leaves
                // it as it was.
                if (ptt_off() == std::optional<bool>(false)) {
                    ok = false;
                    message = tr("PTT解除を確認できません。無線機を確認してください。");
                }
            } catch (const std::exception &error) {
                ok = false;
                message = QString::fromUtf8(error.what());
            }
        }
        try {
            // Runs after every outcome, so the line is put back to mark after a stop or an error
            // too.
            key->close();
        } catch (const std::exception &error) {
            ok = false;
            message = QString::fromUtf8(error.what());
        }
        slot.set_fsk_mode_confirmed(std::nullopt);
        // The slot is freed before finished is called, so the callback finds it ready for another
        // transmission.
        slot.end_tx();
        diagnostics::event("tx", QStringLiteral("FSK completed success=") + py_bool(ok) + " " + message);
        if (finished)
            finished(ok, message);
    });
    return {true, TransmitSlot::msg_started()};
}

}  // namespace ravelk::fsk
