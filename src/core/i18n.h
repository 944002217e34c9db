#pragma once
// The translation layer: every text the operator reads passes through tr.
#include <QString>

namespace ravelk {

// Translates a Japanese source text, a catalogue key or a formatted text
// into the display language. Safe from any thread once configured.
QString tr(const QString &text);
inline QString tr(const char *text) { return tr(QString::fromUtf8(text)); }

} // namespace ravelk
