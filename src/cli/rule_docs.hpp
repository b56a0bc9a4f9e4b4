#pragma once
// The rule catalogue as the command line shows it: the list of rules, one
// rule explained, and the version.

#include <set>
#include <string>

#include "models/catalogue.hpp"

namespace tolvar {

// Every catalogue row in catalogue order: identifier, severity, whether a
// rule in `reported` reports it, title and guideline link. As text, one rule
// per two lines; as JSON, an array of objects and a final line feed.
std::string render_rule_list(const std::set<RuleCode>& reported, bool json);
// One row with what it looks for and why.
std::string render_rule_explanation(const RuleSpec& rule, bool reported, bool json);
// The program's version and the catalogue's.
std::string render_version();

}  // namespace tolvar
