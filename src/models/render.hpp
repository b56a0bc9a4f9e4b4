#pragma once
#include <string>

#include "models/value.hpp"

namespace tolvar {

// The one notation in which messages and snippets show data values
// ('abc', ['45', 46], {'a': None}, True, 1e+16, inf, ...).
std::string render_value(const Value& value);

}  // namespace tolvar
