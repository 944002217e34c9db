// The main window's receive level, transmit bar and radio meters.
#include "core/station_settings.h"
#include "station/window/main_window.h"

#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/monotonic.h"
#include "core/ui/widget_updates.h"
#include "modem/alc_display.h"
#include "modem/audio_engine.h"
#include "modem/ui/tx_meters.h"
#include "rig/radio.h"
#include "station/radio/meters.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>

#include "station/tools/control_panel.h"
#include "station/tools/rit_service.h"

#include <algorithm>

namespace ravelk {

// The window as the meters see it.
class MainWindow::WindowMetersHost : public MetersHost {
public:
    // Borrows the window and owns nothing: each answer is read from the window at the moment of
    // the call, so a change of radio, engine or settings shows at the next one.
    explicit WindowMetersHost(MainWindow &w) : w_(w) {}
    double now() const override { return monotonic_now(); }
    // Returned by value, so the caller shares ownership: the copy that Meters::poll puts into its
    // job keeps the controller alive even when the window drops its radio meanwhile.
    std::shared_ptr<CIVController> controller() const override { return w_.state.radio(); }
    std::optional<int> active_tx_id() const override { return w_.state.active_tx_id(); }
    bool engine_tx_active() const override { return w_.audio->tx_active.load(); }
    std::optional<QString> engine_fsk_mode() const override { return w_.audio->fsk_mode_confirmed(); }
    std::function<std::optional<QString>()> engine_fsk_mode_reader() const override
    {
        // The job holds the engine itself, never the window.
        return [audio = w_.audio] { return audio->fsk_mode_confirmed(); };
    }
    bool other_radio_user_busy() const override
    {
        // One busy user is enough. A service that was not created yet counts as idle.
        return w_.state.polling() || (w_.rit_service && w_.rit_service->busy()) ||
               (w_.control_panel && w_.control_panel->busy());
    }
    MeterSettings meter_settings() const override
    {
        // Read afresh from the store on each call. Meters::job_done relies on this when it
        // compares the present fsk setting with the one its job was started with.
        const Json &tree = w_.store->data;
        const ToneSettings tones = ToneSettings::of(tree);
        MeterSettings s;
        s.fsk = RadioSettings::of(tree).fsk();
        s.show_swr = tones.show_swr;
        s.show_pwr = tones.show_pwr;
        s.tx_gain = AudioSettings::of(tree).tx_gain;
        const CalibrationSections stored = CalibrationSections::of(tree);
        s.onset = calibration_onset(stored.audio, stored.radio);
        return s;
    }
    void start_meter_job(std::function<MeterReadings()> work,
                         std::function<void(std::optional<MeterReadings>)> done) override
    {
        // The exception itself is ignored here: Meters learns of a failed job only by getting no
        // readings.
        BackgroundJob *job = start_background_job(
            &w_, QStringLiteral("meters"), std::move(work),
            [done = std::move(done)](std::optional<MeterReadings> readings, std::exception_ptr) {
                // done stores the readings and repaints the head; an exception from that is
                // reported here and does not travel on into the code that called back.
                try {
                    done(readings);
                } catch (...) {
                    diagnostics::report_unhandled(std::current_exception());
                }
            });
        w_.main_alc_job = job;
        w_.track_job(job);
    }
    void paint_tx_bar(const TxBarView &view) override { w_._show_tx_bar(view); }
    void paint_radio_meters(const RadioMetersView &view) override { w_._show_radio_meters(view); }

private:
    MainWindow &w_;
};

Meters &MainWindow::_meters()
{
    if (!meters) {
        // The host comes first because Meters keeps a reference to it; it must live as long as the
        // Meters object does.
        meters_host = std::make_unique<WindowMetersHost>(*this);
        meters = std::make_unique<Meters>(*meters_host, state);
    }
    return *meters;
}

bool MainWindow::_transmitting() const
{
    // Either sign is enough, the same test as Meters::transmitting. It asks the state and the
    // engine directly, so a level block does not build the Meters object.
    return state.active_tx_id().has_value() || audio->tx_active.load();
}

void MainWindow::_rx_level(float value)
{
    // While transmitting, the same bar shows the transmit view. The dropped blocks do not reach
    // rx_level_hint either, so the receive level can turn stale during a transmission.
    if (_transmitting())
        return;
    const double now = monotonic_now();
    rx_level_hint.level(double(value), now);
    const int shown = rx_display.update(double(value), now);
    // The value is set here because _paint_rx_level changes the range, texts and styles but leaves
    // the value alone.
    if (level)
        level->setValue(shown);
    _paint_rx_level();
}

void MainWindow::_paint_rx_level()
{
    if (!level)
        return;
    // Called for every level block: only what changed is handed to the
    // widgets (the band's colour and word change a few times a minute).
    const RxBarView view = rx_bar_view(rx_display);
    // Heading, range, bar text and tool tip are set as well, because _show_tx_bar uses the same
    // widgets and leaves its own behind, such as a maximum of 120.
    ui::set_text(level_heading, QStringLiteral("RX"));
    level->setRange(0, 100);
    level->setTextVisible(false);
    ui::set_style_sheet(level, view.chunk_style);
    ui::set_text(rx_level_notice, view.word);
    ui::set_style_sheet(rx_level_notice, view.word_style);
    ui::set_tool_tip(rx_level_notice, level->toolTip());
}

void MainWindow::_refresh_rx_level_notice()
{
    Meters &m = _meters();
    // Polled in receive and transmit alike; poll keeps its own spacing, so calling this more often
    // starts no extra jobs. The result arrives later, so the painting below still works with
    // earlier readings.
    m.poll();
    if (_transmitting()) {
        m.paint_tx_bar();
        m.paint_radio_meters();
        return;
    }
    // Painted without waiting for a new result, because readings and held values also run out with
    // time alone.
    m.paint_radio_meters();
    if (rx_level_stale(rx_level_hint, monotonic_now())) {
        // Without new level blocks nothing else would lower the bar, and the last level would stay
        // on show.
        rx_display.reset();
        if (level)
            level->setValue(0);
        _paint_rx_level();
    }
}

void MainWindow::_poll_main_alc()
{
    _meters().poll();
}

void MainWindow::_paint_main_alc()
{
    _meters().paint_tx_bar();
}

void MainWindow::_paint_radio_meters()
{
    _meters().paint_radio_meters();
}

void MainWindow::_hold_tx_meters()
{
    _meters().hold_tx_meters();
}

void MainWindow::_reset_tx_meters()
{
    // This marks the start of a transmission, not its end: the wait before the zero-power warning
    // counts from here.
    _meters().tx_started();
}

bool MainWindow::_fsk_mode_is_confirmed()
{
    return _meters().fsk_mode_is_confirmed();
}

void MainWindow::_show_tx_bar(const TxBarView &view)
{
    if (!level)
        return;
    ui::set_text(level_heading, view.heading);
    // The range must be widened before the value is set, as QProgressBar ignores a value outside
    // its range: an ALC of 110 would be lost while the receive range of 0 to 100 still stood.
    level->setRange(0, view.maximum);
    level->setValue(view.value);
    level->setTextVisible(view.text_visible);
    level->setFormat(view.text);
    level->setAlignment(Qt::AlignCenter);
    ui::set_style_sheet(level, view.style);
    ui::set_text(rx_level_notice, view.word);
    ui::set_style_sheet(rx_level_notice, view.word_style);
    ui::set_tool_tip(rx_level_notice, view.word_tooltip);
}

void MainWindow::_show_radio_meters(const RadioMetersView &view)
{
    if (!alc_gauge || !radio_meter_text)
        return;
    // The head is laid out again only when something in it changed size.
    const bool relayout = view.rows_changed || alc_gauge->isVisibleTo(this) != view.gauge_visible ||
                          radio_meter_text->isVisibleTo(this) != view.rows_visible ||
                          (audio_check_notice && audio_check_notice->isVisibleTo(this) != view.warning_visible);
    // Visibility changes only from here on, because relayout compares the old visibility with the
    // new one.
    alc_gauge->setVisible(view.gauge_visible);
    switch (view.gauge) {
    case RadioMetersView::Gauge::Fsk:
        alc_gauge->set_fsk(view.fsk_confirmed);
        break;
    case RadioMetersView::Gauge::Reading:
        alc_gauge->set_reading(view.reading, view.gain, view.onset, view.transmitting);
        break;
    case RadioMetersView::Gauge::Unavailable:
        alc_gauge->set_unavailable();
        break;
    }
    if (view.rows_changed)
        radio_meter_text->setText(view.rows);
    radio_meter_text->set_swr_value(view.swr);
    // The rows' width follows their texts: measured again only when they
    // changed or the rows come into view.
    if (view.rows_changed || relayout) {
        // The minimum width only grows, since the present minimum is one of the three candidates.
        // Values that change from "PWR 5.0" to "PWR 50.0" and back therefore do not make the head
        // jump.
        const int floor = QFontMetrics(radio_meter_text->font()).horizontalAdvance(QStringLiteral("PWR 999.9"));
        const int width = std::max({radio_meter_text->minimumWidth(), floor, radio_meter_text->sizeHint().width()});
        if (width != radio_meter_text->minimumWidth())
            radio_meter_text->setMinimumWidth(width);
    }
    radio_meter_text->setVisible(view.rows_visible);
    if (audio_check_notice)
        audio_check_notice->setVisible(view.warning_visible);
    // Comes last, when the visibility and the minimum width it has to lay out are settled.
    if (relayout)
        _reflow_toolbar();
}

} // namespace ravelk
