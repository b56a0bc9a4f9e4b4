/*
 * Stands between the rules and the data they work on. A rule's check asks a facts object for what
 * it needs and hands its results to a context, which passes them to a sink that builds the finding
 * from the catalogue row. Reads and reports are both compared with the lists the rule declared, so
 * a rule whose lists are out of date fails with an exception instead of working on undeclared
 * data.
 */
#include "analyzer/rules/framework.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tolvar {

namespace {
// An absent set and an empty one differ: absent matches whatever the targets are, empty matches
// nothing. {45, 46} against {44, 45} matches through 45.
bool shares_version(const std::optional<std::set<int>>& wanted, const std::set<int>& targets) {
    if (!wanted) return true;
    return std::any_of(wanted->begin(), wanted->end(), [&](int v) { return targets.count(v) > 0; });
}

bool declares(const std::vector<FactKey>& declared, const FactKey& key) {
    return std::find(declared.begin(), declared.end(), key) != declared.end();
}

std::logic_error undeclared_fact(const FactKey& key) {
    return std::logic_error("A rule read " + std::string(key.name) + " without declaring it");
}
}  // namespace

const void* JSFileFacts::find(const FactKey& key) const {
    // This test comes before the lookup, so an undeclared read fails even when the fact is already
    // there because another rule asked for it.
    if (!declares(declared_, key)) throw undeclared_fact(key);
    return facts_.require(key, model.path);
}

const void* ExtensionFacts::find(const FactKey& key) const {
    if (!declares(declared_, key)) throw undeclared_fact(key);
    return store_.extension_fact(key);
}

void FindingSink::add(std::string_view rule_id, std::string message, std::vector<Evidence> evidence) {
    // The catalogue lookup comes first, so an unknown identifier ends in std::out_of_range before
    // the declared list is searched. If either step throws, nothing has been appended.
    const RuleSpec& row = RULES.at(rule_id);
    if (std::find(reported_.begin(), reported_.end(), rule_id) == reported_.end())
        throw std::logic_error("A rule reported " + std::string(rule_id) + " without declaring it");
    findings_.push_back(row.make_finding(std::move(message), std::move(evidence)));
}

JSFileCheckContext::JSFileCheckContext(const std::filesystem::path& path, const std::set<int>& target_versions,
                                       const JSContextSet& contexts, const PathMapper& mapper, FindingSink sink)
    : path(path), target_versions(target_versions), contexts(contexts), mapper_(mapper), sink_(sink) {}

void JSFileCheckContext::add_finding(std::string_view rule_id, std::string message, std::vector<Evidence> evidence) {
    sink_.add(rule_id, std::move(message), std::move(evidence));
}

const std::string& JSFileCheckContext::package_path() const {
    // The path is filled in once and never reset, so the returned reference holds for the life of
    // the context. The write happens in a const method without a lock, so threads must not share a
    // context.
    if (!package_path_) package_path_ = mapper_.package_path(path);
    return *package_path_;
}

Evidence JSFileCheckContext::display_evidence(std::optional<std::int64_t> line, std::string snippet) const {
    return Evidence{package_path(), line, std::move(snippet)};
}

Evidence JSFileCheckContext::import_evidence(const JSImport& record) const {
    return tolvar::import_evidence(package_path(), record);
}

Evidence JSFileCheckContext::node_evidence(std::string_view text, TSNode node) const {
    return tolvar::node_evidence(package_path(), text, node);
}

ExtensionCheckContext::ExtensionCheckContext(const PathMapper& mapper, FindingSink sink)
    : mapper_(mapper), sink_(sink) {}

void ExtensionCheckContext::add_finding(std::string_view rule_id, std::string message, std::vector<Evidence> evidence) {
    sink_.add(rule_id, std::move(message), std::move(evidence));
}

Evidence ExtensionCheckContext::display_evidence(const std::filesystem::path& path, std::optional<std::int64_t> line,
                                                 std::string snippet) const {
    // The path is mapped anew at each call, because one extension check can report on many files.
    return tolvar::display_evidence(path, mapper_, line, std::move(snippet));
}

bool JSFileRule::applies(const std::set<int>& target_versions) const {
    return shares_version(applies_to_versions(), target_versions);
}

bool ExtensionRule::applies(const std::set<int>& target_versions) const {
    return shares_version(applies_to_versions(), target_versions);
}

}  // namespace tolvar
