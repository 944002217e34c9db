#pragma once
// The one ADI tag scanner behind every reader of the log: over decoded text
// (one unit per code point) or over strict UTF-8 bytes read in place (one
// unit per byte). Internal to the logbook; pure.
#include "core/error.h"

#include <QtGlobal>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace ravelk::adif_scan {

inline constexpr char TRUNCATED[] = "ADIFフィールドが途中で切れています。";

inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

inline constexpr std::array<bool, 128> NAME_CHARS = [] {
    std::array<bool, 128> table {};
    for (int c = 0; c < 128; ++c)
        table[size_t(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    return table;
}();

inline bool is_name_char(char32_t c) { return c < 128 && NAME_CHARS[c]; }

// Whether count bytes from `from` are all ASCII (count within the text).
inline bool ascii_run(std::string_view utf8, qsizetype from, qsizetype count)
{
    const char *p = utf8.data() + from;
    for (; count >= 8; p += 8, count -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; count > 0; ++p, --count)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

inline bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; }

// One well-formed tag found by scan_tags.
struct Tag {
    qsizetype open;      // offset of its "<"
    qsizetype name_end;  // offset just after its name
    qsizetype tag_end;   // offset just after its ">"
    bool has_length;
    qsizetype length;    // the declared length (has_length)
    qsizetype value_end; // offset just after its value (tag_end without a length)
    bool by_bytes;       // the length was read as a count of UTF-8 bytes
};

template <typename Unit>
char32_t unit_at(std::basic_string_view<Unit> text, qsizetype at)
{
    return char32_t(std::make_unsigned_t<Unit>(text[size_t(at)]));
}

// The shape of what follows a "<": tag_end < 0 when it is no well-formed tag.
struct Shape {
    qsizetype name_end = -1;
    qsizetype tag_end = -1;
    bool has_length = false;
    qsizetype length = 0;
    bool too_big = false; // a length beyond any text
};

// gt is a cache of the first ">" at or after a point no later than open
// (-1: none yet); it only moves forward, so a scan in reading order passes
// the same variable on every call.
template <typename Unit>
Shape tag_shape(std::basic_string_view<Unit> text, qsizetype open, qsizetype &gt)
{
    const qsizetype n = qsizetype(text.size());
    Shape s;
    qsizetype i = open + 1;
    while (i < n && is_name_char(unit_at(text, i)))
        ++i;
    if (i == open + 1 || i >= n)
        return s;
    s.name_end = i;
    if (unit_at(text, i) == U'>') {
        s.tag_end = i + 1;
        return s;
    }
    if (unit_at(text, i) != U':')
        return s;
    // A length beyond the text's bytes fits no way of counting: UTF-8 takes
    // at most four bytes per code point.
    const qsizetype limit = std::is_same_v<Unit, char> ? n : 4 * n;
    qsizetype j = i + 1;
    const qsizetype digits_start = j;
    qsizetype length = 0;
    bool too_big = false;
    while (j < n && is_ascii_digit(unit_at(text, j))) {
        if (!too_big) {
            length = length * 10 + qsizetype(unit_at(text, j) - U'0');
            if (length > limit)
                too_big = true; // runs past any text: truncated
        }
        ++j;
    }
    if (j == digits_start || j >= n)
        return s;
    if (unit_at(text, j) == U'>') {
        s.tag_end = j + 1;
    } else if (unit_at(text, j) == U':') {
        if (gt < j + 1 && gt != n) {
            const size_t at = text.find(Unit('>'), size_t(j + 1));
            gt = at == std::basic_string_view<Unit>::npos ? n : qsizetype(at);
        }
        if (gt < n)
            s.tag_end = gt + 1;
    }
    if (s.tag_end >= 0) {
        s.has_length = true;
        s.length = length;
        s.too_big = too_big;
    }
    return s;
}

// The offset `count` code points after `from`, or -1 past the end: in
// decoded text one unit is one code point; in valid UTF-8 a lead byte gives
// its character's length.
inline qsizetype skip_code_points(std::u32string_view text, qsizetype from, qsizetype count)
{
    return count <= qsizetype(text.size()) - from ? from + count : -1;
}

inline qsizetype skip_code_points(std::string_view utf8, qsizetype from, qsizetype count)
{
    const qsizetype n = qsizetype(utf8.size());
    qsizetype at = from;
    for (; count > 0 && at < n; --count) {
        const auto lead = static_cast<unsigned char>(utf8[size_t(at)]);
        at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return count == 0 && at <= n ? at : -1;
}

// The offset `count` UTF-8 bytes after `from`, or -1 when that is past the
// end or inside a character.
inline qsizetype skip_bytes(std::u32string_view text, qsizetype from, qsizetype count)
{
    const qsizetype n = qsizetype(text.size());
    qsizetype at = from;
    while (count > 0 && at < n) {
        const char32_t c = text[size_t(at++)];
        count -= c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return count == 0 ? at : -1;
}

inline qsizetype skip_bytes(std::string_view utf8, qsizetype from, qsizetype count)
{
    const qsizetype n = qsizetype(utf8.size());
    if (count > n - from)
        return -1;
    const qsizetype at = from + count;
    return at < n && (static_cast<unsigned char>(utf8[size_t(at)]) & 0xC0) == 0x80 ? -1 : at;
}

template <typename Unit>
qsizetype skip_blanks(std::basic_string_view<Unit> text, qsizetype at)
{
    while (at < qsizetype(text.size()) && is_blank(unit_at(text, at)))
        ++at;
    return at;
}

template <typename Unit>
bool opens_tag(std::basic_string_view<Unit> text, qsizetype at)
{
    qsizetype gt = -1;
    return at < qsizetype(text.size()) && unit_at(text, at) == U'<' && tag_shape(text, at, gt).tag_end >= 0;
}

// Where a value of `length` starting at `from` ends. The length counts code
// points. Some programs count bytes instead: where counting code points runs
// the value on into the text that follows (it does not end before blanks
// and a tag, or the end of the text) while counting bytes ends it exactly
// before blanks and a tag, the bytes are meant, and by_bytes is set. -1: the
// value runs past the end.
template <typename Unit>
qsizetype value_end(std::basic_string_view<Unit> text, qsizetype from, qsizetype length, bool &by_bytes)
{
    if constexpr (std::is_same_v<Unit, char>) {
        // ASCII, nearly always: both counts agree.
        if (length <= qsizetype(text.size()) - from && ascii_run(text, from, length))
            return from + length;
    }
    const qsizetype by_chars = skip_code_points(text, from, length);
    const qsizetype bytes_end = skip_bytes(text, from, length);
    if (bytes_end < 0 || bytes_end == by_chars)
        return by_chars;
    if (by_chars >= 0) {
        const qsizetype after = skip_blanks(text, by_chars);
        if (after == qsizetype(text.size()) || opens_tag(text, after))
            return by_chars;
    }
    if (!opens_tag(text, skip_blanks(text, bytes_end)))
        return by_chars;
    by_bytes = true;
    return bytes_end;
}

// Walks the tags of ADI text in reading order, stepping over every value,
// and calls on_tag for each. Throws ValueError when a declared length runs
// past the end.
template <typename Unit, typename OnTag>
void scan_tags(std::basic_string_view<Unit> text, OnTag &&on_tag)
{
    const qsizetype n = qsizetype(text.size());
    qsizetype pos = 0;
    qsizetype gt = -1;
    while (pos < n) {
        // Next "<" that opens a well-formed tag.
        const size_t lt = text.find(Unit('<'), size_t(pos));
        if (lt == std::basic_string_view<Unit>::npos)
            break;
        const auto open = qsizetype(lt);
        const Shape s = tag_shape(text, open, gt);
        if (s.tag_end < 0) {
            pos = open + 1;
            continue;
        }
        if (s.too_big)
            throw ValueError(TRUNCATED);
        Tag tag {open, s.name_end, s.tag_end, s.has_length, s.length, s.tag_end, false};
        if (s.has_length && (tag.value_end = value_end(text, s.tag_end, s.length, tag.by_bytes)) < 0)
            throw ValueError(TRUNCATED);
        on_tag(tag);
        pos = tag.value_end;
    }
}

// Whether the tag's name is `upper` in any letter case.
template <typename Unit, std::size_t N>
bool is_tag(std::basic_string_view<Unit> text, const Tag &tag, const char (&upper)[N])
{
    constexpr qsizetype length = qsizetype(N) - 1;
    if (tag.name_end - tag.open - 1 != length)
        return false;
    for (qsizetype k = 0; k < length; ++k) {
        char32_t c = unit_at(text, tag.open + 1 + k);
        if (c >= U'a' && c <= U'z')
            c -= 32;
        if (c != char32_t(upper[k]))
            return false;
    }
    return true;
}

} // namespace ravelk::adif_scan
