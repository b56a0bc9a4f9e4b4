#pragma once
// Console logging left on in released code.

#include "analyzer/rules/framework.hpp"

namespace tolvar {

// "EGO-A-004": more than five `console.log`, `console.warn` or
// `console.error` calls that no debug guard gates.
class ExcessiveLoggingRule final : public JSFileRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_A_004}; }
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override;
};

}  // namespace tolvar
