/*
 * Checks the lifecycle rules, which look for objects, signals, timers and sessions that an
 * extension creates but does not clean up. Most tests wrap short enable and disable bodies in a
 * generated class, run one rule on it as `extension.js`, and compare rule ids and line numbers
 * with a table. The last two tests build packages by hand, because they need imports between files
 * or a preferences file. Expected line numbers depend on the exact line breaks of the generated
 * class, so a change to its layout shifts nearly all tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/rules/lifecycle.hpp"
#include "rule_harness.hpp"

using namespace tolvar;
using tolvar::testing::brief;
using tolvar::testing::PackageFileSpec;
using tolvar::testing::run_package_rule;

namespace {

// `expected` holds one string per finding, with the evidence lines in the order the rule gives
// them, which need not be ascending: `EGO-L-002:6,3` is a valid row.
struct Case {
    const char* name;
    std::string extension_js;  // the package's extension.js
    std::vector<std::string> expected;
};

// A class-style extension whose enable() and disable() hold the given bodies,
// from line 2 on: `enable() {` is line 2, its body starts on line 3.
std::string extension(const std::string& enable, const std::string& disable, const std::string& more = "") {
    return "export default class Ext extends Extension {\n"
           "    enable() {\n" +
           enable + "\n    }\n    disable() {\n" + disable + "\n    }\n" + more + "}\n";
}

// Each row becomes a package with a single file, so a row cannot test imports. The row's name is
// streamed into the failure text, and a failing row does not stop the others.
void run_table(const ExtensionRule& rule, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(brief(run_package_rule(rule, {{"extension.js", c.extension_js}})), c.expected) << c.name;
    }
}

TEST(LifecycleObjectsRule, SnippetTable) {
    run_table(
        LifecycleObjectsRule(),
        {
            {"indicator never destroyed",
             extension("this._i = new PanelMenu.Button(0.0, 'x');", "this._i = null;"),
             {"EGO-L-002:3"}},
            {"indicator destroyed", extension("this._i = new PanelMenu.Button(0.0, 'x');", "this._i.destroy();"), {}},
            {"child owned by the extension object",
             extension("this._box = new St.BoxLayout();\nthis.add_child(this._box);", ""),
             {}},
            {"missing objects in key order",
             extension("this._zeta = new St.Label();\n\n\nthis._alpha = new St.Label();", ""),
             {"EGO-L-002:6,3"}},
            {"objects before object groups",
             extension("this._items = [];\nthis._items.push(new St.Label());\nthis._z = new St.Bin();", ""),
             {"EGO-L-002:5,4"}},
            {"group destroyed in a loop",
             extension("this._items = [];\nthis._items.push(new St.Label());",
                       "this._items.forEach(w => w.destroy());"),
             {}},
            {"destroyable class scope is skipped, the extension's scope is not",
             extension("this._i = new Indicator();", "this._i.destroy();",
                       "}\nclass Indicator extends PanelMenu.Button {\n"
                       "    _init() { super._init(0, 'x'); this._label = new St.Label(); }\n"),
             {}},
            {"legacy init() returning a class: its methods are the entrypoint, not a second scope",
             "class Ext {\n    enable() { this._l = new St.Label(); }\n    disable() {}\n}\n"
             "function init() { return new Ext(); }\n",
             {"EGO-L-002:2"}},
            {"legacy top-level functions with a module variable",
             "let box;\nfunction enable() { box = new St.Bin(); }\nfunction disable() { box.destroy(); }\n",
             {}},
            {"plain class scope reports its own objects",
             extension("", "",
                       "}\nclass Helper {\n    constructor() { this._label = new St.Label(); }\n"
                       "    destroy() {}\n"),
             {"EGO-L-002:10"}},
        });
}

TEST(LifecycleReleaseRule, SnippetTable) {
    run_table(LifecycleReleaseRule(),
              {
                  {"destroyed but not released",
                   extension("this._i = new PanelMenu.Button(0.0, 'x');", "this._i.destroy();"),
                   {"EGO-L-005:3"}},
                  {"destroyed and released",
                   extension("this._i = new PanelMenu.Button(0.0, 'x');", "this._i.destroy();\nthis._i = null;"),
                   {}},
                  {"settings released with undefined or {}",
                   extension("this._s = this.getSettings();\nthis._t = this.getSettings();",
                             "this._s = undefined;\nthis._t = {};"),
                   {}},
                  {"a container on this is no candidate, a module container is",
                   "let cache;\n" + extension("this._list = [];\ncache = new Map();", ""),
                   {"EGO-L-005:5"}},
              });
}

TEST(LifecycleSignalsRule, SnippetTable) {
    run_table(
        LifecycleSignalsRule(),
        {
            {"dropped connection", extension("global.display.connect('x', () => {});", ""), {"EGO-L-003:3"}},
            {"stored and disconnected",
             extension("this._id = global.display.connect('x', () => {});", "global.display.disconnect(this._id);"),
             {}},
            {"disconnected through a local",
             extension("this._id = global.display.connect('x', () => {});",
                       "const id = this._id;\nglobal.display.disconnect(id);"),
             {}},
            {"dropped connection on an owned child",
             extension("this._box = new St.Bin();\nthis.add_child(this._box);\nthis._box.connect('x', cb);", ""),
             {}},
            {"dropped connection on a local child handed to a parent",
             extension("const label = new St.Label();\nlabel.connect('x', cb);\nthis._box.add_child(label);", ""),
             {}},
            {"signal manager disconnectAll",
             extension("this._m = new SignalManager();\nthis._m.connect(global.display, 'x', cb);",
                       "this._m.disconnectAll();"),
             {}},
            {"signal manager disconnect()",
             extension("this._m = new SignalManager();\nthis._m.connect(global.display, 'x', cb);",
                       "this._m.disconnect();"),
             {}},
            {"signal manager destroy()",
             extension("this._m = new SignalManager();\nthis._m.connect(global.display, 'x', cb);",
                       "this._m.destroy();"),
             {}},
            {"signal manager never cleaned",
             extension("this._m = new SignalManager();\nthis._m.connect(global.display, 'x', cb);", ""),
             {"EGO-L-003:4"}},
            {"framework root: dropped on menu suppressed, stored one still reported",
             extension("", "",
                       "}\nclass Button extends PanelMenu.Button {\n"
                       "    _init() {\n        this.menu.connect('open-state-changed', cb);\n"
                       "        this._id = this.menu.connect('x', cb);\n    }\n"),
             {"EGO-L-003:12"}},
        });
}

// One rule gives two ids. `EGO-L-007` marks the line that overwrites a timer id with no removal in
// between, even if `disable()` removes the last one; `EGO-L-004` marks a source that is never
// removed.
TEST(LifecycleSourcesRule, SnippetTable) {
    run_table(LifecycleSourcesRule(),
              {
                  {"recreated but removed in disable",
                   extension("this._t = GLib.timeout_add(0, 1, cb);\nthis._t = GLib.timeout_add(0, 1, cb);",
                             "GLib.source_remove(this._t);"),
                   {"EGO-L-007:4"}},
                  {"removal in between",
                   extension("this._t = GLib.timeout_add(0, 1, cb);\nGLib.source_remove(this._t);\n"
                             "this._t = GLib.timeout_add(0, 1, cb);",
                             "GLib.source_remove(this._t);"),
                   {}},
                  {"never removed", extension("this._t = GLib.idle_add(0, cb);", ""), {"EGO-L-004:3"}},
                  {"dropped id in a method nothing reaches",
                   extension("", "", "    _later() {\n        GLib.timeout_add(0, 1, cb);\n    }\n"),
                   {"EGO-L-004:9"}},
                  {"dropped id in a cleanup-named method",
                   extension("", "", "    stop() {\n        GLib.timeout_add(0, 1, cb);\n    }\n"),
                   {}},
                  {"ids kept in an array and removed in a loop",
                   extension("this._ids = [];\nthis._ids.push(GLib.timeout_add(0, 1, cb));",
                             "for (const id of this._ids) GLib.source_remove(id);"),
                   {}},
              });
}

TEST(LifecycleSoupRule, SnippetTable) {
    const std::string with_constructor =
        "    constructor(m) {\n        super(m);\n        this._s = new Soup.Session();\n"
        "    }\n";
    run_table(LifecycleSoupRule(), {
                                       {"aborted in disable", extension("", "this._s.abort();", with_constructor), {}},
                                       {"never aborted", extension("", "", with_constructor), {"EGO-L-008:10"}},
                                       {"aborted only in another scope",
                                        extension("", "",
                                                  with_constructor + "}\nclass Fetcher {\n    constructor() {}\n"
                                                                     "    destroy() { this._s.abort(); }\n"),
                                        {"EGO-L-008:10"}},
                                   });
}

TEST(LifecyclePreEnableRule, FirstTenPerFileAndNothingForPreferences) {
    std::string module;
    for (int i = 1; i <= 12; ++i) module += "GLib.timeout_add(0, 1, cb);\n";
    const std::string ext = "import './lib.js';\nGLib.idle_add(0, cb);\n" + extension("", "");
    const LifecyclePreEnableRule rule;
    // Each file gets its own finding, and the cap applies per file.
    EXPECT_EQ(brief(run_package_rule(rule, {{"extension.js", ext}, {"lib.js", module}})),
              (std::vector<std::string>{"EGO-L-001:2", "EGO-L-001:1,2,3,4,5,6,7,8,9,10"}));
    // The same module text gives nothing as `prefs.js`, so the file's role decides, not its
    // content.
    EXPECT_EQ(brief(run_package_rule(rule, {{"prefs.js", module}})), std::vector<std::string>{});
}

// `extension.js` passes `this` to imported functions, one of them renamed, and the fields they set
// on `ext` must count as the extension's own. `stop` disconnects `_id` but not `_other`, so one
// connection is left.
TEST(LifecycleRules, HelpersCalledWithThisCountForTheCaller) {
    const std::vector<PackageFileSpec> files = {
        {"extension.js",
         "import { connectAll as start, stop } from './utils';\n" + extension("start(this);", "stop(this);")},
        {"utils.js",
         "export function connectAll(ext) {\n    ext._id = global.display.connect('x', cb);\n"
         "    ext._other = global.stage.connect('y', cb);\n}\n"
         "export function stop(ext) {\n    global.display.disconnect(ext._id);\n}\n"},
    };
    const auto findings = run_package_rule(LifecycleSignalsRule(), files);
    ASSERT_EQ(findings.size(), 1u);
    ASSERT_EQ(findings[0].evidence.size(), 1u);
    EXPECT_EQ(findings[0].evidence[0].path, "utils.js");
    // Evidence points to where the connection is made, in the helper's file, and not to the call
    // `start(this)`.
    EXPECT_EQ(findings[0].evidence[0].line, 3);
}

}  // namespace
