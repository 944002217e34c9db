#pragma once
// The rules of the Cabrillo wizard's page flow and contest steps, without
// widgets: where Back leads, how errors are listed, what the CQ WW and JARL
// pages accept, the review summary and the failure log.
#include "logbook/cabrillo.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <vector>

namespace ravelk::cabrillo_steps {

enum Page { Format = 0, Qsos = 1, Optional = 2, Required = 3, Review = 4, CqSetup = 5, JarlCategory = 6,
            JarlLocation = 7, JarlScore = 8 };

// The page Back shows from this page for the profile.
int back_page(int page, const QString &profile);

// The first eight errors, one per line; with_rest adds "\nほか{n}件" for
// the others (page 2 only).
QString error_block(const QStringList &errors, bool with_rest = false);

// The CQ zone shared by every entry's SENT (its first blank-separated
// piece, all digits), or none when there is not exactly one.
std::optional<QString> cq_zone(const std::vector<cabrillo::Entry> &entries);
// The warning about entries logged under another station callsign than
// the submitting one; empty when there are none.
QString station_warning(const std::vector<cabrillo::Entry> &entries, const QString &callsign);

// Page 6: whether the operator category, power category and maximum power fit.
bool jarl_category_ok(const QString &op, const QString &power, int watts);
// Page 7: the refusal (a Japanese source text), or empty.
QString jarl_location_error(bool overseas, const QString &entity, bool portable, const QString &prefecture);

struct SummaryInput {
    QString profile_title; // translated
    QString callsign, op, power, band;
    int entries = 0;
    int xqso = 0;
    QDateTime start, end; // UTC
};
QString summary(const SummaryInput &in);

// Appends one entry to var/cabrillo_<local YYYYMMDD>.log in folder: the
// local time, " | ", the context, the error's description and an empty
// line. Never throws.
void record_failure(const QString &folder, const QString &context, const QString &kind, const QString &message,
                    const QDateTime &now_local = QDateTime::currentDateTime());

} // namespace ravelk::cabrillo_steps
