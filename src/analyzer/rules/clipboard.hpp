#pragma once
#include "analyzer/rules/framework.hpp"

namespace tolvar {

// "EGO-A-005": direct clipboard access through St.Clipboard.get_default(), in
// any context.
class ClipboardRule final : public JSFileRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_A_005}; }
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override;
};

}  // namespace tolvar
