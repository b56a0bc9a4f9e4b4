#pragma once
// The records in which an analysis reports what it found, and the limits that
// bound one analysis.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/value.hpp"

namespace tolvar {

inline constexpr const char* SPEC_VERSION = "2026-04-02";

struct Evidence {
    std::string path;
    std::optional<std::int64_t> line;
    std::optional<std::string> snippet;
    bool operator==(const Evidence&) const = default;
};

// How a report shows the package-relative paths that evidence holds: bare
// (the default, and the library's "embedded" mode), after an archive's path
// and ":", or joined to a directory's path.
struct PathDisplay {
    enum class Form { BARE, ARCHIVE, DIRECTORY };
    Form form = Form::BARE;
    std::string base;  // the input path as shown; unused when bare

    std::string path(const std::string& package_path) const;
    // The package root itself: "." when bare, else the base.
    std::string root() const;
    bool operator==(const PathDisplay&) const = default;
};

struct Finding {
    std::string rule_id;
    std::string title;
    std::string severity;
    std::string message;
    std::vector<Evidence> evidence;
    std::string source_url;
    std::string source_section;

    // Evidence paths are shown through `display`.
    Value to_dict(const PathDisplay& display = {}) const;
    bool operator==(const Finding&) const = default;
};

struct AnalysisResult {
    std::string spec_version = SPEC_VERSION;
    Object summary;
    std::vector<Finding> findings;
    Object artifacts;
    // How the evidence paths of the findings are shown.
    PathDisplay display;

    Value to_dict() const;
};

struct AnalysisLimits {
    std::int64_t max_files = 5000;
    std::int64_t max_file_size_bytes = 10485760;
    std::int64_t max_total_file_bytes = 52428800;
    std::int64_t max_zip_members = 5000;
    std::int64_t max_zip_uncompressed_bytes = 52428800;
    std::int64_t max_zip_compression_ratio = 1000;
};

}  // namespace tolvar
