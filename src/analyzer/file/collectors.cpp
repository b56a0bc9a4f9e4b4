/*
 * Gathers the import records, top-level functions and identifier uses of one file from a single
 * pre-order walk. The walkers' visit methods pass on statements at depth 1 or identifier nodes,
 * and results build up in member state until take() moves them out, so take() belongs once, after
 * the walk. Names are copied out of the source, but the nodes kept in FunctionInfo need the syntax
 * tree to outlive them.
 */
#include "analyzer/file/collectors.hpp"

namespace tolvar {

namespace {

// Names of plain identifier parameters and of parameters with a default
// value; destructured and rest parameters contribute nothing.
std::vector<std::string> collect_params(std::string_view source, std::optional<TSNode> node) {
    // An index here need not be the parameter's position: `({a}, b)` yields only b, at index 0.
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
    // The key is moved only after the lookup above has used it.
    info = FunctionInfo{std::move(key), collect_params(source, field_child(node, "parameters")), node};
    return &info;
}

// The function declarations an export statement holds (default or named).
void collect_export(std::string_view source, TSNode stmt, DeclarationIndex& index) {
    for (TSNode child : named_children(stmt)) {
        if (has_type(child, "function_declaration")) collect_function(source, child, index.functions);
    }
}

}  // namespace

bool operator==(const IdentifierList& list, const std::vector<std::string>& names) {
    if (list.size() != names.size()) return false;
    for (size_t i = 0; i < names.size(); ++i)
        if (list[i] != names[i]) return false;
    return true;
}

void ImportWalker::look_at_statement(TSNode statement) {
    if (auto record = import_statement_record(source_, statement)) records_.push_back(std::move(*record));
}

std::vector<JSImport> ImportWalker::take() {
    std::vector<JSImport> legacy = legacy_.take();
    // Appended last, whatever their place in the source, so ES records stay in front.
    records_.insert(records_.end(), std::make_move_iterator(legacy.begin()), std::make_move_iterator(legacy.end()));
    records_.shrink_to_fit();
    return std::move(records_);
}

void IdentifierWalker::add(TSNode identifier) {
    std::string_view name = node_text_view(source_, identifier);
    // The size before the append is the new name's index: a, b, a gives names {a, b} and uses {0,
    // 1, 0}.
    auto [it, inserted] = ids_.try_emplace(name, static_cast<uint32_t>(list_.names_.size()));
    if (inserted) list_.names_.emplace_back(name);
    list_.uses_.push_back(it->second);
}

IdentifierList IdentifierWalker::take() {
    // Old ids would index names that are about to be moved away.
    ids_.clear();
    list_.names_.shrink_to_fit();
    list_.uses_.shrink_to_fit();
    return std::move(list_);
}

void DeclarationWalker::look_at_statement(const WalkStep& step) {
    if (step.type == "function_declaration")
        collect_function(source_, step.node, index_.functions);
    else if (step.type == "export_statement")
        collect_export(source_, step.node, index_);
}

}  // namespace tolvar
