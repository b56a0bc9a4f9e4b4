#include "analyzer/rules/artifact.hpp"

#include <array>
#include <map>
#include <regex>
#include <string>

#include "analyzer/evidence.hpp"

namespace tolvar {

namespace {

constexpr std::size_t MAX_FILE_EVIDENCE = 10;
constexpr std::size_t MAX_UNREACHABLE_EVIDENCE = 20;
constexpr int COMPILED_SCHEMAS_FROM_VERSION = 45;
constexpr std::string_view COMPILED_SCHEMAS_NAME = "gschemas.compiled";
constexpr std::string_view SCHEMA_ID_BASE = "org.gnome.shell.extensions";
constexpr std::string_view SCHEMA_PATH_BASE = "/org/gnome/shell/extensions";

// Searched anywhere in a package path unless anchored; case-sensitive.
constexpr std::array<const char*, 8> UNNECESSARY_PATH_PATTERNS = {
    R"(/?po/)",
    R"(\.po$)",
    R"(\.pot$)",
    R"((^|/)screenshots(/|$))",
    R"((^|/)(__MACOSX|\.git)(/|$))",
    R"((^|/)\.(gitignore|editorconfig|eslintrc(\.[^.]+)?)$)",
    R"((^|/)(build|compile|deploy|install|release)([-_][^/]+)?\.sh$)",
    R"((^|/)(Makefile|meson\.build|package-lock\.json|yarn\.lock)$)",
};

const std::vector<std::regex>& unnecessary_path_regexes() {
    static const std::vector<std::regex> regexes = [] {
        std::vector<std::regex> out;
        for (const char* pattern : UNNECESSARY_PATH_PATTERNS)
            out.emplace_back(pattern, std::regex::ECMAScript | std::regex::optimize);
        return out;
    }();
    return regexes;
}

std::vector<Evidence> first(std::vector<Evidence> evidence, std::size_t limit) {
    if (evidence.size() > limit) evidence.resize(limit);
    return evidence;
}

void add_if_any(ExtensionCheckContext& ctx, RuleCode code, std::string message, std::vector<Evidence> evidence) {
    if (!evidence.empty()) ctx.add_finding(code, std::move(message), first(std::move(evidence), MAX_FILE_EVIDENCE));
}

Evidence package_path_evidence(const ExtensionCheckContext& ctx, const PackageFile& file) {
    return ctx.display_evidence(file.path, std::nullopt, truncate_code_points(file.package_path, SNIPPET_LIMIT));
}

void check_files(const ExtensionModel& model, const ExtensionArtifactFact& artifacts, ExtensionCheckContext& ctx) {
    // A file with two observations is indexed by the later one.
    std::map<std::filesystem::path, const ArtifactFileObservation*> by_path;
    for (const ArtifactFileObservation& observation : artifacts.file_observations)
        by_path[observation.path] = &observation;

    std::vector<Evidence> binaries, scripts, compiled_schemas, unnecessary;
    for (const ArtifactFileObservation& observation : artifacts.file_observations) {
        if (observation.binary_hint) binaries.push_back(observation.evidence);
        if (observation.shebang_interpreter) scripts.push_back(observation.evidence);
    }
    bool targets_45_or_later = false;
    for (int version : model.target_versions) targets_45_or_later |= version >= COMPILED_SCHEMAS_FROM_VERSION;
    for (const PackageFile& file : model.package_files) {
        if (targets_45_or_later && file.path.filename().native() == COMPILED_SCHEMAS_NAME)
            compiled_schemas.push_back(package_path_evidence(ctx, file));
        if (!unnecessary_path_patterns(file.package_path).empty()) {
            unnecessary.push_back(package_path_evidence(ctx, file));
        } else if (auto indexed = by_path.find(file.path);
                   indexed != by_path.end() && indexed->second->is_placeholder_stylesheet) {
            unnecessary.push_back(indexed->second->evidence);
        }
    }

    add_if_any(ctx, R::EGO_P_005, "Package contains files that look like bundled binaries or libraries.",
               std::move(binaries));
    add_if_any(ctx, R::EGO_P_006, "Package contains files that often should not be shipped for review.",
               std::move(unnecessary));
    add_if_any(ctx, R::EGO_P_006, "Compiled GSettings schemas should not be shipped for 45+ packages.",
               std::move(compiled_schemas));
    add_if_any(ctx, R::EGO_P_006, "Package contains `.sh` scripts with a non-shell shebang.", std::move(scripts));
}

// One finding per offending schema; the report merges those of one message.
void check_schemas(const ExtensionArtifactFact& artifacts, ExtensionCheckContext& ctx) {
    for (const SchemaObservation& schema : artifacts.schema_observations) {
        if (!schema.schema_id.starts_with(SCHEMA_ID_BASE))
            ctx.add_finding(R::EGO_P_001, "GSettings schema id must start with `org.gnome.shell.extensions`.",
                            {schema.evidence});
        if (!schema.schema_path.starts_with(SCHEMA_PATH_BASE))
            ctx.add_finding(R::EGO_P_002, "GSettings schema path must start with `/org/gnome/shell/extensions`.",
                            {schema.evidence});
        if (schema.filename != schema.expected_filename)
            ctx.add_finding(R::EGO_P_004, "GSettings schema filename must match `<schema-id>.gschema.xml`.",
                            {schema.evidence});
    }
}

}  // namespace

std::vector<int> unnecessary_path_patterns(std::string_view package_path) {
    std::vector<int> found;
    const std::vector<std::regex>& regexes = unnecessary_path_regexes();
    for (std::size_t i = 0; i < regexes.size(); ++i)
        if (std::regex_search(package_path.begin(), package_path.end(), regexes[i]))
            found.push_back(static_cast<int>(i) + 1);
    return found;
}

void ExtensionArtifactRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    const ExtensionModel& model = facts.model;
    const auto& artifacts = facts.get<ExtensionArtifactFact>();
    const auto& usage = facts.get<GSettingsUsageFact>();

    check_files(model, artifacts, ctx);
    check_schemas(artifacts, ctx);

    bool ships_schema = false;
    for (const PackageFile& file : model.package_files)
        ships_schema |= is_schema_file_name(file.path.filename().native());
    if (usage.uses_gsettings && !ships_schema)
        ctx.add_finding(R::EGO_P_003,
                        "Extension appears to use GSettings but no `.gschema.xml` file is included in the package.");

    if (!model.unreachable_js_files.empty()) {
        std::vector<Evidence> evidence;
        for (const std::filesystem::path& path : model.unreachable_js_files) {
            if (evidence.size() == MAX_UNREACHABLE_EVIDENCE) break;
            evidence.push_back(ctx.display_evidence(path));
        }
        ctx.add_finding(R::EGO_P_007,
                        "Some JavaScript files are not reachable from `extension.js` or `prefs.js` imports.",
                        std::move(evidence));
    }
}

}  // namespace tolvar
