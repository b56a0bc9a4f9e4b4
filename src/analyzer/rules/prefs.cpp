/*
 * Checks the preferences code for an outdated entry method and for retained state without cleanup.
 * It works from observations already collected in PrefsExtensionFact, and the two checks are
 * independent, so both findings can appear for one extension.
 */
#include "analyzer/rules/prefs.hpp"

#include <algorithm>

namespace tolvar {

namespace {

constexpr int FIRST_FILL_WINDOW_MAJOR = 45;
constexpr std::size_t MAX_RETAINED_EVIDENCE = 10;

}  // namespace

void PrefsRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    // Nothing is reported, and the facts are not read, unless this lookup of the preferences entry
    // point succeeds.
    if (!analysed_package_file(facts.model, PREFERENCES_ENTRYPOINT_PACKAGE_PATH)) return;
    const auto& prefs = facts.get<PrefsExtensionFact>();

    std::vector<Evidence> widget_evidence;
    for (const auto& method : prefs.method_observations)
        if (method.name == "getPreferencesWidget") widget_evidence.push_back(method.evidence);
    const auto& versions = facts.model.target_versions;
    // One target at 45 or above is enough, so majors 44 and 45 together count; an empty target
    // list gives false.
    const bool targets_45_or_later =
        std::any_of(versions.begin(), versions.end(), [](int major) { return major >= FIRST_FILL_WINDOW_MAJOR; });
    if (targets_45_or_later && !widget_evidence.empty()) {
        ctx.add_finding(R::EGO_C45_001,
                        "45+ preferences code should use `fillPreferencesWindow()` instead of "
                        "`getPreferencesWidget()`.",
                        std::move(widget_evidence));
    }

    // One close-request connection anywhere in the fill methods counts as
    // cleanup for every retained field.
    if (prefs.state_assignment_observations.empty() || !prefs.cleanup_observations.empty()) return;
    std::vector<Evidence> retained;
    for (const auto& assignment : prefs.state_assignment_observations) {
        // Caps the evidence at the first ten assignments in stored order; the finding itself does
        // not say that more exist.
        if (retained.size() == MAX_RETAINED_EVIDENCE) break;
        retained.push_back(assignment.evidence);
    }
    ctx.add_finding(R::EGO_L_006,
                    "Preferences code stores window-scoped objects on the exported prefs class without "
                    "`close-request` cleanup.",
                    std::move(retained));
}

}  // namespace tolvar
