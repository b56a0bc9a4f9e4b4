/*
 * Judges a package by its list of files and by facts gathered beforehand; no file is opened here.
 * The rule's check runs the file tests first, then the schema tests, then two tests that need the
 * whole package: GSettings use without a shipped schema, and JavaScript that no import reaches.
 * The path tests feed one numbered list of patterns, so a caller can learn which kinds matched and
 * not just that one did. Findings go to the context as each step ends, so the order of the steps
 * is the order of the findings.
 */
#include "analyzer/rules/artifact.hpp"

#include <array>
#include <map>
#include <string>

#include "analyzer/evidence.hpp"

namespace tolvar {

namespace {

// Counts per finding, not per package: each of the findings that check_files makes can carry ten
// evidences of its own.
constexpr std::size_t MAX_FILE_EVIDENCE = 10;
constexpr std::size_t MAX_UNREACHABLE_EVIDENCE = 20;
constexpr int COMPILED_SCHEMAS_FROM_VERSION = 45;
constexpr std::string_view COMPILED_SCHEMAS_NAME = "gschemas.compiled";
constexpr std::string_view SCHEMA_ID_BASE = "org.gnome.shell.extensions";
constexpr std::string_view SCHEMA_PATH_BASE = "/org/gnome/shell/extensions";

// The kinds of file that often should not be shipped, by package path
// (case-sensitive), each a plain test of the path or of its components. A
// regular expression per kind would say the same, but building them costs a
// small package's run more than the rest of this rule.
bool has_component(std::string_view path, std::string_view name) {
    // The search resumes one character after a failed match, since a later occurrence may still be
    // a whole component. In "my.git/.git" the match at 2 follows a 'y' and fails, while the one at
    // 7 follows a '/' and ends the path, so ".git" is found.
    for (size_t at = path.find(name); at != std::string_view::npos; at = path.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at == 0 || path[at - 1] == '/') && (end == path.size() || path[end] == '/')) return true;
    }
    return false;
}

// The text after the path's last '/', or the path when it has none.
std::string_view last_component(std::string_view path) {
    // A path that ends in '/' gives an empty view. The result points into the caller's text and
    // must not outlive it.
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// ".gitignore", ".editorconfig", ".eslintrc" or ".eslintrc.X" at a component
// start, ending the path; X holds no '.' and may hold '/'.
bool is_editor_config(std::string_view path) {
    const std::string_view name = last_component(path);
    if (name == ".gitignore" || name == ".editorconfig") return true;
    constexpr std::string_view ESLINT = ".eslintrc";
    // This looks through the whole path and not just `name`, because the part after ".eslintrc."
    // may itself hold a '/'.
    for (size_t at = path.find(ESLINT); at != std::string_view::npos; at = path.find(ESLINT, at + 1)) {
        if (at != 0 && path[at - 1] != '/') continue;
        const std::string_view rest = path.substr(at + ESLINT.size());
        // ".eslintrc" leaves an empty rest and matches, as does ".eslintrc.json". ".eslintrc."
        // fails on the size test and ".eslintrc.a.b" on its second dot.
        if (rest.empty() || (rest.size() > 1 && rest[0] == '.' && rest.find('.', 1) == std::string_view::npos))
            return true;
    }
    return false;
}

// A last component NAME.sh or NAME-X.sh / NAME_X.sh for a build-step NAME.
bool is_build_script(std::string_view path) {
    std::string_view name = last_component(path);
    if (!name.ends_with(".sh")) return false;
    name.remove_suffix(3);
    for (std::string_view step : {"build", "compile", "deploy", "install", "release"}) {
        if (!name.starts_with(step)) continue;
        if (name.size() == step.size()) return true;
        // At least one character must follow the separator: "build-all" has 9 characters, more
        // than 5 + 1, and matches, but "build-" has only 6 and does not.
        if (name.size() > step.size() + 1 && (name[step.size()] == '-' || name[step.size()] == '_')) return true;
    }
    return false;
}

bool is_build_file(std::string_view path) {
    const std::string_view name = last_component(path);
    return name == "Makefile" || name == "meson.build" || name == "package-lock.json" || name == "yarn.lock";
}

// Keeps the leading entries, so what survives the cut depends on the order in which the caller
// collected them.
std::vector<Evidence> first(std::vector<Evidence> evidence, std::size_t limit) {
    if (evidence.size() > limit) evidence.resize(limit);
    return evidence;
}

void add_if_any(ExtensionCheckContext& ctx, RuleCode code, std::string message, std::vector<Evidence> evidence) {
    if (!evidence.empty()) ctx.add_finding(code, std::move(message), first(std::move(evidence), MAX_FILE_EVIDENCE));
}

Evidence package_path_evidence(const ExtensionCheckContext& ctx, const PackageFile& file) {
    // The evidence is about the file as a whole, so it has no line number and shows the package
    // path as its snippet.
    return ctx.display_evidence(file.path, std::nullopt, truncate_code_points(file.package_path, SNIPPET_LIMIT));
}

void check_files(const ExtensionModel& model, const ExtensionArtifactFact& artifacts, ExtensionCheckContext& ctx) {
    // A file with two observations is indexed by the later one.
    std::map<std::filesystem::path, const ArtifactFileObservation*> by_path;
    // The map stores pointers into the fact's own vector, which must stay unchanged while the map
    // is in use.
    for (const ArtifactFileObservation& observation : artifacts.file_observations)
        by_path[observation.path] = &observation;

    std::vector<Evidence> binaries, scripts, compiled_schemas, unnecessary;
    for (const ArtifactFileObservation& observation : artifacts.file_observations) {
        if (observation.binary_hint) binaries.push_back(observation.evidence);
        // The presence of an interpreter is the whole test here; its value is not looked at.
        if (observation.shebang_interpreter) scripts.push_back(observation.evidence);
    }
    bool targets_45_or_later = false;
    // One target is enough: {44, 45} turns the compiled schema test on, while {43, 44} or an empty
    // set leaves it off.
    for (int version : model.target_versions) targets_45_or_later |= version >= COMPILED_SCHEMAS_FROM_VERSION;
    for (const PackageFile& file : model.package_files) {
        // Independent of the pattern test below, so a compiled schema inside a "screenshots"
        // folder is listed under both messages.
        if (targets_45_or_later && file.path.filename().native() == COMPILED_SCHEMAS_NAME)
            compiled_schemas.push_back(package_path_evidence(ctx, file));
        // The stylesheet lookup runs only when no pattern matched, so a package file enters
        // `unnecessary` at most once.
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
        // The three tests are independent, so one schema can give up to three findings. An empty
        // id or path fails its prefix test too.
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
    const std::string_view path = package_path;
    // A row's position is its public number, so a row inserted in the middle would renumber those
    // after it. "po/de.po" satisfies the first two rows and gives {1, 2}.
    const bool kinds[] = {
        path.find("po/") != std::string_view::npos,
        path.ends_with(".po"),
        path.ends_with(".pot"),
        has_component(path, "screenshots"),
        has_component(path, "__MACOSX") || has_component(path, ".git"),
        is_editor_config(path),
        is_build_script(path),
        is_build_file(path),
    };
    std::vector<int> found;
    for (size_t i = 0; i < std::size(kinds); ++i)
        if (kinds[i]) found.push_back(static_cast<int>(i) + 1);
    return found;
}

void ExtensionArtifactRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    const ExtensionModel& model = facts.model;
    // Both facts read here must stay listed in required_extension_facts(), or get() throws.
    const auto& artifacts = facts.get<ExtensionArtifactFact>();
    const auto& usage = facts.get<GSettingsUsageFact>();

    check_files(model, artifacts, ctx);
    check_schemas(artifacts, ctx);

    bool ships_schema = false;
    for (const PackageFile& file : model.package_files)
        ships_schema |= is_schema_file_name(file.path.filename().native());
    // No evidence is attached, as the finding is about a file that is absent.
    if (usage.uses_gsettings && !ships_schema)
        ctx.add_finding(R::EGO_P_003,
                        "Extension appears to use GSettings but no `.gschema.xml` file is included in the package.");

    if (!model.unreachable_js_files.empty()) {
        std::vector<Evidence> evidence;
        for (const std::filesystem::path& path : model.unreachable_js_files) {
            // Stopping before the push means that no evidence is built beyond the twentieth path,
            // unlike check_files, which collects everything and trims afterwards.
            if (evidence.size() == MAX_UNREACHABLE_EVIDENCE) break;
            evidence.push_back(ctx.display_evidence(path));
        }
        ctx.add_finding(R::EGO_P_007,
                        "Some JavaScript files are not reachable from `extension.js` or `prefs.js` imports.",
                        std::move(evidence));
    }
}

}  // namespace tolvar
