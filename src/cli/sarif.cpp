#include "cli/sarif.hpp"

#include <cctype>
#include <cstdint>
#include <map>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/options.hpp"
#include "models/catalogue.hpp"

namespace tolvar {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr const char* SARIF_SCHEMA = "https://json.schemastore.org/sarif-2.1.0.json";
constexpr const char* FINGERPRINT_KEY = "tolvarEvidence/v1";

// The level a severity reads as in SARIF.
const char* sarif_level(const std::string& severity) {
    if (severity == "error") return "error";
    if (severity == "warning") return "warning";
    return "note";
}

// The family of a rule, from the letter group of its identifier.
const char* rule_family(std::string_view id) {
    static constexpr std::pair<std::string_view, const char*> FAMILIES[] = {
        {"EGO-M-", "metadata"},  {"EGO-P-", "package"},    {"EGO-I-", "imports"},      {"EGO-L-", "lifecycle"},
        {"EGO-X-", "api-usage"}, {"EGO-A-", "code-audit"}, {"EGO-C", "compatibility"},
    };
    for (const auto& [prefix, family] : FAMILIES)
        if (id.starts_with(prefix)) return family;
    return "other";
}

// A sentence as SARIF wants its messages: ending with a full stop.
std::string sentence(std::string text) {
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

OrderedJson rule_descriptor(const RuleSpec& rule) {
    const std::string help_text = "Looks for: " + sentence(rule.detection_strategy) +
                                  "\nWhy: " + sentence(rule.rationale) + "\nGuideline: " + rule.source_section + ", " +
                                  rule.source_url;
    const std::string help_markdown = "**Looks for:** " + sentence(rule.detection_strategy) + "\n\n**Why:** " +
                                      sentence(rule.rationale) + "\n\n**Guideline:** [" + rule.source_section + "](" +
                                      rule.source_url + ")";
    return OrderedJson{
        {"id", rule.rule_id},
        {"name", sarif_rule_name(rule.title)},
        {"shortDescription", {{"text", sentence(rule.title)}}},
        {"fullDescription", {{"text", sentence(rule.rationale)}}},
        {"help", {{"text", help_text}, {"markdown", help_markdown}}},
        {"helpUri", rule.source_url},
        {"defaultConfiguration", {{"level", sarif_level(rule.severity)}}},
        {"properties", {{"tags", {rule_family(rule.rule_id), "review-guidelines"}}}},
    };
}

OrderedJson tool_driver() {
    OrderedJson rules = OrderedJson::array();
    for (const RuleSpec& rule : RULES) rules.push_back(rule_descriptor(rule));
    return OrderedJson{
        {"name", "tolvar"},
        {"version", tolvar_version()},
        {"semanticVersion", tolvar_version()},
        {"informationUri", GUIDELINES_URL},
        {"rules", std::move(rules)},
    };
}

// Text of a snippet with its runs of white space read as one space, so that
// indenting a line again keeps the fingerprint.
std::string collapsed_space(std::string_view text) {
    std::string out;
    bool in_space = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            in_space = !out.empty();
            continue;
        }
        if (in_space) out += ' ';
        in_space = false;
        out += c;
    }
    return out;
}

// 64-bit FNV-1a: a stable hash, the same on every platform and build.
std::string fnv1a_hex(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = HEX[hash & 0xF];
    return out;
}

// Fingerprints that name what a result points at without its line: the
// rule, the file, the snippet (or the message where there is none) and how
// many results of the run had the same of all three before it. Lines moving
// above or below it leave the fingerprint as it was.
class Fingerprints {
public:
    std::string next(const std::string& rule_id, const std::string& path, const std::string& what) {
        std::string key = rule_id;
        key += '\0';
        key += path;
        key += '\0';
        key += collapsed_space(what);
        const int occurrence = seen_[key]++;
        key += '\0';
        key += std::to_string(occurrence);
        return fnv1a_hex(key);
    }

private:
    std::map<std::string, int> seen_;
};

// The index of a rule outside the catalogue, which no analysis reports: the
// result then names the rule by its id alone.
constexpr std::size_t NO_RULE_INDEX = static_cast<std::size_t>(-1);

OrderedJson sarif_result(const Finding& finding, std::size_t rule_index, const Evidence* evidence,
                         Fingerprints& fingerprints) {
    std::string message = finding.message;
    OrderedJson physical{
        {"artifactLocation",
         {{"uri", evidence ? sarif_relative_uri(evidence->path) : std::string()}, {"uriBaseId", SARIF_PACKAGE_ROOT}}}};
    const bool has_line = evidence && evidence->line && *evidence->line >= 1;
    // Evidence about a whole file (or the package) starts at its first line:
    // code-scanning services and viewers want a region on every location.
    OrderedJson region{{"startLine", has_line ? *evidence->line : 1}};
    if (has_line && evidence->snippet && !evidence->snippet->empty()) {
        region["snippet"] = {{"text", *evidence->snippet}};
    } else if (evidence && evidence->snippet && !evidence->snippet->empty()) {
        // A snippet without a line (a file's size, a metadata value) is no
        // text of that region: it goes with the message.
        message += "\n" + *evidence->snippet;
    }
    physical["region"] = std::move(region);
    const std::string what = evidence && evidence->snippet ? *evidence->snippet : finding.message;
    OrderedJson result{{"ruleId", finding.rule_id}};
    if (rule_index != NO_RULE_INDEX) result["ruleIndex"] = rule_index;
    result.update(OrderedJson{
        {"level", sarif_level(finding.severity)},
        {"message", {{"text", message}}},
        {"locations", {{{"physicalLocation", std::move(physical)}}}},
        {"partialFingerprints",
         {{FINGERPRINT_KEY, fingerprints.next(finding.rule_id, evidence ? evidence->path : "", what)}}},
    });
    return result;
}

OrderedJson sarif_run(const AnalysisResult& result, bool name_the_run) {
    std::map<std::string_view, std::size_t> rule_index;
    for (std::size_t i = 0; i < RULES.size(); ++i) rule_index.emplace(RULES.rows()[i].rule_id, i);
    OrderedJson results = OrderedJson::array();
    Fingerprints fingerprints;
    for (const Finding& finding : result.findings) {
        const auto found = rule_index.find(finding.rule_id);
        const std::size_t index = found == rule_index.end() ? NO_RULE_INDEX : found->second;
        if (finding.evidence.empty()) results.push_back(sarif_result(finding, index, nullptr, fingerprints));
        for (const Evidence& evidence : finding.evidence)
            results.push_back(sarif_result(finding, index, &evidence, fingerprints));
    }
    const std::string root = result.display.root();
    OrderedJson run{
        {"tool", {{"driver", tool_driver()}}},
        {"originalUriBaseIds",
         {{SARIF_PACKAGE_ROOT, {{"description", {{"text", "The root of the package " + root + "."}}}}}}},
        {"results", std::move(results)},
    };
    // Code-scanning services tell the runs of one log apart by this id.
    if (name_the_run) run["automationDetails"] = {{"id", "tolvar/" + root + "/"}};
    return run;
}

}  // namespace

std::string sarif_rule_name(const std::string& title) {
    std::string name;
    bool word_start = true;
    for (char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte)) {
            word_start = true;
            continue;
        }
        name += word_start ? static_cast<char>(std::toupper(byte)) : c;
        word_start = false;
    }
    return name;
}

std::string sarif_relative_uri(const std::string& package_path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : package_path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        }
    }
    return out;
}

std::string render_sarif_log(const std::vector<AnalysisResult>& results) {
    OrderedJson runs = OrderedJson::array();
    for (const AnalysisResult& result : results) runs.push_back(sarif_run(result, results.size() > 1));
    const OrderedJson log{{"$schema", SARIF_SCHEMA}, {"version", "2.1.0"}, {"runs", std::move(runs)}};
    // Invalid UTF-8 (only possible in file names and snippets) is written as U+FFFD.
    return log.dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

}  // namespace tolvar
