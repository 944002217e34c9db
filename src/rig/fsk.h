#pragma once
// FSK keying: RTTY sent by switching DTR or RTS of a serial port in the
// rhythm of ITA2 frames, with the keying port held on the rig controller
// between transmissions.
#include "core/error.h"
#include "core/json.h"
#include "core/station_settings.h"
#include "core/ita2.h"
#include "core/live_text.h"
#include "rig/cancel_event.h"
#include "rig/fsk_models.h"
#include "rig/transmit_slot.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ravelk {

class CIVController;
class ExternalPTT;
namespace platform {
class SerialPort;
class RealtimeScope;
}

namespace fsk {

inline constexpr double PORT_SETTLE_SECONDS = 0.15;
inline constexpr double PTT_SETTLE_SECONDS = 0.12;
using fsk_models::SUPPORTED;  // the models that may key FSK

// True when the radio section selects FSK.
bool enabled(const RadioSettings &radio);
// Checks the FSK settings; returns whether the key shares the radio's CAT
// port. Raises Error with the translated text of the first failing rule.
bool validate(const RadioSettings &radio, const FskSettings &options, const ExternalControlSettings &external = {});

// The keying port of one preparation or transmission.
class SerialKey {
public:
    SerialKey(CIVController &controller, const RadioSettings &radio, const FskSettings &options,
              const ExternalControlSettings &external = {});
    bool shared;
    CIVController &controller;
    ExternalControlSettings external;
    // The keying port and line.
    FskSettings keying;
    std::shared_ptr<platform::SerialPort> ser;
    bool opened_new = false;

    void open();
    void mark(bool mark);
    void close();
    QString line() const;
    bool invert() const;
    QString port_name() const;
};

void prepare_connection(CIVController &controller, const RadioSettings &radio, const FskSettings &options,
                        const ExternalControlSettings &external = {});
void release_connection(CIVController &controller);
std::shared_ptr<platform::SerialPort> borrow_for_ptt_test(CIVController &controller, const ExternalControlSettings &config);
void wait_receive(CIVController &controller, const CancelEvent &cancel);

// The ITA2 encoder of one transmission on the shared shift state.
class CodeEncoder {
public:
    CodeEncoder() : encoder_(ShiftEncoder::Newline::CrLf) {}
    std::vector<int> char_codes(char32_t character) { return encoder_.encode(character); }
    bool &figures() { return encoder_.figures; }
    bool &reassert_figures() { return encoder_.reassert_figures; }

private:
    ShiftEncoder encoder_;
};

// (mark, length in bit times) of one ITA2 frame.
std::vector<std::pair<bool, double>> frame(int code);

// The clock and sleeper of the bit clock; tests inject their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now();
    // Waits on the event for seconds; true when it is set.
    virtual bool wait(const CancelEvent &cancel, double seconds);
    // Waits until the instant `deadline` of now(); true when the event is set.
    virtual bool sleep_until(const CancelEvent &cancel, double deadline);
    // Whether this is the system's clock, worth real-time scheduling.
    virtual bool realtime() const { return false; }
};

// The system's monotonic clock, sleeping on the absolute timer so that late
// wake-ups never add up.
class RealtimeClock : public Clock {
public:
    bool sleep_until(const CancelEvent &cancel, double deadline) override;
    bool realtime() const override { return true; }
};

class BitClock {
public:
    BitClock(std::function<void(bool)> set_mark, const CancelEvent &cancel, double baud, Clock *clock = nullptr);
    ~BitClock();
    BitClock(const BitClock &) = delete;
    BitClock &operator=(const BitClock &) = delete;
    bool emit_element(bool mark, double units);  // "emit" is a Qt keyword
    bool code(int code);
    double bit;
    // The end of the element being sent; while the line is being set, the
    // scheduled start of the new element.
    double deadline;

private:
    std::function<void(bool)> set_mark_;
    const CancelEvent &cancel_;
    RealtimeClock own_;
    Clock *clock_;
    // Real-time scheduling of the keying thread while it keys, where the
    // system allows it.
    std::unique_ptr<platform::RealtimeScope> realtime_;
};

// Starts an FSK transmission in the shared transmit slot, under the audio
// engine's transmit contract: the busy flag and cancel event are those of
// every AFSK transmitter. `text` is a one-shot text; `session` a keyboard
// session, with `progress` called for every character sent. Returns
// (ok, message) at once; `finished` is called exactly once from the worker
// thread. `clock` replaces the high-resolution clock (tests).
Result start_fsk(TransmitSlot &slot, CIVController &controller, const RadioSettings &radio,
                 const FskSettings &options, const ToneSettings &advanced, PttCall ptt_on, PttCall ptt_off,
                 FinishedCallback finished,
                 std::optional<QString> text = std::nullopt, std::shared_ptr<LiveText> session = nullptr,
                 ProgressCallback progress = nullptr, const ExternalControlSettings &external = {},
                 std::shared_ptr<ExternalPTT> sequencer = nullptr, Clock *clock = nullptr);

}  // namespace fsk
}  // namespace ravelk
