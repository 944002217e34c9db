/*
 * Works out navigation, checks and texts for the wizard from the arguments alone; no function
 * keeps wizard state or needs another to be called first. Results come back as plain values, where
 * an empty string means there is nothing to report. Only record_failure touches the disk.
 */
#include "logbook/ui/cabrillo_steps.h"

#include "core/format.h"
#include "core/i18n.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace ravelk::cabrillo_steps {

// Walks the step order backwards, which the Page numbers do not follow. From Required, jarl
// returns to its score page and other profiles to Qsos. Format leads to itself.
int back_page(int page, const QString &profile)
{
    switch (page) {
    case CqSetup: return Format;
    case Qsos: return profile == u"cqww" ? CqSetup : Format;
    case JarlCategory: return Qsos;
    case JarlLocation: return JarlCategory;
    case JarlScore: return JarlLocation;
    case Required: return profile == u"jarl" ? JarlScore : Qsos;
    case Optional: return Required;
    case Review: return Optional;
    default: return Format;
    }
}

QString error_block(const QStringList &errors, bool with_rest)
{
    QString text = errors.mid(0, 8).join(u'\n');
    // Ten errors give eight lines and a last one counting the other 2.
    if (with_rest && errors.size() > 8)
        text += format(tr("\nほか{0}{1}"), int(errors.size() - 8), tr("件"));
    return text;
}

// Entries whose SENT is blank or does not begin with an all-digit piece are skipped and do not
// prevent a result. "25 ABC" gives 25; another entry with "14" makes two zones, hence none. Pieces
// compare as text, so "05" and "5" differ.
std::optional<QString> cq_zone(const std::vector<cabrillo::Entry> &entries)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    QSet<QString> zones;
    QString first;
    for (const auto &e : entries) {
        const QString sent = e.record.sent.trimmed();
        if (sent.isEmpty())
            continue;
        const QString piece = sent.split(QRegularExpression(QStringLiteral("\\s+"))).first();
        if (digits.match(piece).hasMatch()) {
            if (zones.isEmpty())
                first = piece;
            zones.insert(piece);
        }
    }
    if (zones.size() != 1)
        return std::nullopt;
    return first;
}

QString station_warning(const std::vector<cabrillo::Entry> &entries, const QString &callsign)
{
    const QString own = callsign.trimmed().toUpper();
    QStringList others;
    for (const auto &e : entries) {
        const QString station = e.record.station_callsign.trimmed().toUpper();
        if (station != own && !others.contains(station))
            others << station;
    }
    if (others.isEmpty())
        return {};
    // Sorting comes before the blank callsign gets its label, so it stays in front whatever the
    // translation.
    std::sort(others.begin(), others.end());
    for (QString &s : others)
        if (s.isEmpty())
            s = tr("空欄");
    return tr("注意：選択した交信に異なる自局CALLが含まれます：") + others.join(QStringLiteral(", ")) +
           tr("。提出CALLと対象を確認してください。");
}

// 5 W still fits QRP, and 100 W fits LOW but not HIGH, which starts at 101 W. Other power values
// have no watt limit here.
bool jarl_category_ok(const QString &op, const QString &power, int watts)
{
    if (power == u"QRP" && watts > 5)
        return false;
    if (power == u"LOW" && watts > 100)
        return false;
    if (power == u"HIGH" && watts <= 100)
        return false;
    if (op == u"MULTI-OP" && power == u"QRP")
        return false;
    return true;
}

// overseas decides which input counts: with it only the entity is checked, without it only the
// prefecture, and that only for portable operation.
QString jarl_location_error(bool overseas, const QString &entity, bool portable, const QString &prefecture)
{
    static const QRegularExpression entity_form(QStringLiteral("^[A-Za-z0-9/]{1,12}$"));
    if (overseas && !entity_form.match(entity.trimmed()).hasMatch())
        return QStringLiteral("海外の運用エンティティを入力してください。");
    if (!overseas && portable && prefecture.trimmed().isEmpty())
        return QStringLiteral("移動運用地の都道府県をローマ字で入力してください。");
    return {};
}

QString summary(const SummaryInput &in)
{
    // The replacements below run on the translated template, so a translation must keep both date
    // specs letter for letter.
    QString tmpl = tr("{0} ／ {1} ／ {2}・{3}・{4}\n出力 {5}件（X-QSO {6}件を含む）／日時はUTC、モードはRY\n"
                      "期間：{7:%Y-%m-%d %H:%M}{8}{9:%Y-%m-%d %H:%M} UTC");
    // The instants are written here; the template's date specs stand for this form.
    tmpl.replace(QStringLiteral("{7:%Y-%m-%d %H:%M}"), QStringLiteral("{7}"));
    tmpl.replace(QStringLiteral("{9:%Y-%m-%d %H:%M}"), QStringLiteral("{9}"));
    const auto minute = [](const QDateTime &t) { return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm")); };
    return format(tmpl, in.profile_title, in.callsign, in.op, in.power, in.band, in.entries, in.xqso,
                  minute(in.start), tr(" ～ "), minute(in.end));
}

void record_failure(const QString &folder, const QString &context, const QString &kind, const QString &message,
                    const QDateTime &now_local)
{
    // A folder or file that cannot be opened ends the call quietly, and exceptions stop here, so a
    // failure to log does not reach the caller.
    try {
        if (!QDir().mkpath(folder))
            return;
        QFile file(QDir(folder).filePath(QStringLiteral("cabrillo_") +
                                         now_local.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log")));
        if (!file.open(QIODevice::Append))
            return;
        QString stamp = now_local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        // Milliseconds are written as six-digit microseconds: 42 becomes 42000 and then ".042000".
        // A time with no milliseconds gets no fraction.
        if (now_local.time().msec() != 0)
            stamp += u'.' + QString::number(now_local.time().msec() * 1000).rightJustified(6, u'0');
        const QString entry = stamp + QStringLiteral(" | ") + context + u'\n' +
                              QStringLiteral("raised in the Cabrillo export at ") + stamp + u'\n' + kind +
                              QStringLiteral(": ") + message + QStringLiteral("\n\n");
        file.write(entry.toUtf8());
    } catch (...) {
    }
}

} // namespace ravelk::cabrillo_steps
