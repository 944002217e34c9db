#include "modem/rtty_codec.h"

#include "core/error.h"

#include <QChar>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace ravelk {

const std::array<char, 32> LTRS = {
    '\0', 'E', '\n', 'A', ' ', 'S', 'I', 'U', '\r', 'D', 'R', 'J', 'N', 'F', 'C', 'K',
    'T',  'Z', 'L',  'W', 'H', 'Y', 'P', 'Q', 'O',  'B', 'G', '\0', 'M', 'X', 'V', '\0'};

const std::array<char, 32> FIGS = {
    '\0', '3', '\n', '-', ' ', '\'', '8', '7', '\r', '$', '4', '\0', ',', '!', ':', '(',
    '5',  '"', ')',  '2', '#', '6',  '0', '1', '9',  '?', '&', '\0', '.', '/', ';', '\0'};

namespace {
std::map<char32_t, int> build_map(const std::array<char, 32> &table)
{
    std::map<char32_t, int> map;
    for (int code = 0; code < 32; ++code)
        if (table[code] != '\0')
            map.emplace(static_cast<char32_t>(table[code]), code);
    return map;
}

char32_t upper(char32_t ch)
{
    return static_cast<char32_t>(QChar::toUpper(static_cast<uint>(ch)));
}
} // namespace

const std::map<char32_t, int> LTRS_ENCODE = build_map(LTRS);
const std::map<char32_t, int> FIGS_ENCODE = build_map(FIGS);

bool is_sendable(char32_t ch)
{
    ch = upper(ch);
    return LTRS_ENCODE.count(ch) > 0 || FIGS_ENCODE.count(ch) > 0;
}

char ITA2Decoder::decode_code(int code)
{
    code &= 0x1f;
    if (code == FIGS_SHIFT) {
        figures = true;
        return '\0';
    }
    if (code == LTRS_SHIFT) {
        figures = false;
        return '\0';
    }
    return figures ? FIGS[code] : LTRS[code];
}

void ShiftEncoder::encode(char32_t ch, std::vector<int> &out)
{
    ch = upper(ch);
    if (ch == U'\n' && newline_ == Newline::CrLf) {
        out.push_back(LTRS_ENCODE.at(U'\r'));
        out.push_back(LTRS_ENCODE.at(U'\n'));
        reassert_figures = true;
        return;
    }
    if (ch == U' ' || ch == U'\r' || ch == U'\n') {
        // Never a shift: the receiver keeps its case over blanks and line ends.
        out.push_back(LTRS_ENCODE.at(ch));
        reassert_figures = true;
        return;
    }
    if (auto it = LTRS_ENCODE.find(ch); it != LTRS_ENCODE.end()) {
        if (figures) {
            out.push_back(LTRS_SHIFT);
            figures = false;
        }
        out.push_back(it->second);
        reassert_figures = false;
        return;
    }
    if (auto it = FIGS_ENCODE.find(ch); it != FIGS_ENCODE.end()) {
        if (!figures || reassert_figures) {
            out.push_back(FIGS_SHIFT);
            figures = true;
        }
        out.push_back(it->second);
        reassert_figures = false;
        return;
    }
    out.push_back(LTRS_ENCODE.at(U' '));
    reassert_figures = true;
}

std::vector<char32_t> code_points(const QString &text)
{
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (char32_t ch : text.toUcs4())
        out.push_back(ch);
    return out;
}

std::vector<int> encode_ita2_codes(const QString &text)
{
    QString upper_text = text.toUpper();
    upper_text.replace(QChar('\t'), QChar(' '));
    ShiftEncoder encoder(ShiftEncoder::Newline::Plain);
    std::vector<int> codes;
    for (char32_t ch : code_points(upper_text))
        encoder.encode(ch, codes);
    return codes;
}

void ToneSynth::tone(bool is_mark, double units, double amplitude, std::vector<float> &out)
{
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
    const double tones = 2.0 + 7.0 * static_cast<double>(codes.size());
    const double estimate = bits * sample_rate / baud + tones + 1.0;
    if (estimate < 1e9)
        out.reserve(static_cast<std::size_t>(estimate));
    synth.tone(true, 3.0, amplitude, out);
    for (int code : codes)
        synth.frame(code, amplitude, out);
    synth.tone(true, 2.0, amplitude, out);
    return out;
}

} // namespace ravelk
