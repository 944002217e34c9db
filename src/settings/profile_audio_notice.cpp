/*
 * Decides whether the audio-device reminder is due and builds its page, style and window size. The
 * rule object counts the AFSK profiles and remembers that the notice was given; the other
 * functions keep no state.
 */
#include "settings/profile_audio_notice.h"

#include "core/help_fragments.h"
#include "core/i18n.h"
#include "core/station_settings.h"

#include <algorithm>

namespace ravelk::settings {

namespace {

// Escaped, with the text's line breaks shown as breaks.
QString paragraph(const QString &text)
{
    // The text is escaped before line breaks become tags, so the inserted breaks survive as
    // markup.
    return QStringLiteral("<p>") + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
           QStringLiteral("</p>");
}

} // namespace

int afsk_profile_count(const Json &profiles)
{
    if (!profiles.is_array())
        return 0;
    return static_cast<int>(std::count_if(profiles.begin(), profiles.end(),
                                          [](const Json &record) { return !RadioSettings::of(record).fsk(); }));
}

QString profile_audio_notice_html(const QString &picture_url)
{
    return paragraph(ravelk::tr("v115.audio_notice")) + help::usb_help_html(picture_url) +
           paragraph(ravelk::tr("fsk.notice"));
}

QString profile_audio_notice_style(const QString &language)
{
    if (language != QLatin1String("th"))
        return {};
    return QStringLiteral("body { font-family: ") + help::font_families(language) + QStringLiteral("; }");
}

// The upper limit is applied before the lower one: 800 x 600 available gives 600 x 520, 500 x 400
// gives 460 x 340, and 100 x 100 gives 200 x 200.
QSize profile_audio_notice_size(const QSize &available)
{
    // A tiny or unknown screen still gets a usable window.
    return {std::max(200, std::min(600, available.width() - 40)), std::max(200, std::min(520, available.height() - 60))};
}

bool ProfileAudioNoticeRule::take(const Json &profiles)
{
    // The flag is set only when the notice is due, so a call with one AFSK profile leaves it
    // available for a later call.
    if (shown_ || afsk_profile_count(profiles) < 2)
        return false;
    shown_ = true;
    return true;
}

} // namespace ravelk::settings
