#pragma once
// Small text helpers over UTF-8 that several parts of the analyser share.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// White space as Unicode sees it: ASCII blanks and separators (tab to
// carriage return, U+001C to U+001F), next line U+0085, and the Unicode space,
// line and paragraph separators.
bool is_unicode_space(std::int32_t code_point);

// Line breaks as a Unicode-aware line split sees them: line feed, carriage
// return, vertical tab, form feed, U+001C to U+001E, next line U+0085 and the
// line and paragraph separators.
bool is_line_break(std::int32_t code_point);

// The text with every code point lower-cased; bytes that are not UTF-8 stay.
std::string lower_case(std::string_view text);

// The pieces between separators, empty pieces included ("a..b" gives a, "", b).
std::vector<std::string_view> split_on(std::string_view text, char separator);

// The words between runs of Unicode white space, none empty; a byte that is
// not UTF-8 belongs to a word.
std::vector<std::string> split_words(std::string_view text);

}  // namespace tolvar
