#pragma once
// Work done before enable(): objects created, signals connected, sources
// added and references taken by a module's top-level code, which runs when
// the file is imported, and, in the entry files, by the code the entrypoint's
// constructor reaches, which runs when the extension is loaded.

#include <filesystem>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "analyzer/lifecycle/base.hpp"
#include "analyzer/package.hpp"
#include "api_data/api_data.hpp"
#include "ast/classes.hpp"
#include "models/records.hpp"

namespace tolvar {

// The evidence of such work in one file, in source order of the searched
// bodies: what runs when the module loads (`load_time`, the file's
// load_time_nodes), then, for "extension.js" and "prefs.js" in any
// folder, the bodies of the methods that "constructor" and "_init" reach in
// `methods` (the entrypoint's methods and the file's top-level functions).
// `local_classes` are the names of the file's top-level classes.
std::vector<Evidence> collect_pre_enable_evidence(std::string_view source, const std::filesystem::path& path,
                                                  const LoadTimeNodes& load_time, const NameSet& local_classes,
                                                  const MethodMap& methods, const PathMapper& mapper,
                                                  const ApiLifecycle& names, MethodCallCache* calls = nullptr);

}  // namespace tolvar
