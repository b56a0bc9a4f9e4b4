#pragma once
// Extensions that keep running on the lock screen.

#include "analyzer/facts/session_modes.hpp"
#include "analyzer/rules/framework.hpp"

namespace tolvar {

// "EGO-M-008": `unlock-dialog` among the session modes, and no comment at
// disable() (or a method it reaches) that mentions the session or unlocking.
class SessionModesRule final : public ExtensionRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_M_008}; }
    std::vector<FactKey> required_extension_facts() const override { return {fact_key<SessionModesExtensionFact>()}; }
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

}  // namespace tolvar
