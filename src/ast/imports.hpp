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

}  // namespace tolvar
