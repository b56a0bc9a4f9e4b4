// Import rules on inline snippets: each case lists the findings a file must
// give (empty: must give none).

#include <gtest/gtest.h>

#include "analyzer/rules/imports.hpp"
#include "rule_harness.hpp"

using namespace tolvar;
using tolvar::testing::RuleRunOptions;
using tolvar::testing::run_file_rule;
using tolvar::testing::summarize;

namespace {

// Rows are compared as whole lists, so `expected` fixes the order of findings as well as their
// text. The unnamed namespace matters: other test files define a different `Case`, and the two
// would clash if they shared a scope across one program.
struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> expected;
    // Rows that leave out the fourth value run as extension files; the forbidden library table
    // sets it in each row because its result depends on it.
    JSContextSet contexts = {JSContext::EXTENSION};
};

// Runs one rule over each row with a fresh set of options, so contexts from one row cannot reach
// the next. `EXPECT_EQ` does not stop the loop, and the trace puts the row's name into its failure
// message.
void run_cases(const JSFileRule& rule, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuleRunOptions options;
        options.contexts = c.contexts;
        EXPECT_EQ(summarize(run_file_rule(rule, c.source, options)), c.expected);
    }
}

TEST(DeprecatedImportsRule, Table) {
    // Ends in `@` so that a row adds just its evidence lines. A line may appear twice, as in
    // `@1,1`, when two records of the same statement match.
    const std::string lang = "EGO-I-001 Deprecated module `Lang` is imported. @";
    run_cases(DeprecatedImportsRule(),
              {
                  // the declarator record and the member-expression record of one line
                  {"legacy module", "const Lang = imports.lang;", {lang + "1,1"}},
                  {"legacy name containing the token", "const LangUtils = imports.misc.langUtils;", {lang + "1"}},
                  {"ES gi module", "import Lang from 'gi://Lang';\nimport X from 'gi://Lang';", {lang + "1,2"}},
                  {"findings in the data's order, not the source's",
                   "const Mainloop = imports.mainloop;\nconst Lang = imports.lang;\nconst ByteArray = "
                   "imports.byteArray;",
                   {"EGO-I-001 Deprecated module `ByteArray` is imported. @3,3", lang + "2,2",
                    "EGO-I-001 Deprecated module `Mainloop` is imported. @1,1"}},
                  // the legacy module is spelled imports.byteArray, not imports.bytearray
                  {"legacy module used without a binding",
                   "let b = imports.byteArray.fromString(s);",
                   {"EGO-I-001 Deprecated module `ByteArray` is imported. @1"}},
                  {"a query defeats the module test", "import Lang from 'gi://Lang?version=1';", {}},
                  {"module test is case-sensitive", "import lang from 'gi://lang';", {}},
                  {"ES names do not count", "import {Lang} from './util.js';", {}},
                  {"unrelated imports", "import GLib from 'gi://GLib';\nconst Util = imports.misc.util;", {}},
                  {"a string is no import", "const s = 'imports.lang';", {}},
              });
}

// `_gi` has to hang directly on `imports`, so `this._gi` and `imports.gi._gi` stay silent.
// Evidence is one entry per line here, and later uses through an alias are added to the line that
// binds it.
TEST(ImportsGiRule, Table) {
    const std::string msg = "EGO-I-004 Direct use of `imports._gi` is discouraged in extensions. @";
    run_cases(ImportsGiRule(),
              {
                  {"nested chain on one line gives one evidence", "imports._gi.Foo.bar(imports._gi.x);", {msg + "1"}},
                  {"three lines", "imports._gi.a;\nlet b = imports._gi;\nimports._gi.c.d = 1;", {msg + "1,2,3"}},
                  {"uses of an alias count", "const gi = imports._gi;\n\ngi.Foo.bar();", {msg + "1,3"}},
                  {"other chains", "imports.gi.Foo;\nthis._gi.x;\nimports.gi._gi;", {}},
              });
}

// Unlike the deprecated module rule, this one gives a separate finding per import and still
// matches when a `?version=` query follows the name.
TEST(ForbiddenLibsRule, Table) {
    const JSContextSet ext = {JSContext::EXTENSION};
    const JSContextSet prefs = {JSContext::PREFERENCES};
    const JSContextSet both = {JSContext::EXTENSION, JSContext::PREFERENCES};
    const std::string gtk = "EGO-I-002 GTK library `Gtk` must not be imported in extension process files. @";
    const std::string st = "EGO-I-003 GNOME Shell library `St` must not be imported in preferences files. @";
    const std::string gtk_and_st = "import Gtk from 'gi://Gtk?version=4.0';\nimport St from 'gi://St';";
    run_cases(ForbiddenLibsRule(),
              {
                  {"GTK in the shell process", gtk_and_st, {gtk + "1"}, ext},
                  {"shell library in preferences", gtk_and_st, {st + "2"}, prefs},
                  {"both contexts: both lists, extension first",
                   "import St from 'gi://St';\nimport Gtk from 'gi://Gtk';",
                   {gtk + "2", st + "1"},
                   both},
                  {"script context: neither", gtk_and_st, {}, {JSContext::SCRIPT}},
                  {"one finding per import",
                   "import Gtk from 'gi://Gtk';\nimport G from 'gi://Gtk?version=3.0';",
                   {gtk + "1", gtk + "2"},
                   ext},
                  {"legacy destructuring", "const {Gtk, GLib} = imports.gi;", {gtk + "1"}, ext},
                  {"legacy dotted module is not read", "const Gtk = imports.gi.Gtk;", {}, ext},
                  {"other schemes", "import Gtk from './Gtk.js';\nimport St from 'resource:///St';", {}, both},
                  {"tokens are whole names", "import GtkFoo from 'gi://GtkFoo';\nimport S from 'gi://Sta';", {}, both},
              });
}

// The rules read the API data they are given: a table of one's own decides.
TEST(DeprecatedImportsRule, ReadsTheGivenApiData) {
    ApiData api;
    // Replaces the whole list with one made-up name. The module is written `Foo` here and matched
    // as `imports.foo` in the legacy form.
    api.imports.deprecated_modules = {"Foo"};
    const char* source = "const Foo = imports.foo;\nconst Lang = imports.lang;\n";
    EXPECT_EQ(summarize(run_file_rule(DeprecatedImportsRule(), source, {.api = &api})),
              (std::vector<std::string>{"EGO-I-001 Deprecated module `Foo` is imported. @1"}));
}

}  // namespace
