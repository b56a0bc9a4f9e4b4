#include "analyzer/evidence.hpp"

#include <utf8proc.h>

#include "models/text.hpp"

namespace tolvar {

std::string truncate_code_points(std::string_view text, std::size_t limit) {
    // A code point takes a byte at least: text no longer than the limit in
    // bytes is kept whole without counting.
    if (text.size() <= limit) return std::string(text);
    std::size_t count = 0, i = 0;
    while (i < text.size()) {
        if (count == limit) return std::string(text.substr(0, i));
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t step = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        i += step;
        ++count;
    }
    return std::string(text);
}

Evidence display_evidence(const std::filesystem::path& path, const PathMapper& mapper, std::optional<std::int64_t> line,
                          std::string snippet) {
    return Evidence{mapper.package_path(path), line, std::move(snippet)};
}

Evidence import_evidence(const std::filesystem::path& path, const PathMapper& mapper, const JSImport& record) {
    return import_evidence(mapper.package_path(path), record);
}

Evidence import_evidence(std::string package_path, const JSImport& record) {
    return Evidence{std::move(package_path), record.line, truncate_code_points(record.snippet, SNIPPET_LIMIT)};
}

Evidence node_evidence(const std::filesystem::path& path, std::string_view text, TSNode node,
                       const PathMapper& mapper) {
    return node_evidence(mapper.package_path(path), text, node);
}

Evidence node_evidence(std::string package_path, std::string_view text, TSNode node) {
    return Evidence{std::move(package_path), static_cast<std::int64_t>(ts_node_start_point(node).row) + 1,
                    format_node_snippet(text, node)};
}

namespace {

bool all_unicode_space(std::string_view s) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t pos = 0, len = static_cast<utf8proc_ssize_t>(s.size());
    while (pos < len) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, len - pos, &cp);
        if (n <= 0 || !is_unicode_space(cp)) return false;
        pos += n;
    }
    return true;
}

}  // namespace

std::string format_node_snippet(std::string_view text, TSNode node, std::size_t limit) {
    std::size_t start = std::min<std::size_t>(ts_node_start_byte(node), text.size());
    std::size_t end = std::min<std::size_t>(std::max<std::size_t>(ts_node_end_byte(node), start), text.size());
    // No more than `limit` code points of at most four bytes each are kept,
    // so a large node is cut before it is copied: evidence of nested nodes
    // costs the snippet's size, not the nodes' sizes. The node's rows and
    // start column tell whether it spans lines and where its first line
    // starts, without scanning the text.
    const std::size_t keep = limit > (end - start) / 4 ? end - start : limit * 4;
    std::string_view body = text.substr(start, keep);
    if (ts_node_end_point(node).row == ts_node_start_point(node).row) return truncate_code_points(body, limit);
    std::size_t column = std::min<std::size_t>(ts_node_start_point(node).column, start);
    std::string_view lead = text.substr(start - column, column);
    std::string snippet;
    if (!lead.empty() && all_unicode_space(lead)) snippet.append(lead);
    snippet.append(body);
    return truncate_code_points(snippet, limit);
}

}  // namespace tolvar
