#include "analyzer/core.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "analyzer/evidence.hpp"
#include "analyzer/facts/base.hpp"
#include "analyzer/file/model.hpp"
#include "analyzer/metadata.hpp"
#include "analyzer/parallel.hpp"
#include "analyzer/reachability.hpp"
#include "analyzer/rules/api.hpp"
#include "analyzer/safety.hpp"
#include "ast/syntax.hpp"
#include "models/catalogue.hpp"
#include "models/errors.hpp"

namespace tolvar {

namespace {

// Repeated separators, "." components and a trailing separator dropped;
// ".." and a relative form kept; empty becomes ".".
fs::path normalise_input(const fs::path& input) {
    const std::string& text = input.native();
    bool absolute = !text.empty() && text.front() == '/';
    std::string out;
    std::size_t i = 0;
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

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

fs::path resolved_dir(const fs::path& p) { return fs::canonical(fs::absolute(p)); }

// True when `path` is a symbolic link whose target lies outside `root`
// (a broken link counts as leading outside).
bool leads_outside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return false;
    fs::path target = fs::canonical(path, ec);
    if (ec) return true;
    auto rel = target.lexically_relative(root);
    return rel.empty() || *rel.begin() == "..";
}

std::vector<PackageFile> build_package_files(const std::vector<fs::path>& files, const PathMapper& mapper) {
    std::vector<PackageFile> out;
    out.reserve(files.size());
    for (const auto& path : files) {
        struct stat st {};
        bool executable = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
        out.push_back(PackageFile{path, mapper.package_path(path), file_suffix(path.filename().string()), executable});
    }
    return out;
}

}  // namespace

std::vector<Finding> dedupe_findings(std::vector<Finding> findings) {
    using Key = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;
    std::map<Key, std::size_t> index;
    std::vector<Finding> merged;
    for (auto& f : findings) {
        Key key{f.rule_id, f.title, f.severity, f.message, f.source_url, f.source_section};
        auto [it, inserted] = index.emplace(std::move(key), merged.size());
        if (inserted) {
            Finding copy = f;
            copy.evidence.clear();
            merged.push_back(std::move(copy));
        }
        Finding& target = merged[it->second];
        for (auto& ev : f.evidence) {
            bool seen = false;
            for (const auto& have : target.evidence)
                if (have == ev) { seen = true; break; }
            if (!seen) target.evidence.push_back(std::move(ev));
        }
    }
    return merged;
}

namespace {

Object build_summary(const fs::path& input, const std::vector<Finding>& findings) {
    Object counts;
    for (const auto& f : findings) {
        Value* have = counts.find(f.severity);
        if (have) *have = Value(static_cast<std::int64_t>(*have->as_integer().to_int64() + 1));
        else counts.set(f.severity, Value(1));
    }
    Object summary;
    summary.set("input_path", Value(input.string()));
    summary.set("finding_count", Value(findings.size()));
    summary.set("severity_counts", Value(std::move(counts)));
    summary.set("status", Value(findings.empty() ? "clean" : "issues_found"));
    return summary;
}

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
    artifacts.set("metadata_path",
                  model.metadata.exists ? Value(model.mapper.display_path(model.metadata.path)) : Value());
    artifacts.set("js_file_count", Value(model.js_file_count));
    artifacts.set("file_count", Value(model.all_files.size()));
    artifacts.set("limits", Value(std::move(limits)));
    artifacts.set("target_versions", Value(std::move(versions)));
    return artifacts;
}

Finding make_catalogue_finding(std::string_view rule_id, std::string message, std::vector<Evidence> evidence) {
    return RULES.at(rule_id).make_finding(std::move(message), std::move(evidence));
}

void check_js_file(JSFileCheckContext& ctx, const JSFileFacts& facts, FactStore& store,
                   const std::set<int>& target_versions, const JSContextSet& contexts) {
    ctx.target_versions = target_versions;
    ctx.contexts = contexts;
    for (const auto& rule : JS_FILE_RULES) {
        if (!rule->applies(ctx)) continue;
        for (const auto& request : rule->required_file_facts()) request.request(store, facts.model.path);
        rule->check(facts, ctx);
    }
}

}  // namespace

AnalysisResult analyze_path(const fs::path& input_path, PathMode path_mode,
                            const std::optional<AnalysisLimits>& limits_arg) {
    const fs::path input = normalise_input(input_path);
    const AnalysisLimits limits = limits_arg.value_or(AnalysisLimits{});

    std::unique_ptr<TempDir> temp;
    fs::path root;
    bool is_zip = false;
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
        root = resolved_dir(input);
    } else {
        is_zip = true;
        int error = 0;
        std::unique_ptr<zip_t, ZipCloser> archive(zip_open(input.c_str(), ZIP_RDONLY, &error));
        if (!archive) {
            if (error == ZIP_ER_NOZIP || error == ZIP_ER_NOENT || error == ZIP_ER_OPEN || error == ZIP_ER_READ ||
                error == ZIP_ER_SEEK)
                throw InvalidInputError("Unsupported input: " + input.string());
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
            std::string reason = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw ReadError("Cannot open archive " + input.string() + ": " + reason);
        }
        temp = std::make_unique<TempDir>();
        validate_archive(archive.get(), limits);
        extract_archive(archive.get(), temp->path());
        root = resolved_dir(temp->path());
    }

    PathMapper mapper(root, input, path_mode, is_zip);
    std::vector<Finding> findings;

    // A metadata.json that is a link leading out of the package is not read:
    // a directory package must not make the report show files beside it.
    const fs::path metadata_path = root / METADATA_PACKAGE_PATH;
    Metadata metadata = leads_outside(metadata_path, root) ? Metadata::missing(metadata_path)
                                                           : parse_metadata(metadata_path, mapper, limits);
    std::set<int> target_versions = metadata_target_versions(metadata);

    std::vector<fs::path> all_files = walk_regular_files(root, limits);
    std::vector<PackageFile> package_files = build_package_files(all_files, mapper);
    std::vector<fs::path> js_files;
    for (const auto& f : all_files) {
        auto ext = f.extension().native();
        if (ext == ".js" || ext == ".mjs") {
            // The whole name must have the suffix after a non-leading dot.
            const auto name = f.filename().native();
            if (name.size() > ext.size()) js_files.push_back(f);
        }
    }

    ParsedSourceCache parsed;
    ContextMap contexts = reachable_js_contexts(root, js_files, limits, &parsed);
    std::vector<fs::path> unreachable;
    for (const auto& f : js_files)
        if (!contexts.count(f)) unreachable.push_back(f);
    std::sort(unreachable.begin(), unreachable.end(), path_less);

    // Reachability has read and parsed every reachable file once already;
    // the models are built side by side and kept in path order.
    std::vector<std::pair<fs::path, std::unique_ptr<ParsedSource>>> sources;
    for (const auto& [path, ctxs] : contexts) {
        auto entry = parsed.find(path);
        if (entry == parsed.end()) throw std::logic_error("reachable file was not read: " + path.string());
        if (entry->second) sources.emplace_back(path, std::move(entry->second));  // else not UTF-8: no model
        parsed.erase(entry);
    }
    std::vector<std::shared_ptr<JSFileModel>> built(sources.size());
    parallel_for(sources.size(), [&](size_t i) {
        auto& [path, source] = sources[i];
        // The mapper is set below, once the extension model owns it.
        // The model takes over the text and tree that reachability read.
        built[i] = std::make_shared<JSFileModel>(
            JSFileModelBuilder().build(path, std::move(source->text), std::move(source->tree), nullptr));
        source.reset();
    });
    std::map<fs::path, std::shared_ptr<const JSFileModel>, PathLess> models;
    for (size_t i = 0; i < sources.size(); ++i) models.emplace(std::move(sources[i].first), std::move(built[i]));

    ExtensionModel model{
        .cross_file_index = {},
        .root_dir = root,
        .metadata = std::move(metadata),
        .target_versions = std::move(target_versions),
        .js_file_count = models.size(),
        .entrypoint_contexts = std::move(contexts),
        .unreachable_js_files = std::move(unreachable),
        .package_files = std::move(package_files),
        .all_files = std::move(all_files),
        .js_files = std::move(js_files),
        .limits = limits,
        .mapper = mapper,
        .files = {},
    };
    for (auto& [path, file] : models) {
        std::const_pointer_cast<JSFileModel>(file)->mapper = &model.mapper;
        model.files.emplace(path, file);
    }

    FactStore store(model, &FILE_FACT_BUILDERS, &EXTENSION_FACT_BUILDERS);
    FindingSink sink = [&findings](Finding f) { findings.push_back(std::move(f)); };

    for (const auto& [path, file] : model.files) {
        JSFileCheckContext ctx(path, model.mapper, make_catalogue_finding, sink);
        JSFileFacts facts(*file, store);
        check_js_file(ctx, facts, store, model.target_versions, model.entrypoint_contexts.at(path));
    }

    ExtensionCheckContext ext_ctx(model.mapper, make_catalogue_finding, sink);
    ExtensionFacts ext_facts(model, store);
    for (const auto& rule : EXTENSION_RULES) {
        if (!rule->applies(model)) continue;
        for (const auto& request : rule->required_extension_facts()) request.request(store);
        rule->check(ext_facts, ext_ctx);
    }

    AnalysisResult result;
    result.findings = dedupe_findings(std::move(findings));
    result.summary = build_summary(input, result.findings);
    result.artifacts = build_artifacts(model);
    return result;
}

AnalysisResult analyze_path(const fs::path& input_path, std::string_view path_mode,
                            const std::optional<AnalysisLimits>& limits) {
    return analyze_path(input_path, parse_path_mode(path_mode), limits);
}

}  // namespace tolvar
