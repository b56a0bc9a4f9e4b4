#pragma once
// The platform API name lists of data/api.toml, loaded once at start-up into
// one immutable record that rules and collectors read.

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvar {

// A set of API names; membership is exact, case-sensitive string equality.
// Sorted, so anything built by iterating it comes out in a stable order.
using NameSet = std::set<std::string, std::less<>>;

struct ApiImports {
    std::vector<std::string> deprecated_modules;  // file order, duplicates kept
    NameSet shell_forbidden_libs;
    NameSet prefs_forbidden_libs;
};

// How a launch call passes the command it runs.
enum class LaunchForm {
    ARGV,          // an argument vector
    COMMAND_LINE,  // one command-line string
    EITHER,        // either of the two
};

// A launch call whose command can be read from the source: the call as
// written ("GLib.spawn_async"; a name ending in ".*" stands for every call
// below that namespace), the argument that holds the command (0 is the
// first) and its form.
struct LaunchCall {
    std::string call;
    std::size_t argument = 0;
    LaunchForm form = LaunchForm::ARGV;
    bool operator==(const LaunchCall&) const = default;
};

// The launch calls a data file without subprocess.launch_calls stands for.
const std::vector<LaunchCall>& default_launch_calls();

struct ApiSubprocess {
    std::vector<LaunchCall> launch_calls;  // file order
    NameSet spawn_calls;
    NameSet sync_spawn_calls;
    NameSet sync_file_io_calls;
    NameSet privilege_commands;
};

struct ApiMisuse {
    NameSet extension_lookup_calls;
};

struct ApiLifecycle {
    NameSet forbidden_new_prefixes;
    NameSet destroyable_namespace_roots;
    NameSet destroyable_superclass_names;
    NameSet resource_ref_call_names;
    NameSet resource_ref_new_names;
    NameSet source_add_names;
    NameSet source_remove_names;
    NameSet signal_manager_new_names;
    NameSet framework_root_superclasses;
};

struct ApiGnome49 {
    NameSet removed_clutter_classes;
};

struct ApiGnome50 {
    NameSet removed_display_signals;
};

struct ApiCompat {
    ApiGnome49 gnome49;
    ApiGnome50 gnome50;
};

struct ApiData {
    std::string spec_version;
    ApiImports imports;
    ApiSubprocess subprocess;
    ApiMisuse api_misuse;
    ApiLifecycle lifecycle;
    ApiCompat compat;
};

// The data file is missing, unreadable, not TOML, or lacks a table or key.
// The program cannot start without it.
class ApiDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads and checks one data file. Every table and key is required and every
// list must be an array of strings; other keys and tables are ignored.
ApiData load_api_data(const std::filesystem::path& path);

// Where the program's api.toml is: the installed data directory first, then
// data/api.toml beside the executable or in one of its parent directories
// (a build tree inside the source tree), then the source tree the program was
// built from. Throws ApiDataError when none exists.
std::filesystem::path find_api_data_file();

// The process's one API data record, found and loaded on first use and
// shared read-only afterwards. Call it once at start-up so that a broken data
// file stops the program before any analysis; throws ApiDataError.
const ApiData& api_data();

}  // namespace tolvar
