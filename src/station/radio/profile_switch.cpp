/*
 * Carries out a profile change in one synchronous pass, then reconnects the radio through timers
 * on the event loop. switch_profile sets pending_ once the new profile is loaded, and
 * reconnect_step keeps retrying until the disconnect clean-up has ended. pending_ stays set until
 * connect_succeeded or connect_failed clears it, and another switch is ignored for that time.
 * Timer callbacks hold a copy of alive_, so one that fires after destruction does nothing.
 */
#include "station/radio/profile_switch.h"

#include "core/app_identity.h"
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error_text.h"
#include "core/i18n.h"
#include "core/station_settings.h"

#include <QRegularExpression>
#include <QTimer>

namespace ravelk {

ProfileSwitch::ProfileSwitch(ProfileSwitchHost &host, StationState &state, StatusSink &status)
    : host_(host), state_(state), status_(status)
{
}

ProfileSwitch::~ProfileSwitch() { *alive_ = false; }

void ProfileSwitch::switch_profile(int index)
{
    ConfigStore &store = host_.store();
    if (ActiveProfile::of(store.data).index == index || state_.closing())
        return;
    if (state_.transmitting() || state_.antenna_tuning() || state_.auto_cq_active() || state_.connecting() ||
        host_.settings_dialog_visible()) {
        status_.show_status(tr("ui.faa0c12acd2971c5"), 5000);
        return;
    }
    if (pending_)
        return;
    // Read before disconnect_radio below, which ends the connection this asks about.
    const bool was_connected = state_.connected();
    // The profile being left keeps the callsign shown.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Must run before activate_profile, while the old profile is still the current one. Blanks
    // inside the text go too: " ab 1c" is stored as "AB1C".
    StationIdentity::store_callsign(store.data, host_.station_callsign_text().remove(blanks).toUpper());
    host_.disconnect_radio();

    // A failed save must not leave the store half switched: the new
    // profile's sections are already current in memory when the write fails.
    const Json before = store.data;
    try {
        store.activate_profile(index);
    } catch (const std::exception &error) {
        store.data = before;
        diagnostics::event("settings", QStringLiteral("Profile switch failed; previous profile kept"), error);
        host_.refresh_profile_buttons();
        status_.warn(QString::fromLatin1(APPLICATION_NAME),
                   tr("設定を保存できませんでした。") + QChar(u'\n') + error_text(error));
        return;
    }

    // Comes after the disconnect, which saves the current frequency as the last known one; that
    // value belongs to the profile just left.
    host_.forget_last_frequency();
    host_.apply_audio_config();
    host_.load_config_to_ui();
    host_.restart_audio_input();
    host_.refresh_profile_buttons();

    if (!was_connected || RadioSettings::of(store.data).model.isEmpty()) {
        status_.show_status(tr("ui.4af26603e915a06e"), 5000);
        return;
    }
    pending_ = true;
    auto alive = alive_;
    QTimer::singleShot(0, host_.timer_parent(), [this, alive] {
        if (*alive)
            reconnect_step();
    });
}

void ProfileSwitch::reconnect_step()
{
    if (!pending_ || state_.closing())
        return;
    // connect_radio refuses while the clean-up runs, and a refusal would end the switch as failed,
    // so look again every 100 ms instead.
    if (host_.cleanup_running()) {
        auto alive = alive_;
        QTimer::singleShot(RECONNECT_RETRY_MS, host_.timer_parent(), [this, alive] {
            if (*alive)
                reconnect_step();
        });
        return;
    }
    const Result started = host_.connect_radio();
    // A connect that declined to start ends the wait, so that later switches
    // are not ignored for good.
    if (!started.ok && pending_)
        connect_failed(started.message);
}

void ProfileSwitch::connect_failed(const QString &reason)
{
    if (!pending_)
        return;
    // Cleared first, so a second report of the same failure returns at the guard above.
    pending_ = false;
    host_.disconnect_radio();
    host_.refresh_profile_buttons();
    QString text = tr("ui.3a67c167b328b8d6");
    if (!reason.isEmpty())
        text += QStringLiteral("：") + reason;
    status_.show_status(text, 10000);
}

void ProfileSwitch::connect_succeeded()
{
    if (!pending_)
        return;
    pending_ = false;
    host_.refresh_profile_buttons();
}

}  // namespace ravelk
