/*
 * Turns metadata.json into a record that holds either the parsed top-level object or a failure
 * with the evidence to report, and reads version numbers and uuids out of text. Reading a file
 * first settles which file really stands at the path, then loads its text and hands it to the JSON
 * step, which can also be called on its own. Bad content ends up in the record instead of an
 * exception, so callers check validity before relying on the getters. Version strings go through
 * one non-throwing parser, which the throwing variant and the collection of target versions share.
 * No state is kept between calls.
 */
#include "analyzer/metadata.hpp"

#include "models/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "analyzer/package.hpp"
#include "analyzer/evidence.hpp"
#include "analyzer/json_reader.hpp"
#include "analyzer/safety.hpp"
#include "models/errors.hpp"

namespace tolvar {

// Leaves `exists` false and sets no parse failure, which is how an absent file differs from one
// that was found but could not be parsed.
Metadata Metadata::missing(std::filesystem::path path) {
    Metadata m;
    m.path = std::move(path);
    return m;
}
bool Metadata::is_valid() const { return exists && !parse_failure && raw_json.has_value(); }
// An absent key and a record without parsed JSON both give nullptr. The pointer leads into
// `raw_json`, so it must not outlive this record.
const Value* Metadata::get(std::string_view key) const { return raw_json ? raw_json->find(key) : nullptr; }
// A "uuid" of another JSON type reads the same as an absent one; the typed getters below treat
// their keys likewise, so telling the two apart takes get().
std::optional<std::string> Metadata::uuid() const {
    const Value* v = get("uuid");
    if (v && v->is_string()) return v->as_string();
    return std::nullopt;
}
const Array* Metadata::shell_versions() const {
    const Value* v = get("shell-version");
    return v && v->is_array() ? &v->as_array() : nullptr;
}
const Array* Metadata::session_modes() const {
    const Value* v = get("session-modes");
    return v && v->is_array() ? &v->as_array() : nullptr;
}
const Object* Metadata::donations() const {
    const Value* v = get("donations");
    return v && v->is_object() ? &v->as_object() : nullptr;
}

namespace {

// White space as the integer reading strips it: ASCII controls 9-13 and
// 28-31, U+0085, the line and paragraph separators and every space separator.
bool is_integer_space(utf8proc_int32_t cp) {
    if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F)) return true;
    if (cp == 0x85 || cp == 0x2028 || cp == 0x2029) return true;
    return utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
}

// The value of a Unicode decimal digit, or -1. Decimal digits come in runs of
// ten from zero to nine, and adjacent runs each start with their zero.
int decimal_digit_value(utf8proc_int32_t cp) {
    if (cp >= '0' && cp <= '9') return cp - '0';
    if (cp < 0x80 || utf8proc_category(cp) != UTF8PROC_CATEGORY_ND) return -1;
    // Counts the decimal digits directly before this one. U+0665 has five before it and gives 5;
    // U+1D7D9 has eleven, because another run of ten adjoins its own, and 11 % 10 gives 1.
    int before = 0;
    while (utf8proc_category(cp - before - 1) == UTF8PROC_CATEGORY_ND) ++before;
    return before % 10;
}

// An integer text: optional white space, an optional sign, decimal digits
// (single underscores between them allowed), optional white space. Values
// beyond 64 bits saturate to the extreme of the same sign and parity.
std::optional<long long> read_integer_text(std::string_view text) {
    std::vector<utf8proc_int32_t> cps;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t pos = 0, len = static_cast<utf8proc_ssize_t>(text.size());
    while (pos < len) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, len - pos, &cp);
        // Malformed UTF-8 yields a negative length. Stopping here rejects the text and also keeps
        // `pos` from standing still or moving backwards.
        if (n <= 0) return std::nullopt;
        cps.push_back(cp);
        pos += n;
    }
    std::size_t b = 0, e = cps.size();
    while (b < e && is_integer_space(cps[b])) ++b;
    while (e > b && is_integer_space(cps[e - 1])) --e;
    bool negative = false;
    if (b < e && (cps[b] == '+' || cps[b] == '-')) negative = cps[b++] == '-';
    // Nothing is left for empty or blank text and for a lone sign, none of which is a number.
    if (b == e) return std::nullopt;
    constexpr unsigned long long LIMIT = 9223372036854775808ULL;  // 2^63
    unsigned long long magnitude = 0;
    // Starting as if an underscore had just been read rejects "_1" by the same test that rejects
    // "1__0"; "1_000" reads as 1000.
    bool saturated = false, previous_underscore = true;  // no leading underscore
    int last_digit = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (cps[i] == '_') {
            if (previous_underscore) return std::nullopt;
            previous_underscore = true;
            continue;
        }
        int d = decimal_digit_value(cps[i]);
        if (d < 0) return std::nullopt;
        previous_underscore = false;
        // Kept up to date even after saturation, since the parity of the whole number is that of
        // its last digit. The loop also runs on so that a bad character further along still
        // rejects the text.
        last_digit = d;
        if (!saturated) {
            // Tests before multiplying, so the product cannot wrap. With magnitude
            // 922337203685477580, a digit 8 passes and gives exactly 2^63, while a digit 9 lowers
            // the bound to 922337203685477579 and saturates.
            if (magnitude > (LIMIT - static_cast<unsigned long long>(d)) / 10)
                saturated = true;
            else
                magnitude = magnitude * 10 + static_cast<unsigned long long>(d);
        }
    }
    if (previous_underscore) return std::nullopt;  // trailing underscore
    bool odd = last_digit % 2 != 0;
    if (negative) {
        // 2^63 is handled here because its magnitude does not fit a long long before negation. It
        // ends in 8, so it takes the even extreme, which is its exact value.
        if (saturated || magnitude == LIMIT) {
            long long extreme = std::numeric_limits<long long>::min();  // even
            return odd ? extreme + 1 : extreme;
        }
        return -static_cast<long long>(magnitude);
    }
    // 9223372036854775808 is even and becomes 9223372036854775806; 9223372036854775809 is odd and
    // becomes 9223372036854775807. Version parsing depends on this parity for its even-minor test.
    if (saturated || magnitude >= LIMIT) {
        long long extreme = std::numeric_limits<long long>::max();  // odd
        return odd ? extreme : extreme - 1;
    }
    return static_cast<long long>(magnitude);
}

// The text's n-th line (1-based), lines split at LF, CR, CR LF, VT, FF,
// U+001C to U+001E, U+0085, U+2028 and U+2029; absent past the last line.
std::optional<std::string_view> nth_line(std::string_view text, std::int64_t n) {
    std::int64_t number = 1;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t boundary = 0;
        if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1C && c <= 0x1E)) {
            boundary = 1;
        } else if (c == '\r') {
            // CR LF has to count as one boundary, or each such line end would add an empty line
            // and shift the numbers after it.
            boundary = i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            boundary = 2;
        } else if (c == 0xE2 && text.substr(i + 1, 1) == "\x80" && i + 2 < text.size() &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            boundary = 3;
        }
        if (boundary == 0) {
            ++i;
            continue;
        }
        if (number == n) return text.substr(start, i - start);
        ++number;
        i += boundary;
        start = i;
    }
    if (start < text.size() && number == n) return text.substr(start);
    return std::nullopt;
}

// A line that does not exist gives an empty snippet. This happens when JSON breaks off right after
// a final newline, where the error's line is one past the last.
std::string line_snippet(std::string_view text, std::int64_t line) {
    std::optional<std::string_view> found = nth_line(text, line);
    return found ? truncate_code_points(*found, SNIPPET_LIMIT) : std::string();
}

// The words are Python's type names. "dict" is the fallback for whatever the tests above leave;
// the caller here has already ruled out objects.
const char* kind_word(const Value& value) {
    if (value.is_array()) return "list";
    if (value.is_string()) return "str";
    if (value.is_integer()) return "int";
    if (value.is_double()) return "float";
    if (value.is_bool()) return "bool";
    if (value.is_null()) return "NoneType";
    return "dict";
}

// `raw_json` stays empty, so is_valid() is false and the getters find nothing, while `exists`
// still says that a file was there.
Metadata failed(const std::filesystem::path& path, std::string kind, Evidence evidence,
                std::optional<std::string> details) {
    Metadata m;
    m.path = path;
    m.exists = true;
    m.parse_failure = MetadataParseFailure{std::move(kind), std::move(evidence), std::move(details)};
    return m;
}

}  // namespace

// "46.beta" gives (46, -3, -1), "3.38" gives (3, 38, -1) and "3.37.1" gives (3, 37, 1). "3.37" and
// "3" have no value.
std::optional<ShellVersion> try_parse_version_string(std::string_view text) {
    std::vector<std::string_view> parts = split_on(text, '.');
    if (parts.size() > 3) return std::nullopt;
    ShellVersion version;
    std::optional<long long> major = read_integer_text(parts[0]);
    if (!major) return std::nullopt;
    version.major = *major;
    if (parts.size() >= 2) {
        std::string_view label = parts[1];
        // The labels count only from major 40 on; "3.beta" falls through to the integer reading
        // and is rejected there.
        if (version.major >= 40 && label == "alpha") {
            version.minor = -4;
        } else if (version.major >= 40 && label == "beta") {
            version.minor = -3;
        } else if (version.major >= 40 && label == "rc") {
            version.minor = -2;
        } else {
            std::optional<long long> minor = read_integer_text(label);
            if (!minor) return std::nullopt;
            version.minor = *minor;
        }
    }
    // From 40 on a third part is accepted without being read, and `point` stays -1.
    if (parts.size() == 3 && version.major < 40) {
        std::optional<long long> point = read_integer_text(parts[2]);
        if (!point) return std::nullopt;
        version.point = *point;
    }
    if (parts.size() < 3 && version.major < 40) {
        // Old-style versions name an even (stable) minor.
        if (parts.size() == 1 || version.minor % 2 != 0) return std::nullopt;
    }
    return version;
}

ShellVersion parse_version_string(std::string_view text) {
    std::optional<ShellVersion> version = try_parse_version_string(text);
    if (!version) throw InvalidShellVersion("Invalid shell version: " + std::string(text));
    return *version;
}

bool validate_uuid(std::string_view text) {
    std::string_view body = text;
    // One final newline is dropped before the characters are checked, so "a@b\n" is judged as
    // "a@b".
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    if (body.empty()) return false;
    for (char c : body) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '@' || c == '.' || c == '_';
        if (!allowed) return false;
    }
    std::string_view domain = RESERVED_PLATFORM_DOMAIN;
    if (body.size() > domain.size() && body.substr(body.size() - domain.size()) == domain) {
        char before = body[body.size() - domain.size() - 1];
        if (before == '.' || before == '@') return false;
    }
    std::size_t at = text.find('@');
    return at != std::string_view::npos && at != 0;
}

Metadata parse_metadata_text(const std::filesystem::path& metadata_path, std::string_view text,
                             const PathMapper& mapper) {
    Value value;
    try {
        value = read_json(text);
    } catch (const JsonSyntaxError& error) {
        // Clamped so that the count below cannot run past the end of the text. The line is one
        // more than the newlines before the offset.
        std::size_t offset = std::min(error.offset, text.size());
        auto line = static_cast<std::int64_t>(1 + std::count(text.begin(), text.begin() + offset, '\n'));
        return failed(metadata_path, "json", display_evidence(metadata_path, mapper, line, line_snippet(text, line)),
                      error.description);
    }
    if (!value.is_object()) {
        return failed(metadata_path, "shape", display_evidence(metadata_path, mapper, 1, line_snippet(text, 1)),
                      std::string("top-level JSON value must be an object, got ") + kind_word(value));
    }
    Metadata m;
    m.path = metadata_path;
    m.exists = true;
    m.raw_json = std::move(value.as_object());
    return m;
}

namespace {

// The file whose text stands at `path`: the path itself, or for a link the
// file it leads to. Absent when nothing is there, or when the link leads
// nowhere or out of the package: a directory package must not make the
// report show a file beside it.
std::optional<std::filesystem::path> file_behind(const std::filesystem::path& path, const std::filesystem::path& root) {
    std::error_code ec;
    // Looks at the link itself without following it. A failed look counts as nothing being there.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(status)) return std::nullopt;
    if (!std::filesystem::is_symlink(status)) return path;
    // Resolves the whole chain of links and fails if the target does not exist, which covers
    // dangling links.
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    // A comparison of spelling only: below root "/pkg", "/pkg/data/m.json" gives "data/m.json" and
    // passes, "/etc/m.json" gives "../etc/m.json" and is refused. As the target is canonical, the
    // root has to be spelt without links for the two to match.
    const auto relative = target.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return target;
}

}  // namespace

// The record and its evidence name `metadata_path` even when the text came from a link's target,
// so reports show the path inside the package.
Metadata parse_metadata(const std::filesystem::path& metadata_path, const PathMapper& mapper,
                        const AnalysisLimits& limits) {
    const std::optional<std::filesystem::path> source = file_behind(metadata_path, mapper.root());
    if (!source) return Metadata::missing(metadata_path);
    std::string text;
    try {
        // Read below the root without following links: one put in place
        // after the look above fails the read rather than leading out.
        text = read_text_with_limit(mapper.root(), *source, limits);
    } catch (const DecodeError&) {
        return failed(metadata_path, "utf8",
                      display_evidence(metadata_path, mapper, std::nullopt, "Unable to decode file as UTF-8."),
                      std::nullopt);
    }
    return parse_metadata_text(metadata_path, text, mapper);
}

// Entries that are not strings or not valid versions are skipped without failing the rest, and
// repeated majors merge: ["45", "45.2", "3.38", "x"] gives {45}.
std::set<int> metadata_target_versions(const Metadata& metadata) {
    std::set<int> targets;
    if (!metadata.is_valid()) return targets;
    const Array* versions = metadata.shell_versions();
    if (!versions) return targets;
    for (const Value& element : *versions) {
        if (!element.is_string()) continue;
        std::optional<ShellVersion> version = try_parse_version_string(element.as_string());
        if (!version || version->major < 40) continue;
        // Capped before the cast, since a major may be as large as a long long: "99999999999" is
        // stored as INT_MAX.
        targets.insert(static_cast<int>(std::min<long long>(version->major, std::numeric_limits<int>::max())));
    }
    return targets;
}

}  // namespace tolvar
