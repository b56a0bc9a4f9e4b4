// GNOME Shell 49 and 50 compatibility rules on inline snippets.

#include <gtest/gtest.h>

#include "analyzer/rules/version_compat.hpp"
#include "rule_harness.hpp"

using namespace tolvar;
using tolvar::testing::RuleRunOptions;
using tolvar::testing::run_file_rule;
using tolvar::testing::summarize;

namespace {

struct Case {
    const char* name;
    // A std::string and not a pointer, because some sources are built by concatenation and the
    // temporary would be gone before the case is run.
    std::string source;
    // Summaries of the form id, message, `@` and lines. The constants below end at the `@`, so a
    // case appends just its line list.
    std::vector<std::string> expected;
};

// Declares `version` as the sole target, since these rules stay silent for packages that don't
// target their release.
void run_cases(const JSFileRule& rule, int version, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuleRunOptions options;
        options.target_versions = {version};
        EXPECT_EQ(summarize(run_file_rule(rule, c.source, options)), c.expected);
    }
}

// Must stay above the constants that use it: objects at namespace scope in one file are
// initialised in order of definition, and the others would otherwise read an unconstructed string.
const std::string C49 = "This extension explicitly targets GNOME Shell 49 but still ";
const std::string DND = "EGO-C49-001 " + C49 + "imports `DoNotDisturbSwitch` from `calendar.js`. @";
const std::string CLICK = "EGO-C49-002 " + C49 + "uses removed `Clutter.ClickAction` or `Clutter.TapAction`. @";
const std::string FLAGS = "EGO-C49-003 " + C49 + "passes `Meta.MaximizeFlags` to `maximize()` or `unmaximize()`. @";
const std::string MAXIMIZED = "EGO-C49-004 " + C49 + "calls removed `Meta.Window.get_maximized()`. @";
const std::string POINTER = "EGO-C49-005 " + C49 + "calls removed `Meta.CursorTracker.set_pointer_visible()`. @";

TEST(Gnome49CompatRule, Table) {
    run_cases(Gnome49CompatRule(), 49,
              {
                  {"removed actions, sorted by name then in source order",
                   "new Clutter.TapAction();\nnew Clutter.ClickAction();\nconst {ClickAction} = Clutter;\nnew "
                   "ClickAction();",
                   {CLICK + "2,4,1"}},
                  {"other Clutter classes", "new Clutter.Actor();\nnew ClickAction();", {}},
                  {"maximize flags",
                   "win.maximize(Meta.MaximizeFlags.BOTH);\nwin.unmaximize(0, Meta.MaximizeFlags);",
                   {FLAGS + "1,2"}},
                  {"maximize without flags, or with aliased flags",
                   "win.maximize();\nwin.maximize(Meta.Other.BOTH);\nconst {MaximizeFlags} = Meta;\n"
                   "win.maximize(MaximizeFlags.BOTH);\nwin.remaximize(Meta.MaximizeFlags.BOTH);",
                   {}},
                  {"getters and pointer visibility on any receiver",
                   "anything.get_maximized();\nthis._w.get_maximized();\ntracker.set_pointer_visible(false);",
                   {MAXIMIZED + "1,2", POINTER + "3"}},
                  {"one finding per DoNotDisturbSwitch import",
                   "import {DoNotDisturbSwitch} from 'resource:///org/gnome/shell/ui/calendar.js';\n"
                   "import {DoNotDisturbSwitch as D} from 'resource:///org/gnome/shell/ui/calendar.js';",
                   {DND + "1", DND + "2"}},
                  {"namespace import of the calendar",
                   "import * as Calendar from 'resource:///org/gnome/shell/ui/calendar.js';\n"
                   "new Calendar.DoNotDisturbSwitch();",
                   {}},
                  {"imports first, then the lists in identifier order",
                   "tracker.set_pointer_visible(true);\nw.get_maximized();\nw.maximize(Meta.MaximizeFlags.BOTH);\n"
                   "new Clutter.ClickAction();\n"
                   "import {DoNotDisturbSwitch} from 'resource:///org/gnome/shell/ui/calendar.js';",
                   {DND + "5", CLICK + "4", FLAGS + "3", MAXIMIZED + "2", POINTER + "1"}},
              });
}

TEST(Gnome50CompatRule, Table) {
    // The signal must be a literal first argument of `connect` on `global.display` or on a local
    // alias of it. A variable holding the name is not resolved.
    const std::string signals =
        "EGO-C50-001 This extension explicitly targets GNOME Shell 50 but still relies on "
        "removed `global.display` restart-related signals. @";
    const std::string restart =
        "EGO-C50-002 This extension explicitly targets GNOME Shell 50 but still calls `RunDialog._restart()`. @";
    const std::string run_dialog = "import * as RunDialog from 'resource:///org/gnome/shell/ui/runDialog.js';\n";
    run_cases(Gnome50CompatRule(), 50,
              {
                  {"removed signals, also through an alias",
                   "global.display.connect('restart', cb);\nconst d = global.display;\n"
                   "d.connect('show-restart-message', cb);",
                   {signals + "1,3"}},
                  {"other signals, variables, no arguments, other methods",
                   "global.display.connect('window-created', cb);\nglobal.display.connect(name, cb);\n"
                   "global.display.connect();\nglobal.display.disconnect('restart');\n"
                   "global.display.emit('restart');\nother.display.connect('restart', cb);",
                   {}},
                  {"restart with the run dialog imported",
                   run_dialog + "this._restart();\ndialog._restart();",
                   {restart + "2,3"}},
                  {"restart without the import", "this._restart();", {}},
              });
}

TEST(CompatRules, RunOnlyForTheirDeclaredRelease) {
    // Breaks one rule of each release, so the ids that come back show which of the two rules ran.
    const std::string source = "w.get_maximized();\nglobal.display.connect('restart', cb);";
    // An empty target set means no declared release and silences both rules, as do releases other
    // than 49 and 50. With both declared, both report.
    struct Case {
        std::set<int> targets;
        std::vector<std::string> ids;
    } cases[] = {{{}, {}},
                 {{47, 48}, {}},
                 {{49}, {"EGO-C49-004"}},
                 {{50}, {"EGO-C50-001"}},
                 {{49, 50}, {"EGO-C49-004", "EGO-C50-001"}}};
    const Gnome49CompatRule gnome49;
    const Gnome50CompatRule gnome50;
    for (const auto& c : cases) {
        RuleRunOptions options;
        options.target_versions = c.targets;
        std::vector<std::string> ids;
        // The pointers refer to the two local rules, and their order here fixes the order of the
        // expected ids.
        for (const JSFileRule* rule : std::vector<const JSFileRule*>{&gnome49, &gnome50})
            for (const auto& f : run_file_rule(*rule, source, options)) ids.push_back(f.rule_id);
        EXPECT_EQ(ids, c.ids);
    }
}

}  // namespace
