#pragma once
// metadata.json: the parsed record and the readings derived from it.

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "models/records.hpp"
#include "models/value.hpp"

namespace tolvar {

class PathMapper;

// The platform domain that extension uuids may not claim.
inline constexpr const char* RESERVED_PLATFORM_DOMAIN = "gnome.org";

struct MetadataParseFailure {
    std::string kind;  // "utf8", "json" or "shape"
    Evidence evidence;
    std::optional<std::string> details;
};

struct Metadata {
    std::filesystem::path path;
    bool exists = false;
    std::optional<Object> raw_json;
    std::optional<MetadataParseFailure> parse_failure;

    static Metadata missing(std::filesystem::path path);
    bool is_valid() const;
    // The top-level member, or nullptr.
    const Value* get(std::string_view key) const;
    std::optional<std::string> uuid() const;
    const Array* shell_versions() const;
    const Array* session_modes() const;
    const Object* donations() const;
};

class InvalidShellVersion : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// (major, minor, point); -1 when absent, -4/-3/-2 for alpha/beta/rc.
struct ShellVersion {
    long long major = 0;
    long long minor = -1;
    long long point = -1;
    bool operator==(const ShellVersion&) const = default;
};

ShellVersion parse_version_string(std::string_view text);
bool validate_uuid(std::string_view text);
Metadata parse_metadata(const std::filesystem::path& metadata_path, const PathMapper& mapper,
                        const AnalysisLimits& limits);
std::set<int> metadata_target_versions(const Metadata& metadata);

}  // namespace tolvar
