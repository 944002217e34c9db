// The main window's tuning aids: receive tones, spectrum frames, AUTO TUNE,
// AUTO TRACK and the centre-tuning label.
#include "core/station_settings.h"
#include "station/window/main_window.h"

#include "core/config.h"
#include "core/monotonic.h"
#include "core/ui/widget_updates.h"
#include "modem/audio_engine.h"
#include "modem/tuning.h"
#include "modem/ui/spectrum.h"
#include "station/receive/tuning_aids.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <cmath>

namespace ravelk {

// The window as the tuning aids see it.
class MainWindow::WindowTuningHost : public TuningHost {
public:
    explicit WindowTuningHost(MainWindow &w) : w_(w) {}
    double now() const override { return monotonic_now(); }
    Tones receive_tones() const override { return w_._receive_tones(); }
    // Puts a tone pair into force everywhere: settings tree, spectrum markers, decoder and labels.
    // It does not save; save_settings is a separate step, so tones can be applied repeatedly
    // without a file write each time.
    void apply_tones(Tones tones) override
    {
        UiPreferences::store_rx_tones(w_.store->data, tones.mark, tones.space);
        if (w_.spectrum)
            w_.spectrum->set_tones(tones.mark, tones.space);
        // configure_decoder takes all four values at once, so baud rate and inversion are read
        // again and passed on unchanged.
        const ToneSettings stored = ToneSettings::of(w_.store->data);
        w_.audio->configure_decoder(stored.rtty_baud, tones.mark, tones.space, stored.invert);
        w_._update_tone_ui(tones.mark, tones.space);
    }
    bool dragging() const override { return w_.spectrum && w_.spectrum->drag.has_value(); }
    void save_settings() override { w_.store->save(); }
    // Writes the field even while it has the focus, unlike _update_tone_ui, which leaves a field
    // being edited alone.
    void set_shift_text(const QString &text) override
    {
        if (w_.shift_edit)
            w_.shift_edit->setText(text);
    }

private:
    MainWindow &w_;
};

namespace {

// The window's last spectrum frame (its last_spectrum), if any.
std::optional<SpectrumFrame>
frame_of(const std::optional<std::pair<QVector<float>, QVector<float>>> &last_spectrum)
{
    if (!last_spectrum)
        return std::nullopt;
    SpectrumFrame frame;
    // Copies the samples, so the frame does not depend on last_spectrum staying unchanged.
    frame.freqs.assign(last_spectrum->first.begin(), last_spectrum->first.end());
    frame.power.assign(last_spectrum->second.begin(), last_spectrum->second.end());
    return frame;
}

} // namespace

// Creates the tuning aids on first use, after the host they are constructed on.
TuningAids &MainWindow::_tuning()
{
    if (!tuning) {
        tuning_host = std::make_unique<WindowTuningHost>(*this);
        tuning = std::make_unique<TuningAids>(*tuning_host, state, *this);
    }
    return *tuning;
}

Tones MainWindow::_receive_tones() const
{
    // Tuned tones count only while both are finite.
    if (const auto tuned = UiPreferences::of(store->data).rx_tones;
        tuned && std::isfinite(tuned->first) && std::isfinite(tuned->second))
        return {tuned->first, tuned->second};
    // Mark and space come from the same source: if one tuned tone is not finite, both are dropped,
    // so a tuned mark is never paired with a stored space.
    const ToneSettings stored = ToneSettings::of(store->data);
    return {stored.mark_hz, stored.space_hz};
}

bool MainWindow::_set_tones(double mark, double space, bool save)
{
    return _tuning().set_tones(mark, space, save);
}

// Shows a tone pair without storing it or touching the decoder. A tone left out is taken from
// _receive_tones: with 2000 and 2170 in force, passing only a mark of 2125 shows 2125 and 2170.
void MainWindow::_update_tone_ui(std::optional<double> mark, std::optional<double> space)
{
    const Tones current = _receive_tones();
    const Tones tones{mark.value_or(current.mark), space.value_or(current.space)};
    if (spectrum)
        spectrum->set_tones(tones.mark, tones.space);
    if (tone_label)
        tone_label->setText(tone_label_text(tones));
    // Text the operator is still typing must not be overwritten by an update from elsewhere.
    if (shift_edit && !shift_edit->hasFocus())
        shift_edit->setText(shift_text(tones));
}

void MainWindow::_spectrum_data(const QVector<float> &frequencies, const QVector<float> &power)
{
    // Kept even when there is no spectrum widget, because AUTO TUNE and AUTO TRACK work from this
    // last frame.
    last_spectrum = std::make_pair(frequencies, power);
    if (spectrum)
        spectrum->set_data(std::span<const float>(frequencies.constData(), std::size_t(frequencies.size())),
                           std::span<const float>(power.constData(), std::size_t(power.size())));
}

void MainWindow::_spectrum_click(double hz)
{
    _tuning().spectrum_click(hz);
}

// Only writes the file; the tones enter the settings tree in apply_tones.
void MainWindow::_tones_committed()
{
    store->save();
}

void MainWindow::_shift_changed()
{
    _tuning().shift_changed(shift_edit->text());
}

void MainWindow::_reset_170()
{
    _tuning().reset_170();
}

void MainWindow::_reset_position()
{
    _tuning().reset_position();
}

void MainWindow::_auto_tune()
{
    const auto frame = frame_of(last_spectrum);
    const ToneSettings stored = ToneSettings::of(store->data);
    // A null pointer tells the tuning aids that no spectrum has arrived yet. The frame is a local
    // copy, so the pointer is good only for the length of this call.
    _tuning().auto_tune(frame ? &*frame : nullptr, stored.spectrum_width_hz, stored.auto_tune_tolerance_hz);
}

void MainWindow::_auto_track_tick()
{
    const bool ticked = auto_track && auto_track->isChecked();
    // The frame is copied only when tracking is on. The tick is passed on in either case, so the
    // tuning aids also learn that tracking is off.
    const auto frame = ticked ? frame_of(last_spectrum) : std::nullopt;
    _tuning().auto_track_tick(ticked, frame ? &*frame : nullptr);
}

void MainWindow::_refresh_center_tuning()
{
    // Without both the meter and the label there is nothing to show. The engine is not tested, so
    // it must exist once these two do.
    if (!center_meter || !center_tuning)
        return;
    const auto value = center_meter->update(audio->tuning_frame(), audio->sample_rate);
    const auto [text, colour] = center_tuning_text(value);
    ui::set_text(center_tuning, text);
    ui::set_style_sheet(
        center_tuning,
        QStringLiteral("QLabel { color: %1; background:transparent; border:none; padding:0; font-weight:normal; }")
            .arg(colour));
}

void MainWindow::_spectrum_gain_changed(int value)
{
    // The display takes the new gain before the save, so it applies even if saving throws.
    if (spectrum)
        spectrum->set_gain(value);
    UiPreferences::put_whole(store->data, UiPreferences::SPECTRUM_GAIN_DB, value);
    store->save();
}

} // namespace ravelk
