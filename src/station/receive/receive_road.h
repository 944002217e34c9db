#pragma once
// The receive road: character events from the decoder become receive runs,
// and each finished run goes to the transcript, the printer, a receive card
// and automatic capture. GUI-free; the window supplies the widgets, the
// timer and the clock through ReceiveRoadHost.
#include "station/receive/audio_bridge.h"

#include <QString>
#include <optional>

namespace ravelk {

// The decoder's times the idle check reads (monotonic seconds).
struct DecoderTimes {
    double last_signal_time = 0.0;
    double last_frame_wall_time = 0.0;
    double continuity_timeout = 0.22;
};

class ReceiveRoadHost {
public:
    virtual ~ReceiveRoadHost() = default;

    virtual bool decode_enabled() const = 0;    // the Decode box
    virtual bool transmitting() const = 0;      // a transmission is active
    virtual long long decode_generation() const = 0;
    // True for "buffered"; any other display mode counts as live.
    virtual bool buffered_mode() const = 0;
    virtual int ignore_chars() const = 0;       // ui.decode_ignore_chars
    virtual double now() const = 0;             // monotonic seconds
    virtual DecoderTimes decoder_times() const = 0;

    // A visible character was decoded (the low-level notice).
    virtual void decoded(double now) = 0;
    // Hands a character to the sub-decoder window when it is shown.
    virtual void sub_char(const QString &character) = 0;
    virtual void restart_idle_timer() = 0;
    virtual void stop_idle_timer() = 0;

    // The live-mode provisional card.
    virtual bool has_preview() const = 0;
    // Adds the provisional card for the text, or updates the one shown.
    virtual void show_preview(const QString &text) = 0;
    // The provisional card becomes the finished card for the text in place.
    virtual void finish_preview(const QString &text) = 0;
    virtual void remove_preview() = 0;

    // "RX " and the text, appended to the daily transcript; throws when the
    // transcript cannot be written.
    virtual void write_transcript(const QString &content) = 0;
    virtual void submit_printer(const QString &text) = 0;
    virtual void add_card(const QString &text) = 0;
    virtual void capture(const QString &text) = 0;
    // A finished run could not be written to the transcript.
    virtual void transcript_failed(const QString &error) = 0;
};

class ReceiveRoad {
public:
    // Runs close at the 301st character.
    static constexpr int MAX_RUN = 300;
    // Live mode: a run ends this long after the last character or signal.
    static constexpr double LIVE_IDLE_SECONDS = 1.5;

    explicit ReceiveRoad(ReceiveRoadHost &host) : host_(host) {}

    // The handler of the bridge's character event.
    void rx_char(const CharEvent &event);
    // Ends the current run now; extract false when a transmission starts.
    void finalize(bool extract = true);
    // Drops the current run without writing, showing or capturing it.
    void discard();
    // The idle timer fired.
    void check_idle();
    // Repaints the provisional card (after a display-mode change).
    void paint_preview();

    const QString &rx_buffer() const { return rx_buffer_; }
    std::optional<double> rx_last_char_time() const { return rx_last_char_time_; }

    // Blanks collapsed: split at white space, empty pieces dropped, joined
    // with single blanks.
    static QString collapse(const QString &run);

private:
    void add_character(const QString &character, double time, bool live);
    bool holds_visible() const;

    ReceiveRoadHost &host_;
    QString rx_buffer_;
    std::optional<double> rx_last_char_time_;
};

} // namespace ravelk
