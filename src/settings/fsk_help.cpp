/*
 * Builds the HTML help that tells the operator how to set a radio for FSK keying, for one model or
 * as a guide to a whole maker's range. settings_html() wraps page_body(), which normalises the
 * keying line, lets class_rows() choose the settings and notes by the model's class, and adds the
 * polarity table and manual links. Two of the guides reuse page_body() for each model, while the
 * third lists grouped manual links. The model sets and manual tables are only read, and plain text
 * is escaped where it enters the markup, so callers pass unescaped text.
 */
#include "settings/fsk_help.h"

#include "core/i18n.h"
#include "core/station_settings.h"
#include "rig/fsk_models.h"
#include "settings/fsk_manuals.h"
#include "settings/fsk_notice.h"

#include <algorithm>
#include <set>

namespace ravelk::settings {

using namespace fsk_models;

namespace {

// The mark tone the radio's menu is set to: the program's default mark.
QString mark_text()
{
    // The tables that list a mark frequency take it from here and follow a change of the default;
    // the 170 Hz shift is written out in each row.
    return QStringLiteral("%1 Hz").arg(tones::DEFAULT_MARK_HZ);
}

using Rows = std::vector<QStringList>;

QString esc(const QString &text)
{
    return html_escape(text);
}

QString heading(const QString &text)
{
    return QStringLiteral("<h3>") + esc(text) + QStringLiteral("</h3>");
}

QString note(const QString &text)
{
    return QStringLiteral("<p>") + esc(text) + QStringLiteral("</p>");
}

QString link(const QString &address, const QString &name)
{
    // The address is escaped too, because it stands inside a quoted attribute where a quote or an
    // ampersand would otherwise be read as markup.
    return QStringLiteral("<p><a href=\"") + esc(address) + QStringLiteral("\">") + esc(tr("fsk3.manual"))
         + QStringLiteral(" (") + esc(name) + QStringLiteral(")</a></p>");
}

QString other_line(const QString &line)
{
    // Anything but "DTR" gives "DTR", so the result differs from the input only because
    // page_body() passes in nothing but RTS or DTR.
    return line == QLatin1String("DTR") ? QStringLiteral("RTS") : QStringLiteral("DTR");
}

QStringList ptt_row(const QString &ptt)
{
    // Only the exact value "CAT" selects the command text; every other PTT choice is described as
    // external.
    return {tr("fskhelp.ptt"), ptt == QLatin1String("CAT") ? tr("fskhelp.cat_ptt") : tr("fskhelp.external_ptt")};
}

// The settings rows and the note paragraphs of the model's class.
void class_rows(const QString &model, const QString &line, const QString &ptt, Rows &rows, QStringList &notes)
{
    // The classes are tried in order and the first match returns, so a model found in two sets
    // gets the table of the earlier one. Rows are assigned as a whole while notes are appended,
    // which is why the caller starts with an empty list.
    const QString other = other_line(line);
    if (USB_KEYING.count(model)) {
        QString key;
        // Models with their own connector names are tested before the general A/B set, which would
        // otherwise give them the plain "USB (A)" form. With line RTS the general form reads "USB
        // (A) RTS / USB (B) RTS", and a model outside that set shows just "RTS".
        if (model == QLatin1String("IC-7851"))
            key = QStringLiteral("USB1 ") + line + QStringLiteral(" / USB2 ") + line;
        else if (model == QLatin1String("IC-7610"))
            key = QStringLiteral("USB1 (A) ") + line + QStringLiteral(" / USB1 (B) ") + line;
        else if (USB_AB.count(model))
            key = QStringLiteral("USB (A) ") + line + QStringLiteral(" / USB (B) ") + line;
        else
            key = line;
        // USB SEND names the line that switches transmission: OFF when PTT goes by CI-V command,
        // the line itself for RTS or DTR. Any other value, "CAT" included, refers the reader to
        // the manual.
        QString send;
        if (ptt == QLatin1String("CI-V"))
            send = QStringLiteral("OFF");
        else if (ptt == QLatin1String("RTS") || ptt == QLatin1String("DTR"))
            send = ptt;
        else
            send = tr("fskhelp.check_manual");
        rows = {{tr("fskhelp.rtty_key"), key},
                {tr("fskhelp.cw_key"), QStringLiteral("OFF")},
                {QStringLiteral("USB SEND"), send},
                {tr("fskhelp.mode"), QStringLiteral("RTTY / RTTY-R")},
                {tr("fskhelp.shift"), QStringLiteral("170 Hz")},
                {tr("fskhelp.mark"), mark_text()}};
        if (model == QLatin1String("IC-7851"))
            notes << tr("fsk3.usb12");
        return;
    }
    // The 13-pin label wins if a model is in both sets. These radios are keyed at a rear
    // connector, so the rows name an input and a separate port in place of a USB line.
    if (ACC13.count(model) || ACC8.count(model)) {
        rows = {{tr("fskhelp.input"), ACC13.count(model) ? QStringLiteral("ACC (13-pin): RTTY / FSK")
                                                         : QStringLiteral("ACC (1): RTTY / FSK")},
                {tr("fsk.port"), tr("fsk3.separate")},
                {tr("fskhelp.mode"), modes_for(model).join(QStringLiteral(" / "))},
                {tr("fskhelp.shift"), QStringLiteral("170 Hz")},
                {tr("fskhelp.mark"), mark_text()},
                {tr("fskhelp.ptt"), tr("fskhelp.no_overlap")},
                {QStringLiteral("Audio IN"), tr("fskhelp.rx_generic")}};
        // The empty string between two notes becomes a blank line in note_paragraph().
        notes << tr("fsk3.external") << QString() << tr("fsk3.shared_ptt");
        if (NO_REVERSE.count(model))
            notes << QString() << tr("fsk3.legacy");
        return;
    }
    if (KENWOOD_FSK.count(model)) {
        rows = {{tr("fskhelp.mode"), tr("fsk4.modes")}, ptt_row(ptt)};
        // This model is keyed over its virtual serial ports, the others through the ACC2
        // connector. Both kinds go on to the menu rows further down.
        if (model == QLatin1String("TS-890S")) {
            rows.push_back({QStringLiteral("CAT"), tr("fsk4.standard")});
            rows.push_back({tr("fsk.output"), tr("fsk4.enhanced")});
            rows.push_back({QStringLiteral("Advanced 17 / 18 (Standard RTS / DTR)"), QStringLiteral("Flow Control / Off")});
            // Exactly one of the two Enhanced lines carries the keying: for DTR, item 19 reads
            // "Off" and item 20 "RTTY Keying".
            rows.push_back({QStringLiteral("Advanced 19 (Enhanced RTS)"),
                            line == QLatin1String("RTS") ? QStringLiteral("RTTY Keying") : QStringLiteral("Off")});
            rows.push_back({QStringLiteral("Advanced 20 (Enhanced DTR)"),
                            line == QLatin1String("DTR") ? QStringLiteral("RTTY Keying") : QStringLiteral("Off")});
            notes << tr("fsk4.ports");
        } else {
            rows.push_back({tr("fskhelp.input"), QStringLiteral("ACC2: 2 RTTY / 4 GND")});
            rows.push_back({tr("fsk.port"), tr("fsk3.separate")});
            rows.push_back({QStringLiteral("ACC2 PTT"), QStringLiteral("13 SS / 12 GND")});
            notes << tr("fsk3.shared_ptt");
        }
        // One model has its own menu numbering. All others of this class, including the one keyed
        // over USB above, take the 2-06 to 2-08 items.
        if (model == QLatin1String("TS-590SG")) {
            rows.push_back({QStringLiteral("50 FSK SHIFT"), QStringLiteral("170 Hz")});
            rows.push_back({QStringLiteral("51 FSK KEY-DOWN POLARITY"), QStringLiteral("Off / On")});
            rows.push_back({QStringLiteral("52 FSK TONE FREQUENCY"), mark_text()});
        } else {
            rows.push_back({QStringLiteral("2-06 FSK Spacing"), QStringLiteral("170 Hz")});
            rows.push_back({QStringLiteral("2-07 FSK Keying Polarity"), QStringLiteral("Off / On")});
            rows.push_back({QStringLiteral("2-08 FSK Tone Frequency"), mark_text()});
        }
        rows.push_back({QStringLiteral("Audio IN"), tr("fskhelp.rx_generic")});
        return;
    }
    // Tested by name ahead of YAESU_FSK, so this table applies whether or not that set holds the
    // model. The shift port gets the chosen line and PC keying the opposite one, which keeps the
    // two functions apart: with DTR chosen, PC KEYING shows RTS.
    if (model == QLatin1String("FT-891")) {
        rows = {{QStringLiteral("CAT"), tr("fskhelp.enhanced")},
                {tr("fsk.output"), tr("fskhelp.standard")},
                {QStringLiteral("10-05 RTTY SHIFT PORT"), line},
                {QStringLiteral("07-12 PC KEYING"), other},
                {QStringLiteral("10-09 RTTY SHIFT FREQ"), QStringLiteral("170 Hz")},
                {QStringLiteral("10-10 RTTY MARK FREQ"), mark_text()},
                {QStringLiteral("10-11 RTTY BFO"), QStringLiteral("LSB")},
                {QStringLiteral("10-07 RTTY POLARITY-T"), QStringLiteral("NOR ") + tr("fskhelp.initial")},
                ptt_row(ptt),
                {tr("fskhelp.mode"), QStringLiteral("RTTY")},
                {QStringLiteral("Audio IN"), tr("fskhelp.rx_audio")}};
        notes << tr("fskhelp.ft_note");
        return;
    }
    if (YAESU_FSK.count(model)) {
        rows = {{tr("fskhelp.mode"), model == QLatin1String("FT-450") ? tr("fsk5.ft450_mode") : tr("fsk5.modes")},
                ptt_row(ptt)};
        // Models in YAESU_USB are keyed over the second USB serial port and need menu items for
        // the lines; the rest are wired to a rear socket and need pin numbers. The mode and PTT
        // rows above and the audio row below are common to both.
        if (YAESU_USB.count(model)) {
            rows.push_back({QStringLiteral("CAT"), tr("fsk5.enhanced")});
            rows.push_back({tr("fsk.output"), tr("fsk5.standard")});
            notes << tr("fsk5.pair");
            // One entry stands for two radios whose menu numbers differ, so each row label that
            // needs it gives both numbers. The comparison needs the combined name exactly as
            // written, spaces included.
            if (model == QLatin1String("FT-991 / FT-991A")) {
                rows.push_back({QStringLiteral("060 PC KEYING"), other});
                rows.push_back({QStringLiteral("RTTY SHIFT PORT: FT-991 098 / FT-991A 096"), line});
                rows.push_back({QStringLiteral("RTTY POLARITY-TX: FT-991 100 / FT-991A 098"), QStringLiteral("NOR")});
                rows.push_back({QStringLiteral("RTTY SHIFT FREQ: FT-991 102 / FT-991A 100"), QStringLiteral("170 Hz")});
                rows.push_back({QStringLiteral("RTTY MARK FREQ: FT-991 103 / FT-991A 101"), mark_text()});
            } else if (model == QLatin1String("FTDX3000")) {
                rows.push_back({QStringLiteral("093 RTTY SHIFT PORT"), QStringLiteral("USB")});
                rows.push_back({QStringLiteral("065 PC KEYING"), other});
                rows.push_back({QStringLiteral("095 POLARITY-T"), QStringLiteral("NOR")});
                rows.push_back({QStringLiteral("097 RTTY SHIFT"), QStringLiteral("170 Hz")});
                rows.push_back({QStringLiteral("098 RTTY MARK FREQ"), mark_text()});
            } else {
                // Reached by every other USB model of the class. No row here names the keying line
                // itself; RPTT SELECT is given the opposite one, so the chosen line remains free
                // for keying.
                rows.push_back({QStringLiteral("RADIO SETTING → MODE RTTY → RPTT SELECT"), other});
                rows.push_back({QStringLiteral("RADIO SETTING → MODE RTTY → POLARITY TX"), QStringLiteral("NOR")});
                rows.push_back({QStringLiteral("RADIO SETTING → MODE RTTY → SHIFT FREQUENCY"), QStringLiteral("170 Hz")});
                rows.push_back({QStringLiteral("RADIO SETTING → MODE RTTY → MARK FREQUENCY"), mark_text()});
            }
        } else {
            // The wiring is the same for both kinds of socket, but the socket name and the menu
            // items differ. The chosen line does not appear in these rows; the reader meets it in
            // the polarity table of page_body().
            const bool ft450 = model == QLatin1String("FT-450");
            rows.push_back({tr("fskhelp.input"), ft450 ? QStringLiteral("DATA") : QStringLiteral("RTTY/PKT")});
            rows.push_back({tr("fsk.output"), QStringLiteral("4 FSK IN / 2 GND")});
            rows.push_back({QStringLiteral("PTT"), QStringLiteral("3 DATA PTT / 2 GND")});
            rows.push_back({tr("fsk.port"), tr("fsk3.separate")});
            if (ft450) {
                rows.push_back({QStringLiteral("D TYPE"), QStringLiteral("RTTY")});
                rows.push_back({QStringLiteral("RTY SFT"), QStringLiteral("170 Hz")});
                rows.push_back({QStringLiteral("RTY TON"), mark_text()});
                rows.push_back({QStringLiteral("RTYTPOL"), QStringLiteral("NOR")});
            } else {
                rows.push_back({QStringLiteral("062 RTTY SHIFT"), QStringLiteral("170 Hz")});
                rows.push_back({QStringLiteral("063 RTTY TONE"), mark_text()});
                rows.push_back({QStringLiteral("060 RTTY T PLRTY"), QStringLiteral("nor")});
            }
            notes << tr("fsk5.scu17") << QString() << tr("fsk3.shared_ptt");
        }
        rows.push_back({QStringLiteral("Audio IN"), tr("fskhelp.rx_generic")});
        return;
    }
    // A model in none of the classes gets general advice without menu numbers, so a newly added
    // name still yields a complete page.
    rows = {{tr("fskhelp.input"), tr("fskhelp.check_manual")},
            {tr("fskhelp.ptt"), tr("fskhelp.no_overlap")},
            {tr("fskhelp.mode"), tr("fskhelp.generic_mode")},
            {QStringLiteral("Audio IN"), tr("fskhelp.rx_generic")}};
    notes << tr("fskhelp.generic");
}

// The note paragraph: the parts joined, a blank part as an empty line.
QString note_paragraph(const QStringList &parts)
{
    if (parts.isEmpty())
        return {};
    // Each part is escaped before joining, since escaping afterwards would turn the line breaks
    // into visible text. The parts "a", "" and "b" give "a", an empty line and "b" within one
    // paragraph.
    QStringList escaped;
    for (const QString &p : parts)
        escaped << esc(p);
    return QStringLiteral("<p>") + escaped.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
}

bool kenwood_or_yaesu_fsk(const QString &model)
{
    return KENWOOD_FSK.count(model) || YAESU_FSK.count(model);
}

// The page without its document wrapper.
QString page_body(const QString &model, const QString &line_in, const QString &ptt)
{
    // Only "RTS" is kept; an empty or unknown value becomes DTR. The rows and the polarity
    // headings below can therefore rely on one of two names.
    const QString line = line_in == QLatin1String("RTS") ? QStringLiteral("RTS") : QStringLiteral("DTR");
    QString out;
    // Models without FSK keying get the notice and, if one is listed, a manual link. Returning
    // here keeps them from reaching the general table at the end of class_rows(), which would
    // describe keying settings.
    if (AFSK_ONLY.count(model) || YAESU_AFSK_ONLY.count(model)) {
        out += notice_html(model);
        const auto &m = fsk_manuals::MANUALS();
        const auto &y = fsk_manuals::YAESU_MANUALS();
        if (m.count(model))
            out += link(m.at(model), model);
        else if (y.count(model))
            out += link(y.at(model), model);
        return out;
    }
    if (fsk_manuals::MANUALS().count(model) || kenwood_or_yaesu_fsk(model) || model == QStringLiteral("その他ICOM"))
        out += notice_html(model);
    Rows rows;
    QStringList notes;
    class_rows(model, line, ptt, rows, notes);
    out += heading(tr("fskhelp.settings"));
    out += table({tr("fskhelp.item"), tr("fskhelp.value")}, rows);
    out += note_paragraph(notes);
    // The A and B sides of the CI-V connection pair with separate keying ports, so they get a
    // table of their own. For prefix USB and line DTR the rows are A with "USB (A) DTR" and B with
    // "USB (B) DTR".
    if (USB_AB.count(model)) {
        const QString p = model == QLatin1String("IC-7610") ? QStringLiteral("USB1") : QStringLiteral("USB");
        out += heading(tr("fskhelp.ab_title"));
        out += table({tr("fskhelp.civ_side"), tr("fskhelp.rtty_key")},
                     {{QStringLiteral("A"), p + QStringLiteral(" (A) ") + line},
                      {QStringLiteral("B"), p + QStringLiteral(" (B) ") + line}});
        out += note(tr("fskhelp.ab_note"));
    }
    // Normal polarity means line off for mark and on for space, and reversed swaps the two. The
    // column headings carry the chosen line, for example "DTR OFF" and "DTR ON".
    out += heading(tr("fskhelp.polarity"));
    out += table({tr("fskhelp.inversion"), line + QStringLiteral(" OFF"), line + QStringLiteral(" ON")},
                 {{tr("fskhelp.normal"), QStringLiteral("Mark"), QStringLiteral("Space")},
                  {tr("fskhelp.reversed"), QStringLiteral("Space"), QStringLiteral("Mark")}});
    if (KENWOOD_FSK.count(model))
        out += note(tr("fsk4.polarity"));
    else if (YAESU_FSK.count(model))
        out += note(tr("fsk5.polarity"));
    else
        out += note(tr("fskhelp.polarity_note"));
    const auto &k = fsk_manuals::KENWOOD_MANUALS();
    const auto &m = fsk_manuals::MANUALS();
    const auto &y = fsk_manuals::YAESU_MANUALS();
    // The first table that holds the model supplies the link, and a model in none of them gets
    // none. The count() test has to come first because at() throws for a missing key.
    if (k.count(model))
        out += link(k.at(model), model);
    else if (m.count(model))
        out += link(m.at(model), model);
    else if (y.count(model))
        out += link(y.at(model), model);
    // These links are added to the model's own: two models also get the manual of an interface
    // unit, and the combined entry gets that of its second radio. at() is called without a test,
    // so both keys must stay in the extra table.
    const auto &extra = fsk_manuals::YAESU_EXTRA_MANUALS();
    if (model == QLatin1String("FT-450") || model == QLatin1String("FT-950"))
        out += link(extra.at(QStringLiteral("SCU-17")), QStringLiteral("SCU-17"));
    if (model == QLatin1String("FT-991 / FT-991A"))
        out += link(extra.at(QStringLiteral("FT-991A")), QStringLiteral("FT-991A"));
    return out;
}

QStringList sorted(const std::set<QString> &models)
{
    QStringList out(models.begin(), models.end());
    // The set is already ordered by QString's UTF-16 comparison; this sorts by UTF-8 bytes
    // instead. Neither depends on the locale, so the order is the same in every language.
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a.toStdString() < b.toStdString(); });
    return out;
}

QString model_heading(const QString &model)
{
    return QStringLiteral("<h3 style=\"color:") + notice_color(model) + QStringLiteral(";\">") + esc(model)
         + QStringLiteral("</h3>");
}

} // namespace

// Headings and cells are escaped here, so callers must hand over plain text; markup in a cell
// would be shown literally. Row lengths are not compared with the headings, so each caller has to
// supply matching columns.
QString table(const QStringList &headings, const std::vector<QStringList> &rows)
{
    const QString cell = QStringLiteral(" align=\"left\" style=\"padding:5px;\">");
    QString out = QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\"><tr>");
    for (const QString &h : headings)
        out += QStringLiteral("<th") + cell + esc(h) + QStringLiteral("</th>");
    out += QStringLiteral("</tr>");
    for (const QStringList &row : rows) {
        out += QStringLiteral("<tr>");
        for (const QString &c : row)
            out += QStringLiteral("<td") + cell + esc(c) + QStringLiteral("</td>");
        out += QStringLiteral("</tr>");
    }
    return out + QStringLiteral("</table>");
}

QString settings_html(const QString &model, const QString &line, const QString &ptt, bool)
{
    return QStringLiteral("<html><body>") + page_body(model, line, ptt) + QStringLiteral("</body></html>");
}

QString icom_guide_html()
{
    QString out = QStringLiteral("<h2>ICOM</h2><p style=\"color:#000000;\">") + esc(tr("fsk3.scope"))
                + QStringLiteral("</p>");
    // Collects the sets into one, so a model in several of them is listed once. The notice is that
    // of one representative model and stands for the whole group, while each list item keeps its
    // own colour.
    const auto group = [&](const QString &title_key, const QString &representative,
                           std::initializer_list<const std::set<QString> *> sets) {
        std::set<QString> models;
        for (const auto *s : sets)
            models.insert(s->begin(), s->end());
        out += heading(tr(title_key));
        out += notice_html(representative);
        out += QStringLiteral("<ul>");
        for (const QString &model : sorted(models)) {
            const auto &m = fsk_manuals::MANUALS();
            // A model without a manual entry keeps its place in the list with an empty address,
            // where at() alone would throw.
            out += QStringLiteral("<li><a style=\"color:") + notice_color(model) + QStringLiteral(";\" href=\"")
                 + esc(m.count(model) ? m.at(model) : QString()) + QStringLiteral("\">") + esc(model)
                 + QStringLiteral("</a></li>");
        }
        out += QStringLiteral("</ul>");
    };
    group(QStringLiteral("fsk3.usb_group"), QStringLiteral("IC-7300"), {&USB_KEYING});
    group(QStringLiteral("fsk3.acc_group"), QStringLiteral("IC-7100"), {&ACC13, &ACC8});
    group(QStringLiteral("fsk3.afsk_group"), QStringLiteral("IC-707"), {&AFSK_ONLY});
    out += note(tr("fsk3.usb12"));
    return out;
}

QString kenwood_guide_html()
{
    QString out = QStringLiteral("<h2>Kenwood</h2>") + note(tr("fsk4.modes"));
    // The guide has no settings on screen to follow, so it shows each model with DTR keying and
    // CAT PTT as a fixed example. page_body() is used because the document wrapper must not repeat
    // inside the guide.
    for (const QString &model : sorted(KENWOOD_FSK))
        out += model_heading(model) + page_body(model, QStringLiteral("DTR"), QStringLiteral("CAT"));
    return out;
}

QString yaesu_guide_html()
{
    QString out = QStringLiteral("<h2>Yaesu</h2>") + note(tr("fsk3.scope"));
    // Works on a copy, leaving the shared set unchanged. Adding the AFSK-only models sorts them in
    // among the others, where page_body() reduces them to notice and manual link.
    std::set<QString> models = YAESU_FSK;
    models.insert(YAESU_AFSK_ONLY.begin(), YAESU_AFSK_ONLY.end());
    for (const QString &model : sorted(models))
        out += model_heading(model) + page_body(model, QStringLiteral("DTR"), QStringLiteral("CAT"));
    return out;
}

} // namespace ravelk::settings
