#pragma once
// Small queries over JavaScript syntax trees: node text and line, the pre-order
// walk, part lists of access chains and the field lookups the analyser needs.
// Every query is a pure function of the source text and a node; none fails on
// any tree (ERROR and missing nodes included) and a null node counts as absent.

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "ast/tree_walk.h"

namespace tolvar {

// Whether the node is the null node, as ts_node_is_null tells, without a call
// into the runtime for the test of one pointer.
inline bool is_null_node(TSNode node) { return node.id == nullptr; }

// A dotted access chain: `this._settings.connect` is {"this", "_settings", "connect"}.
using PartList = std::vector<std::string>;

// One call, for rules that report calls by their dotted callee.
struct JSCall {
    std::string callee;
    long long line = 0;
    std::string snippet;
    bool operator==(const JSCall&) const = default;
};

// Whether the node is present and of the given type.
bool has_type(TSNode node, std::string_view type);

// ts_node_type of a non-null node as a view, its length known without
// measuring the name.
std::string_view node_type(TSNode node);

// The bytes [start_byte, end_byte) of the UTF-8 source; empty for a null node.
std::string node_text(std::string_view source, TSNode node);

// The same slice as a view into the source, without copying.
std::string_view node_text_view(std::string_view source, TSNode node);

// The text with every leading and trailing quote character (' or ") removed.
std::string strip_quote_chars(std::string_view text);

// 1-based line of the node's start.
long long node_line(TSNode node);

// Lazy depth-first pre-order walk over a node and all its descendants, named
// and anonymous, in source order. Iterative (an explicit stack, no
// recursion), so any nesting depth is safe; stopping early costs nothing
// further.
//
//     for (TSNode n : iter_nodes(root)) { if (...) break; }
//
// or, with control over the walk:
//
//     NodeWalk walk(root);
//     while (auto n = walk.next()) { ... walk.skip_children(); ... }
class NodeWalk {
public:
    // With named_only, the walk passes by anonymous nodes other than the
    // root, still going below them.
    explicit NodeWalk(TSNode root, bool named_only = false);
    ~NodeWalk();
    NodeWalk(NodeWalk&& other) noexcept;
    NodeWalk& operator=(NodeWalk&&) = delete;
    NodeWalk(const NodeWalk&) = delete;
    NodeWalk& operator=(const NodeWalk&) = delete;

    // The next node of the walk; absent once the walk is over.
    std::optional<TSNode> next() {
        if (!step()) return std::nullopt;
        return current_.node;
    }
    // Moves to the next node; false once the walk is over. The node, its
    // depth, symbol and namedness are then read from current().
    bool step() { return tolvar_tree_walk_next(&walk_, std::exchange(skip_, false), &current_); }
    const TolvarWalkNode& current() const { return current_; }
    // Do not descend into the node last returned by next().
    void skip_children() { skip_ = true; }
    // Depth of the node last returned by next(), the root being 0.
    uint32_t depth() const { return current_.depth; }

    struct End {};
    class Iterator {
    public:
        using value_type = TSNode;
        using difference_type = std::ptrdiff_t;
        explicit Iterator(NodeWalk* walk) : walk_(walk) { advance(); }
        TSNode operator*() const { return walk_->current_.node; }
        Iterator& operator++() {
            advance();
            return *this;
        }
        bool operator==(End) const { return done_; }

    private:
        void advance() { done_ = !walk_->step(); }
        NodeWalk* walk_;
        bool done_ = false;
    };
    Iterator begin() { return Iterator(this); }
    End end() { return {}; }

private:
    TolvarTreeWalk walk_;  // set up by the constructor
    TolvarWalkNode current_{};
    bool skip_ = false;
};

// The type names of the grammar's symbols, by symbol, as node_type gives
// them for nodes; symbol_type looks one up, the runtime's own symbols (ERROR)
// included.
std::span<const std::string_view> symbol_types();
std::string_view builtin_symbol_type(TSSymbol symbol);
inline std::string_view symbol_type(std::span<const std::string_view> types, TSSymbol symbol) {
    return symbol < types.size() ? types[symbol] : builtin_symbol_type(symbol);
}

NodeWalk iter_nodes(TSNode node);

// The node types the visitors of a walk look for, so that a node's type is
// told apart from them by one look-up in a table, not by comparing names;
// every other type is OTHER.
enum class NodeKind : uint8_t {
    OTHER,
    IDENTIFIER,
    MEMBER_EXPRESSION,
    CALL_EXPRESSION,
    NEW_EXPRESSION,
    ASSIGNMENT_EXPRESSION,
    VARIABLE_DECLARATOR,
    LEXICAL_DECLARATION,
    VARIABLE_DECLARATION,
    IMPORT_STATEMENT,
    EXPORT_STATEMENT,
    EXPRESSION_STATEMENT,
    IF_STATEMENT,
    STATEMENT_BLOCK,
    CLASS,
    CLASS_DECLARATION,
    METHOD_DEFINITION,
    FUNCTION,
    FUNCTION_EXPRESSION,
    FUNCTION_DECLARATION,
    ARROW_FUNCTION,
    GENERATOR_FUNCTION,
    GENERATOR_FUNCTION_DECLARATION,
    STRING,
    REGEX,
};
// The kinds of the grammar's symbols, by symbol; symbol_kind looks one up, the
// runtime's own symbols (ERROR) included.
std::span<const NodeKind> symbol_kinds();
inline NodeKind symbol_kind(std::span<const NodeKind> kinds, TSSymbol symbol) {
    return symbol < kinds.size() ? kinds[symbol] : NodeKind::OTHER;
}
// The kind of a node's type (of what ts_node_type names).
inline NodeKind node_kind(TSNode node) { return symbol_kind(symbol_kinds(), ts_node_symbol(node)); }

// One node of a pre-order walk, as a visitor of walk_nodes is fed it.
struct WalkStep {
    TSNode node;
    std::string_view type;  // node_type(node)
    uint32_t depth;         // the walk's root is 0
    NodeKind kind;          // of `type`
};

// Feeds every node of one pre-order walk from `root` to each visitor in turn
// (`visitor.visit(step)`): visitors that would each walk the whole tree share
// one walk, and a node's type is read once for all of them.
template <typename... Visitors> void walk_nodes(TSNode root, Visitors&... visitors) {
    const auto types = symbol_types();
    const auto kinds = symbol_kinds();
    NodeWalk walk(root);
    while (walk.step()) {
        const TolvarWalkNode& node = walk.current();
        const WalkStep step{node.node, symbol_type(types, node.symbol), node.depth, symbol_kind(kinds, node.symbol)};
        (visitors.visit(step), ...);
    }
}

// walk_nodes for visitors that look only at named nodes of code: the
// anonymous ones (keywords and punctuation, a good part of every file) are
// stepped over, their children, if any, still visited; the insides of string
// and regular-expression literals (quotes, fragments, escapes, flags) are not
// visited at all, the literals themselves are. A visitor gives the same
// result from either walk when it ignores anonymous nodes and what lies
// inside such literals, and reads depths only to compare them with those of
// named nodes.
template <typename... Visitors> void walk_named_nodes(TSNode root, Visitors&... visitors) {
    const auto types = symbol_types();
    const auto kinds = symbol_kinds();
    NodeWalk walk(root, true);
    while (walk.step()) {
        const TolvarWalkNode& node = walk.current();
        if (!node.named) continue;  // the root
        const WalkStep step{node.node, symbol_type(types, node.symbol), node.depth, symbol_kind(kinds, node.symbol)};
        (visitors.visit(step), ...);
        if (step.kind == NodeKind::STRING || step.kind == NodeKind::REGEX) walk.skip_children();
    }
}

// Calls visit(child) for the children (named and anonymous) of a node in
// order, until it returns false.
template <typename Visit> void for_each_child(TSNode node, Visit&& visit) {
    NodeWalk walk(node);
    if (!walk.step()) return;
    while (walk.step()) {
        walk.skip_children();
        if (!visit(walk.current().node)) return;
    }
}

// A list of nodes: the part nodes of a chain, the children of a node, the
// arguments of a call. Nearly every such list is short: up to INLINE nodes
// are held in place, so making one allocates nothing.
class NodeList {
public:
    static constexpr std::size_t INLINE = 8;

    NodeList() = default;
    NodeList(std::initializer_list<TSNode> nodes) {
        for (TSNode node : nodes) push_back(node);
    }

    void push_back(TSNode node) {
        if (!spilled_ && size_ < INLINE) {
            inline_[size_++] = node;
            return;
        }
        if (!spilled_) {
            heap_.assign(inline_.begin(), inline_.begin() + size_);
            spilled_ = true;
        }
        heap_.push_back(node);
        ++size_;
    }
    const TSNode* begin() const { return spilled_ ? heap_.data() : inline_.data(); }
    const TSNode* end() const { return begin() + size_; }
    TSNode* begin() { return spilled_ ? heap_.data() : inline_.data(); }
    TSNode* end() { return begin() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const TSNode& operator[](std::size_t i) const { return begin()[i]; }
    const TSNode& at(std::size_t i) const {
        if (i >= size_) throw std::out_of_range("node list index");
        return begin()[i];
    }
    // Drops the nodes for which pred(node) holds, keeping the others' order.
    template <typename Pred> void erase_if(Pred pred) {
        size_ = static_cast<std::size_t>(std::remove_if(begin(), end(), pred) - begin());
        if (spilled_) heap_.resize(size_);
    }
    const TSNode& front() const { return begin()[0]; }
    const TSNode& back() const { return begin()[size_ - 1]; }
    operator std::span<const TSNode>() const { return {begin(), size_}; }  // NOLINT: read as a span

private:
    std::array<TSNode, INLINE> inline_{};
    std::vector<TSNode> heap_;
    std::size_t size_ = 0;
    bool spilled_ = false;
};

// All children (named and anonymous) in order; the named ones only.
NodeList children(TSNode node);
NodeList named_children(TSNode node);

// The JavaScript grammar's field names, by field id (0 stands for none).
inline constexpr std::string_view JS_FIELD_NAMES[] = {
    "",          "alias",       "alternative", "argument",    "arguments", "attribute",      "body",      "close_tag",
    "condition", "consequence", "constructor", "declaration", "decorator", "finalizer",      "flags",     "function",
    "handler",   "increment",   "index",       "initializer", "key",       "kind",           "label",     "left",
    "member",    "name",        "object",      "open_tag",    "operator",  "optional_chain", "parameter", "parameters",
    "pattern",   "property",    "right",       "source",      "value"};

// A field of the grammar, named in the code: its id is found when the
// program is compiled, and a name the grammar lacks does not compile.
class Field {
public:
    consteval Field(const char* name) : id_(lookup(name)) {}  // NOLINT: made from literals
    TSFieldId id() const { return id_; }

private:
    static consteval TSFieldId lookup(std::string_view name) {
        for (std::size_t id = 1; id < std::size(JS_FIELD_NAMES); ++id)
            if (JS_FIELD_NAMES[id] == name) return static_cast<TSFieldId>(id);
        throw "not a field of the JavaScript grammar";
    }
    TSFieldId id_;
};

// The child stored under a field; absent when there is none.
std::optional<TSNode> field_child(TSNode node, Field field);

// The first child (named or anonymous) of the given type.
std::optional<TSNode> child_by_type(TSNode node, std::string_view node_type);

// The node's text when it is an identifier, property identifier or private
// property identifier.
std::optional<std::string> identifier_name(std::string_view source, std::optional<TSNode> node);

// Every identifier-like leaf below a binding pattern, in order (keys and
// default values included: `{a: b}` gives a, b).
std::vector<std::string> pattern_bound_names(std::string_view source, std::optional<TSNode> node);

// The part list of an access chain; empty when the node is not a chain. A
// part is the text of an identifier, `this`, or a whole subscript expression
// (brackets included); `foo().bar` gives bar, `a[0].b` gives a[0], b.
PartList member_expression_parts(std::string_view source, TSNode node);

// Whether nodes of this type end a chain with one part of their own (names,
// `this`, subscripts): such a node's part list is the node alone.
bool is_leaf_part(std::string_view type);

// The nodes whose texts make the part list, in the same order; lets a caller
// look at a few parts of a chain without copying all their texts.
NodeList member_expression_part_nodes(TSNode node);

// One level of a member-expression chain: the member expression and its
// "object" and "property" fields, either of which a broken tree may lack.
struct ChainLevel {
    TSNode member;
    std::optional<TSNode> object;
    std::optional<TSNode> property;
};

// Replaces `levels` with those of the chain from `outer` down its objects,
// outermost first, while the object is a member expression.
void read_chain_levels(TSNode outer, std::vector<ChainLevel>& levels);

// The part nodes of the chain whose levels, outermost first, are given, as
// member_expression_part_nodes gives them for the first level. They stop at
// the first level that lacks a field, and `used` gets how many levels they
// cover, that one included.
NodeList chain_part_nodes(const ChainLevel* levels, std::size_t count, std::size_t& used);

// The member-expression chains of one pre-order walk, each read once for
// every visitor of the walk that needs it. Fed every step before the other
// visitors. A pre-order walk goes down a chain's objects first: it meets the
// outermost member expression, then each inner level, then the innermost
// object. So a chain without errors is taken from the walk as it goes down,
// and is handed out at the step of its innermost object, once its
// properties are read; no level's object is looked up in the tree. A chain
// with an error below it may not be laid out as the grammar says: it is
// read from the tree at its outermost member expression and handed out
// there. Either way the walk's other visitors meet the inner levels after
// the chain is read and pass them by, so a chain of any depth is read once,
// and chains are handed out in the order of their outermost member
// expressions.
class MemberChains {
public:
    void visit(const WalkStep& step) {
        at_outermost_ = false;
        if (descending_) {
            descend(step);
        } else if (step.kind == NodeKind::MEMBER_EXPRESSION) {
            meet(step.node);
        }
    }
    // The levels of the chain handed out at the current step, outermost
    // first; null at any other step. The chain's outermost member
    // expression is the first level's, which the walk met at this step or
    // just before the levels below it.
    const std::vector<ChainLevel>* outermost() const { return at_outermost_ ? &levels_ : nullptr; }

private:
    // The walk's step while it goes down a chain.
    void descend(const WalkStep& step);
    // A member expression met outside a chain being gone down.
    void meet(TSNode member);

    // Inner levels of the chains read from the tree, until the walk meets
    // them; the next one last.
    std::vector<const void*> inner_levels_;
    std::vector<ChainLevel> levels_;
    bool descending_ = false;  // levels_ is a chain the walk is going down
    bool at_outermost_ = false;
};

// The text of one part of a chain as parts are compared and stored: the
// node's text, cut to MAX_PART_TEXT_BYTES on a code-point boundary. Only a
// subscript part can be that long, and then it holds every chain nested in
// its index; keeping whole texts would cost the square of the nesting depth.
// No name the analyser looks for comes near the cut.
inline constexpr std::size_t MAX_PART_TEXT_BYTES = 1024;
std::string_view part_text_view(std::string_view source, TSNode part);

// X for `this.X`; absent for any other chain.
std::optional<std::string> member_expression_property(std::string_view source, TSNode node);

// Part list of a call's "function" field; empty for anything but a call.
PartList call_callee_parts(std::string_view source, TSNode node);
// The parts joined with "." ("GLib.spawn_sync").
std::string join_parts(const PartList& parts);

// The parts of an access chain joined with "." (`getObj().connect` gives
// "connect"); empty when the node is not a chain. Joined from the part nodes,
// without a list of texts first.
std::string dotted_name(std::string_view source, TSNode node);
// The callee's parts joined with "." ("GLib.spawn_sync"); empty when none or
// for anything but a call.
std::string call_callee_name(std::string_view source, TSNode node);
// The texts of part nodes (see member_expression_part_nodes) joined with ".",
// as dotted_name joins them.
std::string join_part_nodes(std::string_view source, std::span<const TSNode> parts);
// Whether the part nodes' texts, joined with ".", end with "." and then
// `name`, a name without a dot; found from the last part, without joining
// them.
bool part_nodes_end_with_member(std::string_view source, std::span<const TSNode> parts, std::string_view name);

// X for an assignment `this.X = ...`.
std::optional<std::string> assignment_target_this_property(std::string_view source, TSNode node);

// Name of a declarator's plain identifier (absent for a destructuring pattern).
std::optional<std::string> variable_declarator_name(std::string_view source, TSNode node);

// A declarator's initialiser.
std::optional<TSNode> variable_declarator_value(TSNode node);

// Callee parts of the call on the right of an assignment `x = f()`.
PartList assigned_call_name(std::string_view source, TSNode node);

// Constructor parts of the `new` expression on the right of an assignment.
PartList assigned_new_target(std::string_view source, TSNode node);

// Named children of the root (comments included).
std::vector<TSNode> top_level_statements(TSNode root);

// Node types whose bodies do not run when the code around them runs.
inline constexpr std::string_view NON_IMMEDIATE_EXECUTION_NODES[] = {"class",
                                                                     "function",
                                                                     "arrow_function",
                                                                     "class_declaration",
                                                                     "method_definition",
                                                                     "generator_function",
                                                                     "function_expression",
                                                                     "function_declaration",
                                                                     "generator_function_declaration"};
bool is_non_immediate_execution_node(NodeKind kind);

// The nodes that run when a module is loaded and may create or connect
// something: `new` expressions, calls, variable declarators and assignments,
// in pre-order, outside the top-level statements that only import, export
// or declare a class, and outside the bodies of functions, methods and
// classes. Fed the steps of a walk from the program, as walk_nodes or
// walk_named_nodes makes them.
// A file of top-level calls has millions of them: the list grows in chunks,
// never copied as a doubling array would be.
using LoadTimeNodes = std::deque<TSNode>;
class LoadTimeWalker {
public:
    void visit(const WalkStep& step) {
        if (!blocked_depth_ || step.depth <= *blocked_depth_) look_at(step);
    }
    LoadTimeNodes take() { return std::move(nodes_); }

private:
    void look_at(const WalkStep& step);

    std::optional<uint32_t> blocked_depth_;  // nothing below a node at this depth runs
    LoadTimeNodes nodes_;
};

// The nodes of LoadTimeWalker for a whole program, from a walk of their own.
LoadTimeNodes load_time_nodes(TSNode root);

// The nodes of a function or method body that the lifecycle collections look
// at: variable declarators, assignments, calls and `new` expressions, each
// with its kind and whether its parent is an expression statement (a call
// whose result is dropped).
enum class BodyNodeKind : uint8_t { DECLARATOR, ASSIGNMENT, CALL, NEW };
inline std::optional<BodyNodeKind> body_node_kind(NodeKind kind) {
    switch (kind) {
        case NodeKind::CALL_EXPRESSION: return BodyNodeKind::CALL;
        case NodeKind::VARIABLE_DECLARATOR: return BodyNodeKind::DECLARATOR;
        case NodeKind::ASSIGNMENT_EXPRESSION: return BodyNodeKind::ASSIGNMENT;
        case NodeKind::NEW_EXPRESSION: return BodyNodeKind::NEW;
        default: return std::nullopt;
    }
}
inline constexpr uint32_t NO_CALLEE_KEY = UINT32_MAX;
struct BodyNode {
    TSNode node;
    BodyNodeKind kind;
    bool statement = false;
    // For a call whose file model is built: the model's key of its callee as
    // written (an id of the model's part trie), so that readers need not
    // read the callee from the tree again. NO_CALLEE_KEY when not known.
    uint32_t callee_key = NO_CALLEE_KEY;
};

// The BodyNodes below the statement blocks of a file, in pre-order, each
// listed once however many blocks hold it, and the run of the list that each
// block holds: a body's nodes are found without walking it again.
class BlockNodes {
public:
    using List = std::deque<BodyNode>;  // grows in chunks, never copied
    // A run of the list, for range-for. (Not std::ranges::subrange: clang
    // does not accept that type over this standard library's deque.)
    struct Range {
        List::const_iterator first{};
        List::const_iterator last{};
        List::const_iterator begin() const { return first; }
        List::const_iterator end() const { return last; }
    };

    // The nodes below the block, in pre-order; absent when the node is not
    // one of the file's statement blocks.
    std::optional<Range> within(TSNode block) const;

    // Calls `key(node)` for each call of the list, in pre-order, and keeps
    // what it returns as that call's callee_key.
    template <typename Key> void set_callee_keys(Key&& key) {
        if (!nodes_) return;
        for (BodyNode& node : *nodes_)
            if (node.kind == BodyNodeKind::CALL) node.callee_key = key(node.node);
    }

private:
    friend class BlockNodeWalker;
    struct Block {
        const void* id;
        uint32_t start_byte;
        uint32_t begin;  // its run of nodes_
        uint32_t end;
    };
    std::optional<List> nodes_;  // made with the first node: most files have few
    std::vector<Block> blocks_;  // in pre-order, so by start byte
};

// Fills BlockNodes from the steps of a walk from the program, as walk_nodes
// or walk_named_nodes makes them.
class BlockNodeWalker {
public:
    void visit(const WalkStep& step) {
        if (!open_.empty() && open_.back().depth >= step.depth) close_to(step.depth);
        if (expression_statement_.size() <= step.depth) expression_statement_.resize(step.depth + 1);
        expression_statement_[step.depth] = step.kind == NodeKind::EXPRESSION_STATEMENT;
        if ((!open_.empty() && body_node_kind(step.kind)) || step.kind == NodeKind::STATEMENT_BLOCK) add(step);
    }
    BlockNodes take();

private:
    // A body node inside a block, or a block.
    void add(const WalkStep& step);
    void close_to(uint32_t depth);
    uint32_t size() const;  // of the node list so far
    struct Open {
        size_t slot;  // in blocks_
        uint32_t depth;
    };
    std::vector<Open> open_;
    std::vector<uint8_t> expression_statement_;  // by depth, along the current path
    BlockNodes blocks_;
};

// Whether a top-level statement of this type imports, exports or declares
// something (a class, function or variables).
bool is_declaring_statement_type(std::string_view type);

// The root's children of those types, in source order: all that the
// top-level queries look at. A file of a million top-level calls has few of
// them, so the queries over them stay cheap however often they run.
std::vector<TSNode> declaring_statements(TSNode root);

// Where a word occurs in a text, so that whether a node's text holds it is
// answered in time logarithmic in the number of places: a search of each
// node's text would cost the square of a deep nesting.
class WordPlaces {
public:
    WordPlaces(std::string_view text, std::string_view word);
    bool empty() const { return starts_.empty(); }
    // Whether the word lies wholly within the node's text.
    bool within(TSNode node) const;

private:
    std::size_t word_size_;
    std::vector<std::size_t> starts_;  // ascending
};

// Named children of the node's "arguments" field (comments included).
NodeList call_arguments(TSNode node);
// The same without the comments written between the arguments.
NodeList call_arguments_without_comments(TSNode node);

// Named children of an "array" node (comments included).
NodeList array_elements(TSNode node);

}  // namespace tolvar
