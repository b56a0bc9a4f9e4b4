#include "analyzer/rules/constants.hpp"

namespace tolvar {

const RuleConstants& rule_constants() {
    static const RuleConstants constants = [] {
        const ApiData& api = api_data();
        return RuleConstants{
            .DEPRECATED_IMPORT_TOKENS = api.imports.deprecated_modules,
            .SHELL_FORBIDDEN_TOKENS = api.imports.shell_forbidden_libs,
            .PREFS_FORBIDDEN_TOKENS = api.imports.prefs_forbidden_libs,
            .SYNC_FILE_IO_CALL_NAMES = api.subprocess.sync_file_io_calls,
            .EXTENSION_LOOKUP_CALL_NAMES = api.api_misuse.extension_lookup_calls,
            .SPAWN_CALL_NAMES = api.subprocess.spawn_calls,
            .NON_PKEXEC_PRIVILEGE_COMMANDS = api.subprocess.privilege_commands,
            .SHELL_SYNC_SPAWN_CALL_NAMES = api.subprocess.sync_spawn_calls,
            .GNOME49_SIGNAL_REMOVED_CLASSES = api.compat.gnome49.removed_clutter_classes,
            .GNOME50_REMOVED_DISPLAY_SIGNALS = api.compat.gnome50.removed_display_signals,
        };
    }();
    return constants;
}

std::vector<std::string> split_dotted(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = name.find('.', start);
        parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

}  // namespace tolvar
