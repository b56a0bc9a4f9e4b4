// The preferences fact of prefs.js and the preferences rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/facts/prefs.hpp"
#include "analyzer/rules/prefs.hpp"
#include "ast/queries.hpp"
#include "rule_harness.hpp"

namespace tolvar {
namespace {

using testing::brief;
using testing::InlineFile;
using testing::PackageFileSpec;

// "line text" for each node, so rows read like the source they come from.
std::vector<std::string> shown(const InlineFile& file, const std::vector<TSNode>& nodes) {
    std::vector<std::string> out;
    for (TSNode node : nodes) {
        std::string text = node_text(file.model().text, node);
        text = text.substr(0, text.find('\n'));
        out.push_back(std::to_string(node_line(node)) + " " + text);
    }
    return out;
}

TEST(PrefsFact, CollectsWidgetsRetainedObjectsAndCloseRequestCleanup) {
    struct Case {
        const char* name;
        const char* path;
        const char* source;
        std::vector<std::string> widgets;
        std::vector<std::string> retained;
        std::vector<std::string> cleanups;
    };
    const std::vector<Case> cases = {
        {"exported class: reachable methods only, new and call values only",
         "prefs.js",
         R"(export default class Prefs extends ExtensionPreferences {
    getPreferencesWidget() {}
    fillPreferencesWindow(window) {
        this._settings = this.getSettings();
        this.#page = new Adw.PreferencesPage();
        this._count = 0;
        this._label = label;
        this._cache ??= new Map();
        this._a.b = new Gtk.Box();
        this._buildPage(window);
        this._settings.connect('changed', this._onChanged.bind(this));
    }
    _buildPage(window) { const cb = () => { this._row = new Adw.ActionRow(); }; }
    _onChanged() { this._timer = setTimeout(() => {}, 5); }
    unrelated() { this._other = new Gtk.Label(); }
})",
         {"2 getPreferencesWidget() {}"},
         {"4 this._settings = this.getSettings()", "5 this.#page = new Adw.PreferencesPage()",
          "14 this._timer = setTimeout(() => {}, 5)", "13 this._row = new Adw.ActionRow()"},
         {}},
        {"legacy file: top-level functions, each listed once",
         "prefs.js",
         R"(function init() {}
function getPreferencesWidget() { return new Gtk.Box(); }
function enable() {}
function fillPreferencesWindow(window) { this._page = new Adw.PreferencesPage(); })",
         {"2 function getPreferencesWidget() { return new Gtk.Box(); }"},
         {"4 this._page = new Adw.PreferencesPage()"},
         {}},
        {"close-request connections: a dotted .connect with the plain string and a handler",
         "prefs.js",
         R"(export class Prefs {
    fillPreferencesWindow(window) {
        window.connect('close-request', () => { this._settings = null; });
        this.connect("close-request", onClose);
        window.connect(/* why */ 'close-request', onClose);
        connect('close-request', onClose);
        window.connect_after('close-request', onClose);
        window.connectObject('close-request', onClose, this);
        window.connect(`close-request`, onClose);
        window.connect('close-request');
        getWindow().connect('close-request', onClose);
    }
}
export default class Other { fillPreferencesWindow() { this._x = new X(); } })",
         {},
         {},
         {"3 window.connect('close-request', () => { this._settings = null; })",
          "4 this.connect(\"close-request\", onClose)", "5 window.connect(/* why */ 'close-request', onClose)"}},
        {"another file name",
         "lib/prefs_page.js",
         R"(export default class P { getPreferencesWidget() {} fillPreferencesWindow() { this._x = new X(); } })",
         {},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InlineFile file(c.source, c.path);
        const PrefsFact fact = file.fact<PrefsFact>();
        EXPECT_EQ(shown(file, fact.get_preferences_widget_nodes), c.widgets);
        EXPECT_EQ(shown(file, fact.state_assignment_nodes), c.retained);
        EXPECT_EQ(shown(file, fact.close_request_cleanup_nodes), c.cleanups);
    }
}

std::string metadata(const char* versions) {
    return std::string(R"({"uuid": "p@example.com", "name": "P", "description": "d", "shell-version": )") + versions +
           "}";
}

const char* EXTENSION_JS = "export default class E { enable() {} disable() {} }\n";

std::string retaining_prefs(int fields, const std::string& extra = "") {
    std::string source = "export default class P {\n    fillPreferencesWindow(window) {\n";
    for (int i = 0; i < fields; ++i)
        source += "        this._f" + std::to_string(i) + " = new Adw.PreferencesPage();\n";
    return source + extra + "    }\n}\n";
}

TEST(PrefsRule, ReportsOldEntryFor45AndRetainedObjectsWithoutCleanup) {
    const std::string widget = "export default class P {\n    getPreferencesWidget() { return new Gtk.Box(); }\n}\n";
    const std::string legacy_widget = "function init() {}\n\nfunction getPreferencesWidget() {}\n";
    struct Case {
        const char* name;
        std::vector<PackageFileSpec> files;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"widget, 45 and 46",
         {{"metadata.json", metadata(R"(["45", "46"])")}, {"prefs.js", widget}},
         {"EGO-C45-001:2"}},
        {"legacy widget, 45",
         {{"metadata.json", metadata(R"(["45"])")}, {"prefs.js", legacy_widget}},
         {"EGO-C45-001:3"}},
        {"widget, 44 only", {{"metadata.json", metadata(R"(["44"])")}, {"prefs.js", widget}}, {}},
        {"fifteen retained, no cleanup: the first ten",
         {{"metadata.json", metadata(R"(["45"])")}, {"prefs.js", retaining_prefs(15)}},
         {"EGO-L-006:3,4,5,6,7,8,9,10,11,12"}},
        {"one close-request connection clears every field",
         {{"metadata.json", metadata(R"(["45"])")},
          {"prefs.js", retaining_prefs(3, "        window.connect('close-request', () => {});\n")}},
         {}},
        {"prefs.js only in a subdirectory",
         {{"metadata.json", metadata(R"(["45"])")},
          {"extension.js", "import './sub/prefs.js';\n" + std::string(EXTENSION_JS)},
          {"sub/prefs.js", widget + retaining_prefs(1)}},
         {}},
        {"root prefs.js that is not UTF-8",
         {{"metadata.json", metadata(R"(["45"])")}, {"prefs.js", widget + "// \xff\n" + retaining_prefs(1)}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brief(testing::run_package_rule(PrefsRule(), c.files)), c.expected);
    }
}

TEST(PrefsRule, FindingsCarryTheirMessagesAndSnippets) {
    const std::string prefs = "export default class P {\n    getPreferencesWidget() {}\n" +
                              retaining_prefs(1).substr(std::string("export default class P {\n").size());
    auto findings =
        testing::run_package_rule(PrefsRule(), {{"metadata.json", metadata(R"(["46"])")}, {"prefs.js", prefs}});
    EXPECT_EQ(testing::summarize(findings),
              (std::vector<std::string>{
                  "EGO-C45-001 45+ preferences code should use `fillPreferencesWindow()` instead of "
                  "`getPreferencesWidget()`. @2",
                  "EGO-L-006 Preferences code stores window-scoped objects on the exported prefs class without "
                  "`close-request` cleanup. @4"}));
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].evidence[0].path, "prefs.js");
    EXPECT_EQ(findings[1].evidence[0].snippet, "this._f0 = new Adw.PreferencesPage()");
}

}  // namespace
}  // namespace tolvar
