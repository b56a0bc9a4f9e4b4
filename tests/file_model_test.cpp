/*
 * Checks the model that is built from one JavaScript source: its functions, imports, aliases,
 * identifiers and the indices of calls, member expressions and constructor calls. Tests pass
 * source text to build(), which parses it and hands the tree to JSFileModelBuilder, and then query
 * the model that comes back. The alias table ties the indices together, so lookups use the
 * expanded name and not the local one. Further tests cover callee keys inside blocks, very deep
 * input, and a member-expression index first requested by several threads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/file/collectors.hpp"
#include "analyzer/file/indices.hpp"
#include "analyzer/file/model.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"

namespace tolvar {
namespace {

using Strings = std::vector<std::string>;

JSFileModel build(const std::string& source) {
    // Shared ownership goes to the builder. Nodes point into the tree, so model.root and the sites
    // can be used after this function returns only while the tree is still held.
    std::shared_ptr<const SyntaxTree> tree = parse_js(source);
    return JSFileModelBuilder().build("/pkg/extension.js", source, std::move(tree));
}

std::string joined(const std::vector<std::string>& parts, const char* separator = ".") {
    std::string out;
    // The separator goes in only once out has text, so a single part stands alone and an empty
    // list gives an empty string.
    for (const auto& part : parts) out += (out.empty() ? "" : separator) + part;
    return out;
}

// "name(params)" per function.
Strings function_summary(const JSFileModel& model) {
    Strings out;
    for (const auto& [name, info] : model.declarations.functions)
        out.push_back(name + "(" + joined(info.params, ",") + ")=" + std::to_string(node_line(info.node)));
    return out;
}

TEST(DeclarationIndex, TopLevelFunctionsExportedOrNot) {
    struct Case {
        std::string source;
        Strings functions;
    };
    std::vector<Case> cases = {
        {"function f({a}, b = 1, ...rest) {}", {"f(b)=1"}},
        {"function f(a, [b], c) {}\nfunction g() {}\nfunction f(x) {}", {"f(x)=3", "g()=2"}},
        {"export default function() {}\nexport default class extends Extension {}", {}},
        {"export class Panel {}\nexport function helper(a) {}", {"helper(a)=2"}},
        {"export default function main() {}\nexport default class Other {}", {"main()=1"}},
        {"const K = class {}; const f = function () {}; function* gen() {}\n"
         "if (x) { function inner() {} }\nexport const v = 1; export {f};",
         {}},
    };
    for (const auto& c : cases) {
        JSFileModel model = build(c.source);
        EXPECT_EQ(function_summary(model), c.functions) << c.source;
    }
}

// A file without statements still has a program node as its root, and lookups on its empty indices
// return empty results.
TEST(JSFileModel, CommentsOnlyFileGivesAnEmptyModel) {
    JSFileModel model = build("// nothing here\n/* at all */\n");
    EXPECT_EQ(model.path, "/pkg/extension.js");
    EXPECT_STREQ(ts_node_type(model.root), "program");
    EXPECT_TRUE(model.imports.empty());
    EXPECT_EQ(model.aliases.size(), 0u);
    EXPECT_TRUE(model.calls.all_calls.empty());
    EXPECT_TRUE(model.calls.find("log").empty());
    EXPECT_TRUE(model.member_expressions().all_member_exprs.empty());
    EXPECT_TRUE(model.new_expressions.all_new_exprs.empty());
    EXPECT_TRUE(model.declarations.functions.empty());
    EXPECT_TRUE(model.identifiers.empty());
}

TEST(JSFileModel, CollectorsShareTheAliasTableAndImportsComeEsFirst) {
    JSFileModel model = build(
        "import St from 'gi://St';\n"
        "const {GLib} = imports.gi;\n"
        "const Settings = imports.gi.Gio.Settings;\n"
        "obj.prop = value;\n"
        "GLib.spawn_async(null, argv);\n"
        "new Settings({});\n");
    Strings modules;
    // A record without a module name becomes a dash, so it still counts in the size check below.
    for (const auto& record : model.imports) modules.push_back(record.module.value_or("-"));
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(modules.front(), "gi://St");
    EXPECT_GT(modules.size(), 1u);

    // Destructuring maps GLib to imports.gi.GLib and the const maps Settings to
    // imports.gi.Gio.Settings, so these three lookups match only if each index expands names
    // through those mappings.
    EXPECT_EQ(model.calls.find("imports", "gi", "GLib", "spawn_async").size(), 1u);
    EXPECT_EQ(model.new_expressions.find("imports", "gi", "Gio", "Settings").size(), 1u);
    EXPECT_EQ(model.member_expressions().find("imports", "gi", "GLib", "spawn_async").size(), 1u);
    // Property names after a dot are not identifiers.
    EXPECT_EQ(model.identifiers,
              (Strings{"St", "imports", "Settings", "imports", "obj", "value", "GLib", "argv", "Settings"}));

    // Sites stay valid when the model moves.
    JSFileModel moved = std::move(model);
    // The lookup runs on the moved model, and the node it finds must still fit moved.text for the
    // call to be cut out whole.
    auto sites = moved.calls.find("imports", "gi", "GLib", "spawn_async");
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(node_text(moved.text, sites[0]->node), "GLib.spawn_async(null, argv)");
}

}  // namespace
}  // namespace tolvar

namespace tolvar {
namespace {

// Minified bundles nest deeply and chain long; a model of such a file is
// built like any other.
// Each call of a block that the model gives a callee key has as its key the
// callee parts read from the tree; the calls without parts, and no other,
// are left without one.
TEST(JSFileModel, BlockCallsCarryTheirCalleeAsWritten) {
    const std::vector<std::string> sources = {
        "class A {\n enable() { x.run_dispose(); this._a(); f(); a.b()(); a[0].c(); (() => 1)(); "
        "this.x.bind(this)(); o?.p?.q(); new X().y(); `t`.z(); f(g(h())); a.b().c.d(); x.y(z.w().v()); }\n}",
        "function f() { a(; { b.c( } } function g() { let x = d.e(); }",
        "function f() { obj[\"k.j\"].m(); super.n(); import('./x.js'); a\n.b\n/*c*/.d(); }",
        "function f() { " + std::string(1500, 'w') + ".connect(); q." + std::string(1100, 'v') + "(); }",
    };
    for (const std::string& source : sources) {
        JSFileModel model = build(source);
        // A callee key is read back through the trie of this model's alias table, so the raw
        // pointer is used only while model is in scope.
        const PartTrie* trie = model.aliases.part_trie().get();
        size_t keyed = 0;
        for (TSNode block : iter_nodes(model.root)) {
            if (!has_type(block, "statement_block")) continue;
            // Dereferenced without a test: the model must have a range for each statement_block,
            // even in the source with unclosed brackets.
            const BlockNodes::Range nodes = *model.block_nodes.within(block);
            for (const BodyNode& node : nodes) {
                if (node.kind != BodyNodeKind::CALL) continue;
                auto function = field_child(node.node, "function");
                const PartList parts = function ? member_expression_parts(source, *function) : PartList{};
                if (node.callee_key == NO_CALLEE_KEY) {
                    EXPECT_TRUE(parts.empty()) << node_text(source, node.node) << " in " << source;
                    continue;
                }
                // Lists are compared and not dotted text, because a part can hold a dot itself, as
                // with the "k.j" subscript.
                EXPECT_EQ(PartKey(trie, node.callee_key).list(), parts) << node_text(source, node.node);
                ++keyed;
            }
        }
        // Without this count a source in which no keyed call was found would pass with nothing
        // compared.
        EXPECT_GT(keyed, 0u) << source;
    }
}

TEST(JSFileModel, DeeplyNestedAndLongChainedSource) {
    std::string source = "const x = imports.gi.GLib;\n";
    for (int i = 0; i < 100000; ++i) source += "if (a) { f(); ";
    source += "g(" + std::string(100000, '[') + std::string(100000, ']') + ");";
    source += std::string(100000, '}');
    source += "\nx";
    for (int i = 0; i < 100000; ++i) source += ".p";
    source += "();\n";
    JSFileModel model = build(source);
    // The nested blocks give 100000 calls of f, then g and the call on the x chain make 100002.
    // That puts g at position 100000, where its 100000 enclosing guards all name a and still yield
    // that name once.
    EXPECT_EQ(model.calls.all_calls.size(), 100002u);
    EXPECT_EQ(model.calls.all_calls[100000].guard_identifiers.names(), (Strings{"a"}));
    // x expands to imports, gi, GLib, and the 100000 .p parts bring the callee to 100003.
    EXPECT_EQ(model.calls.all_calls.back().callee.size(), 100003u);
    EXPECT_EQ(model.member_expressions().find_prefix("imports", "gi", "GLib", "p").size(), 100000u);
}

// The member-expression index is made on first use; readers on several
// threads at once (files are analysed side by side) get the one index.
TEST(ParallelModelReads, MemberExpressionIndexIsMadeOnceForEveryReader) {
    const JSFileModel model = build("const G = imports._gi;\nG.Foo.bar();\nx.y;\n");
    // Sized in advance with one slot per thread, so the writers share no element and need no lock.
    std::vector<const MemberExprIndex*> seen(4, nullptr);
    std::vector<std::thread> readers;
    // The index is captured by value because the loop variable goes on changing while the threads
    // run.
    for (std::size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&, i] { seen[i] = &model.member_expressions(); });
    // Joining comes before seen is read, and a std::thread that is still joinable when destroyed
    // would end the program.
    for (auto& reader : readers) reader.join();
    for (const MemberExprIndex* index : seen) EXPECT_EQ(index, seen.front());
    // imports._gi itself, and through its alias G.Foo and G.Foo.bar.
    EXPECT_EQ(model.member_expressions().find_prefix("imports", "_gi").size(), 3u);
}

}  // namespace
}  // namespace tolvar
