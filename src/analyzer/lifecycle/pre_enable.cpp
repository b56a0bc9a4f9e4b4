#include "analyzer/lifecycle/pre_enable.hpp"

#include "analyzer/evidence.hpp"
#include "analyzer/lifecycle/base.hpp"
#include "ast/queries.hpp"

namespace tolvar {

namespace {

bool is_pre_enable_resource(std::string_view source, std::optional<TSNode> value, const NameSet& local_classes,
                            const ApiLifecycle& names) {
    if (!value) return false;
    auto entry = resource_from_node(source, *value, nullptr, local_classes, names);
    const ResourceKind* kind = entry ? std::get_if<ResourceKind>(&*entry) : nullptr;
    return kind && (*kind == ResourceKind::OBJECT || *kind == ResourceKind::SIGNAL || *kind == ResourceKind::SOURCE ||
                    *kind == ResourceKind::RESOURCE_REF);
}

// What the bodies do when they run, leaving out what they merely define.
std::vector<Evidence> pre_enable_evidence(std::string_view source, const std::filesystem::path& path,
                                          const PathMapper& mapper, const NameSet& local_classes,
                                          const std::vector<TSNode>& bodies, const ApiLifecycle& names) {
    std::vector<Evidence> found;
    for (TSNode body : bodies) {
        for (TSNode node : iter_immediate_nodes(body)) {
            std::string_view type = ts_node_type(node);
            bool evidence = false;
            if (type == "new_expression") {
                auto constructor = field_child(node, "constructor");
                PartList parts = constructor ? member_expression_parts(source, *constructor) : PartList{};
                evidence = !parts.empty() && (names.forbidden_new_prefixes.count(parts.front()) ||
                                              (parts.size() == 1 && local_classes.count(parts.front())));
            } else if (type == "call_expression") {
                std::string callee = callee_dotted_name(source, node);
                evidence = callee.ends_with(".connect") || names.source_add_names.count(callee);
            } else if (type == "variable_declarator") {
                evidence = is_pre_enable_resource(source, field_child(node, "value"), local_classes, names);
            } else if (type == "assignment_expression") {
                evidence = is_pre_enable_resource(source, field_child(node, "right"), local_classes, names);
            }
            if (evidence) found.push_back(node_evidence(path, source, node, mapper));
        }
    }
    return found;
}

}  // namespace

std::vector<Evidence> collect_pre_enable_evidence(std::string_view source, const std::filesystem::path& path,
                                                  TSNode root, const NameSet& local_classes, const MethodMap& methods,
                                                  const PathMapper& mapper, const ApiLifecycle& names,
                                                  MethodCallCache* calls) {
    std::vector<TSNode> bodies;
    for (TSNode statement : top_level_statements(root)) {
        std::string_view type = ts_node_type(statement);
        if (type != "export_statement" && type != "import_statement" && type != "class_declaration") {
            bodies.push_back(statement);
        }
    }
    if (is_entrypoint_file_name(path)) {
        MethodCallCache own;
        for (TSNode method : method_reachability(source, methods, {"constructor", "_init"}, calls ? *calls : own)) {
            if (auto body = field_child(method, "body")) bodies.push_back(*body);
        }
    }
    return pre_enable_evidence(source, path, mapper, local_classes, bodies, names);
}

}  // namespace tolvar
