#pragma once
// Preferences code of the root prefs.js.

#include "analyzer/facts/prefs.hpp"
#include "analyzer/rules/framework.hpp"

namespace tolvar {

// "EGO-C45-001": getPreferencesWidget() in a package that targets 45 or later.
// "EGO-L-006": objects kept on the exported preferences class from
// fillPreferencesWindow() with no close-request connection to release them.
class PrefsRule final : public ExtensionRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_L_006, R::EGO_C45_001}; }
    std::vector<FactKey> required_extension_facts() const override { return {fact_key<PrefsExtensionFact>()}; }
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

}  // namespace tolvar
