#include "analyzer/file/indices.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_set>
#include <utility>

#include <tsl/robin_set.h>

#include "analyzer/spawn.hpp"

namespace tolvar {

namespace {

// Accessors return references to this string for an empty key, so it needs static lifetime; a
// local would leave the caller with a dangling reference.
const std::string EMPTY_TEXT;

}  // namespace

// ---------------------------------------------------------------- PartTrie

PartTrie::PartTrie() {
    // Text 0 and node 0 are placed by hand. The first node is the root and stands for the empty
    // list, so real lists are numbered after it.
    texts_.emplace_back();
    text_ids_.emplace(std::string_view(texts_.back()), 0);
    nodes_.push_back(Node{});
}

// The map's key is a view of the stored copy, not of `part`, which may point into a buffer the
// caller soon drops. Stored strings must therefore never move or change once they are in texts_.
uint32_t PartTrie::text_id(std::string_view part) {
    if (auto it = text_ids_.find(part); it != text_ids_.end()) return it->second;
    auto id = static_cast<uint32_t>(texts_.size());
    texts_.emplace_back(part);
    text_ids_.emplace(std::string_view(texts_.back()), id);
    return id;
}

// Unlike text_id this adds nothing, so a lookup never grows the trie. A text that was never
// interned proves that no stored list contains it.
std::optional<uint32_t> PartTrie::find_text(std::string_view part) const {
    auto it = text_ids_.find(part);
    if (it == text_ids_.end()) return std::nullopt;
    return it->second;
}

// The id of `parent` extended by one part, created on first use. The same parent and text lead to
// the same id each time, which is what lets equal lists be compared by id alone.
PartTrie::Id PartTrie::child(Id parent, std::string_view part) {
    uint32_t text = text_id(part);
    // The new id is the index the node is about to take, so exactly one node must be pushed below
    // whenever an edge was inserted.
    auto [it, inserted] = edges_.try_emplace(edge(parent, text), static_cast<Id>(nodes_.size()));
    if (!inserted) return it->second;
    Node node;
    node.parent = parent;
    node.part = text;
    // The first part is copied down from the parent, so first() answers without climbing. A child
    // of the root starts its own list.
    node.first_part = parent == EMPTY ? text : nodes_[parent].first_part;
    node.depth = nodes_[parent].depth + 1;
    // New children go to the front of the parent's child list, so siblings are linked newest
    // first; subtree() gives no order that callers could rely on.
    node.next_sibling = nodes_[parent].first_child;
    nodes_.push_back(node);
    // The parent is reached by index again because the push above may have moved the nodes.
    nodes_[parent].first_child = it->second;
    return it->second;
}

// Extends `base` by the parts from index `from` on. With `from` at or past the end nothing is
// added and `base` comes back.
PartTrie::Id PartTrie::append(Id base, const PartList& parts, size_t from) {
    Id id = base;
    for (size_t i = from; i < parts.size(); ++i) id = child(id, parts[i]);
    return id;
}

// Follows existing edges only. The empty list is always found, as EMPTY; a result can also be a
// mere prefix of some longer interned list, so being found does not mean that a site has this key.
std::optional<PartTrie::Id> PartTrie::find(const PartList& parts) const {
    Id id = EMPTY;
    for (const auto& part : parts) {
        auto text = find_text(part);
        if (!text) return std::nullopt;
        auto it = edges_.find(edge(id, *text));
        if (it == edges_.end()) return std::nullopt;
        id = it->second;
    }
    return id;
}

// Same walk as find(), but it cuts the text at each dot without building a list: "a.b" looks up
// "a" under the root, then "b" under that. A part that itself contains a dot, such as a module
// path, cannot be reached this way.
std::optional<PartTrie::Id> PartTrie::find_dotted(std::string_view dotted) const {
    Id id = EMPTY;
    for (size_t start = 0;;) {
        const size_t dot = dotted.find('.', start);
        auto text = find_text(dotted.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (!text) return std::nullopt;
        auto it = edges_.find(edge(id, *text));
        if (it == edges_.end()) return std::nullopt;
        id = it->second;
        if (dot == std::string_view::npos) return id;
        start = dot + 1;
    }
}

const std::string& PartTrie::last(Id id) const { return id == EMPTY ? EMPTY_TEXT : texts_[nodes_[id].part]; }

const std::string& PartTrie::first(Id id) const { return id == EMPTY ? EMPTY_TEXT : texts_[nodes_[id].first_part]; }

// Nodes know only their parent, so the list is filled from its last slot to its first; the stored
// depth gives the size up front.
PartList PartTrie::list(Id id) const {
    PartList parts(nodes_[id].depth);
    for (size_t i = parts.size(); i > 0; --i) {
        parts[i - 1] = texts_[nodes_[id].part];
        id = nodes_[id].parent;
    }
    return parts;
}

// Returns `id` itself and everything below it. The explicit stack keeps a deep trie from using up
// the call stack.
std::vector<PartTrie::Id> PartTrie::subtree(Id id) const {
    std::vector<Id> out;
    std::vector<Id> stack{id};
    while (!stack.empty()) {
        Id current = stack.back();
        stack.pop_back();
        out.push_back(current);
        for (Id c = nodes_[current].first_child; c != EMPTY; c = nodes_[c].next_sibling) stack.push_back(c);
    }
    return out;
}

// ---------------------------------------------------------------- PartKey

const std::string& PartKey::front() const { return trie_ ? trie_->first(id_) : EMPTY_TEXT; }

const std::string& PartKey::back() const { return trie_ ? trie_->last(id_) : EMPTY_TEXT; }

PartList PartKey::list() const { return trie_ ? trie_->list(id_) : PartList{}; }

// The separator goes between parts only, so one part comes back bare and an empty key gives an
// empty string.
std::string PartKey::joined(std::string_view separator) const {
    std::string out;
    bool first = true;
    for (const auto& part : list()) {
        if (!first) out += separator;
        out += part;
        first = false;
    }
    return out;
}

// Compares from the last part upward, since that is the direction the trie links run. The size
// check comes first so that the climb cannot pass the root.
bool PartKey::ends_with(const PartList& suffix) const {
    if (suffix.size() > size()) return false;
    PartTrie::Id id = id_;
    for (auto it = suffix.rbegin(); it != suffix.rend(); ++it) {
        if (trie_->last(id) != *it) return false;
        id = trie_->parent(id);
    }
    return true;
}

// Climbs until only as many parts are left as the prefix has, then compares those. For a.b.c and
// the prefix a.b that is one step up, to a.b.
bool PartKey::starts_with(const PartList& prefix) const {
    size_t n = size();
    if (prefix.size() > n) return false;
    PartTrie::Id id = id_;
    for (size_t i = n; i > prefix.size(); --i) id = trie_->parent(id);
    return PartKey(trie_, id) == prefix;
}

// Within one trie equal lists have equal ids, so one comparison decides. Ids from different tries
// mean nothing to each other, and there the texts are compared.
bool operator==(const PartKey& a, const PartKey& b) {
    if (a.trie_ == b.trie_) return a.id_ == b.id_;
    if (a.size() != b.size()) return false;
    return a.list() == b.list();
}

bool operator==(const PartKey& a, const PartList& b) {
    if (a.size() != b.size()) return false;
    PartTrie::Id id = a.id_;
    for (auto it = b.rbegin(); it != b.rend(); ++it) {
        if (a.trie_->last(id) != *it) return false;
        id = a.trie_->parent(id);
    }
    return true;
}

// ---------------------------------------------------------------- GuardSet

GuardSet::Layer::~Layer() {
    // Unlink the chain of parents that only this layer keeps alive one by one,
    // so that releasing a guard nested many thousands deep does not recurse.
    std::shared_ptr<Layer> next = std::move(parent);
    // A count above one means another guard set still uses that layer, and everything above it
    // must stay linked.
    while (next && next.use_count() == 1) {
        // The parent is taken out before `next` is released, so the destructor that runs on the
        // next line finds no chain left to unlink.
        std::shared_ptr<Layer> after = std::move(next->parent);
        next = std::move(after);
    }
}

// Searches from the innermost layer outward, so the cost grows with the number of names held. An
// empty set has no layer and contains nothing.
bool GuardSet::contains(std::string_view name) const {
    for (const Layer* layer = top_.get(); layer; layer = layer->parent.get())
        for (const auto& held : layer->names)
            if (held == name) return true;
    return false;
}

// The top layer carries the running total of all layers under it, so no walk is needed.
size_t GuardSet::size() const { return top_ ? top_->total : 0; }

// Sorted, so the result does not depend on the nesting order of the guards.
std::vector<std::string> GuardSet::names() const {
    std::vector<std::string> out;
    out.reserve(size());
    for_each([&](const std::string& name) { out.push_back(name); });
    std::sort(out.begin(), out.end());
    return out;
}

// Returns a new set that shares this one's layers and leaves this one unchanged, which makes it
// cheap to keep a set with every call site. The names are not checked against the layers below:
// one that is already held would count twice in size().
GuardSet GuardSet::with(std::vector<std::string> names) const {
    if (names.empty()) return *this;
    GuardSet out;
    out.top_ = std::make_shared<Layer>();
    out.top_->parent = top_;
    // The total is taken before `names` is moved from on the next line.
    out.top_->total = size() + names.size();
    out.top_->names = std::move(names);
    return out;
}

// ---------------------------------------------------------------- AliasTable

AliasTable::AliasTable() : trie_(std::make_shared<PartTrie>()) {}

// A name without a mapping stands for itself, as a list of one part.
PartList AliasTable::resolve(const std::string& name) const {
    auto it = mapping_.find(name);
    if (it == mapping_.end()) return PartList{name};
    return trie_->list(it->second);
}

// Only the first part can be an alias. With G mapped to imports.gi.Gio, the list G.File becomes
// imports.gi.Gio.File, while x.G stays as it is.
PartList AliasTable::expand(const PartList& parts) const {
    if (parts.empty()) return parts;
    auto it = mapping_.find(parts.front());
    if (it == mapping_.end()) return parts;
    PartList out = trie_->list(it->second);
    out.insert(out.end(), parts.begin() + 1, parts.end());
    return out;
}

// The key points into this table's trie without owning it, so it must not outlive the trie.
std::optional<PartKey> AliasTable::lookup(const std::string& name) const {
    auto it = mapping_.find(name);
    if (it == mapping_.end()) return std::nullopt;
    return PartKey(trie_.get(), it->second);
}

// ---------------------------------------------------------------- SiteGroups

SiteGroups::SiteGroups(std::shared_ptr<const PartTrie> trie, const std::vector<PartTrie::Id>& site_keys)
    : trie_(std::move(trie)) {
    // Slots in order of first appearance, then a count per slot, then each
    // position placed in its group's part of the one list. The keys are
    // counted first, so that every list is sized once and no larger than
    // the number of distinct keys: a file may hold millions of sites.
    if (!site_keys.empty()) slot_by_key_.assign(*std::max_element(site_keys.begin(), site_keys.end()) + size_t{1}, 0);
    // Slots are stored plus one, so that 0 can mean "no group". For site keys 7, 3, 7 the key 7
    // gets 1, the key 3 gets 2, and `distinct` ends at 2.
    uint32_t distinct = 0;
    for (const PartTrie::Id key : site_keys)
        if (slot_by_key_[key] == 0) slot_by_key_[key] = ++distinct;
    std::vector<size_t> counts(distinct, 0);
    keys_.reserve(distinct);
    for (const PartTrie::Id key : site_keys) {
        const uint32_t slot = slot_by_key_[key];
        // Slots were numbered by first appearance, so a slot one beyond the keys held so far is
        // always the next new one. This puts keys_ in slot order without a search.
        if (slot > keys_.size()) keys_.emplace_back(trie_.get(), key);  // its first site
        ++counts[slot - 1];
    }
    // One entry more than there are groups, so group s spans starts_[s] up to starts_[s + 1], the
    // last one included. Counts of 2 and 1 give 0, 2, 3.
    starts_.resize(keys_.size() + 1, 0);
    for (size_t slot = 0; slot < keys_.size(); ++slot) starts_[slot + 1] = starts_[slot] + counts[slot];
    positions_.resize(site_keys.size());
    std::vector<size_t>& next = counts;  // reused: where each group's next position goes
    for (size_t slot = 0; slot < keys_.size(); ++slot) next[slot] = starts_[slot];
    // Going through the sites in order keeps each group's positions ascending. For keys 7, 3, 7
    // the list becomes 0, 2, 1: sites 0 and 2 for key 7, then site 1 for key 3.
    for (size_t position = 0; position < site_keys.size(); ++position)
        positions_[next[slot_by_key_[site_keys[position]] - 1]++] = position;
}

// An exact match on the grouped key. A list that is unknown to the trie and one that is interned
// but belongs to no site both give an empty result.
std::vector<size_t> SiteGroups::find(const PartList& parts) const {
    if (!trie_) return {};
    auto id = trie_->find(parts);
    if (!id) return {};
    std::optional<size_t> slot = slot_of(*id);
    return slot ? positions(*slot) : std::vector<size_t>{};
}

std::vector<size_t> SiteGroups::find_dotted(std::string_view dotted) const {
    if (!trie_) return {};
    auto id = trie_->find_dotted(dotted);
    if (!id) return {};
    std::optional<size_t> slot = slot_of(*id);
    return slot ? positions(*slot) : std::vector<size_t>{};
}

// Parent links give no way to search by ending, so every distinct key is tested, though not every
// site. Results come group by group, which need not be the order in the source.
std::vector<size_t> SiteGroups::find_suffix(const PartList& suffix) const {
    std::vector<size_t> out;
    for (size_t slot = 0; slot < keys_.size(); ++slot)
        if (keys_[slot].ends_with(suffix)) append_positions(slot, out);
    return out;
}

std::vector<size_t> SiteGroups::find_prefix(const PartList& prefix) const {
    std::vector<size_t> out;
    if (!trie_) return out;
    auto start = trie_->find(prefix);
    if (!start) return out;
    // The keys that begin with the prefix are the keys in the prefix's subtree.
    std::vector<size_t> slots;
    // The subtree may include ids that are no site's key, such as alias targets or shared
    // prefixes; these have no slot and are passed over.
    for (PartTrie::Id id : trie_->subtree(*start))
        if (std::optional<size_t> slot = slot_of(id)) slots.push_back(*slot);
    // The subtree comes in no useful order; sorting the slots restores the order in which the keys
    // first appeared, as find_suffix() gives it.
    std::sort(slots.begin(), slots.end());
    for (size_t slot : slots) append_positions(slot, out);
    return out;
}

// ---------------------------------------------------------------- CallSite

NodeList CallSite::args() const { return call_arguments(node); }

// One entry per argument, with an empty one where the argument is not a literal string, so that
// indexes still match args().
std::vector<std::optional<std::string>> CallSite::arg_literals(std::string_view source) const {
    std::vector<std::optional<std::string>> out;
    for (TSNode arg : args()) out.push_back(extract_literal_string(source, arg, false));
    return out;
}

std::vector<std::optional<std::string>> CallSite::arg_identifiers(std::string_view source) const {
    std::vector<std::optional<std::string>> out;
    for (TSNode arg : args()) out.push_back(identifier_name(source, arg));
    return out;
}

std::vector<std::optional<PartList>> CallSite::arg_member_parts(std::string_view source) const {
    std::vector<std::optional<PartList>> out;
    for (TSNode arg : args()) {
        PartList parts = member_expression_parts(source, arg);
        // An empty part list is turned into an absent value, so callers have one test for "not a
        // member chain".
        out.push_back(parts.empty() ? std::nullopt : std::optional<PartList>(std::move(parts)));
    }
    return out;
}

std::optional<std::vector<std::string>> CallSite::literal_argv(const ApiData& api, std::string_view source) const {
    return extract_spawn_argv(api, source, node);
}

std::optional<std::string> CallSite::first_arg_argv_head(std::string_view source) const {
    NodeList arguments = args();
    if (arguments.empty()) return std::nullopt;
    return extract_literal_argv_head(source, arguments.front());
}

// ---------------------------------------------------------------- collectors

namespace {

// The raw key of a chain: its part list interned as written; EMPTY when the
// node is not a chain.
PartTrie::Id intern_chain(PartTrie& trie, std::string_view source, TSNode chain, PartTrie::Id base = PartTrie::EMPTY) {
    // A name is its own one part (most objects and nearly every property);
    // anything but a name or a member expression has none (`import`, calls).
    const std::string_view type = node_type(chain);
    // `base` lets a caller append a single property to a list it already has; MemberExprWalker
    // builds its chains this way.
    if (is_leaf_part(type)) return trie.child(base, part_text_view(source, chain));
    if (type != "member_expression") return base;
    PartTrie::Id id = base;
    for (TSNode part : member_expression_part_nodes(chain)) id = trie.child(id, part_text_view(source, part));
    return id;
}

// The part lists of a chain's levels, from the innermost outward: each level
// extends the one below it by its property; a level missing a field has no
// parts. Fills `levels` (outermost first) when given; returns the outermost
// level's list, the one interning the outermost member expression gives.
PartTrie::Id intern_chain_levels(PartTrie& trie, std::string_view source, const std::vector<ChainLevel>& chain,
                                 std::vector<PartTrie::Id>* levels = nullptr) {
    if (levels) levels->assign(chain.size(), PartTrie::EMPTY);
    PartTrie::Id below = PartTrie::EMPTY;
    for (size_t i = chain.size(); i-- > 0;) {
        const ChainLevel& level = chain[i];
        PartTrie::Id id = PartTrie::EMPTY;
        if (level.object && level.property) {
            id = i + 1 < chain.size() ? below : intern_chain(trie, source, *level.object);
            id = intern_chain(trie, source, *level.property, id);
        }
        if (levels) (*levels)[i] = id;
        below = id;
    }
    return below;
}

// Calls add(name) once for each identifier of an `if` condition, in the order
// they first appear: identifiers by their text, member expressions by their
// parts and property (and nothing below them), every other node by the union
// over its children. The names are views into the source; a condition names
// few, which are told apart by a look at those already met, and a set takes
// over once there are more.
template <typename Add> void for_each_condition_identifier(std::string_view source, TSNode condition, Add&& add) {
    constexpr std::size_t FEW = 16;
    std::array<std::string_view, FEW> few;
    std::size_t few_count = 0;
    tsl::robin_set<std::string_view> many;
    auto offer = [&](std::string_view name) {
        if (few_count < FEW) {
            if (std::find(few.begin(), few.begin() + few_count, name) != few.begin() + few_count) return;
            few[few_count++] = name;
            if (few_count == FEW) many.insert(few.begin(), few.end());
        } else if (!many.insert(name).second) {
            return;
        }
        add(name);
    };
    NodeWalk walk(condition);
    while (auto node = walk.next()) {
        const NodeKind kind = node_kind(*node);
        if (kind == NodeKind::IDENTIFIER) {
            offer(node_text_view(source, *node));
        } else if (kind == NodeKind::MEMBER_EXPRESSION) {
            for (TSNode part : member_expression_part_nodes(*node)) offer(part_text_view(source, part));
            if (auto property = field_child(*node, "property")) offer(node_text_view(source, *property));
            walk.skip_children();
        }
    }
}

// With `value` being imports.gi, `{Gio, St: S}` maps Gio to imports.gi.Gio and S to imports.gi.St.
// Defaults, rest elements and nested patterns match neither branch and give no alias.
void collect_object_pattern(std::string_view source, TSNode pattern, PartTrie::Id value, PartTrie& trie,
                            std::unordered_map<std::string, PartTrie::Id>& mapping) {
    for (TSNode child : named_children(pattern)) {
        std::string_view type = ts_node_type(child);
        if (type == "shorthand_property_identifier_pattern") {
            std::string name = node_text(source, child);
            mapping[name] = trie.child(value, name);
        } else if (type == "pair_pattern") {
            auto key = field_child(child, "key");
            auto bound = field_child(child, "value");
            if (key && bound && has_type(*bound, "identifier"))
                mapping[node_text(source, *bound)] = trie.child(value, node_text(source, *key));
        }
    }
}

// Each declarator is handled on its own, so `const a = x.y, b = 1` still maps a. The value is
// interned as written, without resolving aliases inside it.
void collect_var_decl(std::string_view source, TSNode decl, PartTrie& trie,
                      std::unordered_map<std::string, PartTrie::Id>& mapping) {
    for (TSNode declarator : named_children(decl)) {
        if (!has_type(declarator, "variable_declarator")) continue;
        auto name = field_child(declarator, "name");
        auto value = field_child(declarator, "value");
        if (!name || !value) continue;
        std::string_view name_type = ts_node_type(*name);
        if (name_type != "identifier" && name_type != "object_pattern") continue;
        const PartTrie::Id id = intern_chain(trie, source, *value);
        if (id == PartTrie::EMPTY) continue;  // the value is no chain
        if (name_type == "identifier")
            mapping[node_text(source, *name)] = id;
        else
            collect_object_pattern(source, *name, id, trie, mapping);
    }
}

// The list an import statement's specifiers extend: its module, without a
// "gi://" in front; the empty list when it names none.
PartTrie::Id import_base(std::string_view source, TSNode stmt, PartTrie& trie) {
    auto string = child_by_type(stmt, "string");
    if (!string) return PartTrie::EMPTY;
    std::string text = strip_quote_chars(node_text(source, *string));
    constexpr std::string_view GI = "gi://";
    return trie.child(PartTrie::EMPTY, text.starts_with(GI) ? text.substr(GI.size()) : text);
}

}  // namespace

// ---------------------------------------------------------------- canonical keys

PartTrie::Id KeyCanonicalizer::canonical(PartTrie::Id raw) {
    // Without aliases a raw key is its own canonical key. With them, the table must use this same
    // trie, because its ids are taken over unchanged.
    if (!aliases_ || raw == PartTrie::EMPTY) return raw;
    // The canonical list of a list of two or more parts is the canonical list
    // of its parent plus its last part; of one part, the part's mapping.
    // Climb to the nearest list already known, then come back down.
    std::vector<PartTrie::Id>& pending = pending_;
    pending.clear();
    PartTrie::Id id = raw;
    while (true) {
        // The trie keeps growing while keys are made canonical, so an id can lie beyond the memo.
        // Doubling keeps repeated growth cheap.
        if (id >= memo_.size()) memo_.resize(std::max<size_t>(id + 1, memo_.size() * 2), UNKNOWN);
        if (memo_[id] != UNKNOWN) break;
        if (trie_.depth(id) == 1) {
            auto mapped = aliases_->lookup(trie_.last(id));
            // The mapped list is not looked up again, so a mapping is applied once and even `const
            // a = a.b` cannot loop.
            memo_[id] = mapped ? mapped->id() : id;
            break;
        }
        pending.push_back(id);
        id = trie_.parent(id);
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        // With G mapped to imports.gi.Gio and raw G.File.new, the climb leaves G.File.new and
        // G.File pending. Coming down gives imports.gi.Gio.File, then imports.gi.Gio.File.new, and
        // both are remembered for later sites.
        PartTrie::Id canonical = trie_.child(memo_[trie_.parent(*it)], trie_.last(*it));
        memo_[*it] = canonical;
    }
    return memo_[raw];
}

namespace {

// Fills in the canonical keys of the sites of one index, whose raw keys are
// set, and groups the sites by them.
template <typename Site>
SiteGroups group_sites(SiteList<Site>& sites, PartKey Site::*key, PartKey Site::*raw_key,
                       const std::shared_ptr<PartTrie>& trie, KeyCanonicalizer& keys) {
    std::vector<PartTrie::Id> site_keys(sites.size());
    for (size_t position = 0; position < sites.size(); ++position) {
        Site& site = sites[position];
        site_keys[position] = keys.canonical((site.*raw_key).id());
        site.*key = PartKey(trie.get(), site_keys[position]);
    }
    sites.shrink_to_fit();
    // The groups hold positions, not pointers, so the caller may move the site list afterwards but
    // must not reorder it. They also share ownership of the trie that the sites' keys merely point
    // to.
    return SiteGroups(trie, site_keys);
}

// Sites extend the alias table's own trie where there is one, as canonical() needs; otherwise they
// get a fresh one.
std::shared_ptr<PartTrie> trie_of(const AliasTable* aliases) {
    return aliases ? aliases->part_trie() : std::make_shared<PartTrie>();
}

// Walks the tree with one walker and gives back its index.
template <typename Walker> auto collect_with(std::string_view source, TSNode root, const AliasTable* aliases) {
    std::shared_ptr<PartTrie> trie = trie_of(aliases);
    Walker walker(source, trie);
    walk_nodes(root, walker);
    KeyCanonicalizer keys(*trie, aliases);
    return walker.finish(keys);
}

}  // namespace

// ---------------------------------------------------------------- guards

void GuardTracker::enter_guarded(const WalkStep& step) {
    while (!entries_.empty() && entries_.back().depth >= step.depth) {
        deactivate(entries_.back());
        entries_.pop_back();
    }
    if (!entries_.empty() && entries_.back().depth + 1 == step.depth) {
        Entry& entry = entries_.back();
        bool in_consequence = ts_node_eq(step.node, entry.consequence);
        if (entry.active && !in_consequence) deactivate(entry);
        if (in_consequence) {
            entry.active = true;
            unapplied_from_ = std::min(unapplied_from_, entries_.size() - 1);
        }
    }
    if (step.kind == NodeKind::IF_STATEMENT) {
        auto condition = field_child(step.node, "condition");
        auto consequence = field_child(step.node, "consequence");
        if (condition && consequence)
            entries_.push_back(Entry{step.depth, *condition, *consequence, false, false, {}, {}});
    }
}

// The active entries are applied in stack order, which is the order the walk
// entered their consequences in: an entry pushed above an active one lies
// inside its consequence. Only the top entry can become active, so the ones
// below the last check are applied already when active, and a call site costs
// no pass over every enclosing guard.
const GuardSet& GuardTracker::current() {
    // Entries may have been popped since the last call, so the stored index can exceed the stack
    // and is clamped.
    for (size_t i = std::min(unapplied_from_, entries_.size()); i < entries_.size(); ++i)
        if (entries_[i].active && !entries_[i].applied) apply(entries_[i]);
    unapplied_from_ = entries_.size();
    return current_;
}

void GuardTracker::apply(Entry& entry) {
    for_each_condition_identifier(source_, entry.condition, [&](std::string_view name) {
        auto present = present_.find(name);
        if (present == present_.end()) present = present_.emplace(std::string(name), 0).first;
        if (present->second++ == 0) entry.added.emplace_back(name);
    });
    entry.saved = current_;
    current_ = current_.with(entry.added);
    entry.applied = true;
}

void GuardTracker::deactivate(Entry& entry) {
    const bool applied = std::exchange(entry.applied, false);
    entry.active = false;
    // A guard that no call site asked about never changed the current set, so there is nothing to
    // restore.
    if (!applied) return;
    for (const auto& name : entry.added)
        if (--present_[name] == 0) present_.erase(name);
    entry.added.clear();
    // Right only because guards end innermost first: by now every set built on top of this one has
    // been undone.
    current_ = std::move(entry.saved);
    entry.saved = GuardSet();
}

// ---------------------------------------------------------------- aliases

void AliasWalker::look_at(const WalkStep& step) {
    // An import statement's specifiers are met by the walk below it; each
    // `{name as alias}` maps the alias to the module's list plus the name.
    if (import_ && step.depth <= import_->depth) import_.reset();
    if (step.kind == NodeKind::LEXICAL_DECLARATION || step.kind == NodeKind::VARIABLE_DECLARATION) {
        collect_var_decl(source_, step.node, *table_.trie_, table_.mapping_);
    } else if (step.kind == NodeKind::IMPORT_STATEMENT) {
        import_ = OpenImport{step.depth, import_base(source_, step.node, *table_.trie_)};
    } else if (import_ && step.type == "import_specifier") {
        auto name = field_child(step.node, "name");
        auto alias = field_child(step.node, "alias");
        if (name && alias)
            table_.mapping_[node_text(source_, *alias)] = table_.trie_->child(import_->base, node_text(source_, *name));
    }
}

AliasTable AliasCollector::collect(std::string_view source, TSNode root) const {
    AliasTable table;
    AliasWalker walker(source, table);
    walk_nodes(root, walker);
    return table;
}

// ---------------------------------------------------------------- calls

void CallWalker::look_at(const WalkStep& step) {
    if (!pending_.empty())
        if (const std::vector<ChainLevel>* levels = chains_->outermost()) take_chain(*levels);
    if (step.kind != NodeKind::CALL_EXPRESSION) return;
    auto function = field_child(step.node, "function");
    if (!function) return;
    if (chains_ && has_type(*function, "member_expression")) {
        pending_.push_back({sites_.size(), *function});
        sites_.push_back(CallSite{PartKey(), PartKey(), step.node, guards_.current()});
        return;
    }
    // A callee without parts gives no site.
    PartTrie::Id raw = intern_chain(*trie_, source_, *function);
    if (raw == PartTrie::EMPTY) return;
    sites_.push_back(CallSite{PartKey(), PartKey(trie_.get(), raw), step.node, guards_.current()});
}

// A callee's chain is handed out before the walk meets another call, but for
// the call the chain starts at, which is looked at after this: the site
// waiting for it is the last one. (One whose chain never comes, as in a tree
// with errors, is left to finish().)
void CallWalker::take_chain(const std::vector<ChainLevel>& levels) {
    if (pending_.back().function.id != levels.front().member.id) return;  // not a callee
    sites_[pending_.back().site].raw_callee = PartKey(trie_.get(), intern_chain_levels(*trie_, source_, levels));
    pending_.pop_back();
}

CallIndex CallWalker::finish(KeyCanonicalizer& keys) {
    // A callee whose chain was not handed out is read from the tree.
    for (const PendingCallee& callee : pending_)
        sites_[callee.site].raw_callee = PartKey(trie_.get(), intern_chain(*trie_, source_, callee.function));
    pending_.clear();
    bool dropped = false;
    for (const CallSite& site : sites_) dropped = dropped || site.raw_callee.empty();
    if (dropped) {
        // A callee without parts gives no site.
        SiteList<CallSite> kept;
        for (const CallSite& site : sites_)
            if (!site.raw_callee.empty()) kept.push_back(site);
        sites_ = std::move(kept);
    }
    CallIndex index;
    index.by_callee = group_sites(sites_, &CallSite::callee, &CallSite::raw_callee, trie_, keys);
    index.all_calls = std::move(sites_);
    return index;
}

CallIndex CallCollector::collect(std::string_view source, TSNode root, const AliasTable* aliases) const {
    return collect_with<CallWalker>(source, root, aliases);
}

// ---------------------------------------------------------------- member expressions

void MemberExprWalker::visit(const WalkStep&) {
    // A chain's member expressions are all indexed when the chain is handed
    // out; the inner ones are passed by when the walk reaches them.
    const std::vector<ChainLevel>* outermost = chains_.outermost();
    if (!outermost) return;
    const std::vector<ChainLevel>& chain = *outermost;
    std::vector<PartTrie::Id>& levels = levels_;
    intern_chain_levels(*trie_, source_, chain, &levels);

    for (size_t i = 0; i < chain.size(); ++i)
        if (levels[i] != PartTrie::EMPTY)
            sites_.push_back(MemberExprSite{PartKey(), PartKey(trie_.get(), levels[i]), chain[i].member});
}

MemberExprIndex MemberExprWalker::finish(KeyCanonicalizer& keys) {
    MemberExprIndex index;
    index.by_parts = group_sites(sites_, &MemberExprSite::parts, &MemberExprSite::raw_parts, trie_, keys);
    index.all_member_exprs = std::move(sites_);
    return index;
}

MemberExprIndex MemberExprCollector::collect(std::string_view source, TSNode root, const AliasTable* aliases) const {
    std::shared_ptr<PartTrie> trie = trie_of(aliases);
    // `chains` goes into the walk ahead of the walker, which asks it at each step whether an
    // outermost chain starts there.
    MemberChains chains;
    MemberExprWalker walker(source, trie, chains);
    walk_nodes(root, chains, walker);
    KeyCanonicalizer keys(*trie, aliases);
    return walker.finish(keys);
}

// ---------------------------------------------------------------- new expressions

void NewExprWalker::add(TSNode new_expression) {
    auto ctor = field_child(new_expression, "constructor");
    if (!ctor) return;
    PartTrie::Id raw = intern_chain(*trie_, source_, *ctor);
    if (raw == PartTrie::EMPTY) return;
    sites_.push_back(NewExprSite{PartKey(), PartKey(trie_.get(), raw), new_expression});
}

NewExprIndex NewExprWalker::finish(KeyCanonicalizer& keys) {
    NewExprIndex index;
    index.by_ctor = group_sites(sites_, &NewExprSite::ctor, &NewExprSite::raw_ctor, trie_, keys);
    index.all_new_exprs = std::move(sites_);
    return index;
}

NewExprIndex NewExprCollector::collect(std::string_view source, TSNode root, const AliasTable* aliases) const {
    return collect_with<NewExprWalker>(source, root, aliases);
}

}  // namespace tolvar
