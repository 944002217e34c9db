#pragma once
// The steps of the ADIF and HAMLOG CSV export wizards without widgets:
// period and station callsign, bands present in the matching log, the QSOs
// ticked for export and the summary of the last page.
#include "logbook/adif.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <map>
#include <vector>

namespace ravelk {

class ExportWizardModel {
public:
    // zone_setting: the stored ui.time_zone ("UTC", anything else is JST).
    explicit ExportWizardModel(const QString &zone_setting);

    const QString &zone_name() const { return zone_name_; }
    const QTimeZone &zone() const { return zone_; }

    // The preset period: the first day of the current month at 00:00 and
    // the current minute, both wall-clock times in the display zone.
    std::pair<QDateTime, QDateTime> default_period(const QDateTime &now_utc) const;

    // Page 1: start and end minutes (wall-clock times in the display zone,
    // the end inclusive) and the operating callsign. Loads the log and keeps
    // the records of that station in the period that have a band. Returns
    // the refusal (a Japanese source text), or empty on success.
    QString choose_period(ADIFLog &adif, const QDateTime &start_local, const QDateTime &end_local,
                          const QString &station_call);
    // The bands of the kept records with their counts, in text order.
    const std::map<QString, int> &band_counts() const { return band_counts_; }
    // "<band>（<count>件）", translated.
    QString band_label(const QString &band) const;

    // Page 2: the candidates are the kept records of the ticked bands, in
    // time order. Refusal text or empty.
    QString choose_bands(const QStringList &bands);
    const std::vector<QSORecord> &candidates() const { return candidates_; }

    // Page 3: ticks per candidate row. Refusal text or empty.
    QString choose_rows(const std::vector<bool> &ticked);
    const std::vector<QSORecord> &selected() const { return selected_; }
    // "選択 n件 / 対象 m件", translated.
    static QString count_text(int ticked, int rows);

    // Page 4: the summary; its last line names the ADIF or the HAMLOG export.
    QString summary(bool hamlog) const;
    // The proposed file name: the station callsign with "/" as "_" + suffix.
    QString proposed_name(const QString &suffix) const;
    // Every loaded record's source file, the export's protected paths.
    QStringList protected_paths() const;

    const std::vector<QSORecord> &records() const { return records_; }
    const QString &station_call() const { return station_call_; }
    // Cell texts of page 3's table for one candidate (without the tick).
    QStringList row_texts(const QSORecord &record) const;

private:
    QString zone_name_;
    QTimeZone zone_;
    QDateTime start_utc_, end_utc_; // end exclusive
    QString station_call_;
    std::vector<QSORecord> records_;
    std::vector<QSORecord> kept_;
    std::map<QString, int> band_counts_;
    std::vector<QSORecord> candidates_;
    std::vector<QSORecord> selected_;
};

} // namespace ravelk
