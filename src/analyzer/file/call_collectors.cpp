#include "analyzer/file/call_collectors.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analyzer/spawn.hpp"
#include "ast/queries.hpp"

namespace tolvar {

namespace {

constexpr std::string_view STYLESHEET_FILE_NAME = "stylesheet.css";

}  // namespace

NameSet SpawnWrapperCollector::collect(std::string_view source, const DeclarationIndex& declarations,
                                       const CallIndex& calls) const {
    NameSet wrappers;
    bool any_params = false;
    for (const auto& [name, func] : declarations.functions) any_params = any_params || !func.params.empty();
    if (!any_params) return wrappers;

    // The launches whose argument vector is an identifier, by that identifier,
    // with the start of each call. The call index lists the file's calls in
    // walk order, so each list is ascending and a function asks it with one
    // search over its body's range instead of walking the body.
    const NameSet& spawn_calls = api_.subprocess.spawn_calls;
    // The last parts of the launch calls, a few names looked at for every
    // call of the file: a list compared by length first.
    std::vector<std::string_view> last_parts;
    for (const std::string& name : spawn_calls) last_parts.push_back(std::string_view(name).substr(name.rfind('.') + 1));
    auto may_launch = [&](std::string_view last) {
        return std::find(last_parts.begin(), last_parts.end(), last) != last_parts.end();
    };
    std::unordered_map<std::string_view, std::vector<uint32_t>> launches;
    for (const CallSite& site : calls.all_calls) {
        if (!may_launch(site.raw_callee.back())) continue;
        std::string name = site.raw_callee.joined();
        if (!spawn_calls.contains(name)) continue;
        std::optional<TSNode> argv = spawn_argv_arg(api_, name, call_arguments(site.node));
        if (argv && has_type(*argv, "identifier"))
            launches[node_text_view(source, *argv)].push_back(ts_node_start_byte(site.node));
    }
    if (launches.empty()) return wrappers;

    for (const auto& [name, func] : declarations.functions) {
        if (func.params.empty()) continue;
        auto it = launches.find(func.params.front());
        if (it == launches.end()) continue;
        std::optional<TSNode> body = field_child(func.node, "body");
        if (!body) continue;
        const std::vector<uint32_t>& starts = it->second;
        auto first = std::lower_bound(starts.begin(), starts.end(), ts_node_start_byte(*body));
        if (first != starts.end() && *first < ts_node_end_byte(*body)) wrappers.insert(name);
    }
    return wrappers;
}

NameSet StylesheetBindingCollector::collect(std::string_view source, const CallIndex& calls) const {
    // The candidate calls: a get_child whose first argument is the literal
    // file name. Only these can bind the stylesheet.
    std::unordered_set<const void*> candidates;
    const TSTree* tree = nullptr;
    for (const CallSite* site : calls.find_suffix("get_child")) {
        NodeList args = site->args();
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
