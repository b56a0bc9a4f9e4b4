#pragma once
// Turning files, lines, import records and syntax nodes into evidence.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "analyzer/package.hpp"
#include "ast/imports.hpp"
#include "models/records.hpp"

namespace tolvar {

inline constexpr std::size_t SNIPPET_LIMIT = 300;

Evidence display_evidence(const std::filesystem::path& path, const PathMapper& mapper,
                          std::optional<std::int64_t> line = std::nullopt, std::string snippet = "");
Evidence import_evidence(const std::filesystem::path& path, const PathMapper& mapper, const JSImport& record);
Evidence node_evidence(const std::filesystem::path& path, std::string_view text, TSNode node, const PathMapper& mapper);
// The same for a path already made package-relative.
Evidence import_evidence(std::string package_path, const JSImport& record);
Evidence node_evidence(std::string package_path, std::string_view text, TSNode node);

// The node's source text, led by the whitespace before it on its first line
// when the text spans lines, cut to `limit` code points.
std::string format_node_snippet(std::string_view text, TSNode node, std::size_t limit = SNIPPET_LIMIT);

// The first `limit` code points of UTF-8 text.
std::string truncate_code_points(std::string_view text, std::size_t limit);

}  // namespace tolvar
