/*
 * Converts between UTF-16 text and CP932 bytes through ICU, opening a new converter for each call
 * with non-empty input. Both decoders run through to_unicode, where the strict flag only picks
 * what ICU does on a bad sequence: stop, or call back to write U+FFFD. Encoding stops at the first
 * character without a mapping, so can_encode is a full trial encode whose bytes are dropped.
 */
#include "core/cp932.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <stdexcept>

namespace ravelk::cp932 {
namespace {

struct ConverterCloser {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Every invalid or unassigned byte sequence becomes one U+FFFD.
void replace_with_fffd(const void *, UConverterToUnicodeArgs *args, const char *, int32_t,
                       UConverterCallbackReason reason, UErrorCode *status)
{
    // Reasons above UCNV_IRREGULAR are reset, close and clone notices, not bad bytes; writing
    // there would add a stray U+FFFD.
    if (reason > UCNV_IRREGULAR)
        return;
    *status = U_ZERO_ERROR;
    static const UChar replacement = 0xFFFD;
    // ICU writes nothing here while status holds a failure, so it must be cleared first.
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// A fresh converter per call: converters carry state and are not shared
// between threads.
Converter open_converter(bool strict_to_unicode)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter conv(ucnv_open("windows-31j", &status));
    if (U_FAILURE(status) || !conv)
        throw std::runtime_error("CP932 converter unavailable");
    // ICU's default writes a substitute character; the stop callback turns an unmappable one into
    // an error status.
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (strict_to_unicode)
        ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    else
        ucnv_setToUCallBack(conv.get(), replace_with_fffd, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        throw std::runtime_error("CP932 converter set-up failed");
    return conv;
}

std::optional<QString> to_unicode(const QByteArray &bytes, bool strict)
{
    // Empty input succeeds with an empty string, distinct from the missing value that means
    // failure.
    if (bytes.isEmpty())
        return QString();
    Converter conv = open_converter(strict);
    // One UTF-16 unit per byte at most, plus room for a replacement.
    QString out(bytes.size() * 2 + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar *>(out.data()),
                                    static_cast<int32_t>(out.size()), bytes.constData(),
                                    static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.truncate(n);
    return out;
}

} // namespace

std::optional<QByteArray> encode(const QString &text)
{
    if (text.isEmpty())
        return QByteArray();
    Converter conv = open_converter(true);
    // CP932 needs at most two bytes per UTF-16 unit: "Aあ" gets 5 bytes and fills 3. The extra one
    // leaves room for a terminating zero.
    QByteArray out(text.size() * 2 + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar *>(text.utf16()),
                                      static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    out.truncate(n);
    return out;
}

bool can_encode(const QString &text)
{
    return encode(text).has_value();
}

QString decode(const QByteArray &bytes)
{
    return *to_unicode(bytes, false);
}

std::optional<QString> decode_strict(const QByteArray &bytes)
{
    return to_unicode(bytes, true);
}

} // namespace ravelk::cp932
