#pragma once
// AFSK synthesis: phase-continuous tones and the whole-message encoder, over
// the ITA2 codes of core/ita2.h.
#include "core/ita2.h"
#include "core/station_settings.h"

#include <QString>
#include <vector>

namespace ravelk {

// Whole message as 32-bit float samples: lead-in 3 bits of mark, LTRS,
// the text's codes followed by CR LF, tail 2 bits of mark.
std::vector<float> encode_text_audio(const QString &text, double sample_rate = 48000,
                                     double baud = tones::DEFAULT_BAUD, double mark_hz = tones::DEFAULT_MARK_HZ,
                                     double space_hz = tones::DEFAULT_SPACE_HZ, bool invert = false,
                                     double amplitude = 0.35);

// Phase-continuous tone synthesis with a fractional-sample carry: every
// tone starts where the previous one ended.
class ToneSynth {
public:
    ToneSynth(double rate, double baud, double mark, double space, bool invert)
        : rate(rate), baud(baud), mark(mark), space(space), invert(invert)
    {
    }
    double rate, baud, mark, space;
    bool invert;
    double phase = 0.0;
    double error = 0.0;

    // Appends a tone of logic level `is_mark` lasting `units` bit times.
    void tone(bool is_mark, double units, double amplitude, std::vector<float> &out);
    // Appends one frame: start bit, five data bits (bit 0 first), 1.5 stop bits.
    void frame(int code, double amplitude, std::vector<float> &out);
};

} // namespace ravelk
