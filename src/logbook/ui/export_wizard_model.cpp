/*
 * Narrows the loaded log in stages: choose_period fills kept_, choose_bands copies from kept_ into
 * candidates_, and choose_rows copies from candidates_ into selected_, which summary reports. The
 * steps have to run in that order, since each reads what the one before it stored. A successful
 * step empties the lists after it, so no choice made for an earlier period or band set survives. A
 * refused step returns its text before it assigns a member, which leaves the previous state
 * usable. The period is held and compared in UTC; the display zone matters for input and text.
 */
#include "logbook/ui/export_wizard_model.h"

#include "core/format.h"
#include "core/i18n.h"
#include "core/timebase.h"

#include <QSet>
#include <algorithm>

namespace ravelk {
namespace {

QString minute_text(const QDateTime &utc, const QTimeZone &zone)
{
    return timebase::in_zone(utc, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

// zone_ is built from zone_name_, so zone_name_ must stay declared before it in the class: members
// initialise in declaration order.
ExportWizardModel::ExportWizardModel(const QString &zone_setting)
    : zone_name_(timebase::zone_name(zone_setting)),
      zone_(timebase::display_zone(zone_name_))
{
}

std::pair<QDateTime, QDateTime> ExportWizardModel::default_period(const QDateTime &now_utc) const
{
    // Convert first, then take the month: 30 April 16:00 UTC is already 1 May 01:00 in JST, so the
    // period starts on 1 May.
    const QDateTime now = timebase::in_zone(now_utc, zone_);
    const QDate first(now.date().year(), now.date().month(), 1);
    return {QDateTime(first, QTime(0, 0), zone_),
            QDateTime(now.date(), QTime(now.time().hour(), now.time().minute()), zone_)};
}

QString ExportWizardModel::choose_period(ADIFLog &adif, const QDateTime &start_local, const QDateTime &end_local,
                                         const QString &station_call)
{
    const QString call = station_call.trimmed().toUpper();
    if (call.isEmpty())
        return QStringLiteral("運用自局コールサインを入力してください。");
    // The fields' wall-clock minutes in the display zone.
    const auto minute = [this](const QDateTime &local) {
        // Only date, hour and minute are used; seconds and the argument's own zone are dropped and
        // the display zone is put in their place.
        return QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()), zone_).toUTC();
    };
    const QDateTime start = minute(start_local);
    // The end minute counts in full: 10:30 becomes the exclusive limit 10:31:00. Equal start and
    // end therefore select one minute and pass the check below.
    const QDateTime end = minute(end_local).addSecs(60);
    if (!(start < end))
        return QStringLiteral("開始日時は終了日時以前にしてください。");
    std::vector<QSORecord> loaded;
    try {
        loaded = adif.load_recent({}, std::nullopt);
    } catch (const std::exception &) {
        return QStringLiteral("ADIFログを読み込めませんでした。");
    }
    // One unreadable file refuses the whole step; otherwise the export would lack its QSOs without
    // notice.
    if (!adif.read_errors().isEmpty())
        return QStringLiteral("読み込めないADIFログがあります。ログファイルを確認してください。");
    std::vector<QSORecord> kept;
    std::map<QString, int> counts;
    for (const QSORecord &r : loaded) {
        // Besides the period test, row_texts depends on this: it dereferences when_utc unchecked.
        if (!r.when_utc)
            continue;
        const QDateTime t = utc_time(*r.when_utc);
        if (t < start || !(t < end) || r.station_callsign.toUpper() != call)
            continue;
        const QString band = r.band();
        if (band.isEmpty())
            continue;
        kept.push_back(r);
        ++counts[band];
    }
    if (counts.empty())
        return QStringLiteral("指定した期間と自局コールに該当する交信がありません。");
    // The whole log is kept, not just the matches, because protected_paths needs the source file
    // of records outside the period too.
    records_ = std::move(loaded);
    kept_ = std::move(kept);
    band_counts_ = std::move(counts);
    start_utc_ = start;
    end_utc_ = end;
    station_call_ = call;
    candidates_.clear();
    selected_.clear();
    return {};
}

QString ExportWizardModel::band_label(const QString &band) const
{
    const auto it = band_counts_.find(band);
    return band + tr("（") + QString::number(it == band_counts_.end() ? 0 : it->second) + tr("件）");
}

QString ExportWizardModel::choose_bands(const QStringList &bands)
{
    if (bands.isEmpty())
        return QStringLiteral("バンドを1つ以上選択してください。");
    std::vector<QSORecord> result;
    // Walking kept_ rather than the band list keeps the log's order, whatever order the bands were
    // ticked in.
    for (const QSORecord &r : kept_)
        if (bands.contains(r.band()))
            result.push_back(r);
    candidates_ = std::move(result);
    selected_.clear();
    return {};
}

QString ExportWizardModel::choose_rows(const std::vector<bool> &ticked)
{
    std::vector<QSORecord> result;
    // A candidate without a tick entry counts as not ticked: five candidates with three ticks
    // leave the last two out.
    for (size_t i = 0; i < candidates_.size() && i < ticked.size(); ++i)
        if (ticked[i])
            result.push_back(candidates_[i]);
    if (result.empty())
        return QStringLiteral("交信を1件以上選択してください。");
    selected_ = std::move(result);
    return {};
}

QString ExportWizardModel::count_text(int ticked, int rows)
{
    return tr("選択 ") + QString::number(ticked) + tr("件 / 対象 ") + QString::number(rows) + tr("件");
}

QString ExportWizardModel::summary(bool hamlog) const
{
    QStringList bands;
    for (const QSORecord &r : selected_)
        if (!bands.contains(r.band()))
            bands << r.band();
    std::sort(bands.begin(), bands.end());
    // end_utc_ is exclusive, so a second is taken off for display: 10:31:00 becomes 10:30:59 and
    // shows as the chosen 10:30.
    QString text =
        format(tr("運用自局コール：{call}\n期間：{start} ～ {end} {zone}\nバンド：{bands}\nADIF出力：{count}件"),
               arg("call", station_call_), arg("start", minute_text(start_utc_, zone_)),
               arg("end", minute_text(end_utc_.addSecs(-1), zone_)), arg("zone", zone_name_),
               arg("bands", bands.join(QStringLiteral(", "))), arg("count", int(selected_.size())));
    if (hamlog) {
        // The last line names the HAMLOG export in the display language.
        const qsizetype last = text.lastIndexOf(u'\n') + 1;
        const QString adif_label = tr("ADIF出力");
        // Searching from the last line on leaves the same words further up alone. A translation
        // without the label keeps its text unchanged.
        const qsizetype at = text.indexOf(adif_label, last);
        if (at >= 0)
            text.replace(at, adif_label.size(), tr("HAMLOG-CSV出力"));
    }
    return text;
}

QString ExportWizardModel::proposed_name(const QString &suffix) const
{
    return QString(station_call_).replace(u'/', u'_') + suffix;
}

QStringList ExportWizardModel::protected_paths() const
{
    QStringList paths;
    QSet<QString> seen;
    for (const QSORecord &r : records_)
        if (!r.source_path.isEmpty() && !seen.contains(r.source_path)) {
            seen.insert(r.source_path);
            paths << r.source_path;
        }
    return paths;
}

QStringList ExportWizardModel::row_texts(const QSORecord &r) const
{
    // Needs a record with a time, which holds for candidates.
    return {minute_text(utc_time(*r.when_utc), zone_), r.station_callsign, r.call, r.band(), r.freq_mhz(), r.rcvd};
}

} // namespace ravelk
