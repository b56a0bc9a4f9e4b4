/*
 * Turns a string of JavaScript into a one-file package and runs one rule over it. The constructor
 * parses the text, builds the model and adds it to the package that the fact store was given. A
 * run requests the rule's declared facts, then calls the check, whose findings come back through a
 * callback.
 */
#include "call_rule_harness.hpp"

#include "ast/syntax.hpp"
#include "models/catalogue.hpp"

namespace tolvar::testing {

namespace {

std::unique_ptr<ExtensionModel> single_file_package(const std::filesystem::path& path) {
    auto extension = std::make_unique<ExtensionModel>(
        ExtensionModel{.mapper = PathMapper(path.parent_path(), path.parent_path(), PathMode::CLI, false)});
    extension->root_dir = path.parent_path();
    return extension;
}

}  // namespace

// extension_ is declared before store_, so the package exists when the store is built from it; the
// file joins the package only afterwards, ahead of any fact request.
InlineFile::InlineFile(std::string source, std::filesystem::path path)
    : extension_(single_file_package(path)), store_(*extension_, &FILE_FACT_BUILDERS, &EXTENSION_FACT_BUILDERS) {
    std::shared_ptr<const SyntaxTree> tree = parse_js(source);
    model_ = std::make_shared<const JSFileModel>(
        JSFileModelBuilder().build(path, std::move(source), std::move(tree), &extension_->mapper));
    extension_->files.emplace(path, model_);
}

std::vector<Finding> InlineFile::run(const JSFileRule& rule, const JSContextSet& contexts) {
    std::vector<Finding> findings;
    JSFileCheckContext ctx(
        model_->path, extension_->mapper,
        [](std::string_view id, std::string message, std::vector<Evidence> evidence) {
            // An identifier absent from the catalogue throws here instead of yielding a finding.
            return RULES.at(id).make_finding(std::move(message), std::move(evidence));
        },
        [&findings](Finding finding) { findings.push_back(std::move(finding)); });
    ctx.contexts = contexts;
    JSFileFacts facts(*model_, store_);
    for (const auto& request : rule.required_file_facts()) request.request(store_, model_->path);
    rule.check(facts, ctx);
    return findings;
}

std::vector<Finding> run_file_rule(const JSFileRule& rule, std::string source, const JSContextSet& contexts) {
    InlineFile file(std::move(source));
    return file.run(rule, contexts);
}

std::vector<std::string> summarize(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& finding : findings) {
        std::string line = finding.rule_id + ":";
        for (size_t i = 0; i < finding.evidence.size(); ++i) {
            if (i) line += ",";
            line += std::to_string(finding.evidence[i].line.value_or(0));
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace tolvar::testing
