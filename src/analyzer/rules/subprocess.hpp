#pragma once
#include "analyzer/rules/framework.hpp"

namespace tolvar {

// "EGO-X-001": privilege escalation through sudo-like wrappers instead of
// pkexec, in any context. "EGO-X-002": synchronous process launches in code
// that runs inside the shell.
class SubprocessRule final : public JSFileRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_X_001, R::EGO_X_002}; }
    std::vector<FactKey> required_file_facts() const override;
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override;
};

}  // namespace tolvar
