/*
 * Turns logged QSOs into the cells of a read-only table, and the editor's texts back into a
 * record. The model holds its own copy of the records, filled by reload(); cells and the delete
 * question are made from that copy on request, with times shown in one zone fixed at construction.
 * Editing runs the other way: from_record() gives the starting texts, then apply() checks them and
 * builds a changed copy, throwing ValueError at the first text it cannot read. Nothing here writes
 * to the log.
 */
#include "logbook/ui/qso_log_model.h"

#include "core/error.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/timebase.h"
#include "core/ui/formatting.h"

#include <QRegularExpression>
#include <algorithm>

namespace ravelk {
namespace {

const char *const DEFAULT_NOTE = "編集・削除前に元のADIFをlogdata/backupsへ保存します。";
const char *const FREQ_ERROR = "周波数をMHzで入力してください（小数点以下6桁まで）。";
// "Enter the date and time as YYYY-MM-DD HH:MM."
const char *const DATE_ERROR = "ui.266ad7526f1edc1a";
// Exclusive bound in hertz: 14999.999999 MHz is the highest value accepted, 15000 is refused.
constexpr std::int64_t MAX_HZ_EXCLUSIVE = 15'000'000'000;

// The length picks the pattern: "2024-05-01 12:34" has 16 characters, so a longer text must carry
// seconds. The caller trims first, since a stray blank would fail the match.
QDateTime read_edit_time(const QString &text, const QTimeZone &zone)
{
    static const QRegularExpression with_seconds(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})$"));
    static const QRegularExpression minutes(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2})$"));
    const QRegularExpressionMatch m = (text.size() > 16 ? with_seconds : minutes).match(text);
    if (!m.hasMatch())
        throw ValueError(DATE_ERROR);
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), text.size() > 16 ? m.captured(6).toInt() : 0);
    // The patterns check only the digit counts, so 2024-02-30 or 25:00 gets this far and is
    // refused here.
    if (!day.isValid() || !time.isValid())
        throw ValueError(DATE_ERROR);
    // The typed clock time belongs to the display zone. In a zone nine hours ahead, 08:30 on 1 May
    // is stored as 23:30 UTC on 30 April.
    return QDateTime(day, time, zone).toUTC();
}

} // namespace

QString qso_time_text(const std::optional<QDateTime> &when, const QTimeZone &zone, bool seconds)
{
    if (!when || !when->isValid())
        return {};
    return timebase::in_zone(utc_time(*when), zone)
        .toString(seconds ? QStringLiteral("yyyy-MM-dd HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm"));
}

// zone_ is built from zone_name_, so zone_name_ must stay declared before it in the class.
QSOLogModel::QSOLogModel(const QString &zone_name, QObject *parent)
    : QAbstractTableModel(parent), zone_name_(timebase::zone_name(zone_name)),
      zone_(timebase::display_zone(zone_name_)), note_(ravelk::tr(DEFAULT_NOTE))
{
}

int QSOLogModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(records_.size());
}

int QSOLogModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant QSOLogModel::data(const QModelIndex &index, int role) const
{
    const QSORecord *r = record(index.row());
    if (!r || role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case When:
        return qso_time_text(r->when_utc, zone_);
    case Call:
        return r->call;
    case Band:
        return band_text(r->band());
    case Freq: {
        // A stored zero is shown like a missing frequency, as a blank cell.
        if (!r->freq_hz || *r->freq_hz == 0)
            return QString();
        QString text = frequency_text(r->freq_hz);
        text.chop(4); // " MHz"
        return text;
    }
    case RstSent:
        return r->rst_sent;
    case RstRcvd:
        return r->rst_rcvd;
    case Sent:
        return r->sent;
    case Rcvd:
        return r->rcvd;
    default:
        return {};
    }
}

QVariant QSOLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case When:
        return format(ravelk::tr("日時（{zone}）"), arg("zone", zone_name_));
    case Call:
        return QStringLiteral("CALL");
    case Band:
        return QStringLiteral("BAND");
    case Freq:
        return ravelk::tr("FREQ（MHz）");
    case RstSent:
        return QStringLiteral("RST-S");
    case RstRcvd:
        return QStringLiteral("RST-R");
    case Sent:
        return QStringLiteral("SENT");
    case Rcvd:
        return QStringLiteral("RCVD");
    default:
        return {};
    }
}

void QSOLogModel::reload(ADIFLog &adif)
{
    // Loading comes before beginResetModel(), so a throw from the store cannot leave the views
    // inside an unfinished reset.
    std::vector<QSORecord> loaded = adif.load_recent({}, std::nullopt);
    // The newest-first order rests on this reversal; the model does no sorting of its own.
    std::reverse(loaded.begin(), loaded.end());
    beginResetModel();
    records_ = std::move(loaded);
    endResetModel();
    if (adif.read_errors().isEmpty())
        note_ = ravelk::tr(DEFAULT_NOTE);
    else
        note_ = ravelk::tr("読み込めないファイルがあります：") + adif.read_errors().join(QStringLiteral(" / "));
    // A QSO that an interrupted month move left in two months comes first.
    if (!adif.move_notices().isEmpty())
        note_ = adif.move_notices().join(QStringLiteral(" / ")) + QStringLiteral(" / ") + note_;
}

// The pointer goes into records_ and is valid only until the next reload(). A row outside the
// table gives null, which data() relies on.
const QSORecord *QSOLogModel::record(int row) const
{
    if (row < 0 || row >= int(records_.size()))
        return nullptr;
    return &records_[size_t(row)];
}

QString QSOLogModel::delete_question(const QSORecord &r) const
{
    QString when = qso_time_text(r.when_utc, zone_);
    if (when.isEmpty())
        when = ravelk::tr("日時不明");
    return format(ravelk::tr("{0}  {1}  {2}\nこのQSOを削除しますか？"), when, r.call, band_text(r.band()));
}

QSOEditForm QSOEditForm::from_record(const QSORecord &r, const QTimeZone &zone)
{
    // Seconds are included so that saving an untouched record does not set them to 00.
    return QSOEditForm{qso_time_text(r.when_utc, zone, true), r.call, r.freq_mhz(), r.rst_sent, r.rst_rcvd, r.sent,
                       r.rcvd};
}

std::optional<std::int64_t> edit_frequency_hz(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // A plain decimal number: digits with at most one point, an optional sign.
    static const QRegularExpression number(QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)$"));
    if (!number.match(t).hasMatch())
        throw ValueError(FREQ_ERROR);
    const qsizetype point = t.indexOf(u'.');
    // The sixth decimal of a megahertz is one hertz, so later digits must be zeros: "7.0410000"
    // passes, "7.0410005" is refused.
    if (point >= 0)
        for (QChar c : QStringView(t).mid(point + 1).mid(6))
            if (c != u'0')
                throw ValueError(FREQ_ERROR); // a fraction of a hertz
    const std::optional<std::int64_t> hz = hz_from_mhz_text(t);
    // "0" and "-7" fit the number pattern and are turned away here.
    if (!hz || *hz <= 0 || *hz >= MAX_HZ_EXCLUSIVE)
        throw ValueError(FREQ_ERROR);
    return hz;
}

// Works on a copy of the record, so fields without a text in the form keep their values. All
// checks come before the copy is changed.
QSORecord QSOEditForm::apply(const QSORecord &record, const QTimeZone &zone) const
{
    const QString call_text = call.trimmed();
    if (call_text.isEmpty())
        throw ValueError("CALLを入力してください。");
    const QDateTime utc = read_edit_time(when.trimmed(), zone);
    const std::optional<std::int64_t> hz = edit_frequency_hz(freq);
    QSORecord result = record;
    result.call = call_text.toUpper();
    result.when_utc = utc;
    result.freq_hz = hz;
    result.rst_sent = rst_sent.trimmed();
    result.rst_rcvd = rst_rcvd.trimmed();
    result.sent = sent.trimmed();
    result.rcvd = rcvd.trimmed();
    return result;
}

} // namespace ravelk
