/*
 * Combines the metadata's session mode list with the fact about disable() into at most one finding
 * per package. The cheap tests on the entry point and the metadata come first, so the fact is read
 * only when the mode is declared.
 */
#include "analyzer/rules/session_modes.hpp"

#include <algorithm>

namespace tolvar {

namespace {

bool declares_unlock_dialog(const Metadata& metadata) {
    if (!metadata.is_valid()) return false;
    const Array* modes = metadata.session_modes();
    // A missing list counts as not declared, and is_string() guards as_string() against entries of
    // other types.
    return modes && std::any_of(modes->begin(), modes->end(), [](const Value& mode) {
               return mode.is_string() && mode.as_string() == "unlock-dialog";
           });
}

}  // namespace

void SessionModesRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    const auto path = analysed_package_file(facts.model, EXTENSION_ENTRYPOINT_PACKAGE_PATH);
    if (!path || !declares_unlock_dialog(facts.model.metadata)) return;
    // No observation means disable() was not found, which is still reported, with evidence at the
    // entry point instead of at the method.
    const auto& observation = facts.get<SessionModesExtensionFact>().disable_observation;
    if (observation && observation->comment_evidence) return;
    ctx.add_finding(
        R::EGO_M_008, "Extensions using `unlock-dialog` should document the reason in `disable()` comments.",
        {observation
             ? observation->method_evidence
             : ctx.display_evidence(*path, std::nullopt, "unlock-dialog declared but disable() was not found")});
}

}  // namespace tolvar
