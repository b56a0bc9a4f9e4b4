/*
 * Reads syntax nodes for the rest of the program: type names and kinds, source text, children and
 * fields, the parts of dotted member chains, and the nodes that run at load time or lie in a
 * block. Chains are unrolled either from a node or from ChainLevel records, and both ways end in
 * finish_part_nodes, so that they give the same parts. MemberChains, LoadTimeWalker and
 * BlockNodeWalker take one step of a pre-order walk at a time and rely on that order. Text views
 * refer to the caller's source and nodes to the caller's tree, so both must outlive what is
 * returned.
 */
#include "ast/queries.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "ast/syntax.hpp"

namespace tolvar {

namespace {

bool is_identifier_type(std::string_view type) {
    return type == "identifier" || type == "property_identifier" || type == "private_property_identifier";
}

}  // namespace

// A subscript counts as one part with its whole text, and so ends the way down a chain: `a[0].b`
// has the parts `a[0]` and `b`.
bool is_leaf_part(std::string_view type) {
    return is_identifier_type(type) || type == "this" || type == "subscript_expression";
}

bool has_type(TSNode node, std::string_view type) {
    if (is_null_node(node)) return false;
    // Compares without measuring the node's type name first.
    const char* name = ts_node_type(node);
    // The byte after the compared ones is read only when those matched, so it is still inside the
    // terminated name. Without that test "class" would match "class_body".
    return std::strncmp(name, type.data(), type.size()) == 0 && name[type.size()] == '\0';
}

namespace {

// The JavaScript grammar's symbol names, measured once; a walk reads one per
// node.
const std::vector<std::string_view>& symbol_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        const TSLanguage* language = js_language();
        const uint32_t count = ts_language_symbol_count(language);
        for (uint32_t symbol = 0; symbol < count; ++symbol) {
            const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(symbol));
            // A symbol without a name still takes a place, because the position in the list is the
            // symbol's number.
            out.emplace_back(name ? name : "");
        }
        return out;
    }();
    return names;
}

}  // namespace

std::string_view node_type(TSNode node) {
    const auto& names = symbol_names();
    const TSSymbol symbol = ts_node_symbol(node);
    // Symbol numbers mean something only within their own grammar, hence the language test. The
    // library's error symbol has a number beyond the table and is named by ts_node_type instead.
    if (symbol < names.size() && ts_node_language(node) == js_language()) return names[symbol];
    return ts_node_type(node);
}

std::span<const std::string_view> symbol_types() { return symbol_names(); }

std::span<const NodeKind> symbol_kinds() {
    static const std::vector<NodeKind> kinds = [] {
        static constexpr std::pair<std::string_view, NodeKind> NAMED[] = {
            {"identifier", NodeKind::IDENTIFIER},
            {"member_expression", NodeKind::MEMBER_EXPRESSION},
            {"call_expression", NodeKind::CALL_EXPRESSION},
            {"new_expression", NodeKind::NEW_EXPRESSION},
            {"assignment_expression", NodeKind::ASSIGNMENT_EXPRESSION},
            {"variable_declarator", NodeKind::VARIABLE_DECLARATOR},
            {"lexical_declaration", NodeKind::LEXICAL_DECLARATION},
            {"variable_declaration", NodeKind::VARIABLE_DECLARATION},
            {"import_statement", NodeKind::IMPORT_STATEMENT},
            {"export_statement", NodeKind::EXPORT_STATEMENT},
            {"expression_statement", NodeKind::EXPRESSION_STATEMENT},
            {"if_statement", NodeKind::IF_STATEMENT},
            {"statement_block", NodeKind::STATEMENT_BLOCK},
            {"class", NodeKind::CLASS},
            {"class_declaration", NodeKind::CLASS_DECLARATION},
            {"method_definition", NodeKind::METHOD_DEFINITION},
            {"function", NodeKind::FUNCTION},
            {"function_expression", NodeKind::FUNCTION_EXPRESSION},
            {"function_declaration", NodeKind::FUNCTION_DECLARATION},
            {"arrow_function", NodeKind::ARROW_FUNCTION},
            {"generator_function", NodeKind::GENERATOR_FUNCTION},
            {"generator_function_declaration", NodeKind::GENERATOR_FUNCTION_DECLARATION},
            {"string", NodeKind::STRING},
            {"regex", NodeKind::REGEX},
        };
        std::vector<NodeKind> out;
        // Goes through the names in symbol order, so one symbol number indexes both lists. Symbols
        // that share a name get the same kind: the keyword token `class` and the class expression
        // are both CLASS.
        for (std::string_view name : symbol_names()) {
            NodeKind kind = NodeKind::OTHER;
            for (const auto& [known, known_kind] : NAMED)
                if (name == known) kind = known_kind;
            out.push_back(kind);
        }
        return out;
    }();
    return kinds;
}

std::string_view builtin_symbol_type(TSSymbol symbol) {
    // Asks the library and not the table, which ends at the grammar's symbol count; the library
    // also names built-in symbols beyond it, such as the error symbol.
    const char* name = ts_language_symbol_name(js_language(), symbol);
    return name ? name : "";
}

std::string_view node_text_view(std::string_view source, TSNode node) {
    if (is_null_node(node)) return {};
    // Offsets are held within the source, in case it is shorter than the text that was parsed.
    // With 10 bytes of source, a node at 8 to 14 gives the last two bytes, and one at 12 to 14
    // gives an empty view. The start is limited first, because clamp needs its lower bound not to
    // exceed the upper.
    size_t start = std::min<size_t>(ts_node_start_byte(node), source.size());
    size_t end = std::clamp<size_t>(ts_node_end_byte(node), start, source.size());
    return source.substr(start, end - start);
}

std::string node_text(std::string_view source, TSNode node) { return std::string(node_text_view(source, node)); }

std::string strip_quote_chars(std::string_view text) {
    size_t start = text.find_first_not_of("'\"");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of("'\"");
    return std::string(text.substr(start, end - start + 1));
}

long long node_line(TSNode node) {
    if (is_null_node(node)) return 0;
    // Rows count from zero and lines from one, which leaves 0 free to mean a null node.
    return static_cast<long long>(ts_node_start_point(node).row) + 1;
}

NodeWalk::NodeWalk(TSNode root, bool named_only) { tolvar_tree_walk_init(&walk_, root, named_only); }

NodeWalk::~NodeWalk() { tolvar_tree_walk_free(&walk_); }

NodeWalk::NodeWalk(NodeWalk&& other) noexcept : current_(other.current_), skip_(other.skip_) {
    // The destructor still runs on the walk moved from, so this call has to leave `other` in a
    // state that tolvar_tree_walk_free accepts.
    tolvar_tree_walk_move(&walk_, &other.walk_);
}

NodeWalk iter_nodes(TSNode node) { return NodeWalk(node); }

NodeList children(TSNode node) {
    NodeList result;
    if (is_null_node(node)) return result;
    for_each_child(node, [&](TSNode child) {
        result.push_back(child);
        return true;
    });
    return result;
}

NodeList named_children(TSNode node) {
    NodeList result;
    if (is_null_node(node)) return result;
    for_each_child(node, [&](TSNode child) {
        if (ts_node_is_named(child)) result.push_back(child);
        return true;
    });
    return result;
}

std::optional<TSNode> field_child(TSNode node, Field field) {
    if (is_null_node(node)) return std::nullopt;
    TSNode child = tolvar_node_child_by_field_id(node, field.id());
    if (is_null_node(child)) return std::nullopt;
    return child;
}

std::optional<TSNode> child_by_type(TSNode node, std::string_view node_type) {
    std::optional<TSNode> found;
    for_each_child(node, [&](TSNode child) {
        if (node_type == ts_node_type(child)) found = child;
        // False stops the iteration, so the first match wins. Unnamed tokens are compared too.
        return !found;
    });
    return found;
}

std::optional<std::string> identifier_name(std::string_view source, std::optional<TSNode> node) {
    if (!node || is_null_node(*node) || !is_identifier_type(ts_node_type(*node))) return std::nullopt;
    return node_text(source, *node);
}

std::vector<std::string> pattern_bound_names(std::string_view source, std::optional<TSNode> node) {
    std::vector<std::string> names;
    if (!node || is_null_node(*node)) return names;
    // Pre-order over the named descendants that are reachable through named
    // children only; identifier-like nodes are leaves of the result.
    NodeWalk walk(*node);
    // The start node is taken as it is; the test for named nodes applies only below it. A plain
    // identifier therefore gives its own name, and `{a, b}` gives a and b.
    bool at_root = true;
    while (auto current = walk.next()) {
        if (!at_root && !ts_node_is_named(*current)) {
            walk.skip_children();
            continue;
        }
        at_root = false;
        std::string_view type = ts_node_type(*current);
        if (is_identifier_type(type) || type == "shorthand_property_identifier_pattern") {
            names.push_back(node_text(source, *current));
            walk.skip_children();
        }
    }
    return names;
}

namespace {

// Turns the parts gathered from the outermost level down (the properties,
// then the innermost part when there is one) around, so that the innermost
// comes first. A property that is not a name is dropped, and one that is a
// chain is unrolled (the grammar makes neither; a broken tree might).
NodeList finish_part_nodes(NodeList parts, bool leaf_found, bool leaf_properties) {
    // For `a.b.c` the parts arrive as c, b, a and leave as a, b, c.
    std::reverse(parts.begin(), parts.end());
    if (leaf_properties) return parts;
    NodeList kept;
    // After the turn the innermost part is at the front. It has passed is_leaf_part already, so
    // only the parts behind it are filtered.
    if (leaf_found) kept.push_back(parts.front());
    for (auto it = parts.begin() + (leaf_found ? 1 : 0); it != parts.end(); ++it) {
        if (is_leaf_part(ts_node_type(*it))) {
            kept.push_back(*it);
        } else if (has_type(*it, "member_expression")) {
            for (TSNode inner : member_expression_part_nodes(*it)) kept.push_back(inner);
        }
    }
    return kept;
}

}  // namespace

NodeList member_expression_part_nodes(TSNode node) {
    if (is_null_node(node)) return {};
    // Walk down the "object" fields of a chain, keeping the property of each
    // level and then the innermost part. Iterative, so a chain of any length
    // is safe.
    NodeList parts;
    bool leaf_found = false;
    bool leaf_properties = true;
    TSNode current = node;
    while (true) {
        std::string_view type = ts_node_type(current);
        if (is_leaf_part(type)) {
            parts.push_back(current);
            leaf_found = true;
            break;
        }
        // A chain that starts at anything else, such as a call, keeps only its properties:
        // `f().a.b` gives a and b.
        if (type != "member_expression") break;
        auto object = field_child(current, "object");
        auto property = field_child(current, "property");
        if (!object || !property) break;  // this level contributes nothing
        parts.push_back(*property);
        // Remembers whether any property needs filtering, so that the usual chain skips the second
        // pass in finish_part_nodes.
        leaf_properties = leaf_properties && is_leaf_part(ts_node_type(*property));
        current = *object;
    }
    return finish_part_nodes(std::move(parts), leaf_found, leaf_properties);
}

// Must give the parts that member_expression_part_nodes gives for the first level's member. `used`
// tells the caller how many levels were taken, so that it can start again below a level that lacks
// a field: when the third of five levels lacks one, the first two give parts, `used` is 3 and the
// next start is index 3. With at least one level `used` is at least 1, so a loop that advances by
// it ends.
NodeList chain_part_nodes(const ChainLevel* levels, std::size_t count, std::size_t& used) {
    NodeList parts;
    bool leaf_found = false;
    bool leaf_properties = true;
    used = count;
    for (std::size_t i = 0; i < count; ++i) {
        const ChainLevel& level = levels[i];
        if (!level.object || !level.property) {
            used = i + 1;
            break;
        }
        parts.push_back(*level.property);
        leaf_properties = leaf_properties && is_leaf_part(ts_node_type(*level.property));
        // Below the last level is what the chain starts at.
        if (i + 1 == count && is_leaf_part(ts_node_type(*level.object))) {
            parts.push_back(*level.object);
            leaf_found = true;
        }
    }
    return finish_part_nodes(std::move(parts), leaf_found, leaf_properties);
}

void read_chain_levels(TSNode outer, std::vector<ChainLevel>& levels) {
    levels.clear();
    for (TSNode member = outer;;) {
        // The outer member is recorded even when its fields are missing. The reference holds only
        // until the next emplace_back, so the next member is copied out before the loop comes
        // round.
        ChainLevel& level = levels.emplace_back(ChainLevel{member, field_child(member, "object"), std::nullopt});
        level.property = field_child(member, "property");
        if (!level.object || !has_type(*level.object, "member_expression")) break;
        member = *level.object;
    }
}

void MemberChains::descend(const WalkStep& step) {
    // The step is the object of the deepest level so far: an error-free
    // member expression's first child.
    levels_.back().object = step.node;
    if (step.kind == NodeKind::MEMBER_EXPRESSION) {
        levels_.push_back(ChainLevel{step.node, std::nullopt, std::nullopt});
        return;
    }
    descending_ = false;
    // The bottom of the chain is reached, so every object is known and only the properties are
    // left to look up. The chain is whole at the step of its innermost object, not at the step
    // where it began, which is why at_outermost_ is set here.
    for (ChainLevel& level : levels_) level.property = field_child(level.member, "property");
    at_outermost_ = true;
}

void MemberChains::meet(TSNode member) {
    if (!inner_levels_.empty()) {
        // These are the inner levels of a chain already read in one go, which must not start
        // chains of their own. The level met next is at the back: with three levels the ids go in
        // as 2, then 1.
        auto inner = std::find(inner_levels_.rbegin(), inner_levels_.rend(), member.id);
        if (inner != inner_levels_.rend()) {
            // A reverse iterator's base is one element further on, so it is stepped once to name
            // the element found.
            inner_levels_.erase(std::next(inner).base());
            return;
        }
    }
    // Without errors the levels can be gathered as the walk goes down. With errors the first child
    // need not be the object, so the levels are read through their fields at once.
    if (!ts_node_has_error(member)) {
        levels_.assign(1, ChainLevel{member, std::nullopt, std::nullopt});
        descending_ = true;
        return;
    }
    read_chain_levels(member, levels_);
    // The walk meets the inner levels next, outermost first.
    for (std::size_t i = levels_.size(); i-- > 1;) inner_levels_.push_back(levels_[i].member.id);
    at_outermost_ = true;
}

std::string_view part_text_view(std::string_view source, TSNode part) {
    std::string_view text = node_text_view(source, part);
    if (text.size() <= MAX_PART_TEXT_BYTES) return text;
    // The byte at the cut is the first one dropped. While it is a UTF-8 continuation byte the cut
    // moves back, so no character is split: when a two-byte character straddles the limit, the
    // view ends one byte short of it.
    std::size_t cut = MAX_PART_TEXT_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

PartList member_expression_parts(std::string_view source, TSNode node) {
    const NodeList nodes = member_expression_part_nodes(node);
    PartList parts;
    parts.reserve(nodes.size());
    for (TSNode part : nodes) parts.emplace_back(part_text_view(source, part));
    return parts;
}

std::optional<std::string> member_expression_property(std::string_view source, TSNode node) {
    // Read from the part nodes: only the one part returned is copied.
    const NodeList parts = member_expression_part_nodes(node);
    // Exactly two parts are needed: `this.a` gives a, while `this.a.b` gives nothing.
    if (parts.size() == 2 && part_text_view(source, parts[0]) == "this")
        return std::string(part_text_view(source, parts[1]));
    return std::nullopt;
}

PartList call_callee_parts(std::string_view source, TSNode node) {
    if (!has_type(node, "call_expression")) return {};
    auto function = field_child(node, "function");
    // A callee that starts at another call loses that start: `f().g()` gives only g, just as `g()`
    // does.
    return function ? member_expression_parts(source, *function) : PartList{};
}

std::string join_parts(const PartList& parts) {
    std::string name;
    for (const std::string& part : parts) {
        // The test is on the text so far and not on the position, so empty parts at the front
        // leave no leading dot.
        if (!name.empty()) name += '.';
        name += part;
    }
    return name;
}

std::string join_part_nodes(std::string_view source, std::span<const TSNode> parts) {
    std::string name;
    for (TSNode part : parts) {
        if (!name.empty()) name += '.';
        name += part_text_view(source, part);
    }
    return name;
}

std::string dotted_name(std::string_view source, TSNode node) {
    return join_part_nodes(source, member_expression_part_nodes(node));
}

bool part_nodes_end_with_member(std::string_view source, std::span<const TSNode> parts, std::string_view name) {
    // The joined text ends with "." + name when the last part is the name
    // and a part comes before it, or when the last part ends so itself (a
    // part with a dot inside). A shorter last part cannot make the ending:
    // the dot before it would have to be a letter of the name.
    if (parts.empty()) return false;
    const std::string_view last = part_text_view(source, parts.back());
    if (last == name) return parts.size() >= 2;
    // The size test keeps the index from going below zero. For "obj.show" and "show" it is 8 - 4 -
    // 1 = 3, the place of the dot.
    return last.size() > name.size() && last.ends_with(name) && last[last.size() - name.size() - 1] == '.';
}

std::string call_callee_name(std::string_view source, TSNode node) {
    if (!has_type(node, "call_expression")) return {};
    auto function = field_child(node, "function");
    return function ? dotted_name(source, *function) : std::string();
}

std::optional<std::string> assignment_target_this_property(std::string_view source, TSNode node) {
    // A compound assignment such as `this.a += 1` has a node type of its own in the grammar and
    // gives nothing.
    if (!has_type(node, "assignment_expression")) return std::nullopt;
    auto left = field_child(node, "left");
    return left ? member_expression_property(source, *left) : std::nullopt;
}

std::optional<std::string> variable_declarator_name(std::string_view source, TSNode node) {
    if (!has_type(node, "variable_declarator")) return std::nullopt;
    return identifier_name(source, field_child(node, "name"));
}

std::optional<TSNode> variable_declarator_value(TSNode node) {
    if (!has_type(node, "variable_declarator")) return std::nullopt;
    return field_child(node, "value");
}

PartList assigned_call_name(std::string_view source, TSNode node) {
    if (!has_type(node, "assignment_expression")) return {};
    auto right = field_child(node, "right");
    // A right side that is not a call gives an empty list, through the type test in
    // call_callee_parts.
    return right ? call_callee_parts(source, *right) : PartList{};
}

PartList assigned_new_target(std::string_view source, TSNode node) {
    if (!has_type(node, "assignment_expression")) return {};
    auto right = field_child(node, "right");
    if (!right || !has_type(*right, "new_expression")) return {};
    auto constructor = field_child(*right, "constructor");
    // For `x = new St.Icon()` the parts are St and Icon.
    return constructor ? member_expression_parts(source, *constructor) : PartList{};
}

std::vector<TSNode> top_level_statements(TSNode root) {
    // Keeps every named child, comments included, unlike declaring_statements.
    const NodeList statements = named_children(root);
    return {statements.begin(), statements.end()};
}

// Kinds whose inside LoadTimeWalker leaves out. A class counts as a whole, with its field
// initialisers and static blocks.
bool is_non_immediate_execution_node(NodeKind kind) {
    switch (kind) {
        case NodeKind::CLASS:
        case NodeKind::FUNCTION:
        case NodeKind::ARROW_FUNCTION:
        case NodeKind::CLASS_DECLARATION:
        case NodeKind::METHOD_DEFINITION:
        case NodeKind::GENERATOR_FUNCTION:
        case NodeKind::FUNCTION_EXPRESSION:
        case NodeKind::FUNCTION_DECLARATION:
        case NodeKind::GENERATOR_FUNCTION_DECLARATION: return true;
        default: return false;
    }
}

void LoadTimeWalker::look_at(const WalkStep& step) {
    blocked_depth_.reset();  // the walk has left what it blocked
    // Depth 1 is a direct child of the program. These statements are left out together with all
    // they hold, so nothing is recorded for them.
    if (step.depth == 1 && (step.kind == NodeKind::EXPORT_STATEMENT || step.kind == NodeKind::IMPORT_STATEMENT ||
                            step.kind == NodeKind::CLASS_DECLARATION)) {
        blocked_depth_ = step.depth;
        return;
    }
    if (body_node_kind(step.kind)) nodes_.push_back(step.node);
    // Blocks only what lies below: the function or class node itself has been offered to the list
    // just before.
    if (is_non_immediate_execution_node(step.kind)) blocked_depth_ = step.depth;
}

LoadTimeNodes load_time_nodes(TSNode root) {
    LoadTimeWalker walker;
    walk_nodes(root, walker);
    return walker.take();
}

std::optional<BlockNodes::Range> BlockNodes::within(TSNode block) const {
    const uint32_t start = ts_node_start_byte(block);
    // The binary search holds because the blocks are stored in the order a pre-order walk meets
    // them, which is by rising start byte. Blocks with the same start are told apart by node id.
    auto it = std::lower_bound(blocks_.begin(), blocks_.end(), start,
                               [](const Block& known, uint32_t byte) { return known.start_byte < byte; });
    for (; it != blocks_.end() && it->start_byte == start; ++it) {
        if (it->id != block.id) continue;
        // Also keeps away from nodes_, which does not exist until a first node is added. An empty
        // range means a known block without nodes; nullopt means a block that was not recorded.
        if (it->begin == it->end) return Range{};  // value-initialised iterators: an empty range
        return Range{nodes_->cbegin() + it->begin, nodes_->cbegin() + it->end};
    }
    return std::nullopt;
}

uint32_t BlockNodeWalker::size() const { return blocks_.nodes_ ? static_cast<uint32_t>(blocks_.nodes_->size()) : 0; }

void BlockNodeWalker::close_to(uint32_t depth) {
    // With blocks open at depths 2 and 4, a step at depth 3 closes only the deeper one.
    while (!open_.empty() && open_.back().depth >= depth) {
        blocks_.blocks_[open_.back().slot].end = size();
        open_.pop_back();
    }
}

void BlockNodeWalker::add(const WalkStep& step) {
    // Nodes outside every block are not kept. All blocks share one list, and an outer range covers
    // the inner ones: if the outer block opens at 0 and the inner at 2, with one node in the inner
    // and one after it, the ranges are 0 to 3 plus one, that is 0 to 4, and 2 to 3.
    if (!open_.empty()) {
        if (auto kind = body_node_kind(step.kind)) {
            // The entry one depth up belongs to the parent, so this tells whether the node stands
            // directly in an expression statement.
            const bool statement = step.depth > 0 && expression_statement_[step.depth - 1];
            if (!blocks_.nodes_) blocks_.nodes_.emplace();
            blocks_.nodes_->push_back({step.node, *kind, statement});
        }
    }
    if (step.kind == NodeKind::STATEMENT_BLOCK) {
        const uint32_t at = size();
        // Opened after the step's own node was handled, so a block never holds itself. The slot is
        // the index that the next push fills, so it must be read first; an index stays good when
        // the list grows, as a pointer would not.
        open_.push_back({blocks_.blocks_.size(), step.depth});
        blocks_.blocks_.push_back({step.node.id, ts_node_start_byte(step.node), at, at});
    }
}

BlockNodes BlockNodeWalker::take() {
    // Every depth is at least 0, so this closes all that is still open. Without it those blocks
    // would keep the end they were given on opening and look empty.
    close_to(0);
    blocks_.blocks_.shrink_to_fit();  // kept as long as the model
    return std::move(blocks_);
}

// The top-level queries see only statements of these types, so a new type they should find has to
// be added here too.
bool is_declaring_statement_type(std::string_view type) {
    return type == "import_statement" || type == "export_statement" || type == "class_declaration" ||
           type == "function_declaration" || type == "lexical_declaration" || type == "variable_declaration";
}

std::vector<TSNode> declaring_statements(TSNode root) {
    std::vector<TSNode> statements;
    for_each_child(root, [&](TSNode child) {
        if (is_declaring_statement_type(ts_node_type(child))) statements.push_back(child);
        return true;
    });
    return statements;
}

WordPlaces::WordPlaces(std::string_view text, std::string_view word) : word_size_(word.size()) {
    // An empty word would be found at every position.
    if (word.empty()) return;
    // Searching on from the next byte also finds overlapping places and leaves starts_ in rising
    // order, which the binary search in `within` needs.
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
        starts_.push_back(at);
}

bool WordPlaces::within(TSNode node) const {
    // Only the first place at or after the node's start needs testing, since later ones end later.
    // A 7-byte word at 10 ends at 17, so it is within a node at 8 to 20 but not one at 8 to 16.
    // This is a test on text alone: a hit may lie in a comment, a string or a longer name.
    auto at = std::lower_bound(starts_.begin(), starts_.end(), std::size_t{ts_node_start_byte(node)});
    return at != starts_.end() && *at + word_size_ <= ts_node_end_byte(node);
}

NodeList call_arguments(TSNode node) {
    auto arguments = field_child(node, "arguments");
    return arguments ? named_children(*arguments) : NodeList{};
}

NodeList call_arguments_without_comments(TSNode node) {
    NodeList arguments = call_arguments(node);
    // Comments are named nodes, so they would otherwise shift the positions and the count of the
    // arguments.
    arguments.erase_if([](TSNode argument) { return has_type(argument, "comment"); });
    return arguments;
}

NodeList array_elements(TSNode node) {
    if (!has_type(node, "array")) return {};
    // Comments are included and holes leave no node, so a position in this list need not be the
    // array index: `[a, , b]` gives two nodes.
    return named_children(node);
}

}  // namespace tolvar
