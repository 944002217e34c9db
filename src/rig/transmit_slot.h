#pragma once
// The one transmit slot that every transmitter shares, as FSK keying sees
// it: the busy flag, the cancel event and the worker of the transmission
// that holds the slot. The audio engine owns the slot and keeps the
// transmit contract (modem/audio_engine.h); FSK keying takes the slot
// through this interface like any AFSK transmitter, so one busy flag and
// one stop cover both.
#include "rig/cancel_event.h"

#include <QString>
#include <functional>
#include <optional>

namespace ravelk {

// A PTT call answers true (keyed / released), false, or none (any other
// answer); it may throw. A missing call is an empty std::function.
using PttCall = std::function<std::optional<bool>()>;
using FinishedCallback = std::function<void(bool ok, const QString &message)>;

class TransmitSlot {
public:
    virtual ~TransmitSlot() = default;

    // Whether a transmission holds the slot.
    virtual bool tx_busy() const = 0;
    // Starter side: takes the busy flag (false when it is held), clears the
    // cancel event and the secondary notice.
    virtual bool begin_tx() = 0;
    // Starts the one worker of the transmission just begun.
    virtual void start_worker(std::function<void()> body) = 0;
    // The event that stops the transmission holding the slot.
    virtual const CancelEvent &tx_cancel_event() const = 0;
    // Worker side: gives the slot back, just before finished() is called.
    virtual void end_tx() = 0;
    // The FSK mode the radio confirmed for the running keyed transmission;
    // none outside one.
    virtual void set_fsk_mode_confirmed(std::optional<QString> mode) = 0;

    // Messages of the transmit contract (translated).
    static QString msg_busy();
    static QString msg_started();
};

} // namespace ravelk
