#pragma once
// The five-bit ITA2 character set: code tables, the receive shift decoder
// and the one transmit shift-state encoder every sender uses (AFSK and FSK
// keying alike).
//
// Codes are 0..31; bit 0 is the first data bit on the line; 1 is mark.
#include <QString>
#include <array>
#include <map>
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

} // namespace ravelk
