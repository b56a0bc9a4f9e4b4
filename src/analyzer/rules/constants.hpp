#pragma once
// Helpers for reading the API data's names in rules.

#include <string>
#include <vector>

#include "api_data/api_data.hpp"

namespace tolvar {

// A dotted API name split into its parts ("GLib.spawn_sync" -> GLib, spawn_sync).
std::vector<std::string> split_dotted(const std::string& name);

}  // namespace tolvar
