/*
 * Small JavaScript snippets are parsed and one node of each, the assigned value or the call, goes
 * to extractors of literal strings, argument vectors and GJS module targets. The optional results
 * become text, so a table row can hold absence and an empty value as different strings. Extractors
 * get the source next to the node, so both must come from the same string, and the tree must
 * outlive its nodes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/spawn.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"

using tolvar::Argv;

namespace {

// The first node of the given type in the file.
TSNode first_of(TSNode root, const char* type) {
    for (TSNode node : tolvar::iter_nodes(root)) {
        if (std::strcmp(ts_node_type(node), type) == 0) return node;
    }
    // A zeroed TSNode is tree-sitter's null node. Callers do not check for it, so each snippet
    // must contain the type asked for.
    return TSNode{};
}

// The value of `x = ...;`, the only assignment of the snippet.
TSNode assigned_value(TSNode root) { return *tolvar::field_child(first_of(root, "assignment_expression"), "right"); }

// The text starts at size 1, the bracket, so the first word gets no bar: ls and -l give [ls|-l].
// An empty vector gives [], distinct from an absent one.
std::string show(const std::optional<Argv>& argv) {
    if (!argv) return "<absent>";
    std::string text = "[";
    for (const std::string& word : *argv) text += (text.size() > 1 ? "|" : "") + word;
    return text + "]";
}

// The quotes keep an empty string apart from an absent one and make trailing blanks visible.
std::string show(const std::optional<std::string>& text) { return text ? "'" + *text + "'" : "<absent>"; }

}  // namespace

TEST(ExtractLiteral, StringsArgvAndHeads) {
    struct Case {
        std::string value;  // JavaScript expression
        std::string literal;
        std::string dynamic_literal;
        std::string argv;
        std::string head;
    };
    // Strings split at runs of white space, the no-break space included, but a written \t is two
    // characters and splits nothing. A blank string gives an empty argv and no head. An array
    // needs literals throughout for its argv, and a comment between elements also makes it absent,
    // while the head needs only the first element: ['sudo', cmd] still gives 'sudo'.
    const std::vector<Case> cases = {
        {"'a'", "'a'", "'a'", "[a]", "'a'"},
        {"\"it's\"", "'it's'", "'it's'", "[it's]", "'it's'"},
        {"`plain text`", "'plain text'", "'plain text'", "[plain|text]", "'plain'"},
        {"`${dir}/x.js`", "<absent>", "'${dir}/x.js'", "<absent>", "<absent>"},
        {"`${dir}`", "'${dir}'", "'${dir}'", "[${dir}]", "'${dir}'"},
        {"``", "<absent>", "''", "<absent>", "<absent>"},
        {"'ls  -l '", "'ls  -l '", "'ls  -l '", "[ls|-l]", "'ls'"},
        {"''", "''", "''", "[]", "<absent>"},
        {"'   '", "'   '", "'   '", "[]", "<absent>"},
        {"'a\\tb'", "'a\\tb'", "'a\\tb'", "[a\\tb]", "'a\\tb'"},  // escapes stay as written
        {"'tab\there\u00a0nbsp'", "'tab\there\u00a0nbsp'", "'tab\there\u00a0nbsp'", "[tab|here|nbsp]", "'tab'"},
        {"42", "<absent>", "<absent>", "<absent>", "<absent>"},
        {"cmd", "<absent>", "<absent>", "<absent>", "<absent>"},
        {"['ls', '-l']", "<absent>", "<absent>", "[ls|-l]", "'ls'"},
        {"['ls', dir]", "<absent>", "<absent>", "<absent>", "'ls'"},
        {"['sudo', cmd]", "<absent>", "<absent>", "<absent>", "'sudo'"},
        {"[cmd, 'x']", "<absent>", "<absent>", "<absent>", "<absent>"},
        {"[]", "<absent>", "<absent>", "[]", "<absent>"},
        {"['ls', /* flags */ '-l']", "<absent>", "<absent>", "<absent>", "'ls'"},
    };
    for (const Case& c : cases) {
        // The assignment gives every value the same surroundings, so one lookup reaches strings,
        // templates, arrays and names alike.
        std::string source = "x = " + c.value + ";";
        auto tree = tolvar::parse_js(source);
        TSNode node = assigned_value(tree->root());
        EXPECT_EQ(show(tolvar::extract_literal_string(source, node)), c.literal) << c.value;
        // The last argument admits templates with substitutions next to other text: `${dir}/x.js`
        // is absent without it and keeps its ${dir} as written with it.
        EXPECT_EQ(show(tolvar::extract_literal_string(source, node, true)), c.dynamic_literal) << c.value;
        EXPECT_EQ(show(tolvar::extract_literal_argv(source, node)), c.argv) << c.value;
        EXPECT_EQ(show(tolvar::extract_literal_argv_head(source, node)), c.head) << c.value;
    }
}

TEST(ExtractSpawn, ArgvAndGjsModuleTargetOfLaunchCalls) {
    struct Case {
        std::string call;
        std::string argv;
        std::string module;
    };
    // The call decides where the argv sits: second argument for spawn_async and its kin, so a lone
    // ['x'] there is absent, first for Gio.Subprocess.new. A module target needs exactly gjs, then
    // -m, then a string or template; /usr/bin/gjs does not count. It also needs the form the call
    // takes: 'gjs -m x.js' yields one from a command line call, not from Gio.Subprocess.new,
    // though both give an argv.
    const std::vector<Case> cases = {
        {"GLib.spawn_async(null, ['pkexec', 'true'], null, 0, null)", "[pkexec|true]", "<absent>"},
        {"GLib.spawn_async(['x'])", "<absent>", "<absent>"},
        {"GLib.spawn_async_with_pipes(dir, ['gjs', '-m', `${dir}/w.js`], null, 0, null)", "<absent>", "'${dir}/w.js'"},
        {"GLib.spawn_async(null, 'gjs -m x.js', null, 0, null)", "[gjs|-m|x.js]", "<absent>"},
        {"Gio.Subprocess.new('ls -l', 0)", "[ls|-l]", "<absent>"},
        {"Gio.Subprocess.new(['gjs', '-m', `${dir}/worker.js`], 0)", "<absent>", "'${dir}/worker.js'"},
        {"Gio.Subprocess.new(['gjs', '-m', './w.js', '--x'], 0)", "[gjs|-m|./w.js|--x]", "'./w.js'"},
        {"Gio.Subprocess.new(['/usr/bin/gjs', '-m', 'x.js'], 0)", "[/usr/bin/gjs|-m|x.js]", "<absent>"},
        {"Gio.Subprocess.new(['gjs', 'x.js'], 0)", "[gjs|x.js]", "<absent>"},
        {"Gio.Subprocess.new('gjs -m x.js', 0)", "[gjs|-m|x.js]", "<absent>"},
        {"Gio.Subprocess.new(['gjs', '-m', path], 0)", "<absent>", "<absent>"},
        {"Gio.Subprocess.new()", "<absent>", "<absent>"},
        {"GLib.spawn_command_line_async('gjs -m ./service.js')", "[gjs|-m|./service.js]", "'./service.js'"},
        {"GLib.spawn_command_line_sync('sudo rm -f /tmp/x')", "[sudo|rm|-f|/tmp/x]", "<absent>"},
        {"GLib.spawn_command_line_async(['gjs', '-m', 'x.js'])", "[gjs|-m|x.js]", "<absent>"},
        {"GLib.spawn_command_line_async(`gjs -m ${dir}/x.js`)", "<absent>", "<absent>"},
        {"Shell.Util.spawn(['gjs', '-m', `${d}/a.js`])", "<absent>", "'${d}/a.js'"},
        {"Shell.Util.spawnCommandLine('gjs -m a.js')", "[gjs|-m|a.js]", "'a.js'"},
        {"GLib.spawn_sync(null, ['gjs', '-m', 'a.js'], null, 0, null)", "[gjs|-m|a.js]", "'a.js'"},
        {"GLib.spawn_async_with_fds(null, ['ls'], null, 0, null, -1, -1, -1)", "[ls]", "<absent>"},
        {"GLib.spawn_async_with_pipes_and_fds(null, ['gjs', '-m', 'b.js'], null, 0, null)", "[gjs|-m|b.js]", "'b.js'"},
        {"GLib.spawn_sync(['x'])", "<absent>", "<absent>"},
        {"Shell.Utility.spawn(['ls'])", "<absent>", "<absent>"},
        {"spawn_async(null, ['ls'], null, 0, null)", "<absent>", "<absent>"},
        {"imports.gi.GLib.spawn_async(null, ['ls'], null, 0, null)", "<absent>", "<absent>"},
    };
    for (const Case& c : cases) {
        std::string source = c.call + ";";
        auto tree = tolvar::parse_js(source);
        // Each row holds a single call, so the first one found is the launch call itself.
        TSNode call = first_of(tree->root(), "call_expression");
        EXPECT_EQ(show(tolvar::extract_spawn_argv(tolvar::api_data(), source, call)), c.argv) << c.call;
        // The target does not depend on a complete argv: with `${dir}/worker.js` as third element
        // the argv is absent, yet the module is found.
        EXPECT_EQ(show(tolvar::extract_gjs_module_target(tolvar::api_data(), source, call)), c.module) << c.call;
    }
}
