#pragma once
// The fixed catalogue of review rules that findings refer to.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "models/records.hpp"

namespace tolvar {

inline constexpr const char* GUIDELINES_SITE = "https://gjs.guide";
inline constexpr const char* API_REFERENCE_SITE = "https://gjs-docs.gnome.org";
// The review guidelines page on the guidelines site.
inline constexpr const char* GUIDELINES_URL = "https://gjs.guide/extensions/review-guidelines/review-guidelines.html";

// One member per catalogue row; the identifier is the name with "_" read as "-".
enum class RuleCode {
    EGO_M_001,
    EGO_M_002,
    EGO_M_003,
    EGO_M_004,
    EGO_M_005,
    EGO_M_006,
    EGO_M_007,
    EGO_M_008,
    EGO_P_001,
    EGO_P_002,
    EGO_P_003,
    EGO_P_004,
    EGO_P_005,
    EGO_P_006,
    EGO_P_007,
    EGO_I_001,
    EGO_I_002,
    EGO_I_003,
    EGO_I_004,
    EGO_L_001,
    EGO_L_002,
    EGO_L_003,
    EGO_L_004,
    EGO_L_005,
    EGO_L_006,
    EGO_L_007,
    EGO_L_008,
    EGO_X_001,
    EGO_X_002,
    EGO_X_003,
    EGO_X_004,
    EGO_X_005,
    EGO_X_006,
    EGO_A_001,
    EGO_A_002,
    EGO_A_003,
    EGO_A_004,
    EGO_A_005,
    EGO_C45_001,
    EGO_C49_001,
    EGO_C49_002,
    EGO_C49_003,
    EGO_C49_004,
    EGO_C49_005,
    EGO_C50_001,
    EGO_C50_002,
};
using R = RuleCode;

inline constexpr std::size_t RULE_CODE_COUNT = 46;

// The identifier of a code, such as "EGO-L-002".
std::string_view rule_id(RuleCode code);
// A code and its identifier address the same row.
inline bool operator==(RuleCode code, std::string_view id) { return rule_id(code) == id; }

struct RuleSpec {
    std::string rule_id;
    std::string title;
    std::string severity;
    std::string source_url;
    std::string source_section;
    bool static_checkable = true;
    std::string detection_strategy;
    std::string rationale;

    Finding make_finding(std::string message, std::vector<Evidence> evidence = {}) const;
};

// The catalogue rows in table order, looked up by code or identifier. Looking
// up an identifier that is not in the catalogue throws std::out_of_range
// naming it. The rows are built on first use, so the catalogue is usable from
// any other start-up initialiser.
class RuleCatalogue {
public:
    const RuleSpec& at(std::string_view id) const;
    const RuleSpec& at(RuleCode code) const;
    bool contains(std::string_view id) const;
    const std::vector<RuleSpec>& rows() const;
    std::size_t size() const { return rows().size(); }
    auto begin() const { return rows().begin(); }
    auto end() const { return rows().end(); }
};

extern const RuleCatalogue& RULES;

}  // namespace tolvar

// A code hashes like its identifier, so either can key the same hash map.
template <> struct std::hash<tolvar::RuleCode> {
    std::size_t operator()(tolvar::RuleCode code) const noexcept {
        return std::hash<std::string_view>{}(tolvar::rule_id(code));
    }
};
