#pragma once
// Runs one per-file rule, or builds one file fact, over a file made from
// inline JavaScript, the way the driver does for a package file.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/engine.hpp"
#include "analyzer/facts/base.hpp"
#include "analyzer/rules/api.hpp"
#include "models/records.hpp"

namespace tolvar::testing {

// One analysed file, /pkg/extension.js by default, in a package of its own.
class InlineFile {
public:
    explicit InlineFile(std::string source, std::filesystem::path path = "/pkg/extension.js");

    const JSFileModel& model() const { return *model_; }

    template <class Fact>
    const Fact& fact() {
        return store_.get_file_fact<Fact>(model_->path);
    }

    // Requests the rule's declared facts, then runs its check with the given
    // contexts, as the driver does; returns the findings in emission order.
    std::vector<Finding> run(const JSFileRule& rule, const JSContextSet& contexts);

private:
    std::unique_ptr<ExtensionModel> extension_;
    std::shared_ptr<const JSFileModel> model_;
    FactStore store_;
};

// The findings of a rule on an inline file, in emission order.
std::vector<Finding> run_file_rule(const JSFileRule& rule, std::string source,
                                   const JSContextSet& contexts = {JSContext::EXTENSION});

// Each finding as its rule identifier and evidence lines, "EGO-X-001:2,5", in
// emission order: compact expectations for tables of snippets.
std::vector<std::string> summarize(const std::vector<Finding>& findings);

}  // namespace tolvar::testing
