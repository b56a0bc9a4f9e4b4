/*
 * Classifies code points as white space or line breaks, and lower-cases or splits UTF-8 text. The
 * functions share no state. lower_case and split_words both step through the bytes with
 * utf8proc_iterate and advance one byte where decoding fails, so malformed input neither stops the
 * loop nor loses bytes. split_on compares bytes alone and returns views into the caller's text,
 * which must outlive them.
 */
#include "models/text.hpp"

#include <utf8proc.h>

namespace tolvar {

bool is_unicode_space(std::int32_t c) {
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f) || c == 0x85) return true;
    // Answers for the rest of ASCII, and for negative values, without a table lookup.
    if (c < 0x80) return false;
    utf8proc_category_t category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

bool is_line_break(std::int32_t c) {
    // U+001F is left out: it counts as white space above but does not break a line.
    return c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || (c >= 0x1c && c <= 0x1e) || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

std::string lower_case(std::string_view text) {
    std::string lowered;
    lowered.reserve(text.size());
    // ASCII text, nearly every name a rule compares, needs no decoding: its
    // lower case is that of A to Z alone.
    bool ascii = true;
    for (char byte : text) ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
    if (ascii) {
        for (char byte : text) lowered.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte);
        return lowered;
    }
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &c);
        if (length <= 0) {  // not UTF-8: keep the byte
            lowered.push_back(text[static_cast<std::size_t>(at)]);
            ++at;
            continue;
        }
        utf8proc_uint8_t out[4];
        // Four bytes hold any UTF-8 code point. The lowered form may differ in length: the Kelvin
        // sign U+212A takes three bytes, its "k" one.
        utf8proc_ssize_t n = utf8proc_encode_char(utf8proc_tolower(c), out);
        lowered.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
        at += length;
    }
    return lowered;
}

std::vector<std::string_view> split_on(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        // For "a..b" split at ".", start goes 0, 2, 3 and gives "a", "", "b". After a trailing
        // separator start equals the size, which substr accepts, giving a last empty piece.
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t at = 0;
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    while (at < size) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &c);
        if (length <= 0) length = 1;  // not UTF-8: keep the byte as part of a word
        // utf8proc_iterate sets c to -1 on a decoding error, so such a byte goes to the word.
        if (c >= 0 && is_unicode_space(c)) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(static_cast<size_t>(at), static_cast<size_t>(length)));
        }
        at += length;
    }
    // Text that does not end in white space still holds its last word here.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace tolvar
