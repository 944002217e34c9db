/*
 * Synthesises AFSK audio from ITA2 codes. encode_text_audio checks its rates, turns the text into
 * codes and lets one ToneSynth append every tone to a single buffer, with frame() building each
 * code from seven tone() calls. The phase and rounding remainder kept in the synth link those
 * calls, so they must be made in the order of sending.
 */
#include "modem/rtty_codec.h"

#include "core/error.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ravelk {

void ToneSynth::tone(bool is_mark, double units, double amplitude, std::vector<float> &out)
{
    // At 48000 samples/s and 45.45 baud a bit is 1056.106 samples: 1056 are written and 0.106 is
    // carried. The carry grows until the fifth bit rounds up to 1057 and leaves -0.472, so the
    // timing does not drift.
    const double exact = rate / baud * units + error;
    double n = std::nearbyint(exact); // ties go to the even neighbour
    if (n < 1)
        n = 1;
    error = exact - n;
    const double f = (is_mark != invert) ? mark : space;
    const auto count = static_cast<std::size_t>(n);
    const double two_pi = 2.0 * std::numbers::pi;
    // Grow geometrically: reserving exactly size + count for every tone
    // would copy the whole message once per tone.
    if (out.capacity() - out.size() < count)
        out.reserve(std::max(out.size() + count, 2 * out.capacity()));
    for (std::size_t k = 0; k < count; ++k)
        out.push_back(static_cast<float>(amplitude * std::sin(phase + two_pi * f * static_cast<double>(k) / rate)));
    // Advances to where sample n would have been, which is the next tone's first sample.
    phase = std::fmod(phase + two_pi * f * n / rate, two_pi);
    if (phase < 0)
        phase += two_pi;
}

void ToneSynth::frame(int code, double amplitude, std::vector<float> &out)
{
    tone(false, 1.0, amplitude, out);
    for (int bit = 0; bit < 5; ++bit)
        tone(((code >> bit) & 1) != 0, 1.0, amplitude, out);
    tone(true, 1.5, amplitude, out);
}

std::vector<float> encode_text_audio(const QString &text, double sample_rate, double baud,
                                     double mark_hz, double space_hz, bool invert, double amplitude)
{
    if (!std::isfinite(baud) || baud <= 0)
        throw ValueError(QStringLiteral("ボーレートは正の数で指定してください。"));
    if (!std::isfinite(sample_rate) || sample_rate <= 0)
        throw ValueError(QStringLiteral("サンプルレートは正の数で指定してください。"));
    std::vector<int> codes{LTRS_SHIFT};
    for (int code : encode_ita2_codes(text + QStringLiteral("\r\n")))
        codes.push_back(code);
    ToneSynth synth(sample_rate, baud, mark_hz, space_hz, invert);
    std::vector<float> out;
    // Lead-in, frames of 7.5 bit times and tail, plus one sample per tone
    // for rounding: one allocation for the whole message.
    const double bits = 5.0 + 7.5 * static_cast<double>(codes.size());
    // Ten codes, for example, give 80 bit times and 72 tones.
    const double tones = 2.0 + 7.0 * static_cast<double>(codes.size());
    const double estimate = bits * sample_rate / baud + tones + 1.0;
    // Above this limit nothing is reserved and tone() grows the buffer as it goes.
    if (estimate < 1e9)
        out.reserve(static_cast<std::size_t>(estimate));
    synth.tone(true, 3.0, amplitude, out);
    for (int code : codes)
        synth.frame(code, amplitude, out);
    synth.tone(true, 2.0, amplitude, out);
    return out;
}

} // namespace ravelk
