#pragma once
// The lifecycle rules: what the setup side of a scope creates and its
// cleanup side never destroys, disconnects, removes, releases or aborts, and
// work done before enable(). Each matches, file by file and scope by scope,
// the creation observations with the cleanup observations of the same scope
// id, skips files that run only in the preferences dialog, and emits at most
// one finding per file and id.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "analyzer/facts/lifecycle.hpp"
#include "analyzer/rules/framework.hpp"

namespace tolvar {

// Whether the file runs only in the preferences dialog.
bool is_prefs_only_context(const ExtensionModel& extension, const std::filesystem::path& path);

// The names owned, directly or through other owned names, by the scope's own
// object (SELF_OWNER itself left out).
NameSet owned_descendants(const ParentMap& parent_owned, const ParentMap& local_parent_owned);

// The evidence of each created key that is neither cleaned nor suppressed, in
// ascending key order; keys created without evidence are left out.
std::vector<Evidence> missing_evidences(const ResourceMap& created, const ResourceMap& cleaned,
                                        const NameSet& suppressed = {});

// What must be set to a release value on the cleanup side: every object, then
// every owned reference, then every container held in one of the release
// container names; only keys with evidence, the first of a key kept.
ResourceMap release_candidates(const ResourceMap& objects, const ResourceMap& resource_refs,
                               const ResourceMap& containers, const NameSet& release_container_names);

class LifecycleObjectsRule final : public ExtensionRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_L_002}; }
    std::vector<FactKey> required_extension_facts() const override {
        return {fact_key<ObjectCreateFact>(), fact_key<ObjectDestroyFact>()};
    }
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

class LifecyclePreEnableRule final : public ExtensionRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_L_001}; }
    std::vector<FactKey> required_extension_facts() const override { return {fact_key<PreEnableObservationFact>()}; }
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

class LifecycleReleaseRule final : public ExtensionRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_L_005}; }
    std::vector<FactKey> required_extension_facts() const override {
        return {fact_key<ObjectCreateFact>(), fact_key<RefAssignFact>(), fact_key<RefReleaseFact>()};
    }
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

class LifecycleSignalsRule final : public ExtensionRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_L_003}; }
    std::vector<FactKey> required_extension_facts() const override {
        return {fact_key<SignalConnectFact>(), fact_key<SignalDisconnectFact>()};
    }
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

class LifecycleSoupRule final : public ExtensionRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_L_008}; }
    std::vector<FactKey> required_extension_facts() const override {
        return {fact_key<SoupSessionCreateFact>(), fact_key<SoupSessionAbortFact>()};
    }
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

class LifecycleSourcesRule final : public ExtensionRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_L_004, R::EGO_L_007}; }
    std::vector<FactKey> required_extension_facts() const override {
        return {fact_key<SourceAddFact>(), fact_key<SourceRemoveFact>(), fact_key<SourceRecreateFact>()};
    }
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

}  // namespace tolvar
