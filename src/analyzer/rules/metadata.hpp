#pragma once
#include "analyzer/rules/api.hpp"

namespace tolvar {

// "EGO-M-001" to "EGO-M-007": metadata.json missing, unreadable or malformed.
class MetadataValidationRule final : public ExtensionRule {
public:
    void check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const override;
};

}  // namespace tolvar
