#include "analyzer/rules/logging.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

namespace {

// Sorted, so the evidence (and the cut to the first ten) is the same on
// every run: the error calls, then log, then warn, each in source order.
constexpr std::array<std::string_view, 3> LOG_METHODS = {"error", "log", "warn"};
constexpr std::array<std::string_view, 4> DEBUG_NAMES = {"_debug", "_verbose", "debug", "verbose"};
constexpr std::size_t THRESHOLD = 5;
constexpr std::size_t MAX_EVIDENCE = 10;

// Compared after lower-casing. The debug names are ASCII, and no other
// character lower-cases to one of their letters, so ASCII lower-casing
// decides exactly as full Unicode lower-casing would.
bool is_debug_name(std::string_view name) {
    std::string lowered(name);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view n : DEBUG_NAMES)
        if (n == lowered) return true;
    return false;
}

bool is_gated(const CallSite& call) {
    bool gated = false;
    call.guard_identifiers.for_each([&](const std::string& name) { gated = gated || is_debug_name(name); });
    return gated;
}

}  // namespace

void ExcessiveLoggingRule::check(const JSFileFacts& facts, JSFileCheckContext& ctx) const {
    const JSFileModel& model = facts.model;
    std::vector<const CallSite*> ungated;
    for (std::string_view method : LOG_METHODS)
        for (const CallSite* call : model.calls.find("console", method))
            if (!is_gated(*call)) ungated.push_back(call);
    if (ungated.size() <= THRESHOLD) return;

    std::vector<Evidence> evidence;
    for (std::size_t i = 0; i < ungated.size() && i < MAX_EVIDENCE; ++i)
        evidence.push_back(ctx.node_evidence(model.text, ungated[i]->node));
    ctx.add_finding(R::EGO_A_004,
                    "File contains " + std::to_string(ungated.size()) +
                        " ungated console.log/warn/error calls (threshold: " + std::to_string(THRESHOLD) + ").",
                    std::move(evidence));
}

}  // namespace tolvar
