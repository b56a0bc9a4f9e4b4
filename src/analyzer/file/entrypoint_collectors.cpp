#include "analyzer/file/entrypoint_collectors.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_set>

#include "analyzer/lifecycle/base.hpp"
#include "analyzer/package.hpp"
#include "ast/queries.hpp"

namespace tolvar {

namespace {

constexpr const char* WIDGET_METHOD = "getPreferencesWidget";
constexpr const char* FILL_METHOD = "fillPreferencesWindow";
constexpr const char* CLOSE_REQUEST_SIGNAL = "close-request";
constexpr const char* DISABLE_METHOD = "disable";

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// `x.connect('close-request', handler)`: a dotted callee ending in ".connect",
// at least two arguments, the first the plain string close-request. A
// template literal, connect_after and connectObject do not count.
bool is_close_request_connect(std::string_view source, TSNode node) {
    if (!ends_with(call_callee_name(source, node), ".connect")) return false;
    const NodeList arguments = call_arguments_without_comments(node);
    return arguments.size() >= 2 && has_type(arguments[0], "string") &&
           strip_quote_chars(node_text_view(source, arguments[0])) == CLOSE_REQUEST_SIGNAL;
}

bool is_retaining_assignment(std::string_view source, TSNode node) {
    if (!retained_field_name(source, node)) return false;
    auto value = retained_value_node(node);
    return value && (has_type(*value, "new_expression") || has_type(*value, "call_expression"));
}

// The first named child of a node.
std::optional<TSNode> first_named_child(TSNode node) {
    std::optional<TSNode> found;
    for_each_child(node, [&](TSNode child) {
        if (ts_node_is_named(child)) found = child;
        return !found;
    });
    return found;
}

// The previous named sibling of each target node (absent for a first child),
// in the order of `targets`, from one walk of the tree from `root` that enters
// only subtrees holding a target; asking each node for its sibling would
// search down from the root every time. The walk ends at the last target:
// what follows it (a million top-level statements) is never visited.
std::vector<std::optional<TSNode>> previous_named_siblings(TSNode root, const std::vector<TSNode>& targets) {
    std::vector<std::optional<TSNode>> previous(targets.size());
    if (targets.empty()) return previous;
    struct Target {
        uint32_t start;
        const void* id;
        size_t index;
    };
    std::vector<Target> sorted;
    for (size_t i = 0; i < targets.size(); ++i) sorted.push_back({ts_node_start_byte(targets[i]), targets[i].id, i});
    std::sort(sorted.begin(), sorted.end(), [](const Target& a, const Target& b) { return a.start < b.start; });
    // The last named node seen at each depth of the current path.
    std::vector<std::optional<TSNode>> last_named;
    size_t left = targets.size();
    NodeWalk walk(root);
    while (left > 0) {
        auto node = walk.next();
        if (!node) break;
        const size_t depth = walk.depth();
        last_named.resize(depth + 1);
        const uint32_t start = ts_node_start_byte(*node);
        auto first = std::lower_bound(sorted.begin(), sorted.end(), start,
                                      [](const Target& t, uint32_t at) { return t.start < at; });
        bool is_target = false;
        auto later = first;
        for (; later != sorted.end() && later->start == start; ++later) {
            if (later->id != node->id) continue;
            previous[later->index] = last_named[depth];
            is_target = true;
            --left;
        }
        if (ts_node_is_named(*node)) last_named[depth] = *node;
        // Enter only a node that may hold a target: one starting inside it, or
        // at its start when the node is not that target itself.
        const uint32_t end = ts_node_end_byte(*node);
        const bool holds_target = (later != sorted.end() && later->start < end) ||
                                  (!is_target && first != sorted.end() && first->start < end);
        if (!holds_target) walk.skip_children();
    }
    return previous;
}

std::optional<TSNode> session_comment(std::string_view source, std::optional<TSNode> node) {
    if (node && has_type(*node, "comment") && is_session_comment(source, *node)) return node;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> retained_field_name(std::string_view source, TSNode assignment) {
    return assignment_target_this_property(source, assignment);
}

std::optional<TSNode> retained_value_node(TSNode assignment) {
    if (!has_type(assignment, "assignment_expression")) return std::nullopt;
    return field_child(assignment, "right");
}

MethodMap PrefsFactsCollector::entrypoint_methods(std::string_view source, std::span<const TSNode> top_level) {
    MethodMap methods = tolvar::entrypoint_methods(source, top_level);
    // A legacy entrypoint may already be the top-level functions themselves:
    // add each function node once.
    std::unordered_set<const void*> listed;  // node ids
    for (const auto& [name, nodes] : methods)
        for (TSNode node : nodes) listed.insert(node.id);
    for (const auto& [name, nodes] : top_level_function_methods(source, top_level)) {
        for (TSNode node : nodes)
            if (listed.insert(node.id).second) methods[name].push_back(node);
    }
    return methods;
}

std::vector<TSNode> PrefsFactsCollector::fill_preferences_methods(std::string_view source, const MethodMap& methods,
                                                                  MethodCallCache& calls) {
    return method_reachability(source, methods, {FILL_METHOD}, calls);
}

PrefsFacts PrefsFactsCollector::collect(std::string_view source, std::span<const TSNode> top_level,
                                        const std::filesystem::path& path, MethodCallCache* calls) const {
    PrefsFacts facts;
    if (path.filename() != PREFERENCES_ENTRYPOINT_PACKAGE_PATH) return facts;
    const MethodMap methods = entrypoint_methods(source, top_level);
    if (const std::vector<TSNode>* widgets = methods.find(WIDGET_METHOD)) facts.get_preferences_widget_nodes = *widgets;
    // The assignments and calls of each fill method's body, in walk order,
    // give both the retained objects and the close-request connections; the
    // file's cache has them without a walk of the body.
    MethodCallCache own;
    MethodCallCache& used = calls ? *calls : own;
    for (TSNode method : fill_preferences_methods(source, methods, used)) {
        auto body = field_child(method, "body");
        if (!body) continue;
        for (const BodyNode& node : used.nodes(*body)) {
            if (node.kind == BodyNodeKind::ASSIGNMENT && is_retaining_assignment(source, node.node)) {
                facts.state_assignment_nodes.push_back(node.node);
            } else if (node.kind == BodyNodeKind::CALL && is_close_request_connect(source, node.node)) {
                facts.close_request_cleanup_nodes.push_back(node.node);
            }
        }
    }
    return facts;
}

bool is_session_comment(std::string_view source, TSNode comment) {
    std::string text(node_text_view(source, comment));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("session") != std::string::npos || text.find("unlock") != std::string::npos;
}

SessionModesFacts SessionModesFactsCollector::collect(std::string_view source, TSNode root,
                                                      std::span<const TSNode> top_level,
                                                      const std::filesystem::path& path, MethodCallCache* calls) const {
    SessionModesFacts facts;
    if (path.filename() != EXTENSION_ENTRYPOINT_PACKAGE_PATH) return facts;
    MethodCallCache own;
    facts.disable_method_nodes =
        method_reachability(source, entrypoint_methods(source, top_level), {DISABLE_METHOD}, calls ? *calls : own);
    const auto previous = previous_named_siblings(root, facts.disable_method_nodes);
    for (size_t i = 0; i < facts.disable_method_nodes.size(); ++i) {
        const TSNode method = facts.disable_method_nodes[i];
        // A session comment right above the method, else as the first thing in its body.
        std::optional<TSNode> comment = session_comment(source, previous[i]);
        if (!comment) {
            auto body = field_child(method, "body");
            if (body) comment = session_comment(source, first_named_child(*body));
        }
        if (comment) facts.commented_disable_nodes.push_back(*comment);
    }
    return facts;
}

}  // namespace tolvar
