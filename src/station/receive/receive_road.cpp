/*
 * Gathers decoded characters in rx_buffer_ until a line end, an idle gap, a full buffer or an
 * explicit call closes the run. rx_char filters the events and passes characters to add_character,
 * which extends the run and rearms the idle timer; check_idle decides whether the silence has
 * lasted long enough. These paths meet in finalize, which empties the buffer before handing the
 * collapsed text to the host. Live mode shows the growing run as a preview, while buffered mode
 * shows nothing until the run is finished.
 */
#include "station/receive/receive_road.h"

#include <algorithm>
#include <exception>

namespace ravelk {

namespace {

bool is_line_end(const QString &character)
{
    return character == QLatin1String("\r") || character == QLatin1String("\n");
}

bool visible(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

} // namespace

QString ReceiveRoad::collapse(const QString &run)
{
    return run.simplified();
}

bool ReceiveRoad::holds_visible() const
{
    return visible(rx_buffer_);
}

void ReceiveRoad::rx_char(const CharEvent &event)
{
    // Characters that arrive while decoding is off or a transmission runs are dropped, not queued.
    if (!host_.decode_enabled() || host_.transmitting())
        return;
    // An event stamped with another decode generation must not leak into the current run.
    if (event.generation != host_.decode_generation())
        return;
    const bool buffered = host_.buffered_mode();
    // An event without a character ends the run in buffered mode; live mode ignores it and leaves
    // the ending to the idle timer.
    if (!event.character) {
        if (buffered)
            finalize(true);
        return;
    }
    const QString &character = *event.character;
    if (visible(character))
        host_.decoded(host_.now());
    host_.sub_char(character);
    // Buffered characters keep the event's own time, live ones take the host's clock, matching the
    // reference check_idle uses in each mode.
    if (buffered)
        add_character(character, event.time, false);
    else
        add_character(character, host_.now(), true);
}

void ReceiveRoad::add_character(const QString &character, double time, bool live)
{
    // The line end itself is never stored. With nothing but white space in the buffer it closes
    // nothing, so the "\n" after a "\r" does not produce a second, empty run.
    if (is_line_end(character)) {
        if (holds_visible())
            finalize(true);
        return;
    }
    rx_last_char_time_ = time;
    rx_buffer_ += character;
    if (live)
        paint_preview();
    if (rx_buffer_.size() > MAX_RUN)
        finalize(true);
    else
        host_.restart_idle_timer();
}

void ReceiveRoad::check_idle()
{
    if (rx_buffer_.isEmpty())
        return;
    const DecoderTimes times = host_.decoder_times();
    const double last_char = rx_last_char_time_.value_or(0.0);
    double reference = 0.0;
    double limit = 0.0;
    // Silence counts from the later of the last character and the decoder's own time. Live
    // example: character at 10.0, signal at 10.8; at 11.9 only 1.1 s have passed and the timer is
    // rearmed, at 12.3 the 1.5 s limit is reached and the run ends.
    if (host_.buffered_mode()) {
        reference = std::max(last_char, times.last_frame_wall_time);
        limit = times.continuity_timeout;
    } else {
        reference = std::max(last_char, times.last_signal_time);
        limit = LIVE_IDLE_SECONDS;
    }
    if (host_.now() - reference < limit)
        host_.restart_idle_timer();
    else
        finalize(true);
}

void ReceiveRoad::paint_preview()
{
    if (host_.buffered_mode()) {
        if (host_.has_preview())
            host_.remove_preview();
        return;
    }
    const QString text = collapse(rx_buffer_);
    if (text.isEmpty())
        return;
    host_.show_preview(text);
}

void ReceiveRoad::finalize(bool extract)
{
    const QString text = collapse(rx_buffer_);
    rx_buffer_.clear();
    host_.stop_idle_timer();
    const bool decode = host_.decode_enabled();
    // The comparison is strict: with ignore_chars at 3, a text of 3 characters still reaches the
    // transcript and the printer but gets no card and no capture, while 4 characters get both.
    const bool long_enough = text.size() > host_.ignore_chars();
    bool card_done = false;
    if (host_.buffered_mode()) {
        if (host_.has_preview())
            host_.remove_preview();
    } else if (host_.has_preview()) {
        // Finishing the preview in place stands in for add_card below; card_done keeps the run
        // from getting two cards.
        if (!text.isEmpty() && decode && long_enough) {
            host_.finish_preview(text);
            card_done = true;
        } else {
            host_.remove_preview();
        }
    }
    if (text.isEmpty() || !decode)
        return;
    // The run has left the buffer: a transcript that cannot be written must
    // not cost the printer, the card or the capture as well.
    try {
        host_.write_transcript(QStringLiteral("RX ") + text);
    } catch (const std::exception &error) {
        host_.transcript_failed(QString::fromUtf8(error.what()));
    }
    host_.submit_printer(text);
    if (!long_enough)
        return;
    if (!card_done)
        host_.add_card(text);
    if (extract)
        host_.capture(text);
}

void ReceiveRoad::discard()
{
    host_.stop_idle_timer();
    rx_buffer_.clear();
    if (host_.has_preview())
        host_.remove_preview();
}

} // namespace ravelk
