// The keyboard transmitter's logic.
#include "station/tools/direct_tx.h"

#include "core/config.h"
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
    timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(AUTO_START_MS);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, guarded([this] { auto_start(); }));
    rit_retry = new QTimer(this);
    rit_retry->setSingleShot(true);
    rit_retry->setInterval(RIT_RETRY_MS);
    connect(rit_retry, &QTimer::timeout, this, guarded([this] { retry_after_rit(); }));
    const DirectTxSettings stored = DirectTxSettings::of(host_.store().data);
    auto_tx = stored.auto_tx;
    idle_seconds = stored.idle_seconds;
}

QString DirectTx::changed(const QString &field_text)
{
    QString text = direct_filter(field_text);
    if (session && host_.tx_active()) {
        if (!session->update(text, clock_()))
            text = last_text;
    } else if (!session && text.left(sent) != last_text.left(sent)) {
        text = last_text;
    }
    int common = 0;
    while (common < text.size() && common < last_text.size() && text[common] == last_text[common])
        ++common;
    input_times.resize(std::min<std::size_t>(input_times.size(), std::size_t(common)));
    input_times.resize(std::size_t(text.size()), clock_());
    last_text = text;
    emit repaint();
    suppressed = false;
    if (auto_tx && !session && text.size() > sent && !timer->isActive())
        timer->start();
    return text;
}

void DirectTx::mode_changed(bool enabled)
{
    rit_retry->stop();
    timer->stop();
    auto_tx = enabled;
    DirectTxSettings::store_auto_tx(host_.store().data, enabled);
    if (session)
        session->hold = enabled;
}

void DirectTx::timeout_changed(int seconds)
{
    idle_seconds = seconds;
    DirectTxSettings::store_idle_seconds(host_.store().data, seconds);
    if (session) {
        std::lock_guard guard(session->lock);
        session->idle_timeout = double(seconds);
    }
}

void DirectTx::auto_start()
{
    if (visible && visible() && auto_tx && !session && !suppressed && last_text.size() > sent)
        start(false);
}

void DirectTx::retry_after_rit()
{
    if (visible && visible() && !suppressed && !state_.closing() &&
        state_.connection_generation() == rit_retry_generation)
        start(rit_retry_replay);
}

void DirectTx::start(bool replay)
{
    timer->stop();
    suppressed = false;
    if (session) {
        if (replay) {
            session->replay();
            sent = 0;
            emit repaint();
        }
        return;
    }
    if (host_.tx_active())
        return;
    if (host_.rit_busy()) {
        rit_retry_replay = replay;
        rit_retry_generation = state_.connection_generation();
        rit_retry->start();
        return;
    }
    if (last_text.isEmpty() && !auto_tx)
        return;
    auto next = std::make_shared<LiveText>(last_text, auto_tx && !replay ? TYPING_DELAY_S : 0.0, auto_tx,
                                           double(idle_seconds));
    if (!replay) {
        std::lock_guard guard(next->lock);
        next->position = std::size_t(std::min<qsizetype>(sent, last_text.size()));
        next->times = input_times;
        next->times.resize(next->text.size(), clock_());
    } else {
        sent = 0;
        emit repaint();
    }
    session = next;
    if (!host_.send_text(last_text, next)) {
        session.reset();
        return;
    }
    emit state_changed();
}

void DirectTx::stop()
{
    timer->stop();
    rit_retry->stop();
    suppressed = true;
    host_.stop_tx();
}

void DirectTx::toggle()
{
    if (session)
        stop();
    else
        start(false);
}

void DirectTx::replay()
{
    start(true);
}

void DirectTx::button()
{
    if (session)
        stop();
    else
        replay();
}

void DirectTx::progress(long long epoch, long long count, const QString &)
{
    if (!session)
        return;
    {
        std::lock_guard guard(session->lock);
        if (session->epoch != epoch)
            return;
    }
    sent = int(count);
    emit repaint();
}

void DirectTx::finished(bool success)
{
    bool ended_by_idle = false;
    if (session) {
        std::lock_guard guard(session->lock);
        ended_by_idle = session->closing;
    }
    const bool resume = success && session && ended_by_idle && !suppressed && auto_tx && visible && visible() &&
                        last_text.size() > sent;
    session.reset();
    suppressed = !resume;
    timer->stop();
    read_only = false;
    emit state_changed();
    if (resume)
        timer->start();
}

void DirectTx::clear()
{
    stop();
    last_text.clear();
    sent = 0;
    input_times.clear();
    emit field_cleared();
    if (session) {
        read_only = true;
        std::lock_guard guard(session->lock);
        ++session->epoch;
    }
    emit state_changed();
    emit repaint();
}

QString DirectTx::button_text() const
{
    return session ? ravelk::tr("ui.0d16c18e1b0c0af1") : ravelk::tr("ui.c79fb302350cd0ea");
}

QString DirectTx::status_text() const
{
    return session ? ravelk::tr("ui.19ae7f1dfcb6e2d3") : ravelk::tr("ui.2f3ee0fc058199a7");
}

}  // namespace ravelk
