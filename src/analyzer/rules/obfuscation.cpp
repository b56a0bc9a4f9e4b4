/*
 * Judges a script by its measured shape alone, without looking at its text. Files under a minimum
 * size are skipped; the rest go through two independent tests, one on identifier lengths and one
 * on how few lines hold the content, so one file can receive both findings under the same rule
 * code.
 */
#include "analyzer/rules/obfuscation.hpp"

#include <charconv>
#include <string>

namespace tolvar {

namespace {

constexpr std::int64_t MIN_FILE_BYTES = 500;
constexpr double SHORT_IDENT_RATIO = 0.55;
constexpr std::int64_t MIN_IDENT_COUNT = 25;
constexpr std::int64_t MINIFIED_LINE_BYTES = 500;
constexpr std::int64_t MINIFIED_MAX_LINES = 4;

// Fixed-point text with the given number of decimals, rounded from the exact
// binary value as printf's "%.Nf" rounds, and independent of the locale.
std::string fixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so with sign and point there is room for
    // 89 decimals; the callers ask for 0 or 1.
    char buffer[400];  // room for any double in fixed notation
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

// Rounds to a whole percent for display only, so 0.553 reads "55%"; the threshold is compared with
// the unrounded ratio.
std::string percent(double ratio) { return fixed(ratio * 100.0, 0) + "%"; }

}  // namespace

void ObfuscationRule::check(const JSFileFacts& facts, JSFileCheckContext& ctx) const {
    const auto& file_shape = facts.get<FileShapeFact>();
    if (file_shape.file_size_bytes < MIN_FILE_BYTES) return;
    check_name_mangling(file_shape, ctx);
    check_minified_layout(file_shape, ctx);
}

void ObfuscationRule::check_name_mangling(const FileShapeFact& file_shape, JSFileCheckContext& ctx) const {
    if (file_shape.scored_identifier_count < MIN_IDENT_COUNT) return;
    // Both optionals are dereferenced below, so a missing measurement ends the test without a
    // finding.
    if (!file_shape.short_identifier_ratio || !file_shape.avg_identifier_length) return;
    const double ratio = *file_shape.short_identifier_ratio;
    // A ratio of exactly 0.55 is reported.
    if (ratio < SHORT_IDENT_RATIO) return;
    const std::string ratio_text = percent(ratio);
    const std::string snippet = "short identifier ratio: " + ratio_text +
                                ", identifiers scored: " + std::to_string(file_shape.scored_identifier_count);
    ctx.add_finding(R::EGO_A_001,
                    "File appears obfuscated: " + ratio_text + " of identifiers are 1\u20132 characters (avg length " +
                        fixed(*file_shape.avg_identifier_length, 1) + ").",
                    {ctx.display_evidence(std::nullopt, snippet)});
}

void ObfuscationRule::check_minified_layout(const FileShapeFact& file_shape, JSFileCheckContext& ctx) const {
    if (file_shape.non_empty_line_count > MINIFIED_MAX_LINES) return;
    // The bound is 500 * 4 = 2000 bytes whatever the actual line count: a single line of 1900
    // bytes is not reported, four lines totalling 2000 are.
    if (file_shape.file_size_bytes < MINIFIED_LINE_BYTES * MINIFIED_MAX_LINES) return;
    const std::string bytes = std::to_string(file_shape.file_size_bytes);
    const std::string lines = std::to_string(file_shape.non_empty_line_count);
    ctx.add_finding(R::EGO_A_001, "File appears minified: " + bytes + " bytes compressed into " + lines + " line(s).",
                    {ctx.display_evidence(std::nullopt, "file size: " + bytes + " bytes, non-empty lines: " + lines)});
}

}  // namespace tolvar
