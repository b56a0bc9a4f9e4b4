#pragma once
// Size, line and identifier statistics of one file, read by the obfuscation
// rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/facts/base.hpp"
#include "analyzer/file/collectors.hpp"

namespace tolvar {

struct FileShapeFact {
    static constexpr const char* NAME = "FileShapeFact";
    std::int64_t file_size_bytes = 0;          // the text's UTF-8 length
    std::int64_t non_empty_line_count = 0;     // lines holding anything but whitespace
    std::int64_t scored_identifier_count = 0;  // identifier occurrences scored
    // Share of scored occurrences 1 or 2 characters long; absent when none are scored.
    std::optional<double> short_identifier_ratio;
    // Mean length in code points of the scored occurrences; absent when none are scored.
    std::optional<double> avg_identifier_length;
};

// Scores every identifier occurrence except the conventional short names
// (loop counters, error and callback parameters, coordinates and the like),
// which would make ordinary code look mangled.
class FileShapeFactBuilder final : public FileFactBuilder<FileShapeFact> {
public:
    FileShapeFact build(const FileFactContext& ctx) const override;
};

// The statistics of a text and its identifier list (the builder's work).
FileShapeFact file_shape_of(std::string_view text, const std::vector<std::string>& identifiers);
FileShapeFact file_shape_of(std::string_view text, const IdentifierList& identifiers);

}  // namespace tolvar
