/*
 * Filters rules by the package's target versions, gives each admitted rule a view of the facts it
 * declares, and collects what it reports. Per-file rules all pass through run_prepared, whether
 * run singly or from a list prepared beforehand; extension rules request their facts from the
 * store just before the check. Every step appends to one vector passed by reference, so findings
 * follow the order of the rule list.
 */
#include "analyzer/rules/runner.hpp"

#include <algorithm>

namespace tolvar {

namespace {

// Keeps first-seen order. Because keys grows during the loop, repeats inside more are dropped too:
// {A} with {B, A, B} becomes {A, B}.
void add_once(std::vector<FactKey>& keys, const std::vector<FactKey>& more) {
    for (const FactKey& key : more)
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

}  // namespace

std::vector<FactKey> file_facts_needed(const JSFileRuleList& file_rules, const ExtensionRuleList& extension_rules,
                                       const std::set<int>& target_versions,
                                       const ExtensionFactBuilderMap& extension_builders) {
    std::vector<FactKey> needed;
    for (const auto& rule : file_rules)
        if (rule->applies(target_versions)) add_once(needed, rule->required_file_facts());
    // Gathered apart from needed because these keys name extension facts; file_facts_read_by turns
    // them into the file facts their builders read, and just those are merged.
    std::vector<FactKey> extension_facts;
    for (const auto& rule : extension_rules)
        if (rule->applies(target_versions)) add_once(extension_facts, rule->required_extension_facts());
    add_once(needed, file_facts_read_by(extension_facts, extension_builders));
    return needed;
}

namespace {

// Does not test the version filter, so callers must have done it: run_file_rule by its early
// return, run_file_rules by taking a list from prepare_file_rules.
void run_prepared(const PreparedFileRule& prepared, const JSFileModel& file, const FileFactSet& facts,
                  const FileRuleScope& scope, std::vector<Finding>& findings) {
    JSFileCheckContext ctx(file.path, scope.target_versions, scope.contexts, scope.mapper,
                           FindingSink(findings, prepared.reported));
    prepared.rule->check(JSFileFacts(file, scope.api, facts, prepared.declared), ctx);
}

}  // namespace

void run_file_rule(const JSFileRule& rule, const JSFileModel& file, const FileFactSet& facts,
                   const FileRuleScope& scope, std::vector<Finding>& findings) {
    if (!rule.applies(scope.target_versions)) return;
    run_prepared(PreparedFileRule{&rule, rule.required_file_facts(), rule.reported_rules()}, file, facts, scope,
                 findings);
}

// The entries borrow the rule pointers, so the rules must outlive the prepared list.
std::vector<PreparedFileRule> prepare_file_rules(const JSFileRuleList& rules, const std::set<int>& target_versions) {
    std::vector<PreparedFileRule> prepared;
    for (const JSFileRule* rule : rules)
        if (rule->applies(target_versions))
            prepared.push_back({rule, rule->required_file_facts(), rule->reported_rules()});
    return prepared;
}

std::vector<Finding> run_file_rules(const std::vector<PreparedFileRule>& rules, const JSFileModel& file,
                                    const FileFactSet& facts, const FileRuleScope& scope) {
    std::vector<Finding> findings;
    for (const PreparedFileRule& rule : rules) run_prepared(rule, file, facts, scope, findings);
    return findings;
}

void run_extension_rule(const ExtensionRule& rule, const ExtensionModel& model, const ApiData& api, FactStore& store,
                        std::vector<Finding>& findings) {
    if (!rule.applies(model.target_versions)) return;
    const std::vector<FactKey> declared = rule.required_extension_facts();
    // The result is dropped on purpose: the call is there to have the fact built before the check.
    // A rule filtered out above requests none.
    for (const FactKey& key : declared) store.extension_fact(key);
    const std::vector<RuleCode> reported = rule.reported_rules();
    ExtensionCheckContext ctx(model.mapper, FindingSink(findings, reported));
    rule.check(ExtensionFacts(model, api, store, declared), ctx);
}

std::vector<Finding> run_extension_rules(const ExtensionRuleList& rules, const ExtensionModel& model,
                                         const ApiData& api, FactStore& store) {
    std::vector<Finding> findings;
    for (const auto& rule : rules) run_extension_rule(*rule, model, api, store, findings);
    return findings;
}

}  // namespace tolvar
