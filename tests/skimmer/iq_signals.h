#pragma once
// Synthetic IQ for the skimmer tests: RTTY stations keyed with the project's
// ITA2 shift encoder and tone synthesiser, carriers, and noise, each placed
// at an offset from the IQ centre.
#include "modem/rtty_codec.h"

#include <QByteArray>
#include <QString>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace ravelk::test {

using Complex = std::complex<float>;

// One RTTY station: after `start` seconds of nothing, `lead` bit times of
// mark, LTRS, then the text (a line feed goes out as CR LF), then `tail` bit
// times of mark. Mark 85 Hz above the offset (below it when reversed).
inline std::vector<Complex> rtty_iq(const QString &text, double offset, double rate, double amplitude = 0.3,
                                    bool mark_high = true, double start = 0.0, double lead = 8, double tail = 20)
{
    // Two synthesisers a quarter turn apart give cos and sin of one
    // phase-continuous tone at 2210 / 2040 Hz; the rotation below moves the
    // pair's middle from 2125 Hz to the offset.
    const double mark = mark_high ? 2210.0 : 2040.0;
    const double space = mark_high ? 2040.0 : 2210.0;
    ToneSynth sine(rate, 45.45, mark, space, false);
    ToneSynth cosine(rate, 45.45, mark, space, false);
    cosine.phase = std::numbers::pi / 2;
    std::vector<float> s, c;
    const auto both = [&](auto &&step) {
        step(sine, s);
        step(cosine, c);
    };
    both([&](ToneSynth &t, std::vector<float> &o) { t.tone(true, lead, 1.0, o); });
    both([&](ToneSynth &t, std::vector<float> &o) { t.frame(LTRS_SHIFT, 1.0, o); });
    ShiftEncoder encoder(ShiftEncoder::Newline::CrLf);
    std::vector<int> codes;
    for (char32_t ch : code_points(text))
        encoder.encode(ch, codes);
    for (int code : codes)
        both([&](ToneSynth &t, std::vector<float> &o) { t.frame(code, 1.0, o); });
    both([&](ToneSynth &t, std::vector<float> &o) { t.tone(true, tail, 1.0, o); });

    const auto silent = static_cast<std::size_t>(start * rate);
    std::vector<Complex> out(silent + s.size());
    const double step = 2.0 * std::numbers::pi * (offset - 2125.0) / rate;
    for (std::size_t n = 0; n < s.size(); ++n) {
        const double angle = std::fmod(step * static_cast<double>(n), 2.0 * std::numbers::pi);
        out[silent + n] = Complex(c[n], s[n]) * Complex(static_cast<float>(amplitude * std::cos(angle)),
                                                        static_cast<float>(amplitude * std::sin(angle)));
    }
    return out;
}

// A carrier at `hz` from the centre from `from` to `to` seconds.
inline void add_carrier(std::vector<Complex> &iq, double hz, double rate, double amplitude, double from = 0.0,
                        double to = 1e9)
{
    const double step = 2.0 * std::numbers::pi * hz / rate;
    for (std::size_t n = static_cast<std::size_t>(from * rate); n < iq.size() && double(n) < to * rate; ++n) {
        const double angle = std::fmod(step * static_cast<double>(n), 2.0 * std::numbers::pi);
        iq[n] += Complex(static_cast<float>(amplitude * std::cos(angle)), static_cast<float>(amplitude * std::sin(angle)));
    }
}

// Adds `other` into `iq` (growing it as needed).
inline void mix_into(std::vector<Complex> &iq, const std::vector<Complex> &other)
{
    if (iq.size() < other.size())
        iq.resize(other.size());
    for (std::size_t n = 0; n < other.size(); ++n)
        iq[n] += other[n];
}

// Complex white noise of the given RMS per component.
inline void add_noise(std::vector<Complex> &iq, double rms, unsigned seed = 7)
{
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(0.0f, static_cast<float>(rms));
    for (Complex &v : iq)
        v += Complex(dist(gen), dist(gen));
}

// A two-channel 32-bit float WAV file of the samples (I left, Q right).
inline QByteArray wav_float(const std::vector<Complex> &iq, std::uint32_t rate)
{
    const auto put = [](QByteArray &out, auto value) {
        out.append(reinterpret_cast<const char *>(&value), sizeof value);
    };
    QByteArray data;
    for (const Complex &c : iq) {
        put(data, c.real());
        put(data, c.imag());
    }
    QByteArray out("RIFF");
    put(out, std::uint32_t(4 + 8 + 16 + 8 + data.size()));
    out.append("WAVEfmt ");
    put(out, std::uint32_t(16));
    put(out, std::uint16_t(3));
    put(out, std::uint16_t(2));
    put(out, rate);
    put(out, std::uint32_t(rate * 8));
    put(out, std::uint16_t(8));
    put(out, std::uint16_t(32));
    out.append("data");
    put(out, std::uint32_t(data.size()));
    return out + data;
}

} // namespace ravelk::test
