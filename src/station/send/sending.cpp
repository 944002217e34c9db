/*
 * Carries a request to send through its checks, the start of the transmitter and the settling of
 * everything that waits for the end. A manual request reaches send_text at once or is queued until
 * the radio or a stopped Auto CQ transmission is out of the way. send_text takes a new token and
 * stores it in the station state; tx_finished and direct_progress use it to ignore reports from
 * earlier transmissions. What is to be printed, logged or sent next is kept in optional members,
 * which tx_finished empties before acting on them, so that a new send started from there begins
 * with a clean slate.
 */
#include "station/send/sending.h"

#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/macros.h"

#include <QRegularExpression>
#include <exception>

namespace ravelk {

namespace {

QString text_of_records(const std::vector<char32_t> &records)
{
    // Each record is one code point; one above U+FFFF becomes two QChars.
    QString out;
    for (char32_t ch : records)
        out += QString::fromUcs4(&ch, 1);
    return out;
}

}  // namespace

bool holds_tu73(const QString &text)
{
    // The lookarounds reject a letter, digit or slash on either side. "tu73" and "TU  73 DE"
    // match, while "TU 735" and "W1TU 73" do not.
    static const QRegularExpression pattern(QStringLiteral("(?<![A-Z0-9/])TU\\s*73(?![A-Z0-9/])"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

SendController::SendController(SendHost &host, StationState &state, StatusSink &status)
    : host_(host),
      state_(state),
      status_(status)
{
}

AutoLogSnapshot SendController::snapshot()
{
    return AutoLogSnapshot{host_.macro_values(), host_.qso_revision(), host_.current_freq_hz()};
}

void SendController::write_transcript(const QString &line)
{
    // A failed write is shown and noted but not passed on, since callers still have state to
    // settle after it.
    try {
        host_.transcript(line);
    } catch (const std::exception &e) {
        status_.show_status(format(tr("ui.68376920293eaa62"), arg("error", QString::fromUtf8(e.what()))), 6000);
        host_.diagnostic(QStringLiteral("Transcript write failed: ") + QString::fromUtf8(e.what()));
    }
}

void SendController::send_macro(int index)
{
    // Indexes 0 to 8 are F1 to F9.
    if (index < 0 || index > 8 || !host_.manual_tx_allowed())
        return;
    const QString text = expand_macro(host_.macro_text(index), host_.macro_values());
    // A macro that expands to nothing works as a stop key: it ends a running transmission and
    // names the key, F3 for index 2.
    if (text.isEmpty()) {
        stop_tx();
        status_.show_status(format(tr("ui.9cd501411cb7fff8"), arg("key", QStringLiteral("F%1").arg(index + 1))), 3000);
        return;
    }
    manual_request(text, true);
}

void SendController::send_manual()
{
    const QString text = host_.manual_text().trimmed();
    if (!text.isEmpty())
        manual_request(text);
}

void SendController::manual_button()
{
    if (state_.active_tx_id())
        stop_tx();
    else
        send_manual();
}

void SendController::clear_manual()
{
    // Runs even when nothing is being sent, because it also drops a queued request and an armed
    // log entry.
    stop_tx();
    host_.clear_manual_text();
}

void SendController::queue_manual(SendRequest request) { pending_manual_ = std::move(request); }

void SendController::forget_auto_log() { pending_auto_log_.reset(); }

void SendController::manual_request(const QString &text, bool macro)
{
    // Read before the cancel, so the test below still sees the state at the time of the request.
    const bool was_auto = state_.auto_cq_active();
    host_.cancel_auto_cq();
    if (was_auto && (state_.active_tx_id() || host_.engine_tx_active())) {
        pending_auto_log_.reset();
        // Queued before the stop, so the end report finds it. The engine is stopped directly
        // because stop_tx would throw the queued request away.
        queue_manual(SendRequest{text, macro});
        host_.engine_stop_tx();
        return;
    }
    if (host_.rit_busy() || host_.control_busy()) {
        host_.control_drop_requests(false);
        queue_manual(SendRequest{text, macro});
        host_.start_resume_timer();
        return;
    }
    // Armed after the start because a successful send_text clears the pending entry. A text such
    // as "TU 73" that was refused arms nothing.
    if (send_text(text) && holds_tu73(text))
        pending_auto_log_ = snapshot();
}

void SendController::resume_manual()
{
    // The timer may fire after stop_tx has emptied the queue; then there is nothing left to do.
    if (!pending_manual_ || state_.closing())
        return;
    if (host_.rit_busy() || host_.control_busy()) {
        host_.start_resume_timer();
        return;
    }
    // Copied and cleared first, since manual_request may queue the same text again and that new
    // entry must survive.
    const SendRequest request = *pending_manual_;
    pending_manual_.reset();
    manual_request(request.text, request.macro);
}

bool SendController::send_text(const QString &text, const std::shared_ptr<LiveText> &session)
{
    if (!host_.manual_tx_allowed()) {
        status_.show_status(tr("ui.c59653e53a549d79"), 3000);
        return false;
    }
    if (state_.active_tx_id() || host_.engine_tx_active()) {
        status_.show_status(tr("ui.30cf2a7b6ef59827"), 2500);
        return false;
    }
    // Queued control requests are dropped before the busy test, so they do not hold up the send.
    host_.control_drop_requests(true);
    if (host_.control_busy()) {
        status_.show_status(tr("ui.d92e7c1727e582f5"), 2500);
        return false;
    }
    if (host_.rit_busy())
        return false;
    host_.diagnostic(QStringLiteral("Send requested method=") + host_.tx_method() + QStringLiteral(" chars=") +
                     QString::number(text.size()));

    const bool offline = !state_.connected();
    TxKeying keying;
    try {
        // A refusal here returns before a token is taken, so there is no transmission state to
        // undo.
        keying = host_.prepare_keying(offline);
    } catch (const TxSetupError &e) {
        status_.show_status(e.text, e.show_ms);
        return false;
    } catch (const std::exception &e) {
        status_.show_status(error_text(e), 4000);
        return false;
    }

    tx_sequence_ += 1;
    const int token = tx_sequence_;
    // Set before the start: a worker that ends at once must find its token active, or tx_finished
    // would ignore the report.
    state_.set_active_tx_id(token);
    host_.reset_meters_for_tx();
    host_.finalize_rx_card();

    Result result;
    try {
        FinishedCallback finished = host_.finish_callback(token);
        if (host_.fsk_enabled()) {
            if (offline)
                throw Error(tr("fsk.connected"));
            if (session) {
                host_.cancel_auto_cq();
                live_session_ = session;
            }
            result = host_.start_transmitter(TxKind::Fsk, text, session, keying, finished,
                                             session ? host_.progress_callback(token) : ProgressCallback{}, offline);
        } else if (!session) {
            result = host_.start_transmitter(TxKind::OneShot, text, nullptr, keying, finished, {}, offline);
        } else {
            host_.cancel_auto_cq();
            live_session_ = session;
            result = host_.start_transmitter(TxKind::Live, text, session, keying, finished,
                                             host_.progress_callback(token), offline);
        }
    } catch (const std::exception &e) {
        result = Result{false, tr("ui.ca5d7e7d9cf45643") + QString::fromUtf8(e.what())};
    }

    // A one-shot text is known in full now. Live text is still being typed, so its transcript,
    // card and print wait for tx_finished.
    if (result.ok && !session) {
        if (host_.printer_enabled())
            print_tx_ = PrintTx{token, text, host_.now_utc(), host_.time_zone(), host_.printer_generation()};
        else
            print_tx_.reset();
        pending_auto_log_.reset();
        write_transcript(QStringLiteral("TX ") + text);
        host_.add_tx_card(text);
    }
    // Frees the road again after a failed start. The sequence number stays used, so the next
    // attempt gets a higher token.
    if (!result.ok) {
        state_.set_active_tx_id(std::nullopt);
        live_session_.reset();
    }
    host_.set_radio_controls();
    host_.diagnostic(QStringLiteral("Send startup result=") + QString::fromLatin1(py_bool(result.ok)) +
                     QStringLiteral(" ") + result.message);
    status_.show_status(result.message, 4000);
    return result.ok;
}

void SendController::tx_finished(bool ok, const QString &message, std::optional<int> token)
{
    // With token 5 active, a late report for token 4 is ignored, as is one that arrives when
    // nothing is active. A report without a token is accepted.
    if (token && token != state_.active_tx_id())
        return;
    host_.set_decode_from_box();
    host_.discard_rx_preview();

    host_.hold_tx_meters();
    // Kept because the active token is cleared on the next line, while printing and Auto CQ below
    // still need it.
    const std::optional<int> finished_token = state_.active_tx_id();
    state_.set_active_tx_id(std::nullopt);
    host_.reset_levels_after_tx();

    if (live_session_) {
        const std::shared_ptr<LiveText> session = live_session_;
        const QString text = text_of_records(session->records());
        if (!text.isEmpty()) {
            write_transcript(QStringLiteral("TX ") + text);
            host_.add_tx_card(text);
            // Live text that failed midway still gets its transcript line and card, but is not
            // printed.
            if (ok && host_.printer_enabled())
                host_.print_tx(text, host_.now_utc(), host_.time_zone());
        }
        live_session_.reset();
        host_.direct_finished(ok);
    }

    const std::optional<PrintTx> printed = print_tx_;
    print_tx_.reset();
    // The printer must be in the same generation as at the start: 2 then and 3 now means no print.
    if (ok && printed && printed->token == finished_token && printed->generation == host_.printer_generation())
        host_.print_tx(printed->text, printed->start_utc, printed->zone);

    const std::optional<AutoLogSnapshot> armed = pending_auto_log_;
    pending_auto_log_.reset();
    if (ok && armed) {
        const AutoLogSnapshot now = snapshot();
        // Logging needs the same macro values, QSO revision and frequency as at the start. If the
        // frequency moved, that is the reason shown, even when other values changed too.
        if (*armed == now) {
            if (host_.auto_log_enabled()) {
                if (!host_.call_text().trimmed().isEmpty())
                    host_.add_qso();
                else
                    auto_log_notice(tr("ui.ec214b61fbb84508"));
            }
        } else if (armed->freq_hz != now.freq_hz) {
            auto_log_notice(tr("ui.3097453dafbca854"));
        } else {
            auto_log_notice(tr("ui.8fd8b08fe40427b4"));
        }
    } else if (!ok) {
        status_.show_status(message, 6000);
        write_transcript(tr("ui.6ffeeb2a317dcaf5") + message);
    }

    // Auto CQ hears of the end before the queued request runs, because that request may start a
    // transmission with a new token.
    if (finished_token)
        host_.auto_cq_tx_finished(*finished_token, ok);

    const std::optional<SendRequest> queued = pending_manual_;
    pending_manual_.reset();
    // A queued request survives a normal end or a deliberate stop, as when manual_request
    // interrupts Auto CQ. Another failure drops it. The stop is recognised by its translated
    // message, so both sides must use the same text.
    if (queued && host_.manual_tx_allowed() && !state_.closing() && (ok || message == tr("送信中止")))
        manual_request(queued->text, queued->macro);

    host_.refresh_auto_cq_button();
    host_.set_radio_controls();
}

void SendController::stop_tx()
{
    host_.control_cancel_tuner();
    host_.cancel_auto_cq();
    // The queue and the armed log entry are emptied before the engine stops, so the end report
    // cannot start or log anything from them.
    pending_manual_.reset();
    pending_auto_log_.reset();
    host_.direct_suppress();
    host_.engine_stop_tx();
    status_.show_status(tr("ui.a19e990fd876b460"), 2500);
}

void SendController::auto_log_notice(const QString &reason)
{
    const QString text = tr("ui.541cf8b15f527db7") + reason;
    status_.show_status(text, 10000);
    write_transcript(text);
}

void SendController::direct_progress(int token, long long epoch, long long count, const QString &character)
{
    // Progress that arrives after the end, or for an earlier token, is dropped.
    if (const auto active = state_.active_tx_id(); active && token == *active)
        host_.direct_progress(epoch, count, character);
}

}  // namespace ravelk
