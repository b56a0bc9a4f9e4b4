#include "analyzer/metadata.hpp"

#include "analyzer/engine.hpp"

namespace tolvar {

Metadata Metadata::missing(std::filesystem::path path) {
    Metadata m;
    m.path = std::move(path);
    return m;
}
bool Metadata::is_valid() const { return exists && !parse_failure && raw_json.has_value(); }
const Value* Metadata::get(std::string_view key) const { return raw_json ? raw_json->find(key) : nullptr; }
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

ShellVersion parse_version_string(std::string_view text) { throw InvalidShellVersion(std::string(text)); }
bool validate_uuid(std::string_view) { return false; }
Metadata parse_metadata(const std::filesystem::path& metadata_path, const PathMapper&, const AnalysisLimits&) {
    return Metadata::missing(metadata_path);
}
std::set<int> metadata_target_versions(const Metadata&) { return {}; }

}  // namespace tolvar
