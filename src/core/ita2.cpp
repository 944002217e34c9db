/*
 * Converts text to and from five-bit codes, where the last shift decides whether a code means a
 * letter or a figure. The two tables are indexed by code and the encoding maps are derived from
 * them, so both directions agree. Decoder and encoder keep the current case between calls, so one
 * object has to see a stream in order.
 */
#include "core/ita2.h"

#include <QChar>
#include <QList>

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
    // '\0' marks a code without a character; leaving it out keeps such codes from being chosen by
    // the encoder.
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
    // The mask keeps the index within the 32 table entries.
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
        // Makes the next figure send its shift again although the case is unchanged. Starting in
        // letters, "1 2" becomes FIGS_SHIFT, 23, 4, FIGS_SHIFT, 19.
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
    // A character in neither table is sent as a space, so it still takes up one position.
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
    // Upper-casing the whole string can lengthen it, as "ß" becomes "SS"; the encoder's own step
    // handles one character at a time and cannot.
    QString upper_text = text.toUpper();
    upper_text.replace(QChar('\t'), QChar(' '));
    ShiftEncoder encoder(ShiftEncoder::Newline::Plain);
    std::vector<int> codes;
    for (char32_t ch : code_points(upper_text))
        encoder.encode(ch, codes);
    return codes;
}

} // namespace ravelk
