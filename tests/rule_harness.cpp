#include "rule_harness.hpp"

#include "analyzer/facts/base.hpp"
#include "ast/syntax.hpp"
#include "models/catalogue.hpp"

namespace tolvar::testing {

std::shared_ptr<const JSFileModel> model_of(std::string source, const PathMapper& mapper,
                                            const std::string& package_path) {
    std::shared_ptr<const SyntaxTree> tree = parse_js(source);
    return std::make_shared<const JSFileModel>(JSFileModelBuilder().build(
        std::filesystem::path(HARNESS_ROOT) / package_path, std::move(source), std::move(tree), &mapper));
}

std::vector<Finding> run_file_rule(const JSFileRule& rule, std::string source, const RuleRunOptions& options) {
    ExtensionModel extension{.target_versions = options.target_versions,
                             .mapper = PathMapper(HARNESS_ROOT, HARNESS_DISPLAY_ROOT, PathMode::CLI, false)};
    auto file = model_of(std::move(source), extension.mapper, options.package_path);
    extension.files.emplace(file->path, file);
    extension.entrypoint_contexts.emplace(file->path, options.contexts);

    std::vector<Finding> findings;
    FactStore store(extension, &FILE_FACT_BUILDERS, &EXTENSION_FACT_BUILDERS);
    JSFileCheckContext ctx(
        file->path, extension.mapper,
        [](std::string_view id, std::string message, std::vector<Evidence> evidence) {
            return RULES.at(id).make_finding(std::move(message), std::move(evidence));
        },
        [&](Finding f) { findings.push_back(std::move(f)); });
    ctx.target_versions = options.target_versions;
    ctx.contexts = options.contexts;
    if (!rule.applies(ctx)) return findings;
    for (const auto& request : rule.required_file_facts()) request.request(store, file->path);
    rule.check(JSFileFacts(*file, store), ctx);
    return findings;
}

std::vector<std::string> summarize(const std::vector<Finding>& findings) {
    std::vector<std::string> lines;
    for (const Finding& f : findings) {
        std::string line = f.rule_id + " " + f.message + " @";
        for (std::size_t i = 0; i < f.evidence.size(); ++i) {
            if (i) line += ",";
            line += f.evidence[i].line ? std::to_string(*f.evidence[i].line) : "-";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace tolvar::testing
