#pragma once
// The profile audio notice: when two or more profiles send AFSK, the settings
// dialog reminds the operator once per opening that every profile has its
// own Audio IN / OUT devices. The rules and the page, without widgets.
#include "core/json.h"

#include <QSize>
#include <QString>

namespace ravelk::settings {

// Profiles (an array of profile records) whose radio.tx_method is not "fsk";
// a record without one counts as AFSK.
int afsk_profile_count(const Json &profiles);

// The notice's page: the audio paragraph, the USB-audio reminder (with the
// example picture at picture_url, none when empty) and the FSK paragraph,
// every text escaped and line breaks kept.
QString profile_audio_notice_html(const QString &picture_url);
// The page's default style: the Thai font families for "th", else nothing.
QString profile_audio_notice_style(const QString &language);
// 600 x 520, reduced to the available width less 40 and height less 60.
QSize profile_audio_notice_size(const QSize &available);

// Decides when the settings dialog opens the notice: the first time it is
// shown with at least two AFSK profiles, and never again for that dialog.
class ProfileAudioNoticeRule {
public:
    // True when the notice is due now; it is then counted as shown.
    bool take(const Json &profiles);
    bool shown() const { return shown_; }

private:
    bool shown_ = false;
};

} // namespace ravelk::settings
