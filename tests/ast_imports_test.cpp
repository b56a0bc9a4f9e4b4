/*
 * Checks three readers of JavaScript module references: ES import and export statements, legacy
 * chains on the imports object, and dynamic import() calls. A source is parsed with parse_js, and
 * the reader gets both the text and the tree root, since nodes hold only positions in that text.
 * In the table tests briefs reduces the records to Brief values, so that a row states the modules,
 * names, lines and their order. Snippets are no part of a Brief and are compared on their own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ast/imports.hpp"
#include "ast/syntax.hpp"

namespace tolvar {
namespace {

using Strings = std::vector<std::string>;

// A compact view of a record: module (or "-" when absent) and names.
struct Brief {
    std::string module;
    Strings names;
    long long line;
    bool operator==(const Brief&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Brief& b) {
    out << "{" << b.module << " [";
    for (const auto& n : b.names) out << n << ",";
    return out << "] line " << b.line << "}";
}

std::vector<Brief> briefs(const std::vector<JSImport>& records) {
    std::vector<Brief> out;
    // An absent module becomes "-", which keeps it apart from a module that is present but empty.
    for (const auto& r : records) out.push_back({r.module.value_or("-"), r.names, r.line});
    return out;
}

TEST(EsImports, OneRecordPerTopLevelStatement) {
    struct Case {
        std::string source;
        std::vector<Brief> expected;
    };
    // An export without a source still gives a record, only with no module. A default export adds
    // the exported identifier as a name, but a default-exported string is taken as the module
    // itself. Declarations inside a block, as in the if row, give nothing.
    std::vector<Case> cases = {
        {"import GLib from 'gi://GLib';", {{"gi://GLib", {}, 1}}},
        {"import * as Main from \"resource:///org/gnome/shell/ui/main.js\";",
         {{"resource:///org/gnome/shell/ui/main.js", {}, 1}}},
        {"export const x = 1;", {{"-", {}, 1}}},
        {"export {a, b};", {{"-", {}, 1}}},
        {"export default Extension;", {{"-", {"Extension"}, 1}}},
        {"export default './a.js';", {{"./a.js", {}, 1}}},
        {"export * from './lib.js';", {{"./lib.js", {}, 1}}},
        {"export {x} from './x.js';", {{"./x.js", {}, 1}}},
        {"const a = 1;\nfunction f() {}\n// c\nimport './side.js';", {{"./side.js", {}, 4}}},
        {"if (x) { const m = 1; }", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto tree = parse_js(c.source);
        EXPECT_EQ(briefs(imports_in_program(c.source, tree->root())), c.expected) << c.source;
    }
    // The snippet begins at the statement, so the two leading line breaks must not be in it.
    std::string source = "\n\nimport {A} from './a.js';";
    auto tree = parse_js(source);
    auto records = imports_in_program(source, tree->root());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].snippet, "import {A} from './a.js';");
}

TEST(LegacyImports, DeclaratorsAndLegacyModules) {
    struct Case {
        std::string source;
        std::vector<Brief> expected;
    };
    std::vector<Case> cases = {
        {"const GLib = imports.gi.GLib;", {{"imports.gi.GLib", {"GLib"}, 1}}},
        {"const {St, Gio} = imports.gi;",
         {{"gi://St", {"St"}, 1}, {"gi://Gio", {"Gio"}, 1}, {"imports.gi", {"St"}, 1}, {"imports.gi", {"Gio"}, 1}}},
        {"const {Gtk: G} = imports.gi;",
         {{"gi://Gtk", {"Gtk"}, 1}, {"gi://G", {"G"}, 1}, {"imports.gi", {"Gtk"}, 1}, {"imports.gi", {"G"}, 1}}},
        {"const Lang = imports.lang;", {{"imports.lang", {"Lang"}, 1}, {"imports.lang", {"lang"}, 1}}},
        {"const Me = imports.misc.extensionUtils.getCurrentExtension();", {}},
        {"const n = imports.length;", {{"imports.length", {"n"}, 1}}},
        {"const {} = imports.ui.main;", {{"imports.ui.main", {"main"}, 1}}},
        {"imports.mainloop.idle_add(f);\nlet b = imports.byteArray.toString(x);",
         {{"imports.mainloop", {"mainloop"}, 1}, {"imports.byteArray", {"byteArray"}, 2}}},
        {"const a = imports.x.y; const a = imports.x.y;\nconst a = imports.x.y;",
         {{"imports.x.y", {"a"}, 1}, {"imports.x.y", {"a"}, 2}}},
        {"function f() { const Main = imports.ui.main; }", {{"imports.ui.main", {"Main"}, 1}}},
        {"const x = imports['gi'].GLib; const y = other.gi;", {}},
    };
    for (const auto& c : cases) {
        auto tree = parse_js(c.source);
        EXPECT_EQ(briefs(legacy_imports_in_program(c.source, tree->root())), c.expected) << c.source;
    }
    std::string source = "foo(imports.mainloop\n  .timeout_add(1, f));";
    auto tree = parse_js(source);
    auto records = legacy_imports_in_program(source, tree->root());
    ASSERT_EQ(records.size(), 1u);
    // The snippet covers the whole member chain across the line break, but not the call's
    // arguments.
    EXPECT_EQ(records[0].snippet, "imports.mainloop\n  .timeout_add");
}

TEST(LegacyImports, LongChainIsLinearAndSafe) {
    std::string source = "let v = imports.lang";
    // With 100000 levels, one recursive call per level could exhaust the stack, and rereading the
    // text at each level would take quadratic time.
    for (int i = 0; i < 100000; ++i) source += ".y";
    source += ";";
    auto tree = parse_js(source);
    auto records = legacy_imports_in_program(source, tree->root());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].module, "imports.lang");
    EXPECT_EQ(records[1].names, Strings{"lang"});
}

TEST(DynamicImports, OnlyOnePlainStringArgument) {
    std::string source =
        "import('./a.js');\nconst m = await import(\"./b.js\");\nimport(path);\nimport('a' + b);\nimport(`./c.js`);"
        "\nimport('./d.js', opts);";
    auto tree = parse_js(source);
    auto records = dynamic_imports_in_program(source, tree->root());
    // A variable, a concatenation, a template string and a call with a second argument are all
    // passed over.
    EXPECT_EQ(briefs(records), (std::vector<Brief>{{"./a.js", {}, 1}, {"./b.js", {}, 2}}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].snippet, "import(\"./b.js\")");
}

}  // namespace
}  // namespace tolvar
