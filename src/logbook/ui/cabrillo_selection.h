#pragma once
// The QSO page of the Cabrillo wizard without widgets: an export copy of
// every logged QSO (one row state per record), the filter that decides the
// rows shown, the table model over the shown rows (edits go straight into
// the copy, so hidden rows keep theirs), and the entries for the builder
// with every cell it cannot accept marked.
#include "logbook/cabrillo.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace ravelk {

struct CabrilloFilter {
    QDateTime start;  // UTC
    QDateTime end;    // UTC, the last moment of the end minute
    QString station;  // trimmed, upper case; empty: every station
    QString band;     // "ALL", "40M", …
    bool operator==(const CabrilloFilter &) const = default;
};

class CabrilloSelection : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Export, When, Station, Call, MHz, RstS, RstR, Sent, Rcvd, TxNo, XQso, Status, ColumnCount };
    // The editable texts, in row-state order: columns When … TxNo.
    static constexpr int TEXTS = 9;

    struct Row {
        bool checked = true;
        bool xqso = false;
        std::array<QString, TEXTS> values;
        std::array<QString, TEXTS> marks; // problem per text cell, empty when none
        QString status;
    };

    struct Selected {
        std::vector<cabrillo::Entry> entries;
        QStringList errors;
    };

    // Writes a failure-log entry (context, error text).
    using Diagnostic = std::function<void(const QString &context, const QString &error)>;

    explicit CabrilloSelection(const QString &zone_name, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Replaces the records with fresh row states (ticked, values from the
    // records); no row is shown until the next filtering.
    void load(std::vector<QSORecord> records, QStringList read_errors);
    bool loaded() const { return loaded_; }
    const std::vector<QSORecord> &records() const { return records_; }
    const QStringList &read_errors() const { return read_errors_; }
    const std::vector<Row> &states() const { return states_; }
    const std::vector<int> &visible() const { return visible_; }

    // Shows the rows that pass the filter; the filter becomes the applied
    // one. Returns the refusal (start after end), else empty.
    QString apply_filter(const CabrilloFilter &filter, const QString &profile);
    const std::optional<CabrilloFilter> &applied_filter() const { return applied_; }

    // The UTC instant of a row's date-time text (YYYY-MM-DD HH:MM in the
    // display zone); the record's own instant, seconds included, when the
    // text still shows it. Throws ValidationError "日時の入力形式".
    QDateTime row_datetime(int record_index, const QString &text) const;

    // The entries of the ticked shown rows in display order, and the errors
    // of the rows that cannot be exported (their cells marked).
    Selected selected_entries(const CabrilloFilter &current, const Diagnostic &diagnostic);

    // Shows and reads times in "JST" or "UTC"; rewrites every row's
    // date-time text that reads in the old zone.
    void change_zone(const QString &name);
    const QString &zone_name() const { return zone_name_; }
    const QTimeZone &zone() const { return zone_; }
    QString display(const QDateTime &utc) const;

    void check_all(bool checked);
    // Writes the TX number into the shown rows at these positions.
    void set_tx(const QList<int> &rows, const QString &txid);
    int ticked_shown() const;
    // "選択 n件 / 表示 m件 / 読込 k件", translated.
    QString count_text() const;

signals:
    void countChanged();

private:
    Row fresh_row(const QSORecord &record) const;

    QString zone_name_;
    QTimeZone zone_;
    std::vector<QSORecord> records_;
    QStringList read_errors_;
    std::vector<Row> states_;
    std::vector<int> visible_;
    std::optional<CabrilloFilter> applied_;
    bool loaded_ = false;
};

// The band of a MHz text that is ASCII digits with an optional fraction,
// upper case; empty when the text is not such a number or lies outside
// the band table.
QString cabrillo_band_of(const QString &mhz);

} // namespace ravelk
