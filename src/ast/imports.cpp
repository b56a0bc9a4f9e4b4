#include "ast/imports.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "ast/queries.hpp"

namespace tolvar {

LegacyImportWalker::LegacyImportWalker(std::string_view source, const MemberChains& chains)
    // Every record comes from a chain whose first part is `imports`; a file
    // without the word (every ES-module file that uses only `import`) has none.
    : source_(source), chains_(chains), imports_(source, "imports"), active_(!imports_.empty()) {}

void LegacyImportWalker::look_at(const WalkStep& step) {
    // A node whose text does not hold `imports` holds no such chain, and
    // neither does anything below it (most of a file).
    if (const std::vector<ChainLevel>* chain = chains_.outermost()) {
        if (imports_.within(chain->front().member)) member_expression(*chain);
    }
    if (step.kind == NodeKind::VARIABLE_DECLARATOR) {
        if (imports_.within(step.node)) declarator(step.node);
    }
}

void LegacyImportWalker::declarator(TSNode node) {
    auto name = field_child(node, "name");
    auto value = field_child(node, "value");
    if (!name || !value) return;
    const NodeList part_nodes = member_expression_part_nodes(*value);
    const std::span<const TSNode> chain = imports_chain(part_nodes);
    if (chain.size() < 2) return;
    const std::vector<std::string> bound = pattern_bound_names(source_, name);
    if (chain.size() == 2 && part_text_view(source_, chain[1]) == "gi") {
        for (const auto& bound_name : bound) add("gi://" + bound_name, bound_name, node);
    }
    const std::string module = join_part_nodes(source_, chain);
    if (bound.empty()) {
        add(module, std::string(part_text_view(source_, chain.back())), node);
    } else {
        for (const auto& bound_name : bound) add(module, bound_name, node);
    }
}

// The nested member expressions of one chain share its start, hence its line
// and its first two parts: only the outermost is examined, which keeps long
// chains linear. A level that lacks a field ends the part list, and the level
// below it starts a list of its own, when its text still holds the word.
void LegacyImportWalker::member_expression(const std::vector<ChainLevel>& levels) {
    // A whole chain that starts at a name other than `imports` gives no
    // record: its part list is not made, which on a deep chain costs a look
    // at every level.
    const std::optional<TSNode>& innermost = levels.back().object;
    if (innermost && is_leaf_part(ts_node_type(*innermost)) && node_text_view(source_, *innermost) != "imports" &&
        std::all_of(levels.begin(), levels.end(),
                    [](const ChainLevel& level) { return level.object && level.property; }))
        return;
    for (std::size_t start = 0; start < levels.size();) {
        TSNode node = levels[start].member;
        if (start > 0 && !imports_.within(node)) break;
        std::size_t used = 0;
        const NodeList part_nodes = chain_part_nodes(levels.data() + start, levels.size() - start, used);
        const std::span<const TSNode> chain = imports_chain(part_nodes);
        if (chain.size() >= 2) {
            const std::string_view second = part_text_view(source_, chain[1]);
            if (second == "lang" || second == "mainloop" || second == "byteArray")
                add("imports." + std::string(second), std::string(second), node);
        }
        start += used;
    }
}

// The part nodes of a chain when it starts with `imports`; none for any
// other chain.
std::span<const TSNode> LegacyImportWalker::imports_chain(std::span<const TSNode> part_nodes) const {
    if (part_nodes.empty() || node_text_view(source_, part_nodes[0]) != "imports") return {};
    return part_nodes;
}

LegacyImportWalker::Key LegacyImportWalker::RecordKeys::key(std::size_t index) const {
    const JSImport& record = (*records)[index];
    return {record.line, *record.module, record.names.front()};
}

void LegacyImportWalker::add(const std::string& module, const std::string& name, TSNode node) {
    const long long line = node_line(node);
    if (seen_.contains(Key{line, module, name})) return;
    records_.push_back(JSImport{module, {name}, line, node_text(source_, node)});
    seen_.insert(records_.size() - 1);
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
    MemberChains chains;
    LegacyImportWalker walker(source, chains);
    if (walker.active()) walk_nodes(root, chains, walker);
    return walker.take();
}

std::vector<JSImport> dynamic_imports_in_program(std::string_view source, TSNode root) {
    std::vector<JSImport> records;
    for (TSNode node : iter_nodes(root)) {
        if (!has_type(node, "call_expression")) continue;
        auto function = field_child(node, "function");
        if (!function || !has_type(*function, "import")) continue;
        NodeList arguments = call_arguments(node);
        if (arguments.size() != 1 || !has_type(arguments[0], "string")) continue;
        records.push_back(
            JSImport{strip_quote_chars(node_text(source, arguments[0])), {}, node_line(node), node_text(source, node)});
    }
    return records;
}

}  // namespace tolvar
