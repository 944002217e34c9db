// The keyboard transmitter's logic.
#include "station/tools/direct_tx.h"

#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/monotonic.h"
#include "core/station_settings.h"
#include "modem/live_tx.h"
#include "modem/rtty_codec.h"
#include "station/window/guarded.h"
#include "station/window/station_state.h"

#include <QTimer>
#include <mutex>

namespace ravelk {

// Upper-cases the text and drops characters found in neither encode table. The second line feed
// that passes the table check ends the result, so at most one is kept.
QString direct_filter(const QString &text)
{
    QString out;
    int breaks = 0;
    for (const char32_t ch : text.toUpper().toUcs4()) {
        if (!LTRS_ENCODE.count(ch) && !FIGS_ENCODE.count(ch))
            continue;
        if (ch == U'\n' && ++breaks > 1)
            break;
        out.append(QChar(char16_t(ch)));
    }
    return out;
}

DirectTx::DirectTx(DirectTxHost &host, StationState &state, QObject *parent, std::function<double()> clock)
    : QObject(parent), host_(host), state_(state),
      clock_(clock ? std::move(clock) : std::function<double()>(monotonic_now))
{
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(AUTO_START_MS);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, guarded([this] { auto_start(); }));
    rit_retry_ = new QTimer(this);
    rit_retry_->setSingleShot(true);
    rit_retry_->setInterval(RIT_RETRY_MS);
    connect(rit_retry_, &QTimer::timeout, this, guarded([this] { retry_after_rit(); }));
    const DirectTxSettings stored = host_.direct_settings();
    auto_tx_ = stored.auto_tx;
    idle_seconds_ = stored.idle_seconds;
}

bool DirectTx::auto_start_pending() const
{
    return timer_->isActive();
}

// Qt gives -1 here while the timer is not running.
int DirectTx::auto_start_remaining_ms() const
{
    return timer_->remainingTime();
}

bool DirectTx::rit_retry_pending() const
{
    return rit_retry_->isActive();
}

void DirectTx::set_visible_source(std::function<bool()> visible)
{
    visible_ = std::move(visible);
}

// The block lasts until the next changed() or start() lifts it, or finished() decides to resume.
void DirectTx::suppress_auto_start()
{
    timer_->stop();
    suppressed_ = true;
}

// Returns the text the field should hold, which is the previous text when the edit is refused.
QString DirectTx::changed(const QString &field_text)
{
    QString text = direct_filter(field_text);
    if (session_ && host_.tx_active()) {
        if (!session_->update(text, clock_()))
            text = last_text_;
    } else if (!session_ && text.left(sent_) != last_text_.left(sent_)) {
        // Without a session, characters already sent are fixed: with sent_ at 3, "CQ DX" may
        // become "CQ DE" but not "CX DX".
        text = last_text_;
    }
    int common = 0;
    while (common < text.size() && common < last_text_.size() && text[common] == last_text_[common])
        ++common;
    // Times of the unchanged prefix survive and the rest are stamped now: going from "CQ DE" to
    // "CQ TEST" keeps three times and adds four. The min stops this step from growing the list.
    input_times_.resize(std::min<std::size_t>(input_times_.size(), std::size_t(common)));
    input_times_.resize(std::size_t(text.size()), clock_());
    last_text_ = text;
    emit repaint();
    suppressed_ = false;
    // A running timer is left alone, so the delay counts from the first unsent input, not the
    // latest.
    if (auto_tx_ && !session_ && text.size() > sent_ && !timer_->isActive())
        timer_->start();
    return text;
}

void DirectTx::mode_changed(bool enabled)
{
    rit_retry_->stop();
    timer_->stop();
    auto_tx_ = enabled;
    host_.store_auto_tx(enabled);
    if (session_)
        session_->hold = enabled;
}

void DirectTx::timeout_changed(int seconds)
{
    idle_seconds_ = seconds;
    host_.store_idle_seconds(seconds);
    if (session_) {
        std::lock_guard guard(session_->lock);
        session_->idle_timeout = double(seconds);
    }
}

void DirectTx::auto_start()
{
    if (visible_ && visible_() && auto_tx_ && !session_ && !suppressed_ && last_text_.size() > sent_)
        start(false);
}

// A retry is dropped if the connection generation has moved on since it was armed.
void DirectTx::retry_after_rit()
{
    if (visible_ && visible_() && !suppressed_ && !state_.closing() &&
        state_.connection_generation() == rit_retry_generation_)
        start(rit_retry_replay_);
}

void DirectTx::start(bool replay)
{
    timer_->stop();
    suppressed_ = false;
    if (session_) {
        if (replay) {
            session_->replay();
            sent_ = 0;
            emit repaint();
        }
        return;
    }
    if (host_.tx_active())
        return;
    // The retry calls start() again with the same replay flag, so it re-arms itself for as long as
    // RIT stays busy.
    if (host_.rit_busy()) {
        rit_retry_replay_ = replay;
        rit_retry_generation_ = state_.connection_generation();
        rit_retry_->start();
        return;
    }
    if (last_text_.isEmpty() && !auto_tx_)
        return;
    auto next = std::make_shared<LiveText>(last_text_, auto_tx_ && !replay ? TYPING_DELAY_S : 0.0, auto_tx_,
                                           double(idle_seconds_));
    // A normal start continues after the characters already sent, while a replay begins again at
    // zero.
    if (!replay) {
        std::lock_guard guard(next->lock);
        next->position = std::size_t(std::min<qsizetype>(sent_, last_text_.size()));
        next->times = input_times_;
        next->times.resize(next->text.size(), clock_());
    } else {
        sent_ = 0;
        emit repaint();
    }
    // Set before send_text so that anything reaching this object during that call finds the
    // session; a refusal takes it back.
    session_ = next;
    if (!host_.send_text(last_text_, next)) {
        session_.reset();
        return;
    }
    emit state_changed();
}

// The session stays set here; finished() is what releases it.
void DirectTx::stop()
{
    timer_->stop();
    rit_retry_->stop();
    suppressed_ = true;
    host_.stop_tx();
}

void DirectTx::toggle()
{
    if (session_)
        stop();
    else
        start(false);
}

void DirectTx::replay()
{
    start(true);
}

// Unlike toggle(), this starts from the beginning of the text, not from the first unsent
// character.
void DirectTx::button()
{
    if (session_)
        stop();
    else
        replay();
}

void DirectTx::progress(long long epoch, long long count, const QString &)
{
    if (!session_)
        return;
    {
        std::lock_guard guard(session_->lock);
        // clear() raises the epoch, so a count reported for the old text cannot overwrite the
        // zeroed sent_.
        if (session_->epoch != epoch)
            return;
    }
    sent_ = int(count);
    emit repaint();
}

void DirectTx::finished(bool success)
{
    bool ended_by_idle = false;
    if (session_) {
        std::lock_guard guard(session_->lock);
        ended_by_idle = session_->closing;
    }
    // Worked out before the session is released. Only a successful end with closing set, with
    // unsent text left and the panel visible, re-arms the automatic start; any other end
    // suppresses it until the next edit or start.
    const bool resume = success && session_ && ended_by_idle && !suppressed_ && auto_tx_ && visible_ && visible_() &&
                        last_text_.size() > sent_;
    session_.reset();
    suppressed_ = !resume;
    timer_->stop();
    read_only_ = false;
    emit state_changed();
    if (resume)
        timer_->start();
}

void DirectTx::clear()
{
    stop();
    last_text_.clear();
    sent_ = 0;
    input_times_.clear();
    emit field_cleared();
    if (session_) {
        // The field stays read-only until finished() reports the end of the session being stopped.
        read_only_ = true;
        std::lock_guard guard(session_->lock);
        ++session_->epoch;
    }
    emit state_changed();
    emit repaint();
}

QString DirectTx::button_text() const
{
    return session_ ? ravelk::tr("ui.0d16c18e1b0c0af1") : ravelk::tr("ui.c79fb302350cd0ea");
}

QString DirectTx::status_text() const
{
    return session_ ? ravelk::tr("ui.19ae7f1dfcb6e2d3") : ravelk::tr("ui.2f3ee0fc058199a7");
}

}  // namespace ravelk
