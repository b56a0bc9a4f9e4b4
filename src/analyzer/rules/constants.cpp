#include "analyzer/rules/constants.hpp"

#include "models/text.hpp"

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
    for (std::string_view part : split_on(name, '.')) parts.emplace_back(part);
    return parts;
}

}  // namespace tolvar
