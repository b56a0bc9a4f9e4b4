#pragma once
// The SARIF 2.1.0 form of analysis results, for code-scanning services and
// SARIF viewers.

#include <string>
#include <vector>

#include "models/records.hpp"

namespace tolvar {

// The base identifier that every result's location is relative to: the root
// of the analysed package.
inline constexpr const char* SARIF_PACKAGE_ROOT = "PACKAGEROOT";

// One log holding one run per result, in the given order; each run lists the
// whole rule catalogue and one result per evidence of every finding (one at
// the package root for a finding without evidence). Ends with a line feed.
std::string render_sarif_log(const std::vector<AnalysisResult>& results);

// The rule's name in PascalCase, made from its title ("metadata.json must
// exist" gives "MetadataJsonMustExist").
std::string sarif_rule_name(const std::string& title);

// A package-relative path as a relative URI reference: every byte but
// letters, digits, "-", ".", "_", "~" and "/" percent-encoded.
std::string sarif_relative_uri(const std::string& package_path);

}  // namespace tolvar
