/*
 * Holds the rules as one constexpr table and serves them in two ways. The identifier of a RuleCode
 * comes from an array built at compile time, while whatever needs a full RuleSpec goes through
 * catalogue_data(), which on first use copies the table into owning rows plus an index and from
 * then on hands out references to that one copy. A rule's position in the table is its RuleCode
 * value, so table order and enumeration order must agree. RuleSpec::make_finding copies a row's
 * fixed texts into a finding and adds the message and evidence of the case at hand.
 */
#include "models/catalogue.hpp"

#include <array>
#include <stdexcept>
#include <unordered_map>

namespace tolvar {
namespace {

// A documentation page: the site and the page path on it.
struct Page {
    // Both members point to string constants, which lets a Page be a constexpr value that rows
    // copy freely.
    const char* site;
    // Starts with a slash, because site and path are joined with nothing in between.
    const char* path;
};

// Rows copy these constants by value, so changing a path here moves the links of all rows that
// cite the page. The anchor stays out of the page because several rules share one: EGO-M-001 and
// EGO-P-001 both cite RG and differ only in the anchor.
constexpr Page RG{GUIDELINES_SITE, "/extensions/review-guidelines/review-guidelines.html"};
constexpr Page TX{GUIDELINES_SITE, "/extensions/topics/extension.html"};
constexpr Page SP{GUIDELINES_SITE, "/guides/gio/subprocesses.html"};
constexpr Page FO{GUIDELINES_SITE, "/guides/gio/file-operations.html"};
constexpr Page AN{GUIDELINES_SITE, "/extensions/overview/anatomy.html"};
constexpr Page U45{GUIDELINES_SITE, "/extensions/upgrading/gnome-shell-45.html"};
constexpr Page U49{GUIDELINES_SITE, "/extensions/upgrading/gnome-shell-49.html"};
constexpr Page U50{GUIDELINES_SITE, "/extensions/upgrading/gnome-shell-50.html"};
// This page and the next belong to the API reference site. A path paired with the wrong site
// constant still compiles and only shows up as a wrong link in the reports.
constexpr Page SS{API_REFERENCE_SITE, "/soup30~3.0/soup.session"};
constexpr Page GO{API_REFERENCE_SITE, "/gobject20~2.0/gobject.object"};

// The three tests together mean that GUIDELINES_URL equals site plus path, without joining strings
// at compile time. The size test is needed: a URL with an extra segment between the two parts
// would pass the prefix and suffix tests alone. The SARIF log gives GUIDELINES_URL as its
// information link while the rows build theirs from RG, so editing one and not the other stops the
// build here.
static_assert(std::string_view(GUIDELINES_URL).starts_with(GUIDELINES_SITE) &&
                  std::string_view(GUIDELINES_URL).ends_with(RG.path) &&
                  std::string_view(GUIDELINES_URL).size() ==
                      std::string_view(GUIDELINES_SITE).size() + std::string_view(RG.path).size(),
              "GUIDELINES_URL is the review guidelines page on the guidelines site");

// The compile-time form of a rule. It holds plain pointers so that the whole table can be
// constexpr; catalogue_data() turns each row into a RuleSpec. Table entries are filled by
// position, and neighbouring members share a type, so two texts given in the wrong order compile
// without complaint.
struct Row {
    // The letter group matters beyond display: the SARIF output picks a rule's family by prefix,
    // and an unknown prefix reads as "other". The identifier is also hashed into SARIF
    // fingerprints, so renaming a rule makes its earlier results look like new ones.
    const char* rule_id;
    // The table uses "error", "warning" and "manual_review". The reports compare these strings
    // exactly, and a value other than the first two gets the SARIF level "note" and the cyan
    // colour, so a misspelt "error" would quietly be downgraded.
    const char* severity;
    // The SARIF rule name is derived from this text, so rewording a title renames the rule there:
    // "metadata.json must be valid JSON" gives "MetadataJsonMustBeValidJSON".
    const char* title;
    Page page;
    const char* anchor;  // "#..." or empty for the page itself
    // The heading shown for the link. The text report prints it above the URL, and the SARIF help
    // uses it as the link text.
    const char* source_section;
    // False for EGO-A-002 and EGO-A-003, whose strategies read as deferred. It is carried into
    // RuleSpec as data; nothing in this table or its lookups filters on it.
    bool static_checkable;
    // May be written without a closing full stop, as the SARIF output adds one where it is absent.
    // The rule explanation prints the text exactly as it stands.
    const char* detection_strategy;
    const char* rationale;
};

// The catalogue in its fixed order: metadata, package, imports, lifecycle,
// subprocess and API misuse, audit, compatibility.
constexpr Row ROWS[] = {
    {"EGO-M-001", "error", "metadata.json must exist", RG, "#metadata-json-must-be-well-formed",
     "metadata.json must be well-formed", true, "package-level required file check",
     "Every extension ships metadata.json and review depends on it."},
    {"EGO-M-002", "error", "metadata.json must be valid JSON", RG, "#metadata-json-must-be-well-formed",
     "metadata.json must be well-formed", true, "JSON parse", "Malformed metadata blocks review and installation."},
    {"EGO-M-003", "error", "metadata uuid must have valid format and namespace", RG,
     "#metadata-json-must-be-well-formed", "metadata.json must be well-formed", true,
     "regex validation for uuid and forbidden namespace",
     "UUID format and namespace are explicitly constrained by GNOME review rules."},
    {"EGO-M-004", "error",
     "metadata shell-version must only include plausible stable releases and at most one development release", RG,
     "#metadata-json-must-be-well-formed", "metadata.json must be well-formed", true,
     "array validation with version token parsing", "Extensions must not claim future shell support."},
    {"EGO-M-005", "warning", "metadata session-modes must be omitted when only user mode is declared", RG,
     "#metadata-json-must-be-well-formed", "metadata.json must be well-formed", true,
     "metadata key presence and exact values check", "Single user mode must not be redundantly declared."},
    {"EGO-M-006", "error", "metadata session-modes may only contain user and unlock-dialog", RG,
     "#metadata-json-must-be-well-formed", "metadata.json must be well-formed", true, "allowed value set validation",
     "Only two session modes are valid for published extensions."},
    {"EGO-M-007", "error", "metadata donations may only contain allowed keys", RG, "#metadata-json-must-be-well-formed",
     "metadata.json must be well-formed", true,
     "strict validation against mirrored ego donation types and value constraints",
     "Donation types and shapes are deterministic in ego metadata handling."},
    {"EGO-M-008", "warning", "extensions using unlock-dialog must document it in disable() comments", RG,
     "#session-modes", "Session Modes", true, "metadata and disable-body comment heuristic",
     "unlock-dialog requires reviewer justification and extra caution."},
    {"EGO-P-001", "error", "GSettings schema id must use org.gnome.shell.extensions base", RG, "#gsettings-schemas",
     "GSettings Schemas", true, "XML attribute inspection", "Schema namespace is fixed by review rules."},
    {"EGO-P-002", "error", "GSettings schema path must use /org/gnome/shell/extensions base", RG, "#gsettings-schemas",
     "GSettings Schemas", true, "XML attribute inspection", "Schema path is fixed by review rules."},
    {"EGO-P-003", "error", "GSettings schema XML must be present in package", RG, "#gsettings-schemas",
     "GSettings Schemas", true, "cross-check schema usage against package contents",
     "Schema XML must ship in the extension package."},
    {"EGO-P-004", "error", "GSettings schema XML filename must match schema id", RG, "#gsettings-schemas",
     "GSettings Schemas", true, "schema filename pattern validation",
     "Reviewer expects exact `<schema-id>.gschema.xml` naming."},
    {"EGO-P-005", "error", "binary executables and libraries must not be bundled", RG, "#scripts-and-binaries",
     "Scripts and Binaries", true, "file extension and executable magic heuristic",
     "Binary payloads are explicitly disallowed."},
    {"EGO-P-006", "warning", "unnecessary build and translation artifacts should not be shipped", RG,
     "#don-t-include-unnecessary-files", "Don't include unnecessary files", true, "package file pattern scan",
     "Reviewers may reject packages with unreasonable extra data."},
    {"EGO-P-007", "warning", "JavaScript files should be reachable from extension.js or prefs.js", RG,
     "#don-t-include-unnecessary-files", "Don't include unnecessary files", true,
     "import graph reachability from extension.js and prefs.js",
     "Shipped JS modules that are unreachable from known entrypoints are usually unnecessary package contents."},
    {"EGO-I-001", "error", "deprecated modules must not be imported", RG, "#do-not-use-deprecated-modules",
     "Do not use deprecated modules", true, "AST import detection including ES modules and legacy imports.* usage",
     "Deprecated modules are explicitly disallowed."},
    {"EGO-I-002", "error", "Gtk, Gdk and Adw must not be imported in shell process files", RG,
     "#do-not-import-gtk-libraries-in-gnome-shell", "Do not import GTK libraries in GNOME Shell", true,
     "AST import detection in non-prefs JS files", "GTK libraries conflict with shell process libraries."},
    {"EGO-I-003", "error", "Clutter, Meta, St and Shell must not be imported in prefs process files", RG,
     "#do-not-import-gnome-shell-libraries-in-preferences", "Do not import GNOME Shell libraries in Preferences", true,
     "AST import detection in prefs.js and prefs modules",
     "Shell libraries conflict with preferences process libraries."},
    {"EGO-I-004", "warning", "extensions should not use imports._gi directly", TX, "#injectionmanager",
     "InjectionManager", true, "AST and text detection of imports._gi usage",
     "Direct use of imports._gi is discouraged in extensions and should be replaced with supported extension APIs."},
    {"EGO-L-001", "warning", "extension must not create GObject instances or modify shell before enable()", RG,
     "#only-use-initialization-for-static-resources", "Only use initialization for static resources", true,
     "AST detection of top-level or constructor-time resource creation and signal/source setup",
     "Initialization must stay free of runtime shell modifications."},
    {"EGO-L-002", "warning", "objects created by extension should be destroyed in disable()", RG,
     "#destroy-all-objects", "Destroy all objects", true,
     "AST tracking of `this.<field> = new ...` in enable() and `this.<field>.destroy()` in disable()",
     "Cleanup leaks are a central review concern."},
    {"EGO-L-003", "warning", "signals connected by extension should be disconnected in disable()", RG,
     "#disconnect-all-signals", "Disconnect all signals", true,
     "AST tracking of `this.<field> = ...connect(...)` in enable() and matching disconnects in disable()",
     "Signal leaks are common and reviewable statically."},
    {"EGO-L-004", "warning", "main loop sources should be removed in disable()", RG, "#remove-main-loop-sources",
     "Remove main loop sources", true,
     "AST tracking of `this.<field> = GLib.timeout_add*` or idle_add and matching removals in disable()",
     "Unremoved sources can outlive the extension lifecycle."},
    {"EGO-L-005", "warning", "owned object references should be released in disable()", RG, "#destroy-all-objects",
     "Destroy all objects", true,
     "AST tracking of `this.<field> = ...` in enable(), cleanup calls in disable(), and matching `this.<field> = "
     "null/undefined` release",
     "Examples in the guidelines release owned references after cleanup, which reduces stale state across re-enable "
     "cycles."},
    {"EGO-L-006", "warning",
     "preferences classes should not retain window-scoped objects on instance fields without close-request cleanup", RG,
     "#destroy-all-objects", "Destroy all objects", true,
     "AST detection of `this.<field>` or `this.#field` assignments in `fillPreferencesWindow()` without matching "
     "`close-request` cleanup",
     "Preferences windows are short-lived and reviewers often reject code that stores UI or settings objects on the "
     "exported prefs class without cleanup on window close."},
    {"EGO-L-007", "warning", "main loop sources should be removed before being recreated", RG,
     "#remove-main-loop-sources", "Remove main loop sources", true,
     "AST detection of repeated source assignments to the same field without an intervening remove/clear call",
     "Reviewers often reject code that overwrites a stored timeout or idle source id before removing the previous "
     "source."},
    {"EGO-L-008", "warning", "Soup.Session instances should be aborted during cleanup", SS, "#method-abort",
     "Soup.Session.abort", true,
     "AST detection of `new Soup.Session()` assigned to instance fields without a matching `.abort()` call in cleanup "
     "methods",
     "Retained Soup.Session instances should be aborted when the owning object or extension is destroyed."},
    {"EGO-X-001", "warning", "privileged subprocesses should use pkexec and target non-user-writable files", RG,
     "#privileged-subprocess-must-not-be-user-writable", "Privileged Subprocess must not be user-writable", true,
     "AST detection of explicit privileged wrappers in subprocess APIs; file writability remains manual-review-only",
     "Direct use of sudo-like wrappers is statically observable even if full target provenance is not."},
    {"EGO-X-002", "warning", "extensions should not use synchronous subprocess APIs in shell code", SP, "",
     "Complete Examples", true, "AST detection of synchronous GLib subprocess calls in shell context",
     "Synchronous subprocess APIs can block the shell main loop and freeze the session."},
    {"EGO-X-003", "warning", "extensions should not call run_dispose in extension code", GO, "#method-run_dispose",
     "GObject.Object.run_dispose", true, "AST detection of run_dispose() calls",
     "run_dispose() is intended for object system implementations, not extension lifecycle cleanup."},
    {"EGO-X-004", "warning", "extensions should avoid synchronous file IO in shell code", FO, "", "File Operations",
     true, "AST detection of synchronous file read APIs in shell context",
     "Synchronous file IO can block the shell main loop and should be replaced with async file APIs."},
    {"EGO-X-005", "warning", "extensions should not manually load the default stylesheet.css", AN, "#stylesheet-css",
     "`stylesheet.css`", true,
     "AST detection of `theme.load_stylesheet()` or `theme.unload_stylesheet()` on the default stylesheet.css",
     "GNOME Shell automatically loads the packaged stylesheet.css, so manual load/unload code is usually unnecessary "
     "and reviewable."},
    {"EGO-X-006", "warning", "extensions should not use lookupByURL or lookupByUUID for current extension access", U45,
     "#extensionutils", "`extensionUtils`", true,
     "AST detection of Extension or ExtensionPreferences lookupByURL()/lookupByUUID() calls in extension and prefs "
     "code",
     "Current extension access should use `this`, `this.getSettings()` or `this.path` rather than lookup helpers in "
     "modern code."},
    {"EGO-A-001", "manual_review", "extension code must not be minified or obfuscated", RG,
     "#code-must-not-be-obfuscated", "Code must not be obfuscated", true,
     "heuristic: average identifier length < 2 on files with > 500 bytes",
     "Reviewers cannot audit obfuscated code; minification and name mangling are explicitly disallowed."},
    {"EGO-A-002", "manual_review", "extension must not log excessively", RG, "#no-excessive-logging",
     "No excessive logging", false, "deferred until policy-level logging thresholds are defined in ego",
     "Excessive is policy-dependent; the current module avoids heuristic thresholds."},
    {"EGO-A-003", "manual_review", "telemetry tools must not be used", RG, "#do-not-use-telemetry-tools",
     "Do not use telemetry tools", false,
     "deferred until telemetry signatures are formalized without keyword heuristics",
     "This rule should be enforced with a curated signature database, not token guesses."},
    {"EGO-A-004", "warning", "extension files should not contain excessive ungated console logging", RG,
     "#no-excessive-logging", "No excessive logging", true,
     "AST count of console.log/warn/error calls outside if-debug guards; threshold > 5 ungated calls per file",
     "Excessive console output is noisy in production and may indicate forgotten debug instrumentation."},
    {"EGO-A-005", "manual_review", "extensions should not access the clipboard directly", RG,
     "#clipboard-access-must-be-declared", "Review Guidelines", true,
     "AST detection of St.Clipboard.get_default() calls",
     "Direct clipboard access is a privacy concern and requires reviewer scrutiny."},
    {"EGO-C45-001", "warning", "45+ preferences should use fillPreferencesWindow instead of getPreferencesWidget", U45,
     "#preferences", "Preferences", true,
     "AST detection of getPreferencesWidget() in prefs code gated by 45+ target versions",
     "GNOME Shell 45+ preferences code should use fillPreferencesWindow() rather than getPreferencesWidget()."},
    {"EGO-C49-001", "error", "extensions targeting GNOME 49 must not use DoNotDisturbSwitch from calendar.js", U49,
     "#do-not-disturb-toggle", "Do Not Disturb Toggle", true,
     "AST import detection gated by explicit shell-version membership for 49",
     "DoNotDisturbSwitch is removed in GNOME Shell 49."},
    {"EGO-C49-002", "error", "extensions targeting GNOME 49 must not use removed Clutter action classes", U49,
     "#clutter-clickaction-and-clutter-tapaction", "Clutter.ClickAction() and Clutter.TapAction()", true,
     "AST detection of Clutter.ClickAction and Clutter.TapAction gated by explicit shell-version membership for 49",
     "ClickAction and TapAction were removed in GNOME Shell 49."},
    {"EGO-C49-003", "error",
     "extensions targeting GNOME 49 must not call maximize or unmaximize with Meta.MaximizeFlags", U49, "#meta-window",
     "Meta.Window", true,
     "AST detection of maximize and unmaximize calls with Meta.MaximizeFlags arguments gated by explicit shell-version "
     "membership for 49",
     "GNOME Shell 49 removed Meta.MaximizeFlags from maximize and unmaximize parameters."},
    {"EGO-C49-004", "error", "extensions targeting GNOME 49 must not call Meta.Window.get_maximized", U49,
     "#meta-window", "Meta.Window", true,
     "AST detection of get_maximized() calls gated by explicit shell-version membership for 49",
     "Meta.Window.get_maximized() was removed in GNOME Shell 49."},
    {"EGO-C49-005", "error", "extensions targeting GNOME 49 must not call Meta.CursorTracker.set_pointer_visible", U49,
     "#meta-cursortracker", "Meta.CursorTracker", true,
     "AST detection of set_pointer_visible() calls gated by explicit shell-version membership for 49",
     "Meta.CursorTracker.set_pointer_visible() was replaced in GNOME Shell 49."},
    {"EGO-C50-001", "error", "extensions targeting GNOME 50 must not rely on removed global.display restart signals",
     U50, "#restart", "Restart", true,
     "AST detection of global.display connect, disconnect, or emit calls using removed restart-related signals gated "
     "by explicit shell-version membership for 50",
     "The restart-related global.display signals are no longer emitted in GNOME Shell 50."},
    {"EGO-C50-002", "error", "extensions targeting GNOME 50 must not call RunDialog._restart", U50, "#restart",
     "Restart", true,
     "AST detection of _restart calls in code importing runDialog.js gated by explicit shell-version membership for 50",
     "RunDialog._restart() was removed in GNOME Shell 50."},
};
// A rule added to the enumeration without a row, or the reverse, fails here. Only the count is
// compared: two rows in swapped order would pass, and each of the two codes would then name the
// other's rule.
static_assert(std::size(ROWS) == RULE_CODE_COUNT);

// Identifiers indexed by RuleCode, in declaration order of the enumeration.
constexpr std::array<std::string_view, RULE_CODE_COUNT> CODE_IDS = [] {
    // The views point at the string constants in ROWS, so they stay valid for the whole run and
    // copy no characters.
    std::array<std::string_view, RULE_CODE_COUNT> ids{};
    // ROWS[0] supplies the identifier of the code with value 0, ROWS[1] that of value 1, and so
    // on. The loop bound fits both arrays because of the assertion above.
    for (std::size_t i = 0; i < RULE_CODE_COUNT; ++i) ids[i] = ROWS[i].rule_id;
    return ids;
}();

// The run-time form of the catalogue. The two members belong together: the index keys are views
// into strings owned by the rows, so copying this struct would leave the copy's keys pointing into
// the original.
struct CatalogueData {
    // In table order, so a RuleCode value is a direct subscript. Lookups return references into
    // this vector, which is why it must not change once built.
    std::vector<RuleSpec> rows;
    // From identifier to position in rows. View keys let a lookup by string_view run without
    // building a temporary string.
    std::unordered_map<std::string_view, std::size_t> index;
};

// Hands out the single shared catalogue, building it on the first call. References taken from it
// stay valid until static objects are destroyed at program exit.
const CatalogueData& catalogue_data() {
    // A local static is initialised once even when several threads arrive together; the others
    // wait until it is complete. Building on demand also makes the catalogue usable from another
    // file's static initialisers, whatever order those run in.
    static const CatalogueData data = [] {
        CatalogueData d;
        // Exactly one allocation serves all rows, as the table's length is known.
        d.rows.reserve(RULE_CODE_COUNT);
        for (const Row& row : ROWS) {
            // The order differs from Row: here the title comes before the severity. Both are
            // strings, so swapping them would not be a compile error. The link is site, path and
            // anchor run together; for EGO-X-002 the anchor is empty and the link is the page
            // itself.
            d.rows.push_back(RuleSpec{
                row.rule_id,
                row.title,
                row.severity,
                std::string(row.page.site) + row.page.path + row.anchor,
                row.source_section,
                row.static_checkable,
                row.detection_strategy,
                row.rationale,
            });
        }
        // Runs only after the last push_back. The keys view the rule_id strings inside the rows,
        // and a short string may keep its characters in the string object itself, so a later
        // reallocation of the vector could leave the keys dangling. emplace keeps the first entry,
        // so for a repeated identifier the earlier row would win.
        for (std::size_t i = 0; i < d.rows.size(); ++i) d.index.emplace(d.rows[i].rule_id, i);
        // The local is moved or built in place. Moving a vector hands over its buffer and leaves
        // the rows at their addresses, so the index keys remain valid.
        return d;
    }();
    return data;
}

// Stateless: every lookup goes through catalogue_data(), so this object needs
// no dynamic initialisation.
constinit const RuleCatalogue CATALOGUE{};

}  // namespace

// Reads the compile-time array and so neither builds nor touches the run-time catalogue. The
// returned view refers to a string constant and never expires.
std::string_view rule_id(RuleCode code) {
    const auto i = static_cast<std::size_t>(code);
    // Catches a value cast from an integer outside the enumeration. A negative one becomes a huge
    // size_t in the conversion above and is caught by the same test.
    if (i >= CODE_IDS.size()) throw std::out_of_range("Unknown rule code: " + std::to_string(i));
    return CODE_IDS[i];
}

// Combines this rule's fixed texts with the message and evidence of one case. The finding owns
// copies of those texts and does not refer back to the row. Both arguments are taken by value and
// moved on, so a caller that passes temporaries avoids copying them.
Finding RuleSpec::make_finding(std::string message, std::vector<Evidence> evidence) const {
    // Filled by position: five of these members are texts of the rule, and a swap among them would
    // compile, so the order has to follow the declaration of Finding.
    return Finding{rule_id, title, severity, std::move(message), std::move(evidence), source_url, source_section};
}

// The position of a row in this vector is its RuleCode value, and the SARIF output uses the same
// position as ruleIndex. Callers may rely on the order and may keep the reference.
const std::vector<RuleSpec>& RuleCatalogue::rows() const { return catalogue_data().rows; }

// Finds a row by exact, case-sensitive identifier: "EGO-M-001" gives the first row, "ego-m-001"
// throws. Callers with text that may not name a rule can ask contains() first or handle
// std::out_of_range.
const RuleSpec& RuleCatalogue::at(std::string_view id) const {
    const CatalogueData& data = catalogue_data();
    auto it = data.index.find(id);
    // The identifier is copied into a string for the message, so the exception does not depend on
    // the caller's buffer.
    if (it == data.index.end()) throw std::out_of_range("Unknown rule identifier: " + std::string(id));
    return data.rows[it->second];
}

// Goes straight to the row by position, with no hashing. The result is the right rule only because
// ROWS follows the enumeration order.
const RuleSpec& RuleCatalogue::at(RuleCode code) const {
    const auto i = static_cast<std::size_t>(code);
    // Checked before catalogue_data() is called, so a bad code throws without building the
    // catalogue; the subscript below does no check of its own.
    if (i >= RULE_CODE_COUNT) throw std::out_of_range("Unknown rule code: " + std::to_string(i));
    return catalogue_data().rows[i];
}

// Uses the same index as at(), so a true answer means that at() with the same identifier will not
// throw for an unknown rule.
bool RuleCatalogue::contains(std::string_view id) const { return catalogue_data().index.contains(id); }

// Binding a reference to a constant-initialised object is itself done before any dynamic
// initialisation. Static initialisers elsewhere can therefore use RULES, and their first lookup of
// a row builds the data.
const RuleCatalogue& RULES = CATALOGUE;

}  // namespace tolvar
