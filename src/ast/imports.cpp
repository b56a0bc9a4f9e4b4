#include "ast/imports.hpp"

#include <cstdint>
#include <set>
#include <tuple>
#include <unordered_set>

#include "ast/queries.hpp"

namespace tolvar {

namespace {

uint64_t range_key(TSNode node) {
    return (static_cast<uint64_t>(ts_node_start_byte(node)) << 32) | ts_node_end_byte(node);
}

}  // namespace

LegacyImportWalker::LegacyImportWalker(std::string_view source)
    // Every record comes from a chain whose first part is `imports`; a file
    // without the word (every ES-module file that uses only `import`) has none.
    : source_(source), imports_(source, "imports"), active_(!imports_.empty()) {}

void LegacyImportWalker::visit(const WalkStep& step) {
    if (!active_) return;
    // A node whose text does not hold `imports` holds no such chain, and
    // neither does anything below it (most of a file).
    if (step.type == "variable_declarator") {
        if (imports_.within(step.node)) declarator(step.node);
    } else if (step.type == "member_expression") {
        if (imports_.within(step.node)) member_expression(step.node);
    }
}

void LegacyImportWalker::declarator(TSNode node) {
    auto name = field_child(node, "name");
    auto value = field_child(node, "value");
    if (!name || !value) return;
    PartList chain = imports_chain(member_expression_part_nodes(*value));
    std::vector<std::string> bound = pattern_bound_names(source_, name);
    if (chain.size() == 2 && chain[0] == "imports" && chain[1] == "gi") {
        for (const auto& bound_name : bound) add("gi://" + bound_name, bound_name, node);
    }
    if (chain.size() >= 2 && chain[0] == "imports") {
        std::string module = join_parts(chain);
        if (bound.empty()) {
            add(module, chain.back(), node);
        } else {
            for (const auto& bound_name : bound) add(module, bound_name, node);
        }
    }
}

// The nested member expressions of one chain share its start, hence its line
// and its first two parts: only the outermost is examined, and the chain's
// inner levels are remembered so that the walk passes them by. This keeps
// long chains linear.
void LegacyImportWalker::member_expression(TSNode node) {
    if (inner_chain_levels_.erase(range_key(node)) > 0) return;
    std::vector<TSNode> levels;
    PartList chain = imports_chain(member_expression_part_nodes(node, levels));
    for (TSNode level : levels) inner_chain_levels_.insert(range_key(level));
    if (chain.size() >= 2 && chain[0] == "imports" &&
        (chain[1] == "lang" || chain[1] == "mainloop" || chain[1] == "byteArray")) {
        add("imports." + chain[1], chain[1], node);
    }
}

// The part list of a chain, given its part nodes, when it starts with
// `imports`; empty for any other, without copying the texts of other chains.
PartList LegacyImportWalker::imports_chain(const std::vector<TSNode>& part_nodes) const {
    if (part_nodes.empty() || node_text_view(source_, part_nodes[0]) != "imports") return {};
    PartList parts;
    for (TSNode part : part_nodes) parts.emplace_back(part_text_view(source_, part));
    return parts;
}

void LegacyImportWalker::add(const std::string& module, const std::string& name, TSNode node) {
    long long line = node_line(node);
    if (!seen_.emplace(line, module, name).second) return;
    records_.push_back(JSImport{module, {name}, line, node_text(source_, node)});
}

std::optional<JSImport> import_statement_record(std::string_view source, TSNode statement) {
    if (!has_type(statement, "import_statement") && !has_type(statement, "export_statement")) return std::nullopt;
    JSImport record;
    for (TSNode child : children(statement)) {
        std::string_view type = ts_node_type(child);
        if (type == "string") {
            record.module = strip_quote_chars(node_text(source, child));
        } else if (type == "identifier" || type == "named_imports" || type == "namespace_import") {
            record.names.push_back(node_text(source, child));
        }
    }
    record.line = node_line(statement);
    record.snippet = node_text(source, statement);
    return record;
}

std::vector<JSImport> imports_in_program(std::string_view source, TSNode root) {
    std::vector<JSImport> records;
    for (TSNode statement : named_children(root))
        if (auto record = import_statement_record(source, statement)) records.push_back(std::move(*record));
    return records;
}

std::vector<JSImport> legacy_imports_in_program(std::string_view source, TSNode root) {
    LegacyImportWalker walker(source);
    if (walker.active()) walk_nodes(root, walker);
    return walker.take();
}

std::vector<JSImport> dynamic_imports_in_program(std::string_view source, TSNode root) {
    std::vector<JSImport> records;
    for (TSNode node : iter_nodes(root)) {
        if (!has_type(node, "call_expression")) continue;
        auto function = field_child(node, "function");
        if (!function || !has_type(*function, "import")) continue;
        std::vector<TSNode> arguments = call_arguments(node);
        if (arguments.size() != 1 || !has_type(arguments[0], "string")) continue;
        records.push_back(
            JSImport{strip_quote_chars(node_text(source, arguments[0])), {}, node_line(node), node_text(source, node)});
    }
    return records;
}

}  // namespace tolvar
