#pragma once
// One run of text through the FSK bit clock, recording how late each element
// starts against its absolute deadline. An element that the clock refuses
// because it would start more than a bit late (a timing overrun) is the
// worst case of the run: it is recorded too, with the lateness the clock's
// own check saw, and the run is marked as stopped.
#include "core/error.h"
#include "core/ita2.h"
#include "rig/fsk.h"

#include <QString>
#include <vector>

namespace ravelk::bench {

// Passes every call through to the clock it wraps and remembers its last
// reading: the bit clock reads the time once before it refuses an element.
class ReadingClock : public fsk::Clock {
public:
    explicit ReadingClock(fsk::Clock &inner) : inner_(inner) {}
    double now() override { return last = inner_.now(); }
    bool wait(const CancelEvent &cancel, double seconds) override { return inner_.wait(cancel, seconds); }
    bool sleep_until(const CancelEvent &cancel, double deadline) override
    {
        return inner_.sleep_until(cancel, deadline);
    }
    bool realtime() const override { return inner_.realtime(); }
    double last = 0.0;

private:
    fsk::Clock &inner_;
};

struct LatenessRun {
    // Seconds late, one per element in the order sent; after a stop the last
    // one is the refused element's.
    std::vector<double> lateness;
    int characters = 0;    // characters sent whole
    bool stopped = false;  // the clock refused an element
};

// Sends `characters` characters of `text` (repeated) after three bits of
// mark, at `baud`, timed by `clock`.
inline LatenessRun measure_lateness(double baud, int characters, fsk::Clock &clock,
                                    const QString &text = QStringLiteral("CQ CQ DE JA1ABC JA1ABC 599 001 TU "))
{
    LatenessRun run;
    ReadingClock reading(clock);
    CancelEvent cancel;
    fsk::BitClock *running = nullptr;
    // The line is set at the start of each element, while `deadline` still
    // holds that element's scheduled start.
    fsk::BitClock bits([&](bool) { run.lateness.push_back(reading.now() - running->deadline); }, cancel, baud,
                       &reading);
    running = &bits;
    fsk::CodeEncoder encoder;
    const auto points = code_points(text);
    try {
        bool ok = bits.emit_element(true, 3);
        while (ok && run.characters < characters) {
            const char32_t ch = points[static_cast<std::size_t>(run.characters) % points.size()];
            for (int code : encoder.char_codes(ch))
                ok = ok && bits.code(code);
            if (ok)
                ++run.characters;
        }
    } catch (const Error &) {
        // Refused: `deadline` is still the refused element's start, and the
        // last reading is the one the check compared with it.
        run.stopped = true;
        run.lateness.push_back(reading.last - bits.deadline);
    }
    return run;
}

}  // namespace ravelk::bench
