#pragma once
// A small JSON reader for metadata.json, with the reading rules that the
// extension tooling around the platform applies to that file:
//
// - whole numbers stay exact however long (Integer); a number with a fraction
//   or an exponent is a double; NaN, Infinity and -Infinity are numbers;
// - a key repeated in one object keeps its first position and its last value;
// - a leading byte-order mark is an error, as are control characters inside
//   strings; only space, tab, LF and CR are white space;
// - \uXXXX escapes are decoded, surrogate pairs joined; an escape of a lone
//   surrogate becomes U+FFFD, so every string read stays valid UTF-8;
// - nesting deeper than JSON_MAX_DEPTH arrays and objects is an error, so a
//   hostile file cannot exhaust the stack of the code that walks the value.
//
// The reader itself is iterative.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "models/value.hpp"

namespace tolvar {

inline constexpr std::size_t JSON_MAX_DEPTH = 1000;

// A syntax error: a short description without position ("Expecting value",
// "Extra data", ...) and the byte offset in the text where it was found.
class JsonSyntaxError : public std::runtime_error {
public:
    JsonSyntaxError(std::string description, std::size_t offset)
        : std::runtime_error(description), description(std::move(description)), offset(offset) {}
    std::string description;
    std::size_t offset;
};

// Reads one JSON value that makes up the whole text (white space around it
// allowed). Throws JsonSyntaxError.
Value read_json(std::string_view text);

}  // namespace tolvar
