/*
 * Turns QSO records into HAMLOG rows and writes them as one CSV file. The export checks the
 * destination first, then builds the complete text in memory through hamlog_row, which validates
 * each record, and only then hands the encoded bytes to the atomic write. One refused record thus
 * stops the whole export before the destination is touched.
 */
#include "logbook/hamlog_csv.h"

#include "core/cp932.h"
#include "core/error.h"
#include "core/format.h"
#include "core/timebase.h"
#include "logbook/log_files.h"

#include <QFileInfo>

namespace ravelk::hamlog_csv
{
namespace
{

QString field_error(const char *tmpl, const QString &call, const char *label)
{
    return format(QString::fromUtf8(tmpl), arg(QStringLiteral("p0"), call),
                  arg(QStringLiteral("p1"), QString::fromLatin1(label)));
}

} // namespace

QStringList hamlog_row(const QSORecord &qso, bool include_station)
{
    // A frequency of zero is refused just like a missing one.
    if (!qso.when_utc || qso.call.trimmed().isEmpty() || !qso.freq_hz || *qso.freq_hz == 0)
        throw ValueError("HAMLOG出力にはCALL・日時・周波数が必要です。");
    // JST is nine hours ahead of UTC, so the date can change as well: 15:30 UTC becomes 00:30J on
    // the next day.
    const QDateTime jst = timebase::in_zone(utc_time(*qso.when_utc), timebase::JST);

    QStringList remarks1;
    if (!qso.sent.isEmpty())
        remarks1 << QStringLiteral("SENT:") + qso.sent;
    if (!qso.rcvd.isEmpty())
        remarks1 << QStringLiteral("RCVD:") + qso.rcvd;
    const QString remarks2 = include_station && !qso.station_callsign.isEmpty()
                                 ? QStringLiteral("MYCALL:") + qso.station_callsign
                                 : QString();

    // The order must match FIELDS, because the check below uses one index for both the value and
    // its label.
    const QStringList row = {
        qso.call.toUpper(),
        jst.date().toString(QStringLiteral("yy/MM/dd")),
        jst.time().toString(QStringLiteral("HH:mm")) + u'J',
        qso.rst_sent,
        qso.rst_rcvd,
        qso.freq_mhz(),
        QStringLiteral("RTTY"),
        {},
        {},
        {},
        {},
        {},
        remarks1.join(u' '),
        remarks2,
        {},
    };
    // Line breaks need their own test: CP932 can encode CR and LF, so the encoding step would let
    // them through.
    for (size_t i = 0; i < FIELDS.size(); ++i) {
        const QString &value = row[qsizetype(i)];
        if (value.contains(u'\r') || value.contains(u'\n'))
            throw ValueError(field_error("{p0}: {p1}に改行があります。", qso.call, FIELDS[i]));
        const std::optional<QByteArray> bytes = cp932::encode(value);
        if (!bytes)
            throw ValueError(
                field_error("{p0}: {p1}にHAMLOGで扱えない文字があります。", qso.call, FIELDS[i]));
        // Positions 12 and 13 are Remarks1 and Remarks2. The limit counts encoded bytes, not
        // characters: 28 double-byte characters fill all 56.
        const bool remark = i == 12 || i == 13;
        if (remark && bytes->size() > MAX_REMARK_BYTES)
            throw ValueError(field_error(
                "{p0}: {p1}が56バイトを超えています。元ログで内容を確認してください。", qso.call, FIELDS[i]));
    }
    return row;
}

void export_hamlog(const QString &path, const std::vector<QSORecord> &records,
                   const QStringList &protected_paths, bool include_station, const ExportProgress &progress)
{
    if (QFileInfo(path).suffix().toLower() != u"csv")
        throw ValueError("CSVファイル（.csv）を選んでください。");
    // Both sides are resolved before comparing, so a link that leads to a protected log is refused
    // too.
    const QString target = log_files::resolved_path(path);
    for (const QString &p : protected_paths)
        if (!p.isEmpty() && log_files::resolved_path(p) == target)
            throw ValueError("元のログには上書きできません。");
    if (records.empty())
        throw ValueError("交信を1件以上選択してください。");

    QString text;
    const qsizetype total = qsizetype(records.size());
    qsizetype done = 0;
    for (const QSORecord &qso : records) {
        QStringList quoted;
        // Inner quotes are doubled before the field is wrapped: 5"9 becomes "5""9".
        for (const QString &value : hamlog_row(qso, include_station))
            quoted << u'"' + QString(value).replace(u'"', QStringLiteral("\"\"")) + u'"';
        text += quoted.join(u',') + QStringLiteral("\r\n");
        // Counts rows built, not written, so the full count is reported before the file is
        // written.
        if (progress)
            progress(++done, total);
    }
    // hamlog_row checked every field, so the whole text encodes.
    log_files::atomic_write(target, cp932::encode(text).value(), QStringLiteral(".ravelk-hamlog-"));
}

} // namespace ravelk::hamlog_csv
