/*
 * Runs the call queries over small JavaScript snippets and compares the names they return, in
 * source order and with repeats kept. Each snippet is parsed, and the query gets both the text and
 * the root node, since nodes only carry positions into that text. The queries in the first table
 * share one signature, so a function pointer selects which one a row tests. A last test feeds the
 * queries extremely deep nesting to show that they do not depend on the call stack.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "ast/calls.hpp"
#include "ast/classes.hpp"
#include "ast/imports.hpp"
#include "ast/syntax.hpp"

namespace tolvar {
namespace {

using Strings = std::vector<std::string>;
using Query = Strings (*)(std::string_view, TSNode);

TEST(CallQueries, NamesInOrderWithRepeats) {
    struct Case {
        const char* query_name;
        Query query;
        std::string source;
        Strings names;
    };
    // Near misses are mixed in with the matches. `this['refresh']()` and `new Refresh()` yield
    // nothing, `#refresh` keeps its hash, and `connect` without a receiver or on the result of
    // `getObj()` gives no callback. A bound method counts only in the exact form
    // `this.name.bind(this)`: an extra argument, a longer chain or another receiver drops it.
    // Empty and unparsable sources give empty lists.
    std::vector<Case> cases = {
        {"this", direct_this_method_calls, "this._update(); this._update(); this.panel.run();", {"_update", "_update"}},
        {"this", direct_this_method_calls, "this.#refresh(); this['refresh'](); that.x();", {"#refresh"}},
        {"this", direct_this_method_calls, "GLib.timeout_add(0, 1, () => { this._tick(); return false; });", {"_tick"}},
        {"this", direct_this_method_calls, "function f() { class A { m() { this.inner(); } } }", {"inner"}},
        {"identifier",
         direct_identifier_calls,
         "refresh(); obj.refresh(); new Refresh(); (() => { later(); })();",
         {"refresh", "later"}},
        {"callback", callback_identifier_arguments, "obj.connectObject('a', onA, 'b', onB, this);", {"onA", "onB"}},
        {"callback",
         callback_identifier_arguments,
         "obj.connect('changed', () => onChanged()); connect('x', f); obj.connectAfter('x', g); "
         "getObj().connect('x', h); this._settings.connect('changed::k', onK);",
         {"onK"}},
        {"bound",
         bound_this_callback_methods,
         "settings.connect('changed', this._onChanged.bind(this)); const cb = this._other.bind(this);",
         {"_onChanged", "_other"}},
        {"bound",
         bound_this_callback_methods,
         "this._a.bind(this, extra); other._b.bind(this); this.c.d.bind(this); this._e.bind(null); this._f.bind();",
         {}},
        {"connect-bound",
         connect_bound_this_callback_methods,
         "settings.connect('changed', this._onChanged.bind(this)); const cb = this._other.bind(this); "
         "global.display.connectObject('a', this._a.bind(this), 'b', this._b.bind(this), this);",
         {"_onChanged", "_a", "_b"}},
        {"none", direct_this_method_calls, "const x = 1 + 2;", {}},
        {"none", direct_identifier_calls, "", {}},
        {"none", callback_identifier_arguments, "foo(.", {}},
    };
    for (const auto& c : cases) {
        auto tree = parse_js(c.source);
        EXPECT_EQ(c.query(c.source, tree->root()), c.names) << c.query_name << ": " << c.source;
        // The one-walk form gives the four queries' names, concatenated in order.
        Strings all;
        // The order of this list is part of the contract: names are grouped by query, not merged
        // by position. The `getObj()` row gives onChanged, connect and getObj from the identifier
        // query, then onK from the callback query. `connect_bound_this_callback_methods` is left
        // out.
        for (Query query : {direct_this_method_calls, direct_identifier_calls, callback_identifier_arguments,
                            bound_this_callback_methods}) {
            for (std::string& name : query(c.source, tree->root())) all.push_back(std::move(name));
        }
        EXPECT_EQ(method_call_names(c.source, tree->root()), all) << c.source;
    }
}

TEST(CallQueries, HandlersForEvents) {
    // Event names are compared whole, so neither 'notify::visible' nor 'destroy::x' counts as
    // "destroy".
    std::unordered_set<std::string> destroy = {"destroy"};
    struct Case {
        std::string source;
        Strings names;
    };
    // In the `connectObject` row, `this.b.bind(this)` is found although an arrow function stands
    // between it and the event name; the arrow, the plain `this` and `other.c.bind(this)` are
    // skipped. An event given as a template string or a variable is not matched.
    std::vector<Case> cases = {
        {"this.connect('destroy', this._onDestroy.bind(this));", {"_onDestroy"}},
        {"actor.connect(\"destroy\", onDestroy);", {"onDestroy"}},
        {"actor.connect('notify::visible', onDestroy); actor.connect('destroy::x', f);", {}},
        {"actor.connectObject('destroy', a, 'destroy', () => x(), this.b.bind(this), this, other.c.bind(this));",
         {"a", "b"}},
        {"actor.connect(`destroy`, f); actor.connect(name, g); connect('destroy', h);", {}},
    };
    for (const auto& c : cases) {
        auto tree = parse_js(c.source);
        EXPECT_EQ(connect_callback_methods_for_events(c.source, tree->root(), destroy), c.names) << c.source;
    }
    std::string source = "w.connect('clicked', onClick); w.connect('destroy', onDestroy);";
    auto tree = parse_js(source);
    EXPECT_EQ(connect_callback_methods_for_events(source, tree->root(), {"clicked", "destroy"}),
              (Strings{"onClick", "onDestroy"}));
    // With no events asked for, no handler can match, even though the source has two.
    EXPECT_TRUE(connect_callback_methods_for_events(source, tree->root(), {}).empty());
}

// Every walking query over deeply nested calls and a long subscripted chain.
TEST(DeepNesting, WalkingQueriesStayIterative) {
    // A walk that recursed per level would need at least this many nested frames, enough to
    // exhaust a typical stack.
    const int depth = 50000;
    std::string source;
    // Each round opens a call inside the previous call's arguments and leaves it open; the closing
    // brackets follow in one run below. Depth 2 gives `this.a.connect('destroy', f,
    // this.a.connect('destroy', f, ...));`.
    for (int i = 0; i < depth; ++i) source += "this.a.connect('destroy', f, ";
    source += "imports.lang.x[this.b.bind(this)].c";
    source += std::string(depth, ')') + ";";
    auto tree = parse_js(source);
    TSNode root = tree->root();
    // `this.a.connect(...)` calls a method of `this.a`, not of `this`, so no level counts.
    EXPECT_EQ(direct_this_method_calls(source, root).size(), 0u);
    EXPECT_EQ(direct_identifier_calls(source, root).size(), 0u);
    // One `f` per level makes the count equal to the depth; a walk that stopped early would fall
    // short.
    EXPECT_EQ(callback_identifier_arguments(source, root).size(), static_cast<size_t>(depth));
    // The single match sits in the subscript at the very bottom, so finding it proves the walk got
    // there.
    EXPECT_EQ(bound_this_callback_methods(source, root), Strings{"b"});
    EXPECT_EQ(connect_callback_methods_for_events(source, root, {"destroy"}).size(), static_cast<size_t>(depth));
    EXPECT_EQ(legacy_imports_in_program(source, root).size(), 1u);
    EXPECT_TRUE(dynamic_imports_in_program(source, root).empty());
    EXPECT_TRUE(class_methods(source, root).empty());
}

}  // namespace
}  // namespace tolvar
