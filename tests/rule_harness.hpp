#pragma once
// Runs one per-file rule on inline JavaScript the way the driver does: the
// file is modelled, the rule's version filter is applied, its declared facts
// are built from the registered builders, and its findings are collected.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/file/model.hpp"
#include "analyzer/rules/api.hpp"
#include "models/records.hpp"

namespace tolvar::testing {

// Files live under /pkg and display as "ext/<package path>".
inline constexpr const char* HARNESS_ROOT = "/pkg";
inline constexpr const char* HARNESS_DISPLAY_ROOT = "ext";

struct RuleRunOptions {
    std::string package_path = "extension.js";
    JSContextSet contexts = {JSContext::EXTENSION};
    std::set<int> target_versions;
};

// The model of one file of source text at /pkg/<package_path>.
std::shared_ptr<const JSFileModel> model_of(std::string source, const PathMapper& mapper,
                                            const std::string& package_path = "extension.js");

// The findings of one rule on one file, unmerged, in emission order; none when
// the rule's version filter does not admit the target versions.
std::vector<Finding> run_file_rule(const JSFileRule& rule, std::string source, const RuleRunOptions& options = {});

// One line per finding for table comparisons: the rule identifier, the
// message and the evidence lines ("-" for evidence without a line), e.g.
// "EGO-I-001 Deprecated module `Lang` is imported. @1,1".
std::vector<std::string> summarize(const std::vector<Finding>& findings);

}  // namespace tolvar::testing
