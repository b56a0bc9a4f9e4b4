/*
 * Writes a Value as text by appending to one string that render_value owns. append_value picks the
 * notation from the type held and calls itself for array items and object members, so its
 * recursion is as deep as the data is nested. Strings and object keys share append_quoted, which
 * escapes what would not show, and doubles go through append_double.
 */
#include "models/render.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <utf8proc.h>

namespace tolvar {
namespace {

// Decides by Unicode general category. The plain space is accepted first because its category, ZS,
// is refused below; a no-break space U+00A0 is in the same category and so gets escaped.
bool is_printable(std::int32_t cp) {
    if (cp == ' ') return true;
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS: return false;
        default: return true;
    }
}

void append_hex_escape(std::string& out, char kind, std::uint32_t cp, int width) {
    char buf[16];
    // The width is a minimum filled with zeros, so kind 'x', code 7 and width 2 give \x07. The
    // longest form used, \U with eight digits, needs 11 bytes with its terminator.
    std::snprintf(buf, sizeof buf, "\\%c%0*x", kind, width, static_cast<unsigned>(cp));
    out += buf;
}

void append_code_point_escape(std::string& out, std::uint32_t cp) {
    if (cp <= 0xFF)
        append_hex_escape(out, 'x', cp, 2);
    else if (cp <= 0xFFFF)
        append_hex_escape(out, 'u', cp, 4);
    else
        append_hex_escape(out, 'U', cp, 8);
}

// A UTF-16 surrogate encoded like any other code point (ED A0..BF 80..BF),
// as a JSON reader may produce for a lone "\ud800" escape. Strict UTF-8
// decoding rejects it, but it is shown as the code point it stands for.
std::int32_t encoded_surrogate(std::string_view s, std::size_t i) {
    // Three bytes must remain from i on; -1 means there is no surrogate here.
    if (i + 2 >= s.size()) return -1;
    auto b0 = static_cast<unsigned char>(s[i]);
    auto b1 = static_cast<unsigned char>(s[i + 1]);
    auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return -1;
    // The lead byte ED supplies 0xD000 and the other two bytes six bits each: ED A0 80 gives
    // 0xD000, 0x800 and 0, which make U+D800.
    return 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

void append_quoted(std::string& out, std::string_view s) {
    // Single quotes are the default. Double quotes are used only when the text has a single quote
    // and no double one, so it's becomes "it's" with nothing to escape. With both kinds present,
    // single quotes enclose the text and those inside it get a backslash.
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    const char quote = (has_single && !has_double) ? '"' : '\'';
    out += quote;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i);
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t len = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (len <= 0) {
            // This test has to precede the single-byte fallback, which would otherwise show one
            // surrogate as three separate \x escapes.
            if (std::int32_t sur = encoded_surrogate(s, i); sur >= 0) {
                append_code_point_escape(out, static_cast<std::uint32_t>(sur));
                i += 3;
            } else {
                // A byte that starts no valid UTF-8 sequence.
                append_hex_escape(out, 'x', static_cast<unsigned char>(s[i]), 2);
                i += 1;
            }
            continue;
        }
        if (cp == '\\') {
            out += "\\\\";
        } else if (cp == quote) {
            out += '\\';
            out += quote;
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (!is_printable(cp)) {
            append_code_point_escape(out, static_cast<std::uint32_t>(cp));
        } else {
            // Printable characters are copied as their original bytes, so non-ASCII text stays
            // readable.
            out.append(s.substr(i, static_cast<std::size_t>(len)));
        }
        i += static_cast<std::size_t>(len);
    }
    out += quote;
}

// The shortest text that reads back as the same double: plain decimal for
// decimal exponents from -4 to 15 (always with a fractional part), otherwise
// mantissa, "e", sign and at least two exponent digits.
void append_double(std::string& out, double d) {
    // NaN and the infinities must leave early, since the code below expects digits and an exponent
    // to split.
    if (std::isnan(d)) {
        out += "nan";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-inf" : "inf";
        return;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    // Splits the text into bare digits and a power of ten, with the point understood after the
    // first digit: 1234.5 arrives as 1.2345e+03 and becomes digits 12345 and exponent 3.
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars does not accept a leading plus sign.
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    // A single digit gets no point here: 1e16 gives 1e+16, while 1.5e-7 gives 1.5e-07.
    if (exponent < -4 || exponent >= 16) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char exp_buf[16];
        std::snprintf(exp_buf, sizeof exp_buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp_buf;
    } else if (exponent < 0) {
        out += "0.";
        // The first digit stands at decimal place -exponent, so one zero fewer goes before it:
        // 0.00123 has digits 123 and exponent -3, hence two zeros.
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // Number of digits before the point. 1500 has digits 15 and exponent 3, so int_len is 4
        // and two zeros are added to give 1500.0; 12.5 has digits 125 and int_len 2, so the digits
        // are cut after 12. Zero comes out as 0.0.
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_len);
            out += '.';
            out.append(digits, int_len);
        }
    }
}

void append_value(std::string& out, const Value& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "None";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += v ? "True" : "False";
            } else if constexpr (std::is_same_v<T, Integer>) {
                // The digits are already text, so integers beyond 64 bits print without loss.
                out += v.digits;
            } else if constexpr (std::is_same_v<T, double>) {
                append_double(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                append_quoted(out, v);
            } else if constexpr (std::is_same_v<T, Array>) {
                out += '[';
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out += ", ";
                    append_value(out, v[i]);
                }
                out += ']';
            } else {
                // Objects land here by elimination, so a type added to Value needs its own branch
                // above.
                out += '{';
                bool first = true;
                for (const auto& [key, member] : v.members) {
                    if (!first) out += ", ";
                    first = false;
                    append_quoted(out, key);
                    out += ": ";
                    append_value(out, member);
                }
                out += '}';
            }
        },
        value.data);
}

}  // namespace

std::string render_value(const Value& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace tolvar
