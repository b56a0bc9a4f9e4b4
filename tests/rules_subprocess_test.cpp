/*
 * Runs the subprocess rule over short JavaScript snippets and compares the rule ids and lines it
 * reports. EGO-X-001 stands for launches through sudo and similar commands and is expected in
 * shell and preferences code alike, while EGO-X-002 stands for synchronous launches and is
 * expected in shell code. The large table fixes what is found and in which order, and a smaller
 * test fixes the wording and evidence. The last test reads SpawnWrapperFact directly, the list of
 * local functions that hand their first parameter to a launch.
 */
#include <gtest/gtest.h>

#include "analyzer/facts/file.hpp"
#include "analyzer/rules/subprocess.hpp"
#include "rule_harness.hpp"

using namespace tolvar;
using tolvar::testing::brief;
using tolvar::testing::InlineFile;
using tolvar::testing::run_file_rule;

namespace {

using tolvar::testing::EXT;
using tolvar::testing::PREFS;
using Case = tolvar::testing::SnippetCase;

TEST(SubprocessRule, SnippetTable) {
    const Case cases[] = {
        {"sync spawn in shell code", "GLib.spawn_command_line_sync('ls');", EXT, {"EGO-X-002:1"}},
        {"sync spawn in preferences", "GLib.spawn_command_line_sync('ls');", PREFS, {}},
        {"sync spawn in a script", "GLib.spawn_sync(null, ['ls'], null, 0, null);", {JSContext::SCRIPT}, {}},
        {"sync names in sorted order, then source order",
         "GLib.spawn_sync(null, ['ls'], null, 0, null);\n"
         "GLib.spawn_command_line_sync('ls');\n"
         "GLib.spawn_sync(null, ['ls'], null, 0, null);",
         EXT,
         {"EGO-X-002:2,1,3"}},
        {"async launches are not synchronous", "GLib.spawn_command_line_async('ls');", EXT, {}},
        {"sudo command line in any context",
         "GLib.spawn_command_line_async('sudo rm -f /tmp/x');",
         PREFS,
         {"EGO-X-001:1"}},
        {"pkexec is the accepted wrapper", "GLib.spawn_command_line_async('pkexec rm -f /tmp/x');", EXT, {}},
        {"privileged and synchronous at once",
         "GLib.spawn_command_line_sync('doas true');",
         EXT,
         {"EGO-X-001:1", "EGO-X-002:1"}},
        {"argv with a literal head", "GLib.spawn_async(null, ['doas', 'true'], null, 0, null);", EXT, {"EGO-X-001:1"}},
        {"sync and fd-passing launches hold the vector second too",
         "GLib.spawn_sync(null, ['sudo', 'rm', '/tmp/x'], null, 0, null);\n"
         "GLib.spawn_async_with_fds(null, ['su', '-c', 'x'], null, 0, null, -1, -1, -1);\n"
         "GLib.spawn_async_with_pipes_and_fds(null, ['doas', 'x'], null, 0, null, null, -1, -1, -1, [], []);",
         PREFS,
         {"EGO-X-001:2,3,1"}},  // launch names in sorted order
        {"wrapper around a synchronous launch",
         "function run(argv) { return GLib.spawn_sync(null, argv, null, 0, null); }\nrun(['sudo', 'rm', path]);",
         PREFS,
         {"EGO-X-001:2"}},
        {"argv with a non-literal element has no vector",
         "GLib.spawn_async(null, ['doas', cmd], null, 0, null);",
         EXT,
         {}},
        {"argument vector read from the known position",
         "Gio.Subprocess.new(['su', '-c', 'x'], 0);",
         EXT,
         {"EGO-X-001:1"}},
        {"launch through a local alias has no vector",
         "const spawn = GLib.spawn_command_line_async;\nspawn('sudo x');",
         EXT,
         {}},
        {"command line parsed into a vector", "GLib.shell_parse_argv('sudo ls');", EXT, {"EGO-X-001:1"}},
        {"runProcess in any file, undeclared", "runProcess(['sudo', 'x']);", PREFS, {"EGO-X-001:1"}},
        {"runProcess with a command line", "runProcess('kdesu x');", EXT, {"EGO-X-001:1"}},
        {"member call named runProcess is no bare call", "this.runProcess(['sudo', 'x']);", EXT, {}},
        {"local wrapper",
         "function run(argv) { Gio.Subprocess.new(argv, 0); }\nrun(['su', '-c', cmd]);\nrun(cmd);",
         EXT,
         {"EGO-X-001:2"}},
        {"exported wrapper with a nested launch",
         "export function run(argv, flags = 0) {\n  return new Promise(() => GLib.spawn_async(null, argv, null, flags, "
         "null));\n}\n"
         "run(['sudo', 'x']);",
         EXT,
         {"EGO-X-001:4"}},
        {"wrapper passing another parameter",
         "function run(flags, argv) { Gio.Subprocess.new(argv, flags); }\nrun(['sudo']);",
         EXT,
         {}},
        {"wrapper passing a computed vector",
         "function run(argv) { Gio.Subprocess.new([argv], 0); }\nrun(['sudo']);",
         EXT,
         {}},
        {"arrow function is no wrapper", "const run = (argv) => Gio.Subprocess.new(argv, 0);\nrun(['sudo']);", EXT, {}},
        {"function expression is no wrapper",
         "const run = function (argv) { Gio.Subprocess.new(argv, 0); };\nrun(['sudo']);",
         EXT,
         {}},
        {"legacy binding hides the launch from the index",
         "const {GLib} = imports.gi;\nGLib.spawn_command_line_sync('sudo x');",
         EXT,
         {}},
        {"legacy binding still makes a wrapper",
         "const {Gio} = imports.gi;\nfunction run(argv) { Gio.Subprocess.new(argv, 0); }\nrun(['sudo', 'x']);",
         EXT,
         {"EGO-X-001:3"}},
        {"a local runProcess wrapper is listed twice",
         "function runProcess(argv) { GLib.spawn_async(null, argv, null, 0, null); }\nrunProcess(['sudo', 'x']);",
         EXT,
         {"EGO-X-001:2,2"}},
        {"privileged list: launches, parsed lines, runProcess, wrappers",
         "function run(a) { Gio.Subprocess.new(a, 0); }\n"
         "run(['sudo', 'x']);\n"
         "runProcess('sudo x');\n"
         "GLib.shell_parse_argv('sudo x');\n"
         "GLib.spawn_command_line_async('sudo x');\n"
         "Gio.Subprocess.new(['sudo', 'x'], 0);",
         PREFS,
         {"EGO-X-001:5,6,4,3,2"}},
    };
    // One rule object serves the whole table, so a result that leaked from one snippet into the
    // next would show up as a mismatch.
    SubprocessRule rule;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brief(run_file_rule(rule, c.source, c.contexts)), c.expected);
    }
}

TEST(SubprocessRule, MessagesAndEvidence) {
    auto findings = run_file_rule(SubprocessRule(), "x();\nGLib.spawn_command_line_sync('sudo true');\n");
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].message,
              "Privileged subprocess patterns must use `pkexec`, not `sudo`, `su`, `doas`, or similar wrappers.");
    EXPECT_EQ(findings[1].message,
              "Shell code should avoid synchronous subprocess APIs like `GLib.spawn_command_line_sync()` and "
              "`GLib.spawn_sync()`.");
    // Both findings cite the same call expression, without the semicolon that ends the statement.
    const Evidence expected{"extension.js", 2, "GLib.spawn_command_line_sync('sudo true')"};
    EXPECT_EQ(findings[0].evidence, std::vector<Evidence>{expected});
    EXPECT_EQ(findings[1].evidence, std::vector<Evidence>{expected});
}

TEST(SpawnWrapperFact, NamesTopLevelWrappersOnly) {
    // A wrapper is a top-level function declaration whose first parameter, a plain name, reaches
    // the command position of a launch. In `c` the name is no parameter, `d` destructures it, `e`
    // calls no launch and `K.run` is a method. `g` passes its parameter first, where `spawn_async`
    // takes the working directory and not the vector. `f` counts although the launch sits in a
    // nested function, and the nested function itself is not listed.
    InlineFile file(
        "function a(argv) { GLib.spawn_command_line_async(argv); }\n"
        "export function b(cmd) { Shell.Util.spawn(cmd); }\n"
        "function c() { Gio.Subprocess.new(argv, 0); }\n"
        "function d({argv}, x) { Gio.Subprocess.new(argv, 0); }\n"
        "function e(argv) { log(argv); }\n"
        "class K { run(argv) { Gio.Subprocess.new(argv, 0); } }\n"
        "function f(argv) { function inner() { GLib.spawn_async(null, argv, null, 0, null); } }\n"
        "function g(argv) { GLib.spawn_async(argv); }\n");
    EXPECT_EQ(file.fact<SpawnWrapperFact>().wrappers, (NameSet{"a", "b", "f"}));
}

}  // namespace
