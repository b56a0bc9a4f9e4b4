/*
 * Checks the collectors that walk a parsed JavaScript tree and the lookup tables they return. A
 * test parses its source, runs AliasCollector first, and passes that table to the call,
 * member-expression or constructor collector, which stores a raw and an alias-expanded name for
 * its sites. Lookups then go by the expanded name, and the tests compare the source text of the
 * sites found. Leaving the alias table out makes both names the same. The remaining tests cover
 * launch arguments, the identifiers of enclosing if conditions, and inputs with very long chains
 * or deep nesting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_data/api_data.hpp"
#include "analyzer//file/indices.hpp"
#include "analyzer/spawn.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"

namespace tolvar {
namespace {

using Strings = std::vector<std::string>;

// Keeps the text beside its tree because a node holds only positions in the source; node_text
// needs both to give the words back.
struct Parsed {
    std::string source;
    std::unique_ptr<SyntaxTree> tree;
    TSNode root() const { return tree->root(); }
};

Parsed parse(std::string source) {
    Parsed parsed{std::move(source), nullptr};
    // Parses the field and not the parameter, which was moved from on the line above and no longer
    // holds the text.
    parsed.tree = parse_js(parsed.source);
    return parsed;
}

// Works for any site type with a node member, and keeps the order in which the lookup returned the
// sites, so tests can check that order too.
template <typename Site> Strings texts(const Parsed& file, const std::vector<const Site*>& sites) {
    Strings out;
    for (const Site* site : sites) out.push_back(node_text(file.source, site->node));
    return out;
}

std::string joined(const PartList& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ".") + part;
    return out;
}

// A name without a mapping resolves to itself, which is how the cases show that a form is not
// followed: a plain call, a literal, an array, nested or defaulted pattern, or a later assignment.
TEST(AliasTable, MappingsOfDeclarationsPatternsAndImports) {
    struct Case {
        std::string source;
        std::string name;
        std::string resolved;  // dotted
    };
    std::vector<Case> cases = {
        {"const {GLib} = imports.gi;", "GLib", "imports.gi.GLib"},
        {"const GLib = imports.gi.GLib;", "GLib", "imports.gi.GLib"},
        {"import GLib from 'gi://GLib';", "GLib", "GLib"},
        {"import {Clipboard as Clip} from 'gi://St';", "Clip", "St.Clipboard"},
        {"import {connect as link} from './util.js';", "link", "./util.js.connect"},
        {"import {Widget as W} from 'gi://Gtk?version=4.0';", "W", "Gtk?version=4.0.Widget"},
        {"import {Widget} from 'gi://Gtk';", "Widget", "Widget"},
        {"const Settings = Gio.Settings;", "Settings", "Gio.Settings"},
        {"const s = this._settings;", "s", "this._settings"},
        {"const x = y;", "x", "y"},
        {"const b = foo().bar;", "b", "bar"},
        {"const c = foo();", "c", "c"},
        {"const n = 'text';", "n", "n"},
        {"const {a: b} = x.y;", "b", "x.y.a"},
        {"const {a: b} = x.y;", "a", "a"},
        {"const {a = 1} = x.y;", "a", "a"},
        {"const {a: {b}} = x;", "b", "b"},
        {"const [p] = x.y;", "p", "p"},
        {"let v; v = a.b;", "v", "v"},
        // Scope-blind, and the declaration met later wins everywhere.
        {"var v = a.b; function f() { let v = c.d; }", "v", "c.d"},
        {"function f() { const q = this._q; }", "q", "this._q"},
    };
    for (const auto& c : cases) {
        Parsed file = parse(c.source);
        AliasTable table = AliasCollector().collect(file.source, file.root());
        EXPECT_EQ(joined(table.resolve(c.name)), c.resolved) << c.source;
    }
}

// B stands for A.Z, so {B, f} becomes {A, Z, f} and the new A is not looked up again, although A
// has a mapping of its own. In {C, A} the A is left alone because it is not the first part. Code
// that needs the full origin can't rely on one call of expand.
TEST(AliasTable, ExpandReplacesTheFirstPartOneStepOnly) {
    Parsed file = parse("const A = X.Y; const B = A.Z;");
    AliasTable table = AliasCollector().collect(file.source, file.root());
    EXPECT_EQ(table.expand({"B", "f"}), (PartList{"A", "Z", "f"}));
    EXPECT_EQ(table.expand({"A"}), (PartList{"X", "Y"}));
    EXPECT_EQ(table.expand({"C", "A"}), (PartList{"C", "A"}));
    EXPECT_EQ(table.expand({}), PartList{});
}

TEST(CallIndex, LookupsOverCanonicalCallees) {
    struct Case {
        std::string source;
        std::string lookup;  // "find" or "suffix"
        PartList parts;
        Strings expected;  // texts of the found calls, in order
    };
    // find wants the whole expanded callee, so {GLib, spawn_async} misses
    // imports.gi.GLib.spawn_async, while find_suffix accepts any callee ending in the given parts.
    // Parts match whole: connect does not find reconnect. Suffix results are grouped by callee and
    // not in source order, which puts a.connect(5) directly after a.connect(1). An empty list
    // finds nothing.
    std::vector<Case> cases = {
        {"const {GLib} = imports.gi; GLib.spawn_async(a);",
         "find",
         {"imports", "gi", "GLib", "spawn_async"},
         {"GLib.spawn_async(a)"}},
        {"imports.gi.GLib.spawn_async(a);", "find", {"GLib", "spawn_async"}, {}},
        {"GLib.spawn_async(a);", "find", {"GLib.spawn_async"}, {}},
        {"import {Clipboard as Clip} from 'gi://St'; Clip.get_default();",
         "find",
         {"St", "Clipboard", "get_default"},
         {"Clip.get_default()"}},
        {"import {connect as link} from './util.js'; link(x);", "find", {"./util.js", "connect"}, {"link(x)"}},
        {"const A = X.Y; const B = A.Z; B.f();", "find", {"A", "Z", "f"}, {"B.f()"}},
        // Aliases hold for the whole file, across methods.
        {"class K { a() { const s = this._settings; } b() { s.connect('x', f); } }",
         "find",
         {"this", "_settings", "connect"},
         {"s.connect('x', f)"}},
        {"foo().bar();", "find", {"bar"}, {"foo().bar()"}},
        {"foo()(); (function () {})(); import('x');", "find", {"foo"}, {"foo()"}},
        {"f(1); g(); f(2);", "find", {"f"}, {"f(1)", "f(2)"}},
        {"", "find", {"f"}, {}},
        {"f();", "find", {}, {}},
        {"a.connect(1); this.b.connect(2); x.reconnect(3); connect(4); a.connect(5);",
         "suffix",
         {"connect"},
         {"a.connect(1)", "a.connect(5)", "this.b.connect(2)", "connect(4)"}},
        {"win.get_maximized(); this._window.get_maximized(); get(1);",
         "suffix",
         {"get_maximized"},
         {"win.get_maximized()", "this._window.get_maximized()"}},
        {"a.b.c(); b.c(); c();", "suffix", {"b", "c"}, {"a.b.c()", "b.c()"}},
        {"c();", "suffix", {"b", "c"}, {}},
    };
    for (const auto& c : cases) {
        Parsed file = parse(c.source);
        AliasTable aliases = AliasCollector().collect(file.source, file.root());
        // The table must be complete before calls are collected, since expansion holds for the
        // whole file, even for a call in another method than the declaration.
        CallIndex index = CallCollector().collect(file.source, file.root(), &aliases);
        auto found = c.lookup == "find" ? index.find(c.parts) : index.find_suffix(c.parts);
        EXPECT_EQ(texts(file, found), c.expected) << c.lookup << " " << joined(c.parts) << " in " << c.source;
        // The same parts as one dotted name, where no part holds a dot.
        const bool dotted_parts =
            std::any_of(c.parts.begin(), c.parts.end(), [](const std::string& p) { return p.find('.') != p.npos; });
        // Joining loses the borders between parts: the single part "GLib.spawn_async" and the two
        // parts GLib and spawn_async give the same text, but only the second list finds the call.
        if (c.lookup == "find" && !dotted_parts)
            EXPECT_EQ(texts(file, index.find_dotted(joined(c.parts))), c.expected) << joined(c.parts);
    }
}

// An outer call comes before the calls in its arguments, so outer(...) precedes GLib.inner(x) and
// y.z(). Code that reads all_calls by position depends on this order.
TEST(CallIndex, SitesInTraversalOrderWithRawAndCanonicalCallees) {
    Parsed file = parse("const {GLib} = imports.gi;\nouter(GLib.inner(x), y.z());\nouter();");
    AliasTable aliases = AliasCollector().collect(file.source, file.root());
    CallIndex index = CallCollector().collect(file.source, file.root(), &aliases);

    Strings order, raw, canonical;
    for (const auto& site : index.all_calls) {
        order.push_back(node_text(file.source, site.node));
        raw.push_back(site.raw_callee.joined());
        canonical.push_back(site.callee.joined());
    }
    EXPECT_EQ(order, (Strings{"outer(GLib.inner(x), y.z())", "GLib.inner(x)", "y.z()", "outer()"}));
    EXPECT_EQ(raw, (Strings{"outer", "GLib.inner", "y.z", "outer"}));
    EXPECT_EQ(canonical, (Strings{"outer", "imports.gi.GLib.inner", "y.z", "outer"}));

    // Four sites share three distinct callees; both calls of outer fall under one key, which holds
    // their positions 0 and 3 in all_calls.
    ASSERT_EQ(index.by_callee.size(), 3u);
    EXPECT_EQ(index.by_callee.keys()[0], (PartList{"outer"}));
    EXPECT_EQ(index.by_callee.positions(0), (std::vector<size_t>{0, 3}));
    // The variadic form is the same lookup as the list form.
    EXPECT_EQ(index.find("imports", "gi", "GLib", "inner").size(), 1u);

    // Without an alias table the canonical callee is the raw one.
    CallIndex plain = CallCollector().collect(file.source, file.root());
    EXPECT_EQ(plain.find("GLib", "inner").size(), 1u);
    EXPECT_TRUE(plain.find("imports", "gi", "GLib", "inner").empty());
}

TEST(CallIndex, PerArgumentFields) {
    Parsed file = parse("log(a, /* note */ b, 'lit', `t`, `x${y}`, this, this.x.y, f(), 3);");
    CallIndex index = CallCollector().collect(file.source, file.root());
    // The second call is f(), which stands among the arguments of log.
    ASSERT_EQ(index.all_calls.size(), 2u);
    const CallSite& site = index.all_calls[0];
    // The comment node takes up a position of its own, which makes ten entries from nine real
    // arguments. The per-argument lists below keep the same positions, so b is at index 2 and not
    // 1.
    ASSERT_EQ(site.args().size(), 10u);

    using Text = std::optional<std::string>;
    const Text none;
    // this is a keyword and not an identifier, so it gives no entry here, though it does count as
    // a part in arg_member_parts below.
    EXPECT_EQ(site.arg_identifiers(file.source),
              (std::vector<Text>{"a", none, "b", none, none, none, none, none, none, none}));
    // A template string counts as a literal only without a substitution: `t` gives t, while
    // `x${y}` gives nothing.
    EXPECT_EQ(site.arg_literals(file.source),
              (std::vector<Text>{none, none, none, "lit", "t", none, none, none, none, none}));
    using Parts = std::optional<PartList>;
    const Parts no_parts;
    // A lone identifier is a chain of one part. A call or a number has no parts and gives an empty
    // optional, not an empty list.
    EXPECT_EQ(site.arg_member_parts(file.source),
              (std::vector<Parts>{PartList{"a"}, no_parts, PartList{"b"}, no_parts, no_parts, no_parts,
                                  PartList{"this"}, PartList{"this", "x", "y"}, no_parts, no_parts}));
    // The first argument is the identifier a, which shows no command word, and log is not a launch
    // call, so both results are empty.
    EXPECT_FALSE(site.first_arg_argv_head(file.source).has_value());
    EXPECT_FALSE(site.literal_argv(api_data(), file.source).has_value());
}

TEST(CallIndex, LaunchCommandFields) {
    struct Case {
        std::string source;
        std::optional<std::vector<std::string>> argv;
        std::optional<std::string> head;
    };
    // The two results differ in what they need. literal_argv wants a launch call, recognised by
    // its written name, whose command is wholly literal, so an array with cmd in it gives nothing.
    // The head looks only at the first argument and at its first word, whatever the callee:
    // run('ls') gives ls, while spawn_async with null in front gives none.
    std::vector<Case> cases = {
        {"GLib.spawn_command_line_async('sudo rm x');", std::vector<std::string>{"sudo", "rm", "x"}, "sudo"},
        {"GLib.spawn_async(null, ['pkexec', cmd], null, 0, null);", std::nullopt, std::nullopt},
        {"Gio.Subprocess.new(['pkexec', cmd], 0);", std::nullopt, "pkexec"},
        // The launch is recognised as written, not through aliases.
        {"const {spawn_command_line_async: run} = GLib; run('ls');", std::nullopt, "ls"},
        {"print();", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Parsed file = parse(c.source);
        AliasTable aliases = AliasCollector().collect(file.source, file.root());
        CallIndex index = CallCollector().collect(file.source, file.root(), &aliases);
        // The last site is the launch itself, since none of these sources has a call after it or
        // inside its arguments.
        const CallSite& site = index.all_calls.back();
        EXPECT_EQ(site.literal_argv(api_data(), file.source), c.argv) << c.source;
        EXPECT_EQ(site.first_arg_argv_head(file.source), c.head) << c.source;
    }
}

TEST(CallIndex, GuardIdentifiers) {
    struct Case {
        std::string source;
        Strings guards;  // of the call target(), sorted
    };
    // Guards are the identifiers and property names of each enclosing if condition, and they apply
    // to the consequence only: not to the else branch, nor to a call in the condition itself. In
    // foo(x).bar the called part is skipped and bar remains. The operators && and ?: and an early
    // return do not guard.
    std::vector<Case> cases = {
        {"if (this._verbose) { target(); }", {"_verbose", "this"}},
        {"if (this._verbose) { x(); } else { target(); }", {}},
        {"if (target()) { x(); }", {}},
        {"if (DEBUG && !quiet) target();", {"DEBUG", "quiet"}},
        {"if (this._settings.get_boolean('verbose')) target();", {"_settings", "get_boolean", "this"}},
        {"if (foo(x).bar) target();", {"bar"}},
        {"if (`${t}` == 's') target();", {"t"}},
        {"if (a) { x(); } else if (b) { target(); }", {"b"}},
        {"if (a) { if (a.b) { target(); } }", {"a", "b"}},
        {"if (a) { if (a && c) target(); }", {"a", "c"}},
        {"if (a) { if (b) { x(); } target(); }", {"a"}},
        {"if (a) { if (b) { y(); } else { target(); } }", {"a"}},
        // Function boundaries do not stop the guard.
        {"if (a) { function f() { if (b) { return () => target(); } } }", {"a", "b"}},
        {"if (a) { x(); } target();", {}},
        {"a && target(); c ? target() : 0; if (!d) return; target();", {}},
        {"if (a) {", {}},
    };
    for (const auto& c : cases) {
        Parsed file = parse(c.source);
        CallIndex index = CallCollector().collect(file.source, file.root());
        auto sites = index.find("target");
        // A source without target() compares nothing here; for the unclosed "if (a) {" the point
        // is that collecting gets through it.
        for (const CallSite* site : sites) EXPECT_EQ(site->guard_identifiers.names(), c.guards) << c.source;
    }

    // Siblings after a guarded block see the guard no more; nested guards only
    // add to the enclosing ones.
    Parsed file = parse("if (a) { one(); if (b) { two(); } three(); } else { four(); } five();");
    CallIndex index = CallCollector().collect(file.source, file.root());
    Strings seen;
    // Guard names are run together without a separator, which stays readable because each is one
    // letter: two:ab means a and b.
    for (const auto& site : index.all_calls) {
        std::string names;
        for (const auto& name : site.guard_identifiers.names()) names += name;
        seen.push_back(site.raw_callee.joined() + ":" + names);
    }
    EXPECT_EQ(seen, (Strings{"one:a", "two:ab", "three:a", "four:", "five:"}));
    EXPECT_TRUE(index.all_calls[1].guard_identifiers.contains("b"));
    EXPECT_FALSE(index.all_calls[2].guard_identifiers.contains("b"));

    // A name a condition repeats counts once, however many names it holds
    // (a few, or more than are compared one by one): once the block is left,
    // a later guard of the same name adds it again.
    for (int names : {3, 40}) {
        // With three names the condition reads n0 && n1 && n2 && n0 && n2 && this.n1, so all three
        // numbered names come up twice while the expected set holds each once, plus this.
        std::string condition;
        Strings first;
        for (int i = 0; i < names; ++i) {
            condition += "n" + std::to_string(i) + " && ";
            first.push_back("n" + std::to_string(i));
        }
        condition += "n0 && n" + std::to_string(names - 1) + " && this.n1";
        first.push_back("this");
        // names() returns string order, in which n10 comes before n2, so the expected list has to
        // be sorted the same way for 40 names.
        std::sort(first.begin(), first.end());
        Parsed repeated = parse("if (" + condition + ") { one(); } if (n0) { two(); } if (n1) { three(); }");
        CallIndex calls = CallCollector().collect(repeated.source, repeated.root());
        ASSERT_EQ(calls.all_calls.size(), 3u);
        EXPECT_EQ(calls.all_calls[0].guard_identifiers.names(), first) << names;
        // If a repeated name were not fully taken out when the first block ends, n0 could be
        // missing here or n1 could leak in.
        EXPECT_EQ(calls.all_calls[1].guard_identifiers.names(), Strings{"n0"}) << names;
        EXPECT_EQ(calls.all_calls[2].guard_identifiers.names(), Strings{"n1"}) << names;
    }
}

TEST(MemberExprIndex, EveryLevelOfAChainIsASite) {
    Parsed file = parse(
        "const {GLib} = imports.gi;\n"
        "a.b.c; foo().bar.baz; a[0].b; x?.y; GLib.x.y; imports._gi.GIRepository.f(); imports._gi;");
    AliasTable aliases = AliasCollector().collect(file.source, file.root());
    MemberExprIndex index = MemberExprCollector().collect(file.source, file.root(), &aliases);

    Strings raw, canonical;
    for (const auto& site : index.all_member_exprs) {
        // A bar is used as separator to show the borders between parts: a[0]|b has two parts, with
        // the subscript kept inside the first.
        raw.push_back(site.raw_parts.joined("|"));
        canonical.push_back(site.parts.joined("|"));
        EXPECT_STREQ(ts_node_type(site.node), "member_expression");
    }
    // A chain gives its longest form first and then each shorter one, so a.b.c yields a|b|c and
    // a|b. The call in foo().bar.baz is left out, and x?.y reads like x.y.
    EXPECT_EQ(raw, (Strings{"imports|gi", "a|b|c", "a|b", "bar|baz", "bar", "a[0]|b", "x|y", "GLib|x|y", "GLib|x",
                            "imports|_gi|GIRepository|f", "imports|_gi|GIRepository", "imports|_gi", "imports|_gi"}));
    // Positions 7 and 8 are the two levels of GLib.x.y; both are expanded, so prefix lookups see
    // the full origin at each level.
    EXPECT_EQ(canonical[7], "imports|gi|GLib|x|y");
    EXPECT_EQ(canonical[8], "imports|gi|GLib|x");

    Strings prefixed;
    for (const auto* site : index.find_prefix("imports", "_gi")) prefixed.push_back(site->raw_parts.joined());
    // A prefix also matches a chain that is exactly that long, which is why imports._gi itself is
    // found twice: once inside the longer chain and once alone.
    EXPECT_EQ(prefixed,
              (Strings{"imports._gi.GIRepository.f", "imports._gi.GIRepository", "imports._gi", "imports._gi"}));
    EXPECT_EQ(index.find("a", "b").size(), 1u);  // a[0].b is a[0], b
    // Sites are filed under the expanded parts only, so the local spelling GLib.x finds nothing.
    EXPECT_EQ(index.find("GLib", "x").size(), 0u);
    EXPECT_TRUE(index.find_prefix("nothing").empty());
}

TEST(NewExprIndex, ConstructorsAliasExpanded) {
    Parsed file = parse(
        "const Settings = Gio.Settings;\n"
        "new Settings({}); new Gio.Settings(); new (foo())(); new a.b.C; new Settings();");
    AliasTable aliases = AliasCollector().collect(file.source, file.root());
    NewExprIndex index = NewExprCollector().collect(file.source, file.root(), &aliases);
    // Five constructor calls are written but four recorded: new (foo())() has no name to file it
    // under. One without parentheses, new a.b.C, does count.
    ASSERT_EQ(index.all_new_exprs.size(), 4u);
    EXPECT_EQ(texts(file, index.find("Gio", "Settings")),
              (Strings{"new Settings({})", "new Gio.Settings()", "new Settings()"}));
    EXPECT_EQ(index.all_new_exprs[0].raw_ctor, (PartList{"Settings"}));
    EXPECT_EQ(texts(file, index.find("a", "b", "C")), (Strings{"new a.b.C"}));
    // The local name was expanded to Gio.Settings, so the bare one has no entry although two calls
    // are written that way.
    EXPECT_TRUE(index.find("Settings").empty());
}

TEST(SpawnArgvArg, ArgumentHoldingTheCommand) {
    Parsed file = parse("f(a, b);");
    CallIndex index = CallCollector().collect(file.source, file.root());
    const NodeList args = index.all_calls[0].args();
    // Holds only the first argument, to cover a command position that lies past the end of the
    // list.
    const NodeList one{args[0]};
    struct Case {
        std::string name;
        const NodeList* args;
        std::optional<std::string> expected;
    };
    const NodeList none;
    // Names must match as a whole: Shell.Util and GLib.spawn_command_line begin like known names
    // but give nothing. The command-line functions, Gio.Subprocess.new and Shell.Util.spawn take
    // the command first, the spawn_async and spawn_sync family second. Too short a list gives an
    // empty result. The cases point at local lists, which must outlive the loop.
    std::vector<Case> cases = {
        {"Gio.Subprocess.new", &args, "a"},
        {"GLib.spawn_command_line_sync", &args, "a"},
        {"GLib.spawn_command_line_async", &args, "a"},
        {"GLib.spawn_async", &args, "b"},
        {"GLib.spawn_async_with_pipes", &args, "b"},
        {"GLib.spawn_async", &one, std::nullopt},
        {"Shell.Util.spawn", &args, "a"},
        {"Shell.Util", &args, std::nullopt},
        {"GLib.spawn_sync", &args, "b"},
        {"GLib.spawn_async_with_fds", &args, "b"},
        {"GLib.spawn_async_with_pipes_and_fds", &args, "b"},
        {"GLib.spawn_command_line", &args, std::nullopt},
        {"Gio.Subprocess.new", &none, std::nullopt},
    };
    for (const auto& c : cases) {
        auto arg = spawn_argv_arg(api_data(), c.name, *c.args);
        std::optional<std::string> text;
        if (arg) text = node_text(file.source, *arg);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

// Long chains and deep nesting are common in minified bundles; indexing them
// must not recurse per level nor copy a chain per prefix.
TEST(Indices, LongChainsAndDeepNesting) {
    const size_t parts = 200000;
    std::string chain = "a";
    // Names repeat in a cycle of seven, so telling two levels apart takes their depth and not just
    // their last part.
    for (size_t i = 1; i < parts; ++i) chain += ".p" + std::to_string(i % 7);
    Parsed file = parse("const a = x.y;\n" + chain + "();");
    AliasTable aliases = AliasCollector().collect(file.source, file.root());
    MemberExprIndex members = MemberExprCollector().collect(file.source, file.root(), &aliases);
    CallIndex calls = CallCollector().collect(file.source, file.root(), &aliases);
    // The chain has 200000 parts and so 199999 member levels; x.y in the declaration makes 200000.
    ASSERT_EQ(members.all_member_exprs.size(), parts);  // x.y plus every level of the chain
    // Position 1 is the whole chain. Its first part a turns into x and y, one more than was
    // written, and the last site is the shortest level, a.p1.
    EXPECT_EQ(members.all_member_exprs[1].parts.size(), parts + 1);
    EXPECT_EQ(members.all_member_exprs.back().parts, (PartList{"x", "y", "p1"}));
    // Of the 199999 levels only the shortest, a.p1, lacks p2, which leaves parts - 2.
    EXPECT_EQ(members.find_prefix("x", "y", "p1", "p2").size(), parts - 2);
    ASSERT_EQ(calls.all_calls.size(), 1u);
    EXPECT_EQ(calls.all_calls[0].callee.front(), "x");
    // The last two steps are 199998 and 199999, whose remainders by 7 are 1 and 2, so the callee
    // ends in p1.p2.
    EXPECT_EQ(calls.find_suffix("p1", "p2").size(), 1u);

    const size_t depth = 100000;
    std::string nested;
    // Each level has its own guard name, so the innermost call has as many guards as levels. A
    // separate list for each site would come to 100000 * 100001 / 2, about five billion names.
    for (size_t i = 0; i < depth; ++i) nested += "if (v" + std::to_string(i) + ") { g();";
    nested += std::string(depth, '}');
    Parsed deep = parse(nested);
    CallIndex guarded = CallCollector().collect(deep.source, deep.root());
    ASSERT_EQ(guarded.all_calls.size(), depth);
    // The innermost site is asked only for its size and one name; the full list is read for the
    // outermost, where it is short.
    EXPECT_EQ(guarded.all_calls.back().guard_identifiers.size(), depth);
    EXPECT_TRUE(guarded.all_calls.back().guard_identifiers.contains("v0"));
    EXPECT_EQ(guarded.all_calls.front().guard_identifiers.names(), (Strings{"v0"}));
}

}  // namespace
}  // namespace tolvar
