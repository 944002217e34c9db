#pragma once
// Pieces of help text that the help windows and the settings dialog both
// show: the font families of the help pages, the USB-audio reminder and the
// address of a packaged picture for rich text.
#include <QString>

namespace ravelk::help {

// The font families of the help windows for a display language (Thai fonts
// for "th").
QString font_families(const QString &language);

// The USB-audio reminder as an HTML fragment; `picture_url` is the URL of the
// packaged example picture (empty: no picture paragraph).
QString usb_help_html(const QString &picture_url);

// The URL by which rich text shows a packaged resource ("qrc:/..." or a file
// URL); empty when the resource is missing.
QString resource_url(const QString &relative);

// The packaged picture of the USB-audio reminder.
inline constexpr char USB_EXAMPLES_PICTURE[] = "assets/audio_usb_examples.png";

} // namespace ravelk::help
