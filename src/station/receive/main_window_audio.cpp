// Profiles and audio input in the main window: settings into the engine and
// the widgets, the profile buttons, the audio-input restart and the
// secondary-output notice.
#include "core/station_settings.h"
#include "station/window/main_window.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/format.h"
#include "core/i18n.h"
#include "modem/audio_engine.h"
#include "modem/ui/spectrum.h"
#include "station/receive/audio_input.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace ravelk {

// Pushes the stored settings into the engine. A tuned receive pair takes the place of the stored
// mark and space, while baud rate and inversion come from the tone settings in either case.
void MainWindow::_apply_audio_config()
{
    const ToneSettings stored = ToneSettings::of(store->data);
    const auto [mark, space] =
        UiPreferences::of(store->data).rx_tones.value_or(std::pair{stored.mark_hz, stored.space_hz});
    audio->configure_decoder(stored.rtty_baud, mark, space, stored.invert);
    const AudioSettings levels = AudioSettings::of(store->data);
    audio->set_rx_gain(levels.rx_gain);
    audio->set_tx_gain(levels.tx_gain);
    audio->configure_secondary(SecondaryAudioSettings::of(store->data));
}

// Fills the widgets from the settings tree. It uses my_call, the checkboxes and the spectrum
// without a null test, so they must have been built first.
void MainWindow::_load_config_to_ui()
{
    const UiPreferences prefs = UiPreferences::of(store->data);
    my_call->setText(StationIdentity::of(store->data).callsign);
    auto_get->setChecked(prefs.auto_get_call);
    auto_log->setChecked(prefs.auto_log);
    spectrum->set_width(ToneSettings::of(store->data).spectrum_width_hz);
    _update_tone_ui();
    _refresh_macros();
    audio->set_rx_gain(AudioSettings::of(store->data).rx_gain);
}

bool MainWindow::_audio_input_busy() const
{
    return audio_input && audio_input->busy();
}

void MainWindow::_restart_audio_input()
{
    audio_input->restart();
}

void MainWindow::_refresh_secondary_status()
{
    if (!secondary_status)
        return;
    const QString notice = audio->secondary_notice();
    if (secondary_status->text() != notice)
        secondary_status->setText(notice);
    secondary_status->setVisible(!notice.isEmpty());
}

// ---- profile buttons --------------------------------------------------------

int MainWindow::_profile_columns() const
{
    if (width() >= 1050)
        return 3;
    if (width() >= 650)
        return 2;
    return 1;
}

void MainWindow::_refresh_profile_buttons()
{
    if (!profile_buttons)
        return;
    // takeAt hands the layout item to the caller but leaves its widget alone, so the two are
    // disposed of separately. hide takes the old button off the screen at once; deleteLater waits
    // for the event loop, so a rebuild reached from a button's own click does not destroy the
    // sender while its signal is still running.
    while (QLayoutItem *item = profile_buttons->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QStringList names = checked_profile_names(store->data);
    const int active = int(ActiveProfile::of(store->data).number);
    const int columns = _profile_columns();
    for (int i = 0; i < int(names.size()); ++i) {
        const QString &name = names[i];
        auto *button = new QPushButton(name);
        button->setFixedSize(108, 22);
        button->setToolTip(format(ravelk::tr("ui.7c287e81f38dcbf2"), arg(QStringLiteral("name"), name)));
        button->setStyleSheet(
            i == active
                ? QStringLiteral("QPushButton { background: #e3f0ff; color: #1767cf; border: 2px solid #1767cf; "
                                 "font-weight: 700; padding: 2px; }")
                : QStringLiteral("QPushButton { background: #e8e8e8; color: #454545; border: 2px solid #777777; "
                                 "font-weight: 700; padding: 2px; }"));
        // _place_profile_buttons sorts by this number.
        button->setProperty("profile_index", i);
        connect(button, &QPushButton::clicked, this, [this, i](bool) {
            // An exception must not travel out of a slot into Qt's event loop, so it is reported
            // here.
            try {
                _switch_profile(i);
            } catch (...) {
                diagnostics::report_unhandled(std::current_exception());
            }
        });
        // Fills row by row: with 3 columns, button 4 goes to row 1, column 1.
        profile_buttons->addWidget(button, i / columns, i % columns);
    }
}

// Moves the existing buttons into the grid that fits the present width, without creating or
// deleting one.
void MainWindow::_place_profile_buttons()
{
    if (!profile_buttons)
        return;
    // Collected before anything is removed, because each removal shifts the indexes that itemAt
    // uses.
    std::vector<QWidget *> buttons;
    for (int i = 0; i < profile_buttons->count(); ++i)
        if (QWidget *widget = profile_buttons->itemAt(i)->widget())
            buttons.push_back(widget);
    std::sort(buttons.begin(), buttons.end(), [](QWidget *a, QWidget *b) {
        return a->property("profile_index").toInt() < b->property("profile_index").toInt();
    });
    const int columns = _profile_columns();
    // All buttons leave the layout before the first goes back, so no old cell overlaps a new one.
    // Going from 3 columns to 2, button 3 moves from row 1, column 0 to row 1, column 1.
    // removeWidget leaves the button's parent as it is.
    for (QWidget *button : buttons)
        profile_buttons->removeWidget(button);
    for (int i = 0; i < int(buttons.size()); ++i)
        profile_buttons->addWidget(buttons[std::size_t(i)], i / columns, i % columns);
}

} // namespace ravelk
