/*
 * Glue between a rule and the driver: findings are built by an injected factory and handed
 * straight to an injected sink, so the contexts store none themselves. The evidence helpers supply
 * the path mapper, and in the per-file context also the file's path, so a rule passes only what is
 * specific to the call. Both rule families decide whether to run through one shared version test.
 */
#include "analyzer/rules/api.hpp"

#include <algorithm>

namespace tolvar {

namespace {
// An absent set matches everything, while a present but empty set matches nothing. For example,
// wanted {45, 46} with targets {46, 47} is true through 46, and with targets {44} it is false.
bool shares_version(const std::optional<std::set<int>>& wanted, const std::set<int>& targets) {
    if (!wanted) return true;
    return std::any_of(wanted->begin(), wanted->end(), [&](int v) { return targets.count(v) > 0; });
}
}  // namespace

// The target versions and contexts are not parameters, so they must be filled in before applies()
// or a rule reads them.
JSFileCheckContext::JSFileCheckContext(std::filesystem::path path, const PathMapper& mapper,
                                       FindingFactory factory, FindingSink sink)
    : path(std::move(path)), mapper_(mapper), factory_(std::move(factory)), sink_(std::move(sink)) {}

void JSFileCheckContext::add_finding(std::string_view rule_id, std::string message, std::vector<Evidence> evidence) {
    sink_(factory_(rule_id, std::move(message), std::move(evidence)));
}

Evidence JSFileCheckContext::display_evidence(std::optional<std::int64_t> line, std::string snippet) const {
    // The qualification is needed: inside the member, the bare name would find the member itself
    // and hide the free function.
    return tolvar::display_evidence(path, mapper_, line, std::move(snippet));
}

Evidence JSFileCheckContext::import_evidence(const JSImport& record) const {
    return tolvar::import_evidence(path, mapper_, record);
}

Evidence JSFileCheckContext::node_evidence(std::string_view text, TSNode node) const {
    return tolvar::node_evidence(path, text, node, mapper_);
}

ExtensionCheckContext::ExtensionCheckContext(const PathMapper& mapper, FindingFactory factory, FindingSink sink)
    : mapper_(mapper), factory_(std::move(factory)), sink_(std::move(sink)) {}

void ExtensionCheckContext::add_finding(std::string_view rule_id, std::string message, std::vector<Evidence> evidence) {
    sink_(factory_(rule_id, std::move(message), std::move(evidence)));
}

Evidence ExtensionCheckContext::display_evidence(const std::filesystem::path& path, std::optional<std::int64_t> line,
                                                 std::string snippet) const {
    return tolvar::display_evidence(path, mapper_, line, std::move(snippet));
}

bool JSFileRule::applies(const JSFileCheckContext& ctx) const {
    return shares_version(applies_to_versions(), ctx.target_versions);
}

bool ExtensionRule::applies(const ExtensionModel& model) const {
    return shares_version(applies_to_versions(), model.target_versions);
}

}  // namespace tolvar
