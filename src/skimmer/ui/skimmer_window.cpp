/*
 * Joins a skimmer session to a band map, a text pane and the input buttons. Button clicks, map
 * clicks and a 250 ms timer act on the session, and render() then copies what the session holds to
 * the widgets. The session's changed signal leads to render() as well, so it can run several times
 * between ticks; shown_lines_ and spectrum_fresh keep it from repeating text or redrawing an old
 * spectrum. A start the session refuses opens the setup, and an accepted setup leads back to a
 * start.
 */
#include "skimmer/ui/skimmer_window.h"

#include "core/config.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "core/window_place_settings.h"
#include "skimmer/ry_spots.h"
#include "skimmer/spot_settings.h"
#include "skimmer/ui/skimmer_setup.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace ravelk::ry_skimmer {

SkimmerWindow::SkimmerWindow(ry::RYHost &host, Station station)
    : ry::RYWindow(host, ravelk::tr("ry.skimmer"), WindowPlace::RySkimmer), station_(std::move(station))
{
    session_ = new SkimmerSession(this);
    // The default blocks in exec() until the dialog is answered; a replacement must return
    // QDialog::Accepted for the options to be used.
    run_setup = [](SkimmerSetup &setup) { return setup.exec(); };

    settings_button = new QPushButton(ravelk::tr("ry.input_settings"));
    start_button = new QPushButton(ravelk::tr("ry.start"));
    stop_button = new QPushButton(ravelk::tr("ry.stop"));
    stop_button->setEnabled(false);
    ja = ja_checkbox(QLatin1String(ry::SpotSettings::SKIMMER_JA_ONLY.data()));
    root->addWidget(control_row({settings_button, start_button, stop_button}, {ja, mode_checkbox()}));
    root->addWidget(explanation());
    auto *reference = new QLabel(ravelk::tr("ry.mark_reference"));
    reference->setWordWrap(true);
    root->addWidget(reference);

    canvas = new ry::BandCanvas(14.0);
    canvas->set_skimmer(true);
    root->addWidget(ry::scroll_canvas(canvas), 1);
    output = new QPlainTextEdit;
    output->setReadOnly(true);
    output->setMaximumBlockCount(SkimmerSession::OUTPUT_LINES);
    output->setMaximumHeight(140);
    root->addWidget(output);
    root->addWidget(detail());
    status = new QLabel(ravelk::tr("ry.skimmer_help"));
    status->setWordWrap(true);
    status->setTextFormat(Qt::PlainText);
    root->addWidget(status);

    connect(canvas, &ry::BandCanvas::selected, this, [this](const ry::Spot &spot) { select(spot); });
    connect(canvas, &ry::BandCanvas::manual, this, [this](double hz) { manual(hz); });
    connect(canvas, &ry::BandCanvas::tune, this, [this](qint64 hz) { tune_mark(hz); });
    connect(settings_button, &QPushButton::clicked, this, [this] { configure(); });
    connect(start_button, &QPushButton::clicked, this, [this] { start_input(); });
    connect(stop_button, &QPushButton::clicked, this, [this] { stop_input(); });

    // Station's callbacks may be left empty. The test comes first because calling an empty
    // std::function throws; without one the session is told that nothing is being sent.
    session_->transmitting = [this] { return station_.transmitting && station_.transmitting(); };
    session_->ja_only = [this] { return ja->isChecked(); };
    connect(session_, &SkimmerSession::changed, this, [this] { render(); });

    tick_ = new QTimer(this);
    tick_->setInterval(TICK_MS);
    connect(tick_, &QTimer::timeout, this, [this] { refresh(); });
    set_timer(tick_);
    tick_->start();
}

SkimmerWindow::~SkimmerWindow()
{
    // Input ends while the widgets and station_ still exist, because the session's callbacks and
    // its changed signal reach into them. The session itself is a child object and is deleted
    // later, by the QObject base destructor.
    session_->stop_input();
}

void SkimmerWindow::configure()
{
    SkimmerSetup setup(this, host().store(), station_.current_hz ? station_.current_hz() : std::nullopt,
                       station_.language ? station_.language() : QStringLiteral("ja"));
    // Acceptance alone is not enough: the dialog must also have filled in its options. Otherwise
    // the session keeps the options it had.
    if (run_setup(setup) != QDialog::Accepted || !setup.options)
        return;
    session_->options = setup.options;
    reveal();
    // Starting from the event loop lets this call return and the setup object go first. A refused
    // start reopens the setup, so calling it directly would nest one dialog inside another. With
    // this as context, the timer does nothing once the window is destroyed.
    QTimer::singleShot(0, this, [this] { start_input(); });
}

void SkimmerWindow::start_input()
{
    if (!session_->start_input()) {
        configure();
        return;
    }
    render();
}

void SkimmerWindow::stop_input()
{
    session_->stop_input();
}

void SkimmerWindow::manual(double hz)
{
    session_->manual(hz);
}

void SkimmerWindow::tune_mark(std::int64_t hz)
{
    const ConfigStore &store = host().store();
    // The transmit method and data mode are read at each call, so a settings change counts from
    // the next double-click. Without a mark_tone callback the default mark tone is used.
    const std::int64_t dial = dial_for_mark(double(hz), RadioSettings::of(store.data).tx_method,
                                            ToneSettings::of(store.data).data_mode,
                                            station_.mark_tone ? station_.mark_tone() : tones::DEFAULT_MARK_HZ);
    host().ry_tune(dial);
}

void SkimmerWindow::refresh()
{
    session_->refresh();
    render();
}

void SkimmerWindow::ja_filter_changed(bool on)
{
    session_->set_ja_only(on);
}

void SkimmerWindow::render()
{
    SkimmerSession &s = *session_;
    status->setText(s.status);
    status->setStyleSheet(s.status_error ? QStringLiteral("color:#c62828") : QString());
    settings_button->setEnabled(s.settings_enabled);
    start_button->setEnabled(s.start_enabled);
    stop_button->setEnabled(s.stop_enabled);

    // output_total is a running count, while output may hold only the latest lines. With a total
    // of 105 and 100 already shown, the last 5 are appended; if more are new than output holds,
    // the start is clamped to 0 and the dropped ones are skipped.
    const std::int64_t fresh = s.output_total - shown_lines_;
    if (fresh > 0) {
        const qsizetype from = std::max<qsizetype>(0, s.output.size() - qsizetype(fresh));
        for (qsizetype i = from; i < s.output.size(); ++i)
            output->appendPlainText(s.output[i]);
        shown_lines_ = int(s.output_total);
    }

    if (s.shown_centre) {
        const double centre = *s.shown_centre;
        const std::optional<double> band = ry::band_for(std::llround(centre));
        // Outside the known bands the centre itself serves as the label, in megahertz rounded to a
        // whole kilohertz: 5123456 Hz gives 5.123.
        canvas->set_band(band ? band : std::optional<double>(std::round(centre / 1e3) / 1e3));
        // The span lies evenly about the centre: 14080000 Hz with a span of 96000 gives 14032000
        // to 14128000. An unchanged range is not set again.
        const std::pair<double, double> range{centre - s.shown_span / 2.0, centre + s.shown_span / 2.0};
        if (canvas->map().range != range)
            canvas->set_range(range);
    }
    if (s.spectrum && s.spectrum_fresh) {
        canvas->set_spectrum(ry::BandSpectrum{s.spectrum->freqs, s.spectrum->db});
        // Marks this spectrum as drawn, so later calls skip it until the session raises the flag
        // again.
        s.spectrum_fresh = false;
    } else if (!s.spectrum && canvas->map().spectrum) {
        canvas->set_spectrum(std::nullopt);
    }
    std::vector<ry::Spot> spots;
    for (const SkimmerRow &row : s.visible_rows()) {
        ry::Spot spot;
        spot.call = row.call;
        spot.hz = row.hz;
        spot.stamp = row.stamp;
        spot.source = QStringLiteral("IQ");
        spot.text = row.text;
        spots.push_back(spot);
    }
    canvas->set_rows(spots, s.clocks.wall());
}

void SkimmerWindow::closeEvent(QCloseEvent *event)
{
    session_->stop_input();
    ry::RYWindow::closeEvent(event);
}

} // namespace ravelk::ry_skimmer
