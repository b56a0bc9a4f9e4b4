/*
 * Finds api.toml, parses it with toml++ and turns it into the ApiData record that the rest of the
 * program shares. Control runs from api_data() through find_api_data_file() to load_api_data(),
 * which reads the document through nested TableReader views. The first problem met ends the load
 * with an ApiDataError naming the file and, once parsing has succeeded, the dotted key. A
 * half-filled record therefore never reaches a caller.
 */
#include "api_data/api_data.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include <toml++/toml.h>

#ifndef TOLVAR_INSTALL_DATA_DIR
#define TOLVAR_INSTALL_DATA_DIR ""
#endif
#ifndef TOLVAR_SOURCE_DATA_DIR
#define TOLVAR_SOURCE_DATA_DIR ""
#endif

namespace fs = std::filesystem;

namespace tolvar {

namespace {

constexpr std::string_view DATA_FILE_NAME = "api.toml";
// How far above the executable's directory data/api.toml is looked for: a
// build directory nested a couple of levels inside the source tree.
constexpr int MAX_PARENT_LEVELS = 3;

// Reads the keys of one table and reports problems with the dotted key path
// and the file, so that a broken data file is easy to fix.
class TableReader {
public:
    // Keeps references to the file path and the table, so both must outlive the reader.
    // load_api_data meets this by holding the parsed document as a local until the record is
    // filled.
    TableReader(const fs::path& file, const toml::table& table, std::string prefix)
        : file_(file), table_(table), prefix_(std::move(prefix)) {}

    // Steps down one level and extends the prefix, so errors below it show the full path:
    // root.table("compat").table("gnome49") reports a missing list as
    // compat.gnome49.removed_clutter_classes.
    TableReader table(std::string_view key) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            throw ApiDataError("Cannot load API data from " + file_.string() + ": missing table [" + full_key(key) +
                               "]");
        }
        const toml::table* sub = node->as_table();
        if (sub == nullptr) fail(key, "is not a table");
        return TableReader(file_, *sub, full_key(key));
    }

    // as_string gives null for a node of another type, so a number or boolean is rejected here
    // instead of being converted to text.
    std::string string(std::string_view key) const {
        const toml::node* node = require(key);
        const toml::value<std::string>* text = node->as_string();
        if (text == nullptr) fail(key, "is not a string");
        return text->get();
    }

    // All or nothing: a single element that is not a string rejects the list. An empty array is
    // accepted and gives an empty vector. File order and duplicates are kept.
    std::vector<std::string> list(std::string_view key) const {
        const toml::node* node = require(key);
        const toml::array* array = node->as_array();
        if (array == nullptr) fail(key, "is not an array of strings");
        std::vector<std::string> result;
        result.reserve(array->size());
        for (const toml::node& element : *array) {
            const toml::value<std::string>* text = element.as_string();
            if (text == nullptr) fail(key, "is not an array of strings");
            result.push_back(text->get());
        }
        return result;
    }

    // The table's array of launch calls, or absent when it has no such key.
    std::optional<std::vector<LaunchCall>> launch_calls(std::string_view key) const {
        // Looks the key up directly instead of through require, because a missing key is allowed
        // here. An empty array still returns a present, empty vector, which the caller can tell
        // apart from absent.
        const toml::node* node = table_.get(key);
        if (node == nullptr) return std::nullopt;
        const toml::array* array = node->as_array();
        if (array == nullptr) fail(key, "is not an array of tables");
        std::vector<LaunchCall> calls;
        for (const toml::node& element : *array) {
            const toml::table* entry = element.as_table();
            if (entry == nullptr) fail(key, "is not an array of tables");
            // value gives an empty optional both for a missing key and for a value that does not
            // convert, so the one test below covers both cases.
            const auto call = (*entry)["call"].value<std::string>();
            const auto argument = (*entry)["argument"].value<std::int64_t>();
            const auto form = (*entry)["form"].value<std::string>();
            // The presence tests stand before the dereferences they protect. Requiring an argument
            // of at least 1 also keeps the subtraction below from going negative before the cast
            // to size_t.
            if (!call || call->empty() || !argument || *argument < 1 || !form)
                fail(key, "entries need a call, an argument counted from 1 and a form");
            // The file counts arguments from 1 and the record from 0, so argument = 2 is stored as
            // 1. ARGV is preset, which is why "argv" has no assignment below and only has to
            // escape the final error branch.
            LaunchCall launch{*call, static_cast<std::size_t>(*argument - 1), LaunchForm::ARGV};
            if (*form == "command_line")
                launch.form = LaunchForm::COMMAND_LINE;
            else if (*form == "either")
                launch.form = LaunchForm::EITHER;
            else if (*form != "argv")
                fail(key, "form must be \"argv\", \"command_line\" or \"either\"");
            calls.push_back(std::move(launch));
        }
        return calls;
    }

    // Goes through list for the type checks, then moves the strings into the set, where duplicates
    // collapse and file order gives way to sorted order.
    NameSet set(std::string_view key) const {
        std::vector<std::string> items = list(key);
        return NameSet(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }

private:
    // The root reader has an empty prefix; without the test its keys would be reported with a
    // leading dot.
    std::string full_key(std::string_view key) const {
        return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
    }

    // Never returns null, so callers can go straight to checking the node's type.
    const toml::node* require(std::string_view key) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            throw ApiDataError("Cannot load API data from " + file_.string() + ": missing key " + full_key(key));
        }
        return node;
    }

    // Being noreturn tells the compiler that the pointer dereferenced after a failed type check
    // cannot be null.
    [[noreturn]] void fail(std::string_view key, std::string_view problem) const {
        throw ApiDataError("Cannot load API data from " + file_.string() + ": " + full_key(key) + " " +
                           std::string(problem));
    }

    const fs::path& file_;
    const toml::table& table_;
    std::string prefix_;
};

// The error_code overload keeps a path that cannot be examined from throwing; it counts as no file
// and the search moves on.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Asks Linux's /proc for the running binary, so the result does not depend on the working
// directory. When the link cannot be read the path is empty, which makes the parent search add no
// candidates.
fs::path executable_directory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

}  // namespace

const std::vector<LaunchCall>& default_launch_calls() {
    // Built once, on first call. Argument positions here count from 0, unlike those in the data
    // file: the 1 for GLib.spawn_async means its second argument.
    static const std::vector<LaunchCall> calls = {
        {"Gio.Subprocess.new", 0, LaunchForm::ARGV},
        {"GLib.spawn_command_line_sync", 0, LaunchForm::COMMAND_LINE},
        {"GLib.spawn_command_line_async", 0, LaunchForm::COMMAND_LINE},
        {"GLib.spawn_async", 1, LaunchForm::ARGV},
        {"GLib.spawn_async_with_pipes", 1, LaunchForm::ARGV},
        {"GLib.spawn_async_with_fds", 1, LaunchForm::ARGV},
        {"GLib.spawn_async_with_pipes_and_fds", 1, LaunchForm::ARGV},
        {"GLib.spawn_sync", 1, LaunchForm::ARGV},
        {"Shell.Util.*", 0, LaunchForm::EITHER},
    };
    return calls;
}

ApiData load_api_data(const fs::path& path) {
    toml::table document;
    try {
        // A file that cannot be opened also arrives here as a parse_error. Such an error has no
        // position, so the line and column are added only when the position tests true.
        document = toml::parse_file(path.string());
    } catch (const toml::parse_error& error) {
        const toml::source_position& at = error.source().begin;
        std::string where =
            at ? " (line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ")" : std::string();
        throw ApiDataError("Cannot load API data from " + path.string() + ": " + std::string(error.description()) +
                           where);
    }

    TableReader root(path, document, "");
    ApiData data;
    data.spec_version = root.string("spec_version");

    TableReader imports = root.table("imports");
    data.imports.deprecated_modules = imports.list("deprecated_modules");
    data.imports.shell_forbidden_libs = imports.set("shell_forbidden_libs");
    data.imports.prefs_forbidden_libs = imports.set("prefs_forbidden_libs");

    TableReader subprocess = root.table("subprocess");
    // The defaults apply only when the key is absent. A data file with an empty launch_calls array
    // keeps it empty and so recognises no launch calls.
    data.subprocess.launch_calls = subprocess.launch_calls("launch_calls").value_or(default_launch_calls());
    data.subprocess.spawn_calls = subprocess.set("spawn_calls");
    data.subprocess.sync_spawn_calls = subprocess.set("sync_spawn_calls");
    data.subprocess.sync_file_io_calls = subprocess.set("sync_file_io_calls");
    data.subprocess.privilege_commands = subprocess.set("privilege_commands");

    TableReader api_misuse = root.table("api_misuse");
    data.api_misuse.extension_lookup_calls = api_misuse.set("extension_lookup_calls");

    TableReader lifecycle = root.table("lifecycle");
    data.lifecycle.forbidden_new_prefixes = lifecycle.set("forbidden_new_prefixes");
    data.lifecycle.destroyable_namespace_roots = lifecycle.set("destroyable_namespace_roots");
    data.lifecycle.destroyable_superclass_names = lifecycle.set("destroyable_superclass_names");
    data.lifecycle.resource_ref_call_names = lifecycle.set("resource_ref_call_names");
    data.lifecycle.resource_ref_new_names = lifecycle.set("resource_ref_new_names");
    data.lifecycle.source_add_names = lifecycle.set("source_add_names");
    data.lifecycle.source_remove_names = lifecycle.set("source_remove_names");
    data.lifecycle.signal_manager_new_names = lifecycle.set("signal_manager_new_names");
    data.lifecycle.framework_root_superclasses = lifecycle.set("framework_root_superclasses");

    TableReader compat = root.table("compat");
    data.compat.gnome49.removed_clutter_classes = compat.table("gnome49").set("removed_clutter_classes");
    data.compat.gnome50.removed_display_signals = compat.table("gnome50").set("removed_display_signals");
    return data;
}

// The order of the candidates is their priority. They are collected first and tested afterwards,
// so that the error can list each place that was searched.
fs::path find_api_data_file() {
    std::vector<fs::path> candidates;
    // Joining an empty directory with the file name would give a bare relative path, and the
    // search would then depend on the working directory.
    if (std::string_view(TOLVAR_INSTALL_DATA_DIR).size() > 0) {
        candidates.push_back(fs::path(TOLVAR_INSTALL_DATA_DIR) / DATA_FILE_NAME);
    }
    fs::path dir = executable_directory();
    // Covers the executable's directory and up to three parents. For a binary in /src/build/a/bin
    // the last directory tried is /src, giving /src/data/api.toml.
    for (int level = 0; !dir.empty() && level <= MAX_PARENT_LEVELS; ++level) {
        candidates.push_back(dir / "data" / DATA_FILE_NAME);
        // The parent of the root is the root itself, so going on would only repeat the same
        // candidate.
        if (dir == dir.root_path()) break;
        dir = dir.parent_path();
    }
    if (std::string_view(TOLVAR_SOURCE_DATA_DIR).size() > 0) {
        candidates.push_back(fs::path(TOLVAR_SOURCE_DATA_DIR) / DATA_FILE_NAME);
    }
    // The first regular file wins without being parsed; if it is broken, loading fails and does
    // not fall back to a later candidate.
    for (const fs::path& candidate : candidates) {
        if (is_file(candidate)) return candidate;
    }
    std::string searched;
    for (const fs::path& candidate : candidates) {
        searched += (searched.empty() ? "" : ", ") + candidate.string();
    }
    throw ApiDataError("API data file api.toml not found (searched: " + searched + ")");
}

const ApiData& api_data() {
    // Initialisation of a local static runs once even with concurrent first callers. If loading
    // throws, the static stays uninitialised and the next call tries again.
    static const ApiData data = load_api_data(find_api_data_file());
    return data;
}

}  // namespace tolvar
