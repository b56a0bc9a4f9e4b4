/*
 * Gathers the calls that the file's model lists under St.Clipboard.get_default and reports them as
 * one finding, with an evidence per call site; a file without such calls gives no finding.
 */
#include "analyzer/rules/clipboard.hpp"

namespace tolvar {

void ClipboardRule::check(const JSFileFacts& facts, JSFileCheckContext& ctx) const {
    const JSFileModel& model = facts.model;
    std::vector<Evidence> evidence;
    for (const CallSite* site : model.calls.find("St", "Clipboard", "get_default"))
        evidence.push_back(ctx.node_evidence(model.text, site->node));
    if (!evidence.empty())
        ctx.add_finding(R::EGO_A_005,
                        "Direct clipboard access via `St.Clipboard.get_default()` requires reviewer scrutiny.",
                        std::move(evidence));
}

}  // namespace tolvar
