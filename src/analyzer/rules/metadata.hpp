#pragma once
#include "analyzer/rules/framework.hpp"

namespace tolvar {

// "EGO-M-001" to "EGO-M-007": metadata.json missing, unreadable or malformed.
class MetadataValidationRule final : public ExtensionRule {
public:
    std::vector<RuleCode> reported_rules() const override {
        return {R::EGO_M_001, R::EGO_M_002, R::EGO_M_003, R::EGO_M_004, R::EGO_M_005, R::EGO_M_006, R::EGO_M_007};
    }
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

}  // namespace tolvar
