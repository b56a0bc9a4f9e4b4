#include "cli/report.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "models/render.hpp"

namespace tolvar {
namespace {

// A summary value as it reads in running text: strings bare, anything else
// in the value notation.
std::string plain_text(const Value* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return value->as_string();
    return render_value(*value);
}

void append_byte_escape(std::string& out, unsigned char byte) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0xF];
}

// The text with its control characters (U+0000 to U+001F, U+007F to U+009F)
// escaped, so that text from a package (a file name, a line of its code)
// cannot start a report line of its own or send a terminal escape. Line feed,
// carriage return and tab read as "\n", "\r" and "\t" (tab only when
// `keep_tab` is false), any other as "\x" and two hex digits; a byte that
// starts no valid UTF-8 sequence is shown the same way.
std::string escape_controls(std::string_view text, bool keep_tab) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        utf8proc_int32_t cp = -1;
        const utf8proc_ssize_t len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                                      static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        if (len <= 0) {
            append_byte_escape(out, byte);
            ++i;
            continue;
        }
        if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += keep_tab ? "\t" : "\\t";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            append_byte_escape(out, static_cast<unsigned char>(cp));
        } else {
            out.append(text.substr(i, static_cast<std::size_t>(len)));
        }
        i += static_cast<std::size_t>(len);
    }
    return out;
}

std::string evidence_location(const PathDisplay& display, const Evidence& evidence) {
    std::string path = escape_controls(display.path(evidence.path), false);
    if (!evidence.line) return path;
    return path + ":" + std::to_string(*evidence.line);
}

// Length of the line boundary starting at `i`, or 0: line feed, carriage
// return (alone or before a line feed), vertical tab, form feed, U+001C to
// U+001E, next line U+0085, line separator U+2028, paragraph separator U+2029.
std::size_t line_boundary_at(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    if (c == '\n' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto c2 = static_cast<unsigned char>(text[i + 2]);
        if (c2 == 0xA8 || c2 == 0xA9) return 3;
    }
    return 0;
}

// The lines of a text; a boundary at the very end starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (std::size_t len = line_boundary_at(text, i)) {
            lines.push_back(text.substr(start, i - start));
            i += len;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The snippet without its trailing line feeds; empty when there is nothing
// to show.
std::string_view format_snippet(const std::optional<std::string>& snippet) {
    if (!snippet) return {};
    std::string_view text = *snippet;
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

// The terminal colour of a severity: red for errors, magenta for warnings,
// cyan for what needs a reviewer's look.
const char* severity_color(const std::string& severity) {
    if (severity == "error") return "\x1b[1;31m";
    if (severity == "warning") return "\x1b[1;35m";
    return "\x1b[1;36m";
}

constexpr const char* BOLD = "\x1b[1m";
constexpr const char* RESET = "\x1b[0m";

void render_finding(const PathDisplay& display, const Finding& finding, bool color, std::vector<std::string>& lines) {
    if (color)
        lines.push_back(BOLD + finding.rule_id + RESET + "  " + severity_color(finding.severity) + finding.severity +
                        RESET);
    else
        lines.push_back(finding.rule_id + "  " + finding.severity);
    lines.push_back(escape_controls(finding.message, true));
    lines.emplace_back();

    if (!finding.evidence.empty()) {
        const Evidence& primary = finding.evidence.front();
        const std::string primary_location = evidence_location(display, primary);
        lines.push_back("  --> " + primary_location);

        std::string_view snippet = format_snippet(primary.snippet);
        if (!snippet.empty() && primary.line) {
            lines.emplace_back("  |");
            for (std::string_view line : split_lines(snippet)) lines.push_back("  | " + escape_controls(line, true));
            lines.emplace_back("  |");
        }

        std::unordered_set<std::string> listed{primary_location};
        for (std::size_t i = 1; i < finding.evidence.size(); ++i) {
            std::string location = evidence_location(display, finding.evidence[i]);
            if (!listed.insert(location).second) continue;
            if (!lines.back().empty()) lines.emplace_back();
            lines.push_back("  = also: " + location);
        }
    }

    if (!lines.back().empty()) lines.emplace_back();
    lines.push_back("  = rule: " + finding.title);
    if (!finding.source_url.empty()) {
        if (!finding.source_section.empty()) {
            lines.push_back("  = help: " + finding.source_section);
            lines.push_back("    " + finding.source_url);
        } else {
            lines.push_back("  = help: " + finding.source_url);
        }
    }
}

using OrderedJson = nlohmann::ordered_json;

OrderedJson to_json(const Value& value);

// Whole numbers are written exactly when they fit 64 bits (signed or
// unsigned); larger ones become the nearest double, since the JSON writer
// holds numbers in machine types.
OrderedJson integer_to_json(const Integer& integer) {
    if (auto v = integer.to_int64()) return OrderedJson(*v);
    std::string_view digits = integer.digits;
    if (!digits.empty() && digits.front() != '-') {
        std::uint64_t u = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
        if (ec == std::errc() && ptr == digits.data() + digits.size()) return OrderedJson(u);
    }
    return OrderedJson(std::strtod(integer.digits.c_str(), nullptr));
}

OrderedJson to_json(const Value& value) {
    return std::visit(
        [](const auto& v) -> OrderedJson {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return OrderedJson(nullptr);
            } else if constexpr (std::is_same_v<T, Integer>) {
                return integer_to_json(v);
            } else if constexpr (std::is_same_v<T, Array>) {
                OrderedJson array = OrderedJson::array();
                for (const Value& item : v) array.push_back(to_json(item));
                return array;
            } else if constexpr (std::is_same_v<T, Object>) {
                OrderedJson object = OrderedJson::object();
                for (const auto& [key, member] : v.members) object[key] = to_json(member);
                return object;
            } else {
                // bool, double (non-finite ones are written as null), string
                return OrderedJson(v);
            }
        },
        value.data);
}

}  // namespace

std::string render_text_report(const AnalysisResult& result, bool color) {
    std::int64_t errors = 0;
    std::int64_t warnings = 0;
    for (const Finding& finding : result.findings) {
        if (finding.severity == "error") ++errors;
        if (finding.severity == "warning") ++warnings;
    }
    std::vector<std::string> lines;
    lines.push_back("tolvar: " + plain_text(result.summary.find("status")) + " (" +
                    plain_text(result.summary.find("finding_count")) + " findings, " + std::to_string(errors) +
                    " errors, " + std::to_string(warnings) + " warnings)");
    lines.emplace_back();
    for (std::size_t i = 0; i < result.findings.size(); ++i) {
        if (i > 0) lines.emplace_back();
        render_finding(result.display, result.findings[i], color, lines);
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

std::string render_text_report_header(const std::string& path) {
    return "==> " + escape_controls(path, false) + " <==\n";
}

std::string render_json_report(const AnalysisResult& result) {
    // Invalid UTF-8 (only possible in file names) is written as U+FFFD.
    return to_json(result.to_dict()).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string render_json_line(const AnalysisResult& result) {
    return to_json(result.to_dict()).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace tolvar
