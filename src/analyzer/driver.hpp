#pragma once
// The analysis with a chosen set of rules: what analyze_path runs with the
// registry's rules, and what tests run with one rule of their own.

#include <cstddef>
#include <filesystem>
#include <set>

#include "analyzer/package.hpp"
#include "analyzer/rules/framework.hpp"
#include "models/records.hpp"

namespace tolvar {

struct RuleTables {
    JSFileRuleList file_rules;
    ExtensionRuleList extension_rules;
};

// The registry's rules in registry order.
RuleTables registered_rules();

// The catalogue rules that some rule of the tables may report.
std::set<RuleCode> reported_rule_codes(const RuleTables& rules);

// Whether findings equal in all but evidence are merged into one (as every
// report has them) or kept apart in emission order (as rule tests read them).
enum class FindingMerge { MERGE, KEEP_APART };

// One whole analysis running `rules` (worker_threads 0: the machine's cores).
AnalysisResult analyze_with_rules(const std::filesystem::path& input_path, PathMode path_mode,
                                  const AnalysisLimits& limits, std::size_t worker_threads, const RuleTables& rules,
                                  FindingMerge merge = FindingMerge::MERGE);

}  // namespace tolvar
