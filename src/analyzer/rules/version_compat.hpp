#pragma once
// APIs removed in GNOME Shell 49 and 50, reported only for packages that
// declare those releases.

#include "analyzer/rules/framework.hpp"

namespace tolvar {

// "EGO-C49-001" to "EGO-C49-005".
class Gnome49CompatRule final : public JSFileRule {
public:
    std::vector<RuleCode> reported_rules() const override {
        return {R::EGO_C49_001, R::EGO_C49_002, R::EGO_C49_003, R::EGO_C49_004, R::EGO_C49_005};
    }
    std::optional<std::set<int>> applies_to_versions() const override { return std::set<int>{49}; }
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override;
};

// "EGO-C50-001" and "EGO-C50-002".
class Gnome50CompatRule final : public JSFileRule {
public:
    std::vector<RuleCode> reported_rules() const override { return {R::EGO_C50_001, R::EGO_C50_002}; }
    std::optional<std::set<int>> applies_to_versions() const override { return std::set<int>{50}; }
    void check(const JSFileFacts& facts, JSFileCheckContext& ctx) const override;
};

}  // namespace tolvar
