#pragma once
// metadata.json: the parsed record and the readings derived from it.

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Reads "45", "46.beta", "3.38", "3.37.1", ... Throws InvalidShellVersion.
// Components beyond 64 bits saturate, keeping their sign and parity.
ShellVersion parse_version_string(std::string_view text);
// The same reading, with no value for an invalid text.
std::optional<ShellVersion> try_parse_version_string(std::string_view text);

// An extension uuid: letters, digits, "-", "@", "." and "_", with an "@" that
// is not the first character, not in the reserved platform domain.
bool validate_uuid(std::string_view text);

// Reads metadata.json at the path, a file of the package below
// `mapper.root()`. A link there is read at the file it leads to; one that
// leads nowhere or out of the package counts as a missing file. A missing
// file, text that is not UTF-8, invalid JSON and a top level that is not an
// object are recorded in the result; a file over the size limit throws
// AnalysisLimitError and other read errors propagate.
Metadata parse_metadata(const std::filesystem::path& metadata_path, const PathMapper& mapper,
                        const AnalysisLimits& limits);
// The JSON step of parse_metadata, on text already read from metadata_path.
Metadata parse_metadata_text(const std::filesystem::path& metadata_path, std::string_view text,
                             const PathMapper& mapper);

// The majors of 40 and later among the valid version strings of
// "shell-version" (majors beyond int range count as INT_MAX).
std::set<int> metadata_target_versions(const Metadata& metadata);

}  // namespace tolvar
