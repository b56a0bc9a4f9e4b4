#pragma once
// Which JavaScript files the shell or the preferences dialog can load, and in
// which contexts. The walk starts at extension.js and prefs.js in the package
// root and follows ES imports, `gjs -m` launches, legacy `Me.imports` chains
// and dynamic import() of statically known strings. Nothing outside the
// package's JavaScript files is ever reached.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "analyzer/file/model.hpp"
#include "analyzer/package.hpp"
#include "ast/syntax.hpp"
#include "analyzer/patterns.hpp"
#include "api_data/api_data.hpp"
#include "models/records.hpp"

namespace tolvar {

using ContextMap = std::map<std::filesystem::path, JSContextSet, PathLess>;

// The package's JavaScript files, as fully resolved absolute paths.
using JSFileSet = std::set<std::filesystem::path>;

// Entry file name (in the package root) to the context it runs in.
inline const std::map<std::string, JSContext, std::less<>> ENTRYPOINT_CONTEXTS = {
    {"extension.js", JSContext::EXTENSION},
    {"prefs.js", JSContext::PREFERENCES},
};

// Stands, at the head of a part list, for the running extension's own object
// (a getCurrentExtension() call or a variable holding one). No identifier can
// equal it.
inline constexpr std::string_view CURRENT_EXTENSION_ROOT = "<current-extension>";

// The model of every reachable file, built once as reachability reads it;
// absent (nullptr) when the file is not valid UTF-8.
using ModelCache = std::map<std::filesystem::path, std::shared_ptr<const JSFileModel>, PathLess>;

// Every reachable file (resolved path) with the contexts it is reachable in,
// `js_files` being the package's JavaScript files as the package walk lists
// them (resolved paths, reached through no link).
// Throws what read_text_with_limit throws, except DecodeError: a file that is
// not UTF-8 stays reachable and is a dead end.
// When `models` is given, it receives every reachable file's model, so that
// the caller need not read, parse and walk them again. Files are read, parsed
// and modelled on up to `threads` threads (0: the machine's default). Launch
// calls are those of `api`. When `made_here` is given, it receives the models
// that the calling thread made, in address order (see parallel_for_split).
ContextMap reachable_js_contexts(const std::filesystem::path& root, const std::vector<std::filesystem::path>& js_files,
                                 const AnalysisLimits& limits, ModelCache* models = nullptr,
                                 std::size_t threads = 0, const ApiData& api = api_data(),
                                 std::vector<const JSFileModel*>* made_here = nullptr);

// The file a relative specifier ("./x", "../y") names from the importing file:
// the first existing regular file among the path itself, the path with its
// extension replaced by .js then .mjs (unless it already is one of them), and
// index.js / index.mjs inside it; resolved. Absent for other specifiers.
// Whether the result lies in the package is for the caller to check.
std::optional<std::filesystem::path> resolve_local_import(const std::filesystem::path& current_path,
                                                          std::string_view module);

// Package files named by the legacy `Me.imports.a.b` chains of one file (Me
// being a getCurrentExtension() result), longest match first for every member
// expression of a chain; in walk order, repeats kept.
std::vector<std::filesystem::path> legacy_local_imports_in_program(std::string_view source, TSNode root,
                                                                   const std::filesystem::path& package_root,
                                                                   const JSFileSet& js_file_set);

// Package files that the import() calls of one file may load: an exact string
// is resolved like an ES import; a known prefix ending in "/" matches every
// file below that directory ending with the known suffix; any other prefix
// and suffix match the files whose import strings from this file begin and
// end with them. In walk order; the matches of one pattern in no fixed order.
// A call whose argument reads like an earlier one's, or whose pattern has the
// same exact string or the same prefix and suffix, adds nothing more.
std::vector<std::filesystem::path> dynamic_import_targets_in_program(std::string_view source, TSNode root,
                                                                     const std::filesystem::path& current_path,
                                                                     const JSFileSet& js_file_set,
                                                                     const PatternTable& const_patterns,
                                                                     const PatternTable& getter_patterns);

// Package files that one file launches as `gjs -m` scripts through a process
// launch call, in walk order. A target is resolved from the launching file,
// then from the package root; a target built with "${...}" and ending in .js
// names the one package file whose path ends with what follows its "}/".
std::vector<std::filesystem::path> launched_local_modules_in_program(std::string_view source, TSNode root,
                                                                     const std::filesystem::path& current_path,
                                                                     const std::filesystem::path& package_root,
                                                                     const JSFileSet& js_file_set,
                                                                     const ApiData& api = api_data());

}  // namespace tolvar
