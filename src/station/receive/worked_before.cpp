/*
 * Remembers which bands each callsign was worked on and words the worked-before line from that.
 * rebuild and add fold log records into one entry per normalised call, with one bit per band; line
 * looks a typed call up and picks text and colour. Bit positions, WORKED_LABELS and BANDS share
 * one index, so their order must stay the same.
 */
#include "station/receive/worked_before.h"

#include "core/i18n.h"
#include "logbook/parser.h"

#include <QStringList>
#include <array>

namespace ravelk {

namespace {

// Labels of the worked-before line, in the order of the log's band table.
constexpr std::array<const char *, BANDS.size()> WORKED_LABELS = {
    "0.135", "0.472", "1.8", "3.5", "7",   "10",   "14",   "18",   "21",
    "24",    "28",    "50",  "144", "430", "1240", "2300", "5650", "10000",
};

// The name must match exactly; -1 stands for an unknown band and must be ruled out before shifting
// or indexing.
int band_index(const QString &band)
{
    for (std::size_t i = 0; i < BANDS.size(); ++i) {
        if (band == QLatin1String(BANDS[i].name))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

QString worked_band_label(const QString &band)
{
    const int index = band_index(band);
    return index < 0 ? QString() : QString::fromLatin1(WORKED_LABELS[static_cast<std::size_t>(index)]);
}

void WorkedBefore::clear()
{
    entries_.clear();
}

void WorkedBefore::rebuild(const std::vector<QSORecord> &qsos)
{
    entries_.clear();
    entries_.reserve(static_cast<qsizetype>(qsos.size()));
    for (const QSORecord &qso : qsos)
        add(qso);
}

void WorkedBefore::add(const QSORecord &qso)
{
    const QString call = normalize_call(qso.call);
    if (call.isEmpty())
        return;
    // The entry is created even when the band is unknown, so such a call no longer counts as a
    // first contact. Repeated contacts set the same bit: 3.5 (index 3) and 14 (index 6) give 0x48.
    Entry &entry = entries_[call];
    const int index = band_index(qso.band());
    if (index >= 0)
        entry.bands |= 1u << index;
}

WorkedLine WorkedBefore::line(const QString &call_text, std::optional<std::int64_t> current_freq_hz) const
{
    const QString call = normalize_call(call_text);
    if (call.isEmpty())
        return {QString(), FIRST_CONTACT_COLOR};
    const auto found = entries_.constFind(call);
    if (found == entries_.constEnd())
        return {tr("ui.81d828b4538954df"), FIRST_CONTACT_COLOR};
    const std::uint32_t bands = found->bands;
    QStringList labels;
    // Labels follow the band table, not the order of the contacts.
    for (std::size_t i = 0; i < BANDS.size(); ++i) {
        if (bands & (1u << i))
            labels << QString::fromLatin1(WORKED_LABELS[i]) + QStringLiteral("MHz");
    }
    const int current = band_index(band_from_hz(current_freq_hz));
    // The index is tested first, because shifting by -1 is undefined. With 3.5 and 14 worked and
    // the station on 14, the line gains the stars and the current-band colour.
    const bool on_worked_band = current >= 0 && (bands & (1u << current));
    QString text = call + QLatin1Char(' ') + labels.join(QLatin1Char(' ')) + tr("ui.89c3247ecbafb38a");
    if (on_worked_band)
        text += QStringLiteral("＊＊＊");
    return {text, on_worked_band ? WORKED_CURRENT_COLOR : WORKED_COLOR};
}

} // namespace ravelk
