/*
 * Decides whether a stored ALC calibration still fits the present settings, and how a reading is
 * rated. signature() writes the radio settings and output device as texts, and calibration_onset()
 * compares them one by one with the list in the calibration record, giving the onset only when
 * they all agree. classify() then rates a gain and a reading against that onset. The text forms
 * resemble Python's, and changing one would stop signatures already stored from matching.
 */
#include "modem/alc_display.h"

#include "core/station_settings.h"

#include <QLocale>
#include <cmath>

namespace ravelk {
namespace {

// Quoted text the way the stored records write it: single quotes unless the
// text holds a single quote and no double quote; backslashes, the quote and
// control characters escaped.
QString quoted(const QString &text)
{
    // A text such as it's is put in double quotes and needs no escape; one holding both kinds
    // stays in single quotes with its single quotes escaped.
    const QChar quote = text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"'))
                            ? QLatin1Char('"')
                            : QLatin1Char('\'');
    QString out = quote;
    for (QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == quote)
            out += QStringLiteral("\\") + c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QString::asprintf("\\x%02x", c.unicode());
        else
            out += c;
    }
    out += quote;
    return out;
}

QString float_text(double v)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Shortest form that reads back the same, always with a fraction part.
    QString text = QString::number(v, 'g', QLocale::FloatingPointShortest);
    // A whole value prints without a point, so 3.0 first gives "3" and gets ".0" here. That keeps
    // it distinct from the integer 3.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

// Strings are quoted only inside arrays and objects: COM3 on its own stays COM3, but in a list it
// becomes 'COM3'. Nested values recurse through signature_text().
QString repr(const Json &value)
{
    if (value.is_string())
        return quoted(QString::fromStdString(value.get<std::string>()));
    return signature_text(value);
}

} // namespace

QString signature_text(const Json &value)
{
    switch (value.type()) {
    // A null setting gives "None", while signature() writes an empty text for a missing radio key,
    // so the two do not match each other.
    case Json::value_t::null:
        return QStringLiteral("None");
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return float_text(value.get<double>());
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::array: {
        QStringList parts;
        for (const Json &item : value)
            parts << repr(item);
        return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    case Json::value_t::object: {
        QStringList parts;
        // The text follows the iteration order of the object, so the same pairs in another order
        // would give another signature.
        for (auto it = value.begin(); it != value.end(); ++it)
            parts << quoted(QString::fromStdString(it.key())) + QStringLiteral(": ") + repr(it.value());
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    default:
        return QString();
    }
}

QStringList signature(const Json &radio, const Json *device)
{
    QStringList out;
    // Signatures are compared by position, so this order must not change. A missing key adds an
    // empty text, which keeps the later entries in place.
    for (const char *key : {"model", "com_port", "civ_baud", "civ_address", "ptt", "stopbits", "auto_data_mode"}) {
        if (radio.is_object() && radio.contains(key))
            out << signature_text(radio.at(key));
        else
            out << QString();
    }
    if (!device || device->is_null() || (device->is_string() && device->get<std::string>().empty()))
        out << QStringLiteral("AUTO");
    else
        out << signature_text(*device);
    return out;
}

// Missing or malformed parts, like a changed setting, give no onset, so the caller sees them as no
// calibration.
std::optional<double> calibration_onset(const Json &audio, const Json &radio)
{
    if (!audio.is_object())
        return std::nullopt;
    const auto it = audio.find(AudioSettings::ALC_CALIBRATION);
    if (it == audio.end() || !it->is_object())
        return std::nullopt;
    const Json &record = *it;
    const auto dev = audio.find(AudioSettings::OUTPUT_DEVICE);
    const QStringList expected = signature(radio, dev == audio.end() ? nullptr : &*dev);
    const auto sig = record.find(AudioSettings::ALC_SIGNATURE);
    // The equal length also keeps expected[i] within range in the loop below.
    if (sig == record.end() || !sig->is_array() || sig->size() != static_cast<std::size_t>(expected.size()))
        return std::nullopt;
    for (std::size_t i = 0; i < sig->size(); ++i) {
        const Json &item = (*sig)[i];
        if (!item.is_string() || QString::fromStdString(item.get<std::string>()) != expected[static_cast<int>(i)])
            return std::nullopt;
    }
    const auto onset = record.find(AudioSettings::ALC_ONSET);
    if (onset == record.end() || !onset->is_number())
        return std::nullopt;
    const double value = onset->get<double>();
    // Accepts onsets above 0 and up to and including 200, on the same scale as the gain in
    // classify().
    if (!std::isfinite(value) || value <= 0.0 || value > 200.0)
        return std::nullopt;
    return value;
}

std::pair<bool, QString> classify(std::optional<double> value, double gain, std::optional<double> onset)
{
    if (!value)
        return {false, QStringLiteral("#a59d92")};
    // With an onset of 60, a gain from 55 up to but not including 60 is good, provided the reading
    // is at most 1. Without an onset no reading is good.
    const bool good = onset && *onset - 5.0 <= gain && gain < *onset && *value <= 1.0;
    if (good)
        return {true, QStringLiteral("#208341")};
    // Readings of 10 or more are red. What remains is amber, including a low reading whose gain
    // lies outside the window.
    if (*value >= 10.0)
        return {false, QStringLiteral("#c0392b")};
    return {false, QStringLiteral("#c98722")};
}

} // namespace ravelk
