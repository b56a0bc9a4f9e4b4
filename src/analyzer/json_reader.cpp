/*
 * Parses one JSON text into a Value in a single forward pass over a byte offset, without
 * recursion. Reader::read skips white space and hands over to read_value_tree, which asks
 * open_or_scalar for the next piece: a scalar or an empty container comes back finished, while a
 * container with members is pushed on a stack of frames that collect them. Each finished value
 * goes into the top frame, and a closing bracket turns that frame into the next finished value,
 * until the stack is empty. Syntax errors are thrown with their offset, so no partial value is
 * returned.
 */
#include "analyzer/json_reader.hpp"

#include <locale.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tolvar {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit, which read_hex4 turns into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; read_string_body sees to both
// before it calls. U+00E9, for example, takes the two-byte branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decimal text to double independent of the process locale. Out-of-range
// magnitudes become infinity or zero, as a decimal reader rounds them.
double decimal_to_double(const std::string& text) {
    // Created on the first call and kept for the life of the process. Under a process locale with
    // a decimal comma, plain strtod would stop at the point of "1.5" and give 1.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

// An array or object still open, with its members so far.
struct Frame {
    bool is_object = false;
    Array array;
    Object object;
    // Maps a key to its index in object.members, so a repeated key is found without searching the
    // members.
    std::unordered_map<std::string, std::size_t> key_index;
    std::string pending_key;

    void add(Value value) {
        if (!is_object) {
            array.push_back(std::move(value));
            return;
        }
        // try_emplace copies pending_key, which leaves it intact to be moved into the member list
        // on insertion. For {"a":1,"b":2,"a":3} the second "a" finds index 0 and overwrites the
        // value there, giving a=3, b=2.
        auto [it, inserted] = key_index.try_emplace(pending_key, object.members.size());
        if (inserted)
            object.members.emplace_back(std::move(pending_key), std::move(value));
        else
            object.members[it->second].second = std::move(value);
    }
    // Moves the members out, so the frame is fit only to be popped afterwards.
    Value close() { return is_object ? Value(std::move(object)) : Value(std::move(array)); }
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Value read() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            throw JsonSyntaxError("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
        skip_space();
        Value result = read_value_tree();
        skip_space();
        // Leftover text is caught here, not in the value readers: "01" is read as the number 0 and
        // then fails at offset 1.
        if (pos_ != text_.size()) throw JsonSyntaxError("Extra data", pos_);
        return result;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<Frame> stack_;

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    void skip_space() {
        while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
    }
    // substr shortens the piece at the end of the text, so a word cut off there compares unequal.
    // The position must not lie beyond the end.
    bool starts_with(std::string_view word) const { return text_.substr(pos_, word.size()) == word; }

    // Reads one value, arrays and objects included, with an explicit stack.
    Value read_value_tree() {
        // For [1,[2]] the outer frame opens and takes 1; the comma leads back here, the inner
        // frame opens and takes 2; its bracket makes [2] the finished value, which the inner loop
        // adds to the outer frame; the last bracket empties the stack and the whole array is
        // returned.
        while (true) {
            std::optional<Value> done = open_or_scalar();
            if (!done) continue;  // a container opened; its first member follows
            Value value = std::move(*done);
            // Hand the finished value up until a container wants another member.
            while (true) {
                if (stack_.empty()) return value;
                // Fetched anew on each pass, since popping ends this reference and pushing another
                // frame may move the stack's storage.
                Frame& top = stack_.back();
                top.add(std::move(value));
                skip_space();
                char close = top.is_object ? '}' : ']';
                if (at(close)) {
                    ++pos_;
                    // The contents must be taken before pop_back destroys the frame that holds
                    // them.
                    value = top.close();
                    stack_.pop_back();
                    continue;
                }
                if (!at(',')) throw JsonSyntaxError("Expecting ',' delimiter", pos_);
                ++pos_;
                skip_space();
                // A comma commits to another member: [1,] then fails in open_or_scalar at offset
                // 3, and {"a":1,} fails in read_key at offset 7.
                if (top.is_object) read_key(top);
                break;
            }
        }
    }

    // At the start of a value: a scalar, an empty container, or a newly
    // opened container (pushed; no value yet).
    std::optional<Value> open_or_scalar() {
        if (pos_ >= text_.size()) throw JsonSyntaxError("Expecting value", pos_);
        char c = text_[pos_];
        if (c == '{' || c == '[') {
            // Tested before the push and before the empty case, so 1000 containers may be open at
            // once and one more is refused even if it is empty.
            if (stack_.size() >= JSON_MAX_DEPTH) throw JsonSyntaxError("Maximum nesting depth exceeded", pos_);
            ++pos_;
            skip_space();
            bool is_object = c == '{';
            // Empty containers are finished here because read_value_tree looks for a closing
            // bracket only after it has added a member.
            if (at(is_object ? '}' : ']')) {
                ++pos_;
                return is_object ? Value(Object{}) : Value(Array{});
            }
            stack_.emplace_back();
            stack_.back().is_object = is_object;
            if (is_object) read_key(stack_.back());
            return std::nullopt;
        }
        if (c == '"') {
            ++pos_;
            return Value(read_string_body(pos_ - 1));
        }
        // The words match as prefixes. In "nullx" the null is read and the x is left for the
        // caller, which reports it as extra data or as a missing comma.
        if (starts_with("null")) return (pos_ += 4, Value());
        if (starts_with("true")) return (pos_ += 4, Value(true));
        if (starts_with("false")) return (pos_ += 5, Value(false));
        if (starts_with("NaN")) return (pos_ += 3, Value(std::numeric_limits<double>::quiet_NaN()));
        if (starts_with("Infinity")) return (pos_ += 8, Value(std::numeric_limits<double>::infinity()));
        if (starts_with("-Infinity")) return (pos_ += 9, Value(-std::numeric_limits<double>::infinity()));
        // read_number leaves the position alone when it finds no number, so the error below points
        // at the start of the value.
        if (std::optional<Value> number = read_number()) return number;
        throw JsonSyntaxError("Expecting value", pos_);
    }

    // A member key and its ":" delimiter, leaving the position at the value.
    void read_key(Frame& frame) {
        if (!at('"')) throw JsonSyntaxError("Expecting property name enclosed in double quotes", pos_);
        ++pos_;
        frame.pending_key = read_string_body(pos_ - 1);
        skip_space();
        if (!at(':')) throw JsonSyntaxError("Expecting ':' delimiter", pos_);
        ++pos_;
        skip_space();
    }

    // The rest of a string whose opening quote is at `begin`.
    std::string read_string_body(std::size_t begin) {
        std::string out;
        while (true) {
            std::size_t run = pos_;
            while (pos_ < text_.size()) {
                // Without the unsigned cast, bytes from 0x80 up would be negative where char is
                // signed and would be refused as control characters.
                unsigned char c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\') break;
                if (c < 0x20) throw JsonSyntaxError("Invalid control character in string", pos_);
                ++pos_;
            }
            out.append(text_.substr(run, pos_ - run));
            if (pos_ >= text_.size()) throw JsonSyntaxError("Unterminated string", begin);
            if (text_[pos_] == '"') {
                ++pos_;
                return out;
            }
            // A backslash escape.
            std::size_t escape = pos_;
            ++pos_;
            if (pos_ >= text_.size()) throw JsonSyntaxError("Unterminated string", begin);
            char e = text_[pos_];
            if (e != 'u') {
                char decoded = 0;
                switch (e) {
                    case '"': decoded = '"'; break;
                    case '\\': decoded = '\\'; break;
                    case '/': decoded = '/'; break;
                    case 'b': decoded = '\b'; break;
                    case 'f': decoded = '\f'; break;
                    case 'n': decoded = '\n'; break;
                    case 'r': decoded = '\r'; break;
                    case 't': decoded = '\t'; break;
                    default: throw JsonSyntaxError("Invalid \\escape", escape);
                }
                out.push_back(decoded);
                ++pos_;
                continue;
            }
            ++pos_;
            char32_t cp = read_hex4(escape);
            if (is_high_surrogate(cp) && text_.substr(pos_, 2) == "\\u" && pos_ + 6 < text_.size()) {
                std::size_t second = pos_;
                pos_ += 2;
                char32_t low = read_hex4(second);
                if (is_low_surrogate(low)) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    pos_ = second;  // the second escape stands on its own
                }
            }
            // A joined pair is at least 0x10000 and passes this test unchanged.
            if (is_high_surrogate(cp) || is_low_surrogate(cp)) cp = 0xFFFD;
            append_utf8(out, cp);
        }
    }

    // Four hex digits of a \u escape that starts at `escape`. At least one
    // character must follow them, since the string still has to be closed.
    char32_t read_hex4(std::size_t escape) {
        if (pos_ + 4 >= text_.size()) throw JsonSyntaxError("Invalid \\uXXXX escape", escape);
        char32_t cp = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_value(text_[pos_ + i]);
            if (h < 0) throw JsonSyntaxError("Invalid \\uXXXX escape", escape);
            cp = (cp << 4) | static_cast<char32_t>(h);
        }
        pos_ += 4;
        return cp;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)? ; a fraction or exponent
    // that is not followed by digits is left unread.
    std::optional<Value> read_number() {
        // Scans with a local index and moves pos_ only once the number's extent is known.
        std::size_t start = pos_, i = pos_, n = text_.size();
        if (i < n && text_[i] == '-') ++i;
        if (i < n && text_[i] >= '1' && text_[i] <= '9') {
            while (i < n && is_digit(text_[i])) ++i;
        } else if (i < n && text_[i] == '0') {
            ++i;
        } else {
            return std::nullopt;
        }
        bool fractional = false;
        if (i + 1 < n && text_[i] == '.' && is_digit(text_[i + 1])) {
            fractional = true;
            i += 2;
            while (i < n && is_digit(text_[i])) ++i;
        }
        if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
            std::size_t e = i + 1;
            if (e < n && (text_[e] == '-' || text_[e] == '+')) ++e;
            std::size_t digits = e;
            while (e < n && is_digit(text_[e])) ++e;
            // Without digits the exponent is not taken: "1e+" yields the integer 1 and leaves "e+"
            // for the caller to reject.
            if (e > digits) {
                fractional = true;
                i = e;
            }
        }
        pos_ = i;
        std::string number(text_.substr(start, i - start));
        if (fractional) return Value(decimal_to_double(number));
        // An integer zero carries no sign here, while "-0.0" has gone through the double path
        // above and keeps it.
        if (number == "-0") number = "0";
        return Value(Integer{std::move(number)});
    }
};

}  // namespace

Value read_json(std::string_view text) { return Reader(text).read(); }

}  // namespace tolvar
