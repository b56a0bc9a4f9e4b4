#include "analyzer/core.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <tuple>

#include "analyzer/driver.hpp"
#include "analyzer/evidence.hpp"
#include "analyzer/facts/base.hpp"
#include "analyzer/file/model.hpp"
#include "analyzer/lifecycle/cross_file.hpp"
#include "analyzer/metadata.hpp"
#include "analyzer/parallel.hpp"
#include "analyzer/reachability.hpp"
#include "analyzer/rules/framework.hpp"
#include "analyzer/rules/runner.hpp"
#include "api_data/api_data.hpp"
#include "analyzer/safety.hpp"
#include "ast/syntax.hpp"
#include "models/catalogue.hpp"
#include "models/errors.hpp"

namespace tolvar {

namespace fs = std::filesystem;

namespace {

// Repeated separators, "." components and a trailing separator dropped;
// ".." and a relative form kept; empty becomes ".".
fs::path normalise_input(const fs::path& input) {
    // "/a//b/./c/" becomes "/a/b/c", "./../x/" becomes "../x" and "/" stays "/". Removing ".." by
    // text alone could name a different directory when the component before it is a symbolic link,
    // so it is left in.
    const std::string& text = input.native();
    bool absolute = !text.empty() && text.front() == '/';
    std::string out;
    std::size_t i = 0;
    // The bound includes the end so that an empty input gets one pass with an empty part. The last
    // component sets j to the size and i to one more, which ends the loop.
    while (i <= text.size()) {
        std::size_t j = text.find('/', i);
        if (j == std::string::npos) j = text.size();
        std::string_view part(text.data() + i, j - i);
        if (!part.empty() && part != ".") {
            if (!out.empty()) out.push_back('/');
            out.append(part);
        }
        i = j + 1;
    }
    if (absolute) return fs::path("/" + out);
    return fs::path(out.empty() ? "." : out);
}

fs::path resolved_dir(const fs::path& p) { return fs::canonical(fs::absolute(p)); }

// Keeps the order of the walk. A file counts as executable by its owner's execute bit alone; group
// and other bits are ignored.
std::vector<PackageFile> build_package_files(const std::vector<WalkedFile>& files, const PathMapper& mapper) {
    std::vector<PackageFile> out;
    out.reserve(files.size());
    for (const auto& file : files) {
        // The walk's own status of the file, taken without following a link.
        const bool executable = S_ISREG(file.mode) && (file.mode & S_IXUSR);
        out.push_back(PackageFile{file.path, mapper.package_path(file.path), file_suffix(file.path.filename().string()),
                                  executable});
    }
    return out;
}

// Runs a stage that reads package files. A FileReadError comes out as a
// ReadError that names the file as the report does: an archive member as
// "ext.zip:lib/x.js", never by its private extraction path.
template <typename Stage> auto naming_files_as_shown(const PathMapper& mapper, Stage stage) {
    // Other exceptions pass through unchanged. The root itself is named by its display form, since
    // it has no path inside the package.
    try {
        return stage();
    } catch (const FileReadError& error) {
        const fs::path& path = error.path();
        throw ReadError(
            error.message_naming(path == mapper.root() ? mapper.display_root() : mapper.display_path(path)));
    }
}

// Drops every piece of evidence equal to an earlier one, keeping the order
// of first occurrences. Sorting positions once keeps this O(n log n): one
// finding may carry a piece of evidence for every line of a large file.
void drop_repeated_evidence(std::vector<Evidence>& evidence) {
    if (evidence.size() < 2) return;
    // Ties references, so comparing copies no strings. The evidence itself must stay in place
    // until the sort is done, because the positions refer to it.
    auto fields = [&](std::size_t i) { return std::tie(evidence[i].path, evidence[i].line, evidence[i].snippet); };
    std::vector<std::size_t> order(evidence.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stability keeps equal pieces in their original order, so the first of each run is the
    // earliest and the ones after it are the repeats. For A, B, A the order is 0, 2, 1, which
    // marks position 2 and leaves A, B.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return fields(a) < fields(b); });
    std::vector<bool> repeated(evidence.size(), false);
    for (std::size_t i = 1; i < order.size(); ++i)
        if (evidence[order[i]] == evidence[order[i - 1]]) repeated[order[i]] = true;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < evidence.size(); ++i)
        if (!repeated[i]) {
            // Compacts in place; the test avoids moving an element onto itself, which could empty
            // its strings.
            if (kept != i) evidence[kept] = std::move(evidence[i]);
            ++kept;
        }
    evidence.resize(kept);
}

}  // namespace

// Findings that agree in everything but their evidence become one, at the place of the first, with
// the evidence joined in order of arrival.
std::vector<Finding> dedupe_findings(std::vector<Finding> findings) {
    using Key = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;
    // Maps to a position, not a pointer, because merged may reallocate as it grows.
    std::map<Key, std::size_t> index;
    std::vector<Finding> merged;
    for (auto& f : findings) {
        // The key copies the fields, since the finding may be moved into merged right after.
        Key key{f.rule_id, f.title, f.severity, f.message, f.source_url, f.source_section};
        // The size is the position the finding will take if its key is new; for a known key,
        // emplace leaves the stored position alone.
        auto [it, inserted] = index.emplace(std::move(key), merged.size());
        if (inserted) {
            merged.push_back(std::move(f));
            continue;
        }
        std::vector<Evidence>& target = merged[it->second].evidence;
        std::move(f.evidence.begin(), f.evidence.end(), std::back_inserter(target));
    }
    // Done once per finding after all merging, not after each append, so a long list is sorted a
    // single time. It also removes repeats that a single finding brought along.
    for (auto& finding : merged) drop_repeated_evidence(finding.evidence);
    return merged;
}

namespace {

// Severities are counted as they occur, so one without findings has no entry. Two errors and a
// warning give error 2 and warning 1. Any finding, even a lone warning, makes the status
// issues_found.
Object build_summary(const fs::path& input, const std::vector<Finding>& findings) {
    Object counts;
    for (const auto& f : findings) {
        Value* have = counts.find(f.severity);
        if (have)
            *have = Value(static_cast<std::int64_t>(*have->as_integer().to_int64() + 1));
        else
            counts.set(f.severity, Value(1));
    }
    Object summary;
    summary.set("input_path", Value(input.string()));
    summary.set("finding_count", Value(findings.size()));
    summary.set("severity_counts", Value(std::move(counts)));
    summary.set("status", Value(findings.empty() ? "clean" : "issues_found"));
    return summary;
}

// Paths go through the mapper's display forms, so an extracted archive's temporary directory is
// not what the report shows. The limits are the ones this run used.
Object build_artifacts(const ExtensionModel& model) {
    Object limits;
    limits.set("max_files", Value(model.limits.max_files));
    limits.set("max_file_size_bytes", Value(model.limits.max_file_size_bytes));
    limits.set("max_total_file_bytes", Value(model.limits.max_total_file_bytes));
    limits.set("max_zip_members", Value(model.limits.max_zip_members));
    limits.set("max_zip_uncompressed_bytes", Value(model.limits.max_zip_uncompressed_bytes));
    limits.set("max_zip_compression_ratio", Value(model.limits.max_zip_compression_ratio));
    Array versions;
    for (int v : model.target_versions) versions.emplace_back(v);
    Object artifacts;
    artifacts.set("root", Value(model.mapper.display_root()));
    // The key is present either way; a package without metadata gets a null value.
    artifacts.set("metadata_path",
                  model.metadata.exists ? Value(model.mapper.display_path(model.metadata.path)) : Value());
    // Counts the files that have a model, so unreachable files and those that are not UTF-8 are
    // left out, while file_count covers every walked file.
    artifacts.set("js_file_count", Value(model.js_file_count));
    artifacts.set("file_count", Value(model.all_files.size()));
    artifacts.set("limits", Value(std::move(limits)));
    artifacts.set("target_versions", Value(std::move(versions)));
    return artifacts;
}

// The package in place: a directory as it is, an archive validated and
// extracted into a temporary directory that lives as long as this.
struct OpenedPackage {
    std::unique_ptr<TempDir> temp;
    fs::path root;
    bool is_zip = false;
};

OpenedPackage open_package(const fs::path& input, const AnalysisLimits& limits) {
    OpenedPackage package;
    std::error_code ec;
    // With an error code a missing or unreadable path simply counts as no directory and goes on to
    // open_archive, which has to report it.
    if (fs::is_directory(input, ec)) {
        package.root = resolved_dir(input);
        return package;
    }
    Archive archive = open_archive(input);
    package.is_zip = true;
    package.temp = std::make_unique<TempDir>();
    // Must come before extraction, so that the limits are applied before anything is written to
    // disk.
    validate_archive(archive.get(), limits);
    extract_archive(archive.get(), package.temp->path());
    package.root = fs::canonical(package.temp->path(), ec);
    // Uses the error code form above so that a failure comes out as a ReadError, the type callers
    // handle, not as a filesystem_error.
    if (ec) throw ReadError("Cannot resolve the extraction directory: " + ec.message());
    return package;
}

// What the package holds: its metadata, its files and its JavaScript files.
struct PackageContents {
    Metadata metadata;
    std::set<int> target_versions;
    std::vector<fs::path> all_files;
    std::vector<PackageFile> package_files;
    std::vector<fs::path> js_files;
};

PackageContents read_package(const fs::path& root, const PathMapper& mapper, const AnalysisLimits& limits) {
    PackageContents contents;
    contents.metadata = parse_metadata(root / METADATA_PACKAGE_PATH, mapper, limits);
    contents.target_versions = metadata_target_versions(contents.metadata);
    std::vector<WalkedFile> walked = walk_package_files(root, limits);
    // Has to run before the loop below, which moves the paths out of the walked entries.
    contents.package_files = build_package_files(walked, mapper);
    contents.all_files.reserve(walked.size());
    for (auto& file : walked) contents.all_files.push_back(std::move(file.path));
    for (const auto& f : contents.all_files) {
        // The copy matters: extension() returns a temporary path, and a reference into it would
        // dangle. The comparison is case-sensitive, so "a.JS" is not taken as JavaScript.
        auto ext = f.extension().native();
        if (ext == ".js" || ext == ".mjs") {
            // The whole name must have the suffix after a non-leading dot.
            const auto name = f.filename().native();
            if (name.size() > ext.size()) contents.js_files.push_back(f);
        }
    }
    return contents;
}

// Which JavaScript files run, in which contexts, with the model of each
// reachable one (absent for a file that is not UTF-8).
struct Reach {
    ContextMap contexts;
    ModelCache models;
    std::vector<const JSFileModel*> made_on_calling_thread;  // address order
    std::vector<fs::path> unreachable;
};

Reach find_reachable(const fs::path& root, const std::vector<fs::path>& js_files, const AnalysisLimits& limits,
                     std::size_t threads, const ApiData& api) {
    Reach reach;
    reach.contexts =
        reachable_js_contexts(root, js_files, limits, &reach.models, threads, api, &reach.made_on_calling_thread);
    for (const auto& f : js_files)
        if (!reach.contexts.count(f)) reach.unreachable.push_back(f);
    std::sort(reach.unreachable.begin(), reach.unreachable.end(), path_less);
    return reach;
}

// The per-file phase: reachability has read, parsed and modelled every
// reachable UTF-8 file already; once every model exists the helper functions
// each file imports from the others are indexed, then, files side by side,
// each file's facts are built and the per-file rules run on it. Results stay
// in path order whatever the number of threads.
struct FileResults {
    std::map<fs::path, std::shared_ptr<const JSFileModel>, PathLess> models;
    CrossFileIndices cross_file_index;
    FactStore::FileFactsByPath facts;
    std::vector<Finding> findings;
};

FileResults run_file_phase(Reach& reach, const PathMapper& mapper, const std::set<int>& target_versions,
                           const ApiData& api, std::size_t threads, const RuleTables& rules) {
    std::vector<std::shared_ptr<const JSFileModel>> models;
    FileResults results;
    for (const auto& [path, ctxs] : reach.contexts) {
        auto entry = reach.models.find(path);
        if (entry == reach.models.end()) throw std::logic_error("reachable file was not read: " + path.string());
        if (entry->second) {  // else not UTF-8: no model
            models.push_back(entry->second);
            results.models.emplace(path, std::move(entry->second));
        }
        reach.models.erase(entry);
    }
    const CrossFileIndexer indexer(results.models);

    const std::vector<FactKey> needed =
        file_facts_needed(rules.file_rules, rules.extension_rules, target_versions, EXTENSION_FACT_BUILDERS);
    const std::vector<PreparedFileRule> file_rules = prepare_file_rules(rules.file_rules, target_versions);
    std::vector<FileFactSet> facts(models.size());
    std::vector<std::vector<Finding>> findings(models.size());
    std::vector<CrossFileIndex> imports(models.size());
    // A file is taken up where it can be on the thread that read and parsed
    // it: its tree was last written from that thread's core, and freeing it
    // at the end, on the calling thread, costs less for the trees whose last
    // reader was that same core.
    std::vector<bool> for_caller(models.size());
    for (size_t i = 0; i < models.size(); ++i)
        for_caller[i] = std::binary_search(reach.made_on_calling_thread.begin(), reach.made_on_calling_thread.end(),
                                           models[i].get(), std::less<const JSFileModel*>());
    parallel_for_split(models.size(), threads, for_caller, [&](size_t i) {
        const JSFileModel& model = *models[i];
        imports[i] = indexer.build(model);
        const CrossFileIndex* imported = imports[i].empty() ? nullptr : &imports[i];
        facts[i] = FileFactSet(FileFactContext{model, api, mapper, imported}, needed, FILE_FACT_BUILDERS);
        const FileRuleScope scope{api, mapper, target_versions, reach.contexts.at(model.path)};
        findings[i] = run_file_rules(file_rules, model, facts[i], scope);
    });
    for (size_t i = 0; i < models.size(); ++i) {
        if (!imports[i].empty()) results.cross_file_index.emplace(models[i]->path, std::move(imports[i]));
        results.facts.emplace(models[i]->path, std::move(facts[i]));
        for (auto& finding : findings[i]) results.findings.push_back(std::move(finding));
    }
    return results;
}

// Keeps the files' models until whatever reads them is gone, then releases
// them, trees included, in the order of their trees' addresses, which is close
// to the order in which each thread made them: the allocator gives memory
// back faster in that order than in the files' path order.
class ModelRelease {
public:
    explicit ModelRelease(const std::map<fs::path, std::shared_ptr<const JSFileModel>, PathLess>& models) {
        held_.reserve(models.size());
        for (const auto& [path, model] : models) held_.push_back(model);
    }
    ModelRelease(const ModelRelease&) = delete;
    ModelRelease& operator=(const ModelRelease&) = delete;
    ~ModelRelease() {
        std::sort(held_.begin(), held_.end(), [](const auto& a, const auto& b) {
            return std::less<const SyntaxTree*>()(a->tree.get(), b->tree.get());
        });
        for (auto& model : held_) model.reset();
    }

private:
    std::vector<std::shared_ptr<const JSFileModel>> held_;
};

}  // namespace

RuleTables registered_rules() { return {JS_FILE_RULES, EXTENSION_RULES}; }

// Collects from both kinds of rules into one set, so a code reported by several rules appears
// once.
std::set<RuleCode> reported_rule_codes(const RuleTables& rules) {
    std::set<RuleCode> codes;
    for (const JSFileRule* rule : rules.file_rules)
        for (RuleCode code : rule->reported_rules()) codes.insert(code);
    for (const ExtensionRule* rule : rules.extension_rules)
        for (RuleCode code : rule->reported_rules()) codes.insert(code);
    return codes;
}

AnalysisResult analyze_with_rules(const fs::path& input_path, PathMode path_mode, const AnalysisLimits& limits,
                                  std::size_t worker_threads, const RuleTables& rules, FindingMerge merge) {
    const fs::path input = normalise_input(input_path);
    const std::size_t threads = worker_count(worker_threads);
    const ApiData& api = api_data();

    const OpenedPackage package = open_package(input, limits);
    const PathMapper mapper(package.root, input, path_mode, package.is_zip);
    PackageContents contents =
        naming_files_as_shown(mapper, [&] { return read_package(package.root, mapper, limits); });
    Reach reach = naming_files_as_shown(
        mapper, [&] { return find_reachable(package.root, contents.js_files, limits, threads, api); });
    std::optional<ModelRelease> release;  // outlives everything below
    FileResults files = run_file_phase(reach, mapper, contents.target_versions, api, threads, rules);
    release.emplace(files.models);

    ExtensionModel model{
        .root_dir = package.root,
        .metadata = std::move(contents.metadata),
        .target_versions = std::move(contents.target_versions),
        .js_file_count = files.models.size(),
        .entrypoint_contexts = std::move(reach.contexts),
        .unreachable_js_files = std::move(reach.unreachable),
        .package_files = std::move(contents.package_files),
        .all_files = std::move(contents.all_files),
        .js_files = std::move(contents.js_files),
        .limits = limits,
        .mapper = mapper,
        .files = std::move(files.models),
        .cross_file_index = std::move(files.cross_file_index),
    };
    FactStore store(model, api, EXTENSION_FACT_BUILDERS, files.facts);
    std::vector<Finding> findings = std::move(files.findings);
    // Extension facts read package files too (schemas, scripts, files no
    // entrypoint reaches).
    std::vector<Finding> extension_findings =
        naming_files_as_shown(mapper, [&] { return run_extension_rules(rules.extension_rules, model, api, store); });
    for (auto& finding : extension_findings) findings.push_back(std::move(finding));

    AnalysisResult result;
    result.findings = merge == FindingMerge::MERGE ? dedupe_findings(std::move(findings)) : std::move(findings);
    result.summary = build_summary(input, result.findings);
    result.artifacts = build_artifacts(model);
    result.display = mapper.display();
    return result;
}

AnalysisResult analyze_path(const fs::path& input_path, PathMode path_mode, const std::optional<AnalysisLimits>& limits,
                            std::size_t worker_threads) {
    // Without limits from the caller the defaults of AnalysisLimits apply.
    return analyze_with_rules(input_path, path_mode, limits.value_or(AnalysisLimits{}), worker_threads,
                              registered_rules());
}

AnalysisResult analyze_path(const fs::path& input_path, std::string_view path_mode,
                            const std::optional<AnalysisLimits>& limits, std::size_t worker_threads) {
    // The mode is parsed before the call, so its text is dealt with before the package is opened.
    return analyze_path(input_path, parse_path_mode(path_mode), limits, worker_threads);
}

}  // namespace tolvar
