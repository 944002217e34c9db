/*
 * Turns radio operations into CI-V requests, sends them through _exchange and trusts a reply only
 * when its length, command byte and values fit; otherwise a reader generally gives no value and a
 * setter false. The recursive _lock is held over a whole sequence of exchanges, so set_filter can
 * call _receiving and read_filter, which take it again. Many setters first demand a confirmed
 * receive state, and some read the setting back after the write. A PTT keyed here is remembered in
 * ptt_keyed_, so that the destructor and emergency_release can still drop it.
 */
#include "rig/radio.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "platform/serial_port.h"
#include "platform/termination.h"
#include "rig/civ.h"
#include "rig/fsk.h"
#include "rig/fsk_models.h"
#include "rig/radio_meters.h"
#include "rig/radio_support.h"
#include "rig/rit.h"
#include "rig/trace.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ravelk {
namespace {

using platform::SerialError;

// The shortest acknowledgement is FE FE E0 address FB FD: six bytes, with the result code at index
// 4. The size test comes first, so an empty or cut-off reply counts as a refusal and is not
// indexed.
bool is_ok(const Bytes &reply) { return reply.size() >= 6 && reply[4] == 0xFB; }

QString op_name(const char *op) { return QStringLiteral("ravelk.radio.CIVController.") + QLatin1String(op); }

bool in(const QString &model, std::initializer_list<const char *> models)
{
    return std::any_of(models.begin(), models.end(), [&](const char *m) { return model == QLatin1String(m); });
}

// An unknown name gives no value, and read_feature and set_feature then fail before anything is
// sent.
std::optional<std::uint8_t> feature_sub(const QString &name)
{
    for (const auto &[n, sub] : CIVController::FEATURES)
        if (n == name)
            return sub;
    return std::nullopt;
}

// The numbers are the filter bytes the radio reports and takes, so a chosen option can go to
// set_filter unchanged.
const std::vector<std::pair<int, QString>> &icom_filter_options()
{
    static const std::vector<std::pair<int, QString>> options = {
        {1, QStringLiteral("FIL1")}, {2, QStringLiteral("FIL2")}, {3, QStringLiteral("FIL3")}};
    return options;
}

}  // namespace

QString trace_detail(const CIVStatus &status)
{
    return QStringLiteral(" connected=") + (status.connected ? QStringLiteral("True") : QStringLiteral("False")) +
           QStringLiteral(" ") + status.message;
}

const std::vector<std::pair<QString, std::uint8_t>> CIVController::FEATURES = {
    {QStringLiteral("NB"), 0x22}, {QStringLiteral("NR"), 0x40}, {QStringLiteral("AN"), 0x41}, {QStringLiteral("MN"), 0x48}};

CIVController::CIVController(int civ_address, QString model_key)
    : CIVController(civ_address, std::move(model_key), false)
{
}

// Only the low byte of the address is kept, because a frame has one byte for it: 0x194 would
// become 0x94.
CIVController::CIVController(int civ_address, QString model_key, bool manual_backend)
    : model(std::move(model_key)), address(civ_address & 0xFF), manual(manual_backend)
{
}

CIVController::~CIVController()
{
    // Comes first, because the registered callback holds this pointer and must not be started on
    // an object that is being destroyed.
    unwatch_for_emergency();
    // PTT off has to go out before ser is closed below, since it travels through that port. An
    // exception leaving a destructor would end the program, so everything is caught, and each port
    // is closed in a try of its own so that one failure does not keep the others open.
    try {
        std::lock_guard guard(_lock);
        release_keyed_ptt();
    } catch (...) {
    }
    if (ser) {
        try {
            ser->close();
        } catch (const std::exception &) {
        }
    }
    if (_external_line && _external_line->port) {
        try {
            _external_line->port->close();
        } catch (const std::exception &) {
        }
    }
    if (_fsk_key_session && _fsk_key_session->port) {
        try {
            _fsk_key_session->port->close();
        } catch (const std::exception &) {
        }
    }
}

// Guarded by its own mutex instead of _lock, so a caller asking for the status does not wait for a
// running exchange. The record is returned as a copy.
CIVStatus CIVController::status() const
{
    std::lock_guard guard(status_lock_);
    return status_;
}

void CIVController::set_status(const CIVStatus &s)
{
    std::lock_guard guard(status_lock_);
    status_ = s;
}

// Changes the one field in place. Copying the record out, editing it and storing it with
// set_status could overwrite a connection state set in between.
void CIVController::set_status_frequency(std::int64_t hz)
{
    std::lock_guard guard(status_lock_);
    status_.frequency_hz = hz;
}

// The sub-command of 0x1A for the DATA flag and its filter. Readers must compare the reply's byte
// 5 with the same value.
std::uint8_t CIVController::data_command() const { return model == QLatin1String("IC-7200") ? 0x04 : 0x06; }

// An unknown state counts as not receiving, so setters that ask here refuse to act when the radio
// gives no usable answer.
bool CIVController::_receiving()
{
    const auto tx = read_transmitting();
    return tx.has_value() && !*tx;
}

std::optional<RitRecord> CIVController::read_rit() { return icom_read_rit(*this); }

bool CIVController::set_rit(std::optional<std::int64_t> offset, std::optional<bool> on)
{
    return icom_set_rit(*this, offset, on);
}

RitExchange CIVController::exchange_rit(bool write, std::optional<std::int64_t> offset,
                                        std::optional<bool> on)
{
    std::lock_guard guard(_lock);
    if (cancel.is_set())
        return {std::nullopt, false};
    // Starts as true so that a plain read is not reported as a failed write.
    bool written = true;
    if (write)
        written = set_rit(offset, on);
    // The state is read even after a refused write, so the caller sees what the radio really
    // holds.
    return {read_rit(), written};
}

std::optional<std::int64_t> CIVController::read_frequency()
{
    std::lock_guard guard(_lock);
    if (!ser || !ser->is_open())
        return std::nullopt;
    try {
        const Bytes r = _exchange({0x03}, 0x03, 0.55);
        if (r.size() < 7 || r[4] != 0x03)
            return std::nullopt;
        // Six bytes surround the data: two FE, two addresses, the command and the closing FD. A
        // reply of 11 bytes thus carries 5 data bytes, or ten BCD digits. Four data bytes are
        // accepted only from the models in LEGACY_FREQUENCY.
        const std::size_t data = r.size() - 6;
        const bool legacy = LEGACY_FREQUENCY.count(model) > 0;
        if (!(data == 5 || data == 6 || (legacy && data == 4)))
            return std::nullopt;
        const std::int64_t hz = civ::decode_bcd_frequency(Bytes(r.begin() + 5, r.end() - 1));
        // read_power later takes this stored value to choose the scale on the IC-9700.
        set_status_frequency(hz);
        return hz;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Needs _lock held by the caller, as two replies are combined. The first gives the mode and its
// filter, the second the DATA value and the DATA filter. With DATA 0 the first filter counts,
// otherwise the second: replies of mode 1, filter 2 and DATA 1, filter 3 give filter 3, while DATA
// 0 would give 2.
std::optional<FilterRecord> CIVController::_read_7760_filter()
{
    const Bytes m = _exchange({0x04}, 0x04, 0.3);
    if (m.size() != 8 || m[4] != 0x04 || m[6] < 1 || m[6] > 3)
        return std::nullopt;
    const Bytes d = _exchange({0x1A, 0x06}, 0x1A, 0.3);
    if (d.size() != 9 || d[4] != 0x1A || d[5] != 0x06 || d[6] > 3)
        return std::nullopt;
    const int data = d[6];
    const int filter = data != 0 ? d[7] : m[6];
    // The DATA filter was not range-checked above, because it matters only when DATA is on.
    if (filter < 1 || filter > 3)
        return std::nullopt;
    FilterRecord rec;
    rec.kind = QStringLiteral("ICOM");
    rec.mode = std::pair<int, int>(m[5], data);
    rec.value = filter;
    rec.options = icom_filter_options();
    return rec;
}

std::optional<FilterRecord> CIVController::read_filter()
{
    std::lock_guard guard(_lock);
    // These models get no filter record, so set_filter, which needs one, fails for them too.
    if (!_control_ready() || in(model, {"IC-7200", "IC-7410", "IC-7600", "IC-9100"}))
        return std::nullopt;
    try {
        if (model == QLatin1String("IC-7760"))
            return _read_7760_filter();
        const Bytes r = _exchange({0x26, 0x00}, 0x26, 0.3);
        // The ten bytes are the four-byte head, 26 00, mode, DATA flag, filter and FD, so the
        // filter sits at index 8. A value outside 1 to 3 would match none of the options and is
        // rejected.
        if (r.size() != 10 || r[4] != 0x26 || r[5] != 0x00 || r[7] > 1 || r[8] < 1 || r[8] > 3)
            return std::nullopt;
        FilterRecord rec;
        rec.kind = QStringLiteral("ICOM");
        rec.mode = std::pair<int, int>(r[6], r[7]);
        rec.value = r[8];
        rec.options = icom_filter_options();
        return rec;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool CIVController::set_filter(int value, const std::optional<FilterRecord> &expected)
{
    std::lock_guard guard(_lock);
    try {
        if (!_control_ready() || value < 1 || value > 3 || !_receiving())
            return false;
        // expected is the record the choice was based on. If the mode or DATA flag has changed
        // since then, the write is refused, because it would alter the filter of another mode.
        const auto current = read_filter();
        if (!current || !expected || current->mode != expected->mode)
            return false;
        const auto [mode, data] = std::get<std::pair<int, int>>(current->mode);
        const auto v = static_cast<std::uint8_t>(value);
        Bytes request;
        if (model == QLatin1String("IC-7760")) {
            // On this model the DATA filter and the plain mode filter are set by different
            // commands, matching the two sources in _read_7760_filter.
            if (data != 0)
                request = {0x1A, 0x06, static_cast<std::uint8_t>(data), v};
            else
                request = {0x06, static_cast<std::uint8_t>(mode), v};
        } else {
            request = {0x26, 0x00, static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(data), v};
        }
        if (!is_ok(_exchange(request, std::nullopt, 0.3)))
            return false;
        // An acknowledgement alone is not enough: the filter must read back as asked, and the mode
        // must not have moved meanwhile.
        const auto after = read_filter();
        return after && after->mode == current->mode && after->value == value;
    } catch (const std::exception &) {
        return false;
    }
}

std::optional<bool> CIVController::read_feature(const QString &name)
{
    std::lock_guard guard(_lock);
    const auto sub = feature_sub(name);
    if (!sub || !_control_ready())
        return std::nullopt;
    try {
        const Bytes r = _exchange({0x16, *sub}, 0x16, 0.25);
        // A valid reply has eight bytes and a state of 0 or 1. For NB, 16 22 01 after the
        // four-byte head means on; another state gives no value instead of being taken as on.
        if (r.size() != 8 || r[4] != 0x16 || r[5] != *sub || r[6] > 1)
            return std::nullopt;
        return r[6] == 1;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool CIVController::set_feature(const QString &name, bool on)
{
    std::lock_guard guard(_lock);
    const auto sub = feature_sub(name);
    try {
        if (!sub || !_control_ready() || !_receiving())
            return false;
        return is_ok(_exchange({0x16, *sub, static_cast<std::uint8_t>(on ? 1 : 0)}, 0x16, 0.3));
    } catch (const std::exception &) {
        return false;
    }
}

std::optional<int> CIVController::read_tuner()
{
    std::lock_guard guard(_lock);
    if (!_control_ready())
        return std::nullopt;
    try {
        const Bytes r = _exchange({0x1C, 0x01}, 0x1C, 0.25);
        if (r.size() != 8 || r[4] != 0x1C || r[5] != 0x01 || r[6] > 2)
            return std::nullopt;
        return int(r[6]);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Does not ask whether the radio is receiving, since a tuning radio transmits and such a test
// would block the stop just when it is wanted. It also does not wait for the reply; the next
// _exchange discards input before it writes, so a late answer is not mistaken for its own.
void CIVController::stop_tuner()
{
    std::lock_guard guard(_lock);
    if (!_port_connected())
        return;
    ser->discard_input();
    ser->write(_frame({0x1C, 0x01, 0x00}));
}

bool CIVController::start_tuner()
{
    std::lock_guard guard(_lock);
    if (!_receiving())
        return false;
    const auto tuner = read_tuner();
    // State 2 is the value the start command itself sends, so a cycle already running is not
    // started again. An unreadable tuner state does not prevent the start.
    if (tuner && *tuner == 2)
        return false;
    return is_ok(_exchange({0x1C, 0x01, 0x02}, 0x1C, 0.3));
}

std::optional<int> CIVController::_read_meter_raw(std::uint8_t sub, double timeout)
{
    std::lock_guard guard(_lock);
    if (!_control_ready())
        return std::nullopt;
    try {
        const Bytes r = _exchange({0x15, sub}, 0x15, timeout);
        // Nine bytes: the four-byte head, 15, the sub-command, two value bytes and FD. Checking
        // the sub-command keeps one meter's reply from being taken for another's.
        if (r.size() != 9 || r[4] != 0x15 || r[5] != sub)
            return std::nullopt;
        return civ::decode_meter(r[6], r[7]);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<double> CIVController::read_alc()
{
    const auto raw = _read_meter_raw(0x13, 0.25);
    if (!raw)
        return std::nullopt;
    return double(*raw);
}

std::optional<double> CIVController::read_swr()
{
    // A model without a table is turned away before the meter is read, so no exchange is spent on
    // a value that could not be converted.
    const MeterTable *table = icom_table(model);
    if (!table)
        return std::nullopt;
    return interpolate(_read_meter_raw(0x12, 0.15), table->swr);
}

std::optional<double> CIVController::read_power()
{
    const MeterTable *table = icom_table(model);
    if (!table)
        return std::nullopt;
    auto watts = interpolate(_read_meter_raw(0x11, 0.15), table->pwr);
    // From 1 GHz up the table value is divided by ten: 50 at 1,296,000,000 Hz becomes 5, but stays
    // 50 at 432,000,000 Hz. The frequency is the one last stored in the status, not a fresh query;
    // if it is missing or zero the scale cannot be chosen and no power is given.
    if (watts && model == QLatin1String("IC-9700")) {
        const auto hz = status().frequency_hz;
        if (!hz || *hz == 0)
            return std::nullopt;
        if (*hz >= 1000000000LL)
            *watts /= 10.0;
    }
    return watts;
}

std::optional<bool> CIVController::read_transmitting()
{
    // Models keyed through the external line are not asked for their PTT state. The flag kept by
    // the program answers instead, once the control link is ready.
    if (is_external_ptt(model)) {
        if (!_control_ready())
            return std::nullopt;
        return external_transmitting.load();
    }
    std::lock_guard guard(_lock);
    if (!_control_ready())
        return std::nullopt;
    const Bytes r = _exchange({0x1C, 0x00}, 0x1C, 0.25);
    // A state byte other than 0 or 1 gives no value, which _receiving treats as not receiving.
    if (r.size() != 8 || r[4] != 0x1C || r[5] != 0x00 || r[6] > 1)
        return std::nullopt;
    return r[6] == 1;
}

bool CIVController::set_frequency(std::int64_t hz)
{
    return traced("radio", op_name("set_frequency"), [&] { return _set_frequency(hz); });
}

bool CIVController::_set_frequency(std::int64_t hz)
{
    std::lock_guard guard(_lock);
    const bool legacy = LEGACY_FREQUENCY.count(model) > 0;
    // The range runs from 100 kHz to just under 15 GHz. Legacy models stop below 100 MHz because
    // their eight digits hold at most 99,999,999 Hz.
    if (!_control_ready() || hz < 100000 || hz >= 15000000000LL || (legacy && hz >= 100000000))
        return false;
    try {
        if (!_receiving())
            return false;
        // Digit counts are even because a BCD byte holds two. 14,074,000 Hz goes out as 10 digits
        // in five bytes, or as 8 digits in four bytes to a legacy model; 10,100,000,000 Hz has 11
        // digits and so takes 12.
        const int digits = legacy ? 8 : (hz >= 10000000000LL ? 12 : 10);
        Bytes request {0x05};
        const Bytes bcd = civ::encode_bcd_frequency(hz, digits);
        request.insert(request.end(), bcd.begin(), bcd.end());
        return is_ok(_exchange(request, 0x05, 0.3));
    } catch (const std::exception &) {
        return false;
    }
}

bool CIVController::set_ptt(bool on)
{
    if (is_external_ptt(model))
        return false;
    std::lock_guard guard(_lock);
    if (!_port_connected())
        return false;
    if (on)
        ptt_keyed_ = true;  // even when the reply is lost, the radio may be keyed
    try {
        const bool ok = is_ok(_exchange({0x1C, 0x00, static_cast<std::uint8_t>(on ? 1 : 0)}, 0x1C, 0.3));
        // Only an accepted PTT off clears the flag. After a refusal or a lost reply it stays set,
        // so release_keyed_ptt sends PTT off again before the port closes.
        if (ok && !on)
            ptt_keyed_ = false;
        return ok;
    } catch (const std::exception &) {
        return false;
    }
}

void CIVController::release_keyed_ptt()
{
    // Taking and clearing the flag in one atomic step means that a second caller, such as the
    // destructor after a disconnect, finds it false and sends nothing. The flag is cleared before
    // the exchange, so a failed attempt is not repeated.
    if (!ptt_keyed_.exchange(false) || manual || !ser)
        return;
    try {
        (void)_exchange({0x1C, 0x00, 0x00}, 0x1C, 0.3);
    } catch (const std::exception &) {
    }
}

void CIVController::watch_for_emergency()
{
    // The controller's address is the key under which unwatch_for_emergency removes the entry. The
    // call is virtual, so a derived class's own release runs.
    platform::termination::add_release(this, [this] { emergency_release(); });
}

void CIVController::unwatch_for_emergency() { platform::termination::remove_release(this); }

// std::recursive_mutex has no timed lock, so try_lock is repeated every 5 ms. The guard must be
// tied to the mutex but not yet own it. At least one attempt is made even with zero seconds, and
// the steady clock keeps a change of the system time from stretching the wait.
bool CIVController::lock_within(std::unique_lock<std::recursive_mutex> &guard, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!guard.try_lock()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void CIVController::emergency_release()
{
    std::unique_lock guard(_lock, std::defer_lock);
    // If another thread keeps the lock for the whole second, nothing is touched, since port and
    // session may be in use there.
    if (!lock_within(guard, EMERGENCY_LOCK_S))
        return;
    try {
        // PTT off goes first, while the port is still usable. Its own failures are swallowed
        // inside, so the lines below are lowered even when the radio does not answer.
        release_keyed_ptt();
        // Only PTT keying raises the port's lines (the connect lowered both).
        if (ser && ser->is_open()) {
            if (ser->rts())
                ser->set_rts(false);
            if (ser->dtr())
                ser->set_dtr(false);
        }
    } catch (...) {
    }
    // Outside the try, so trouble on the radio's port does not keep the FSK line keyed. _lock is
    // still held here.
    fsk::release_connection(*this);
}

bool CIVController::set_rts(bool on)
{
    std::lock_guard guard(_lock);
    if (!_port_connected())
        return false;
    try {
        ser->set_rts(on);
        // True means that the port took the new level without an exception; the radio is not asked
        // whether it reacted.
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool CIVController::set_dtr(bool on)
{
    std::lock_guard guard(_lock);
    if (!_port_connected())
        return false;
    try {
        ser->set_dtr(on);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

Result CIVController::set_fsk_mode(const QString &mode, const CancelEvent *)
{
    return {traced("radio", op_name("set_fsk_mode"), [&] { return _set_fsk_mode(mode); }), {}};
}

bool CIVController::_set_fsk_mode(const QString &mode)
{
    if (!fsk_models::modes_for(model).contains(mode))
        return false;
    // The same codes that read_operating_mode turns back into names: 0x04 for RTTY, 0x08 for
    // RTTY-R.
    const std::uint8_t target = mode == QLatin1String("RTTY") ? 0x04 : 0x08;
    std::lock_guard guard(_lock);
    if (!_control_ready() || !_receiving())
        return false;
    try {
        const Bytes r = _exchange({0x04}, 0x04, 0.55);
        if (r.size() < 7 || r[4] != 0x04)
            return false;
        // Already in the wanted mode, so nothing is written.
        if (r[5] == target)
            return true;
        if (!is_ok(_exchange({0x06, target}, std::nullopt, 0.5)))
            return false;
        // The mode is read again, because success here promises that the radio is in it, not just
        // that it accepted the command.
        const Bytes after = _exchange({0x04}, 0x04, 0.55);
        return after.size() >= 7 && after[4] == 0x04 && after[5] == target;
    } catch (const std::exception &) {
        return false;
    }
}

bool CIVController::set_data_mode(const QString &mode)
{
    return traced("radio", op_name("set_data_mode"), [&] { return _set_data_mode(mode); });
}

bool CIVController::_set_data_mode(const QString &mode)
{
    // A wrong name is the caller's error, not a radio failure, so it is thrown outside the try
    // below instead of becoming false. There is no receive check in this method;
    // _set_operating_mode makes one before it calls.
    if (mode != QLatin1String("LSB-D") && mode != QLatin1String("USB-D"))
        throw ValueError(QStringLiteral("未対応のDATAモード"));
    std::lock_guard guard(_lock);
    if (!_port_connected())
        return false;
    try {
        const std::uint8_t side = mode == QLatin1String("LSB-D") ? 0x00 : 0x01;
        // A refused sideband ends the sequence, so DATA is not switched on over the wrong one.
        if (!is_ok(_exchange({0x06, side}, std::nullopt, 0.5)))
            return false;
        return is_ok(_exchange({0x1A, data_command(), 0x01, 0x01}, std::nullopt, 0.5));
    } catch (const std::exception &) {
        return false;
    }
}

bool CIVController::set_usb_mod_input()
{
    return traced("radio", op_name("set_usb_mod_input"), [&] { return _set_usb_mod_input(); });
}

bool CIVController::_set_usb_mod_input()
{
    const auto row = USB_MOD_INPUT.find(model);
    if (row == USB_MOD_INPUT.end())
        return false;
    std::lock_guard guard(_lock);
    if (!_control_ready() || !_receiving())
        return false;
    try {
        const auto mode = read_operating_mode();
        if (!mode || !QStringList {"LSB", "USB", "LSB-D", "USB-D"}.contains(*mode))
            return false;
        // The input is a separate menu item for DATA on and DATA off, so only the one for the
        // present mode is read and changed. RTTY was turned away above.
        const auto menu = mode->endsWith(QLatin1String("-D")) ? row->second.data_on : row->second.data_off;
        const std::uint8_t usb = row->second.usb_value;
        const auto read_setting = [&]() -> std::optional<std::uint8_t> {
            const Bytes r = _exchange({0x1A, 0x05, menu[0], menu[1]}, 0x1A, 0.55);
            // Settings are checked more strictly than elsewhere: addresses and menu number must
            // match too. The eight head bytes, one value and FD make ten, with the value at index
            // 8.
            const Bytes head {0xFE, 0xFE, PC_ADDRESS, static_cast<std::uint8_t>(address), 0x1A, 0x05, menu[0], menu[1]};
            if (r.size() != 10 || !std::equal(head.begin(), head.end(), r.begin()) || r[9] != 0xFD)
                return std::nullopt;
            return r[8];
        };
        const auto value = read_setting();
        if (!value)
            return false;
        if (*value == usb)
            return true;
        // The reads above took time, so cancellation and the receive state are checked again right
        // before the write.
        if (cancel.is_set() || !_receiving())
            return false;
        const Bytes ack = _exchange({0x1A, 0x05, menu[0], menu[1], usb}, std::nullopt, 0.55);
        const Bytes ok {0xFE, 0xFE, PC_ADDRESS, static_cast<std::uint8_t>(address), 0xFB, 0xFD};
        if (ack != ok)
            return false;
        const auto again = read_setting();
        // A cancel that arrives during the read-back gives false even though the setting may
        // already have changed.
        return again && *again == usb && !cancel.is_set();
    } catch (const std::exception &) {
        return false;
    }
}

bool CIVController::set_linked_mode(const QString &mode)
{
    return traced("radio", op_name("set_linked_mode"), [&] { return _set_linked_mode(mode); });
}

bool CIVController::_set_linked_mode(const QString &mode)
{
    // The FSK modes have their own confirmed sequence and are not in operating_modes, so they must
    // branch off before the list is checked.
    if (mode == QLatin1String("RTTY") || mode == QLatin1String("RTTY-R"))
        return set_fsk_mode(mode).ok;
    if (!operating_modes().contains(mode))
        return false;
    std::lock_guard guard(_lock);
    if (!_control_ready() || !_receiving())
        return false;
    try {
        // A mode that could not be read equals no name, so the sequence goes on and sets it.
        if (read_operating_mode() == mode)
            return true;
        const std::uint8_t side = mode.startsWith(QLatin1String("LSB")) ? 0 : 1;
        const std::uint8_t data = mode.endsWith(QLatin1String("-D")) ? 1 : 0;
        // One command sets sideband and DATA together. If the radio refuses it, the separate
        // commands below are tried; if it accepts, the read-back alone decides and there is no
        // second attempt.
        if (is_ok(_exchange({0x26, 0x00, side, data}, std::nullopt, 0.5)))
            return read_operating_mode() == mode;
        if (!is_ok(_exchange({0x06, side}, std::nullopt, 0.5)))
            return false;
        // With DATA on, the filter now in use is read and sent back, so changing the mode does not
        // change it: a reply of 04 01 02 for USB leads to 1A 06 01 02. With DATA off the filter
        // byte is 0. The reply must also show the new sideband, or the filter would belong to
        // another mode.
        std::uint8_t selected = 0;
        if (data == 1) {
            const Bytes r = _exchange({0x04}, 0x04, 0.55);
            if (r.size() < 8 || r[4] != 0x04 || r[5] != side || r[6] < 1 || r[6] > 3)
                return false;
            selected = r[6];
        }
        if (!is_ok(_exchange({0x1A, data_command(), data, selected}, std::nullopt, 0.5)))
            return false;
        return read_operating_mode() == mode;
    } catch (const std::exception &error) {
        diagnostics::event("radio", QStringLiteral("Mode linkage failed"), error);
        return false;
    }
}

QStringList CIVController::operating_modes() const
{
    return {QStringLiteral("LSB-D"), QStringLiteral("USB-D"), QStringLiteral("LSB"), QStringLiteral("USB")};
}

std::optional<QString> CIVController::read_operating_mode()
{
    std::lock_guard guard(_lock);
    if (!_port_connected())
        return std::nullopt;
    try {
        const Bytes r = _exchange({0x04}, 0x04, 0.55);
        // The RTTY codes are settled before the DATA query, which matters only for LSB and USB.
        // Other codes, such as 0x03, give no mode.
        if (r.size() >= 7 && r[4] == 0x04 && r[5] == 0x04)
            return QStringLiteral("RTTY");
        if (r.size() >= 7 && r[4] == 0x04 && r[5] == 0x08)
            return QStringLiteral("RTTY-R");
        if (r.size() < 7 || r[4] != 0x04 || r[5] > 0x01)
            return std::nullopt;
        const bool lsb = r[5] == 0x00;
        const std::uint8_t sub = data_command();
        const Bytes d = _exchange({0x1A, sub}, 0x1A, 0.55);
        if (d.size() < 9 || d[4] != 0x1A || d[5] != sub)
            return std::nullopt;
        // Any nonzero DATA value counts as on, so mode 1 with DATA 2 reads as USB-D just as with
        // DATA 1.
        const bool data = d[6] != 0;
        return QString(lsb ? "LSB" : "USB") + (data ? QStringLiteral("-D") : QString());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool CIVController::set_operating_mode(const QString &mode)
{
    return traced("radio", op_name("set_operating_mode"), [&] { return _set_operating_mode(mode); });
}

bool CIVController::_set_operating_mode(const QString &mode)
{
    if (mode == QLatin1String("RTTY") || mode == QLatin1String("RTTY-R"))
        return set_fsk_mode(mode).ok;
    if (!operating_modes().contains(mode))
        return false;
    std::lock_guard guard(_lock);
    if (!_port_connected() || cancel.is_set() || !_receiving())
        return false;
    // Runs with _lock already held, which the recursive mutex allows, and relies on the receive
    // check just made.
    if (mode.endsWith(QLatin1String("-D")))
        return set_data_mode(mode);
    try {
        // DATA is switched off before the sideband is chosen, the reverse of _set_data_mode. The
        // filter byte sent along is 0 on the IC-7760 and 1 on the other models.
        const std::uint8_t filter = model == QLatin1String("IC-7760") ? 0x00 : 0x01;
        if (!is_ok(_exchange({0x1A, data_command(), 0x00, filter}, std::nullopt, 0.5)))
            return false;
        const std::uint8_t side = mode == QLatin1String("LSB") ? 0x00 : 0x01;
        // Unlike _set_linked_mode, this does not read the mode back: true means that both commands
        // were acknowledged.
        return is_ok(_exchange({0x06, side}, std::nullopt, 0.5));
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace ravelk
