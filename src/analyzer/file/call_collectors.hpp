#pragma once
// Per-file collectors over calls that the subprocess and API-misuse facts are
// built from: the file's spawn wrappers and its stylesheet bindings.

#include <string_view>

#include <tree_sitter/api.h>

#include "analyzer/file/collectors.hpp"
#include "analyzer/file/indices.hpp"
#include "api_data/api_data.hpp"

namespace tolvar {

// Names of top-level functions that pass their first parameter straight on as
// the argument vector of a process launch, such as
//
//     function run(argv) { Gio.Subprocess.new(argv, 0); }
//
// Only function declarations count; callees are read as written.
class SpawnWrapperCollector {
public:
    explicit SpawnWrapperCollector(const ApiData& api) : api_(api) {}
    NameSet collect(std::string_view source, const DeclarationIndex& declarations, const CallIndex& calls) const;

private:
    const ApiData& api_;
};

// Names of variables declared with a `get_child('stylesheet.css')` call as
// their whole initial value. File-wide names, scope-blind.
class StylesheetBindingCollector {
public:
    NameSet collect(std::string_view source, const CallIndex& calls) const;
};

}  // namespace tolvar
