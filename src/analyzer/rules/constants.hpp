#pragma once
// The API name lists as the rules know them, bound once from the loaded API
// data. Sets are sorted, so rules that iterate them emit in a stable order.

#include <string>
#include <vector>

#include "api_data/api_data.hpp"

namespace tolvar {

struct RuleConstants {
    const std::vector<std::string>& DEPRECATED_IMPORT_TOKENS;
    const NameSet& SHELL_FORBIDDEN_TOKENS;
    const NameSet& PREFS_FORBIDDEN_TOKENS;
    const NameSet& SYNC_FILE_IO_CALL_NAMES;
    const NameSet& EXTENSION_LOOKUP_CALL_NAMES;
    const NameSet& SPAWN_CALL_NAMES;
    const NameSet& NON_PKEXEC_PRIVILEGE_COMMANDS;
    const NameSet& SHELL_SYNC_SPAWN_CALL_NAMES;
    const NameSet& GNOME49_SIGNAL_REMOVED_CLASSES;
    const NameSet& GNOME50_REMOVED_DISPLAY_SIGNALS;
};

// Loads the API data on first use (the command line loads it at start-up).
const RuleConstants& rule_constants();

// A dotted API name split into its parts ("GLib.spawn_sync" -> GLib, spawn_sync).
std::vector<std::string> split_dotted(const std::string& name);

}  // namespace tolvar
