#pragma once
// Cross scope: an XY display of the received audio for tuning by eye, the
// MARK filter on the horizontal axis and the SPACE filter on the vertical.
#include "core/monotonic.h"
#include "modem/audio_frame.h"

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class QLabel;
class QTimer;

namespace ravelk {

struct ScopePoint {
    double x;
    double y;
};
using ScopeTrace = std::vector<ScopePoint>;
struct TaggedTrace {
    int axis; // 0 MARK, 1 SPACE
    ScopeTrace trace;
};

// The two filtered channels as XY points scaled to at most 0.85; empty when
// the stretch is too short, not finite, silent or the tones coincide.
std::vector<ScopePoint> scope_points(std::span<const float> samples, double sample_rate, double mark,
                                     double space, double baud);
// At most one short stable stretch per tone, MARK first, tagged with its axis.
std::vector<TaggedTrace> stable_traces(std::span<const float> samples, double sample_rate, double mark,
                                       double space, double baud);

// The latest and the previous trace of each axis, fading within 0.7 s.
class ScopeAfterglow {
public:
    static constexpr double LIFETIME = 0.7;
    struct Entry {
        double stamp;
        ScopeTrace trace;
    };

    void clear();
    void accept(double stamp, const FrameTones &tones, const std::vector<TaggedTrace> &traces);
    std::vector<std::pair<ScopeTrace, double>> visible(double now);

    std::map<int, std::vector<Entry>> latest;
    std::optional<FrameTones> tones;
    std::optional<double> last_stamp;
};

// Where the cross scope takes its frames: the audio engine.
class ScopeFrameSource {
public:
    virtual ~ScopeFrameSource() = default;
    // The latest scope frame, or none.
    virtual AudioFramePtr scope_frame() const = 0;
    // The engine's sample rate in samples per second.
    virtual double sample_rate() const = 0;
    // Switches the publishing of scope frames on or off; either way the
    // frame held now is dropped.
    virtual void set_scope_enabled(bool enabled) = 0;
};

class AudioEngine;

// The audio engine as the cross scope's frame source. A frame stamped
// before the last switch counts as none, so no frame from before the
// window was shown is ever drawn.
class EngineScopeSource : public ScopeFrameSource {
public:
    explicit EngineScopeSource(AudioEngine &engine);
    AudioFramePtr scope_frame() const override;
    double sample_rate() const override;
    void set_scope_enabled(bool enabled) override;

private:
    AudioEngine &engine_;
    double since_ = 0.0;
};

class ScopeCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ScopeCanvas(QWidget *parent = nullptr);
    void set_traces(std::vector<ScopeTrace> traces, std::vector<double> opacities);
    void set_cloud(std::vector<ScopePoint> cloud, double opacity);

    const std::vector<ScopeTrace> &traces() const { return traces_; }
    const std::vector<double> &opacities() const { return opacities_; }
    const std::vector<ScopePoint> &cloud() const { return cloud_; }
    double cloud_opacity() const { return cloud_opacity_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<ScopeTrace> traces_;
    std::vector<double> opacities_;
    std::vector<ScopePoint> cloud_;
    double cloud_opacity_ = 0.0;
};

class CrossScopeWindow : public QWidget {
    Q_OBJECT
public:
    // main: the operating window (font, style sheet and icon are copied);
    // save_geometry: stores the window's geometry under ui.scope_window, or
    // empty when there is no settings store.
    CrossScopeWindow(ScopeFrameSource &audio, QWidget *main = nullptr,
                     std::function<void(QWidget *)> save_geometry = {});
    // Over the audio engine itself.
    CrossScopeWindow(AudioEngine &audio, QWidget *main = nullptr,
                     std::function<void(QWidget *)> save_geometry = {});

    // Monotonic clock used by the timers; tests replace it.
    std::function<double()> clock = monotonic_now;

    void refresh();
    void fade();

    ScopeCanvas *canvas() const { return canvas_; }
    QLabel *caption() const { return caption_; }
    QLabel *note() const { return note_; }
    const ScopeAfterglow &afterglow() const { return afterglow_; }

signals:
    // The window was closed (× or Esc).
    void finished();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build(QWidget *main);

    std::unique_ptr<ScopeFrameSource> owned_source_;
    ScopeFrameSource &audio_;
    std::function<void(QWidget *)> save_geometry_;
    ScopeAfterglow afterglow_;
    std::optional<double> cloud_stamp_;
    ScopeCanvas *canvas_;
    QLabel *caption_;
    QLabel *note_;
    QTimer *refresh_timer_;
    QTimer *fade_timer_;
};

// Shortest general number form: 2125 for 2125.0, 2125.5 stays 2125.5.
QString short_number(double value);

} // namespace ravelk
