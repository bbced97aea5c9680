#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// Appends the UTF-8 form of a Unicode scalar value (no surrogates, at most U+10FFFF).
void append_utf8(std::string &out, char32_t code_point);

// Strict UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text on one line, safe to print to a terminal, with every character still readable:
// backslash, tab, CR and LF as \\, \t, \r, \n; other C0 controls, DEL and bytes that are not
// UTF-8 as \xHH; C1 controls and the marks that reorder text on screen as \uHHHH.
std::string escape_for_listing(std::string_view text);

// Number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view utf8);

// Removes Unicode white space (ASCII blanks, NBSP, U+2000..U+200A, U+3000, line and paragraph
// separators...) at both ends of valid UTF-8 text, the way the desktop client trims its fields.
std::string trim_unicode_space(std::string_view utf8);

// The first max_code_points code points of valid UTF-8 text.
std::string first_code_points(std::string_view utf8, std::size_t max_code_points);

}  // namespace host
