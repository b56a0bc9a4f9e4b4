#pragma once
#include "analyzer/rules/framework.hpp"

namespace tolvar {

// Single API calls that reviewers question: "EGO-X-003" run_dispose(),
// "EGO-X-004" synchronous file IO in shell code, "EGO-X-005" manual loading of
// the default stylesheet in shell code, "EGO-X-006" looking the current
// extension up by URL or UUID.
class ApiMisuseRule final : public JSFileRule {
public:
    std::vector<RuleCode> reported_rules() const override {
        return {R::EGO_X_003, R::EGO_X_004, R::EGO_X_005, R::EGO_X_006};
    }
    std::vector<FactKey> required_file_facts() const override;
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override;
};

}  // namespace tolvar
