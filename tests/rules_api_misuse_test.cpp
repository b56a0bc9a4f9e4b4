/*
 * Checks one rule that reports four kinds of API misuse, EGO-X-003 to EGO-X-006, and the fact that
 * tells it which variables hold the default stylesheet. Snippets go through run_file_rule() with a
 * chosen context, and brief() reduces the findings to identifiers and line numbers for the table.
 * Message texts and evidence snippets are compared in a test of their own, so a reworded message
 * does not disturb the table. The fact is built through InlineFile without running the rule.
 */
#include <gtest/gtest.h>

#include "analyzer/facts/file.hpp"
#include "analyzer/rules/api_misuse.hpp"
#include "rule_harness.hpp"

using namespace tolvar;
using tolvar::testing::brief;
using tolvar::testing::InlineFile;
using tolvar::testing::run_file_rule;

namespace {

using tolvar::testing::EXT;
using tolvar::testing::PREFS;
using Case = tolvar::testing::SnippetCase;

TEST(ApiMisuseRule, SnippetTable) {
    const Case cases[] = {
        {"run_dispose in preferences", "obj.run_dispose();", PREFS, {"EGO-X-003:1"}},
        {"three run_dispose calls, one finding",
         "a.run_dispose();\nthis._b.run_dispose();\nrun_dispose();",
         EXT,
         {"EGO-X-003:1,2,3"}},
        {"suffix compares whole parts", "obj.run_dispose_later();\nobj.my_run_dispose();", EXT, {}},

        {"load_contents in shell code", "file.load_contents(null);", EXT, {"EGO-X-004:1"}},
        {"load_contents in preferences", "file.load_contents(null);", PREFS, {}},
        {"async variants never match",
         "file.load_contents_async(null, cb);\nfile.load_bytes_async(null, cb);",
         EXT,
         {}},
        {"listed names in sorted order, then the suffixes",
         "file.load_bytes(null);\n"
         "file.load_contents(null);\n"
         "GLib.file_set_contents('/x', 'y');\n"
         "GLib.file_get_contents('/x');",
         EXT,
         {"EGO-X-004:4,3,2,1"}},
        {"legacy binding hides listed names but not suffixes",
         "const {GLib} = imports.gi;\nGLib.file_get_contents('/x');\nGLib.file_new_for_path('/x').load_contents(null);",
         EXT,
         {"EGO-X-004:3"}},

        {"stylesheet through a declared binding",
         "const css = this.dir.get_child('stylesheet.css');\ntheme.load_stylesheet(css);",
         EXT,
         {"EGO-X-005:2"}},
        {"stylesheet unloaded by name", "theme.unload_stylesheet('stylesheet.css');", EXT, {"EGO-X-005:1"}},
        {"load before unload",
         "theme.unload_stylesheet('stylesheet.css');\ntheme.load_stylesheet(\"stylesheet.css\");",
         EXT,
         {"EGO-X-005:2,1"}},
        {"stylesheet in preferences",
         "const css = this.dir.get_child('stylesheet.css');\ntheme.load_stylesheet(css);",
         PREFS,
         {}},
        {"an assignment is no binding",
         "this._css = dir.get_child('stylesheet.css');\ntheme.load_stylesheet(this._css);",
         EXT,
         {}},
        {"other files and other variables",
         "const css = dir.get_child('other.css');\ntheme.load_stylesheet(css);\ntheme.load_stylesheet(file);\n"
         "theme.load_stylesheet();\ntheme.load_stylesheet('my-stylesheet.css');",
         EXT,
         {}},

        {"lookup by URL in preferences", "ExtensionPreferences.lookupByURL(import.meta.url);", PREFS, {"EGO-X-006:1"}},
        {"lookup names in sorted order",
         "Extension.lookupByUUID('a@b');\nExtension.lookupByURL(import.meta.url);",
         EXT,
         {"EGO-X-006:2,1"}},
        {"lookup through another object", "Main.extensionManager.lookup('a@b');\nfoo.lookupByUUID('a@b');", EXT, {}},

        {"four findings in identifier order",
         "Extension.lookupByURL(import.meta.url);\n"
         "theme.load_stylesheet('stylesheet.css');\n"
         "GLib.file_get_contents('/x');\n"
         "w.run_dispose();",
         EXT,
         {"EGO-X-003:4", "EGO-X-004:3", "EGO-X-005:2", "EGO-X-006:1"}},
    };
    // One rule object serves the whole table, so a check that kept state between runs would show
    // up as failures in later rows.
    ApiMisuseRule rule;
    for (const auto& c : cases) {
        // Adds the row's name to a failure, since the comparison itself prints just the two lists.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brief(run_file_rule(rule, c.source, c.contexts)), c.expected);
    }
}

TEST(ApiMisuseRule, Messages) {
    // With no options given, the snippet runs as extension.js in the extension context, where all
    // four kinds of finding apply.
    auto findings = run_file_rule(ApiMisuseRule(),
                                  "w.run_dispose();\n"
                                  "f.load_bytes(null);\n"
                                  "t.load_stylesheet('stylesheet.css');\n"
                                  "Extension.lookupByUUID(id);\n");
    std::vector<std::string> messages;
    for (const auto& f : findings) messages.push_back(f.message);
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "Extension code should not call `run_dispose()`.",
                  "Shell code should avoid synchronous file IO APIs like `GLib.file_get_contents()` and "
                  "`Gio.File.load_contents()`.",
                  "Extensions should not manually load or unload the default `stylesheet.css`; GNOME Shell handles "
                  "it automatically.",
                  "Use `this`, `this.getSettings()` or `this.path` instead of `lookupByURL()` or `lookupByUUID()` "
                  "for the current extension.",
              }));
    // The snippet is the call expression alone, without the semicolon that follows it in the
    // source.
    EXPECT_EQ(findings[0].evidence, (std::vector<Evidence>{{"extension.js", 1, "w.run_dispose()"}}));
}

// A name counts when its declared value is exactly a get_child() call whose first argument is
// 'stylesheet.css'. That keeps `a`, `c` and `i`, the last one inside a function and without a
// receiver. It drops `b` for another file, `e` for destructuring, `f` for being an assignment, `h`
// for the further get_path() call, `j` for the parentheses and `k` because the file name is the
// second argument.
TEST(StylesheetBindingFact, DeclaredWholeValuesOnly) {
    InlineFile file(
        "const a = d.get_child('stylesheet.css'), b = d.get_child('x.css');\n"
        "let c = d.get_child(\"stylesheet.css\");\n"
        "var {e} = d.get_child('stylesheet.css');\n"
        "this.f = d.get_child('stylesheet.css');\n"
        "function g() { const h = x.get_child('stylesheet.css').get_path(); var i = get_child('stylesheet.css'); }\n"
        "const j = (d.get_child('stylesheet.css'));\n"
        "const k = d.get_child(name, 'stylesheet.css');\n");
    EXPECT_EQ(file.fact<StylesheetBindingFact>().bindings, (NameSet{"a", "c", "i"}));
}

}  // namespace
