#pragma once
// The shared primitives of the lifecycle analysis: dotted names, the
// classification of an expression as a resource, resolution of an expression
// to the field that holds it, the destroyable classes of a file, the code
// that runs when a statement runs, the methods reachable from entry methods,
// and the recogniser of cleanup calls.
//
// Everything here works on one file's text and tree and the immutable API
// name lists; nothing keeps state between calls, so different files can be
// handled on different threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tree_sitter/api.h>

#include "analyzer/file/indices.hpp"
#include "analyzer/lifecycle/types.hpp"
#include "api_data/api_data.hpp"
#include "ast/classes.hpp"
#include "ast/queries.hpp"

namespace tolvar {

struct JSFileModel;

// Constructors whose instances count as containers.
inline constexpr const char* JS_BUILTIN_CONTAINERS[] = {"Map",    "Set",    "URL",     "Date",    "Array",
                                                        "Object", "RegExp", "Promise", "WeakMap", "WeakSet"};

bool is_js_builtin_container(std::string_view name);

// A call whose callee is a member expression on something other than `this`
// and whose dotted name ends with ".connect" or ".connect_after".
bool is_signal_connect_call(std::string_view source, TSNode call);

// The nodes that run when `node` runs, in pre-order: the node itself, then,
// unless it is a function, method or class, the same for each child in turn.
std::vector<TSNode> iter_immediate_nodes(TSNode node);

// Calls `visit(node, type)` for the nodes of iter_immediate_nodes(start), in
// the same order, from one walk that gathers nothing.
template <typename Visit> void for_each_immediate_node(TSNode start, Visit&& visit) {
    NodeWalk walk(start);
    while (auto node = walk.next()) {
        const std::string_view type = ts_node_type(*node);
        visit(*node, type);
        if (is_non_immediate_execution_node(node_kind(*node))) walk.skip_children();
    }
}

// Calls `visit(node, parent)` for the node and every node below it, in
// pre-order; the start node's parent is given as a null node. The walk keeps
// the path from the start, so asking for a parent costs nothing.
template <typename Visit> void walk_with_parents(TSNode start, Visit&& visit) {
    std::vector<TSNode> path;
    NodeWalk walk(start);
    while (auto node = walk.next()) {
        path.resize(walk.depth() + 1);
        path[walk.depth()] = *node;
        visit(*node, walk.depth() == 0 ? TSNode{} : path[walk.depth() - 1]);
    }
}

// The definition nodes of the methods reachable from the start names, in
// visit order: a method calls `this.m()`, `m()`, passes `m` to a connection
// or binds `this.m.bind(this)`. Pending names form a stack, so the last start
// name is visited first.
std::vector<TSNode> method_reachability(std::string_view source, const MethodMap& methods,
                                        const std::vector<std::string>& start_names);

// The start names of the questions the lifecycle collections ask most: the
// setup side (constructor, _init, enable), the constructor alone
// (constructor, _init), enable and disable.
const std::vector<std::string>& setup_start_names();
const std::vector<std::string>& constructor_start_names();
const std::vector<std::string>& enable_start_names();
const std::vector<std::string>& disable_start_names();

// What each method body holds for the lifecycle collections (its BodyNodes,
// and the names it calls), found once per body however many collections and
// reachability questions ask about it: from the file's BlockNodes when the
// cache has them and the body is a statement block, else from a walk of the
// body. Belongs to one file's work.
class MethodCallCache {
public:
    MethodCallCache() = default;
    // `trie` is the part trie of the file model that `blocks` belongs to.
    MethodCallCache(const BlockNodes* blocks, const PartTrie* trie) : blocks_(blocks), trie_(trie) {}
    // The cache of a file whose model is built: bodies from its block nodes.
    explicit MethodCallCache(const JSFileModel& file);

    const std::vector<std::string>& called_names(std::string_view source, TSNode body);
    BlockNodes::Range nodes(TSNode body);
    // The body's call expressions, in walk order.
    const std::vector<TSNode>& calls(TSNode body);
    // The same without the calls that cannot be signal connections (a
    // callee joined with "." that ends with ".connect" or ".connectObject"),
    // as far as the file model's callees tell.
    const std::vector<TSNode>& connection_calls(TSNode body);
    // The callee, as written, of a call that nodes() listed, when the file
    // model has it (not for a body this cache walked itself).
    std::optional<PartKey> callee(const BodyNode& node) const {
        if (!trie_ || node.callee_key == NO_CALLEE_KEY) return std::nullopt;
        return PartKey(trie_, node.callee_key);
    }
    // The callee's parts, as written, of a call that nodes() listed: from
    // the file model when it has them, else from the tree.
    PartList callee_parts(std::string_view source, const BodyNode& node) const;
    // resource_from_node, kept for the expressions other than identifiers
    // (an identifier's kind is its alias in the walk that asks): the setup
    // walks of a scope classify the same values. What is kept holds for one
    // set of destroyable classes and names; a call with others starts anew.
    std::optional<AliasEntry> resource_kind(std::string_view source, TSNode node, const AliasMap* aliases,
                                            const NameSet& destroyable_classes, const ApiLifecycle& names);

private:
    struct Entry {
        bool found = false;
        BlockNodes::Range nodes;
        std::unique_ptr<BlockNodes::List> walked;  // when no block run holds them
        std::optional<std::vector<TSNode>> calls;
        std::optional<std::vector<TSNode>> connection_calls;
        std::optional<std::vector<std::string>> called;
    };
    Entry& entry(TSNode body);
    const BlockNodes* blocks_ = nullptr;
    const PartTrie* trie_ = nullptr;
    std::unordered_map<const void*, Entry> by_body_;
    std::unordered_map<const void*, std::optional<AliasEntry>> kinds_;  // by node
    const NameSet* kinds_destroyable_ = nullptr;
    const ApiLifecycle* kinds_names_ = nullptr;
};

// Calls `visit(body_node)` for the BodyNodes of each method's body, in order,
// from the cache when there is one, else from a walk of each body.
template <typename Visit>
void for_each_body_node(const std::vector<TSNode>& methods, MethodCallCache* cache, Visit&& visit) {
    MethodCallCache own;
    MethodCallCache& used = cache ? *cache : own;
    for (TSNode method : methods) {
        if (auto body = field_child(method, "body"))
            for (const BodyNode& node : used.nodes(*body)) visit(node);
    }
}

// method_reachability answering from the cache.
std::vector<TSNode> method_reachability(std::string_view source, const MethodMap& methods,
                                        const std::vector<std::string>& start_names, MethodCallCache& cache);

// The kind of resource the expression holds, or, for an identifier, the
// alias entry the map holds for it; nothing otherwise.
std::optional<AliasEntry> resource_from_node(std::string_view source, TSNode node, const AliasMap* aliases,
                                             const NameSet& destroyable_classes, const ApiLifecycle& names);

// The names of the file's classes whose instances must be destroyed: those
// whose superclass is under a destroyable namespace, is a destroyable
// superclass, or is itself such a class of the file. Anonymous classes take
// the name of the nearest variable declarator around them.
NameSet collect_destroyable_class_names(std::string_view source, TSNode root, const ApiLifecycle& names);
// The same from the file's classes with a superclass, as its model's walk
// collected them.
NameSet collect_destroyable_class_names(std::string_view source, const std::vector<ClassHeritage>& classes,
                                        const ApiLifecycle& names);

// The field an expression denotes: F for `this.F` and for longer chains
// `this.F.g`; for an identifier, the field its alias refers to, or itself when
// it is a module variable; for a chain starting at a module variable, that
// variable.
std::optional<std::string> field_name_from_node(std::string_view source, TSNode node, const AliasMap* aliases,
                                                const NameSet* module_vars);
// The same, but an identifier's owner alias is consulted first.
std::optional<std::string> owner_field_from_node(std::string_view source, TSNode node, const AliasMap& aliases,
                                                 const OwnerAliasMap& owner_aliases, const NameSet& module_vars);

// `null`, `undefined`, `[]` or `{}`.
bool is_release_value(std::string_view source, TSNode node);

// Records what calls on a scope's cleanup side clean. The alias map belongs
// to the method being walked; its owner fills it as the walk goes, so a call
// sees the aliases declared before it.
class CleanupCollector {
public:
    CleanupCollector(std::string_view source, const AliasMap& aliases, const NameSet& module_vars,
                     const NameSet& signal_group_fields, ResourceTracker& tracker, const ApiLifecycle& names)
        : source_(source),
          aliases_(aliases),
          module_vars_(module_vars),
          signal_group_fields_(signal_group_fields),
          tracker_(tracker),
          names_(names) {}

    // `callee` is the parts of the call's callee as written (the file model
    // may have them already).
    void mark_call(TSNode call, const PartList& callee);

private:
    std::optional<std::string> field_of(TSNode node) const;

    std::string_view source_;
    const AliasMap& aliases_;
    const NameSet& module_vars_;
    const NameSet& signal_group_fields_;
    ResourceTracker& tracker_;
    const ApiLifecycle& names_;
};

}  // namespace tolvar
