/*
 * Lays out the nine macro buttons and turns each stored record into a label and a tool tip.
 * refresh() expands a record's text with the placeholder map that macro_values() builds, then
 * gives the same expansion to macro_shown_line() for the short preview and to macro_tooltip() for
 * the full text. A click is passed on as the button's index, and sending is left to whoever
 * receives the signal.
 */
#include "station/send/macro_buttons.h"

#include "core/macros.h"
#include "core/station_settings.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QPushButton>
#include <QSizePolicy>

#include <algorithm>

namespace ravelk {

namespace {

// Grid places of F1 ... F9: row, column, columns spanned. Row 3 holds the
// separator between F1-F4 and F5-F9.
struct Place {
    int row;
    int column;
    int span;
};
// F3, F4 and F9 span both columns and so have a row to themselves; the others sit in pairs. The
// order of the entries is the button index.
constexpr std::array<Place, MacroButtons::COUNT> PLACES = {{
    {0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {2, 0, 2}, {4, 0, 1}, {4, 1, 1}, {5, 0, 1}, {5, 1, 1}, {6, 0, 2},
}};

} // namespace

QString normalized_macro_call(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace())
            out.append(c);
    }
    return out.toUpper();
}

std::map<QString, QString> macro_values(const MacroFields &fields, const Json &station)
{
    return macro_values(fields, StationPlaceholders::from_json(station));
}

// Callsigns lose inner white space too, so " ab c " becomes "ABC". Reports and exchanges are only
// trimmed and keep their inner blanks, and the station texts go in unchanged.
std::map<QString, QString> macro_values(const MacroFields &fields, const StationPlaceholders &station)
{
    return {
        {QStringLiteral("MYCALL"), normalized_macro_call(fields.my_call)},
        {QStringLiteral("HISCALL"), normalized_macro_call(fields.his_call)},
        {QStringLiteral("RSTS"), fields.rst_s.trimmed()},
        {QStringLiteral("RSTR"), fields.rst_r.trimmed()},
        {QStringLiteral("SENT"), fields.sent.trimmed()},
        {QStringLiteral("RCVD"), fields.rcvd.trimmed()},
        {QStringLiteral("MYQTH"), station.qth},
        {QStringLiteral("MYJCCJCG"), station.jcc_jcg},
        {QStringLiteral("MYTXT"), station.text},
    };
}

QString macro_shown_line(const QString &expansion, const QFontMetrics &metrics, int button_width)
{
    // A button 110 pixels wide leaves 86 for the text. Below 84 pixels the floor of 60 applies, so
    // a button not yet laid out still gets a readable preview.
    const int room = std::max(60, button_width - 24);
    return metrics.elidedText(expansion.simplified(), Qt::ElideRight, room);
}

// Each character is replaced once in a single pass, so the ampersand of an entity just written is
// not escaped again: "a<b" becomes "a&lt;b". The pre-wrap style keeps runs of blanks that rich
// text would otherwise collapse.
QString macro_tooltip(const QString &expansion)
{
    QString escaped;
    escaped.reserve(expansion.size() + 16);
    for (const QChar c : expansion) {
        switch (c.unicode()) {
        case '&': escaped += QStringLiteral("&amp;"); break;
        case '<': escaped += QStringLiteral("&lt;"); break;
        case '>': escaped += QStringLiteral("&gt;"); break;
        case '"': escaped += QStringLiteral("&quot;"); break;
        case '\'': escaped += QStringLiteral("&#x27;"); break;
        case '\n': escaped += QStringLiteral("<br>"); break;
        default: escaped += c; break;
        }
    }
    return QStringLiteral("<div style=\"white-space:pre-wrap; max-width:480px\">") + escaped +
           QStringLiteral("</div>");
}

QString macro_button_text(const Json &record, int index, const QString &shown_line)
{
    const MacroRecord stored = MacroRecord::from_json(record);
    return stored.shown_key(index) + QStringLiteral("  ") + stored.name + QLatin1Char('\n') + shown_line;
}

MacroButtons::MacroButtons(QGridLayout *layout, QWidget *parent) : QObject(parent), macro_layout(layout)
{
    macro_layout->setColumnStretch(0, 1);
    macro_layout->setColumnStretch(1, 1);
    for (int i = 0; i < COUNT; ++i) {
        auto *button = new QPushButton(parent);
        button->setMinimumSize(110, 48);
        // The width comes from the layout, never from the text: the shown
        // line is elided to the button's width, so a width taken from the
        // text would only ever grow.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        const Place &p = PLACES[std::size_t(i)];
        macro_layout->addWidget(button, p.row, p.column, 1, p.span);
        // The index is captured by value, because the loop variable is gone by the time a click
        // arrives.
        connect(button, &QPushButton::clicked, this, [this, i] { emit macro_clicked(i); });
        macro_buttons[std::size_t(i)] = button;
    }
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(3);
    macro_layout->addWidget(line, 3, 0, 1, 2);
}

void MacroButtons::refresh(const Json &macros, const std::map<QString, QString> &values,
                           const Json *macro_colors)
{
    // Colours go on before the texts, so the font metrics below are read from buttons that already
    // have their style.
    if (applier_)
        applier_(macro_buttons, macro_colors);
    // Stands in for a missing record, so a null, short or non-array value still refreshes all nine
    // buttons and clears old texts.
    static const Json empty = Json::object();
    for (int i = 0; i < COUNT; ++i) {
        const Json &record =
            macros.is_array() && std::size_t(i) < macros.size() ? macros[std::size_t(i)] : empty;
        const QString expansion = expand_macro(MacroRecord::from_json(record).text, values);
        QPushButton *button = macro_buttons[std::size_t(i)];
        // The preview is cut for the width the button has now; after a resize it fits again only
        // when refresh() is called once more.
        const QString shown = macro_shown_line(expansion, button->fontMetrics(), button->width());
        button->setToolTip(macro_tooltip(expansion));
        button->setText(macro_button_text(record, i, shown));
    }
}

} // namespace ravelk
