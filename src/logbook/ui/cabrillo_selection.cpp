/*
 * Keeps three layers for the export page: the records as loaded, an editable text copy of each,
 * and a list of indices saying which are on screen. Loading fills the first two and empties the
 * third, filtering rebuilds the third, and edits or ticks reach the copy through it. Selecting
 * then parses the copied texts, checks them against the filter passed in, and yields corrected
 * record copies or marks on cells. A row position is therefore not a record index: methods that
 * take positions go through visible_, while row_datetime takes the record index.
 */
#include "logbook/ui/cabrillo_selection.h"

#include "core/format.h"
#include "core/i18n.h"
#include "core/timebase.h"

#include <QBrush>
#include <QColor>
#include <QRegularExpression>

namespace ravelk {
namespace {

// Accepts ASCII digits with an optional point and further digits: "14" and "14.085" match, while
// ".5", "14.", a sign or full-width digits do not. exact_hz relies on this form and does not check
// the characters itself.
const QRegularExpression &mhz_form()
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+(?:\\.[0-9]+)?$"));
    return re;
}

// Exact hertz of a MHz text of mhz_form; none when it has a fraction of a hertz.
std::optional<std::int64_t> exact_hz(const QString &mhz)
{
    const qsizetype point = mhz.indexOf(u'.');
    QString whole = point < 0 ? mhz : mhz.left(point);
    QString fraction = point < 0 ? QString() : mhz.mid(point + 1);
    // Trailing zeros carry no value, so they go before the length test: "14.0850000" has seven
    // decimals but is still a whole number of hertz.
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    // A seventh decimal would be a fraction of a hertz. Twelve whole digits keep the product at
    // about 10^18 at most, which fits in 64 bits.
    if (fraction.size() > 6 || whole.size() > 12)
        return std::nullopt;
    // Padding on the right turns the fraction into hertz: "085" becomes "085000", and 14 * 1000000
    // + 85000 gives 14085000. A missing fraction becomes six zeros.
    fraction = fraction.leftJustified(6, u'0');
    return whole.toLongLong() * 1'000'000 + fraction.toLongLong();
}

} // namespace

QString cabrillo_band_of(const QString &mhz)
{
    if (!mhz_form().match(mhz).hasMatch())
        return {};
    const std::optional<std::int64_t> hz = hz_from_mhz_text(mhz);
    return band_from_hz(hz).toUpper();
}

// zone_ is built from zone_name_, which works because zone_name_ is declared first in the class;
// swapping the two members would read a string not yet constructed.
CabrilloSelection::CabrilloSelection(const QString &zone_name, QObject *parent)
    : QAbstractTableModel(parent), zone_name_(timebase::zone_name(zone_name)),
      zone_(timebase::display_zone(zone_name_))
{
}

// The seconds are dropped here, and row_datetime recovers them by comparing against this same
// output. The pattern has to stay in step with the forms that row_datetime and change_zone parse.
QString CabrilloSelection::display(const QDateTime &utc) const
{
    return timebase::in_zone(utc_time(utc), zone_).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

CabrilloSelection::Row CabrilloSelection::fresh_row(const QSORecord &r) const
{
    Row row;
    // The order must follow the columns When to TxNo, because data and setData find a text as
    // column minus When. The last one, the TX number, starts empty.
    row.values = {r.when_utc ? display(*r.when_utc) : QString(), r.station_callsign, r.call, r.freq_mhz(),
                  r.rst_sent, r.rst_rcvd, r.sent, r.rcvd, QString()};
    return row;
}

void CabrilloSelection::load(std::vector<QSORecord> records, QStringList read_errors)
{
    beginResetModel();
    records_ = std::move(records);
    read_errors_ = std::move(read_errors);
    // States are rebuilt in record order, so one index serves both vectors. visible_ is emptied as
    // well, since its old indices may point past the new data.
    states_.clear();
    for (const QSORecord &r : records_)
        states_.push_back(fresh_row(r));
    visible_.clear();
    loaded_ = true;
    endResetModel();
    emit countChanged();
}

int CabrilloSelection::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(visible_.size());
}

int CabrilloSelection::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant CabrilloSelection::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(visible_.size()))
        return {};
    // Goes from screen row to record index to row state: with visible_ holding 4 and 7, row 1
    // shows states_[7].
    const Row &row = states_[size_t(visible_[size_t(index.row())])];
    const int c = index.column();
    if (c == Export || c == XQso) {
        if (role == Qt::CheckStateRole)
            return (c == Export ? row.checked : row.xqso) ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (c == Status)
        return role == Qt::DisplayRole ? QVariant(row.status) : QVariant();
    // Only text columns are left here; When is column 1 and TxNo column 9, giving indices 0 to 8.
    const size_t t = size_t(c - When);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return row.values[t];
    case Qt::BackgroundRole:
        return row.marks[t].isEmpty() ? QVariant() : QVariant(QBrush(QColor(QStringLiteral("#ffe0e0"))));
    case Qt::ToolTipRole:
        return row.marks[t].isEmpty() ? QVariant() : QVariant(row.marks[t]);
    default:
        return {};
    }
}

// Stores a typed text without checking it; parsing waits until filtering or selection. A change to
// either check box also emits countChanged, a text edit does not.
bool CabrilloSelection::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= int(visible_.size()))
        return false;
    Row &row = states_[size_t(visible_[size_t(index.row())])];
    const int c = index.column();
    if (c == Export || c == XQso) {
        if (role != Qt::CheckStateRole)
            return false;
        (c == Export ? row.checked : row.xqso) = value.toInt() == Qt::Checked;
        emit dataChanged(index, index);
        emit countChanged();
        return true;
    }
    if (c == Status || role != Qt::EditRole)
        return false;
    const size_t t = size_t(c - When);
    row.values[t] = value.toString();
    // An edited cell loses its mark, and the row its status.
    row.marks[t].clear();
    row.status.clear();
    // The whole row is announced, since the cleared status sits in another column than the edited
    // cell.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    return true;
}

Qt::ItemFlags CabrilloSelection::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const int c = index.column();
    if (c == Export || c == XQso)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    if (c == Status)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant CabrilloSelection::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Export: return ravelk::tr("出力");
    case When: return ravelk::tr("日時（") + zone_name_ + QStringLiteral("）");
    case Station: return ravelk::tr("自局CALL");
    case Call: return ravelk::tr("相手CALL");
    case MHz: return QStringLiteral("MHz");
    case RstS: return QStringLiteral("RST-S");
    case RstR: return QStringLiteral("RST-R");
    case Sent: return QStringLiteral("SENT");
    case Rcvd: return QStringLiteral("RCVD");
    case TxNo: return ravelk::tr("TX番号");
    case XQso: return QStringLiteral("X-QSO");
    case Status: return ravelk::tr("状態");
    default: return {};
    }
}

QDateTime CabrilloSelection::row_datetime(int record_index, const QString &text) const
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        throw cabrillo::ValidationError("日時の入力形式");
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt());
    // The pattern fixes only the digit counts; this rejects values such as 02-30 or 24:00.
    if (!day.isValid() || !time.isValid())
        throw cabrillo::ValidationError("日時の入力形式");
    const QSORecord &record = records_.at(size_t(record_index));
    // A QSO at 09:00:42 shown as "09:00" comes back with its 42 seconds. Any other minute gives
    // second zero, and typing the original minute back restores the stored instant.
    if (record.when_utc && display(*record.when_utc) == text)
        return utc_time(*record.when_utc);
    return QDateTime(day, time, zone_).toUTC();
}

// Builds the new index list from the edited texts, not from the records, and swaps it in during a
// model reset. A refused filter returns before anything changes, so the shown rows and the applied
// filter stay as they were.
QString CabrilloSelection::apply_filter(const CabrilloFilter &f, const QString &profile)
{
    if (f.start > f.end)
        return QStringLiteral("開始日時は終了日時以前にしてください。");
    std::vector<int> shown;
    for (size_t i = 0; i < states_.size(); ++i) {
        const Row &row = states_[i];
        std::optional<QDateTime> when;
        try {
            when = row_datetime(int(i), row.values[0]);
        } catch (const Error &) {
        }
        // A row whose date-time cannot be read stays listed, where it can be corrected, except
        // under cqww, which drops it. Both ends of the period are inclusive.
        if (!when && profile == u"cqww")
            continue;
        if (when && (*when < f.start || *when > f.end))
            continue;
        const QString station = row.values[1].trimmed();
        // A blank station passes, as does an unknown band below; only a known value that differs
        // hides the row.
        if (!f.station.isEmpty() && !station.isEmpty() && station.toUpper() != f.station)
            continue;
        const QString band = cabrillo_band_of(row.values[3].trimmed());
        if (f.band != u"ALL" && !band.isEmpty() && band != f.band)
            continue;
        shown.push_back(int(i));
    }
    beginResetModel();
    visible_ = std::move(shown);
    endResetModel();
    applied_ = f;
    emit countChanged();
    return {};
}

// Each shown row first loses its old marks and status, even when unticked; a ticked one then adds
// either an entry or one line of errors. The filter conditions are tested again because cells may
// have been edited since the rows were filtered.
CabrilloSelection::Selected CabrilloSelection::selected_entries(const CabrilloFilter &current,
                                                                const Diagnostic &diagnostic)
{
    Selected out;
    int number = 0;
    for (int index : visible_) {
        // Unticked rows count too, so the number in a message is the row's place on screen,
        // starting at 1.
        ++number;
        Row &row = states_[size_t(index)];
        row.marks = {};
        row.status.clear();
        if (!row.checked)
            continue;
        std::array<QString, TEXTS> v;
        for (int t = 0; t < TEXTS; ++t)
            v[size_t(t)] = row.values[size_t(t)].trimmed();
        QStringList problems;
        // Records a problem twice: on the cell, for its tint and tooltip, and in the list that
        // becomes the row's status.
        auto mark = [&](int text, const char *message) {
            const QString m = ravelk::tr(message);
            row.marks[size_t(text)] = m;
            problems << m;
        };
        std::optional<QDateTime> when;
        if (v[0].isEmpty()) {
            mark(0, "日時を入力してください。例：2026-09-26 09:00");
        } else {
            try {
                when = row_datetime(index, v[0]);
            } catch (const Error &e) {
                if (diagnostic)
                    diagnostic(format(ravelk::tr("一覧 {0}行 日時"), number), e.text());
                mark(0, "日時を確認してください。例：2026-09-26 09:00");
            }
            if (when && (*when < current.start || *when > current.end)) {
                mark(0, "日時が抽出期間外です。開始・終了を修正して再抽出してください。");
                when.reset();
            }
        }
        std::optional<std::int64_t> hz;
        if (v[3].isEmpty()) {
            mark(3, "周波数を入力してください。例：14.085");
        } else if (!mhz_form().match(v[3]).hasMatch()) {
            if (diagnostic)
                diagnostic(format(ravelk::tr("一覧 {0}行 周波数"), number), QStringLiteral("MHz must use decimal digits"));
            mark(3, "周波数は半角数字で入力してください。例：14.085");
        } else {
            hz = exact_hz(v[3]);
            if (!hz || *hz <= 0) {
                mark(3, "周波数は0より大きいMHz値を、小数点以下6桁以内で入力してください。例：14.085");
                hz.reset();
            }
        }
        // Each path that leaves when or hz without a value has marked a problem, so both hold one
        // here. The edits go into a copy and the loaded record stays unchanged; band and station
        // are then checked on that copy.
        if (problems.isEmpty()) {
            QSORecord copy = records_[size_t(index)];
            copy.when_utc = *when;
            copy.station_callsign = v[1].toUpper();
            copy.call = v[2].toUpper();
            copy.freq_hz = hz;
            copy.rst_sent = v[4];
            copy.rst_rcvd = v[5];
            copy.sent = v[6];
            copy.rcvd = v[7];
            if (current.band != u"ALL" && copy.band().toUpper() != current.band)
                mark(3, "周波数が抽出バンドと異なります。再抽出してください。");
            if (!current.station.isEmpty() && !copy.station_callsign.isEmpty() &&
                copy.station_callsign != current.station)
                mark(1, "自局CALLが抽出条件と異なります。再抽出してください。");
            if (problems.isEmpty())
                out.entries.push_back({copy, cabrillo::Extra{v[8], row.xqso}});
        }
        if (!problems.isEmpty()) {
            row.status = problems.join(QStringLiteral(" / "));
            out.errors << format(ravelk::tr("一覧 {0}行 [{1}]："), number, v[2]) + row.status;
        }
    }
    // Marks may have changed on any shown row, so one signal covers the whole table. With no rows
    // there is no valid corner index to send.
    if (!visible_.empty())
        emit dataChanged(index(0, 0), index(int(visible_.size()) - 1, ColumnCount - 1));
    return out;
}

// Keeps the moment and rewrites its text, for hidden rows as well: "2026-09-26 09:00" in JST
// becomes "2026-09-26 00:00" in UTC. Texts that do not read as a date-time stay as typed. A
// record's seconds survive, because row_datetime compares with display in the new zone.
void CabrilloSelection::change_zone(const QString &name)
{
    const QString new_name = timebase::zone_name(name);
    const QTimeZone old_zone = zone_;
    const QTimeZone new_zone = timebase::display_zone(new_name);
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}$"));
    for (Row &row : states_) {
        const QString &text = row.values[0];
        if (!form.match(text).hasMatch())
            continue;
        const QDateTime old_time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
        if (!old_time.isValid())
            continue;
        // The text has to be read in the old zone, so zone_ is replaced only after the loop.
        const QDateTime utc = QDateTime(old_time.date(), old_time.time(), old_zone).toUTC();
        row.values[0] = timebase::in_zone(utc, new_zone).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    beginResetModel();
    zone_name_ = new_name;
    zone_ = new_zone;
    endResetModel();
    // The zone name is part of this column's heading.
    emit headerDataChanged(Qt::Horizontal, When, When);
}

void CabrilloSelection::check_all(bool checked)
{
    // Hidden rows keep their ticks.
    for (int index : visible_)
        states_[size_t(index)].checked = checked;
    if (!visible_.empty())
        emit dataChanged(index(0, Export), index(int(visible_.size()) - 1, Export));
    emit countChanged();
}

// Goes through setData so that the cell's mark and the row's status are cleared and the view is
// told. Positions outside the shown rows are skipped.
void CabrilloSelection::set_tx(const QList<int> &rows, const QString &txid)
{
    for (int r : rows)
        if (r >= 0 && r < int(visible_.size()))
            setData(index(r, TxNo), txid, Qt::EditRole);
}

// Hidden ticked rows are left out, in line with selected_entries, which considers shown rows only.
int CabrilloSelection::ticked_shown() const
{
    int n = 0;
    for (int index : visible_)
        n += states_[size_t(index)].checked ? 1 : 0;
    return n;
}

QString CabrilloSelection::count_text() const
{
    return format(ravelk::tr("{0}{1}件 / 表示 {2}件 / 読込 {3}{4}"), ravelk::tr("選択 "), ticked_shown(), int(visible_.size()),
                  int(records_.size()), ravelk::tr("件"));
}

} // namespace ravelk
