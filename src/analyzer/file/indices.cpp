#include "analyzer/file/indices.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "analyzer/spawn.hpp"


namespace tolvar {

namespace {

const std::string EMPTY_TEXT;

}  // namespace

// ---------------------------------------------------------------- PartTrie

PartTrie::PartTrie() {
    texts_.emplace_back();
    text_ids_.emplace(std::string_view(texts_.back()), 0);
    nodes_.push_back(Node{});
}

uint32_t PartTrie::text_id(std::string_view part) {
    if (auto it = text_ids_.find(part); it != text_ids_.end()) return it->second;
    auto id = static_cast<uint32_t>(texts_.size());
    texts_.emplace_back(part);
    text_ids_.emplace(std::string_view(texts_.back()), id);
    return id;
}

std::optional<uint32_t> PartTrie::find_text(std::string_view part) const {
    auto it = text_ids_.find(part);
    if (it == text_ids_.end()) return std::nullopt;
    return it->second;
}

PartTrie::Id PartTrie::child(Id parent, std::string_view part) {
    uint32_t text = text_id(part);
    auto [it, inserted] = edges_.try_emplace(edge(parent, text), static_cast<Id>(nodes_.size()));
    if (!inserted) return it->second;
    Node node;
    node.parent = parent;
    node.part = text;
    node.first_part = parent == EMPTY ? text : nodes_[parent].first_part;
    node.depth = nodes_[parent].depth + 1;
    node.next_sibling = nodes_[parent].first_child;
    nodes_.push_back(node);
    nodes_[parent].first_child = it->second;
    return it->second;
}

PartTrie::Id PartTrie::append(Id base, const PartList& parts, size_t from) {
    Id id = base;
    for (size_t i = from; i < parts.size(); ++i) id = child(id, parts[i]);
    return id;
}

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

const std::string& PartTrie::last(Id id) const { return id == EMPTY ? EMPTY_TEXT : texts_[nodes_[id].part]; }

const std::string& PartTrie::first(Id id) const {
    return id == EMPTY ? EMPTY_TEXT : texts_[nodes_[id].first_part];
}

PartList PartTrie::list(Id id) const {
    PartList parts(nodes_[id].depth);
    for (size_t i = parts.size(); i > 0; --i) {
        parts[i - 1] = texts_[nodes_[id].part];
        id = nodes_[id].parent;
    }
    return parts;
}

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

bool PartKey::ends_with(const PartList& suffix) const {
    if (suffix.size() > size()) return false;
    PartTrie::Id id = id_;
    for (auto it = suffix.rbegin(); it != suffix.rend(); ++it) {
        if (trie_->last(id) != *it) return false;
        id = trie_->parent(id);
    }
    return true;
}

bool PartKey::starts_with(const PartList& prefix) const {
    size_t n = size();
    if (prefix.size() > n) return false;
    PartTrie::Id id = id_;
    for (size_t i = n; i > prefix.size(); --i) id = trie_->parent(id);
    return PartKey(trie_, id) == prefix;
}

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
    while (next && next.use_count() == 1) {
        std::shared_ptr<Layer> after = std::move(next->parent);
        next = std::move(after);
    }
}

bool GuardSet::contains(std::string_view name) const {
    for (const Layer* layer = top_.get(); layer; layer = layer->parent.get())
        for (const auto& held : layer->names)
            if (held == name) return true;
    return false;
}

size_t GuardSet::size() const { return top_ ? top_->total : 0; }

std::vector<std::string> GuardSet::names() const {
    std::vector<std::string> out;
    out.reserve(size());
    for_each([&](const std::string& name) { out.push_back(name); });
    std::sort(out.begin(), out.end());
    return out;
}

GuardSet GuardSet::with(std::vector<std::string> names) const {
    if (names.empty()) return *this;
    GuardSet out;
    out.top_ = std::make_shared<Layer>();
    out.top_->parent = top_;
    out.top_->total = size() + names.size();
    out.top_->names = std::move(names);
    return out;
}

// ---------------------------------------------------------------- AliasTable

AliasTable::AliasTable() : trie_(std::make_shared<PartTrie>()) {}

PartList AliasTable::resolve(const std::string& name) const {
    auto it = mapping_.find(name);
    if (it == mapping_.end()) return PartList{name};
    return trie_->list(it->second);
}

PartList AliasTable::expand(const PartList& parts) const {
    if (parts.empty()) return parts;
    auto it = mapping_.find(parts.front());
    if (it == mapping_.end()) return parts;
    PartList out = trie_->list(it->second);
    out.insert(out.end(), parts.begin() + 1, parts.end());
    return out;
}

std::optional<PartKey> AliasTable::lookup(const std::string& name) const {
    auto it = mapping_.find(name);
    if (it == mapping_.end()) return std::nullopt;
    return PartKey(trie_, it->second);
}

// ---------------------------------------------------------------- SiteGroups

void SiteGroups::add(PartTrie::Id key, size_t position) {
    auto [it, inserted] = slots_.try_emplace(key, keys_.size());
    if (inserted) {
        keys_.emplace_back(trie_, key);
        positions_.emplace_back();
    }
    positions_[it->second].push_back(position);
}

std::vector<size_t> SiteGroups::find(const PartList& parts) const {
    if (!trie_) return {};
    auto id = trie_->find(parts);
    if (!id) return {};
    auto it = slots_.find(*id);
    return it == slots_.end() ? std::vector<size_t>{} : positions_[it->second];
}

std::vector<size_t> SiteGroups::find_suffix(const PartList& suffix) const {
    std::vector<size_t> out;
    for (size_t slot = 0; slot < keys_.size(); ++slot)
        if (keys_[slot].ends_with(suffix)) out.insert(out.end(), positions_[slot].begin(), positions_[slot].end());
    return out;
}

std::vector<size_t> SiteGroups::find_prefix(const PartList& prefix) const {
    std::vector<size_t> out;
    if (!trie_) return out;
    auto start = trie_->find(prefix);
    if (!start) return out;
    // The keys that begin with the prefix are the keys in the prefix's subtree.
    std::vector<size_t> slots;
    for (PartTrie::Id id : trie_->subtree(*start))
        if (auto it = slots_.find(id); it != slots_.end()) slots.push_back(it->second);
    std::sort(slots.begin(), slots.end());
    for (size_t slot : slots) out.insert(out.end(), positions_[slot].begin(), positions_[slot].end());
    return out;
}

// ---------------------------------------------------------------- collectors

namespace {

// Interns raw part lists and their alias expansions into one trie.
class KeyMaker {
public:
    explicit KeyMaker(const AliasTable* aliases)
        : aliases_(aliases), trie_(aliases ? aliases->part_trie() : std::make_shared<PartTrie>()) {}

    const std::shared_ptr<PartTrie>& trie() const { return trie_; }

    // Raw and canonical ids of a list extended by one part.
    void push(PartTrie::Id& raw, PartTrie::Id& canonical, const std::string& part) {
        if (raw == PartTrie::EMPTY) {
            raw = trie_->child(PartTrie::EMPTY, part);
            canonical = first(part, raw);
        } else {
            raw = trie_->child(raw, part);
            canonical = trie_->child(canonical, part);
        }
    }

    std::pair<PartTrie::Id, PartTrie::Id> keys(const PartList& parts) {
        PartTrie::Id raw = PartTrie::EMPTY;
        PartTrie::Id canonical = PartTrie::EMPTY;
        for (const auto& part : parts) push(raw, canonical, part);
        return {raw, canonical};
    }

private:
    PartTrie::Id first(const std::string& part, PartTrie::Id raw) {
        if (aliases_)
            if (auto mapped = aliases_->lookup(part)) return mapped->id();
        return raw;
    }

    const AliasTable* aliases_;
    std::shared_ptr<PartTrie> trie_;
};

// The identifiers of an `if` condition: identifiers by their text, member
// expressions by their parts and property (and nothing below them), every
// other node by the union over its children.
std::vector<std::string> condition_identifiers(std::string_view source, TSNode condition) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string name) {
        if (seen.insert(name).second) out.push_back(std::move(name));
    };
    NodeWalk walk(condition);
    while (auto node = walk.next()) {
        std::string_view type = ts_node_type(*node);
        if (type == "identifier") {
            add(node_text(source, *node));
        } else if (type == "member_expression") {
            for (auto& part : member_expression_parts(source, *node)) add(std::move(part));
            if (auto property = field_child(*node, "property")) add(node_text(source, *property));
            walk.skip_children();
        }
    }
    return out;
}

// The guard identifiers at each point of a pre-order walk, carried down the
// walk: one entry per enclosing `if` statement, active while the walk is in
// its consequence. Names already contributed by an active enclosing `if` are
// not added again, so each active entry adds a layer of new names only.
class GuardTracker {
public:
    explicit GuardTracker(std::string_view source) : source_(source) {}

    // Called for every node of the walk, in order, with its depth.
    void enter(TSNode node, uint32_t depth) {
        while (!entries_.empty() && entries_.back().depth >= depth) {
            deactivate(entries_.back());
            entries_.pop_back();
        }
        if (!entries_.empty() && entries_.back().depth + 1 == depth) {
            Entry& entry = entries_.back();
            bool in_consequence = ts_node_eq(node, entry.consequence);
            if (entry.active && !in_consequence) deactivate(entry);
            if (!entry.active && in_consequence) activate(entry);
        }
        if (has_type(node, "if_statement")) {
            auto condition = field_child(node, "condition");
            auto consequence = field_child(node, "consequence");
            if (condition && consequence) entries_.push_back(Entry{depth, *condition, *consequence, false, {}, {}});
        }
    }

    const GuardSet& current() const { return current_; }

private:
    struct Entry {
        uint32_t depth;
        TSNode condition;
        TSNode consequence;
        bool active = false;
        std::vector<std::string> added;
        GuardSet saved;
    };

    void activate(Entry& entry) {
        for (auto& name : condition_identifiers(source_, entry.condition))
            if (present_[name]++ == 0) entry.added.push_back(std::move(name));
        entry.saved = current_;
        current_ = current_.with(entry.added);
        entry.active = true;
    }

    void deactivate(Entry& entry) {
        if (!entry.active) return;
        for (const auto& name : entry.added)
            if (--present_[name] == 0) present_.erase(name);
        entry.added.clear();
        current_ = std::move(entry.saved);
        entry.saved = GuardSet();
        entry.active = false;
    }

    std::string_view source_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, uint32_t> present_;
    GuardSet current_;
};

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

void collect_var_decl(std::string_view source, TSNode decl, PartTrie& trie,
                      std::unordered_map<std::string, PartTrie::Id>& mapping) {
    for (TSNode declarator : named_children(decl)) {
        if (!has_type(declarator, "variable_declarator")) continue;
        auto name = field_child(declarator, "name");
        auto value = field_child(declarator, "value");
        if (!name || !value) continue;
        std::string_view name_type = ts_node_type(*name);
        if (name_type != "identifier" && name_type != "object_pattern") continue;
        PartList parts = member_expression_parts(source, *value);
        if (parts.empty()) continue;
        PartTrie::Id id = trie.intern(parts);
        if (name_type == "identifier")
            mapping[node_text(source, *name)] = id;
        else
            collect_object_pattern(source, *name, id, trie, mapping);
    }
}

void collect_import(std::string_view source, TSNode stmt, PartTrie& trie,
                    std::unordered_map<std::string, PartTrie::Id>& mapping) {
    std::optional<std::string> ns;
    if (auto string = child_by_type(stmt, "string")) {
        std::string text = strip_quote_chars(node_text(source, *string));
        constexpr std::string_view GI = "gi://";
        ns = text.starts_with(GI) ? text.substr(GI.size()) : text;
    }
    PartTrie::Id base = ns ? trie.child(PartTrie::EMPTY, *ns) : PartTrie::EMPTY;
    NodeWalk walk(stmt);
    while (auto node = walk.next()) {
        if (!has_type(*node, "import_specifier")) continue;
        auto name = field_child(*node, "name");
        auto alias = field_child(*node, "alias");
        if (name && alias) mapping[node_text(source, *alias)] = trie.child(base, node_text(source, *name));
    }
}

}  // namespace

AliasTable AliasCollector::collect(std::string_view source, TSNode root) const {
    AliasTable table;
    PartTrie& trie = *table.trie_;
    for (TSNode node : iter_nodes(root)) {
        std::string_view type = ts_node_type(node);
        if (type == "lexical_declaration" || type == "variable_declaration")
            collect_var_decl(source, node, trie, table.mapping_);
        else if (type == "import_statement")
            collect_import(source, node, trie, table.mapping_);
    }
    return table;
}

CallIndex CallCollector::collect(std::string_view source, TSNode root, const AliasTable* aliases) const {
    KeyMaker keys(aliases);
    CallIndex index;
    index.by_callee = SiteGroups(keys.trie());
    GuardTracker guards(source);
    NodeWalk walk(root);
    while (auto node = walk.next()) {
        guards.enter(*node, walk.depth());
        if (!has_type(*node, "call_expression")) continue;
        PartList raw = call_callee_parts(source, *node);
        if (raw.empty()) continue;
        auto [raw_id, canonical_id] = keys.keys(raw);

        CallSite site;
        site.callee = PartKey(keys.trie(), canonical_id);
        site.raw_callee = PartKey(keys.trie(), raw_id);
        site.node = *node;
        site.args = call_arguments(*node);
        site.arg_literals.reserve(site.args.size());
        site.arg_identifiers.reserve(site.args.size());
        site.arg_member_parts.reserve(site.args.size());
        for (TSNode arg : site.args) {
            site.arg_literals.push_back(extract_literal_string(source, arg, false));
            site.arg_identifiers.push_back(identifier_name(source, arg));
            PartList parts = member_expression_parts(source, arg);
            site.arg_member_parts.push_back(parts.empty() ? std::nullopt : std::optional<PartList>(std::move(parts)));
        }
        site.literal_argv = extract_spawn_argv(source, *node);
        if (!site.args.empty()) site.first_arg_argv_head = extract_literal_argv_head(source, site.args.front());
        site.guard_identifiers = guards.current();

        index.by_callee.add(canonical_id, index.all_calls.size());
        index.all_calls.push_back(std::move(site));
    }
    return index;
}

MemberExprIndex MemberExprCollector::collect(std::string_view source, TSNode root,
                                             const AliasTable* aliases) const {
    KeyMaker keys(aliases);
    MemberExprIndex index;
    index.by_parts = SiteGroups(keys.trie());
    // A chain's member expressions are all indexed when the walk meets its
    // outermost one; the inner ones are skipped when the walk reaches them.
    std::unordered_set<const void*> done;
    for (TSNode node : iter_nodes(root)) {
        if (!has_type(node, "member_expression")) continue;
        if (done.erase(node.id)) continue;

        // The chain from the outermost member expression down its objects.
        std::vector<TSNode> chain{node};
        while (true) {
            auto object = field_child(chain.back(), "object");
            if (!object || !has_type(*object, "member_expression")) break;
            chain.push_back(*object);
            done.insert(object->id);
        }

        // Part lists from the innermost outward: each level extends the one
        // below it by its property; a level missing a field has no parts.
        struct Level {
            PartTrie::Id raw = PartTrie::EMPTY;
            PartTrie::Id canonical = PartTrie::EMPTY;
        };
        std::vector<Level> levels(chain.size());
        Level below;
        for (size_t i = chain.size(); i-- > 0;) {
            TSNode member = chain[i];
            auto object = field_child(member, "object");
            auto property = field_child(member, "property");
            Level level;
            if (object && property) {
                if (i + 1 < chain.size())
                    level = below;
                else
                    for (const auto& part : member_expression_parts(source, *object))
                        keys.push(level.raw, level.canonical, part);
                for (const auto& part : member_expression_parts(source, *property))
                    keys.push(level.raw, level.canonical, part);
            }
            levels[i] = level;
            below = level;
        }

        for (size_t i = 0; i < chain.size(); ++i) {
            if (levels[i].raw == PartTrie::EMPTY) continue;
            index.by_parts.add(levels[i].canonical, index.all_member_exprs.size());
            index.all_member_exprs.push_back(MemberExprSite{
                PartKey(keys.trie(), levels[i].canonical), PartKey(keys.trie(), levels[i].raw), chain[i]});
        }
    }
    return index;
}

NewExprIndex NewExprCollector::collect(std::string_view source, TSNode root, const AliasTable* aliases) const {
    KeyMaker keys(aliases);
    NewExprIndex index;
    index.by_ctor = SiteGroups(keys.trie());
    for (TSNode node : iter_nodes(root)) {
        if (!has_type(node, "new_expression")) continue;
        auto ctor = field_child(node, "constructor");
        if (!ctor) continue;
        PartList raw = member_expression_parts(source, *ctor);
        if (raw.empty()) continue;
        auto [raw_id, canonical_id] = keys.keys(raw);
        index.by_ctor.add(canonical_id, index.all_new_exprs.size());
        index.all_new_exprs.push_back(
            NewExprSite{PartKey(keys.trie(), canonical_id), PartKey(keys.trie(), raw_id), node});
    }
    return index;
}

}  // namespace tolvar
