#pragma once
// The sub-decoder window's logic, free of widgets: the two sides' centres
// beside the main signal, their sweep to other RTTY signals of the main
// spectrum, the duplicate check against the main decoder, the collecting
// of decoded lines and the slowing down under load. The window
// (ui/sub_decode_window.h) shows the lines and the spectrum strip.
#include "modem/sub_decode.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace ravelk {

struct ToneSettings;

// What the sub decoders read of the operating window.
class SubDecodeHost {
public:
    virtual ~SubDecodeHost() = default;
    // The transmit tones and speed of the settings (the sides decode at
    // that speed, inverted when they are).
    virtual ToneSettings tones() const = 0;
    // The macros are the CQ WW set (a clicked line's exchange is a zone).
    virtual bool cqww() const = 0;
    virtual double sample_rate() const = 0;
    // A worker character callback that hands (side, character) to the GUI
    // thread (the bridge's sub_char).
    virtual SubDecodeWorker::CharCallback char_sink() = 0;
    virtual void attach(const std::shared_ptr<SubDecodeWorker> &worker) = 0;
    // Detaches the worker when it is still the attached one.
    virtual void detach(const std::shared_ptr<SubDecodeWorker> &worker) = 0;
    // The main receive tones (spectrum widget) and the view's width.
    virtual double main_mark() const = 0;
    virtual double main_space() const = 0;
    virtual double view_width() const = 0;
    virtual std::optional<std::pair<QVector<float>, QVector<float>>> last_spectrum() const = 0;
    virtual int squelch() const = 0;
    virtual bool tx_active() const = 0;
    virtual QString own_call() const = 0;
    // Writes the callsign into CALL, locks it and refreshes the macros.
    virtual void take_call(const QString &callsign) = 0;
};

// A centre is valid when both its tones lie within 100..3900 Hz and keep
// 15 Hz from the tones of the main signal and of the other side.
bool valid_position(double centre, int side, double main_centre, double shift, std::optional<double> other);

class SubDecoder : public QObject {
    Q_OBJECT
public:
    static constexpr int LINE_LIMIT = 100;
    static constexpr int RECENT_LIMIT = 300;
    static constexpr std::array<int, 4> INTERVALS_MS = {650, 900, 1300, 1800};

    SubDecoder(SubDecodeHost &host, QObject *parent = nullptr, std::function<double()> clock = {});
    ~SubDecoder() override;

    // What the strip shows.
    struct Strip {
        QVector<float> freqs, power;
        double main_center = 2210.0;
        double width = 1000.0;
        double shift = 170.0;
        std::array<double, 2> centers{1960.0, 2460.0};
    };

    // ---- reading ----
    const std::shared_ptr<SubDecodeWorker> &worker() const { return worker_; }
    // The two sides' centres, in Hz.
    const std::array<double, 2> &centers() const { return centers_; }
    // The side prints what the main decoder prints.
    bool duplicate(int side) const { return duplicate_[std::size_t(side)]; }
    // The side's line so far, and its last characters for the duplicate check.
    const QString &buffer(int side) const { return buffers_[std::size_t(side)]; }
    const QString &sub_recent(int side) const { return sub_recent_[std::size_t(side)]; }
    bool auto_sweep(int side) const { return auto_sweep_[std::size_t(side)]; }
    // 0 (no load) to 3; the refresh interval grows with it.
    int load_level() const { return load_level_; }
    int refresh_interval_ms() const;
    const Strip &strip() const { return strip_; }

    // ---- operations ----
    // Tells whether the window is shown (none: not shown); characters that
    // arrive while it is not are dropped.
    void set_visible_source(std::function<bool()> visible);
    // Switches a side's automatic sweep on or off (the side's box).
    void set_auto_sweep(int side, bool on);

    double main_center() const;
    double main_shift() const;  // always positive

    void shown();
    void hidden();
    void configure(int side);
    void configure_all();
    void move(int side, double centre);
    void manual(int side, double centre);
    QString label(int side) const;
    void refresh();
    void main_char(const QString &character);
    void detect_duplicate(int side);
    void sub_char(int side, const QString &character);
    void flush_idle();
    void flush(int side);
    void line_clicked(const QString &text);

signals:
    // A finished line for side's column; tinted: the side's tint, else white.
    void line_added(int side, const QString &text, bool tinted);
    void labels_changed();
    void strip_changed();
    // A side's automatic sweep was switched off by a drag.
    void sweep_changed(int side);

private:
    SubDecodeHost &host_;
    std::function<double()> clock_;
    std::shared_ptr<SubDecodeWorker> worker_;
    std::array<double, 2> centers_{};
    std::array<double, 2> last_char_{0.0, 0.0};
    std::array<double, 2> last_sweep_{0.0, 0.0};
    std::array<bool, 2> duplicate_{false, false};
    std::array<QString, 2> buffers_;
    std::array<QString, 2> sub_recent_;
    QString main_recent_;
    double main_last_char_ = 0.0;
    std::array<int, 2> output_lines_{0, 0};
    int load_level_ = 0;
    int clear_cycles_ = 0;
    std::uint64_t last_dropped_ = 0;
    double last_shift_ = 0.0;
    std::array<bool, 2> auto_sweep_{true, true};
    QTimer *timer_ = nullptr;
    QTimer *idle_ = nullptr;
    // The window is shown (the window tells).
    std::function<bool()> visible_;
    Strip strip_;
};

}  // namespace ravelk
