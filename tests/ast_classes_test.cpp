/*
 * Parses short JavaScript sources and checks the maps and name sets that the class queries build
 * from them. Sources go through parse_js, then declaring_statements picks the statements that the
 * top-level queries read, while class_methods takes the root node and searches the whole tree. The
 * resulting maps hold syntax nodes, so the tree has to stay alive while they are read. Two helpers
 * flatten results to plain strings, which lets one comparison check keys, order and definition
 * counts together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ast/classes.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"

namespace tolvar {
namespace {

using Strings = std::vector<std::string>;

// "name" per key, with "name*n" when a key holds n > 1 definitions.
Strings summary(const MethodMap& methods) {
    Strings out;
    // Keys come out in the map's own order, so comparing summaries also checks the order of first
    // definition. A getter and a setter for v share one key with two nodes and give "v*2".
    for (const auto& [name, nodes] : methods) {
        out.push_back(nodes.size() == 1 ? name : name + "*" + std::to_string(nodes.size()));
    }
    return out;
}

Strings sorted(const NameSet& names) {
    // The copy is sorted so that expectations do not depend on the order in which the set is
    // iterated.
    Strings out(names.begin(), names.end());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ClassQueries, EntrypointMethodsOfBothStyles) {
    struct Case {
        std::string source;
        Strings default_export;
        Strings legacy;
    };
    // Method names are the key's source text, so brackets, quotes and # stay, and static fields
    // are left out. With two exported classes the first one is read, which gives a and not enable.
    // On the legacy side, a plain "new Name()" returned anywhere inside init, even in a nested
    // arrow function, leads to that class's methods, while a dotted constructor does not.
    std::vector<Case> cases = {
        {"export default class extends Extension { enable() {} disable() {} }", {"enable", "disable"}, {}},
        {"export default class Ext extends Extension { static x = 1; #p() {} ['k']() {} 'q'() {} get v() {} "
         "set v(a) {} /* c */ }",
         {"#p", "['k']", "'q'", "v*2"},
         {}},
        {"export class Panel { a() {} }\nexport default class Ext { enable() {} }", {"a"}, {}},
        {"export default GObject.registerClass(class E extends Extension { enable() {} });", {}, {}},
        {"export default class Ext {}\nfunction enable() {}", {}, {"enable"}},
        {"function init() {}\nfunction enable() {}\nfunction disable() {}\nfunction update() {}\n"
         "function* gen() {}\nexport function ex() {}",
         {},
         {"init", "enable", "disable", "update"}},
        {"class Extension { enable() {} disable() {} }\nfunction init() { return new Extension(); }",
         {},
         {"enable", "disable"}},
        {"class Extension { enable() {} }\nfunction init() { return new Me.imports.ext.Extension(); }", {}, {}},
        {"const Ext = GObject.registerClass(class Ext { enable() {} });\n"
         "function init() { if (x) { const f = () => { return new Ext(); }; } return null; }",
         {},
         {"enable"}},
        {"function init() { return new Foo(); }", {}, {}},
        {"const x = 1;", {}, {}},
    };
    for (const auto& c : cases) {
        auto tree = parse_js(c.source);
        EXPECT_EQ(summary(default_export_class_methods(c.source, declaring_statements(tree->root()))), c.default_export)
            << c.source;
        EXPECT_EQ(summary(legacy_entrypoint_methods(c.source, declaring_statements(tree->root()))), c.legacy)
            << c.source;
        // The combined query falls back to the legacy result only when the exported class yields
        // no methods: an empty "export default class Ext {}" beside a function enable gives
        // enable.
        Strings expected_entry = c.default_export.empty() ? c.legacy : c.default_export;
        EXPECT_EQ(summary(entrypoint_methods(c.source, declaring_statements(tree->root()))), expected_entry)
            << c.source;
    }
}

TEST(ClassQueries, TopLevelClassesAndSuperclasses) {
    std::string source =
        "class Foo extends A { a() {} }\n"
        "const Indicator = GObject.registerClass(class Other extends PanelMenu.Button { _init() {} });\n"
        "var Bin = GObject.registerClass({GTypeName: 'Bin'}, class extends St.Bin { b() { class In { c() {} } } });\n"
        "let Plain = class { p() {} }, made = new Wrapper(class extends Mixin(Base) {});\n"
        "export class Exported extends X { e() {} }\n"
        "function f() { class Inner extends Y {} }\n"
        "class Foo { z() {} }\n";
    auto tree = parse_js(source);
    ClassMap classes = top_level_classes(source, declaring_statements(tree->root()));
    // Exported and Inner are missing because one is exported and the other sits in a function. A
    // variable counts under its own name, not the class's: Indicator, not Other.
    EXPECT_EQ(classes.keys(), (Strings{"Foo", "Indicator", "Bin", "Plain", "made"}));
    EXPECT_EQ(summary(*classes.find("Foo")), Strings{"z"});  // the later declaration wins, in place
    EXPECT_EQ(summary(*classes.find("Indicator")), Strings{"_init"});
    EXPECT_EQ(summary(*classes.find("Bin")), Strings{"b"});
    TopLevelClasses top = top_level_class_summary(source, declaring_statements(tree->root()));
    EXPECT_EQ(top.methods.keys(), classes.keys());
    EXPECT_EQ(summary(*top.methods.find("Foo")), Strings{"z"});
    EXPECT_EQ(sorted(top.names), (Strings{"Bin", "Foo", "Indicator", "Plain", "made"}));

    const SuperclassMap& superclasses = top.superclasses;
    // Plain has no extends clause and so no entry. The second Foo has none either, and the "A"
    // from the first one stays although the methods now come from the second.
    EXPECT_EQ(superclasses.keys(), (Strings{"Foo", "Indicator", "Bin", "made"}));
    EXPECT_EQ(*superclasses.find("Foo"), "A");
    EXPECT_EQ(*superclasses.find("Indicator"), "PanelMenu.Button");
    EXPECT_EQ(*superclasses.find("Bin"), "St.Bin");
    EXPECT_EQ(*superclasses.find("made"), "Mixin(Base)");
}

TEST(ClassQueries, AllMethodsAndTopLevelNames) {
    std::string source =
        "class A { m() {} }\nconst o = { m() {}, n() {} };\nfunction f() { class B { k() {} } }\n"
        "const {a, b} = obj; let x; var y = 1, [z] = w; function g() { const inner = 1; }\n"
        "export const e = 1;\nfunction f() {}";
    auto tree = parse_js(source);
    // Object literal methods count too: m*2 is one m from class A and one from o.
    EXPECT_EQ(summary(class_methods(source, tree->root())), (Strings{"m*2", "n", "k"}));
    // Names bound by patterns (a, b, z), exported ones (e) and locals of functions (inner) are
    // left out.
    EXPECT_EQ(sorted(top_level_variable_names(source, declaring_statements(tree->root()))), (Strings{"o", "x", "y"}));
    // The class summary's pass gives the same names.
    EXPECT_EQ(sorted(top_level_class_summary(source, declaring_statements(tree->root())).variables),
              (Strings{"o", "x", "y"}));
    MethodMap functions = top_level_function_methods(source, declaring_statements(tree->root()));
    EXPECT_EQ(summary(functions), (Strings{"f*2", "g"}));
    EXPECT_STREQ(ts_node_type(functions.find("g")->front()), "function_declaration");

    // A value-initialised TSNode is the null node; the queries must answer it with empty results.
    TSNode absent{};
    EXPECT_TRUE(class_methods(source, absent).empty());
    EXPECT_TRUE(entrypoint_methods(source, declaring_statements(absent)).empty());
    EXPECT_TRUE(top_level_class_summary(source, declaring_statements(absent)).superclasses.empty());
}

}  // namespace
}  // namespace tolvar
