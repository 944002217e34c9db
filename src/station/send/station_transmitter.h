#pragma once
// The window's real keying and transmitters: the external sequencer and the
// PTT pair over the connected controller, and the engine's one-shot, live
// and FSK transmitters, with the keying pair a transmission is started with.
#include "core/error.h"
#include "core/json.h"
#include "modem/audio_engine.h"
#include "modem/live_tx.h"

#include <memory>

namespace ravelk {

class CIVController;
class ExternalPTT;

// The keying pair of one transmission. The calls hold what they key by
// shared ownership, so a worker that outlives the window is still safe.
struct TxKeying {
    PttCall on;
    PttCall off;
    bool offline = false;
    std::shared_ptr<ExternalPTT> sequencer;
};

// A keying set-up that was refused, with how long its text is shown.
class TxSetupError : public Error {
public:
    TxSetupError(const QString &message, int show_ms) : Error(message), text(message), show_ms(show_ms) {}
    QString text;
    int show_ms;
};

// Which transmitter a start uses.
enum class TxKind { Fsk, OneShot, Live };

// Everything a worker calls is held by shared ownership.
class StationTransmitter {
public:
    explicit StationTransmitter(std::shared_ptr<AudioEngine> engine);
    ~StationTransmitter();
    StationTransmitter(const StationTransmitter &) = delete;
    StationTransmitter &operator=(const StationTransmitter &) = delete;

    // The window's closing flag as the workers' readiness test sees it.
    void set_closing(bool closing);

    // Builds the sequencer (errors shown 4 s) and the keying pair for
    // `radio` (errors shown 6 s). Offline nothing is keyed.
    TxKeying prepare_keying(const Json &config, const std::shared_ptr<CIVController> &radio, bool offline);
    // `secondary_only`: a disconnected one-shot may play through the
    // secondary output alone.
    Result start(TxKind kind, const Json &config, const std::shared_ptr<CIVController> &radio, const QString &text,
                 const std::shared_ptr<LiveText> &session, const TxKeying &keying, FinishedCallback finished,
                 ProgressCallback progress, bool offline, bool secondary_only);

    // Either transmitter holds the busy flag.
    bool busy() const;
    // Sets the cancel events; the worker releases PTT and reports.
    void stop();
    // Waits up to `timeout` seconds for a running worker.
    bool wait(double timeout);

private:
    struct Shared;
    std::shared_ptr<AudioEngine> engine_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace ravelk
