#include "analyzer/file/collectors.hpp"

#include "ast/classes.hpp"

namespace tolvar {

namespace {

// Names of plain identifier parameters and of parameters with a default
// value; destructured and rest parameters contribute nothing.
std::vector<std::string> collect_params(std::string_view source, std::optional<TSNode> node) {
    std::vector<std::string> params;
    if (!node || !has_type(*node, "formal_parameters")) return params;
    for (TSNode child : named_children(*node)) {
        std::string_view type = ts_node_type(child);
        if (type == "identifier") {
            params.push_back(node_text(source, child));
        } else if (type == "assignment_pattern") {
            auto left = field_child(child, "left");
            if (left && has_type(*left, "identifier")) params.push_back(node_text(source, *left));
        }
    }
    return params;
}

const FunctionInfo* collect_function(std::string_view source, TSNode node, OrderedMap<FunctionInfo>& out) {
    auto name = field_child(node, "name");
    if (!name) return nullptr;
    std::string key = node_text(source, *name);
    FunctionInfo& info = out[key];
    info = FunctionInfo{key, collect_params(source, field_child(node, "parameters")), node};
    return &info;
}

OrderedMap<MethodInfo> collect_methods_from_body(std::string_view source, std::optional<TSNode> class_body) {
    OrderedMap<MethodInfo> methods;
    if (!class_body) return methods;
    for (TSNode child : named_children(*class_body)) {
        if (!has_type(child, "method_definition")) continue;
        auto name = field_child(child, "name");
        if (!name) continue;
        std::string key = node_text(source, *name);
        methods[key] = MethodInfo{key, collect_params(source, field_child(child, "parameters")), child};
    }
    return methods;
}

const ClassInfo* collect_class(std::string_view source, TSNode node, OrderedMap<ClassInfo>& out) {
    auto name = field_child(node, "name");
    if (!name) return nullptr;
    std::optional<TSNode> superclass = superclass_node(node);
    ClassInfo info;
    info.name = node_text(source, *name);
    if (superclass) {
        PartList parts = member_expression_parts(source, *superclass);
        if (!parts.empty()) info.superclass_parts.push_back(std::move(parts));
    }
    info.methods = collect_methods_from_body(source, child_by_type(node, "class_body"));
    info.node = node;
    ClassInfo& slot = out[info.name];
    slot = std::move(info);
    return &slot;
}

void collect_export(std::string_view source, TSNode stmt, DeclarationIndex& index) {
    bool is_default = child_by_type(stmt, "default").has_value();
    auto add_export = [&](const std::string& name, TSNode node) {
        std::string key = is_default ? "default" : name;
        if (!index.exports.contains(key)) index.exports[key] = node;
    };
    for (TSNode child : named_children(stmt)) {
        std::string_view type = ts_node_type(child);
        if (type == "function_declaration") {
            if (const FunctionInfo* info = collect_function(source, child, index.functions))
                add_export(info->name, child);
        } else if (type == "class" || type == "class_declaration") {
            if (const ClassInfo* info = collect_class(source, child, index.classes)) add_export(info->name, child);
        }
    }
}

}  // namespace

bool operator==(const IdentifierList& list, const std::vector<std::string>& names) {
    if (list.size() != names.size()) return false;
    for (size_t i = 0; i < names.size(); ++i)
        if (list[i] != names[i]) return false;
    return true;
}

void ImportWalker::visit(const WalkStep& step) {
    if (step.depth == 1)
        if (auto record = import_statement_record(source_, step.node)) records_.push_back(std::move(*record));
    legacy_.visit(step);
}

std::vector<JSImport> ImportWalker::take() {
    std::vector<JSImport> legacy = legacy_.take();
    records_.insert(records_.end(), std::make_move_iterator(legacy.begin()), std::make_move_iterator(legacy.end()));
    records_.shrink_to_fit();
    return std::move(records_);
}

void IdentifierWalker::visit(const WalkStep& step) {
    if (step.type != "identifier") return;
    std::string_view name = node_text_view(source_, step.node);
    auto [it, inserted] = ids_.try_emplace(name, static_cast<uint32_t>(list_.names_.size()));
    if (inserted) list_.names_.emplace_back(name);
    list_.uses_.push_back(it->second);
}

IdentifierList IdentifierWalker::take() {
    ids_ = {};
    list_.names_.shrink_to_fit();
    list_.uses_.shrink_to_fit();
    return std::move(list_);
}

void DeclarationWalker::visit(const WalkStep& step) {
    if (step.depth != 1) return;
    if (step.type == "function_declaration")
        collect_function(source_, step.node, index_.functions);
    else if (step.type == "class_declaration")
        collect_class(source_, step.node, index_.classes);
    else if (step.type == "export_statement")
        collect_export(source_, step.node, index_);
}

}  // namespace tolvar
