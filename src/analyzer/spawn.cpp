/*
 * Finds the command of a process launch in its syntax node, as far as the source text settles it.
 * The callee name is looked up in the launch table, which gives the argument that holds the
 * command; that node is then read as an array, element by element, or as one string split into
 * words. A step that cannot read its node yields an absent value, which passes straight up to the
 * caller. No state is kept, but nodes must come from the same `source` that is passed along, since
 * their text is cut from it.
 */
#include "analyzer/spawn.hpp"

#include <cstring>

#include "ast/queries.hpp"
#include "models/text.hpp"

namespace tolvar {

namespace {

// The launch table's entry for a call name: an exact entry, or one ending in
// ".*" whose namespace the name lies below; the first that matches.
const LaunchCall* recognised_launch(const ApiData& api, std::string_view call_name) {
    // Table order decides when a wildcard and an exact entry both match. The result points into
    // `api`, which must outlive it.
    for (const LaunchCall& launch : api.subprocess.launch_calls) {
        std::string_view pattern = launch.call;
        if (pattern.ends_with(".*")) {
            // "GLib.*" becomes "GLib.", so "GLib.spawn_async" matches but "GLibX.run" and a bare
            // "GLib." do not.
            pattern.remove_suffix(1);  // keep the dot
            if (call_name.size() > pattern.size() && call_name.starts_with(pattern)) return &launch;
        } else if (call_name == pattern) {
            return &launch;
        }
    }
    return nullptr;
}

// The null test comes first because a null node has no type to read; it matches no type.
bool is_type(TSNode node, const char* type) {
    return !is_null_node(node) && std::strcmp(ts_node_type(node), type) == 0;
}

std::string_view strip_chars(std::string_view text, std::string_view chars) {
    size_t first = text.find_first_not_of(chars);
    // Text made up only of `chars`, such as '', gives an empty string, which is still a present
    // value.
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

// The literal strings of every element of an array node; absent if one is not.
std::optional<Argv> array_literals(std::string_view source, TSNode array, bool allow_dynamic_template) {
    Argv argv;
    for (TSNode element : array_elements(array)) {
        std::optional<std::string> text = extract_literal_string(source, element, allow_dynamic_template);
        if (!text) return std::nullopt;
        argv.push_back(std::move(*text));
    }
    return argv;
}

std::optional<Argv> split_literal(std::string_view source, TSNode node) {
    std::optional<std::string> text = extract_literal_string(source, node);
    if (!text) return std::nullopt;
    return split_words(*text);
}

}  // namespace

std::optional<std::string> extract_literal_string(std::string_view source, TSNode node, bool allow_dynamic_template) {
    if (is_type(node, "string")) return std::string(strip_chars(node_text(source, node), "'\""));
    if (is_type(node, "template_string") && (allow_dynamic_template || ts_node_named_child_count(node) == 1)) {
        return std::string(strip_chars(node_text(source, node), "`"));
    }
    return std::nullopt;
}

std::optional<Argv> extract_literal_argv(std::string_view source, TSNode node) {
    if (is_type(node, "array")) return array_literals(source, node, false);
    return split_literal(source, node);
}

std::optional<std::string> extract_literal_argv_head(std::string_view source, TSNode node) {
    if (is_type(node, "array")) {
        NodeList elements = array_elements(node);
        if (elements.empty()) return std::nullopt;
        // Later elements are not looked at: ["ls", dir] gives "ls" here, while
        // extract_literal_argv gives absent.
        return extract_literal_string(source, elements.front());
    }
    std::optional<Argv> words = split_literal(source, node);
    if (!words || words->empty()) return std::nullopt;
    return std::move(words->front());
}

std::optional<TSNode> spawn_argv_arg(const ApiData& api, std::string_view call_name, std::span<const TSNode> args) {
    const LaunchCall* launch = recognised_launch(api, call_name);
    // The index is zero-based, so a command at argument 1 needs at least two arguments.
    if (!launch || args.size() <= launch->argument) return std::nullopt;
    return args[launch->argument];
}

std::optional<Argv> extract_spawn_argv(const ApiData& api, std::string_view source, TSNode call) {
    std::optional<TSNode> arg = spawn_argv_arg(api, call_callee_name(source, call), call_arguments(call));
    if (!arg) return std::nullopt;
    return extract_literal_argv(source, *arg);
}

std::optional<std::string> extract_gjs_module_target(const ApiData& api, std::string_view source, TSNode call) {
    std::string name = call_callee_name(source, call);
    const LaunchCall* launch = recognised_launch(api, name);
    std::optional<TSNode> arg = spawn_argv_arg(api, name, call_arguments(call));
    if (!launch || !arg) return std::nullopt;

    // Stays absent when the node's shape contradicts the launch form: an array for COMMAND_LINE,
    // or anything else for ARGV.
    std::optional<Argv> argv;
    bool is_array = is_type(*arg, "array");
    if (is_array && launch->form != LaunchForm::COMMAND_LINE) {
        argv = array_literals(source, *arg, true);
    } else if (!is_array && launch->form != LaunchForm::ARGV) {
        argv = split_literal(source, *arg);
    }
    // The size test guards the indexing; words after the third are ignored, so "gjs -m app.js
    // --quiet" gives "app.js".
    if (!argv || argv->size() < 3 || (*argv)[0] != "gjs" || (*argv)[1] != "-m") return std::nullopt;
    return (*argv)[2];
}

}  // namespace tolvar
