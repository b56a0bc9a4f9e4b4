/*
 * Checks the syntax tree queries against two kinds of reference: hand-written expectations for
 * short JavaScript sources, and the tree-sitter runtime's own cursor and lookup functions. The
 * walks come first, since most later tests use iter_nodes or first_of to reach the node they ask
 * about. Member chains, assignments, binding patterns and child lists follow, then broken input,
 * very deep input and the grammar's name tables. Nodes point into the tree that produced them and
 * carry byte offsets into its source, so each test keeps both alive while it uses the nodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ast/queries.hpp"
#include "ast/syntax.hpp"

namespace tolvar {
namespace {

using Strings = std::vector<std::string>;

// The first node of the given type in walk order (or the root for "").
TSNode first_of(const SyntaxTree& tree, const std::string& type) {
    for (TSNode node : iter_nodes(tree.root())) {
        // The walk starts with the root itself, so an empty type returns the root on the first
        // round.
        if (type.empty() || type == ts_node_type(node)) return node;
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a valid node still
    // has to be returned for the caller to go on with.
    ADD_FAILURE() << "no node of type " << type;
    return tree.root();
}

Strings texts(const std::string& source, std::span<const TSNode> nodes) {
    Strings out;
    // Node text is cut from the source by byte offset, so the source has to be the string the
    // nodes were parsed from.
    for (TSNode node : nodes) out.push_back(node_text(source, node));
    return out;
}

TEST(IterNodes, VisitsAllChildrenInSourcePreOrder) {
    std::string source = "f(x);";
    auto tree = parse_js(source);
    Strings seen;
    for (TSNode node : iter_nodes(tree->root())) {
        std::string type = ts_node_type(node);
        seen.push_back(type == "identifier" ? type + " " + node_text(source, node) : type);
    }
    // Punctuation such as "(" and ";" has nodes of its own and is visited like the rest; only
    // identifiers get their text added.
    EXPECT_EQ(seen, (Strings{"program", "expression_statement", "call_expression", "identifier f", "arguments", "(",
                             "identifier x", ")", ";"}));
}

TEST(IterNodes, WalksOnlyTheSubtreeAndStopsEarly) {
    std::string source = "a(b); c(d);";
    auto tree = parse_js(source);
    TSNode first_call = first_of(*tree, "call_expression");
    Strings seen;
    for (TSNode node : iter_nodes(first_call)) seen.push_back(node_text(source, node));
    // The walk ends with the subtree: neither the ";" after the first call nor the second
    // statement, both siblings further up, shows up.
    EXPECT_EQ(seen, (Strings{"a(b)", "a", "(b)", "(", "b", ")"}));

    NodeWalk walk(tree->root());
    int visited = 0;
    while (auto node = walk.next()) {
        ++visited;
        if (std::string(ts_node_type(*node)) == "expression_statement") {
            // Applies to the node just handed out, so it has to come before the following next().
            // Without it the walk would go on into the call expression below the statement.
            walk.skip_children();
            EXPECT_EQ(walk.depth(), 1u);
        }
    }
    EXPECT_EQ(visited, 3);  // program and the two statements
}

// A node as the walk hands it out, with what a cursor would say of it.
struct SeenNode {
    TSNode node;
    uint32_t depth;
    std::string type;
    bool named;
    bool operator==(const SeenNode& other) const {
        // ts_node_eq compares only the tree and the node's id. The context array also holds the
        // position and the alias, so comparing its bytes catches a node that is the right one but
        // carries a wrong start or alias.
        return ts_node_eq(node, other.node) &&
               std::memcmp(node.context, other.node.context, sizeof node.context) == 0 && depth == other.depth &&
               type == other.type && named == other.named;
    }
};

// Lets the test framework print a readable type, offset and depth when two walks differ, in place
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const SeenNode& seen) {
    return out << seen.type << "@" << ts_node_start_byte(seen.node) << " depth " << seen.depth;
}

// The reference walk: a tree cursor moved with goto_first_child,
// goto_next_sibling and goto_parent, not going below nodes `skip` picks.
template <typename Skip> std::vector<SeenNode> cursor_walk(TSNode start, Skip skip) {
    std::vector<SeenNode> out;
    TSTreeCursor cursor = ts_tree_cursor_new(start);
    uint32_t depth = 0;
    for (;;) {
        TSNode node = ts_tree_cursor_current_node(&cursor);
        out.push_back({node, depth, ts_node_type(node), ts_node_is_named(node)});
        // The skip test comes first, so the cursor does not move at all below a skipped node. A
        // successful move down goes straight back to the top of the loop to record the child.
        if (!skip(node) && ts_tree_cursor_goto_first_child(&cursor)) {
            ++depth;
            continue;
        }
        // Climbs until some ancestor has a next sibling. The depth test comes before the move, so
        // the cursor does not try to step sideways from the start node.
        while (depth > 0 && !ts_tree_cursor_goto_next_sibling(&cursor)) {
            ts_tree_cursor_goto_parent(&cursor);
            --depth;
        }
        // Depth is zero here only when the climb is back at the start node, or when the start had
        // no children to enter. A leaf start therefore gives exactly one entry.
        if (depth == 0) break;
    }
    // The cursor owns heap memory that the runtime frees only through this call, so the loop
    // leaves by break and not by return.
    ts_tree_cursor_delete(&cursor);
    return out;
}

// Sources with aliased nodes, comments, hidden supertypes, errors, missing
// nodes and deep nesting.
std::vector<std::string> walk_test_sources() {
    std::string deep = "a = ";
    // Each round opens an array, an object and a parenthesis, so 9000 brackets are open around b.
    // The closing loop writes them in reverse order to keep the source well formed.
    for (int i = 0; i < 3000; ++i) deep += "[{a: (";
    deep += "b";
    for (int i = 0; i < 3000; ++i) deep += ")}]";
    return {
        "",
        "#!/usr/bin/env gjs\nimport St from 'gi://St'; export default class A extends B { #p = 1; static { x(); } }",
        "const {a, b: [c, ...d] = e, f = 1} = g; label: for (const k of o) { continue label; }",
        "x = /* c */ a . b /* d */ ?.[c] // e\n ?.(f)`t${g}u${`v${h}`}` + /re[/]g/ui;",
        "let s = 'a\\'b' + \"\u00e9\\u{1F600}\" + `\n\n${'\u2028'}`;\n\u00e9 = 1;",
        "<div a={1} {...b}>t<c.d/></div>; async function* f() { yield* await g?.h; }",
        "f(a,, b; { if (x) }} class { m( ) { ++ } } var = ; `${",
        "import(; new new X()(); a ? b : c ?? d ||= e; <!-- html\n--> also\n",
        // Last children after line breaks, over several lines, after comments.
        "foo\n  .bar(\n  1)\n  .baz;\nx = {\n a: 1 }.b; y = a +\n  b; new C\n  (d); f(`x\ny`);\n"
        "let v = a /* c */\n .b\n // d\n .c(1, 2) // e\n; w = a\n.\u00e9\u00e9;",
        deep,
    };
}

// The walk reads the runtime's storage directly: it must hand out the very
// nodes a cursor does (same identity, position and alias), in the same
// order and at the same depths, with their types and namedness, over
// aliased nodes, comments, hidden supertypes, errors and missing nodes.
TEST(IterNodes, VisitsWhatATreeCursorVisits) {
    for (const std::string& source : walk_test_sources()) {
        auto tree = parse_js(source);
        auto never = [](TSNode) { return false; };
        // Type and namedness are taken from what the walk itself reports, its symbol and its named
        // flag, and not asked of the runtime again. The comparison with the cursor therefore tests
        // those fields too.
        auto seen = [](const TolvarWalkNode& node) {
            return SeenNode{node.node, node.depth, std::string(symbol_type(symbol_types(), node.symbol)), node.named};
        };
        // Runs the walk the way cursor_walk runs the cursor: the node is recorded first and only
        // then is its subtree skipped, so a skipped node still appears in the list.
        auto from_walk = [&](TSNode start, auto skip) {
            std::vector<SeenNode> out;
            NodeWalk walk(start);
            while (walk.step()) {
                const TolvarWalkNode& node = walk.current();
                // The depth is available both from the walk and from the current node, and the two
                // must agree at each step.
                EXPECT_EQ(walk.depth(), node.depth);
                out.push_back(seen(node));
                if (skip(node.node)) walk.skip_children();
            }
            return out;
        };
        const auto whole = cursor_walk(tree->root(), never);
        // An assertion and not an expectation, since the checks below use this list as their
        // reference and index into it.
        ASSERT_EQ(from_walk(tree->root(), never), whole) << source;
        // A walk moved on the way (while its frames fit in the walk itself
        // and after it has gone deeper) goes on where it was, also when the
        // place it left is used by another walk.
        {
            std::vector<SeenNode> out;
            // Two slots take turns: one holds the walk under test, the other the place it was last
            // moved from. The index live says which is which.
            std::optional<NodeWalk> walks[2];
            int live = 0;
            walks[live].emplace(tree->root());
            // The condition looks up walks[live] afresh each round, so after a move the loop goes
            // on with the moved walk while the step count runs on.
            for (std::size_t step = 0; walks[live]->step(); ++step) {
                const TolvarWalkNode& node = walks[live]->current();
                // Has to happen before the move below, because node refers to storage inside the
                // walk that is about to be moved from.
                out.push_back(seen(node));
                // Step 2 moves the walk near its start. Step 400 is reached only by sources with
                // more nodes than that, such as the deeply nested one.
                if (step == 2 || step == 400) {
                    // Emplacing destroys whatever the other slot held. At step 400 that is the
                    // filler walk left there by the move at step 2.
                    walks[1 - live].emplace(std::move(*walks[live]));
                    // A fresh walk is built where the old one was and advanced three steps, which
                    // overwrites that storage. If the moved walk still pointed into its former
                    // place, its next nodes would come out wrong.
                    walks[live].emplace(tree->root());
                    for (int i = 0; i < 3; ++i) walks[live]->step();
                    live = 1 - live;
                }
            }
            ASSERT_EQ(out, whole) << source;
        }
        // From inner nodes, going below some only.
        auto odd_start = [](TSNode node) { return ts_node_start_byte(node) % 2 == 1; };
        // The stride keeps the number of starting nodes to a few dozen for large trees: 2000 nodes
        // give a stride of 50 and 40 starts, while 100 nodes use the minimum of 7 and give 15.
        for (std::size_t i = 0; i < whole.size(); i += std::max<std::size_t>(7, whole.size() / 40))
            ASSERT_EQ(from_walk(whole[i].node, odd_start), cursor_walk(whole[i].node, odd_start)) << source;
        // The named walk: named nodes only, nothing inside strings and
        // regular expressions.
        auto literal = [](TSNode node) {
            // The string or regex node itself stays in the expected list and only its inside is
            // skipped. Template strings are not listed, so the code in their substitutions is
            // still expected.
            const std::string_view type = ts_node_type(node);
            return type == "string" || type == "regex";
        };
        std::vector<SeenNode> named;
        // Unnamed nodes are dropped from the result but still entered, so the depths remain those
        // of the full tree and do not count named ancestors only.
        for (const SeenNode& seen : cursor_walk(tree->root(), literal))
            if (seen.named) named.push_back(seen);
        struct Recorder {
            std::vector<SeenNode> seen;
            void visit(const WalkStep& step) {
                seen.push_back({step.node, step.depth, std::string(step.type), ts_node_is_named(step.node)});
            }
        } recorder;
        walk_named_nodes(tree->root(), recorder);
        ASSERT_EQ(recorder.seen, named) << source;
    }
}

// Field lookups and first named children read the runtime's storage too:
// every node gives the very node the runtime's own lookup gives.
TEST(IterNodes, FieldLookupFindsWhatTheRuntimeFinds) {
    // The tree is a temporary that is gone after this statement. Only the language pointer is
    // kept, and that refers to the grammar's static tables.
    const TSLanguage* language = ts_node_language(parse_js("x")->root());
    const uint32_t fields = ts_language_field_count(language);
    for (const std::string& source : walk_test_sources()) {
        auto tree = parse_js(source);
        int found = 0;
        // Field ids start at 1, so the inner loop goes one past the valid range at both ends: 0
        // and fields + 1 have to give what the runtime gives as well.
        for (TSNode node : iter_nodes(tree->root()))
            for (TSFieldId id = 0; id <= fields + 1; ++id) {
                const TSNode expected = ts_node_child_by_field_id(node, id);
                const TSNode actual = tolvar_node_child_by_field_id(node, id);
                // Two null nodes compare equal here, so a field that is absent on both sides
                // passes along with one that is found on both.
                ASSERT_TRUE(ts_node_eq(actual, expected) &&
                            std::memcmp(actual.context, expected.context, sizeof actual.context) == 0)
                    << source << ": " << ts_node_type(node) << "@" << ts_node_start_byte(node) << " field " << id;
                // Counts the hits, because the comparison alone would also hold if both lookups
                // came back null for each field.
                found += !ts_node_is_null(actual);
            }
        // Leaves and nodes with only unnamed children are included; for them both sides have to be
        // null.
        for (TSNode node : iter_nodes(tree->root())) {
            const TSNode expected = ts_node_named_child(node, 0);
            const TSNode actual = tolvar_node_first_named_child(node);
            ASSERT_TRUE(ts_node_eq(actual, expected) &&
                        std::memcmp(actual.context, expected.context, sizeof actual.context) == 0)
                << source << ": first named child of " << ts_node_type(node) << "@" << ts_node_start_byte(node);
        }
        // Checks both directions: the empty source has a lone program node without fields, and
        // each of the other sources must yield at least one.
        EXPECT_EQ(found > 0, !source.empty()) << source;
    }
    EXPECT_TRUE(ts_node_is_null(tolvar_node_child_by_field_id(TSNode{}, 1)));
    EXPECT_TRUE(ts_node_is_null(tolvar_node_first_named_child(TSNode{})));
}

TEST(IterNodes, EmptySourceAndNullNode) {
    auto tree = parse_js("");
    EXPECT_STREQ(ts_node_type(tree->root()), "program");
    int count = 0;
    for (TSNode node : iter_nodes(tree->root())) {
        (void)node;
        ++count;
    }
    // An empty source still parses to a root node, so the walk hands out one node and not zero.
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(top_level_statements(tree->root()).empty());
    EXPECT_TRUE(member_expression_parts("", tree->root()).empty());
    // A walk from the null node is over before its first step, and the text of the null node is
    // the empty string.
    EXPECT_FALSE(iter_nodes(TSNode{}).next());
    EXPECT_EQ(node_text("", TSNode{}), "");
}

TEST(NodeText, ByteOffsetsAfterNonAsciiText) {
    std::string source = "const s = 'é😀 ü';\n/* ß */ foo.bar(\"ñ\");";
    auto tree = parse_js(source);
    TSNode call = first_of(*tree, "call_expression");
    EXPECT_EQ(node_text(source, call), "foo.bar(\"ñ\")");
    EXPECT_EQ(node_line(call), 2);
    EXPECT_EQ(node_text(source, first_of(*tree, "string")), "'é😀 ü'");
}

// A node holds the word when the whole word lies in its text, at any of the
// word's places: at its start, at its end, or not at all.
TEST(WordPlaces, WithinANodesText) {
    // The word is spelled out in four of the six statements. "y.impor; imp.orts" contains only
    // pieces of it, so neither expression may match.
    const std::string source = "imports.a; x.imports; y.impor; imp.orts; z.importsX.w; q[imports].r;";
    auto tree = parse_js(source);
    const WordPlaces places(source, "imports");
    Strings holding;
    for (TSNode node : iter_nodes(tree->root()))
        if (std::string_view(ts_node_type(node)) == "member_expression" && places.within(node))
            holding.push_back(node_text(source, node));
    // Matching goes by text and not by whole identifiers, so importsX counts, as does an index
    // inside brackets. z.importsX.w comes before z.importsX because the walk meets the outer
    // expression first.
    EXPECT_EQ(holding, (Strings{"imports.a", "x.imports", "z.importsX.w", "z.importsX", "q[imports].r"}));
    EXPECT_TRUE(WordPlaces("no such word", "imports").empty());
}

// A walk reads each chain once and hands it out once, outermost chains in
// walk order, with the levels and parts its outermost expression has, broken
// code and comments inside a chain included; every member expression is a
// level of exactly one chain handed out. Both walks a chain reader is fed
// by, of every node and of named nodes only, give the same.
TEST(MemberChains, ReadsEachChainOnceWithItsParts) {
    // The sources mix plain chains with ones that start from a call, a parenthesis, a literal or a
    // subscript, and with chains that sit inside the arguments or indexes of others.
    const Strings sources = {
        "a.b.c.d; x().y.z; this.p.q = a[b.c].d.e;",         "(a.b).c.d; a?.b.c; new Foo().bar.baz; f(a.b, c.d.e).g;",
        "Me.imports.a.b(; a.\n.b.c; a.b.\n; x.y.z.;",       "a.b[c.d.e].f.g; `${a.b.c}`.d; 'x'.length.y; /r/.source.z;",
        "a /* one */ .b // two\n .c; a.b.c.d.e.f.g.h.i.j;", "f(a.b.c.d, (g.h).i.j).k.l; x[y.z].w[v.u.t];",
    };
    // Collects two lists independently of each other: the member expressions met by node type, and
    // the levels reported by the chain reader. The test body then compares them.
    struct Feed {
        const std::string& source;
        MemberChains chains;
        std::vector<const void*> members;    // every member expression met
        std::vector<const void*> read;       // the levels of the chains handed out
        std::vector<uint32_t> outer_starts;  // of each chain's outermost expression
        void visit(const WalkStep& step) {
            // The reader has to see the step before it is asked for a chain, since outermost()
            // answers for the step just visited and is null when that step starts no chain.
            chains.visit(step);
            if (const std::vector<ChainLevel>* levels = chains.outermost()) {
                // A failed assertion returns from visit only; the walk goes on and the failure
                // stays recorded. It also keeps front() from being called on an empty list.
                ASSERT_FALSE(levels->empty());
                // The first level is the outermost expression: for a.b.c it is the whole text,
                // with a.b as the level below.
                const TSNode outer = levels->front().member;
                outer_starts.push_back(ts_node_start_byte(outer));
                for (const ChainLevel& level : *levels) {
                    // Within one tree the id identifies a node, so comparing ids tells whether two
                    // entries are the same expression even when their texts are equal.
                    read.push_back(level.member.id);
                    auto object = field_child(level.member, "object");
                    auto property = field_child(level.member, "property");
                    // In broken code such as "a.b.\n;" a level may lack an object or a property,
                    // so presence is compared first and the nodes only when both sides have one.
                    EXPECT_EQ(level.object.has_value(), object.has_value()) << source;
                    if (level.object && object) EXPECT_TRUE(ts_node_eq(*level.object, *object)) << source;
                    EXPECT_EQ(level.property.has_value(), property.has_value()) << source;
                    if (level.property && property) EXPECT_TRUE(ts_node_eq(*level.property, *property)) << source;
                }
                std::size_t used = 0;
                // Fills used with the number of levels the parts were taken from. It is at least
                // one, for the outermost level, and cannot exceed the length of the chain.
                const NodeList parts = chain_part_nodes(levels->data(), levels->size(), used);
                EXPECT_EQ(texts(source, parts), texts(source, member_expression_part_nodes(outer))) << source;
                EXPECT_GE(used, 1u);
                EXPECT_LE(used, levels->size());
            }
            if (step.type == "member_expression") members.push_back(step.node.id);
        }
    };
    for (const auto& source : sources) {
        auto tree = parse_js(source);
        // Runs with a fresh Feed for each kind of walk, since its lists must describe a single
        // pass.
        for (bool named : {false, true}) {
            Feed feed{source, {}, {}, {}, {}};
            if (named) {
                walk_named_nodes(tree->root(), feed);
            } else {
                walk_nodes(tree->root(), feed);
            }
            // The levels arrive grouped by chain and not in walk order, so both lists are sorted
            // before they are compared. A level that was missed or handed out twice would still
            // make them differ.
            std::sort(feed.members.begin(), feed.members.end());
            std::sort(feed.read.begin(), feed.read.end());
            EXPECT_EQ(feed.read, feed.members) << source;
            EXPECT_FALSE(feed.outer_starts.empty()) << source;
            // Checks that chains come out in source order. Equal neighbours are accepted, since
            // two expressions can begin at the same byte.
            EXPECT_TRUE(std::is_sorted(feed.outer_starts.begin(), feed.outer_starts.end())) << source;
        }
    }
}

TEST(MemberExpressionParts, ChainsByNodeType) {
    struct Case {
        std::string source;
        std::string type;  // first node of this type is queried
        Strings parts;
    };
    // A part is a name, this, or a subscript with its whole text, so a[0].b gives "a[0]" and "b".
    // An object of another kind, such as a call, a new expression, a parenthesis or super, adds no
    // part, and only the names after it remain.
    std::vector<Case> cases = {
        {"a.b.c;", "member_expression", {"a", "b", "c"}},
        {"this.x.y;", "member_expression", {"this", "x", "y"}},
        {"a[0].b;", "member_expression", {"a[0]", "b"}},
        {"a['k'];", "subscript_expression", {"a['k']"}},
        {"42;", "number", {}},
        {"'s';", "string", {}},
        {"foo().bar;", "member_expression", {"bar"}},
        {"class A extends B { m() { super.destroy; } }", "member_expression", {"destroy"}},
        {"(a || b).connect;", "member_expression", {"connect"}},
        {"new Foo().bar;", "member_expression", {"bar"}},
        {"a?.b;", "member_expression", {"a", "b"}},
        {"this.#priv;", "member_expression", {"this", "#priv"}},
        {"x;", "identifier", {"x"}},
        {"this;", "this", {"this"}},
        // Longer than the part lists held in place.
        {"a.b.c.d.e.f.g.h.i.j;", "member_expression", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
        {"a.b.c.d.e.f.g.h;", "member_expression", {"a", "b", "c", "d", "e", "f", "g", "h"}},
    };
    for (const auto& c : cases) {
        auto tree = parse_js(c.source);
        // Uses the first node of the type in walk order, which for a chain is its outermost
        // expression and therefore gives the full list.
        EXPECT_EQ(member_expression_parts(c.source, first_of(*tree, c.type)), c.parts) << c.source;
    }
}

TEST(MemberExpressionParts, CalleePropertyAndAssignmentQueries) {
    struct Case {
        std::string source;
        std::string type;
        Strings callee;
        std::optional<std::string> property;  // member_expression_property of the first member expression
    };
    // A property is reported only when the object is this itself: this.x gives x, but in this.x.y
    // the object is this.x, so the result is absent. A callee that is itself a call, or the import
    // keyword, has no parts.
    std::vector<Case> cases = {
        {"this._settings.connect('x', f);", "call_expression", {"this", "_settings", "connect"}, std::nullopt},
        {"new Foo().bar();", "call_expression", {"bar"}, std::nullopt},
        {"foo()();", "call_expression", {}, std::nullopt},
        {"import('x');", "call_expression", {}, std::nullopt},
        {"this.x();", "call_expression", {"this", "x"}, "x"},
        {"other.x();", "call_expression", {"other", "x"}, std::nullopt},
        {"this.x.y();", "call_expression", {"this", "x", "y"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto tree = parse_js(c.source);
        TSNode call = first_of(*tree, c.type);
        EXPECT_EQ(call_callee_parts(c.source, call), c.callee) << c.source;
        auto function = field_child(call, "function");
        ASSERT_TRUE(function) << c.source;
        EXPECT_EQ(member_expression_property(c.source, *function), c.property) << c.source;
    }
    std::string plain = "x;";
    auto tree = parse_js(plain);
    // Nodes that are not member expressions or calls are valid arguments and give an absent or
    // empty result.
    EXPECT_EQ(member_expression_property(plain, first_of(*tree, "identifier")), std::nullopt);
    EXPECT_TRUE(call_callee_parts(plain, first_of(*tree, "identifier")).empty());
}

TEST(MemberExpressionParts, LongSubscriptPartsAreCutOnACodePoint) {
    // A subscript part holds its whole index; nested ones would otherwise
    // repeat the file's text once per level.
    const std::string index(MAX_PART_TEXT_BYTES, 'x');
    const std::string source = "a['\u00e9" + index + "'].b();";
    auto tree = parse_js(source);
    PartList parts = call_callee_parts(source, first_of(*tree, "call_expression"));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1], "b");
    EXPECT_LE(parts[0].size(), MAX_PART_TEXT_BYTES);
    // The shortened part must be an unchanged prefix of the source, with no mark added to show the
    // cut.
    EXPECT_EQ(parts[0], source.substr(0, parts[0].size()));
    // The cut never splits the two bytes of the accented letter.
    const std::string short_source = "a['" + std::string(MAX_PART_TEXT_BYTES - 4, 'y') + "\u00e9'].b();";
    auto short_tree = parse_js(short_source);
    PartList cut = call_callee_parts(short_source, first_of(*short_tree, "call_expression"));
    // The text a[' and the run of y fill MAX_PART_TEXT_BYTES - 1 bytes, so the limit falls between
    // the two bytes of the letter. The cut moves back one byte and drops the letter whole.
    EXPECT_EQ(cut[0].size(), MAX_PART_TEXT_BYTES - 1);
}

TEST(MemberExpressionParts, PartNodesEndWithMemberAsTheirJoinedTextDoes) {
    // A subscript part cut at MAX_PART_TEXT_BYTES can end with ".connect"
    // on its own; only the last part counts.
    const std::string cut_index = "a['" + std::string(MAX_PART_TEXT_BYTES - 11, 'x') + ".connect" + "y'].z();";
    struct Case {
        std::string source;
        std::string name;
        bool ends;
    };
    // The last two cases sit on either side of the limit. Three bytes of a[' plus MAX - 11 of x
    // plus the eight of ".connect" make exactly MAX, so the cut part ends in ".connect" and
    // matches. One more x pushes the final t past the limit, and the match is gone.
    const std::vector<Case> cases = {
        {"a.connect();", "connect", true},
        {"a.b.c.connect();", "connect", true},
        {"connect();", "connect", false},
        {"foo().connect();", "connect", false},  // the chain is the last part alone
        {"a.xconnect();", "connect", false},
        {"a.nect();", "connect", false},
        {"a.connect_after();", "connect", false},
        {"a.connect_after();", "connect_after", true},
        {"a['b.connect']();", "connect", false},
        {"a['b'].connect();", "connect", true},
        {"foo()();", "connect", false},
        {cut_index, "connect", false},
        {"a['" + std::string(MAX_PART_TEXT_BYTES - 11, 'x') + ".connect" + "y']();", "connect", true},
        {"a['" + std::string(MAX_PART_TEXT_BYTES - 10, 'x') + ".connect" + "y']();", "connect", false},
    };
    for (const Case& c : cases) {
        auto tree = parse_js(c.source);
        TSNode call = first_of(*tree, "call_expression");
        auto function = field_child(call, "function");
        ASSERT_TRUE(function) << c.source;
        const NodeList parts = member_expression_part_nodes(*function);
        const std::string joined = join_part_nodes(c.source, parts);
        // Joining the part nodes must give the same string as dotted_name, which makes the joined
        // text a fair reference for the check on nodes below.
        EXPECT_EQ(joined, dotted_name(c.source, *function)) << c.source;
        EXPECT_EQ(part_nodes_end_with_member(c.source, parts, c.name), c.ends) << c.source;
        // Tests the table's own expectation against plain text. The leading dot is required, which
        // is why connect() and foo().connect(), whose joined text is just "connect", do not match.
        EXPECT_EQ(joined.ends_with("." + c.name), c.ends) << c.source;
    }
}

TEST(AssignmentQueries, ThisPropertyCallAndNewTargets) {
    struct Case {
        std::string source;
        std::optional<std::string> this_property;
        Strings call;
        Strings new_target;
    };
    // Each right-hand side fills at most one of the two lists: a call gives its callee's parts, a
    // new expression its constructor's, and a plain value neither. In this.a.b the object is
    // this.a and not this, so no property is reported.
    std::vector<Case> cases = {
        {"this._a = new St.Label();", "_a", {}, {"St", "Label"}},
        {"this._id = obj.connect('x', f);", "_id", {"obj", "connect"}, {}},
        {"x = f();", std::nullopt, {"f"}, {}},
        {"this.a.b = 1;", std::nullopt, {}, {}},
        {"this._n += g();", std::nullopt, {}, {}},  // compound assignment is another node type
    };
    for (const auto& c : cases) {
        auto tree = parse_js(c.source);
        TSNode statement = top_level_statements(tree->root()).at(0);
        // The assignment is the first named child of its expression statement. Using at() makes an
        // unexpected tree shape throw instead of reading past the end.
        TSNode expression = named_children(statement).at(0);
        EXPECT_EQ(assignment_target_this_property(c.source, expression), c.this_property) << c.source;
        EXPECT_EQ(assigned_call_name(c.source, expression), c.call) << c.source;
        EXPECT_EQ(assigned_new_target(c.source, expression), c.new_target) << c.source;
    }
}

TEST(PatternBoundNames, CollectsIdentifierLeaves) {
    struct Case {
        std::string source;
        Strings names;
    };
    // Keys and default values count along with the names that are bound: {a: b} gives a and b, and
    // {a = c} gives a and c. A quoted key is a string and not an identifier, so it is left out,
    // and holes in array patterns add nothing.
    std::vector<Case> cases = {
        {"const a = 1;", {"a"}},
        {"const {a: b} = o;", {"a", "b"}},
        {"const {a = c} = o;", {"a", "c"}},
        {"const [x, , y] = o;", {"x", "y"}},
        {"const [...rest] = o;", {"rest"}},
        {"const {'k': v, ...others} = o;", {"v", "others"}},
        {"const {a: {b: [c]}} = o;", {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        auto tree = parse_js(c.source);
        // The optional node is passed on as it is; an absent name gives an empty list, as the last
        // check of this test shows.
        auto name = field_child(first_of(*tree, "variable_declarator"), "name");
        EXPECT_EQ(pattern_bound_names(c.source, name), c.names) << c.source;
    }
    EXPECT_TRUE(pattern_bound_names("", std::nullopt).empty());
}

TEST(DeclaratorQueries, NameAndValue) {
    std::string source = "const {a} = o; let b; var c = 1;";
    auto tree = parse_js(source);
    std::vector<TSNode> declarators;
    for (TSNode node : iter_nodes(tree->root())) {
        if (std::string(ts_node_type(node)) == "variable_declarator") declarators.push_back(node);
    }
    // Has to hold before the fixed indexes below are used, so it stops the test when it fails.
    ASSERT_EQ(declarators.size(), 3u);
    // A destructuring pattern is not a single name, so it gives no declarator name, though
    // pattern_bound_names can still list its identifiers.
    EXPECT_EQ(variable_declarator_name(source, declarators[0]), std::nullopt);
    EXPECT_EQ(variable_declarator_name(source, declarators[1]), "b");
    EXPECT_FALSE(variable_declarator_value(declarators[1]));
    auto value = variable_declarator_value(declarators[2]);
    ASSERT_TRUE(value);
    EXPECT_EQ(node_text(source, *value), "1");
    EXPECT_EQ(variable_declarator_name(source, tree->root()), std::nullopt);
    EXPECT_FALSE(variable_declarator_value(tree->root()));
}

TEST(ChildQueries, ArgumentsElementsAndStatementsKeepComments) {
    std::string source = "// head\nf(a /* c */, b);\nconst xs = [1, /* d */ 2];\ntag`x${y}`;";
    auto tree = parse_js(source);
    Strings statements = texts(source, top_level_statements(tree->root()));
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[0], "// head");

    // Comments are kept among the arguments, so positions count them: b is the third entry here
    // and not the second.
    EXPECT_EQ(texts(source, call_arguments(first_of(*tree, "call_expression"))), (Strings{"a", "/* c */", "b"}));
    EXPECT_EQ(texts(source, array_elements(first_of(*tree, "array"))), (Strings{"1", "/* d */", "2"}));
    // Asking for the elements of a call or the arguments of an array gives an empty list and is
    // not an error.
    EXPECT_TRUE(array_elements(first_of(*tree, "call_expression")).empty());
    EXPECT_TRUE(call_arguments(first_of(*tree, "array")).empty());

    // The tagged template is statement 3 because the leading comment takes place 0, before the
    // call and the const declaration. first_of would find the f call instead.
    TSNode tagged = named_children(top_level_statements(tree->root()).at(3)).at(0);
    // For a tagged template the arguments are the pieces of the template, literal text and
    // substitutions alike, each with its source text.
    EXPECT_EQ(texts(source, call_arguments(tagged)), (Strings{"x", "${y}"}));
}

TEST(ChildQueries, ChildByTypeAndIdentifierName) {
    std::string source = "class A extends B {}\nconst o = {s, t: 1}; this;";
    auto tree = parse_js(source);
    TSNode klass = first_of(*tree, "class_declaration");
    auto heritage = child_by_type(klass, "class_heritage");
    ASSERT_TRUE(heritage);
    EXPECT_EQ(node_text(source, *heritage), "extends B");
    auto keyword = child_by_type(klass, "class");  // anonymous keyword child
    ASSERT_TRUE(keyword);
    EXPECT_FALSE(ts_node_is_named(*keyword));
    // Only direct children are searched by exact type, and a type that is not there gives an
    // absent result.
    EXPECT_FALSE(child_by_type(klass, "arguments"));

    EXPECT_EQ(identifier_name(source, field_child(klass, "name")), "A");
    // Names are read from identifiers and from property keys such as t, but not from the shorthand
    // s or from this.
    EXPECT_EQ(identifier_name(source, first_of(*tree, "shorthand_property_identifier")), std::nullopt);
    EXPECT_EQ(identifier_name(source, first_of(*tree, "property_identifier")), "t");
    EXPECT_EQ(identifier_name(source, first_of(*tree, "this")), std::nullopt);
    EXPECT_EQ(identifier_name(source, std::nullopt), std::nullopt);
}

// Every query on every node of broken input: absent or empty results, no crash.
TEST(Queries, NeverFailOnErrorAndMissingNodes) {
    // The inputs stop in the middle of a construct, close brackets that were not opened, or, in
    // the last one, end inside a three-byte UTF-8 character. tree-sitter still returns a tree for
    // them, with error or missing nodes in it.
    for (std::string source : {"foo(.", "const = ;", "this.a.b = new (", "class { get }", "a?.[", "}}}{{{",
                               "const {a: } = imports.", "import(", "`${", "\xE2\x82"}) {
        auto tree = parse_js(source);
        for (TSNode node : iter_nodes(tree->root())) {
            // The results are dropped on purpose: what is tested is that each call returns for a
            // node of any type, including types it was not written for.
            node_text(source, node);
            member_expression_parts(source, node);
            member_expression_property(source, node);
            call_callee_parts(source, node);
            assignment_target_this_property(source, node);
            variable_declarator_name(source, node);
            variable_declarator_value(node);
            assigned_call_name(source, node);
            assigned_new_target(source, node);
            pattern_bound_names(source, node);
            identifier_name(source, node);
            call_arguments(node);
            array_elements(node);
            child_by_type(node, "ERROR");
        }
    }
}

TEST(DeepNesting, ParsesAndWalksWithoutRecursion) {
    // Deep enough that a parser or a walk using one native stack frame per level would be likely
    // to run out of stack.
    const int depth = 100000;
    std::string arrays = std::string(depth, '[') + std::string(depth, ']') + ";";
    auto tree = parse_js(arrays);
    size_t count = 0;
    for (TSNode node : iter_nodes(tree->root())) {
        (void)node;
        ++count;
    }
    // Each array adds three nodes, itself and its two brackets, which makes 300000. The program,
    // its statement and the semicolon come on top, so the count is strictly greater.
    EXPECT_GT(count, static_cast<size_t>(3 * depth));

    std::string chain = "x";
    for (int i = 0; i < 200000; ++i) chain += ".y";
    chain += ";";
    auto chain_tree = parse_js(chain);
    // The chain nests to the left, so the statement's first child is the outermost member
    // expression and holds the other levels as its objects.
    TSNode outer = named_children(top_level_statements(chain_tree->root()).at(0)).at(0);
    PartList parts = member_expression_parts(chain, outer);
    // One part for x and one for each of the 200000 appended names.
    ASSERT_EQ(parts.size(), 200001u);
    EXPECT_EQ(parts.front(), "x");
    EXPECT_EQ(parts.back(), "y");
}

// What a module runs when it loads, against what it only defines: the model
// keeps these lists from its one walk, and the top-level queries and the
// search for work before enable() read them instead of the whole program.
TEST(TopLevelLists, DeclaringStatementsAndLoadTimeNodes) {
    struct Case {
        std::string source;
        Strings declaring;
        Strings load_time;
    };
    // Both lists follow the source, with an outer node before the nodes inside it: "x = new B()",
    // then "new B()". A declarator is listed even without a value, as y shows, while an import
    // declares a name but adds no load-time node. The bare call f(1) is the reverse: it runs but
    // declares nothing.
    const std::vector<Case> cases = {
        {"import A from 'a';\nf(1);\nconst x = new B();\nlet y;\nvar z = g();\n",
         {"import A from 'a';", "const x = new B();", "let y;", "var z = g();"},
         {"f(1)", "x = new B()", "new B()", "y", "z = g()", "g()"}},
        // Function, method and class bodies do not run; their definitions
        // are declarations, and an exported or declared class is skipped whole.
        {"function f() { a(); }\nexport class C { m() { b(); } }\nclass D { static { c(); } }\n"
         "const E = class { n() { d(); } };\n",
         {"function f() { a(); }", "export class C { m() { b(); } }", "class D { static { c(); } }",
          "const E = class { n() { d(); } };"},
         {"E = class { n() { d(); } }"}},
        // What runs inside a top-level block, a condition or a callback's
        // arguments is load time; the callback's body is not.
        {"if (ok) { x = h(); }\nsetTimeout(() => k(), 5);\n// c\n", {}, {"x = h()", "h()", "setTimeout(() => k(), 5)"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        auto tree = parse_js(c.source);
        EXPECT_EQ(texts(c.source, declaring_statements(tree->root())), c.declaring) << c.source;
        const LoadTimeNodes nodes = load_time_nodes(tree->root());
        // Copied into a vector because the helper takes a contiguous span of nodes.
        EXPECT_EQ(texts(c.source, std::vector<TSNode>(nodes.begin(), nodes.end())), c.load_time) << c.source;
    }
    EXPECT_TRUE(declaring_statements(TSNode{}).empty());
}

// The fast lookups agree with the runtime's own for every name the grammar
// has: each field by name, and the node types whose bodies do not run.
TEST(GrammarNames, FieldLookupAndNonImmediateTypesMatchTheRuntime) {
    const TSLanguage* language = js_language();
    const std::string source =
        "class A extends B { m(a = 1) { for (const x of y) { if (x) this.f = () => x?.g(1); } } }\n"
        "function* g() { yield* h(); }\nconst { p, ...q } = r; label: while (s) { t[u] += v ? w : z; }";
    // The field names the code is compiled with are the grammar's.
    ASSERT_EQ(std::size(JS_FIELD_NAMES), ts_language_field_count(language) + 1u);
    for (TSFieldId id = 1; id <= ts_language_field_count(language); ++id)
        EXPECT_EQ(JS_FIELD_NAMES[id], ts_language_field_name_for_id(language, id)) << id;
    auto tree = parse_js(source);
    size_t found = 0;
    for (TSNode node : iter_nodes(tree->root())) {
        struct NamedField {
            Field field;
            const char* name;
        };
        // Pairs each compiled-in field with its plain name, so that the same field can also be
        // looked up through the runtime by text.
        const NamedField fields[] = {{"name", "name"},          {"body", "body"},     {"value", "value"},
                                     {"left", "left"},          {"object", "object"}, {"property", "property"},
                                     {"arguments", "arguments"}};
        for (const auto& [field, name] : fields) {
            TSNode expected = ts_node_child_by_field_name(node, name, static_cast<uint32_t>(std::strlen(name)));
            std::optional<TSNode> got = field_child(node, field);
            // Presence is compared first, which leaves got and expected either both absent or both
            // usable for the node comparison.
            ASSERT_EQ(got.has_value(), !ts_node_is_null(expected)) << name << " of " << ts_node_type(node);
            if (got) {
                EXPECT_TRUE(ts_node_eq(*got, expected)) << name;
                ++found;
            }
        }
    }
    // Makes sure the source really has a good number of these fields; with none present the loop
    // above would pass without comparing a node.
    EXPECT_GT(found, 20u);
    EXPECT_FALSE(field_child(TSNode{}, "name"));

    // Goes over the symbols and not the names, since several symbols can share one name, such as a
    // keyword and a node type, and each has its own entry in the kind table.
    for (TSSymbol symbol = 0; symbol < ts_language_symbol_count(language); ++symbol) {
        const std::string_view type = ts_language_symbol_name(language, symbol);
        // A plain search by text serves as the reference for the check by kind that follows.
        const bool listed =
            std::find(std::begin(NON_IMMEDIATE_EXECUTION_NODES), std::end(NON_IMMEDIATE_EXECUTION_NODES), type) !=
            std::end(NON_IMMEDIATE_EXECUTION_NODES);
        // A symbol's kind says what its name says.
        const NodeKind kind = symbol_kind(symbol_kinds(), symbol);
        EXPECT_EQ(is_non_immediate_execution_node(kind), listed) << type;
        // The explicit std::optional in the innermost arm gives that conditional a common type
        // with std::nullopt; the outer arms then convert to it. Any other type must map to no body
        // kind.
        const std::optional<BodyNodeKind> body = type == "call_expression"         ? BodyNodeKind::CALL
                                                 : type == "variable_declarator"   ? BodyNodeKind::DECLARATOR
                                                 : type == "assignment_expression" ? BodyNodeKind::ASSIGNMENT
                                                 : type == "new_expression"        ? std::optional(BodyNodeKind::NEW)
                                                                                   : std::nullopt;
        EXPECT_EQ(body_node_kind(kind), body) << type;
        const std::pair<std::string_view, NodeKind> named[] = {{"identifier", NodeKind::IDENTIFIER},
                                                               {"member_expression", NodeKind::MEMBER_EXPRESSION},
                                                               {"call_expression", NodeKind::CALL_EXPRESSION},
                                                               {"if_statement", NodeKind::IF_STATEMENT},
                                                               {"statement_block", NodeKind::STATEMENT_BLOCK},
                                                               {"string", NodeKind::STRING},
                                                               {"import_statement", NodeKind::IMPORT_STATEMENT},
                                                               {"class", NodeKind::CLASS}};
        // Comparing the two conditions for equality checks both directions: the name has this
        // kind, and no symbol of another name has it.
        for (const auto& [name, named_kind] : named) EXPECT_EQ(type == name, kind == named_kind) << type;
    }
    // tree-sitter gives error nodes the largest symbol value, far outside the grammar's own range,
    // so the lookup must answer for it without indexing the table.
    EXPECT_EQ(symbol_kind(symbol_kinds(), static_cast<TSSymbol>(-1)), NodeKind::OTHER);  // ERROR
    for (std::string_view type : NON_IMMEDIATE_EXECUTION_NODES) {
        // Named or not (the keyword `function` is a type of its own).
        for (bool named : {true, false}) {
            const TSSymbol symbol =
                ts_language_symbol_for_name(language, type.data(), static_cast<uint32_t>(type.size()), named);
            // Zero means the grammar has no symbol of that name in that form, named or unnamed,
            // and there is nothing to check then.
            if (symbol) EXPECT_TRUE(is_non_immediate_execution_node(symbol_kind(symbol_kinds(), symbol))) << type;
        }
    }
}

}  // namespace
}  // namespace tolvar

namespace {

// The collectors of a file model share one walk: every visitor sees every
// node, in the order and at the depth of a walk of its own.
TEST(WalkNodes, EveryVisitorSeesTheWholeWalk) {
    // Keeps the type as a string of its own, so the record does not depend on how long the view
    // inside the step remains valid.
    struct Recorder {
        std::vector<std::pair<std::string, uint32_t>> seen;
        void visit(const tolvar::WalkStep& step) {
            EXPECT_EQ(step.type, ts_node_type(step.node));
            seen.emplace_back(step.type, step.depth);
        }
    };
    const char* sources[] = {"", "f(x);", "a.b(c(d), [1, [2, [3]]]);\nclass A { m() { if (x) { g(); } } }\n", "((("};
    for (const char* source : sources) {
        auto tree = tolvar::parse_js(source);
        std::vector<std::pair<std::string, uint32_t>> by_cursor;
        // The reference is a separate walk by hand; depth() belongs to the node that next() has
        // just returned, so the two are read together in each round.
        tolvar::NodeWalk walk(tree->root());
        while (auto node = walk.next()) by_cursor.emplace_back(ts_node_type(*node), walk.depth());
        // Two separate recorders are filled in a single pass, and both are compared, so a visitor
        // that is passed over or fed out of turn shows up whichever place it has in the list.
        Recorder first, second;
        tolvar::walk_nodes(tree->root(), first, second);
        EXPECT_EQ(first.seen, by_cursor) << source;
        EXPECT_EQ(second.seen, by_cursor) << source;
    }
}

}  // namespace
