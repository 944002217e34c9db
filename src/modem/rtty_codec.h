#pragma once
// The five-bit ITA2 character set: code tables, the receive shift decoder,
// the one transmit shift-state encoder every sender uses, and the
// whole-message AFSK synthesiser.
//
// Codes are 0..31; bit 0 is the first data bit on the line; 1 is mark.
#include "core/station_settings.h"

#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace ravelk {

inline constexpr int FIGS_SHIFT = 27;
inline constexpr int LTRS_SHIFT = 31;

// Tables indexed by code; '\0' marks an entry without a character.
extern const std::array<char, 32> LTRS;
extern const std::array<char, 32> FIGS;

// Character -> code for the letters and figures shifts (upper case, space,
// CR and LF included). Their keys are the sendable characters.
extern const std::map<char32_t, int> LTRS_ENCODE;
extern const std::map<char32_t, int> FIGS_ENCODE;

// True when the character (after upper-casing) can be sent as itself.
bool is_sendable(char32_t ch);

// Receive side: letters/figures state; no unshift on space.
class ITA2Decoder {
public:
    bool figures = false;
    void reset() { figures = false; }
    // Only the low five bits of code count. Returns '\0' for no character.
    char decode_code(int code);
};

// Transmit side: the shift state shared by one-shot AFSK, live AFSK and FSK
// keying. Each caller picks how a line feed goes out.
class ShiftEncoder {
public:
    enum class Newline {
        Plain, // LF is sent as the LF code alone (whole-text sending)
        CrLf,  // LF is sent as CR then LF (typed and keyed text)
    };

    explicit ShiftEncoder(Newline newline) : newline_(newline) {}

    // figures: the shift the receiver is assumed to be in.
    bool figures = false;
    // reassert: FIGS must be sent again before the next figures character.
    bool reassert_figures = false;

    // Appends the codes for one character (upper-cased here). A character
    // of neither set goes out as a space; nothing is dropped.
    void encode(char32_t ch, std::vector<int> &out);
    std::vector<int> encode(char32_t ch)
    {
        std::vector<int> out;
        encode(ch, out);
        return out;
    }
    // Back to letters (after an LTRS frame was sent outside encode()).
    void letters() { figures = false; }

private:
    Newline newline_;
};

// Codes for a whole text: upper-cased, tabs as spaces, line feeds plain.
std::vector<int> encode_ita2_codes(const QString &text);

// Splits a text into code points (surrogate pairs joined).
std::vector<char32_t> code_points(const QString &text);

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
