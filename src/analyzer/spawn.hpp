#pragma once
// What a process launch runs, read statically from the call: literal strings,
// literal argument vectors and the module of a `gjs -m` launch. Every function
// is pure and gives absent when the source does not fix the value. Callees are
// read as written (raw callee parts joined with "."); aliases are not expanded.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "api_data/api_data.hpp"

namespace tolvar {

using Argv = std::vector<std::string>;

// The source text between the delimiters of a "string" node (every leading
// and trailing quote removed, escapes as written), or of a "template_string"
// node with exactly one named child (backticks removed). With
// allow_dynamic_template every template is taken as written, substitutions
// included. Absent for any other node.
std::optional<std::string> extract_literal_string(std::string_view source, TSNode node,
                                                  bool allow_dynamic_template = false);

// An "array" node: the literal strings of all elements, absent if any element
// is not a literal. Any other node: its literal string split on whitespace.
std::optional<Argv> extract_literal_argv(std::string_view source, TSNode node);

// The program of extract_literal_argv without reading the rest: the first
// array element's literal string, or the first word of a literal string.
std::optional<std::string> extract_literal_argv_head(std::string_view source, TSNode node);

// The argument that holds the command of a launch call of the API data's
// subprocess.launch_calls (for example the first of "Gio.Subprocess.new", the
// second of "GLib.spawn_async"). Absent for other names and when the call has
// too few arguments.
std::optional<TSNode> spawn_argv_arg(const ApiData& api, std::string_view call_name, std::span<const TSNode> args);

// The literal argument vector of a recognised launch call.
std::optional<Argv> extract_spawn_argv(const ApiData& api, std::string_view source, TSNode call);

// The module path of a launch whose argument vector starts "gjs", "-m"; array
// elements are read with templates taken as written, so the path may still
// hold a "${...}" substitution.
std::optional<std::string> extract_gjs_module_target(const ApiData& api, std::string_view source, TSNode call);

}  // namespace tolvar
