#pragma once
// Import records: ES statements, legacy `imports.*` chains and dynamic import().

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace tolvar {

struct JSImport {
    std::optional<std::string> module;
    std::vector<std::string> names;
    long long line = 0;
    std::string snippet;
    bool operator==(const JSImport&) const = default;
};

// One record per top-level `import` or `export` statement, in source order.
// `module` is the statement's source string without quotes (absent for an
// export without a source), `names` its directly held identifier, named
// imports or namespace import texts.
std::vector<JSImport> imports_in_program(std::string_view source, TSNode root);

// Records for legacy `imports.*` chains anywhere in the file, in walk order:
// declarators whose value is a chain under `imports` (one record per bound
// name, plus a "gi://" record per name when the value is exactly `imports.gi`)
// and uses of imports.lang, imports.mainloop and imports.byteArray. A record
// repeating the (line, module, name) of an earlier one is dropped.
std::vector<JSImport> legacy_imports_in_program(std::string_view source, TSNode root);

// Records for `import('...')` calls with exactly one plain string argument.
std::vector<JSImport> dynamic_imports_in_program(std::string_view source, TSNode root);

}  // namespace tolvar
