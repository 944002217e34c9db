/*
 * Keys an external control line ahead of a transmission and returns it to idle afterwards.
 * before_ptt takes a borrowed, held or newly opened port, registers a last-moment release, sets
 * the active level and waits out the lead time. after_ptt undoes this and either closes the port
 * or leaves it in the controller's _external_line, which the controller's lock guards, for the
 * next before_ptt. A before_ptt that fails or is cancelled calls after_ptt itself.
 */
#include "rig/external_ptt.h"

#include "core/error.h"
#include "core/i18n.h"
#include "platform/serial_port.h"
#include "platform/termination.h"
#include "rig/radio.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace ravelk {
namespace {

// A NaN fails both comparisons and is refused like 0.0 or 10.0.
bool lead_in_range(double seconds) { return seconds >= 0.1 && seconds <= 9.9; }

}  // namespace

std::shared_ptr<platform::SerialPort> open_line_port(const QString &name, const std::map<QString, bool> &levels)
{
    auto port = platform::make_serial_port();
    try {
        if (const auto rts = levels.find(QStringLiteral("rts")); rts != levels.end())
            port->set_rts(rts->second);
        if (const auto dtr = levels.find(QStringLiteral("dtr")); dtr != levels.end())
            port->set_dtr(dtr->second);
        platform::SerialSettings settings;
        settings.baud = 9600;
        settings.write_timeout = 0.3;
        port->open(name.toStdString(), settings);
    } catch (...) {
        try {
            port->close();
        } catch (...) {
        }
        throw;
    }
    return port;
}

// A disabled line is accepted with whatever else its settings hold.
void validate_external(const ExternalControlSettings &config, const QString &radio_port)
{
    if (!config.enabled)
        return;
    const QString port = config.com_port.trimmed().toUpper();
    if (port.isEmpty() || port == QLatin1String("AUTO"))
        throw ValueError(tr("外部接続のCOMポートを選択してください。"));
    // Compared without case and outer blanks, so "com5 " and COM5 are the same port.
    if (port == radio_port.trimmed().toUpper())
        throw ValueError(tr("外部接続には無線機と別のCOMポートを選択してください。"));
    if (!config.line_stored ||
        (config.line != ExternalControlSettings::RTS && config.line != ExternalControlSettings::DTR))
        throw ValueError(tr("外部接続の制御線をRTSまたはDTRから選択してください。"));
    if (config.role != ExternalControlSettings::PREKEY && config.role != ExternalControlSettings::PTT_ROLE)
        throw ValueError(tr("外部接続の用途を確認してください。"));
    if (!config.delay_stored || !lead_in_range(config.delay_seconds))
        throw ValueError(tr("外部接続の先行時間は0.1～9.9秒です。"));
}

ExternalPTT::ExternalPTT(const ExternalControlSettings &cfg, const QString &radio_port, const CancelEvent *cancel_event)
    : config(cfg), cancel(cancel_event)
{
    validate_external(config, radio_port);
}

// Drops just the registration, which is keyed by this object's address; the line goes back to idle
// through after_ptt.
ExternalPTT::~ExternalPTT() { platform::termination::remove_release(this); }

bool ExternalPTT::enabled() const { return config.enabled; }
QString ExternalPTT::role() const { return config.role; }
QString ExternalPTT::line() const { return config.line; }
bool ExternalPTT::reversed() const { return config.reversed; }

void ExternalPTT::set_line(platform::SerialPort &port, bool level) const
{
    if (line() == QLatin1String("DTR"))
        port.set_dtr(level);
    else
        port.set_rts(level);
}

bool ExternalPTT::before_ptt()
{
    if (!enabled())
        return true;
    // Normal wiring is active high and idle low; reversed wiring is active low and idle high.
    const bool active = !reversed();
    const bool inactive = reversed();
    try {
        double lead = 0.0;
        // The "ptt" role keeps a lead of 0, so the line is keyed without a wait.
        if (role() != QLatin1String("ptt")) {
            // Read as the check read it; a value changed since then is refused
            // before the line is touched.
            lead = config.delay_seconds;
            if (!lead_in_range(lead))
                throw ValueError(tr("外部接続の先行時間は0.1～9.9秒です。"));
        }
        std::shared_ptr<platform::SerialPort> port = borrowed_serial;
        if (!port && holder) {
            // A reversed line kept open at its idle level by this connection.
            std::lock_guard guard(holder->_lock);
            auto &held = holder->_external_line;
            // The held port is taken over only if it is open and has the same device and line.
            // Resetting held without closing passes the port on, still at its idle level.
            if (held && held->port && held->port->is_open() &&
                held->device == config.com_port.trimmed().toCaseFolded() && held->line == line()) {
                port = held->port;
                held.reset();
            } else if (held) {
                // A port held for other settings is set idle and closed before a new one is
                // opened.
                release_external_line(*holder);
            }
        }
        if (!port)
            port = open_line_port(config.com_port.trimmed(), {{line().toLower(), inactive}});
        // Stored before the line is keyed, so that after_ptt in the failure path finds the port.
        serial = port;
        // The port and levels are captured: the release never reads this
        // object, which the transmit worker owns.
        platform::termination::add_release(this, [port, dtr = line() == QLatin1String("DTR"), idle = inactive] {
            try {
                if (dtr)
                    port->set_dtr(idle);
                else
                    port->set_rts(idle);
            } catch (...) {
            }
        });
        // Keyed after the release is registered, leaving no moment in which the line is active
        // without one.
        set_line(*port, active);
        if (cancel) {
            // wait answers true when the cancel arrives during the lead time. The line is then
            // idle again before false is returned.
            if (cancel->is_set() || cancel->wait(lead)) {
                after_ptt();
                return false;
            }
        } else if (lead > 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(lead));
        }
        return true;
    } catch (...) {
        // A second failure while undoing is swallowed so that the first one reaches the caller.
        try {
            after_ptt();
        } catch (...) {
        }
        throw;
    }
}

bool ExternalPTT::after_ptt()
{
    // Taken out first, so this release can't touch the port while it is closed or handed on below.
    platform::termination::remove_release(this);
    // The move makes a repeated call find no port and return true at once.
    auto port = std::move(serial);
    serial.reset();
    if (!port)
        return true;
    std::exception_ptr failure;
    try {
        set_line(*port, reversed());
    } catch (...) {
        // Kept until the end so that the port is still closed when its line can't be set.
        failure = std::current_exception();
    }
    // A borrowed port belongs to whoever lent it and stays open.
    if (port != borrowed_serial) {
        bool kept = false;
        if (!failure && reversed() && holder && holder->status().connected) {
            // Closing would drop the line, which is its active level: keep
            // the port open at its idle level until the radio disconnects.
            std::lock_guard guard(holder->_lock);
            // An earlier held port is released before its place is taken; overwriting it would
            // skip its idle level and close.
            release_external_line(*holder);
            holder->_external_line = HeldLine {port, config.com_port.trimmed().toCaseFolded(), line(),
                                               reversed()};
            kept = true;
        }
        if (!kept) {
            try {
                port->close();
            } catch (...) {
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

void release_external_line(CIVController &controller)
{
    std::lock_guard guard(controller._lock);
    // Taken out before any port call, so a second release finds nothing to do.
    auto held = std::move(controller._external_line);
    controller._external_line.reset();
    if (!held || !held->port)
        return;
    try {
        if (held->line == QLatin1String("DTR"))
            held->port->set_dtr(held->idle);
        else
            held->port->set_rts(held->idle);
    } catch (...) {
    }
    try {
        held->port->close();
    } catch (...) {
    }
}

}  // namespace ravelk
