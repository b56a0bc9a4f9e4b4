#pragma once
// What a file imports: deprecated modules, the internal `imports._gi` object,
// and GI libraries that do not belong in the process the file runs in.

#include <string_view>

#include "analyzer/rules/framework.hpp"
#include "api_data/api_data.hpp"

namespace tolvar {

// "EGO-I-001": one finding per deprecated module the file imports, in the
// order of the API data's list, with every matching import record.
class DeprecatedImportsRule final : public JSFileRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_I_001}; }
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override;
};

// "EGO-I-004": uses of `imports._gi`, one evidence per source line.
class ImportsGiRule final : public JSFileRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_I_004}; }
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override;
};

// "EGO-I-002": GTK libraries in shell-process files; "EGO-I-003": shell
// libraries in preferences files. One finding per offending import.
class ForbiddenLibsRule final : public JSFileRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_I_002, R::EGO_I_003}; }
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override;

private:
    void check_forbidden(RuleCode rule, const JSFileFacts& facts, JSFileCheckContext& ctx,
                         const NameSet& forbidden_tokens, std::string_view message_template) const;
};

}  // namespace tolvar
