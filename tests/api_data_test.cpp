/*
 * Checks how the API data file is loaded by editing copies of the shipped file and reading them
 * back. The fixture reads the shipped text once per test, a test swaps one fragment in memory, and
 * `write` puts the result into a scratch folder, from where `load_api_data` parses it. Broken
 * variants must throw an `ApiDataError`, while unknown extras and empty lists must load. The last
 * test edits nothing: it asks `api_data()` for the lists and checks the entries that must or must
 * not be there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api_data/api_data.hpp"

namespace fs = std::filesystem;
using tolvar::ApiData;
using tolvar::ApiDataError;
using tolvar::load_api_data;
using tolvar::NameSet;

namespace {

std::string read_file(const fs::path& path) {
    // Binary mode keeps line endings as they are on disk, which matters because several edits
    // search for text that includes "\n".
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that could not be opened inserts nothing here, so the function returns an empty
    // string instead of throwing; `SetUp` turns that into a failure.
    text << in.rdbuf();
    return text.str();
}

// Replaces the one occurrence of `from`; fails the test when it is absent, so
// a changed data file cannot silently turn a case into a no-op.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    // A non-fatal check, because the function has to return a string: the test is marked as
    // failed, and the unedited text goes back to the caller.
    EXPECT_NE(at, std::string::npos) << "fixture text not found: " << from;
    // Only the first match is replaced, so a fragment passed in has to be long enough to be unique
    // in the file.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Gives each test its own folder and a fresh copy of the shipped text, so edits made for one case
// cannot leak into another.
class ApiDataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name in the path keeps tests of this fixture apart when they run at the same
        // time in separate processes.
        dir_ = fs::temp_directory_path() /
               ("tolvar-api-data-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        shipped_ = read_file(tolvar::find_api_data_file());
        // A fatal failure in `SetUp` makes GoogleTest skip the test body, so no case runs its
        // edits against empty text.
        ASSERT_FALSE(shipped_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Each call overwrites the same api.toml, so a test has to load one variant before it writes
    // the next.
    fs::path write(const std::string& text) {
        fs::path path = dir_ / "api.toml";
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before the path is handed out for loading.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path dir_;
    std::string shipped_;
};

}  // namespace

// Each case damages one spot of a file that otherwise loads, so the error can only come from that
// spot. Renaming a table header, for instance, leaves its keys in place but under a name the
// loader does not look up.
TEST_F(ApiDataFileTest, BrokenFilesStopWithAMessageNamingTheProblem) {
    struct Case {
        std::string name;
        std::string text;
        // A fragment of the expected message, not the whole of it; for the syntax error just the
        // word "line" is required, so the parser's own wording may vary.
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"missing key", replaced(shipped_, "removed_display_signals = [\"restart\", \"show-restart-message\"]", ""),
         "missing key compat.gnome50.removed_display_signals"},
        {"missing table", replaced(shipped_, "[api_misuse]", "[api_misuse_old]"), "missing table [api_misuse]"},
        {"missing sub-table", replaced(shipped_, "[compat.gnome49]", "[compat.gnome48]"),
         "missing table [compat.gnome49]"},
        {"missing top-level key", replaced(shipped_, "spec_version =", "version ="), "missing key spec_version"},
        {"toml syntax error", shipped_ + "\nbroken = [\"a\"\n", "line"},
        {"not an array",
         replaced(shipped_, "resource_ref_new_names = [\"Gio.Settings\"]", "resource_ref_new_names = \"Gio.Settings\""),
         "lifecycle.resource_ref_new_names is not an array of strings"},
        {"not strings", replaced(shipped_, "\"restart\", \"show-restart-message\"", "\"restart\", 2"),
         "compat.gnome50.removed_display_signals is not an array of strings"},
        {"launch argument from 0",
         replaced(shipped_, "\"Gio.Subprocess.new\", argument = 1", "\"Gio.Subprocess.new\", argument = 0"),
         "subprocess.launch_calls entries need a call, an argument counted from 1 and a form"},
        {"unknown launch form", replaced(shipped_, "argument = 1, form = \"argv\"", "argument = 1, form = \"vector\""),
         "subprocess.launch_calls form must be"},
    };
    for (const Case& c : cases) {
        fs::path path = write(c.text);
        try {
            load_api_data(path);
            // Reached only if the load returned normally, which means the damage went unnoticed.
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const ApiDataError& error) {
            std::string message = error.what();
            EXPECT_NE(message.find(c.message_part), std::string::npos) << c.name << ": " << message;
            // The message has to name the file as well as the problem, since the same loader can
            // be pointed at different paths.
            EXPECT_NE(message.find(path.string()), std::string::npos) << c.name << ": " << message;
        }
    }
    // A file that does not exist is reported with the same exception type as a malformed one, so
    // callers need a single handler.
    EXPECT_THROW(load_api_data(dir_ / "absent.toml"), ApiDataError);
}

TEST_F(ApiDataFileTest, ExtraKeysAndTablesAreIgnoredAndEmptyListsAllowed) {
    // The unknown key goes directly below the header so that it belongs to [imports]. It holds
    // integers, which would be rejected in a known list of strings.
    std::string text = replaced(shipped_, "[imports]\n", "[imports]\nunknown_list = [1, 2]\n");
    // The original entries move to an unknown key rather than being deleted. That keeps the TOML
    // valid without having to find the end of the list.
    text = replaced(text, "privilege_commands = [", "privilege_commands = []\nold_privilege_commands = [");
    text += "\n[future]\nkey = \"value\"\n[compat.gnome51]\nremoved = []\n";
    ApiData data = load_api_data(write(text));
    // The neighbours of the added entries still have to load with their shipped values.
    EXPECT_EQ(data.imports.deprecated_modules, (std::vector<std::string>{"ByteArray", "Lang", "Mainloop"}));
    EXPECT_TRUE(data.subprocess.privilege_commands.empty());
    EXPECT_EQ(data.compat.gnome49.removed_clutter_classes, (NameSet{"Clutter.ClickAction", "Clutter.TapAction"}));
}

// The shipped launch table is the one that applies without it.
TEST_F(ApiDataFileTest, LaunchCallsDefaultToTheShippedTable) {
    EXPECT_EQ(load_api_data(write(shipped_)).subprocess.launch_calls, tolvar::default_launch_calls());
    const size_t from = shipped_.find("launch_calls = [");
    // If the key is absent, `from` is npos, and a search starting there also gives npos, so the
    // single check below covers both lookups.
    const size_t to = shipped_.find("]\n", from);
    ASSERT_NE(to, std::string::npos);
    std::string without = shipped_;
    // The 2 takes in the closing bracket and its newline, so the whole assignment disappears and
    // no stray bracket is left to break the parse.
    without.erase(from, to + 2 - from);
    EXPECT_EQ(load_api_data(write(without)).subprocess.launch_calls, tolvar::default_launch_calls());
}

// The list is compared as a vector, so both order and repeats count: "Mainloop" must come back in
// first and in third place.
TEST_F(ApiDataFileTest, DeprecatedModulesKeepFileOrderAndDuplicates) {
    ApiData data =
        load_api_data(write(replaced(shipped_, "deprecated_modules = [\"ByteArray\", \"Lang\", \"Mainloop\"]",
                                     "deprecated_modules = [\"Mainloop\", \"Lang\", \"Mainloop\"]")));
    EXPECT_EQ(data.imports.deprecated_modules, (std::vector<std::string>{"Mainloop", "Lang", "Mainloop"}));
}

// The shipped file holds the members that the program's messages, titles and
// detection strategies name, and none that would make a check wrong.
TEST(ShippedApiData, HoldsTheMembersTheProgramNames) {
    const ApiData& api = tolvar::api_data();
    EXPECT_EQ(api.imports.deprecated_modules, (std::vector<std::string>{"ByteArray", "Lang", "Mainloop"}));
    EXPECT_EQ(api.compat.gnome49.removed_clutter_classes, (NameSet{"Clutter.ClickAction", "Clutter.TapAction"}));

    // Ties a list's name, used in failure messages, to the loaded set and the members it must
    // have. The set is held by reference, so `api` has to outlive the table.
    struct Required {
        const char* list;
        const NameSet& set;
        std::vector<std::string> members;
    };
    // Members listed here are a minimum: a set may hold more without failing, so the data file can
    // grow without changes to this table.
    const std::vector<Required> required = {
        {"shell_forbidden_libs", api.imports.shell_forbidden_libs, {"Gtk", "Gdk", "Adw"}},
        {"prefs_forbidden_libs", api.imports.prefs_forbidden_libs, {"Clutter", "Meta", "St", "Shell"}},
        {"spawn_calls",
         api.subprocess.spawn_calls,
         {"Gio.Subprocess.new", "GLib.spawn_async", "GLib.spawn_async_with_pipes", "GLib.spawn_command_line_async",
          "GLib.spawn_command_line_sync", "GLib.spawn_sync"}},
        {"sync_spawn_calls", api.subprocess.sync_spawn_calls, {"GLib.spawn_command_line_sync", "GLib.spawn_sync"}},
        {"sync_file_io_calls", api.subprocess.sync_file_io_calls, {"GLib.file_get_contents"}},
        {"privilege_commands", api.subprocess.privilege_commands, {"sudo", "su", "doas"}},
        {"extension_lookup_calls",
         api.api_misuse.extension_lookup_calls,
         {"Extension.lookupByURL", "Extension.lookupByUUID", "ExtensionPreferences.lookupByURL",
          "ExtensionPreferences.lookupByUUID"}},
        {"forbidden_new_prefixes",
         api.lifecycle.forbidden_new_prefixes,
         {"St", "Clutter", "Meta", "Shell", "Gio", "Soup", "PanelMenu", "PopupMenu", "QuickSettings"}},
        {"destroyable_namespace_roots",
         api.lifecycle.destroyable_namespace_roots,
         {"St", "Clutter", "PanelMenu", "PopupMenu", "QuickSettings"}},
        {"resource_ref_call_names",
         api.lifecycle.resource_ref_call_names,
         {"ExtensionUtils.getSettings", "Gio.Settings.new"}},
        {"resource_ref_new_names", api.lifecycle.resource_ref_new_names, {"Gio.Settings"}},
        {"source_add_names",
         api.lifecycle.source_add_names,
         {"GLib.timeout_add", "GLib.timeout_add_seconds", "GLib.idle_add", "Mainloop.timeout_add",
          "Mainloop.timeout_add_seconds", "Mainloop.idle_add"}},
        {"source_remove_names",
         api.lifecycle.source_remove_names,
         {"GLib.source_remove", "GLib.Source.remove", "Mainloop.source_remove"}},
        {"framework_root_superclasses", api.lifecycle.framework_root_superclasses, {"PanelMenu.Button"}},
        {"removed_display_signals", api.compat.gnome50.removed_display_signals, {"restart", "show-restart-message"}},
    };
    // The checks are non-fatal, so one run reports each absent member of each list.
    for (const Required& r : required) {
        for (const std::string& member : r.members)
            EXPECT_TRUE(r.set.contains(member)) << r.list << " lacks " << member;
    }

    // pkexec is the accepted wrapper; these namespaces' objects have no destroy().
    EXPECT_FALSE(api.subprocess.privilege_commands.contains("pkexec"));
    // "Gio" and "Soup" are required in `forbidden_new_prefixes` above yet barred here, so the two
    // lists cannot be merged or derived from each other.
    for (const char* root : {"Gio", "GLib", "GObject", "Soup"}) {
        EXPECT_FALSE(api.lifecycle.destroyable_namespace_roots.contains(root)) << root;
    }
}
