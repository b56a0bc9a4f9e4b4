/*
 * Classifies JavaScript expressions as resources, resolves them to the fields that hold them,
 * follows calls from entry methods, and records what cleanup calls release. method_reachability
 * takes the called names of each method body from a MethodCallCache, which finds them once per
 * body and keeps them. The destroyable class names collected from a file's class declarations feed
 * resource_from_node, which decides what a value is. CleanupCollector turns receivers and
 * arguments into field names and records those in the tracker. ResourceMap keeps such records in
 * insertion order and shares its storage between copies until one of them is written.
 */
#include "analyzer/lifecycle/base.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <tsl/robin_set.h>

#include "analyzer/file/model.hpp"
#include "ast/calls.hpp"

namespace tolvar {

// ---- ResourceMap and keys ------------------------------------------------

ResourceMap::Data& ResourceMap::own() {
    // Each write goes through here first: it creates the storage on first use and clones it while
    // another map still shares it, so a change never shows in a copy. Reads skip this and treat a
    // null data_ as an empty map.
    if (!data_)
        data_ = std::make_shared<Data>();
    else if (data_.use_count() > 1)
        data_ = std::make_shared<Data>(*data_);
    return *data_;
}

// The first record of a key wins: a repeat returns false and leaves the evidence already held
// untouched.
bool ResourceMap::record(const std::string& key, std::optional<Evidence> evidence) {
    Data& data = own();
    // The index stores the slot the new entry is about to take, so the size must be read before
    // the entry is appended. Recording a and b, erasing a and recording a again leaves the slots
    // [empty, b, a] with a at 2, and keys() then gives b, a.
    auto [it, inserted] = data.index.try_emplace(key, data.entries.size());
    if (!inserted) return false;
    data.entries.emplace_back(Entry{key, std::move(evidence)});
    return true;
}

// A null result means the key is absent, while a pointer to an empty optional means it was
// recorded without evidence, so callers must test both levels. The pointer leads into the map's
// own storage and should not be kept across a change to the map.
const std::optional<Evidence>* ResourceMap::find(const std::string& key) const {
    if (!data_) return nullptr;
    auto it = data_->index.find(key);
    return it == data_->index.end() ? nullptr : &data_->entries[it->second]->second;
}

void ResourceMap::erase(const std::string& key) {
    // Tested before own(), so erasing an absent key neither allocates nor clones shared storage.
    if (!contains(key)) return;
    Data& data = own();
    // Looked up only after own(), which may have replaced the storage; an iterator taken earlier
    // would belong to the old copy.
    auto it = data.index.find(key);
    // The slot is emptied rather than removed, because the index holds positions and removing it
    // would shift every later entry.
    data.entries[it->second].reset();
    data.index.erase(it);
}

std::vector<ResourceMap::Entry> ResourceMap::entries() const {
    std::vector<Entry> live;
    if (!data_) return live;
    // The index counts live keys only, whereas the entries also include slots emptied by erase().
    live.reserve(data_->index.size());
    for (const auto& entry : data_->entries) {
        if (entry) live.push_back(*entry);
    }
    return live;
}

std::vector<std::string> ResourceMap::keys() const {
    std::vector<std::string> live;
    if (!data_) return live;
    live.reserve(data_->index.size());
    for (const auto& entry : data_->entries) {
        if (entry) live.push_back(entry->first);
    }
    return live;
}

std::string anonymous_signal_key(const std::optional<std::string>& receiver, const std::optional<std::string>& event,
                                 long long line) {
    const std::string at = std::to_string(line);
    if (receiver && event) return "anonymous-signal:" + *receiver + ":" + *event + ":" + at;
    if (receiver) return *receiver + ":" + at;
    if (event) return "anonymous-signal:" + *event + ":" + at;
    return "anonymous-signal:" + at;
}

std::string anonymous_source_key(long long line) { return "anonymous-source:" + std::to_string(line); }

// The colon after the child's name is part of both tests, so child "_a" matches "_a:12" and
// "anonymous-signal:_a:changed:12" but not "_ab:12".
bool signal_key_belongs_to(const std::string& key, const std::string& child) {
    const std::string anonymous = "anonymous-signal:" + child + ":";
    return key.starts_with(anonymous) || key.starts_with(child + ":");
}

// ---- Names ---------------------------------------------------------------

namespace {

bool in_list(std::string_view name, const auto& list) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

}  // namespace

bool is_js_builtin_container(std::string_view name) { return in_list(name, JS_BUILTIN_CONTAINERS); }

namespace {

// Whether a call's "function" field, a member expression, is a connection's
// callee; `parts` are its part nodes.
bool is_signal_connect_callee(std::string_view source, TSNode function, const NodeList& parts) {
    // Only a direct `this.connect(...)` is ruled out. In `this._a.connect(...)` the object is
    // itself a member expression, so the call still counts.
    auto object = field_child(function, "object");
    if (object && has_type(*object, "this")) return false;
    return part_nodes_end_with_member(source, parts, "connect") ||
           part_nodes_end_with_member(source, parts, "connect_after");
}

}  // namespace

bool is_signal_connect_call(std::string_view source, TSNode call) {
    if (!has_type(call, "call_expression")) return false;
    auto function = field_child(call, "function");
    if (!function || !has_type(*function, "member_expression")) return false;
    return is_signal_connect_callee(source, *function, member_expression_part_nodes(*function));
}

// ---- Walks ---------------------------------------------------------------

std::vector<TSNode> iter_immediate_nodes(TSNode node) {
    std::vector<TSNode> nodes;
    for_each_immediate_node(node, [&](TSNode current, std::string_view) { nodes.push_back(current); });
    return nodes;
}

namespace {

// The BodyNodes of one body, from a walk of its own.
BlockNodes::List body_nodes(TSNode body) {
    BlockNodes::List nodes;
    walk_with_parents(body, [&](TSNode node, TSNode parent) {
        // Nodes without a body node kind are dropped here. The last value tells whether the node
        // stands as a statement of its own, so that its result is unused.
        if (auto kind = body_node_kind(node_kind(node)))
            nodes.push_back({node, *kind, has_type(parent, "expression_statement")});
    });
    return nodes;
}

}  // namespace

MethodCallCache::MethodCallCache(const JSFileModel& file)
    : MethodCallCache(&file.block_nodes, file.aliases.part_trie().get()) {}

// Filled on the first question about a body and keyed by the node's id. An unordered_map does not
// move its elements when it grows, so references to an entry, and to the lists inside it, stay
// valid while other bodies are added.
MethodCallCache::Entry& MethodCallCache::entry(TSNode body) {
    Entry& entry = by_body_[body.id];
    if (!entry.found) {
        // The file's block nodes are preferred; the body is walked only when there are none or
        // they have no run for it.
        std::optional<BlockNodes::Range> run = blocks_ ? blocks_->within(body) : std::nullopt;
        if (!run) {
            // The entry owns the walked list, since the range set below is only a pair of
            // iterators into it.
            entry.walked = std::make_unique<BlockNodes::List>(body_nodes(body));
            run = BlockNodes::Range{entry.walked->cbegin(), entry.walked->cend()};
        }
        entry.nodes = *run;
        entry.found = true;
    }
    return entry;
}

BlockNodes::Range MethodCallCache::nodes(TSNode body) { return entry(body).nodes; }

const std::vector<TSNode>& MethodCallCache::calls(TSNode body) {
    Entry& found = entry(body);
    // An empty optional means the list was not built yet, while an empty list means the body has
    // no calls, so a body without calls is not scanned again.
    if (!found.calls) {
        found.calls.emplace();
        for (const BodyNode& node : found.nodes)
            if (node.kind == BodyNodeKind::CALL) found.calls->push_back(node.node);
    }
    return *found.calls;
}

PartList MethodCallCache::callee_parts(std::string_view source, const BodyNode& node) const {
    // The trie's parts spare a reading of the tree; both ways give the callee as written.
    if (std::optional<PartKey> known = callee(node)) return known->list();
    return call_callee_parts(source, node.node);
}

namespace {

// Whether a callee's last part, as the trie holds it, may end as a signal
// connection's does (as `connect` or `connectObject`). A last part as long
// as the texts the trie cuts may be longer in the source.
bool may_end_as_connection(const PartKey& callee) {
    // A coarse filter that may let too much through: "disconnect" also ends with "connect" and
    // passes. The length test accepts a part within 3 bytes of the limit or longer, because its
    // real ending may have been cut off.
    const std::string& last = callee.back();
    return last.ends_with("connect") || last.ends_with("connectObject") || last.size() + 4 > MAX_PART_TEXT_BYTES;
}

// Whether a call whose callee, as written, has these parts may add a name to
// method_call_names_of_calls: a call of a bare name, of `this.X` or
// `this.X.bind(...)`, or a signal connection (may_end_as_connection).
bool may_name_method(const PartKey& callee) {
    // `foo()` has one part, `this.foo()` two and `this.foo.bind(this)` three, so all of these
    // pass. `this._a.foo()` has three parts but does not end in bind, so it is passed by unless
    // its last part may be a connection.
    const size_t size = callee.size();
    if (size == 1) return true;
    if (callee.front() == "this" && (size == 2 || (size == 3 && callee.back() == "bind"))) return true;
    return may_end_as_connection(callee);
}

}  // namespace

const std::vector<TSNode>& MethodCallCache::connection_calls(TSNode body) {
    Entry& found = entry(body);
    if (!found.connection_calls) {
        found.connection_calls.emplace();
        for (const BodyNode& node : found.nodes) {
            if (node.kind != BodyNodeKind::CALL) continue;
            std::optional<PartKey> known = callee(node);
            // A call whose callee the model does not have is kept, since nothing rules it out.
            if (!known || may_end_as_connection(*known))
                found.connection_calls->push_back(node.node);
        }
    }
    return *found.connection_calls;
}

const std::vector<std::string>& MethodCallCache::called_names(std::string_view source, TSNode body) {
    Entry& found = entry(body);
    if (!found.called) {
        // Calls whose callee the model has are passed by when it cannot name
        // a method, which most calls of a long body cannot.
        std::vector<TSNode> naming;
        for (const BodyNode& node : found.nodes) {
            if (node.kind != BodyNodeKind::CALL) continue;
            std::optional<PartKey> known = callee(node);
            // This only narrows the candidates; method_call_names_of_calls makes the final
            // decision from the source.
            if (!known || may_name_method(*known)) naming.push_back(node.node);
        }
        found.called = method_call_names_of_calls(source, naming);
    }
    return *found.called;
}

std::vector<TSNode> method_reachability(std::string_view source, const MethodMap& methods,
                                        const std::vector<std::string>& start_names, MethodCallCache& cache) {
    std::vector<TSNode> reached;
    if (methods.empty()) return reached;  // most files: no method to reach
    // Views into the start names and the cache's lists of called names, which
    // stay in place while the search runs.
    tsl::robin_set<std::string_view> seen;
    // A depth-first search with an explicit stack: if `enable` calls a and then b, and that is
    // their order in the list, b is taken first.
    std::vector<std::string_view> pending(start_names.begin(), start_names.end());
    while (!pending.empty()) {
        const std::string_view name = pending.back();
        pending.pop_back();
        // Marking a name before its definitions are followed ends the search for methods that call
        // themselves or each other, and keeps a definition list from being added twice.
        if (!seen.insert(name).second) continue;
        const std::vector<TSNode>* definitions = methods.find(name);
        if (!definitions) continue;
        for (TSNode definition : *definitions) {
            // Every definition under the name is reached, and one without a body still counts,
            // although it leads no further.
            reached.push_back(definition);
            auto body = field_child(definition, "body");
            if (!body) continue;
            for (const std::string& called : cache.called_names(source, *body)) {
                // Names that are no method of the map are left out here, which keeps the stack
                // small; the lookup above would discard them anyway.
                if (methods.contains(called)) pending.push_back(called);
            }
        }
    }
    return reached;
}

std::vector<TSNode> method_reachability(std::string_view source, const MethodMap& methods,
                                        const std::vector<std::string>& start_names) {
    // This cache has no block nodes, so each body reached is walked, and what it learns is lost on
    // return. Callers with several questions about the same file do better to pass a cache of
    // their own.
    MethodCallCache cache;
    return method_reachability(source, methods, start_names, cache);
}

const std::vector<std::string>& setup_start_names() {
    // A function-local static is built once, even when several threads arrive together, and lives
    // until the program ends, so the returned reference can be kept.
    static const std::vector<std::string> names = {"constructor", "_init", "enable"};
    return names;
}

const std::vector<std::string>& constructor_start_names() {
    static const std::vector<std::string> names = {"constructor", "_init"};
    return names;
}

const std::vector<std::string>& enable_start_names() {
    static const std::vector<std::string> names = {"enable"};
    return names;
}

const std::vector<std::string>& disable_start_names() {
    static const std::vector<std::string> names = {"disable"};
    return names;
}

// ---- Classification ------------------------------------------------------

std::optional<AliasEntry> resource_from_node(std::string_view source, TSNode node, const AliasMap* aliases,
                                             const NameSet& destroyable_classes, const ApiLifecycle& names) {
    if (is_null_node(node)) return std::nullopt;
    std::string_view type = ts_node_type(node);
    if (type == "call_expression") {
        // The callee's part nodes serve both the connection test and its name.
        auto function = field_child(node, "function");
        const NodeList parts = function ? member_expression_part_nodes(*function) : NodeList{};
        // Connections are tested before the name lists, so a callee that is both counts as a
        // signal.
        if (function && has_type(*function, "member_expression") && is_signal_connect_callee(source, *function, parts))
            return ResourceKind::SIGNAL;
        std::string callee = join_part_nodes(source, parts);
        if (names.source_add_names.count(callee)) return ResourceKind::SOURCE;
        // The suffix test accepts any receiver, as in `this.getSettings()` or `a.b.getSettings()`,
        // and the equality test covers the bare call.
        if (names.resource_ref_call_names.count(callee) || callee.ends_with(".getSettings") ||
            callee == "getSettings") {
            return ResourceKind::RESOURCE_REF;
        }
        return std::nullopt;
    }
    if (type == "new_expression") {
        auto constructor = field_child(node, "constructor");
        if (!constructor) return std::nullopt;
        PartList parts = member_expression_parts(source, *constructor);
        std::string name = join_parts(parts);
        // The order decides when a name is in several lists: containers first, then signal
        // managers, references and last the destroyable objects.
        if (is_js_builtin_container(name)) return ResourceKind::CONTAINER;
        if (names.signal_manager_new_names.count(name)) return ResourceKind::SIGNAL_MANAGER;
        if (names.resource_ref_new_names.count(name)) return ResourceKind::RESOURCE_REF;
        // For `new A.B.C()` the first test looks only at the root "A", while the class set is
        // searched for the whole name "A.B.C".
        if ((!parts.empty() && names.destroyable_namespace_roots.count(parts.front())) ||
            destroyable_classes.count(name)) {
            return ResourceKind::OBJECT;
        }
        return std::nullopt;
    }
    if (type == "array" || type == "object") return ResourceKind::CONTAINER;
    if (type == "identifier" && aliases) {
        auto it = aliases->find(node_text(source, node));
        // The alias entry is returned as it stands, so the result may be a FieldRef instead of a
        // resource kind; callers have to tell the two apart.
        if (it != aliases->end()) return it->second;
    }
    return std::nullopt;
}

std::optional<AliasEntry> MethodCallCache::resource_kind(std::string_view source, TSNode node, const AliasMap* aliases,
                                                         const NameSet& destroyable_classes,
                                                         const ApiLifecycle& names) {
    // An identifier's answer follows the aliases passed in, which can change during a walk, so
    // keeping it by node could return an outdated one.
    if (is_null_node(node) || has_type(node, "identifier"))
        return resource_from_node(source, node, aliases, destroyable_classes, names);
    // The sets are compared by address, not by content. They must therefore stay unchanged while
    // this cache is asked with them, or answers found earlier would still be returned.
    if (kinds_destroyable_ != &destroyable_classes || kinds_names_ != &names) {
        kinds_.clear();
        kinds_destroyable_ = &destroyable_classes;
        kinds_names_ = &names;
    }
    auto [it, fresh] = kinds_.try_emplace(node.id);
    // An empty result is stored too, so it is `fresh`, not the value, that tells whether the node
    // still has to be classified.
    if (fresh) it->second = resource_from_node(source, node, aliases, destroyable_classes, names);
    return it->second;
}

NameSet collect_destroyable_class_names(std::string_view source, TSNode root, const ApiLifecycle& names) {
    if (is_null_node(root)) return {};
    ClassHeritageWalker classes;
    walk_nodes(root, classes);
    return collect_destroyable_class_names(source, classes.take(), names);
}

NameSet collect_destroyable_class_names(std::string_view source, const std::vector<ClassHeritage>& classes,
                                        const ApiLifecycle& names) {
    // The set grows from the classes destroyable on their own through the
    // classes that extend them, which gives the fixed point of repeated
    // passes in linear time. Names are views into the source.
    NameSet destroyable;
    // Given `class C extends B`, `class B extends A` and `class A extends R.X` with R a
    // destroyable root, only A starts in pending. Taking A releases B, and taking B releases C,
    // whatever the order of the declarations.
    std::unordered_map<std::string, std::vector<std::string_view>> subclasses;  // superclass name to class names
    std::vector<std::string_view> pending;
    for (const ClassHeritage& heritage : classes) {
        std::string_view name = node_text_view(source, heritage.name);
        PartList parts = member_expression_parts(source, heritage.superclass);
        // A superclass expression that yields no parts has no name to match, so its class is left
        // out.
        if (parts.empty()) continue;
        std::string super_name = join_parts(parts);
        if (names.destroyable_namespace_roots.count(parts.front()) ||
            names.destroyable_superclass_names.count(super_name)) {
            pending.push_back(name);
        } else {
            // Kept under the superclass name as written, to be released only if a class of that
            // name turns out destroyable.
            subclasses[super_name].push_back(name);
        }
    }

    while (!pending.empty()) {
        std::string name(pending.back());
        pending.pop_back();
        // A name declared twice, or classes that extend each other in a circle, come through here
        // again and are dropped, so the loop ends.
        if (!destroyable.insert(name).second) continue;
        auto it = subclasses.find(name);
        if (it == subclasses.end()) continue;
        for (std::string_view subclass : it->second) pending.push_back(subclass);
        // This list has been handed on in full and its superclass name will not be expanded again.
        subclasses.erase(it);
    }
    return destroyable;
}

// ---- Fields --------------------------------------------------------------

std::optional<std::string> field_name_from_node(std::string_view source, TSNode node, const AliasMap* aliases,
                                                const NameSet* module_vars) {
    if (is_null_node(node)) return std::nullopt;
    // An identifier through its alias or as a module variable.
    if (has_type(node, "identifier")) {
        std::string name = node_text(source, node);
        if (aliases) {
            auto it = aliases->find(name);
            if (it != aliases->end()) {
                // Only a FieldRef names a field. An alias that holds a resource kind falls through
                // to the module variable test.
                if (const auto* ref = std::get_if<FieldRef>(&it->second)) return ref->field;
            }
        }
        if (module_vars && module_vars->count(name)) return name;
        return std::nullopt;
    }
    // A chain, from its part nodes read once: `this.F` gives F as
    // member_expression_property does (its part text), a longer chain from
    // `this` its first property's whole text, a chain from a module variable
    // that variable.
    NodeList parts = member_expression_part_nodes(node);
    // With fewer than two parts there is no property after the root, so no field can be named.
    if (parts.size() < 2) return std::nullopt;
    std::string_view first = node_text_view(source, parts[0]);
    if (first == "this") {
        return std::string(parts.size() == 2 ? part_text_view(source, parts[1]) : node_text_view(source, parts[1]));
    }
    if (module_vars && module_vars->count(first)) return std::string(first);
    return std::nullopt;
}

std::optional<std::string> owner_field_from_node(std::string_view source, TSNode node, const AliasMap& aliases,
                                                 const OwnerAliasMap& owner_aliases, const NameSet& module_vars) {
    if (is_null_node(node)) return std::nullopt;
    if (has_type(node, "identifier")) {
        auto it = owner_aliases.find(node_text(source, node));
        // An identifier without an owner alias is not given up: it goes on to the ordinary alias
        // and module variable lookup below.
        if (it != owner_aliases.end()) return it->second;
    }
    return field_name_from_node(source, node, &aliases, &module_vars);
}

bool is_release_value(std::string_view source, TSNode node) {
    if (is_null_node(node)) return false;
    std::string_view type = ts_node_type(node);
    // The grammar gives `undefined` a node type of its own.
    if (type == "null" || type == "undefined") return true;
    if (type == "identifier") return node_text_view(source, node) == "undefined";
    // Only named children are counted, so the brackets and braces themselves do not make a literal
    // look filled: `[]` and `{}` have none, `[a]` has one.
    if (type == "array" || type == "object") return ts_node_named_child_count(node) == 0;
    return false;
}

// ---- Cleanup calls -------------------------------------------------------

std::optional<std::string> CleanupCollector::field_of(TSNode node) const {
    return field_name_from_node(source_, node, &aliases_, &module_vars_);
}

void CleanupCollector::mark_call(TSNode call, const PartList& parts) {
    if (parts.empty()) return;  // no callee chain: nothing it could clean
    // Destroying a field that is known as a signal group also releases the signals it groups, so
    // it is recorded in both maps.
    auto destroy_field = [&](const std::string& field) {
        tracker_.objects.record(field);
        if (signal_group_fields_.count(field)) tracker_.signal_groups.record(field);
    };
    // Only a field directly on `this` is recorded as a destroyed object: `this._a.destroy()`
    // records "_a". `this._a.b.destroy()` has four parts and goes on, because it destroys
    // something below the field rather than the field itself.
    if (parts.size() == 3 && parts[0] == "this" && parts[2] == "destroy") {
        destroy_field(parts[1]);
        return;
    }
    if (parts.size() == 2 && parts[1] == "destroy" && module_vars_.count(parts[0])) {
        destroy_field(parts[0]);
        return;
    }
    // Any other call through a field marks that field as touched, so `this._a.foo()` records "_a".
    // `this.foo()` has two parts and is a method call on the object itself, so it marks nothing.
    // For a module variable two parts are enough, since the variable is the root.
    if (parts.size() >= 3 && parts[0] == "this") {
        tracker_.touched_refs.record(parts[1]);
    } else if (parts.size() >= 2 && module_vars_.count(parts[0])) {
        tracker_.touched_refs.record(parts[0]);
    }

    // Only these names clean anything more; the arguments and the receiver
    // are read from the tree for them alone.
    const std::string name = join_parts(parts);
    const bool disconnect = name.ends_with(".disconnect") || name == "disconnect";
    const bool disconnect_all = name.ends_with(".disconnectAll");
    const bool destroy = name.ends_with(".destroy");
    const bool source_remove = names_.source_remove_names.count(name) > 0;
    if (!disconnect && !disconnect_all && !destroy && !source_remove) return;
    const NodeList arguments = call_arguments(call);
    // Must come before the general disconnect branch, which would read `this` as an argument
    // holding a signal instead of as the owner of the whole group.
    if (name == "Context.monitors.disconnect" &&
        std::any_of(arguments.begin(), arguments.end(), [](TSNode a) { return has_type(a, "this"); })) {
        tracker_.signal_groups.record(SELF_OWNER);
        return;
    }
    // The receiver is resolved through field_of, so after `const a = this._a` the call
    // `a.disconnect()` leads to "_a" as long as the alias map already holds a.
    std::optional<std::string> receiver_field;
    if (auto function = field_child(call, "function"); function && has_type(*function, "member_expression"))
        if (auto receiver = field_child(*function, "object")) receiver_field = field_of(*receiver);
    auto record_argument_fields = [&](ResourceMap& target) {
        for (TSNode argument : arguments) {
            if (auto field = field_of(argument)) target.record(*field);
        }
    };
    // Arguments decide what is released: `this._a.disconnect(this._id)` records the signal "_id",
    // while `this._a.disconnect()` records the whole group "_a".
    if (disconnect) {
        if (arguments.empty() && receiver_field) {
            tracker_.signal_groups.record(*receiver_field);
        } else {
            record_argument_fields(tracker_.signals);
        }
    } else if (disconnect_all) {
        // With arguments or an unresolved receiver, nothing is recorded as released.
        if (arguments.empty() && receiver_field) tracker_.signal_groups.record(*receiver_field);
    } else if (destroy) {
        // Direct `this.F.destroy()` and module variable calls have returned already, so this sees
        // aliases and longer chains. It records a signal group at most, never an object.
        if (arguments.empty() && receiver_field && signal_group_fields_.count(*receiver_field)) {
            tracker_.signal_groups.record(*receiver_field);
        }
    } else if (source_remove) {
        // Each argument that resolves to a field is recorded, so a remove call given `this._t`
        // marks the source "_t"; arguments that resolve to none, such as a number, are ignored.
        record_argument_fields(tracker_.sources);
    }
}

}  // namespace tolvar
