/*
 * Turns test input into findings along two routes. The in-memory route parses JavaScript text into
 * a model held by an InlineFile and calls the rule on it directly. The disk route writes files
 * into a scratch folder and sends them through the analyzer's own entry point. Both end in plain
 * Finding vectors, which summarize() and brief() flatten into strings that a test can compare with
 * a table.
 */
#include "rule_harness.hpp"

#include "analyzer/driver.hpp"
#include "analyzer/rules/runner.hpp"
#include "test_support.hpp"
#include "api_data/api_data.hpp"
#include "ast/syntax.hpp"
#include "models/catalogue.hpp"

namespace tolvar::testing {

namespace {

std::unique_ptr<ExtensionModel> single_file_package(std::set<int> target_versions) {
    auto extension = std::make_unique<ExtensionModel>(
        ExtensionModel{.mapper = PathMapper(HARNESS_ROOT, HARNESS_ROOT, PathMode::EMBEDDED, false)});
    extension->root_dir = HARNESS_ROOT;
    extension->target_versions = std::move(target_versions);
    return extension;
}

std::string evidence_lines(const Finding& finding, const char* missing) {
    std::string out;
    for (std::size_t i = 0; i < finding.evidence.size(); ++i) {
        if (i) out += ",";
        out += finding.evidence[i].line ? std::to_string(*finding.evidence[i].line) : missing;
    }
    return out;
}

}  // namespace

InlineFile::InlineFile(std::string source, const std::string& package_path, std::set<int> target_versions)
    : extension_(single_file_package(std::move(target_versions))) {
    // Parsing needs the text, so it comes before the source is moved into the model.
    std::shared_ptr<const SyntaxTree> tree = parse_js(source);
    model_ = std::make_shared<const JSFileModel>(JSFileModelBuilder().build(
        std::filesystem::path(HARNESS_ROOT) / package_path, std::move(source), std::move(tree)));
    // The package entry and model_ share one model, keyed by the path the builder stored in it.
    extension_->files.emplace(model_->path, model_);
}

std::vector<Finding> InlineFile::run(const JSFileRule& rule, const JSContextSet& contexts, const ApiData& api) {
    std::vector<Finding> findings;
    // The builders run for the facts the rule declares, before its check is called with them.
    const FileFactSet facts(FileFactContext{*model_, api, extension_->mapper}, rule.required_file_facts(),
                            FILE_FACT_BUILDERS);
    run_file_rule(rule, *model_, facts, FileRuleScope{api, extension_->mapper, extension_->target_versions, contexts},
                  findings);
    return findings;
}

std::vector<Finding> run_file_rule(const JSFileRule& rule, std::string source, const RuleRunOptions& options) {
    InlineFile file(std::move(source), options.package_path, options.target_versions);
    return file.run(rule, options.contexts, options.api ? *options.api : api_data());
}

std::vector<Finding> run_file_rule(const JSFileRule& rule, std::string source, const JSContextSet& contexts) {
    return run_file_rule(rule, std::move(source), RuleRunOptions{.contexts = contexts});
}

namespace {

std::vector<Finding> run_package(const RuleTables& rules, const std::vector<PackageFileSpec>& files) {
    ScratchDir scratch;
    const std::filesystem::path root = scratch / "package";
    std::filesystem::create_directories(root);
    for (const PackageFileSpec& file : files) {
        write_file(root / file.path, file.content);
        // Adding the owner's execute bit leaves the other permission bits as write_file() left
        // them.
        if (file.executable)
            std::filesystem::permissions(root / file.path, std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
    }
    // KEEP_APART stops findings from being merged, so tests see them one by one.
    return analyze_with_rules(root, PathMode::EMBEDDED, AnalysisLimits{}, 1, rules, FindingMerge::KEEP_APART).findings;
}

}  // namespace

std::vector<Finding> run_package_rule(const ExtensionRule& rule, const std::vector<PackageFileSpec>& files) {
    // The first list of RuleTables takes per-file rules and the second takes package rules; the
    // empty one keeps everything else from running.
    return run_package(RuleTables{{}, {&rule}}, files);
}

std::vector<Finding> run_package_rule(const JSFileRule& rule, const std::vector<PackageFileSpec>& files) {
    return run_package(RuleTables{{&rule}, {}}, files);
}

std::vector<std::string> summarize(const std::vector<Finding>& findings) {
    std::vector<std::string> lines;
    for (const Finding& f : findings) lines.push_back(f.rule_id + " " + f.message + " @" + evidence_lines(f, "-"));
    return lines;
}

std::vector<std::string> brief(const std::vector<Finding>& findings) {
    std::vector<std::string> lines;
    for (const Finding& f : findings) lines.push_back(f.rule_id + ":" + evidence_lines(f, "0"));
    return lines;
}

}  // namespace tolvar::testing
