// The main window's receive road, cards, capture and worked-before line.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/error.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/logging_store.h"
#include "core/monotonic.h"
#include "core/station_settings.h"
#include "core/ui/number_edit.h"
#include "logbook/card_entity.h"
#include "logbook/parser.h"
#include "modem/audio_engine.h"
#include "station/radio/radio_connection.h"
#include "station/receive/capture.h"
#include "station/window/main_window.h"
#include "station/receive/receive_road.h"
#include "station/receive/ui/receive_cards.h"
#include "station/receive/worked_before.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include "station/tools/ui/sub_decode_window.h"

#include <algorithm>

namespace ravelk {

namespace {

// No exception leaves a card click: it is logged and the event loop goes on.
template <typename F>
auto guarded_click(F f)
{
    return [f](const QString &text) {
        try {
            f(text);
        } catch (const std::exception &error) {
            diagnostics::event("app", QStringLiteral("unhandled GUI/main exception"),
                               QString::fromUtf8(error.what()));
        }
    };
}

} // namespace

// The window as the receive road sees it.
class MainWindow::WindowReceiveHost : public ReceiveRoadHost {
public:
    // Keeps a reference only, so the window must outlive this host.
    explicit WindowReceiveHost(MainWindow &window) : w(window) {}

    bool decode_enabled() const override { return w.decode_enabled && w.decode_enabled->isChecked(); }
    bool transmitting() const override { return w.state.active_tx_id().has_value(); }
    // Without an engine this is 0, the generation a default CharEvent carries.
    long long decode_generation() const override { return w.audio ? w.audio->decode_generation() : 0; }
    bool buffered_mode() const override { return UiPreferences::of(w.store->data).buffered_display(); }
    int ignore_chars() const override { return int(UiPreferences::of(w.store->data).decode_ignore_chars); }
    double now() const override { return monotonic_now(); }
    DecoderTimes decoder_times() const override
    {
        DecoderTimes times;
        if (!w.audio)
            return times;
        // The decoder's callbacks run on the input thread with this lock held. Taking it for all
        // three reads gives the road values that belong together instead of a mix from before and
        // after a character.
        std::lock_guard lock(w.audio->decode_lock());
        times.last_signal_time = w.audio->decoder.last_signal_time;
        times.last_frame_wall_time = w.audio->decoder.last_frame_wall_time;
        times.continuity_timeout = w.audio->decoder.continuity_timeout();
        return times;
    }
    void decoded(double now) override { w.rx_level_hint.decoded(now); }
    void sub_char(const QString &character) override
    {
        if (w.sub_window && w.sub_window->isVisible())
            w.sub_window->main_char(character);
    }
    void restart_idle_timer() override { w.rx_idle_timer->start(); }
    void stop_idle_timer() override { w.rx_idle_timer->stop(); }
    // The guarded pointer also turns null when the card is destroyed elsewhere; the next
    // show_preview then begins a new card.
    bool has_preview() const override { return !w.rx_live_card.isNull(); }
    void show_preview(const QString &text) override
    {
        // The first text creates the card, and _add_card sets its entity. Later texts change that
        // same card in place, so the entity has to be worked out again for each of them.
        if (!w.rx_live_card) {
            ReceiveCard *card = w._add_card(text, QStringLiteral("RX"));
            card->make_provisional();
            w.rx_live_card = card;
            return;
        }
        w.rx_live_card->set_text(text);
        w._card_entity(w.rx_live_card, text);
        w.card_list().scroll_to_end_later();
    }
    // Turns the preview into a lasting card. Call it only while has_preview() is true, since the
    // card is used without a null test; remove_preview, by contrast, accepts that there is none.
    void finish_preview(const QString &text) override
    {
        ReceiveCard *card = w.rx_live_card;
        // Cleared before finish runs, so from here on the card no longer counts as the preview and
        // a following show_preview cannot overwrite it.
        w.rx_live_card = nullptr;
        card->finish(text);
        w._card_entity(card, text);
    }
    void remove_preview() override
    {
        ReceiveCard *card = w.rx_live_card;
        w.rx_live_card = nullptr;
        if (card)
            w.card_list().remove(card);
    }
    void write_transcript(const QString &content) override { w.transcript->append(content); }
    void submit_printer(const QString &text) override { w._print_rx(text); }
    void add_card(const QString &text) override { w._add_card(text, QStringLiteral("RX")); }
    void capture(const QString &text) override { w._consider_auto_extract(text); }
    // The diagnostics log gets the error as it came; the status bar gets it passed through tr, for
    // ten seconds.
    void transcript_failed(const QString &error) override
    {
        diagnostics::event("decode", QStringLiteral("Transcript write failed"), error);
        w.statusBar()->showMessage(format(ravelk::tr("ui.a464139a77200717"), arg("error", ravelk::tr(error))), 10000);
    }

private:
    MainWindow &w;
};

// Created on first use from cards_scroll and cards_layout, so both must be set before the first
// call.
CardList &MainWindow::card_list()
{
    if (!cards)
        cards = std::make_unique<CardList>(cards_scroll, cards_layout);
    return *cards;
}

// Builds the road and its host together on first use. The host comes first because the road is
// constructed on a reference to it.
ReceiveRoad &MainWindow::receive_road()
{
    if (!road) {
        road_host = std::make_unique<WindowReceiveHost>(*this);
        road = std::make_unique<ReceiveRoad>(*road_host);
    }
    return *road;
}

void MainWindow::_rx_char(const ravelk::CharEvent &event)
{
    receive_road().rx_char(event);
}

void MainWindow::_check_rx_idle()
{
    receive_road().check_idle();
}

void MainWindow::_finalize_rx_card(bool extract)
{
    receive_road().finalize(extract);
}

void MainWindow::_discard_rx_preview()
{
    receive_road().discard();
}

void MainWindow::_paint_rx_preview()
{
    receive_road().paint_preview();
}

// Adds a card at the end of the list and returns it, so that a caller can go on changing it, as
// show_preview does. Only "RX" cards are searched for a callsign.
ReceiveCard *MainWindow::_add_card(const QString &text, const QString &direction)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const UiPreferences prefs = UiPreferences::of(store->data);
    auto *card =
        new ReceiveCard(card_stamp(now, prefs.time_zone), text, direction, int(prefs.rx_card_font_size));
    if (direction == QLatin1String("RX"))
        _card_entity(card, text);
    // The same instant the visible stamp was made from, kept in UTC whatever time zone the stamp
    // shows.
    card->when_utc = now;
    connect(card, &ReceiveCard::clicked, this, guarded_click([this](const QString &clicked) { _card_selected(clicked); }));
    card_list().append(card);
    return card;
}

void MainWindow::_card_entity(ReceiveCard *card, const QString &text)
{
    const QString call = card_callsign(text, my_call ? my_call->text() : QString());
    // Called even when no callsign is found, with two empty strings, so that an entity set from an
    // earlier preview text is replaced.
    card->set_entity(call, call.isEmpty() ? QString() : entity_name(call));
}

namespace {

// Stores a decode option, saves, and puts the old value back when the save
// fails; false then.
bool store_decode_option(ConfigStore &store, QStatusBar *status_bar, const char *key, const Json &value,
                         QComboBox *box, int old_index)
{
    // The new value goes into the tree before the save, because save writes the tree; the old one
    // is kept for the way back.
    const Json old = UiPreferences::replace(store.data, key, value);
    try {
        store.save();
        return true;
    } catch (const std::exception &error) {
        UiPreferences::put_back(store.data, key, old);
        // Putting the old index back would otherwise emit the box's change signals, and a slot on
        // them could store and save a second time.
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(old_index);
        status_bar->showMessage(ravelk::tr("ui.ae3f75d4c4aa2850") + QLatin1Char(' ') + error_text(error),
                                8000);
        return false;
    }
}

} // namespace

// Gives the new level to the engine first and then drops the unfinished preview, whose characters
// were decoded at the former level. Unlike the options that go through store_decode_option, a
// failed save does not undo the choice.
void MainWindow::_set_decode_sq(int index)
{
    const int level = decode_sq->itemData(index).toInt();
    if (audio)
        audio->set_decode_sq(level);
    _discard_rx_preview();
    UiPreferences::put_whole(store->data, UiPreferences::DECODE_SQ, level);
    try {
        store->save();
    } catch (const std::exception &error) {
        // The level is already in force in the engine and stays in the tree.
        statusBar()->showMessage(ravelk::tr("ui.ae3f75d4c4aa2850") + QLatin1Char(' ') + error_text(error),
                                 8000);
    }
}

void MainWindow::_set_decode_enabled(bool enabled)
{
    if (audio)
        audio->set_decode_enabled(enabled);
    // The hint starts over before the notice is refreshed, so the notice is drawn from the cleared
    // state. The preview goes too, so text from before the switch is not continued after it.
    rx_level_hint.reset();
    _refresh_rx_level_notice();
    _discard_rx_preview();
}

void MainWindow::_set_decode_display(int index)
{
    // Taken before the store changes, since it decides which entry the box returns to when the
    // save fails. If the old value is not in the list, findData gives -1 and the box ends up with
    // no selection.
    const QString old = UiPreferences::of(store->data).decode_display_mode;
    const QString value = decode_display->itemData(index).toString();
    if (!store_decode_option(*store, statusBar(), UiPreferences::DECODE_DISPLAY_MODE, Json(value.toStdString()),
                             decode_display, decode_display->findData(old)))
        return;
    // Reached only after a successful save. The host reads the display mode from the store on each
    // call, so this repaint already uses the new one.
    _paint_rx_preview();
}

void MainWindow::_set_decode_ignore(int index)
{
    const int old = int(UiPreferences::of(store->data).decode_ignore_chars);
    const int value = decode_ignore->itemData(index).toInt();
    // Nothing needs repainting or resetting here: the host reads the count from the store whenever
    // the road asks for it.
    store_decode_option(*store, statusBar(), UiPreferences::DECODE_IGNORE_CHARS, Json(value), decode_ignore,
                        decode_ignore->findData(old));
}

// Gathers the inputs for both capture paths. A checkbox that does not exist counts as unchecked,
// which differs from the defaults of true in CaptureOptions.
CaptureOptions MainWindow::capture_options() const
{
    return CaptureOptions{my_call ? my_call->text() : QString(),
                          MacroSettings::of(store->data).cqww(),
                          auto_get && auto_get->isChecked(), cq_only && cq_only->isChecked()};
}

void MainWindow::apply_capture(const CaptureResult &result)
{
    if (result.call) {
        q_call->setText(*result.call);
        // Set after the text, because _call_changed clears the lock when it sees a blank field;
        // locking first could be undone by the text change.
        call_locked = true;
    }
    if (result.rst)
        rst_r->setText(*result.rst);
    if (result.rcvd)
        rcvd->setText(*result.rcvd);
}

void MainWindow::_consider_auto_extract(const QString &text)
{
    const CaptureOptions options = capture_options();
    const bool transmitting = state.active_tx_id().has_value();
    // auto_capture makes the same test, but returning here also spares the macro refresh when
    // nothing can have changed.
    if (!options.auto_get || transmitting)
        return;
    apply_capture(auto_capture(text, options, call_locked, transmitting));
    _refresh_macros();
}

// A click is an explicit choice, so neither the lock nor a running transmission is looked at. The
// macros are refreshed even when the card yielded nothing.
void MainWindow::_card_selected(const QString &text)
{
    const CaptureOptions options = capture_options();
    apply_capture(card_capture(text, options.my_call, options.cqww));
    _refresh_macros();
}

void MainWindow::_his_call_edited(const QString &text)
{
    // A call typed by hand is protected from automatic capture; emptying the field opens it again.
    call_locked = !normalize_call(text).isEmpty();
    _refresh_macros();
}

void MainWindow::_call_changed(const QString &text)
{
    // Rewriting the text in capitals changes the field again, and that second change, now without
    // lower-case letters, does the remaining work. Typing "ab1" thus becomes "AB1" first; the
    // return keeps the steps below from running twice. The cursor is saved because setText moves
    // it to the end.
    if (std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLower(); })) {
        const int cursor = q_call->cursorPosition();
        q_call->setText(text.toUpper());
        q_call->setCursorPosition(cursor);
        return;
    }
    const bool visible = !text.trimmed().isEmpty();
    // Each change of a filled field records the current frequency for the call anew; a blank field
    // passes none.
    radio_connection_controller().set_call_frequency(visible ? state.current_freq_hz() : std::nullopt);
    if (!visible)
        call_locked = false;
    _refresh_worked();
}

// Rebuilds the index and notes the size and buffer address it was built from, which
// _refresh_worked compares to tell appended contacts from a replaced list.
void MainWindow::_worked_qsos_reloaded()
{
    worked_before.rebuild(qsos);
    worked_indexed = qsos.size();
    worked_data = qsos.data();
}

void MainWindow::_refresh_worked()
{
    if (!worked_label)
        return;
    // A worked-before answer needs the whole log: a call typed while the
    // older months are still being read waits for them.
    if (log_preload && q_call && !normalize_call(q_call->text()).isEmpty())
        _take_preloaded_qsos();
    // Appends extend the index; a shorter list means the log was read again.
    if (qsos.size() < worked_indexed || (qsos.size() == worked_indexed && qsos.data() != worked_data)) {
        _worked_qsos_reloaded();
    } else {
        // A growing list may move its buffer, so a new address together with a larger size still
        // counts as an append. With 500 contacts indexed and 503 held, entries 500 to 502 are
        // added. Only an equal size at another address, or a smaller size, leads to the rebuild
        // above.
        for (std::size_t i = worked_indexed; i < qsos.size(); ++i)
            worked_before.add(qsos[i]);
        worked_indexed = qsos.size();
        worked_data = qsos.data();
    }
    const WorkedLine line = worked_before.line(q_call ? q_call->text() : QString(), state.current_freq_hz());
    worked_label->setStyleSheet(QStringLiteral("background:#fffdf9; padding:0 4px; color:") + line.color);
    worked_label->setText(line.text);
    worked_label->setToolTip(line.text);
    // The label is fitted to its new text here and raised above its sibling widgets below, on each
    // refresh.
    worked_label->adjustSize();
    worked_label->setVisible(!line.text.isEmpty());
    worked_label->raise();
}

void MainWindow::_set_my_call()
{
    const QString call = normalize_call(my_call->text());
    // The normalized form goes back into the field, so the field and the settings tree hold the
    // same text.
    my_call->setText(call);
    StationIdentity::store_callsign(store->data, call);
    try {
        store->save();
    } catch (const std::exception &error) {
        // The new callsign stays in the field and in the settings tree.
        statusBar()->showMessage(ravelk::tr("ui.ae3f75d4c4aa2850") + QLatin1Char(' ') + error_text(error),
                                 8000);
    }
    // Runs after a failed save as well, because the new callsign is in use either way.
    _refresh_macros();
}

// Changes the settings tree only; the values reach the file with the next save of the store.
void MainWindow::_remember_qso_options()
{
    QsoOptions options;
    options.sent = sent->text();
    options.sent_fixed = sent_fixed->isChecked();
    options.store(store->data);
}

// Like _remember_qso_options, this updates the tree and leaves saving to a later call.
void MainWindow::_remember_cq_options()
{
    AutoCqSettings options;
    options.count = cq_count->value();
    options.interval_seconds = cq_interval->value();
    options.store(store->data);
}

} // namespace ravelk
