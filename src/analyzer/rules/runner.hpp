#pragma once
// Runs rules the one way the driver, the tests and the fuzz targets all use:
// version filter, declared facts, check, findings in emission order.

#include <set>
#include <vector>

#include "analyzer/facts/base.hpp"
#include "analyzer/rules/framework.hpp"

namespace tolvar {

// The file facts the per-file phase builds for every file: those the
// applicable per-file rules declare, then those that the extension facts of
// the applicable extension rules read, each once.
std::vector<FactKey> file_facts_needed(const JSFileRuleList& file_rules, const ExtensionRuleList& extension_rules,
                                       const std::set<int>& target_versions,
                                       const ExtensionFactBuilderMap& extension_builders);

// What the per-file rules see of one file besides its model and facts.
struct FileRuleScope {
    const ApiData& api;
    const PathMapper& mapper;
    const std::set<int>& target_versions;
    const JSContextSet& contexts;
};

// Runs one per-file rule on a file when its version filter admits the
// package; appends its findings.
void run_file_rule(const JSFileRule& rule, const JSFileModel& file, const FileFactSet& facts,
                   const FileRuleScope& scope, std::vector<Finding>& findings);

// A per-file rule that the package's versions admit, with the facts it
// declares and the ids it reports, read once per analysis rather than once
// per file.
struct PreparedFileRule {
    const JSFileRule* rule;
    std::vector<FactKey> declared;
    std::vector<RuleCode> reported;
};
// The rules of the list that the versions admit, in order.
std::vector<PreparedFileRule> prepare_file_rules(const JSFileRuleList& rules, const std::set<int>& target_versions);
// Every prepared rule in order.
std::vector<Finding> run_file_rules(const std::vector<PreparedFileRule>& rules, const JSFileModel& file,
                                    const FileFactSet& facts, const FileRuleScope& scope);

// Runs one extension rule when its version filter admits the package: its
// declared extension facts are built first, in declared order, even when
// the check then emits nothing; appends its findings.
void run_extension_rule(const ExtensionRule& rule, const ExtensionModel& model, const ApiData& api, FactStore& store,
                        std::vector<Finding>& findings);
std::vector<Finding> run_extension_rules(const ExtensionRuleList& rules, const ExtensionModel& model,
                                         const ApiData& api, FactStore& store);

}  // namespace tolvar
