#pragma once
// The alias table of one file and its indices of calls, member expressions and
// `new` expressions, keyed by canonical (alias-expanded) part lists.
//
// Part lists are interned in a prefix tree shared by the alias table and the
// indices of a file: a member chain and every prefix of it share storage and
// an alias expansion is one node plus the remaining parts, so a long chain or
// an alias of one used many times costs memory in proportion to the source.

#include <concepts>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tree_sitter/api.h>

#include "ast/queries.hpp"

namespace tolvar {

struct ApiData;

// Interned part lists of one file. Equal lists are the same node; extending a
// list by one part is one hash lookup. Interning only adds nodes, so an id
// once handed out always names the same list.
class PartTrie {
public:
    using Id = uint32_t;
    static constexpr Id EMPTY = 0;  // the empty part list

    PartTrie();

    // The list `parent` followed by `part`.
    Id child(Id parent, std::string_view part);
    // The list `base` followed by parts[from..].
    Id append(Id base, const PartList& parts, size_t from = 0);
    Id intern(const PartList& parts) { return append(EMPTY, parts); }
    // The id of an already interned list; absent when it was never interned.
    std::optional<Id> find(const PartList& parts) const;
    // The same for the parts of a dotted name ("St.Clipboard.get_default"),
    // split at every '.' without copying them.
    std::optional<Id> find_dotted(std::string_view dotted) const;

    size_t depth(Id id) const { return nodes_[id].depth; }
    Id parent(Id id) const { return nodes_[id].parent; }
    // Last part of a non-empty list (the empty string for the empty list).
    const std::string& last(Id id) const;
    // First part of a non-empty list (the empty string for the empty list).
    const std::string& first(Id id) const;
    PartList list(Id id) const;

    // Every id whose list begins with the list of `id` (itself included).
    std::vector<Id> subtree(Id id) const;

private:
    struct Node {
        Id parent = EMPTY;
        uint32_t part = 0;        // index into texts_
        uint32_t first_part = 0;  // index into texts_
        uint32_t depth = 0;
        Id first_child = EMPTY;  // EMPTY: none (the root is never a child)
        Id next_sibling = EMPTY;
    };
    uint32_t text_id(std::string_view part);
    std::optional<uint32_t> find_text(std::string_view part) const;
    static uint64_t edge(Id parent, uint32_t part) { return (uint64_t{parent} << 32) | part; }

    std::vector<Node> nodes_;
    std::deque<std::string> texts_;  // stable addresses for the views below
    // The lookup tables take their entries from one arena that the trie
    // frees whole: a file interns a part list for nearly every chain.
    std::pmr::monotonic_buffer_resource arena_{4096};
    std::pmr::unordered_map<std::string_view, uint32_t> text_ids_{&arena_};
    std::pmr::unordered_map<uint64_t, Id> edges_{&arena_};
};

// A part list held by an index: a node of the file's part trie. The key does
// not own the trie: the alias table and the site groups of the indices built
// on it do, and a key is read only while they live. A file of calls holds
// millions of keys; a counted reference in each would cost an atomic update
// whenever one is made or dropped.
class PartKey {
public:
    PartKey() = default;  // the empty list
    PartKey(const PartTrie* trie, PartTrie::Id id) : trie_(trie), id_(id) {}

    size_t size() const { return trie_ ? trie_->depth(id_) : 0; }
    bool empty() const { return size() == 0; }
    // First and last part; the empty string for the empty list.
    const std::string& front() const;
    const std::string& back() const;
    PartList list() const;
    std::string joined(std::string_view separator = ".") const;
    bool starts_with(const PartList& prefix) const;
    bool ends_with(const PartList& suffix) const;

    PartTrie::Id id() const { return id_; }
    const PartTrie* trie() const { return trie_; }

    friend bool operator==(const PartKey& a, const PartKey& b);
    friend bool operator==(const PartKey& a, const PartList& b);

private:
    const PartTrie* trie_ = nullptr;
    PartTrie::Id id_ = PartTrie::EMPTY;
};

// The identifiers in the conditions of the `if` statements whose consequence
// holds a call. Immutable; call sites under the same guards share one set, and
// a nested guard adds its new names on top of the enclosing set without
// copying it.
class GuardSet {
public:
    GuardSet() = default;

    bool contains(std::string_view name) const;
    bool empty() const { return size() == 0; }
    size_t size() const;
    // Every name once, sorted.
    std::vector<std::string> names() const;
    // Calls visit(const std::string&) once per name, in no fixed order.
    template <typename Visit> void for_each(Visit&& visit) const {
        for (const Layer* layer = top_.get(); layer; layer = layer->parent.get())
            for (const auto& name : layer->names) visit(name);
    }

    // This set plus names, none of which may already be in it.
    GuardSet with(std::vector<std::string> names) const;

private:
    struct Layer {
        std::shared_ptr<Layer> parent;
        std::vector<std::string> names;
        size_t total = 0;
        Layer() = default;
        Layer(const Layer&) = delete;
        Layer& operator=(const Layer&) = delete;
        ~Layer();  // releases a long parent chain without recursion
    };
    std::shared_ptr<Layer> top_;
};

// Local names and the canonical part lists they stand for, for the whole file
// (scope-blind). Expansion is one step: a mapped list is not expanded again.
class AliasTable {
public:
    AliasTable();

    // The list mapped to the name, or the one-part list holding the name.
    PartList resolve(const std::string& name) const;
    // The list with its first part replaced by that part's mapping.
    PartList expand(const PartList& parts) const;
    // The mapping of a name, if any.
    std::optional<PartKey> lookup(const std::string& name) const;
    size_t size() const { return mapping_.size(); }

    // The file's part trie, which the indices built with this table share.
    const std::shared_ptr<PartTrie>& part_trie() const { return trie_; }

private:
    friend class AliasWalker;
    std::shared_ptr<PartTrie> trie_;
    std::unordered_map<std::string, PartTrie::Id> mapping_;
};

// Positions of sites grouped under their canonical part list; keys in order of
// first appearance, positions in traversal order. The groups keep the part
// trie alive for the keys of their index.
class SiteGroups {
public:
    SiteGroups() = default;
    // The groups of the sites whose keys these are, the site at position i
    // having key site_keys[i].
    SiteGroups(std::shared_ptr<const PartTrie> trie, const std::vector<PartTrie::Id>& site_keys);

    // Distinct keys in order of first appearance.
    const std::vector<PartKey>& keys() const { return keys_; }
    // Positions of the sites of the key at the given place in keys().
    std::vector<size_t> positions(size_t slot) const {
        return {positions_.begin() + starts_[slot], positions_.begin() + starts_[slot + 1]};
    }
    size_t size() const { return keys_.size(); }

    // Positions of the sites whose key equals the parts; empty when none.
    std::vector<size_t> find(const PartList& parts) const;
    std::vector<size_t> find_dotted(std::string_view dotted) const;
    // Positions of the sites whose key ends with the suffix, grouped by key.
    std::vector<size_t> find_suffix(const PartList& suffix) const;
    // Positions of the sites whose key begins with the prefix, grouped by key.
    std::vector<size_t> find_prefix(const PartList& prefix) const;

private:
    void append_positions(size_t slot, std::vector<size_t>& out) const {
        out.insert(out.end(), positions_.begin() + starts_[slot], positions_.begin() + starts_[slot + 1]);
    }

    // The slot of a key; absent for a list that is no key of these groups.
    std::optional<size_t> slot_of(PartTrie::Id key) const {
        if (key >= slot_by_key_.size() || slot_by_key_[key] == 0) return std::nullopt;
        return slot_by_key_[key] - 1;
    }

    std::shared_ptr<const PartTrie> trie_;
    std::vector<PartKey> keys_;
    // Every group's positions in one list, group after group: the group at
    // slot s holds positions_[starts_[s], starts_[s + 1]). One list instead
    // of one per key: a file has a key for nearly every distinct callee.
    std::vector<size_t> positions_;
    std::vector<size_t> starts_;
    // By part-trie id (ids are dense): 1 + the key's slot, 0 for no key.
    std::vector<uint32_t> slot_by_key_;
};

// One call expression. What its arguments hold is read from the node on
// demand: only the few calls a rule looks at need it, and a file of calls
// would otherwise pay several small vectors per call.
struct CallSite {
    PartKey callee;      // raw_callee expanded through the alias table
    PartKey raw_callee;  // as written
    TSNode node{};       // the "call_expression"
    GuardSet guard_identifiers;

    // The arguments; comments between the parentheses count.
    NodeList args() const;
    // One entry per argument: its literal string (no dynamic templates), its
    // identifier name, its part list as written when not empty.
    std::vector<std::optional<std::string>> arg_literals(std::string_view source) const;
    std::vector<std::optional<std::string>> arg_identifiers(std::string_view source) const;
    std::vector<std::optional<PartList>> arg_member_parts(std::string_view source) const;
    // The argv of a recognised launch call, and the first word of the first
    // argument.
    std::optional<std::vector<std::string>> literal_argv(const ApiData& api, std::string_view source) const;
    std::optional<std::string> first_arg_argv_head(std::string_view source) const;
};

struct MemberExprSite {
    PartKey parts;      // canonical
    PartKey raw_parts;  // as written
    TSNode node{};      // the "member_expression"
};

struct NewExprSite {
    PartKey ctor;      // canonical constructor
    PartKey raw_ctor;  // as written
    TSNode node{};     // the "new_expression"
};

// A forward iterator over a list that has operator[]: it holds the list and
// a position.
template <typename List, typename Value> class IndexIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;
    IndexIterator() = default;
    IndexIterator(const List* list, size_t at) : list_(list), at_(at) {}
    reference operator*() const { return (*list_)[at_]; }
    pointer operator->() const { return &(*list_)[at_]; }
    IndexIterator& operator++() {
        ++at_;
        return *this;
    }
    IndexIterator operator++(int) { return IndexIterator(list_, at_++); }
    bool operator==(const IndexIterator& other) const { return at_ == other.at_; }

private:
    const List* list_ = nullptr;
    size_t at_ = 0;
};

// The sites of an index in traversal order. They are kept in chunks of a
// fixed size, so that a list of millions of sites grows without copying them
// (a vector would hold the old and the new copy at once while it grows),
// while a short list costs no more than a vector.
template <typename Site> class SiteList {
public:
    static constexpr size_t CHUNK = 4096;

    using const_iterator = IndexIterator<SiteList, Site>;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Site& operator[](size_t at) const { return chunks_[at / CHUNK][at % CHUNK]; }
    Site& operator[](size_t at) { return chunks_[at / CHUNK][at % CHUNK]; }
    const Site& front() const { return (*this)[0]; }
    const Site& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

    void push_back(Site site) {
        if (chunks_.empty() || chunks_.back().size() == CHUNK) {
            chunks_.emplace_back();
            // The first chunk grows as a vector does; the later ones are
            // only reached by lists long enough to fill them.
            if (chunks_.size() > 1) chunks_.back().reserve(CHUNK);
        }
        chunks_.back().push_back(std::move(site));
        ++size_;
    }
    // Gives back what the last chunk reserved and did not use.
    void shrink_to_fit() {
        if (!chunks_.empty()) chunks_.back().shrink_to_fit();
        chunks_.shrink_to_fit();
    }

private:
    std::vector<std::vector<Site>> chunks_;
    size_t size_ = 0;
};

template <typename... Parts>
concept PartArgs = (std::convertible_to<const Parts&, std::string_view> && ...);

// Lookups of an index, over its sites and key groups. Parts are passed one per
// argument: find("St", "Clipboard", "get_default"); a dotted string is one part.
template <typename Index, typename Site> class SiteLookup {
public:
    std::vector<const Site*> find(const PartList& parts) const { return pick(groups().find(parts)); }
    // find() of the parts of a dotted name: find_dotted("St.Clipboard.get_default").
    std::vector<const Site*> find_dotted(std::string_view dotted) const { return pick(groups().find_dotted(dotted)); }
    std::vector<const Site*> find_suffix(const PartList& suffix) const { return pick(groups().find_suffix(suffix)); }
    std::vector<const Site*> find_prefix(const PartList& prefix) const { return pick(groups().find_prefix(prefix)); }
    template <typename... Parts>
    requires PartArgs<Parts...> std::vector<const Site*> find(const Parts&... parts)
    const { return find(PartList{std::string(std::string_view(parts))...}); }
    template <typename... Parts>
    requires PartArgs<Parts...> std::vector<const Site*> find_suffix(const Parts&... parts)
    const { return find_suffix(PartList{std::string(std::string_view(parts))...}); }
    template <typename... Parts>
    requires PartArgs<Parts...> std::vector<const Site*> find_prefix(const Parts&... parts)
    const { return find_prefix(PartList{std::string(std::string_view(parts))...}); }

private:
    const SiteGroups& groups() const { return static_cast<const Index&>(*this).groups(); }
    const SiteList<Site>& sites() const { return static_cast<const Index&>(*this).sites(); }
    std::vector<const Site*> pick(const std::vector<size_t>& positions) const {
        std::vector<const Site*> out;
        out.reserve(positions.size());
        for (size_t position : positions) out.push_back(&sites()[position]);
        return out;
    }
};

// Call sites by canonical callee. Lookups: find and find_suffix.
struct CallIndex : SiteLookup<CallIndex, CallSite> {
    SiteGroups by_callee;
    SiteList<CallSite> all_calls;  // traversal order

    const SiteGroups& groups() const { return by_callee; }
    const SiteList<CallSite>& sites() const { return all_calls; }
};

// Member-expression sites by canonical parts. Lookups: find and find_prefix.
struct MemberExprIndex : SiteLookup<MemberExprIndex, MemberExprSite> {
    SiteGroups by_parts;
    SiteList<MemberExprSite> all_member_exprs;  // traversal order

    const SiteGroups& groups() const { return by_parts; }
    const SiteList<MemberExprSite>& sites() const { return all_member_exprs; }
};

// `new` sites by canonical constructor. Lookup: find.
struct NewExprIndex : SiteLookup<NewExprIndex, NewExprSite> {
    SiteGroups by_ctor;
    SiteList<NewExprSite> all_new_exprs;  // traversal order

    const SiteGroups& groups() const { return by_ctor; }
    const SiteList<NewExprSite>& sites() const { return all_new_exprs; }
};

// The collectors below come in two forms: a walker, fed the nodes of one
// pre-order walk over a file (a file model feeds all of its walkers from a
// single walk, which costs far less than a walk each), and a collector that
// walks a tree itself.

class AliasCollector {
public:
    AliasTable collect(std::string_view source, TSNode root) const;
};

// Adds the aliases that declarations and imports make to a table.
class AliasWalker {
public:
    AliasWalker(std::string_view source, AliasTable& table) : source_(source), table_(table) {}
    // Most nodes are no declaration and lie in no import statement.
    void visit(const WalkStep& step) {
        if (import_ || step.kind == NodeKind::LEXICAL_DECLARATION || step.kind == NodeKind::VARIABLE_DECLARATION ||
            step.kind == NodeKind::IMPORT_STATEMENT)
            look_at(step);
    }

private:
    void look_at(const WalkStep& step);

    // The import statement the walk is inside: its depth and the list its
    // specifiers extend (the module, without a "gi://" in front).
    struct OpenImport {
        uint32_t depth;
        PartTrie::Id base;
    };
    std::string_view source_;
    AliasTable& table_;
    std::optional<OpenImport> import_;
};

// Canonical keys of raw part lists: the first part replaced by its mapping in
// the alias table, or left as it is without a table. Every list expanded is
// remembered, so each level of a long chain costs one step.
class KeyCanonicalizer {
public:
    KeyCanonicalizer(PartTrie& trie, const AliasTable* aliases) : trie_(trie), aliases_(aliases) {}
    PartTrie::Id canonical(PartTrie::Id raw);

private:
    static constexpr PartTrie::Id UNKNOWN = UINT32_MAX;
    PartTrie& trie_;
    const AliasTable* aliases_;
    std::vector<PartTrie::Id> memo_;     // by raw id
    std::vector<PartTrie::Id> pending_;  // reused by each call
};

// The guard identifiers at each point of a pre-order walk, carried down the
// walk: one entry per enclosing `if` statement, active while the walk is in
// its consequence. Names already contributed by an active enclosing `if` are
// not added again, so each active entry adds a layer of new names only.
class GuardTracker {
public:
    explicit GuardTracker(std::string_view source) : source_(source) {}
    // Called for every node of the walk, in order.
    void enter(const WalkStep& step) {
        if (!entries_.empty() || step.kind == NodeKind::IF_STATEMENT) enter_guarded(step);
    }
    // The guards of the current node. A consequence's condition is read only
    // when a node inside it asks: most hold no call.
    const GuardSet& current();

private:
    struct Entry {
        uint32_t depth;
        TSNode condition;
        TSNode consequence;
        bool active = false;   // the walk is inside the consequence
        bool applied = false;  // and its condition's names are in current_
        std::vector<std::string> added;
        GuardSet saved;
    };
    void enter_guarded(const WalkStep& step);
    void apply(Entry& entry);
    void deactivate(Entry& entry);

    std::string_view source_;
    std::vector<Entry> entries_;
    size_t unapplied_from_ = 0;  // entries below it are applied when active
    // Looked up by the views a condition's names are read as.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> present_;
    GuardSet current_;
};

// Without an alias table the canonical part lists equal the raw ones.
class CallCollector {
public:
    CallIndex collect(std::string_view source, TSNode root, const AliasTable* aliases = nullptr) const;
};

// Sites are interned into the trie as written; finish() adds the canonical
// keys once the walk is over and the alias table complete.
class CallWalker {
public:
    // `chains`, when given, is fed each step of the walk before this walker:
    // a callee that is a member expression then takes its part list from the
    // levels the chain walk has read already.
    CallWalker(std::string_view source, std::shared_ptr<PartTrie> trie, const MemberChains* chains = nullptr)
        : source_(source), trie_(std::move(trie)), chains_(chains), guards_(source) {}
    void visit(const WalkStep& step) {
        guards_.enter(step);
        if (!pending_.empty() || step.kind == NodeKind::CALL_EXPRESSION) look_at(step);
    }
    CallIndex finish(KeyCanonicalizer& keys);

private:
    // A site whose callee, a member expression, the chain walk has yet to
    // hand out (it does a step or a few after the call).
    struct PendingCallee {
        size_t site;
        TSNode function;
    };
    void look_at(const WalkStep& step);
    void take_chain(const std::vector<ChainLevel>& levels);

    std::string_view source_;
    std::shared_ptr<PartTrie> trie_;
    const MemberChains* chains_;
    GuardTracker guards_;
    SiteList<CallSite> sites_;
    std::vector<PendingCallee> pending_;  // in walk order
};

class MemberExprCollector {
public:
    MemberExprIndex collect(std::string_view source, TSNode root, const AliasTable* aliases = nullptr) const;
};

class MemberExprWalker {
public:
    // `chains` is fed each step of the walk before this walker.
    MemberExprWalker(std::string_view source, std::shared_ptr<PartTrie> trie, const MemberChains& chains)
        : source_(source), trie_(std::move(trie)), chains_(chains) {}
    void visit(const WalkStep& step);
    MemberExprIndex finish(KeyCanonicalizer& keys);

private:
    std::string_view source_;
    std::shared_ptr<PartTrie> trie_;
    const MemberChains& chains_;
    SiteList<MemberExprSite> sites_;
    std::vector<PartTrie::Id> levels_;  // reused by each visit
};

class NewExprCollector {
public:
    NewExprIndex collect(std::string_view source, TSNode root, const AliasTable* aliases = nullptr) const;
};

class NewExprWalker {
public:
    NewExprWalker(std::string_view source, std::shared_ptr<PartTrie> trie) : source_(source), trie_(std::move(trie)) {}
    void visit(const WalkStep& step) {
        if (step.kind == NodeKind::NEW_EXPRESSION) add(step.node);
    }
    NewExprIndex finish(KeyCanonicalizer& keys);

private:
    void add(TSNode new_expression);

    std::string_view source_;
    std::shared_ptr<PartTrie> trie_;
    SiteList<NewExprSite> sites_;
};

}  // namespace tolvar
