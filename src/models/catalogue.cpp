#include "models/catalogue.hpp"

#include <stdexcept>

namespace tolvar {

std::string_view rule_id(RuleCode) { throw std::logic_error("catalogue not built yet"); }

Finding RuleSpec::make_finding(std::string message, std::vector<Evidence> evidence) const {
    return Finding{rule_id, title, severity, std::move(message), std::move(evidence), source_url, source_section};
}

RuleCatalogue::RuleCatalogue(std::vector<RuleSpec> rows) : rows_(std::move(rows)) {}
const RuleSpec& RuleCatalogue::at(std::string_view id) const {
    for (const auto& row : rows_)
        if (row.rule_id == id) return row;
    throw std::out_of_range("Unknown rule identifier: " + std::string(id));
}
bool RuleCatalogue::contains(std::string_view id) const {
    for (const auto& row : rows_)
        if (row.rule_id == id) return true;
    return false;
}

namespace {
const RuleCatalogue& catalogue() {
    static const RuleCatalogue c{{}};
    return c;
}
}  // namespace

const RuleCatalogue& RULES = catalogue();

}  // namespace tolvar
