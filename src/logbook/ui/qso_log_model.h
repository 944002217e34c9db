#pragma once
// The QSO log list without widgets: the table model over the loaded
// records (newest first), the edit form that turns the editor's seven texts
// into the edited copy, and the texts of the list's questions.
#include "logbook/adif.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>
#include <vector>

namespace ravelk {

// "YYYY-MM-DD HH:MM" (or with ":SS") of a QSO time in the zone; empty for none.
QString qso_time_text(const std::optional<QDateTime> &when, const QTimeZone &zone, bool seconds = false);

class QSOLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { When, Call, Band, Freq, RstSent, RstRcvd, Sent, Rcvd, ColumnCount };

    explicit QSOLogModel(const QString &zone_name, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Reads every record of every month from the store and shows them
    // newest first, records without a time last. Throws what the store
    // throws, the rows then left as they were.
    void reload(ADIFLog &adif);
    // The note under the buttons after the last reload: the unreadable
    // files, or the default note.
    QString note() const { return note_; }

    const std::vector<QSORecord> &records() const { return records_; }
    const QSORecord *record(int row) const;
    const QString &zone_name() const { return zone_name_; }
    const QTimeZone &zone() const { return zone_; }

    // "{time}  {call}  {band}\nこのQSOを削除しますか？", translated.
    QString delete_question(const QSORecord &record) const;

private:
    QString zone_name_;
    QTimeZone zone_;
    std::vector<QSORecord> records_;
    QString note_;
};

// The editor's seven texts and how Save reads them.
struct QSOEditForm {
    QString when, call, freq, rst_sent, rst_rcvd, sent, rcvd;

    // The texts a record starts with in the editor.
    static QSOEditForm from_record(const QSORecord &record, const QTimeZone &zone);
    // The edited copy (provenance kept). Throws ValueError with the first
    // fault, checked in the order callsign, date and time, frequency.
    QSORecord apply(const QSORecord &record, const QTimeZone &zone) const;
};

// A frequency typed in megahertz for the editor: empty gives none; else a
// decimal number whose hertz are whole, above 0 and below 15 GHz.
std::optional<std::int64_t> edit_frequency_hz(const QString &text);

} // namespace ravelk
