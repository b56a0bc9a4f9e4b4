#include "analyzer/file/call_collectors.hpp"

#include <string>
#include <unordered_set>

#include "analyzer/spawn.hpp"
#include "ast/queries.hpp"

namespace tolvar {

namespace {

constexpr std::string_view STYLESHEET_FILE_NAME = "stylesheet.css";

}  // namespace

NameSet SpawnWrapperCollector::collect(std::string_view source, const DeclarationIndex& declarations) const {
    NameSet wrappers;
    for (const auto& [name, func] : declarations.functions)
        if (is_wrapper(source, func)) wrappers.insert(name);
    return wrappers;
}

bool SpawnWrapperCollector::is_wrapper(std::string_view source, const FunctionInfo& func) const {
    if (func.params.empty()) return false;
    const std::string& argv_param = func.params.front();
    std::optional<TSNode> body = field_child(func.node, "body");
    if (!body) return false;

    const NameSet& spawn_calls = api_.subprocess.spawn_calls;
    for (TSNode node : iter_nodes(*body)) {
        if (!has_type(node, "call_expression")) continue;
        PartList callee = call_callee_parts(source, node);
        if (callee.empty()) continue;
        std::string name = join_parts(callee);
        if (!spawn_calls.contains(name)) continue;
        std::optional<TSNode> argv = spawn_argv_arg(api_, name, call_arguments(node));
        if (argv && has_type(*argv, "identifier") && node_text_view(source, *argv) == argv_param) return true;
    }
    return false;
}

NameSet StylesheetBindingCollector::collect(std::string_view source, const CallIndex& calls) const {
    // The candidate calls: a get_child whose first argument is the literal
    // file name. Only these can bind the stylesheet.
    std::unordered_set<const void*> candidates;
    const TSTree* tree = nullptr;
    for (const CallSite* site : calls.find_suffix("get_child")) {
        std::vector<TSNode> args = site->args();
        if (args.empty() || extract_literal_string(source, args.front()) != STYLESHEET_FILE_NAME) continue;
        candidates.insert(site->node.id);
        tree = site->node.tree;
    }
    NameSet bindings;
    if (candidates.empty()) return bindings;

    // A candidate binds a name when it is the whole value of a declarator.
    // One walk over the declarators finds them all; asking each call for its
    // parent would search down from the root once per call.
    for (TSNode node : iter_nodes(ts_tree_root_node(tree))) {
        if (!has_type(node, "variable_declarator")) continue;
        std::optional<TSNode> value = field_child(node, "value");
        if (!value || !candidates.contains(value->id)) continue;
        if (auto name = identifier_name(source, field_child(node, "name"))) bindings.insert(*name);
    }
    return bindings;
}

}  // namespace tolvar
