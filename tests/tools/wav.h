/*
 * Moves mono audio between float samples and WAV files, each file handled in one piece. write_wav
 * puts a fixed 44-byte header before the samples; read_wav walks the chunks, takes the format from
 * "fmt " and converts what "data" holds. Numbers are copied in the machine's own byte order, so
 * both functions need a little-endian machine, as WAV is little-endian.
 */
#pragma once
// Minimal mono WAV files for the modem tests and the test tool: 16-bit PCM
// or 32-bit float in, 16-bit PCM out.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <algorithm>
#include <cmath>

namespace ravelk::test {

struct Wav {
    int rate = 48000;
    std::vector<float> samples;
};

inline void write_wav(const std::string &path, const std::vector<float> &samples, int rate)
{
    std::ofstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    auto u32 = [&f](std::uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&f](std::uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 100 samples are 200 data bytes, the
    // size field is 236 and the file 244 bytes long.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * 2));
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    for (float s : samples) {
        // Clamping comes first so that a loud sample cannot overflow 16 bits: 1.5 becomes 1.0 and
        // is stored as 32767, and -1.0 as -32767.
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        f.write(reinterpret_cast<const char *>(&v), 2);
    }
}

inline Wav read_wav(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::vector<char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a WAV file: " + path);
    Wav wav;
    // These values hold until a "fmt " chunk replaces them, so that chunk has to come before
    // "data" to have an effect.
    int channels = 1, bits = 16, format = 1;
    std::size_t pos = 12;
    while (pos + 8 <= data.size()) {
        std::uint32_t size;
        std::memcpy(&size, data.data() + pos + 4, 4);
        const char *body = data.data() + pos + 8;
        if (pos + 8 + size > data.size())
            size = static_cast<std::uint32_t>(data.size() - pos - 8); // a stream cut short
        if (std::memcmp(data.data() + pos, "fmt ", 4) == 0 && size >= 16) {
            std::uint16_t v16;
            std::uint32_t v32;
            std::memcpy(&v16, body, 2);
            format = v16;
            std::memcpy(&v16, body + 2, 2);
            channels = v16;
            std::memcpy(&v32, body + 4, 4);
            wav.rate = static_cast<int>(v32);
            std::memcpy(&v16, body + 14, 2);
            bits = v16;
        } else if (std::memcmp(data.data() + pos, "data", 4) == 0) {
            const int width = bits / 8;
            const std::size_t frames = size / static_cast<std::size_t>(width * channels);
            for (std::size_t i = 0; i < frames; ++i) {
                // p is the start of a frame and one sample is read there, so a file with several
                // channels yields its first one. A 16-bit stereo frame is 4 bytes, of which the
                // first 2 are used.
                const char *p = body + i * static_cast<std::size_t>(width * channels);
                if (format == 3 && bits == 32) {
                    float v;
                    std::memcpy(&v, p, 4);
                    wav.samples.push_back(v);
                } else if (bits == 16) {
                    std::int16_t v;
                    std::memcpy(&v, p, 2);
                    wav.samples.push_back(static_cast<float>(v) / 32768.0f);
                } else {
                    throw std::runtime_error("unsupported WAV sample format");
                }
            }
        }
        // Chunks are padded to an even length and the size field does not count the padding: a
        // chunk of 5 bytes moves pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return wav;
}

} // namespace ravelk::test
