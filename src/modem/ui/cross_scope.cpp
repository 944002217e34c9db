/*
 * Draws the MARK and SPACE tones as an X/Y picture in a window that works while it is visible. Two
 * filters turn a frame into x and y, stable_traces() cuts out a few steady cycles per tone,
 * ScopeAfterglow keeps and dims them, and ScopeCanvas paints them. Two timers drive this:
 * refresh() measures new frames and sets the caption, while fade() renews the opacities and hands
 * traces and point cloud to the canvas. Ages are clock() minus a frame's stamp, so both must use
 * one time base.
 */
#include "modem/ui/cross_scope.h"

#include "core/i18n.h"
#include "modem/aids_dsp.h"
#include "modem/audio_engine.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace ravelk {
namespace {

// Both vectors have the same length, and one index is one moment: x from the MARK filter, y from
// the SPACE filter.
struct Channels {
    std::vector<double> x;
    std::vector<double> y;
};

// The MARK and SPACE channels, scaled; empty when there are no points.
Channels scope_channels(std::span<const float> samples, double sample_rate, double mark, double space,
                        double baud)
{
    const std::size_t n = samples.size();
    if (n < 64)
        return {};
    for (float s : samples)
        if (!std::isfinite(s))
            return {};
    const double shift = space - mark;
    const double abs_shift = std::fabs(shift);
    // Tones less than 1 Hz apart cannot be separated, and the widths below are derived from the
    // shift.
    if (abs_shift < 1.0)
        return {};

    // Doubling the length with zeros keeps the filter response of one end from wrapping into the
    // samples kept below.
    const std::size_t size = 2 * n;
    const std::vector<aids_dsp::Complex> spectrum = aids_dsp::rfft(samples, size);
    // The bandwidth follows the baud rate but stays between 0.2 and 0.4 of the shift. A shift of
    // 170 Hz at 45.45 baud gives 0.8 × 45.45, about 36.4 Hz.
    const double bandwidth = std::min(0.4 * abs_shift, std::max(0.2 * abs_shift, 0.8 * baud));
    const double sign = shift > 0 ? 1.0 : -1.0;
    // Each filter turns the phase of the other channel's tone by atan(shift / bandwidth). This
    // extra rotation of the SPACE channel brings the difference between the channels to 90 degrees
    // at both tones, so their ellipses stand along the axes. The sign keeps this true when SPACE
    // lies below MARK.
    const double phi = sign * (std::numbers::pi / 2.0 - std::atan(abs_shift / bandwidth));
    const double notch_width = std::max(0.2 * abs_shift, 1.0);

    const auto channel = [&](double tone, double other, double rotation) {
        const std::complex<double> turn = std::polar(1.0, rotation);
        std::vector<aids_dsp::Complex> bins(spectrum.size());
        for (std::size_t k = 0; k < spectrum.size(); ++k) {
            const double f = static_cast<double>(k) * sample_rate / static_cast<double>(size);
            const double d = (f - other) / notch_width;
            // The notch lowers the other tone to 0.18 and rises to 0.59 one notch width away and
            // towards 1 beyond. It does not reach zero, so a little of the other tone remains and
            // gives the ellipse its narrow axis.
            const double notch = 0.18 + 0.82 * d * d / (1.0 + d * d);
            const std::complex<double> response =
                turn / std::complex<double>(1.0, (f - tone) / bandwidth) * notch;
            bins[k] = spectrum[k] * aids_dsp::Complex(static_cast<float>(response.real()),
                                                      static_cast<float>(response.imag()));
        }
        const std::vector<float> out = aids_dsp::irfft(bins, size);
        // The middle half is kept, away from the ends, where the filters are still settling.
        return std::vector<double>(out.begin() + static_cast<std::ptrdiff_t>(n / 4),
                                   out.begin() + static_cast<std::ptrdiff_t>(3 * n / 4));
    };
    Channels ch{channel(mark, space, 0.0), channel(space, mark, phi)};
    double peak = 0.0;
    for (std::size_t i = 0; i < ch.x.size(); ++i)
        peak = std::max({peak, std::fabs(ch.x[i]), std::fabs(ch.y[i])});
    if (peak < 1e-06)
        return {};
    // The larger channel peak is drawn at 0.85. Peaks under 0.005 are scaled as if they were
    // 0.005, so a faint 0.001 reaches just 0.17 instead of filling the scope. One factor for both
    // channels preserves the shape.
    const double scale = 0.85 / std::max(peak, 0.005);
    for (std::size_t i = 0; i < ch.x.size(); ++i) {
        ch.x[i] *= scale;
        ch.y[i] *= scale;
    }
    return ch;
}

long round_even(double v)
{
    // Under the default rounding mode an exact half goes to the even neighbour, so 2.5 becomes 2.
    return static_cast<long>(std::nearbyint(v));
}

} // namespace

std::vector<ScopePoint> scope_points(std::span<const float> samples, double sample_rate, double mark,
                                     double space, double baud)
{
    const Channels ch = scope_channels(samples, sample_rate, mark, space, baud);
    std::vector<ScopePoint> points(ch.x.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = {ch.x[i], ch.y[i]};
    return points;
}

std::vector<TaggedTrace> stable_traces(std::span<const float> samples, double sample_rate, double mark,
                                       double space, double baud)
{
    const Channels ch = scope_channels(samples, sample_rate, mark, space, baud);
    const std::size_t m = ch.x.size();
    // Also covers the empty channels returned for unusable input.
    if (m < 64)
        return {};
    const std::vector<float> xs(ch.x.begin(), ch.x.end());
    const std::vector<float> ys(ch.y.begin(), ch.y.end());
    const std::vector<float> env_x = aids_dsp::envelope(xs);
    const std::vector<float> env_y = aids_dsp::envelope(ys);

    // A lag of 2 ms, 96 samples at 48000 Hz, and at least one sample at low rates.
    const auto lag = static_cast<std::size_t>(std::max(1L, round_even(0.002 * sample_rate)));
    std::vector<bool> steady(m, false);
    for (std::size_t t = 0; t < m; ++t) {
        if (t < 2 * lag || t + 2 * lag >= m)
            continue;
        const std::size_t back = t >= lag ? t - lag : t + m - lag;
        // Changes are measured relative to the stronger envelope. The floor of 0.02 keeps the
        // division sound where both channels are almost silent.
        const double scale = std::max<double>(std::max(env_x[t], env_y[t]), 0.02);
        const double change = std::max(std::fabs(env_x[t] - env_x[back]), std::fabs(env_y[t] - env_y[back])) / scale;
        // Steady means that neither envelope moved by 7 percent of that scale within one lag,
        // which excludes the transitions between the tones.
        steady[t] = change < 0.07;
    }
    const auto guard = static_cast<std::size_t>(std::max(1L, round_even(0.0015 * sample_rate)));
    std::vector<bool> stable(m, false);
    for (std::size_t t = 0; t < m; ++t) {
        if (t < guard || t + guard >= m)
            continue;
        bool all = true;
        // A sample is stable when its neighbours within 1.5 ms on both sides are steady too, 72
        // samples each way at 48000 Hz. This trims the ends of every steady run and removes brief
        // ones.
        for (std::size_t j = t - guard; j <= t + guard && all; ++j)
            all = steady[j];
        stable[t] = all;
    }

    std::vector<TaggedTrace> result;
    const double tones[2] = {mark, space};
    for (int axis = 0; axis < 2; ++axis) {
        std::size_t best_start = 0, best_len = 0;
        std::size_t t = 0;
        while (t < m) {
            const auto good = [&](std::size_t i) {
                // The stronger envelope names the tone; a tie counts as MARK.
                const int dominant = env_y[i] > env_x[i] ? 1 : 0;
                return stable[i] && dominant == axis;
            };
            if (!good(t)) {
                ++t;
                continue;
            }
            const std::size_t start = t;
            while (t < m && good(t))
                ++t;
            // The strict comparison keeps the earlier of two equally long runs.
            if (t - start > best_len) {
                best_len = t - start;
                best_start = start;
            }
        }
        if (best_len == 0)
            continue;
        // Samples per cycle of this tone, at least 4: 2125 Hz at 48000 Hz gives 23. The inner max
        // prevents a division by zero for a tone of 0 Hz.
        const auto cycle = static_cast<std::size_t>(
            std::max(4L, round_even(sample_rate / std::max(tones[axis], 1.0))));
        if (best_len < 2 * cycle)
            continue;
        const std::size_t count = std::min(best_len, 3 * cycle);
        // At most three cycles are taken from the middle of the run, farthest from its ends. A run
        // of 100 samples with a count of 69 starts 15 samples in.
        const std::size_t start = best_start + (best_len - count) / 2;
        ScopeTrace trace(count);
        for (std::size_t i = 0; i < count; ++i)
            trace[i] = {ch.x[start + i], ch.y[start + i]};
        result.push_back({axis, std::move(trace)});
    }
    return result;
}

void ScopeAfterglow::clear()
{
    latest.clear();
    tones.reset();
    last_stamp.reset();
}

void ScopeAfterglow::accept(double stamp, const FrameTones &frame_tones, const std::vector<TaggedTrace> &traces)
{
    // New tones drop all older traces. clear() also forgets last_stamp, so the first frame with
    // the new tones passes the test below whatever its stamp.
    if (!tones || !(*tones == frame_tones)) {
        clear();
        tones = frame_tones;
    }
    if (last_stamp && stamp <= *last_stamp)
        return;
    // The stamp is recorded even when the frame gave no traces, so that frame is not taken again.
    last_stamp = stamp;
    for (const TaggedTrace &t : traces) {
        std::vector<Entry> &list = latest[t.axis];
        list.push_back({stamp, t.trace});
        // Each axis keeps its two newest traces, the older one in front. visible() relies on this
        // order.
        if (list.size() > 2)
            list.erase(list.begin(), list.end() - 2);
    }
}

std::vector<std::pair<ScopeTrace, double>> ScopeAfterglow::visible(double now)
{
    // Expired entries are removed here, so asking for the visible traces also changes the stored
    // state. The iterator returned by erase() keeps the loop valid.
    for (auto it = latest.begin(); it != latest.end();) {
        std::vector<Entry> &list = it->second;
        std::erase_if(list, [&](const Entry &e) {
            const double age = now - e.stamp;
            // The negated range test also drops stamps that lie in the future and ages that are
            // not a number.
            return !(age >= 0.0 && age < LIFETIME);
        });
        it = list.empty() ? latest.erase(it) : std::next(it);
    }
    std::vector<std::pair<ScopeTrace, double>> out;
    for (int axis : {0, 1}) {
        const auto it = latest.find(axis);
        if (it == latest.end())
            continue;
        const std::vector<Entry> &list = it->second;
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The last entry of a list is the newest and starts at full brightness, the one before
            // it at 0.45. Both fade linearly: at half the lifetime the factors are 0.5 and 0.225.
            const double brightness = i + 1 == list.size() ? 1.0 : 0.45;
            out.emplace_back(list[i].trace, brightness * (1.0 - (now - list[i].stamp) / LIFETIME));
        }
    }
    return out;
}

QString short_number(double value)
{
    // The shortest text that reads back as the same number, so 2125.0 is shown as 2125.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// --- ScopeCanvas -------------------------------------------------------

ScopeCanvas::ScopeCanvas(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(220, 220);
}

void ScopeCanvas::set_traces(std::vector<ScopeTrace> traces, std::vector<double> opacities)
{
    // Stores the data without repainting; the caller finishes its changes and then calls update().
    traces_ = std::move(traces);
    opacities_ = std::move(opacities);
}

void ScopeCanvas::set_cloud(std::vector<ScopePoint> cloud, double opacity)
{
    cloud_ = std::move(cloud);
    cloud_opacity_ = opacity;
}

void ScopeCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(QStringLiteral("#151515")));
    const double cx = width() / 2.0;
    const double cy = height() / 2.0;
    // A coordinate of 1.0 lies at 0.43 of the shorter side from the centre, so it stays inside the
    // widget at any size.
    const double scale = 0.43 * std::min(width(), height());
    p.setPen(QPen(QColor(QStringLiteral("#454545")), 1));
    p.drawLine(QPointF(cx - scale, cy), QPointF(cx + scale, cy));
    p.drawLine(QPointF(cx, cy - scale), QPointF(cx, cy + scale));
    p.setPen(QColor(QStringLiteral("#8cb89c")));
    p.drawText(QPointF(8, 18), QStringLiteral("SPACE ↑   MARK →"));

    p.setRenderHint(QPainter::Antialiasing, true);
    // Widget coordinates grow downwards, so y is subtracted to make SPACE point up.
    const auto at = [&](const ScopePoint &pt) { return QPointF(cx + pt.x * scale, cy - pt.y * scale); };
    if (!cloud_.empty()) {
        p.setOpacity(cloud_opacity_);
        p.setPen(QPen(QColor(QStringLiteral("#f3f5ee")), 1));
        for (const ScopePoint &pt : cloud_)
            p.drawPoint(at(pt));
    }
    p.setPen(QPen(QColor(QStringLiteral("#8be9a0")), 1));
    for (std::size_t i = 0; i < traces_.size(); ++i) {
        if (traces_[i].size() < 2)
            continue;
        // A trace without a matching opacity is drawn at full strength.
        p.setOpacity(i < opacities_.size() ? opacities_[i] : 1.0);
        QPolygonF line;
        line.reserve(static_cast<qsizetype>(traces_[i].size()));
        for (const ScopePoint &pt : traces_[i])
            line << at(pt);
        p.drawPolyline(line);
    }
    p.setOpacity(1.0);
}

// --- CrossScopeWindow --------------------------------------------------

EngineScopeSource::EngineScopeSource(AudioEngine &engine) : engine_(engine) {}

AudioFramePtr EngineScopeSource::scope_frame() const
{
    AudioFramePtr frame = engine_.scope_frame();
    // A frame stamped before the scope was last switched is held back, so a reopened window does
    // not show audio from its previous use.
    if (frame && frame->stamp < since_)
        return nullptr;
    return frame;
}

double EngineScopeSource::sample_rate() const
{
    return engine_.sample_rate;
}

void EngineScopeSource::set_scope_enabled(bool enabled)
{
    // The time is taken before the engine is enabled, so a frame stamped right after enabling is
    // not rejected as old.
    since_ = monotonic_now();
    engine_.scope_enabled.store(enabled);
}

CrossScopeWindow::CrossScopeWindow(ScopeFrameSource &audio, QWidget *main,
                                   std::function<void(QWidget *)> save_geometry)
    : QWidget(nullptr), audio_(audio), save_geometry_(std::move(save_geometry))
{
    build(main);
}

CrossScopeWindow::CrossScopeWindow(AudioEngine &audio, QWidget *main, std::function<void(QWidget *)> save_geometry)
    : QWidget(nullptr), owned_source_(std::make_unique<EngineScopeSource>(audio)), audio_(*owned_source_),
      save_geometry_(std::move(save_geometry))
{
    build(main);
}

void CrossScopeWindow::build(QWidget *main)
{
    setWindowTitle(ravelk::tr("クロススコープ"));
    resize(330, 365);
    // A tool window without a parent widget, so that it does not stay above
    // the operating window; it takes the operating window's look.
    setWindowModality(Qt::NonModal);
    if (main) {
        setFont(main->font());
        setStyleSheet(main->styleSheet());
        setWindowIcon(main->windowIcon());
    }
    canvas_ = new ScopeCanvas(this);
    caption_ = new QLabel(this);
    note_ = new QLabel(ravelk::tr("横長：MARK  縦長：SPACE\n縦横の楕円が同調の目安（SQとは独立）"), this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(canvas_, 1);
    layout->addWidget(caption_);
    layout->addWidget(note_);

    // The timers are only prepared here; showEvent() starts them. Measuring runs every 200 ms and
    // the cheaper fading every 50 ms.
    refresh_timer_ = new QTimer(this);
    refresh_timer_->setInterval(200);
    connect(refresh_timer_, &QTimer::timeout, this, &CrossScopeWindow::refresh);
    fade_timer_ = new QTimer(this);
    fade_timer_->setInterval(50);
    connect(fade_timer_, &QTimer::timeout, this, &CrossScopeWindow::fade);
}

void CrossScopeWindow::refresh()
{
    const AudioFramePtr frame = audio_.scope_frame();
    const double now = clock();
    if (!frame || now - frame->stamp > 0.5) {
        afterglow_.clear();
        caption_->setText(ravelk::tr("受信音待ち"));
    } else {
        // Tested before the call because stable_traces() filters the whole frame; an unchanged
        // frame would be refused by accept() only after that work.
        if (afterglow_.last_stamp != frame->stamp || afterglow_.tones != tones_of(*frame))
            afterglow_.accept(frame->stamp, tones_of(*frame),
                              stable_traces(frame->samples, audio_.sample_rate(), frame->mark_hz,
                                            frame->space_hz, frame->baud));
        caption_->setText(QStringLiteral("MARK ") + short_number(frame->mark_hz) +
                          QStringLiteral(" Hz / SPACE ") + short_number(frame->space_hz) +
                          QStringLiteral(" Hz"));
    }
    fade();
}

void CrossScopeWindow::fade()
{
    const AudioFramePtr frame = audio_.scope_frame();
    const double now = clock();
    // fade() runs between refreshes and may be the first to see new tones. The old traces and the
    // cloud stamp are dropped at once, so the picture does not mix two settings.
    if (!frame || (afterglow_.tones && !(*afterglow_.tones == tones_of(*frame)))) {
        afterglow_.clear();
        cloud_stamp_.reset();
    }
    std::vector<ScopeTrace> traces;
    std::vector<double> opacities;
    for (auto &[trace, opacity] : afterglow_.visible(now)) {
        traces.push_back(std::move(trace));
        opacities.push_back(opacity);
    }
    canvas_->set_traces(std::move(traces), std::move(opacities));

    const double age = frame ? now - frame->stamp : 0.0;
    if (frame && age < ScopeAfterglow::LIFETIME) {
        // The points are computed once per frame stamp; later ticks change the opacity alone.
        if (cloud_stamp_ != frame->stamp) {
            const std::vector<ScopePoint> points = scope_points(
                frame->samples, audio_.sample_rate(), frame->mark_hz, frame->space_hz, frame->baud);
            // Thins the points evenly to at most 512: 2048 points give a step of 4. Fewer than 512
            // points still need a step of 1, as a step of 0 would not advance until the cloud was
            // full.
            const std::size_t step = std::max<std::size_t>(1, points.size() / 512);
            std::vector<ScopePoint> cloud;
            for (std::size_t i = 0; i < points.size() && cloud.size() < 512; i += step)
                cloud.push_back(points[i]);
            canvas_->set_cloud(std::move(cloud), 0.0);
            cloud_stamp_ = frame->stamp;
        }
        // The cloud starts at 0.75 for a new frame and falls linearly to 0 at the end of the
        // lifetime.
        canvas_->set_cloud(canvas_->cloud(), std::max(0.0, 0.75 * (1.0 - age / ScopeAfterglow::LIFETIME)));
    } else {
        canvas_->set_cloud({}, 0.0);
    }
    canvas_->update();
}

void CrossScopeWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Enabling comes before refresh(), which asks the source for a frame at once instead of
    // waiting for the first timer tick.
    audio_.set_scope_enabled(true);
    afterglow_.clear();
    cloud_stamp_.reset();
    refresh_timer_->start();
    fade_timer_->start();
    refresh();
}

void CrossScopeWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The geometry is saved on every hide, which includes closing the window; the callback may be
    // empty.
    if (save_geometry_)
        save_geometry_(this);
    // Undoes showEvent() and empties the canvas, so nothing old appears when the window is shown
    // again.
    refresh_timer_->stop();
    fade_timer_->stop();
    afterglow_.clear();
    cloud_stamp_.reset();
    audio_.set_scope_enabled(false);
    canvas_->set_traces({}, {});
    canvas_->set_cloud({}, 0.0);
    canvas_->update();
}

void CrossScopeWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // finished is emitted for an accepted close; a refused one leaves the window in use.
    if (event->isAccepted())
        emit finished();
}

void CrossScopeWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // close() leads through closeEvent(), so Escape saves the geometry and emits finished just
        // as the window's close button does.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ravelk
