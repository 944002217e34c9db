/*
 * Keeps the frequency reference as constant tables and renders it as HTML for the guide's tabs.
 * page_html drives the rendering: it takes either the FT8 dials or one region's rows, sends the
 * catalogue keys through text, and closes with the link list from sources_html. Kinds and notes
 * are stored as keys and translated on each rendering, whereas bands and frequencies are stored as
 * the text to show. The large tables are built on first use and handed out by reference.
 */
#include "station/menus/frequency_guide.h"

#include "core/i18n.h"

namespace ravelk::frequency_guide {

namespace {

// toHtmlEscaped handles the angle brackets, the ampersand and the double quote but not the
// apostrophe, which is added here. The order matters: replacing the apostrophe first would let the
// ampersand of its entity be escaped a second time.
QString escaped(const QString &value)
{
    QString out = value.toHtmlEscaped();
    out.replace(QChar(u'\''), QStringLiteral("&#x27;"));
    return out;
}

// The literals are decoded as UTF-8 because the ranges contain an en dash, which Latin-1 decoding
// would turn into three wrong characters. Notes keep the order given, which is also their order on
// the page.
BandRow row(const char *band, const char *frequency, const char *kind, std::initializer_list<const char *> notes)
{
    BandRow r{QString::fromUtf8(band), QString::fromUtf8(frequency), QString::fromUtf8(kind), {}};
    for (const char *note : notes)
        r.notes << QString::fromUtf8(note);
    return r;
}

} // namespace

// These identifiers are used in several places: as keys in rows(), in the comparisons of
// region_sources(), and as catalogue keys for the page heading and introduction. A new region
// needs an entry in each of them.
const QStringList &regions()
{
    static const QStringList list{QStringLiteral("japan"), QStringLiteral("r1"), QStringLiteral("r2"),
                                  QStringLiteral("r3")};
    return list;
}

const std::vector<BandRow> &rows(const QString &region)
{
    // Each row gives band, frequency text, kind and notes, and rows appear on the page in this
    // order. Frequencies are display text, not numbers, so one cell can hold two ranges, such as
    // "1.830–1.845 / 1.9075–1.9125". A dash stands in the frequency column of the rows whose kind
    // is "local". Kind and notes must be catalogue keys without their "freq." prefix.
    static const std::map<QString, std::vector<BandRow>> table = {
        {QStringLiteral("japan"),
         {
             row("1.8/1.9", "1.830–1.845 / 1.9075–1.9125", "plan", {"no_centre", "japan160"}),
             row("3.5", "3.599–3.612", "practice", {"shared"}),
             row("7", "7.035–7.080", "practice", {"japan7lower", "japan7"}),
             row("10", "10.120–10.150", "plan", {"warc", "avoid", "no_centre"}),
             row("14", "14.080–14.120", "practice", {"beacons", "avoid"}),
             row("18", "18.080–18.110", "plan", {"warc", "beacons", "avoid", "no_centre"}),
             row("21", "21.080–21.120", "practice", {"shared"}),
             row("24", "24.900–24.930", "plan", {"warc", "beacons", "avoid", "no_centre"}),
             row("28", "28.080–28.120", "practice", {"shared"}),
             row("50", "50.070–51.000", "plan", {"no_centre", "vhf"}),
             row("144", "144.100–144.500", "plan", {"no_centre", "vhf"}),
             row("430", "430.100–430.700", "plan", {"no_centre", "uhf"}),
             row("1200", "1293.000–1294.000", "plan", {"japan1200", "no_centre"}),
         }},
        {QStringLiteral("r1"),
         {
             row("1.8/1.9", "1.838–1.840 / 1.840–1.843", "plan", {"r1_160"}),
             row("3.5", "3.580–3.600", "practice", {"r1_80", "shared"}),
             row("7", "7.040–7.060", "practice", {"r1_40", "japan7"}),
             row("10", "10.130–10.150", "plan", {"warc", "avoid"}),
             row("14", "14.080–14.099", "practice", {"r1_beacon", "shared"}),
             row("18", "18.095–18.109", "plan", {"warc", "r1_beacon", "avoid"}),
             row("21", "21.080–21.120", "practice", {"shared"}),
             row("24", "24.915–24.929", "plan", {"warc", "r1_beacon", "avoid"}),
             row("28", "28.080–28.120", "practice", {"shared"}),
             row("50", "50.300–50.400", "plan", {"no_centre", "vhf"}),
             row("144", "144.600", "centre", {"shared", "uhf"}),
             row("430", "—", "local", {"no_centre", "uhf"}),
         }},
        {QStringLiteral("r2"),
         {
             row("1.8/1.9", "1.800–1.810", "plan", {"no_centre", "avoid"}),
             row("3.5", "3.570–3.600", "plan", {"avoid", "shared"}),
             row("7", "7.040 / 7.080–7.125", "plan", {"shared", "japan7"}),
             row("10", "10.130–10.140", "plan", {"warc", "avoid"}),
             row("14", "14.070–14.095", "plan", {"avoid", "shared"}),
             row("18", "18.100–18.105", "plan", {"warc", "avoid"}),
             row("21", "21.070–21.110", "plan", {"avoid", "shared"}),
             row("24", "24.920–24.925", "plan", {"warc", "shared"}),
             row("28", "28.070–28.150", "plan", {"avoid", "shared"}),
             row("50", "50.600–50.800", "plan", {"no_centre", "shared"}),
             row("144", "145.500–145.800", "plan", {"no_centre", "uhf"}),
             row("430", "432.100–432.300 / 432.400–433.000", "plan", {"no_centre", "uhf"}),
         }},
        {QStringLiteral("r3"),
         {
             row("1.8/1.9", "1.830–1.840", "plan", {"no_centre", "avoid"}),
             row("3.5", "3.535–3.600", "plan", {"no_centre", "avoid", "shared"}),
             row("7", "7.040", "centre", {"r3_40", "japan7"}),
             row("10", "10.130–10.150", "plan", {"warc", "avoid"}),
             row("14", "14.070–14.110", "plan", {"r3_beacon", "beacons", "avoid"}),
             row("18", "18.095–18.110", "plan", {"warc", "r3_beacon", "beacons", "avoid"}),
             row("21", "21.070–21.125", "plan", {"avoid", "shared"}),
             row("24", "24.915–24.930", "plan", {"warc", "r3_beacon", "beacons", "avoid"}),
             row("28", "28.070–28.150", "plan", {"avoid", "shared"}),
             row("50", "50.100–50.500", "plan", {"no_centre", "vhf"}),
             row("144", "—", "local", {"no_centre", "vhf", "uhf"}),
             row("430", "—", "local", {"no_centre", "uhf"}),
         }},
    };
    // The function returns a reference, so the empty result needs static storage; a temporary
    // would be gone before the caller could read it.
    static const std::vector<BandRow> none;
    // find leaves the table unchanged for an unknown region, and the match is exact, including
    // case.
    const auto it = table.find(region);
    return it == table.end() ? none : it->second;
}

const std::vector<Dial> &ft8_dials()
{
    // Kept as text because a band may list more than one dial, as 7 does with "7.041 / 7.074". The
    // vector's order is the row order of the overview table.
    static const std::vector<Dial> dials = {
        {QStringLiteral("1.8/1.9"), QStringLiteral("1.840")}, {QStringLiteral("3.5"), QStringLiteral("3.573")},
        {QStringLiteral("7"), QStringLiteral("7.041 / 7.074")}, {QStringLiteral("10"), QStringLiteral("10.136")},
        {QStringLiteral("14"), QStringLiteral("14.074")},      {QStringLiteral("18"), QStringLiteral("18.100")},
        {QStringLiteral("21"), QStringLiteral("21.074")},      {QStringLiteral("24"), QStringLiteral("24.915")},
        {QStringLiteral("28"), QStringLiteral("28.074")},      {QStringLiteral("50"), QStringLiteral("50.313")},
    };
    return dials;
}

const std::map<QString, Source> &sources()
{
    // The map is for lookup by identifier only. Its iteration order is alphabetical, so the order
    // of the links on a page comes from the identifier lists below.
    static const std::map<QString, Source> list = {
        {QStringLiteral("jarl_plan"),
         {QStringLiteral("JARL — 2025-07-17"), QStringLiteral("https://www.jarl.org/")}},
        {QStringLiteral("jarl_rtty"), {QStringLiteral("JARL — RTTY"), QStringLiteral("https://www.jarl.org/")}},
        {QStringLiteral("jarl_digital"),
         {QStringLiteral("JARL — FT8 / JT65"), QStringLiteral("https://www.jarl.org/")}},
        {QStringLiteral("japan_ft8"), {QStringLiteral("JA FT8 — 7.041 MHz"), QStringLiteral("https://www.jarl.org/")}},
        {QStringLiteral("r1_hf"), {QStringLiteral("IARU R1 — HF"), QStringLiteral("https://www.iaru-r1.org/")}},
        {QStringLiteral("r1_vhf"),
         {QStringLiteral("IARU R1 — VHF Handbook 10.03"), QStringLiteral("https://www.iaru-r1.org/")}},
        {QStringLiteral("rsgb"), {QStringLiteral("RSGB — 2026"), QStringLiteral("https://rsgb.org/main/operating/band-plans/")}},
        {QStringLiteral("logger_manual"), {QStringLiteral("Contest logging — RTTY"), QStringLiteral("https://www.arrl.org/")}},
        {QStringLiteral("r2"), {QStringLiteral("IARU R2"), QStringLiteral("https://www.iaru-r2.org/")}},
        {QStringLiteral("arrl"), {QStringLiteral("ARRL — USA"), QStringLiteral("https://www.arrl.org/band-plan")}},
        {QStringLiteral("r3"), {QStringLiteral("IARU R3 — R3-004 Rev.2 (2024-11)"), QStringLiteral("https://www.iaru-r3.org/")}},
        {QStringLiteral("r3_proposal"), {QStringLiteral("IARU R3 — 2026-04-04"), QStringLiteral("https://www.iaru-r3.org/")}},
    };
    return list;
}

// The order of each list is the order of the links. An identifier has to match a key of sources()
// exactly, because sources_html drops one it cannot find without any message. An unknown region
// gives an empty list.
QStringList region_sources(const QString &region)
{
    if (region == QLatin1String("japan"))
        return {QStringLiteral("jarl_plan"), QStringLiteral("jarl_rtty"), QStringLiteral("jarl_digital"),
                QStringLiteral("japan_ft8")};
    if (region == QLatin1String("r1"))
        return {QStringLiteral("r1_hf"), QStringLiteral("rsgb"), QStringLiteral("r1_vhf"),
                QStringLiteral("logger_manual"), QStringLiteral("japan_ft8")};
    if (region == QLatin1String("r2"))
        return {QStringLiteral("r2"), QStringLiteral("arrl"), QStringLiteral("japan_ft8")};
    if (region == QLatin1String("r3"))
        return {QStringLiteral("r3"), QStringLiteral("r3_proposal"), QStringLiteral("japan_ft8")};
    return {};
}

// Each of these identifiers also appears under at least one region, so a source renamed in the map
// must be renamed here as well as there.
QStringList overview_sources()
{
    return {QStringLiteral("r3"), QStringLiteral("jarl_digital"), QStringLiteral("japan_ft8"),
            QStringLiteral("jarl_rtty"), QStringLiteral("rsgb")};
}

QString text(const QString &key)
{
    // The prefix is added here, so callers pass "shared" and the lookup uses "freq.shared".
    // Escaping comes after translation, so tags written in a catalogue text would show up as
    // characters instead of formatting the page.
    return escaped(ravelk::tr(QStringLiteral("freq.") + key));
}

// Takes a catalogue key, not finished text; a sentence passed here would be looked up as a key.
QString paragraph(const QString &key)
{
    return QStringLiteral("<p>") + text(key) + QStringLiteral("</p>");
}

QString sources_html(const QStringList &ids)
{
    // The heading, the "checked" paragraph and the list element are written even when ids is
    // empty, so a page keeps the same ending whether or not it has links.
    QString html = QStringLiteral("<h3>") + text(QStringLiteral("sources")) + QStringLiteral("</h3>") +
                   paragraph(QStringLiteral("checked")) + QStringLiteral("<ul>");
    for (const QString &id : ids) {
        const auto it = sources().find(id);
        if (it == sources().end())
            continue;
        // The address is escaped too, because it stands inside a quoted attribute, where a bare
        // double quote would end the value early.
        html += QStringLiteral("<li><a href=\"") + escaped(it->second.url) + QStringLiteral("\">") +
                escaped(it->second.label) + QStringLiteral("</a></li>");
    }
    return html + QStringLiteral("</ul>");
}

// No region means the overview, which is different from an unknown one: the latter still gets a
// region page, with a table that has only its header row and a source list without links.
QString page_html(const std::optional<QString> &region)
{
    QString html = QStringLiteral("<h2>") + text(QStringLiteral("year")) + QStringLiteral("</h2>");
    if (!region) {
        // The order of the keys is the order of the paragraphs. The keys are plain ASCII, so
        // Latin-1 decoding is enough here.
        for (const char *key : {"scope", "meaning", "rules", "contest", "sideband", "bounds", "ft8"})
            html += paragraph(QString::fromLatin1(key));
        html += QStringLiteral("<table><tr><th>") + text(QStringLiteral("band")) +
                QStringLiteral("</th><th>FT8 — USB / MHz</th></tr>");
        // The table holds bare band names, so the unit is appended while rendering: "14" becomes
        // "14 MHz", with "14.074" beside it.
        for (const Dial &dial : ft8_dials())
            html += QStringLiteral("<tr><td>") + escaped(dial.band) + QStringLiteral(" MHz</td><td>") +
                    escaped(dial.mhz) + QStringLiteral("</td></tr>");
        html += QStringLiteral("</table>");
        html += paragraph(QStringLiteral("japan7")) + paragraph(QStringLiteral("beacons"));
        return html + sources_html(overview_sources());
    }
    // The region identifier serves as the heading's key and as the stem of the introduction's key:
    // "r1" reads freq.r1 and freq.r1_intro.
    html += QStringLiteral("<h3>") + text(*region) + QStringLiteral("</h3>") + paragraph(*region + QStringLiteral("_intro")) +
            paragraph(QStringLiteral("meaning"));
    html += QStringLiteral("<table><tr><th>") + text(QStringLiteral("band")) + QStringLiteral("</th><th>") +
            text(QStringLiteral("frequency")) + QStringLiteral("</th><th>") + text(QStringLiteral("kind")) +
            QStringLiteral("</th><th>") + text(QStringLiteral("notes")) + QStringLiteral("</th></tr>");
    for (const BandRow &r : rows(*region)) {
        // Each note is translated and escaped on its own before the join below; escaping the
        // joined string would also turn the line breaks between the notes into visible text.
        QStringList notes;
        for (const QString &note : r.notes)
            notes << text(note);
        // Band and frequency are only escaped, while kind is a key and goes through text. For
        // Japan's 7 MHz row the frequency cell shows "7.035–7.080" as stored and the kind cell
        // shows the translation of freq.practice.
        html += QStringLiteral("<tr><td>") + escaped(r.band) + QStringLiteral(" MHz</td><td>") + escaped(r.frequency) +
                QStringLiteral("</td><td>") + text(r.kind) + QStringLiteral("</td><td>") +
                notes.join(QStringLiteral("<br>")) + QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table>");
    // "meaning" is not repeated here because it already stands above the table, where it precedes
    // the rows.
    for (const char *key : {"japan7", "sideband", "ft8", "beacons", "bounds", "contest", "rules"})
        html += paragraph(QString::fromLatin1(key));
    return html + sources_html(region_sources(*region));
}

} // namespace ravelk::frequency_guide
