#pragma once
// The program's one CP932 (Windows Shift_JIS) codec. Encoding is strict:
// a character that CP932 cannot hold is refused, never replaced.
#include <QByteArray>
#include <QString>
#include <optional>

namespace ravelk::cp932 {

// The CP932 bytes of `text`, or no value when a character cannot be written
// in CP932.
std::optional<QByteArray> encode(const QString &text);
// True when every character of `text` can be written in CP932.
bool can_encode(const QString &text);
// The text of CP932 bytes; each byte sequence that is not valid CP932
// becomes U+FFFD.
QString decode(const QByteArray &bytes);
// The text of CP932 bytes, or no value when any sequence is not valid CP932.
std::optional<QString> decode_strict(const QByteArray &bytes);

} // namespace ravelk::cp932
