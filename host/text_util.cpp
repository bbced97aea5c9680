/*
 * Works on UTF-8 held in string_views. A strict check gives the length of each well-formed
 * sequence; is_valid_utf8 walks the text with it, and escape_for_listing uses it to tell
 * characters from stray bytes. A lenient decoder reads code points for trimming, truncating and
 * the listing check. append_utf8 encodes the other way. The functions meant for valid text do not
 * check their input.
 */
#include "text_util.h"

#include <cstdio>

namespace host {

namespace {

// Decodes one code point of valid UTF-8 at pos and advances pos.
char32_t next_code_point(std::string_view s, std::size_t &pos)
{
    const auto c0 = static_cast<unsigned char>(s[pos]);
    if (c0 < 0x80) {
        ++pos;
        return c0;
    }
    // The lead byte's range sets how many continuation bytes follow, and the mask keeps its
    // payload bits. For C3 A9, extra is 1, cp starts as 0x03 and becomes (0x03 << 6) | 0x29 =
    // 0xE9.
    int extra = c0 >= 0xF0 ? 3 : c0 >= 0xE0 ? 2 : 1;
    char32_t cp = c0 & (0x3F >> extra);
    ++pos;
    // The loop stops at the end of the string, so a cut-off sequence yields a partial value
    // instead of reading past the end.
    for (; extra > 0 && pos < s.size(); --extra, ++pos) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
    }
    return cp;
}

bool is_unicode_space(char32_t cp)
{
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

void append_utf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// The length of the strict UTF-8 sequence that starts at s[i], or 0 when none does.
std::size_t valid_sequence_length(std::string_view s, std::size_t i)
{
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return 1;
    // lo and hi bound only the first continuation byte. E0 and F0 raise lo to reject overlong
    // forms, and ED and F4 lower hi to reject surrogates and values past U+10FFFF. C0, C1 and
    // F5..FF start no sequence.
    int extra = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c == 0xE0) {
        extra = 2;
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) {
        extra = 2;
    } else if (c == 0xED) {
        extra = 2;
        hi = 0x9F;  // U+D800..U+DFFF are not scalar values
    } else if (c >= 0xEE && c <= 0xEF) {
        extra = 2;
    } else if (c == 0xF0) {
        extra = 3;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        extra = 3;
    } else if (c == 0xF4) {
        extra = 3;
        hi = 0x8F;
    } else {
        return 0;
    }
    // The lead byte must be followed by extra more bytes. E2 82 at the end of the string leaves
    // two bytes where three are needed, so the result is 0.
    if (s.size() - i <= static_cast<std::size_t>(extra))
        return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi)
        return 0;
    for (int k = 2; k <= extra; ++k) {
        const auto ck = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if (ck < 0x80 || ck > 0xBF)
            return 0;
    }
    return static_cast<std::size_t>(extra) + 1;
}

// C1 controls, which terminals obey like escape sequences, and the marks that reorder text on
// screen, which could make a listed line read differently from what is stored.
bool is_listing_control(char32_t cp)
{
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F
        || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_escape(std::string &out, const char *format, unsigned value)
{
    char text[12];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

}  // namespace

bool is_valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t length = valid_sequence_length(s, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string escape_for_listing(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t length = valid_sequence_length(s, i);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            append_escape(out, "\\x%02X", c);
        } else {
            std::size_t pos = i;
            const char32_t cp = next_code_point(s, pos);
            // C1 controls are valid two-byte sequences (U+0085 is C2 85), so they are caught here
            // by code point, not by byte.
            if (is_listing_control(cp))
                append_escape(out, "\\u%04X", static_cast<unsigned>(cp));
            else
                out.append(s.substr(i, length));
        }
        i += length == 0 ? 1 : length;
    }
    return out;
}

std::size_t count_code_points(std::string_view s)
{
    std::size_t n = 0;
    for (const char ch : s) {
        // Counts each byte that is not a continuation byte (10xxxxxx), which is one per code point
        // in valid text.
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80)
            ++n;
    }
    return n;
}

std::string trim_unicode_space(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(next_code_point(s, next)))
            break;
        begin = next;
    }
    std::size_t end = begin;
    std::size_t pos = begin;
    // end moves past each non-space code point, so trailing space is left out. Text made only of
    // space puts begin at the end and gives an empty result.
    while (pos < s.size()) {
        const bool space = is_unicode_space(next_code_point(s, pos));
        if (!space)
            end = pos;
    }
    return std::string(s.substr(begin, end - begin));
}

std::string first_code_points(std::string_view s, std::size_t max_code_points)
{
    std::size_t pos = 0;
    // The loop stops early at the end of the text, so asking for more code points than there are
    // returns the whole text, and zero returns an empty string.
    for (std::size_t n = 0; n < max_code_points && pos < s.size(); ++n)
        next_code_point(s, pos);
    return std::string(s.substr(0, pos));
}

}  // namespace host
