/*
 * Searches one file's indexed calls, constructor expressions and imports for uses of APIs that two
 * GNOME Shell releases removed. Each check first gathers evidence into one list per rule id, then
 * emits the lists in id order, so many uses in a file give a single finding with many pieces of
 * evidence. The `DoNotDisturbSwitch` import is the exception, with a finding for each matching
 * import. Names of removed classes and signals come from the API data, while method and module
 * names are written here.
 */
#include "analyzer/rules/version_compat.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "analyzer/rules/constants.hpp"
#include "analyzer/spawn.hpp"

namespace tolvar {

namespace {

// Module names are compared whole with the import's module, so a different spelling of the path
// does not match.
constexpr std::string_view CALENDAR_MODULE = "resource:///org/gnome/shell/ui/calendar.js";
constexpr std::string_view DO_NOT_DISTURB_SWITCH = "DoNotDisturbSwitch";
constexpr std::string_view RUN_DIALOG_MODULE = "resource:///org/gnome/shell/ui/runDialog.js";

// The removed Clutter classes as constructor part lists, in the sorted order
// of their dotted names.
std::vector<PartList> gnome49_removed_ctors(const ApiData& api) {
    // Each dotted name is split into parts because the constructor lookup takes a part list:
    // "Clutter.ClickAction" becomes {"Clutter", "ClickAction"}.
    std::vector<PartList> ctors;
    for (const std::string& name : api.compat.gnome49.removed_clutter_classes) ctors.push_back(split_dotted(name));
    return ctors;
}

// One matching argument in any position is enough. Arguments without member parts are skipped, and
// the size test must precede the indexing: {"Meta", "MaximizeFlags", "BOTH"} matches, {"Meta"}
// does not.
bool passes_maximize_flags(std::string_view source, const CallSite& call) {
    for (const auto& parts : call.arg_member_parts(source))
        if (parts && parts->size() >= 2 && (*parts)[0] == "Meta" && (*parts)[1] == "MaximizeFlags") return true;
    return false;
}

void add_call_evidence(const std::vector<const CallSite*>& calls, const JSFileModel& model,
                       const JSFileCheckContext& ctx, std::vector<Evidence>& out) {
    for (const CallSite* call : calls) out.push_back(ctx.node_evidence(model.text, call->node));
}

// An empty list means that nothing was found, so no finding goes out without evidence.
void emit_if_any(JSFileCheckContext& ctx, RuleCode rule, std::string message, std::vector<Evidence> evidence) {
    if (!evidence.empty()) ctx.add_finding(rule, std::move(message), std::move(evidence));
}

}  // namespace

void Gnome49CompatRule::check(const JSFileFacts& facts, JSFileCheckContext& ctx) const {
    const JSFileModel& model = facts.model;

    // Evidence is grouped by class in the order of the removed names, not by position in the file.
    std::vector<Evidence> click_actions;
    for (const PartList& ctor : gnome49_removed_ctors(facts.api))
        for (const NewExprSite* site : model.new_expressions.find(ctor))
            click_actions.push_back(ctx.node_evidence(model.text, site->node));

    std::vector<Evidence> maximize_flags;
    // The method name alone is not enough here: a call counts only when an argument names the
    // flags. Evidence for `maximize` precedes that for `unmaximize`.
    for (const char* method : {"maximize", "unmaximize"})
        for (const CallSite* call : model.calls.find_suffix(method))
            if (passes_maximize_flags(model.text, *call))
                maximize_flags.push_back(ctx.node_evidence(model.text, call->node));

    // For these two methods the name is the whole test; neither the arguments nor the type of the
    // receiver is examined.
    std::vector<Evidence> get_maximized;
    add_call_evidence(model.calls.find_suffix("get_maximized"), model, ctx, get_maximized);
    std::vector<Evidence> set_pointer_visible;
    add_call_evidence(model.calls.find_suffix("set_pointer_visible"), model, ctx, set_pointer_visible);

    // Both conditions are needed, since importing something else from the calendar module is no
    // match. The switch is looked for as plain text in the import's snippet.
    for (const JSImport& record : model.imports)
        if (record.module == CALENDAR_MODULE && record.snippet.find(DO_NOT_DISTURB_SWITCH) != std::string::npos)
            ctx.add_finding(R::EGO_C49_001,
                            "This extension explicitly targets GNOME Shell 49 but still imports "
                            "`DoNotDisturbSwitch` from `calendar.js`.",
                            {ctx.import_evidence(record)});

    emit_if_any(ctx, R::EGO_C49_002,
                "This extension explicitly targets GNOME Shell 49 but still uses removed `Clutter.ClickAction` or "
                "`Clutter.TapAction`.",
                std::move(click_actions));
    emit_if_any(ctx, R::EGO_C49_003,
                "This extension explicitly targets GNOME Shell 49 but still passes `Meta.MaximizeFlags` to "
                "`maximize()` or `unmaximize()`.",
                std::move(maximize_flags));
    emit_if_any(ctx, R::EGO_C49_004,
                "This extension explicitly targets GNOME Shell 49 but still calls removed "
                "`Meta.Window.get_maximized()`.",
                std::move(get_maximized));
    emit_if_any(ctx, R::EGO_C49_005,
                "This extension explicitly targets GNOME Shell 49 but still calls removed "
                "`Meta.CursorTracker.set_pointer_visible()`.",
                std::move(set_pointer_visible));
}

void Gnome50CompatRule::check(const JSFileFacts& facts, JSFileCheckContext& ctx) const {
    const JSFileModel& model = facts.model;
    // Set by any import of the run dialog module in this file; it decides below whether `_restart`
    // calls count.
    bool imports_run_dialog = false;
    for (const JSImport& record : model.imports)
        imports_run_dialog = imports_run_dialog || record.module == RUN_DIALOG_MODULE;

    const NameSet& removed_signals = facts.api.compat.gnome50.removed_display_signals;
    std::vector<Evidence> display_signals;
    for (const CallSite* call : model.calls.find("global", "display", "connect")) {
        // A call without arguments has no signal name, and args.front() needs a non-empty list.
        NodeList args = call->args();
        if (args.empty()) continue;
        // Only a signal name written as a literal can be compared; for one held in a variable
        // there is no value and the call is passed over.
        const std::optional<std::string> signal = extract_literal_string(model.text, args.front());
        if (signal && removed_signals.count(*signal))
            display_signals.push_back(ctx.node_evidence(model.text, call->node));
    }

    std::vector<Evidence> restarts;
    // Without the import the list stays empty, so emit_if_any reports nothing for a `_restart`
    // method in an unrelated file.
    if (imports_run_dialog) add_call_evidence(model.calls.find_suffix("_restart"), model, ctx, restarts);

    emit_if_any(ctx, R::EGO_C50_001,
                "This extension explicitly targets GNOME Shell 50 but still relies on removed `global.display` "
                "restart-related signals.",
                std::move(display_signals));
    emit_if_any(ctx, R::EGO_C50_002,
                "This extension explicitly targets GNOME Shell 50 but still calls `RunDialog._restart()`.",
                std::move(restarts));
}

}  // namespace tolvar
