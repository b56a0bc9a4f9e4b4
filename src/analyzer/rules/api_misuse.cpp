/*
 * Reports four kinds of discouraged calls in one JavaScript file: run_dispose(), synchronous file
 * reads, manual handling of the default stylesheet, and looking up the current extension. The
 * check queries the model's call index, gathers evidence into one list per kind, and then emits at
 * most one finding for each list. File reads and stylesheet calls count only where the file can
 * run in the extension context.
 */
#include "analyzer/rules/api_misuse.hpp"

#include <unordered_set>

#include "analyzer/facts/file.hpp"
#include "analyzer/rules/constants.hpp"
#include "analyzer/spawn.hpp"
#include "ast/queries.hpp"

namespace tolvar {

namespace {

constexpr std::string_view STYLESHEET_FILE_NAME = "stylesheet.css";

constexpr std::string_view RUN_DISPOSE_MESSAGE = "Extension code should not call `run_dispose()`.";
constexpr std::string_view SYNC_FILE_IO_MESSAGE =
    "Shell code should avoid synchronous file IO APIs like `GLib.file_get_contents()` and "
    "`Gio.File.load_contents()`.";
constexpr std::string_view STYLESHEET_MESSAGE =
    "Extensions should not manually load or unload the default `stylesheet.css`; GNOME Shell handles it "
    "automatically.";
constexpr std::string_view LOOKUP_MESSAGE =
    "Use `this`, `this.getSettings()` or `this.path` instead of `lookupByURL()` or `lookupByUUID()` for the "
    "current extension.";

// Looks at the first argument only, and accepts either the literal file name or an identifier
// found in the bindings. The literal must match in full: 'stylesheet.css' counts, but
// 'themes/stylesheet.css' does not. A call without arguments never matches.
bool names_stylesheet(std::string_view source, const CallSite& site, const NameSet& bindings) {
    NodeList args = site.args();
    if (args.empty()) return false;
    if (extract_literal_string(source, args.front()) == STYLESHEET_FILE_NAME) return true;
    const std::optional<std::string> identifier = identifier_name(source, args.front());
    return identifier && bindings.contains(*identifier);
}

}  // namespace

// Declares the fact that check() reads, so that the driver requests it before the rule runs.
std::vector<FactKey> ApiMisuseRule::required_file_facts() const { return {fact_key<StylesheetBindingFact>()}; }

void ApiMisuseRule::check(const JSFileFacts& facts, JSFileCheckContext& ctx) const {
    const JSFileModel& model = facts.model;
    const StylesheetBindingFact& stylesheet = facts.get<StylesheetBindingFact>();
    std::vector<Evidence> run_dispose, sync_file_io, stylesheet_loads, lookups;
    auto evidence = [&](const CallSite* site) { return ctx.node_evidence(model.text, site->node); };

    // Matched by the end of the callee, since the object it is called on can be any expression.
    // This search and the lookup search below apply in every context.
    for (const CallSite* site : model.calls.find_suffix("run_dispose")) run_dispose.push_back(evidence(site));

    for (const std::string& name : facts.api.api_misuse.extension_lookup_calls)
        for (const CallSite* site : model.calls.find_dotted(name)) lookups.push_back(evidence(site));

    // A file used only by the preferences dialog skips this block, while one reachable from both
    // contexts is still checked.
    if (ctx.contexts.contains(JSContext::EXTENSION)) {
        // A call can match a listed name and a suffix at once; it is listed once.
        std::unordered_set<const CallSite*> listed;
        // The set is shared by all three searches below. If a call matches a listed name and then
        // the load_contents suffix, the first insert succeeds and adds evidence, and the second
        // returns false and adds nothing.
        auto add_io = [&](const std::vector<const CallSite*>& sites) {
            for (const CallSite* site : sites)
                if (listed.insert(site).second) sync_file_io.push_back(evidence(site));
        };
        for (const std::string& name : facts.api.subprocess.sync_file_io_calls) add_io(model.calls.find_dotted(name));
        add_io(model.calls.find_suffix("load_contents"));
        add_io(model.calls.find_suffix("load_bytes"));

        // The method name alone is not enough: loading any other stylesheet is accepted, so each
        // call must also pass the argument test.
        for (std::string_view method : {"load_stylesheet", "unload_stylesheet"})
            for (const CallSite* site : model.calls.find_suffix(method))
                if (names_stylesheet(model.text, *site, stylesheet.bindings))
                    stylesheet_loads.push_back(evidence(site));
    }

    // Each non-empty list becomes a single finding carrying all its call sites, and an empty list
    // yields none. The lists are moved out here, so they must not be read afterwards. Findings go
    // out in identifier order, not in the order the lists were filled.
    if (!run_dispose.empty()) ctx.add_finding(R::EGO_X_003, std::string(RUN_DISPOSE_MESSAGE), std::move(run_dispose));
    if (!sync_file_io.empty())
        ctx.add_finding(R::EGO_X_004, std::string(SYNC_FILE_IO_MESSAGE), std::move(sync_file_io));
    if (!stylesheet_loads.empty())
        ctx.add_finding(R::EGO_X_005, std::string(STYLESHEET_MESSAGE), std::move(stylesheet_loads));
    if (!lookups.empty()) ctx.add_finding(R::EGO_X_006, std::string(LOOKUP_MESSAGE), std::move(lookups));
}

}  // namespace tolvar
