#pragma once
// Per-file collectors over the entrypoint methods of the two root entry files:
// what `prefs.js` does from fillPreferencesWindow() and where it still offers
// getPreferencesWidget(), and how `extension.js` documents its disable().

#include <filesystem>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "ast/classes.hpp"

namespace tolvar {

class MethodCallCache;

struct PrefsFacts {
    // Declarations named getPreferencesWidget (class methods or top-level functions).
    std::vector<TSNode> get_preferences_widget_nodes;
    // `this.X = new ...` / `this.X = f(...)` in the methods reachable from
    // fillPreferencesWindow, in walk order.
    std::vector<TSNode> state_assignment_nodes;
    // `x.connect('close-request', ...)` calls in the same methods.
    std::vector<TSNode> close_request_cleanup_nodes;
};

// Reads a file named prefs.js; any other file gives three empty lists.
class PrefsFactsCollector {
public:
    // `calls`, when given, is the file's cache of what each method body
    // calls, shared with the file's other collections.
    PrefsFacts collect(std::string_view source, std::span<const TSNode> top_level, const std::filesystem::path& path,
                       MethodCallCache* calls = nullptr) const;

private:
    // The exported class's methods (or the legacy entrypoint's), then every
    // top-level function not already listed.
    static MethodMap entrypoint_methods(std::string_view source, std::span<const TSNode> top_level);
    static std::vector<TSNode> fill_preferences_methods(std::string_view source, const MethodMap& methods,
                                                        MethodCallCache& calls);
};

// X of an assignment `this.X = ...` (X may be a private name such as #page).
std::optional<std::string> retained_field_name(std::string_view source, TSNode assignment);
// The right side of an assignment node.
std::optional<TSNode> retained_value_node(TSNode assignment);

struct SessionModesFacts {
    // The disable methods and every method they reach, first disable first.
    std::vector<TSNode> disable_method_nodes;
    // For each of those that has one, its documenting session comment, same order.
    std::vector<TSNode> commented_disable_nodes;
};

// Reads a file named extension.js; any other file gives two empty lists.
class SessionModesFactsCollector {
public:
    // `calls` as for PrefsFactsCollector::collect.
    SessionModesFacts collect(std::string_view source, TSNode root, std::span<const TSNode> top_level,
                              const std::filesystem::path& path, MethodCallCache* calls = nullptr) const;
};

// Whether a comment (markers included) mentions "session" or "unlock", in any case.
bool is_session_comment(std::string_view source, TSNode comment);

}  // namespace tolvar
