#include "analyzer/facts/file_shape.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <utf8proc.h>

#include "models/text.hpp"

namespace tolvar {

namespace {

constexpr std::array<std::string_view, 13> CONVENTIONAL_SHORT_NAMES = {"_", "e", "i", "j", "k", "n", "p",
                                                                       "r", "s", "t", "v", "x", "y"};

bool is_conventional_short_name(std::string_view name) {
    // Asked for every identifier of a file; every such name is one byte long.
    if (name.size() != 1) return false;
    for (std::string_view n : CONVENTIONAL_SHORT_NAMES)
        if (n == name) return true;
    return false;
}

// What each ASCII byte is to a line count, from the same predicates as for
// any code point: filled once, read for nearly every byte of a file.
enum AsciiClass : std::uint8_t { CONTENT, SPACE, LINE_BREAK };
const std::array<AsciiClass, 0x80>& ascii_classes() {
    static const std::array<AsciiClass, 0x80> classes = [] {
        std::array<AsciiClass, 0x80> out{};
        for (std::int32_t c = 0; c < 0x80; ++c)
            out[c] = is_line_break(c) ? LINE_BREAK : is_unicode_space(c) ? SPACE : CONTENT;
        return out;
    }();
    return classes;
}

std::int64_t count_non_empty_lines(std::string_view text) {
    const std::array<AsciiClass, 0x80>& classes = ascii_classes();
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    std::int64_t count = 0;
    bool line_has_content = false;
    for (utf8proc_ssize_t at = 0; at < size;) {
        // Once a line has content, printable ASCII (space included) changes
        // nothing until the line ends: it is passed over in a tight loop.
        if (line_has_content) {
            // Eight bytes at a time while none is below 0x20 or above 0x7E.
            constexpr std::uint64_t ONES = 0x0101010101010101u;
            constexpr std::uint64_t HIGHS = 0x8080808080808080u;
            while (at + 8 <= size) {
                std::uint64_t word;
                std::memcpy(&word, bytes + at, sizeof word);
                const std::uint64_t below = (word - ONES * 0x20) & ~word & HIGHS;
                const std::uint64_t above = ((word + ONES * (0x7F - 0x7E)) | word) & HIGHS;
                if (below | above) break;
                at += 8;
            }
            while (at < size && static_cast<unsigned>(bytes[at] - 0x20) < 0x5Fu) ++at;
            if (at == size) break;
        }
        utf8proc_int32_t c = bytes[at];
        // An ASCII byte is its own code point; only the others are decoded.
        if (c < 0x80) {
            const AsciiClass kind = classes[c];
            if (kind == LINE_BREAK) {
                count += line_has_content;
                line_has_content = false;
            } else if (kind == CONTENT) {
                line_has_content = true;
            }
            ++at;
            continue;
        }
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &c);
        if (length <= 0) {  // not UTF-8: a byte that is no whitespace
            length = 1;
            c = -1;
        }
        if (c >= 0 && is_line_break(c)) {
            count += line_has_content;
            line_has_content = false;
        } else if (c < 0 || !is_unicode_space(c)) {
            line_has_content = true;
        }
        at += length;
    }
    return count + line_has_content;
}

std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The shape of a text with the given identifiers, each name with the number
// of times it is used.
template <typename Count> FileShapeFact shape_of(std::string_view text, const std::vector<std::string>& names,
                                                Count count_of) {
    FileShapeFact fact;
    fact.file_size_bytes = static_cast<std::int64_t>(text.size());
    fact.non_empty_line_count = count_non_empty_lines(text);
    std::int64_t scored = 0;
    std::int64_t short_count = 0;
    std::int64_t total_length = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (is_conventional_short_name(names[i])) continue;
        const auto uses = static_cast<std::int64_t>(count_of(i));
        const auto length = static_cast<std::int64_t>(code_points(names[i]));
        scored += uses;
        if (length == 1 || length == 2) short_count += uses;
        total_length += length * uses;
    }
    fact.scored_identifier_count = scored;
    if (scored > 0) {
        fact.short_identifier_ratio = static_cast<double>(short_count) / static_cast<double>(scored);
        fact.avg_identifier_length = static_cast<double>(total_length) / static_cast<double>(scored);
    }
    return fact;
}

}  // namespace

FileShapeFact file_shape_of(std::string_view text, const std::vector<std::string>& identifiers) {
    return shape_of(text, identifiers, [](std::size_t) { return 1; });
}

FileShapeFact file_shape_of(std::string_view text, const IdentifierList& identifiers) {
    // Each distinct name is measured once: a file uses most names many times.
    const std::vector<uint32_t> counts = identifiers.use_counts();
    return shape_of(text, identifiers.distinct(), [&](std::size_t i) { return counts[i]; });
}

FileShapeFact FileShapeFactBuilder::build(const FileFactContext& ctx) const {
    return file_shape_of(ctx.file.text, ctx.file.identifiers);
}

}  // namespace tolvar
