#pragma once
// The offline RTTY frequency reference: the tables per region, the FT8 dial
// frequencies to keep clear of, the published sources, and the pages the
// guide window shows. Every sentence comes from the catalogue (freq.*).
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace ravelk::frequency_guide {

// The region tabs in order: japan, r1, r2, r3.
const QStringList &regions();

struct BandRow {
    QString band;       // "1.8/1.9", "3.5", ..., "1200"
    QString frequency;  // MHz as shown
    QString kind;       // practice, plan, centre, local
    QStringList notes;  // note keys under freq.
};
// ROWS: the table of a region (empty for an unknown region).
const std::vector<BandRow> &rows(const QString &region);

struct Dial {
    QString band;
    QString mhz;
};
// FT8_DIALS: the overview's FT8 USB dial frequencies.
const std::vector<Dial> &ft8_dials();

struct Source {
    QString label;
    QString url;
};
// SOURCES: identifier -> link label and address.
const std::map<QString, Source> &sources();
// REGION_SOURCES: the sources listed under each region tab.
QStringList region_sources(const QString &region);
// The sources listed on the overview.
QStringList overview_sources();

// The translation of "freq." + key, HTML-escaped (quotes included).
QString text(const QString &key);
QString paragraph(const QString &key);
QString sources_html(const QStringList &ids);
// The HTML of one tab; no region: the overview.
QString page_html(const std::optional<QString> &region = std::nullopt);

} // namespace ravelk::frequency_guide
