/*
 * Checks the lifecycle analyzer's building blocks one at a time on small JavaScript snippets held
 * as strings. Most tests run a table of cases: a snippet is parsed into a Parsed value, a node is
 * picked by its type, and the function under test gets the source text with that node. Results are
 * flattened to short strings or string lists, so that one equality check covers content and order
 * and a failure prints readably. Where a fast path exists, such as a call cache or the collector
 * of destroyable classes, its answer is also compared with a plainer computation of the same
 * thing. Nodes refer into their syntax tree, so the Parsed value has to stay alive for as long as
 * its nodes are used.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analyzer/file/model.hpp"
#include "analyzer/lifecycle/base.hpp"
#include "ast/calls.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"
#include "lifecycle_support.hpp"

namespace tolvar {
namespace {

using Strings = std::vector<std::string>;

// Keeps text and tree together, because nodes give only types and positions while the helpers read
// names out of the source. Member order matters: source is declared first, so it is already filled
// when the tree is parsed from it.
struct Parsed {
    std::string source;
    std::unique_ptr<SyntaxTree> tree;
    explicit Parsed(std::string text) : source(std::move(text)), tree(parse_js(source)) {}
    TSNode root() const { return tree->root(); }
    // The nth node of the type in walk order.
    TSNode find(std::string_view type, size_t nth = 0) const {
        // The countdown in nth runs only on nodes of the wanted type, since && skips it for the
        // others. With nth = 1 the first match compares 1 and leaves 0, and the second match is
        // returned.
        for (TSNode node : iter_nodes(root())) {
            if (type == ts_node_type(node) && nth-- == 0) return node;
        }
        // ADD_FAILURE marks the test failed but does not stop it, so the caller goes on with the
        // null node returned below.
        ADD_FAILURE() << "no " << type << " in " << source;
        return TSNode{};
    }
};

// Does no sorting itself: it copies the set's iteration order, and the expected lists that are
// compared with it are written in ascending order for that reason.
Strings sorted(const NameSet& names) { return Strings(names.begin(), names.end()); }

// Gives one comparable word for the three outcomes of a classification: "-" for no answer,
// "field:_box" for a reference to another field, or the name of the kind. The variant is asked for
// a FieldRef first, because std::get throws when it holds a different alternative.
std::string kind_text(const std::optional<AliasEntry>& entry) {
    if (!entry) return "-";
    if (const auto* ref = std::get_if<FieldRef>(&*entry)) return "field:" + ref->field;
    switch (std::get<ResourceKind>(*entry)) {
        case ResourceKind::SIGNAL: return "signal";
        case ResourceKind::SOURCE: return "source";
        case ResourceKind::RESOURCE_REF: return "resource_ref";
        case ResourceKind::CONTAINER: return "container";
        case ResourceKind::SIGNAL_MANAGER: return "signal_manager";
        case ResourceKind::OBJECT: return "object";
    }
    // Reached only by an enum value that has no case above. Without a default label, the compiler
    // can warn when a new kind is not handled here.
    return "?";
}

TEST(LifecycleBase, ResourceMapKeepsFirstRecordAndOrder) {
    ResourceMap map;
    EXPECT_TRUE(record_resource(map, "_a"));
    // The second record for a key is refused whole: the call returns false and its evidence is not
    // merged in, so the entry for _a still has none.
    EXPECT_FALSE(record_resource(map, "_a", Evidence{"x.js", 3, "later"}));
    EXPECT_EQ(*map.find("_a"), std::nullopt);
    record_resource(map, "_b", Evidence{"x.js", 1, "b"});
    record_resource(map, "_c");
    // Erasing gives up the key's place. Recording _b again appends it after _c, which is why the
    // order below is _a, _c, _b and not the order of first insertion.
    map.erase("_b");
    record_resource(map, "_b");
    EXPECT_EQ(map.keys(), (Strings{"_a", "_c", "_b"}));
    EXPECT_EQ(map.size(), 3u);

    // Copies share their entries until one changes; a change shows in that
    // copy alone, whichever of them makes it.
    ResourceMap copy = map;
    ResourceMap other = map;
    record_resource(copy, "_d");
    other.erase("_a");
    map.erase("_c");
    EXPECT_EQ(copy.keys(), (Strings{"_a", "_c", "_b", "_d"}));
    EXPECT_EQ(other.keys(), (Strings{"_c", "_b"}));
    EXPECT_EQ(map.keys(), (Strings{"_a", "_b"}));
    EXPECT_TRUE(ResourceMap().empty());
    EXPECT_EQ(ResourceMap().find("_a"), nullptr);
}

// The line number ends each anonymous key, and the parts before it depend on what is known. With a
// receiver but no event the prefix is dropped as well, giving "_button:20", so
// signal_key_belongs_to has to recognise a receiver both after the prefix and at the very start.
TEST(LifecycleBase, Keys) {
    EXPECT_EQ(anonymous_signal_key("_button", "clicked", 20), "anonymous-signal:_button:clicked:20");
    EXPECT_EQ(anonymous_signal_key("_button", std::nullopt, 20), "_button:20");
    EXPECT_EQ(anonymous_signal_key(std::nullopt, "x", 12), "anonymous-signal:x:12");
    EXPECT_EQ(anonymous_signal_key(std::nullopt, std::nullopt, 12), "anonymous-signal:12");
    EXPECT_EQ(anonymous_source_key(7), "anonymous-source:7");
    EXPECT_TRUE(signal_key_belongs_to("anonymous-signal:label:x:3", "label"));
    EXPECT_TRUE(signal_key_belongs_to("label:3", "label"));
    // The receiver must match up to the colon; a bare prefix comparison would wrongly accept
    // "labels" for "label".
    EXPECT_FALSE(signal_key_belongs_to("labels:3", "label"));
    EXPECT_FALSE(signal_key_belongs_to("anonymous-signal:x:3", "label"));
}

TEST(LifecycleBase, SignalConnectCalls) {
    struct Case {
        std::string source;
        bool connect;
    };
    // The receiver decides as much as the method name. Plain this, a call result and a missing
    // receiver are refused, while a field of this or a dotted name is accepted; connect_after
    // counts and connectObject does not.
    for (const Case& c : std::vector<Case>{{"this.connect('destroy', f);", false},
                                           {"global.display.connect('x', cb);", true},
                                           {"obj.connect_after('x', cb);", true},
                                           {"this._a.connect('x', cb);", true},
                                           {"getObj().connect('x', cb);", false},
                                           {"obj.connectObject('x', cb, this);", false},
                                           {"connect('x');", false}}) {
        Parsed file(c.source);
        EXPECT_EQ(is_signal_connect_call(file.source, file.find("call_expression")), c.connect) << c.source;
    }
}

TEST(LifecycleBase, ImmediateNodesStopAtFunctionsAndClasses) {
    // The call to h() is a statement of its own outside the declaration, so the only call that
    // could turn up is g() inside the arrow function. The function node itself is listed, but its
    // contents are not.
    Parsed file("const f = () => { g(); }; h();");
    Strings types;
    for (TSNode node : iter_immediate_nodes(file.find("lexical_declaration"))) types.push_back(ts_node_type(node));
    EXPECT_NE(std::find(types.begin(), types.end(), "arrow_function"), types.end());
    EXPECT_EQ(std::find(types.begin(), types.end(), "call_expression"), types.end());

    // When the starting node is itself a function, the walk gives just that node and does not
    // enter its body.
    Parsed function("function f() { g(); }");
    EXPECT_EQ(iter_immediate_nodes(function.find("function_declaration")).size(), 1u);
}

TEST(LifecycleBase, MethodReachability) {
    struct Case {
        std::string source;
        Strings start;
        Strings reached;  // "name@line" per definition node
    };
    // The expected order is that of a stack: the name added last is followed first. In the first
    // case enable adds _a, helper and cb, so cb comes out first, then helper with the _b it binds,
    // and _a last. The second case shows that a cycle ends and that the absent _init is skipped;
    // the third, that a getter and setter sharing a name are both reached.
    std::vector<Case> cases = {
        {"class A {\n enable() { this._a(); helper(); x.connect('y', cb); }\n _a() {}\n cb() {}\n "
         "helper() { this._b.bind(this); }\n _b() {}\n _unused() {}\n}",
         {"enable"},
         {"enable@2", "cb@4", "helper@5", "_b@6", "_a@3"}},
        {"class A {\n constructor() {}\n enable() { this.x(); }\n x() { this.enable(); }\n}",
         {"constructor", "_init", "enable"},
         {"enable@3", "x@4", "constructor@2"}},
        {"class A {\n enable() {}\n get v() {}\n set v(a) {}\n}", {"v", "missing"}, {"v@3", "v@4"}},
    };
    for (const Case& c : cases) {
        Parsed file(c.source);
        MethodMap methods = methods_from_class_node(file.source, file.find("class_declaration"));
        Strings reached;
        for (TSNode node : method_reachability(file.source, methods, c.start)) {
            // The line is added because names alone cannot tell the getter v from the setter v.
            // Lines count from 1, so a method after the first line break of the snippet is at 2.
            reached.push_back(node_text(file.source, *field_child(node, "name")) + "@" +
                              std::to_string(node_line(node)));
        }
        EXPECT_EQ(reached, c.reached) << c.source;
    }
}

// The body nodes a cache reads from the walk's block runs are those a walk of
// the body finds, for every statement block, nested or broken.
TEST(LifecycleBase, BlockRunsMatchAWalkOfEachBody) {
    // Between them the snippets hold nested functions, blocks directly inside blocks, an empty
    // block, top-level code outside any block, and syntax errors that the parser has to recover
    // from.
    const std::vector<std::string> sources = {
        "class A {\n enable() { const a = new X(); this.b = f(a); g(); { h(); } if (a) { i = 1; } }\n"
        " disable() { const k = () => { n(); }; function m() { p(); } k(); }\n}",
        "function f() { a(b(), new C(d())); x = y = z(); }\nf();\nconst q = () => { r(); };",
        "function f() { a(; { b( } } function g() { let }",
        "function f() { {} {{ a(); }} b(); }",
    };
    // Type and start byte identify a node within one source, and the trailing "s" records the
    // statement flag, so a difference in order, extent or flag shows up in the string.
    auto summary = [](BlockNodes::Range nodes) {
        std::string out;
        for (const BodyNode& node : nodes) {
            out += std::string(ts_node_type(node.node)) + "@" + std::to_string(ts_node_start_byte(node.node)) +
                   (node.statement ? "s " : " ");
        }
        return out;
    };
    for (const std::string& source : sources) {
        Parsed file(source);
        BlockNodeWalker walker;
        walk_nodes(file.root(), walker);
        const BlockNodes blocks = walker.take();
        // The cache gets a pointer to the runs, so blocks is declared before it and outlives it.
        MethodCallCache from_blocks(&blocks, nullptr);
        MethodCallCache walked;
        size_t checked = 0;
        for (TSNode node : iter_nodes(file.root())) {
            if (!has_type(node, "statement_block")) continue;
            // The runs cover statement blocks only, which is why the same question about the root
            // of the file, asked after the loop, must give false.
            EXPECT_TRUE(blocks.within(node)) << source;
            EXPECT_EQ(summary(from_blocks.nodes(node)), summary(walked.nodes(node))) << source;
            ++checked;
        }
        // Guards against an empty check: if error recovery left no statement block in a broken
        // snippet, the loop would compare nothing and still pass.
        EXPECT_GT(checked, 0u) << source;
        EXPECT_FALSE(blocks.within(file.root())) << source;
    }
}

// The calls a cache keeps as possible connections are every call whose
// callee joined with "." ends with ".connect" or ".connectObject", in order,
// and leave out the calls the file model's callees rule out; the callbacks
// found from them are those found from all the calls.
TEST(LifecycleBase, ConnectionCallsKeepEveryConnection) {
    // The quoted string alone fills MAX_PART_TEXT_BYTES, so with its quotes the subscript is over
    // the limit and the model cannot keep its text whole.
    const std::string long_index = "a['" + std::string(MAX_PART_TEXT_BYTES, 'x') + "']";
    const std::string source =
        "class A {\n enable() {\n this._a.connect('destroy', this._d.bind(this));\n"
        " x.connectObject('destroy', cb, this);\n f();\n this.g();\n a.b.disconnect(1);\n"
        " y['z.connect']('destroy', h);\n w.connect_after('destroy', k);\n reconnect('destroy', m);\n"
        " s.reconnect('destroy', n);\n " +
        long_index + "('destroy', p);\n }\n}\n";
    std::shared_ptr<const SyntaxTree> tree = parse_js(source);
    const JSFileModel model = JSFileModelBuilder().build("/pkg/extension.js", source, tree);
    MethodCallCache cache(model);
    // Takes the first statement block of the walk, which is the body of enable, the only method in
    // the snippet. The lambda lets body be const while still returning from inside the loop.
    const TSNode body = [&] {
        for (TSNode node : iter_nodes(tree->root()))
            if (has_type(node, "statement_block")) return node;
        return TSNode{};
    }();
    // ASSERT ends the test here, since the cache queries below mean nothing on a null node.
    ASSERT_FALSE(ts_node_is_null(body));
    auto lines = [&](const std::vector<TSNode>& calls) {
        std::vector<long long> out;
        for (TSNode call : calls) out.push_back(node_line(call));
        return out;
    };
    const std::vector<TSNode>& all = cache.calls(body);
    std::vector<TSNode> connections;
    for (TSNode call : all) {
        const std::string callee = call_callee_name(source, call);
        if (callee.ends_with(".connect") || callee.ends_with(".connectObject")) connections.push_back(call);
    }
    const std::vector<TSNode>& kept = cache.connection_calls(body);
    std::vector<TSNode> kept_connections;
    for (TSNode call : kept) {
        // TSNode is a C struct without operator==, so the search compares with ts_node_eq. Going
        // through kept in its own order means that a lost connection and a reordered one both make
        // the line lists differ.
        if (std::find_if(connections.begin(), connections.end(), [&](TSNode c) { return ts_node_eq(c, call); }) !=
            connections.end())
            kept_connections.push_back(call);
    }
    EXPECT_EQ(lines(kept_connections), lines(connections));
    // Left out: f(), this.g(), the bind call, y['z.connect'](...) and
    // w.connect_after(...); kept besides the connections: the long subscript
    // callee, whose part the model cuts, and the calls whose last part ends
    // as "connect" does (disconnect, reconnect).
    EXPECT_EQ(lines(kept), (std::vector<long long>{3, 4, 7, 10, 11, 12}));
    const std::unordered_set<std::string> events = {"destroy"};
    // The full list also holds 'destroy' calls that were left out, such as
    // w.connect_after('destroy', k). Equal results therefore show that leaving them out loses no
    // callback.
    EXPECT_EQ(connect_callback_methods_for_events_of_calls(source, kept, events),
              connect_callback_methods_for_events_of_calls(source, all, events));
}

TEST(LifecycleBase, ResourceClassification) {
    struct Case {
        std::string expression;
        std::string kind;
    };
    const ApiLifecycle names = testing::lifecycle_test_names();
    const NameSet local_classes = {"Indicator"};
    // One alias of each sort: id stands for a resource kind directly, while box stands for a
    // field, and the classifier hands back that reference instead of resolving it to a kind.
    AliasMap aliases = {{"id", ResourceKind::SIGNAL}, {"box", FieldRef{"_box"}}};
    // The answer for a constructor depends on the names passed in: new Indicator() is an object
    // only because local_classes lists it, and the otherwise similar new Foo() gets no answer.
    std::vector<Case> cases = {
        {"global.display.connect('x', cb)", "signal"},
        {"this.connect('x', cb)", "-"},
        {"GLib.timeout_add(0, 1, cb)", "source"},
        {"this.getSettings()", "resource_ref"},
        {"getSettings()", "resource_ref"},
        {"Gio.DBus.session.own_name('x')", "resource_ref"},
        {"other()", "-"},
        {"new Map()", "container"},
        {"new SignalTracker()", "signal_manager"},
        {"new Soup.Session()", "resource_ref"},
        {"new St.Label()", "object"},
        {"new Indicator()", "object"},
        {"new Foo()", "-"},
        {"[]", "container"},
        {"{a: 1}", "container"},
        {"id", "signal"},
        {"box", "field:_box"},
        {"unknown", "-"},
        {"'text'", "-"},
    };
    for (const Case& c : cases) {
        // Making the expression the right side of an assignment gives a fixed way to reach its
        // node, whatever type the expression has.
        Parsed file("x = " + c.expression + ";");
        TSNode right = *field_child(file.find("assignment_expression"), "right");
        EXPECT_EQ(kind_text(resource_from_node(file.source, right, &aliases, local_classes, names)), c.kind)
            << c.expression;
        // A cache answers the same when asked again, and anew for another
        // set of destroyable classes (`new Indicator()` is then no object).
        MethodCallCache cache;
        // The first pass computes the answer and the second asks the same cache again with the
        // same inputs.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(kind_text(cache.resource_kind(file.source, right, &aliases, local_classes, names)), c.kind)
                << c.expression;
        }
        const NameSet no_classes;
        // Compared with the uncached function and not with c.kind, because the expected kind
        // itself changes for new Indicator() once the class set is empty.
        EXPECT_EQ(kind_text(cache.resource_kind(file.source, right, &aliases, no_classes, names)),
                  kind_text(resource_from_node(file.source, right, &aliases, no_classes, names)))
            << c.expression;
    }
}

// The destroyable classes as repeated full passes over the tree compute
// them, walking up to the declarator of an anonymous class.
NameSet destroyable_by_passes(std::string_view source, TSNode root, const ApiLifecycle& names) {
    NameSet found;
    // Repeats until a pass adds nothing. For "class A extends B {}" followed by "class B extends
    // St.Widget {}", the first pass adds only B, the second adds A, and the third ends the loop.
    // It must end, because names are only ever added and the source has finitely many.
    for (bool changed = true; changed;) {
        changed = false;
        for (TSNode node : iter_nodes(root)) {
            if (!has_type(node, "class") && !has_type(node, "class_declaration")) continue;
            auto superclass = superclass_node(node);
            if (!superclass) continue;
            std::optional<std::string> name;
            if (auto name_node = field_child(node, "name")) {
                name = node_text(source, *name_node);
            } else {
                for (TSNode up = ts_node_parent(node); !ts_node_is_null(up); up = ts_node_parent(up)) {
                    if (has_type(up, "variable_declarator")) {
                        auto declared = field_child(up, "name");
                        if (declared && has_type(*declared, "identifier")) name = node_text(source, *declared);
                        // Stops at the nearest declarator even when that one gives no name. In
                        // "const {a} = wrap(class extends St.Widget {})" the pattern is not an
                        // identifier, so the class stays unnamed and is skipped, rather than
                        // taking a name from further out.
                        break;
                    }
                }
            }
            // Skipping by name, not by node, lets a later declaration of the same name still
            // qualify: with two classes called A, the one extending St.Bin is enough.
            if (!name || found.count(*name)) continue;
            PartList parts = member_expression_parts(source, *superclass);
            // A superclass that yields no name parts cannot be matched, and parts[0] below needs
            // at least one element.
            if (parts.empty()) continue;
            std::string dotted = dotted_name(source, *superclass);
            // The namespace is matched on the first part alone, but a class already found is
            // matched on the whole dotted name. So "extends W" follows the local W, while "extends
            // Me.W" does not.
            if (names.destroyable_namespace_roots.count(parts[0]) || names.destroyable_superclass_names.count(dotted) ||
                found.count(dotted)) {
                found.insert(*name);
                changed = true;
            }
        }
    }
    return found;
}

TEST(LifecycleBase, DestroyableClassesMatchRepeatedPasses) {
    const ApiLifecycle names = testing::lifecycle_test_names();
    struct Case {
        std::string source;
        Strings destroyable;
    };
    // The cases also fix what is ignored: declaration order, the function a class is declared in
    // (Z finds Inner), and functions between an anonymous class and its declarator (Outer). A
    // class that extends itself is never destroyable through that link alone.
    std::vector<Case> cases = {
        {"class A extends B {}\nclass B extends St.Widget {}", {"A", "B"}},
        {"class C extends mixin(Base) {}\nclass Base extends St.Bin {}", {"Base"}},
        {"const Foo = GObject.registerClass(class extends St.Widget {});\nclass G extends Foo {}", {"Foo", "G"}},
        {"const {a} = wrap(class extends St.Widget {});", {}},
        {"const Outer = f(() => class extends PanelMenu.Button {});", {"Outer"}},
        {"class W extends Extension.Widget {}\nclass V extends W {}\nclass U extends Me.W {}", {"V", "W"}},
        {"function f() { class Inner extends St.Bin {} }\nclass Z extends Inner {}", {"Inner", "Z"}},
        {"class A extends A {}\nclass P extends Q {}", {}},
        {"class A extends B {}\nclass A extends St.Bin {}\nclass B extends Gtk.Widget {}", {"A"}},
    };
    for (const Case& c : cases) {
        Parsed file(c.source);
        NameSet found = collect_destroyable_class_names(file.source, file.root(), names);
        // The hand-written list pins the right answer and the comparison below pins agreement with
        // the slow version, so an error shared by both computations would still show.
        EXPECT_EQ(sorted(found), c.destroyable) << c.source;
        EXPECT_EQ(found, destroyable_by_passes(file.source, file.root(), names)) << c.source;
    }
}

TEST(LifecycleBase, DestroyableClassesOfALongReverseChain) {
    std::string source;
    // Puts each class before the one it extends, the worst order for repeated passes: C300 is
    // found in the first, C299 in the second, and so on down to C0 in pass 301, with one more pass
    // to see that nothing changed.
    for (int i = 0; i < 300; ++i)
        source += "class C" + std::to_string(i) + " extends C" + std::to_string(i + 1) + " {}\n";
    source += "class C300 extends St.Widget {}\n";
    Parsed file(source);
    NameSet found = collect_destroyable_class_names(file.source, file.root(), testing::lifecycle_test_names());
    EXPECT_EQ(found.size(), 301u);
    EXPECT_EQ(found, destroyable_by_passes(file.source, file.root(), testing::lifecycle_test_names()));
}

TEST(LifecycleBase, FieldResolution) {
    const NameSet module_vars = {"timer"};
    const AliasMap aliases = {{"box", FieldRef{"_box"}}, {"id", ResourceKind::SIGNAL}};
    // box is in both alias maps with different targets, so its row shows which one wins: the field
    // lookup gives _box, and the owner lookup prefers _owner.
    const OwnerAliasMap owners = {{"child", "_parent"}, {"box", "_owner"}};
    struct Case {
        std::string expression;
        std::string field;  // field_name_from_node
        std::string owner;  // owner_field_from_node
    };
    // Chains reduce to their first field, so this.a.b.c gives a. A module variable keeps its name
    // through a chain, as timer.x.y does, but an alias counts only as a bare name: box resolves
    // and box.x does not. The alias id names a kind and not a field, so it gives nothing.
    std::vector<Case> cases = {
        {"this._a", "_a", "_a"},
        {"this.a.b.c", "a", "a"},
        {"box", "_box", "_owner"},
        {"child", "-", "_parent"},
        {"id", "-", "-"},
        {"timer", "timer", "timer"},
        {"timer.x.y", "timer", "timer"},
        {"other.x", "-", "-"},
        {"box.x", "-", "-"},
        {"this", "-", "-"},
        {"f().x", "-", "-"},
    };
    auto text = [](const std::optional<std::string>& field) { return field ? *field : std::string("-"); };
    for (const Case& c : cases) {
        Parsed file("(" + c.expression + ");");
        // The brackets are anonymous nodes, so the first named child is the expression itself,
        // whatever its type.
        TSNode node = ts_node_named_child(file.find("parenthesized_expression"), 0);
        EXPECT_EQ(text(field_name_from_node(file.source, node, &aliases, &module_vars)), c.field) << c.expression;
        EXPECT_EQ(text(owner_field_from_node(file.source, node, aliases, owners, module_vars)), c.owner)
            << c.expression;
    }
}

TEST(LifecycleBase, ReleaseValues) {
    // An array or object literal counts as a release only while it is empty, and 0 does not count
    // although it is falsy in JavaScript.
    for (const auto& [expression, release] : std::vector<std::pair<std::string, bool>>{{"null", true},
                                                                                       {"undefined", true},
                                                                                       {"[]", true},
                                                                                       {"{}", true},
                                                                                       {"[1]", false},
                                                                                       {"{a: 1}", false},
                                                                                       {"0", false},
                                                                                       {"other", false}}) {
        Parsed file("x = " + expression + ";");
        TSNode right = *field_child(file.find("assignment_expression"), "right");
        EXPECT_EQ(is_release_value(file.source, right), release) << expression;
    }
}

// "map=key,key" for each non-empty map of the cleanup side.
Strings cleanup_summary(const ResourceTracker& tracker) {
    Strings out;
    auto add = [&](const char* name, const ResourceMap& map) {
        if (map.empty()) return;
        std::string line = std::string(name) + "=";
        Strings keys = map.keys();
        for (size_t i = 0; i < keys.size(); ++i) line += (i ? "," : "") + keys[i];
        out.push_back(line);
    };
    add("signals", tracker.signals);
    add("sources", tracker.sources);
    add("objects", tracker.objects);
    add("signal_groups", tracker.signal_groups);
    add("touched", tracker.touched_refs);
    return out;
}

TEST(LifecycleBase, CleanupCalls) {
    struct Case {
        std::string call;
        Strings cleaned;
    };
    // Arguments and depth change the outcome. disconnect() without arguments releases the receiver
    // as a group, while with an id it releases that id. disconnectAll(x) only touches its
    // receiver. this._w.destroy() cleans the object _w, but this._other.g.destroy() merely touches
    // _other, since the destroyed thing is a member of it.
    std::vector<Case> cases = {
        {"this._w.destroy()", {"objects=_w"}},
        {"this._mgr.destroy()", {"objects=_mgr", "signal_groups=_mgr"}},
        {"timer.destroy()", {"objects=timer"}},
        {"this._settings.reset('k')", {"touched=_settings"}},
        {"timer.x.reset()", {"touched=timer"}},
        {"this._sigs.disconnect()", {"signal_groups=_sigs", "touched=_sigs"}},
        {"obj.disconnect(this._id)", {"signals=_id"}},
        {"obj.disconnect(saved, this._b)", {"signals=_saved,_b"}},
        {"this._a.b.disconnect(this._id)", {"signals=_id", "touched=_a"}},
        {"disconnect(this._id)", {"signals=_id"}},
        {"Context.monitors.disconnect(this)", {"signal_groups=<self>"}},
        {"Context.monitors.disconnect(this._m)", {"signals=_m"}},
        {"this._tracker.disconnectAll()", {"signal_groups=_tracker", "touched=_tracker"}},
        {"this._tracker.disconnectAll(x)", {"touched=_tracker"}},
        {"disconnectAll()", {}},
        {"mgr.destroy()", {"signal_groups=_mgr"}},
        {"this._other.g.destroy()", {"touched=_other"}},
        {"this._mgr.g.destroy()", {"signal_groups=_mgr", "touched=_mgr"}},
        {"GLib.source_remove(this._t)", {"sources=_t"}},
        {"GLib.Source.remove(timer)", {"sources=timer"}},
    };
    const ApiLifecycle names = testing::lifecycle_test_names();
    const NameSet module_vars = {"timer"};
    // Only names in this set count as signal groups when destroyed: _mgr is recorded as one,
    // directly or through the alias mgr, while _w is recorded as an object alone.
    const NameSet groups = {"_mgr"};
    const AliasMap aliases = {{"mgr", FieldRef{"_mgr"}}, {"saved", FieldRef{"_saved"}}};
    for (const Case& c : cases) {
        Parsed file(c.call + ";");
        // A fresh tracker for each case, because the collector writes its findings there and
        // entries from an earlier call would otherwise show in the next summary.
        ResourceTracker tracker;
        CleanupCollector collector(file.source, aliases, module_vars, groups, tracker, names);
        const TSNode call = file.find("call_expression");
        collector.mark_call(call, call_callee_parts(file.source, call));
        EXPECT_EQ(cleanup_summary(tracker), c.cleaned) << c.call;
    }
}

}  // namespace
}  // namespace tolvar
