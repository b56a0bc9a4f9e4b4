/*
 * Turns catalogue rows into the text or JSON strings the command line prints. Both JSON forms
 * start from the same six-key object, so the list and the explanation agree on shared keys, and
 * ordered_json keeps those keys in insertion order. Nothing is written out here: callers get a
 * finished string ending in a line feed.
 */
#include "cli/rule_docs.hpp"

#include <nlohmann/json.hpp>

#include "cli/options.hpp"

namespace tolvar {
namespace {

using OrderedJson = nlohmann::ordered_json;

OrderedJson rule_summary(const RuleSpec& rule, bool reported) {
    return OrderedJson{{"rule_id", rule.rule_id},
                       {"severity", rule.severity},
                       {"title", rule.title},
                       {"reported", reported},
                       {"source_section", rule.source_section},
                       {"source_url", rule.source_url}};
}

// Text that fills or exceeds the width still gets one space, so columns stay apart; the test also
// keeps width - text.size() from wrapping round.
std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

const char* reported_word(bool reported) { return reported ? "reported" : "not yet reported"; }

}  // namespace

std::string render_rule_list(const std::set<RuleCode>& reported, bool json) {
    OrderedJson list = OrderedJson::array();
    std::string text;
    for (std::size_t i = 0; i < RULES.size(); ++i) {
        const RuleSpec& rule = RULES.rows()[i];
        // The row position doubles as the RuleCode value, so this relies on rows standing in
        // enumeration order.
        const bool is_reported = reported.contains(static_cast<RuleCode>(i));
        if (json) {
            list.push_back(rule_summary(rule, is_reported));
            continue;
        }
        // An eleven-character identifier such as EGO-C49-001 gets two spaces after it, and the 13
        // spaces on the second line put the link under the severity.
        text += padded(rule.rule_id, 13) + padded(rule.severity, 15) + padded(reported_word(is_reported), 18) +
                rule.title + "\n" + std::string(13, ' ') + rule.source_url + "\n";
    }
    return json ? list.dump(2) + "\n" : text;
}

std::string render_rule_explanation(const RuleSpec& rule, bool reported, bool json) {
    if (json) {
        OrderedJson object = rule_summary(rule, reported);
        object["detection_strategy"] = rule.detection_strategy;
        object["rationale"] = rule.rationale;
        return object.dump(2) + "\n";
    }
    return rule.rule_id + "  " + rule.severity + "  (" + reported_word(reported) + ")\n" + rule.title +
           "\n\nWhat it looks for:\n  " + rule.detection_strategy + "\n\nWhy:\n  " + rule.rationale +
           "\n\nGuideline: " + rule.source_section + "\n  " + rule.source_url + "\n";
}

std::string render_version() {
    return std::string("tolvar ") + tolvar_version() + "\nrule catalogue " + SPEC_VERSION + "\n";
}

}  // namespace tolvar
