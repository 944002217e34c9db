// The main window's macro buttons: building, refreshing and the values the
// macros are filled with.
#include "station/window/main_window.h"

#include "core/config.h"
#include "core/station_settings.h"
#include "core/diagnostics.h"
#include "station/send/macro_buttons.h"
#include "station/send/ui/macro_colors_dialog.h"

#include <QGroupBox>
#include <QLineEdit>

namespace ravelk {

void MainWindow::_build_macro_buttons()
{
    // The panel owns the button list; the window keeps its own pointer to it so other code can
    // reach the buttons directly.
    macro_panel = new MacroButtons(macro_layout, macro_box);
    macro_buttons = macro_panel->macro_buttons;
    macro_panel->set_color_applier(&apply_macro_colors);
    connect(macro_panel, &MacroButtons::macro_clicked, this, [this](int index) {
        // An exception must not escape a slot into Qt's event dispatch, so a failing send is
        // reported here.
        try {
            _send_macro(index);
        } catch (...) {
            diagnostics::report_unhandled(std::current_exception());
        }
    });
}

void MainWindow::_refresh_macros()
{
    // Until the panel is built a refresh does nothing, and the Auto CQ preview below is skipped
    // with it.
    if (!macro_panel)
        return;
    macro_panel->refresh(store->macros, _current_macro_values(), StoredMacroColors::of(store->data).stored());
    // The Auto CQ button previews F1 with the same values.
    if (audio && auto_cq_button)
        _refresh_auto_cq_button();
}

std::map<QString, QString> MainWindow::_current_macro_values() const
{
    // A null field counts as empty text, so its placeholder is still filled.
    const auto text = [](const QLineEdit *edit) { return edit ? edit->text() : QString(); };
    return macro_values({text(my_call), text(q_call), text(rst_s), text(rst_r), text(sent), text(rcvd)},
                        StationPlaceholders::of(store->data));
}

// Holds the same pairs as _current_macro_values, as UTF-8 strings. SendLink::macro_values turns
// the object back into a QString map through values_of.
Json MainWindow::_macro_values() const
{
    Json values = Json::object();
    for (const auto &[name, value] : _current_macro_values())
        values[name.toStdString()] = value.toStdString();
    return values;
}

} // namespace ravelk
