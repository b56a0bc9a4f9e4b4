/*
 * Picks out the syntax nodes that count as work done before enable() and turns each into evidence.
 * The collector feeds load-time nodes, then the nodes of constructor-reachable bodies in entry
 * files, through one shared filter that judges a node by its type. Declarations and assignments
 * are judged by the value they hold, calls and `new` expressions by the name they use.
 */
#include "analyzer/lifecycle/pre_enable.hpp"

#include "analyzer/evidence.hpp"
#include "analyzer/lifecycle/base.hpp"
#include "ast/queries.hpp"

namespace tolvar {

namespace {

// A missing value, as in `let x;`, holds nothing. Containers, signal managers and values read from
// a field don't count either, so `kind` stays null for an entry that is a FieldRef.
bool is_pre_enable_resource(std::string_view source, std::optional<TSNode> value, const NameSet& local_classes,
                            const ApiLifecycle& names) {
    if (!value) return false;
    auto entry = resource_from_node(source, *value, nullptr, local_classes, names);
    const ResourceKind* kind = entry ? std::get_if<ResourceKind>(&*entry) : nullptr;
    return kind && (*kind == ResourceKind::OBJECT || *kind == ResourceKind::SIGNAL || *kind == ResourceKind::SOURCE ||
                    *kind == ResourceKind::RESOURCE_REF);
}

// Whether a node that runs is work done before enable().
bool is_pre_enable_work(std::string_view source, TSNode node, std::string_view type, const NameSet& local_classes,
                        const ApiLifecycle& names) {
    if (type == "new_expression") {
        auto constructor = field_child(node, "constructor");
        PartList parts = constructor ? member_expression_parts(source, *constructor) : PartList{};
        // The emptiness test must come first, since front() needs an element. A local class
        // matches only as a bare name: with `Foo` local, `new Foo()` counts, but `new ns.Foo()`
        // counts only if `ns` is a forbidden prefix.
        return !parts.empty() && (names.forbidden_new_prefixes.count(parts.front()) ||
                                  (parts.size() == 1 && local_classes.count(parts.front())));
    }
    if (type == "call_expression") {
        auto function = field_child(node, "function");
        if (!function) return false;
        // A plain name is its own dotted name; most calls are of one.
        if (has_type(*function, "identifier")) return names.source_add_names.count(node_text_view(source, *function));
        std::string callee = dotted_name(source, *function);
        // The leading dot demands a receiver: `obj.connect` matches, `obj.connectObject` doesn't.
        return callee.ends_with(".connect") || names.source_add_names.count(callee);
    }
    if (type == "variable_declarator")
        return is_pre_enable_resource(source, field_child(node, "value"), local_classes, names);
    if (type == "assignment_expression")
        return is_pre_enable_resource(source, field_child(node, "right"), local_classes, names);
    return false;
}

}  // namespace

std::vector<Evidence> collect_pre_enable_evidence(std::string_view source, const std::filesystem::path& path,
                                                  const LoadTimeNodes& load_time, const NameSet& local_classes,
                                                  const MethodMap& methods, const PathMapper& mapper,
                                                  const ApiLifecycle& names, MethodCallCache* calls) {
    std::vector<Evidence> found;
    std::optional<std::string> package_path;  // made once, for the first evidence
    // Filtering comes before the path is made, so a file without such work never pays for the
    // mapping.
    auto add = [&](TSNode node, std::string_view type) {
        if (!is_pre_enable_work(source, node, type, local_classes, names)) return;
        if (!package_path) package_path = mapper.package_path(path);
        found.push_back(node_evidence(*package_path, source, node));
    };
    for (TSNode node : load_time) add(node, ts_node_type(node));
    if (is_entrypoint_file_name(path)) {
        // Stands in when the caller passes no cache, and is dropped after this file.
        MethodCallCache own;
        for (TSNode method : method_reachability(source, methods, constructor_start_names(), calls ? *calls : own)) {
            if (auto body = field_child(method, "body")) for_each_immediate_node(*body, add);
        }
    }
    return found;
}

}  // namespace tolvar
