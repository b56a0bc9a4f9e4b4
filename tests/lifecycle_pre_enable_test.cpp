/*
 * Checks which statements count as creating resources before enable() runs. The helper parses a
 * source, builds the method map, feeds load-time nodes, class names and methods to the collector,
 * and flattens the evidence into strings. The first test covers code that runs when a module
 * loads; the second covers what a constructor reaches, which is added for entry files alone, so
 * the package path passed in matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/lifecycle/pre_enable.hpp"
#include "ast/syntax.hpp"
#include "lifecycle_support.hpp"

namespace tolvar {
namespace {

using Strings = std::vector<std::string>;

// "line:snippet" per evidence of the file at `package_path`, with the
// entrypoint's methods and the top-level functions as the method map.
Strings pre_enable(const std::string& source, const std::string& package_path) {
    // Nodes refer into the tree, so it has to stay alive until the evidence has been collected.
    auto tree = parse_js(source);
    const std::vector<TSNode> top_level = declaring_statements(tree->root());
    MethodMap methods = entrypoint_methods(source, top_level);
    // Both maps can list the same function under one name. Comparing by node identity keeps a
    // single copy, while distinct functions sharing a name are all retained.
    for (const auto& [name, nodes] : top_level_function_methods(source, top_level)) {
        std::vector<TSNode>& listed = methods[name];
        for (TSNode node : nodes) {
            if (std::find_if(listed.begin(), listed.end(), [&](TSNode n) { return ts_node_eq(n, node); }) ==
                listed.end()) {
                listed.push_back(node);
            }
        }
    }
    const PathMapper mapper("/pkg", "/pkg", PathMode::EMBEDDED, false);
    Strings out;
    for (const Evidence& e : collect_pre_enable_evidence(source, "/pkg/" + package_path, load_time_nodes(tree->root()),
                                                         top_level_class_summary(source, top_level).names, methods,
                                                         mapper, testing::lifecycle_test_names())) {
        EXPECT_EQ(e.path, package_path);
        // Line and snippet are dereferenced unchecked, so every piece of evidence from this
        // collector must have both.
        out.push_back(std::to_string(*e.line) + ":" + *e.snippet);
    }
    return out;
}

TEST(PreEnable, TopLevelCodeOfEveryModule) {
    struct Case {
        const char* name;
        std::string source;
        Strings evidence;
    };
    // One statement can give two entries: St is both a destroyable root and a forbidden prefix, so
    // `const label = new St.Label()` reports the declarator and the `new`. Gio is just a forbidden
    // prefix, so the `new` alone is reported. Function, arrow and class bodies give nothing, since
    // they do not run at load, whereas the body of an `if` does.
    std::vector<Case> cases = {
        {"reference at top level",
         "const settings = ExtensionUtils.getSettings();",
         {"1:settings = ExtensionUtils.getSettings()"}},
        {"exported function body", "export function f() { const settings = ExtensionUtils.getSettings(); }", {}},
        {"exported declaration", "export const label = new St.Label();", {}},
        {"declarator then new", "const label = new St.Label();", {"1:label = new St.Label()", "1:new St.Label()"}},
        {"forbidden prefix only", "const file = new Gio.FileMonitor();", {"1:new Gio.FileMonitor()"}},
        {"source in an if", "if (x) { GLib.timeout_add(0, 1, cb); }", {"1:GLib.timeout_add(0, 1, cb)"}},
        {"source in an arrow", "const later = () => GLib.timeout_add(0, 1, cb);", {}},
        {"containers", "const list = [];\nconst state = {};\nconst m = new Map();", {}},
        {"local class anywhere",
         "class Helper {}\nlet h;\nh = new Helper();",
         {"3:h = new Helper()", "3:new Helper()"}},
        {"registered class body",
         "const Indicator = GObject.registerClass(class Indicator extends PanelMenu.Button {\n"
         "  _init() { this._l = new St.Label(); }\n});",
         {}},
        {"connections",
         "global.display.connect('x', cb);\nobj.connect_after('y', cb);",
         {"1:global.display.connect('x', cb)"}},
    };
    // The path is not an entry file, so constructors play no part in these results.
    for (const Case& c : cases) EXPECT_EQ(pre_enable(c.source, "lib/module.js"), c.evidence) << c.name;
}

TEST(PreEnable, EntryFilesAddWhatTheConstructorReaches) {
    const std::string source =
        "export default class Ext extends Extension {\n"
        "    constructor(metadata) {\n"
        "        super(metadata);\n"
        "        this._setup();\n"
        "    }\n"
        "    _setup() { this.connect('destroy', cb); this._id = global.display.connect('x', cb); }\n"
        "    enable() { this._label = new St.Label(); this._more(); }\n"
        "    _more() { GLib.timeout_add(0, 1, cb); }\n"
        "}\n";
    const Strings reached = {"6:this.connect('destroy', cb)", "6:this._id = global.display.connect('x', cb)",
                             "6:global.display.connect('x', cb)"};
    EXPECT_EQ(pre_enable(source, "extension.js"), reached);
    // The file name decides, not the directory: prefs.js in a subfolder is still an entry file.
    EXPECT_EQ(pre_enable(source, "sub/prefs.js"), reached);
    EXPECT_EQ(pre_enable(source, "lib/other.js"), Strings{});

    const std::string legacy =
        "function init() { GLib.timeout_add(0, 1, cb); }\n"
        "function enable() {}\n"
        "function _init() { global.display.connect('x', cb); }\n";
    EXPECT_EQ(pre_enable(legacy, "extension.js"), (Strings{"3:global.display.connect('x', cb)"}));
}

}  // namespace
}  // namespace tolvar
