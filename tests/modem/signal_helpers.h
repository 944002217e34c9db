/*
 * Builds audio by appending to one sample buffer, with a tone synthesiser kept across calls so
 * that pieces follow on from each other. The methods return the object, so a signal can be written
 * as a chain in playing order.
 */
#pragma once
// Builds RTTY test audio frame by frame.
#include "modem/rtty_codec.h"

#include <random>
#include <vector>

namespace ravelk::test {

struct Signal {
    explicit Signal(double rate = 48000, double baud = 45.45, double mark = 2125, double space = 2295)
        : synth(rate, baud, mark, space, false), rate(rate)
    {
    }
    // Declared before rate and so built first; it takes the constructor's parameter, not the
    // member.
    ToneSynth synth;
    double rate;
    // Read at each call, so a change affects only what is appended afterwards.
    double amplitude = 0.5;
    std::vector<float> samples;

    Signal &mark(double units)
    {
        synth.tone(true, units, amplitude, samples);
        return *this;
    }
    Signal &space(double units)
    {
        synth.tone(false, units, amplitude, samples);
        return *this;
    }
    Signal &frame(int code)
    {
        synth.frame(code, amplitude, samples);
        return *this;
    }
    Signal &codes(const std::vector<int> &list)
    {
        for (int c : list)
            frame(c);
        return *this;
    }
    Signal &text(const QString &t)
    {
        return codes(encode_ita2_codes(t));
    }
    Signal &silence(double seconds)
    {
        // The sample count is cut down to a whole number.
        samples.insert(samples.end(), static_cast<std::size_t>(seconds * rate), 0.0f);
        return *this;
    }
    Signal &noise(double seconds, double rms, unsigned seed = 1)
    {
        // A new generator on each call makes equal seeds repeat the same noise.
        std::mt19937 gen(seed);
        std::normal_distribution<float> dist(0.0f, static_cast<float>(rms));
        for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rate); ++i)
            samples.push_back(dist(gen));
        return *this;
    }
};

} // namespace ravelk::test
