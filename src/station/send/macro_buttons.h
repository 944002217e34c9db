#pragma once
// The "TX MACRO" group: nine buttons F1-F9 that show each macro as it would
// be sent now, and the placeholder values the macros are expanded with.
#include "core/json.h"

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <map>

class QFontMetrics;
class QGridLayout;
class QPushButton;
class QWidget;

namespace ravelk {

struct StationPlaceholders;

// The texts of the window's QSO fields the placeholders are taken from.
struct MacroFields {
    QString my_call;  // station callsign field
    QString his_call; // CALL
    QString rst_s;
    QString rst_r;
    QString sent;
    QString rcvd;
};

// A callsign as the macros use it: every white-space character removed,
// upper case.
QString normalized_macro_call(const QString &text);

// The placeholder record (MYCALL, HISCALL, RSTS, RSTR, SENT, RCVD, MYQTH,
// MYJCCJCG, MYTXT). station: the settings' `station` section (may be null
// or of any type; missing texts give empty values).
std::map<QString, QString> macro_values(const MacroFields &fields, const Json &station);
std::map<QString, QString> macro_values(const MacroFields &fields, const StationPlaceholders &station);

// The one-line preview of an expansion: white space collapsed to single
// blanks, elided at the right to max(60, button_width - 24) pixels.
QString macro_shown_line(const QString &expansion, const QFontMetrics &metrics, int button_width);
// Rich-text tool tip holding the whole expansion, escaped, line by line.
QString macro_tooltip(const QString &expansion);
// "<key>  <name>\n<shown line>"; the key is F<index+1> when the record has none.
QString macro_button_text(const Json &record, int index, const QString &shown_line);

class MacroButtons : public QObject {
    Q_OBJECT
public:
    static constexpr int COUNT = 9;
    using Buttons = std::array<QPushButton *, COUNT>;
    // Styles the buttons from the stored `ui.macro_colors` (null when the
    // setting is absent).
    using ColorApplier = std::function<void(const Buttons &buttons, const Json *settings)>;

    // Fills the group's grid: two equally stretching columns, the nine
    // buttons and the separator line in row 3. parent owns the buttons.
    MacroButtons(QGridLayout *layout, QWidget *parent);

    QGridLayout *macro_layout = nullptr;
    Buttons macro_buttons{};

    // Without an applier the buttons keep the window's style sheet.
    void set_color_applier(ColorApplier applier) { applier_ = std::move(applier); }

    // Colours, texts and tool tips of the nine buttons from the macro
    // records (an array; missing or broken records show empty), the
    // placeholder values and the colour setting.
    void refresh(const Json &macros, const std::map<QString, QString> &values, const Json *macro_colors);

signals:
    // Button i (0 ... 8) was clicked.
    void macro_clicked(int index);

private:
    ColorApplier applier_;
};

} // namespace ravelk
