/*
 * Builds what a transmission is keyed with and hands it to the engine's matching transmitter.
 * prepare_keying comes first: it makes a cancel event, the external sequencer and the on/off
 * callbacks, which start then passes on together with the tone, gain and device settings taken
 * from the config. The closing flag and the latest cancel event sit in a shared block, through
 * which set_closing and stop reach callbacks that a worker may already be running.
 */
#include "station/send/station_transmitter.h"

#include "core/error_text.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "rig/cancel_event.h"
#include "rig/external_ptt.h"
#include "rig/fsk.h"
#include "rig/radio.h"
#include "rig/tx_keying.h"

#include <atomic>
#include <exception>
#include <mutex>

namespace ravelk {

namespace {

Json output_device(const Json &config) { return AudioSettings::of(config).output_device; }

}  // namespace

struct StationTransmitter::Shared {
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
    std::mutex lock;
    // The cancel event of the running transmission's external sequencer.
    std::shared_ptr<CancelEvent> cancel;
};

StationTransmitter::StationTransmitter(std::shared_ptr<AudioEngine> engine)
    : engine_(std::move(engine)), shared_(std::make_shared<Shared>())
{
}

StationTransmitter::~StationTransmitter()
{
    stop();
}

void StationTransmitter::set_closing(bool closing)
{
    shared_->closing->store(closing);
}

TxKeying StationTransmitter::prepare_keying(const Json &config, const std::shared_ptr<CIVController> &radio,
                                            bool offline)
{
    // The sequencer gets only a raw pointer to this event, so the callbacks below capture the
    // shared pointer to keep it alive for as long as they exist.
    auto cancel = std::make_shared<CancelEvent>();
    const QString port = offline || !radio ? QString() : radio->status().port;
    std::shared_ptr<ExternalPTT> sequencer;
    try {
        sequencer = std::make_shared<ExternalPTT>(ExternalControlSettings::of(config), port, cancel.get());
    } catch (const std::exception &e) {
        throw TxSetupError(error_text(e), 4000);
    }
    TxKeying keying;
    keying.offline = offline;
    keying.sequencer = sequencer;
    {
        // The lock covers swapping the pointer here and reading it in stop. This happens only once
        // the sequencer has been built, so a refused set-up leaves the previous event in place.
        std::lock_guard guard(shared_->lock);
        shared_->cancel = cancel;
    }
    auto closing = shared_->closing;
    if (offline || !radio) {
        // Without a radio, keying on still answers false once the window is closing, while keying
        // off succeeds whatever the state.
        keying.on = [closing, cancel]() -> std::optional<bool> { return !closing->load(); };
        keying.off = [cancel]() -> std::optional<bool> { return true; };
        return keying;
    }
    std::shared_ptr<CIVController> controller = radio;
    // Holds while this controller is still the window's connected radio
    // (a disconnect cancels it) and the window is not closing.
    auto ready = [controller, closing] {
        return !controller->cancel.is_set() && controller->status().connected && !closing->load();
    };
    std::pair<PttCallback, PttCallback> pair;
    try {
        pair = keying_callbacks(*controller, RadioSettings::of(config).ptt, *sequencer, ready);
    } catch (const std::exception &e) {
        throw TxSetupError(error_text(e), 6000);
    }
    // keying_callbacks was given plain references to the controller and sequencer. Capturing the
    // owners beside the call stops either from being destroyed while a worker can still key.
    keying.on = [on = pair.first, controller, sequencer, cancel]() -> std::optional<bool> { return on(); };
    keying.off = [off = pair.second, controller, sequencer, cancel]() -> std::optional<bool> { return off(); };
    return keying;
}

Result StationTransmitter::start(TxKind kind, const Json &config, const std::shared_ptr<CIVController> &radio,
                                 const QString &text, const std::shared_ptr<LiveText> &session,
                                 const TxKeying &keying, FinishedCallback finished, ProgressCallback progress,
                                 bool offline, bool secondary_only)
{
    const ToneSettings tones = ToneSettings::of(config);
    const double gain = AudioSettings::of(config).tx_gain;
    switch (kind) {
    case TxKind::OneShot:
        // The secondary-output permission counts only when offline; with a radio in use it is
        // passed as false.
        return engine_->send_text(text, output_device(config), tones.rtty_baud, tones.mark_hz, tones.space_hz,
                                 tones.invert, gain, keying.on, keying.off, std::move(finished),
                                 secondary_only && offline);
    case TxKind::Live:
        return start_live(*engine_, session, output_device(config), tones, gain, keying.on, keying.off,
                          std::move(finished), std::move(progress), offline);
    case TxKind::Fsk: {
        if (!radio || offline)
            return {false, tr("fsk.connected")};
        // An engine that is already transmitting is refused here, before the controller is handed
        // to a new FSK start.
        if (engine_->tx_active)
            return {false, AudioEngine::msg_busy()};
        std::shared_ptr<CIVController> controller = radio;
        // The worker keeps the controller alive until it has reported.
        FinishedCallback done = [finished, controller](bool ok, const QString &message) {
            if (finished)
                finished(ok, message);
        };
        // Exactly one source is passed: with a live session the text is left empty, otherwise the
        // text is sent and the session is null.
        return fsk::start_fsk(*engine_, *controller, RadioSettings::of(config), FskSettings::of(config),
                              tones,
                              keying.on, keying.off, std::move(done),
                              session ? std::nullopt : std::optional<QString>(text), session, std::move(progress),
                              ExternalControlSettings::of(config), keying.sequencer);
    }
    }
    return {false, QString()};
}

bool StationTransmitter::busy() const
{
    return engine_->tx_active.load();
}

void StationTransmitter::stop()
{
    // Two signals are needed: the engine's stop and the event the external sequencer watches.
    // Nothing is waited for here, so callers that need the worker finished call wait afterwards.
    engine_->stop_tx();
    std::lock_guard guard(shared_->lock);
    if (shared_->cancel)
        shared_->cancel->set();
}

bool StationTransmitter::wait(double timeout)
{
    return engine_->wait_tx(timeout);
}

}  // namespace ravelk
