/*
 * Walks syntax trees of method bodies and fills trackers: one side notes what a scope acquires
 * (signals, sources, objects, containers, child ownership), the other what it disconnects,
 * removes, destroys or releases. On the setup side, collect() resets the per-method state,
 * dispatches each declarator, assignment and call in walk order, then prunes signals whose
 * receiver turned out to be owned by a parent. Walk order matters throughout, because aliases
 * learned from earlier nodes decide how later names resolve to fields or resource kinds. On the
 * cleanup side, loops over a container are matched against an index of the body's calls to tell
 * what kind of group the loop cleans. Both sides run the cross-file helpers last, after the
 * scope's own methods.
 */
#include "analyzer/lifecycle/collect.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "analyzer/evidence.hpp"

namespace tolvar {

namespace {

// Compares whole names, case included: "St" matches, "StX" does not. Callers pass the first part
// of a constructor's dotted name, so `new St.Label()` is tested by "St".
bool is_local_ui_root(std::string_view name) {
    return std::find(std::begin(LOCAL_UI_NAMESPACE_ROOTS), std::end(LOCAL_UI_NAMESPACE_ROOTS), name) !=
           std::end(LOCAL_UI_NAMESPACE_ROOTS);
}

// The first named child that is not a comment.
std::optional<TSNode> first_named_child(TSNode node) {
    std::optional<TSNode> found;
    for_each_child(node, [&](TSNode child) {
        if (ts_node_is_named(child) && !has_type(child, "comment")) found = child;
        // The callback's result says whether to go on: once a child is found it turns false, so
        // `found` keeps the first match and is not overwritten by a later sibling.
        return !found;
    });
    return found;
}

// False both for an absent entry and for one that holds a FieldRef, so callers can pass the result
// of classify() or a stored alias without testing it first.
bool is_kind(const std::optional<AliasEntry>& entry, ResourceKind kind) {
    const auto* held = entry ? std::get_if<ResourceKind>(&*entry) : nullptr;
    return held && *held == kind;
}

}  // namespace

// ---- Setup side -----------------------------------------------------------

void ResourceCollector::record(ResourceMap& resources, const std::string& key, TSNode node) const {
    // Evidence is made only for a key's first record, the one that is kept.
    if (resources.contains(key)) return;
    // Every record's evidence is in the same file: its package path is made
    // once.
    if (!package_path_) package_path_ = mapper_.package_path(path_);
    resources.record(key, node_evidence(*package_path_, source_, node));
}

// Resolves against the aliases gathered so far in the current method. The answer for the same text
// can therefore change as the walk passes further declarators and assignments.
std::optional<std::string> ResourceCollector::field_of(TSNode node) const {
    return field_name_from_node(source_, node, &aliases_, &module_vars_);
}

// Takes both alias maps: the ordinary one and the one for owners, which is kept apart so that a
// local can have a resource kind and an owner field at once.
std::optional<std::string> ResourceCollector::owner_field_of(TSNode node) const {
    return owner_field_from_node(source_, node, aliases_, owner_aliases_, module_vars_);
}

// Reads cache_, which is null until collect() sets it, so this and the handlers that use it may
// run only from inside collect().
std::optional<AliasEntry> ResourceCollector::classify(TSNode node) const {
    return cache_->resource_kind(source_, node, &aliases_, destroyable_classes_, names_);
}

// Joins two sources: managers met so far in this method, and the optional set given to the
// constructor. The first is emptied for each method, so a manager set up in another method is
// recognised only through the second, which may be null.
bool ResourceCollector::is_signal_manager(const std::string& name) const {
    return signal_manager_fields_.count(name) ||
           (known_signal_manager_fields_ && known_signal_manager_fields_->count(name));
}

// True only for a local whose alias is the kind itself. A local that stands for a field holds a
// FieldRef and gives false, whatever that field contains.
bool ResourceCollector::holds(const std::string& local, ResourceKind kind) const {
    auto it = aliases_.find(local);
    return it != aliases_.end() && is_kind(it->second, kind);
}

ResourceTracker ResourceCollector::collect(const std::vector<TSNode>& methods, const CrossFileIndex* cross_file_index,
                                           MethodCallCache* cache) {
    // Stands in when the caller gives no cache. cache_ may then point at this local, so it is
    // valid only until collect() returns.
    MethodCallCache own;
    MethodCallCache& used = cache ? *cache : own;
    cache_ = &used;
    for (TSNode method : methods) {
        auto body = field_child(method, "body");
        if (!body) continue;
        // Must come before the body's first node and be paired with finalize_method() after its
        // last: the handlers fill per-method sets that would otherwise carry local names from one
        // method into the next.
        begin_method();
        for (const BodyNode& node : used.nodes(*body)) {
            if (node.kind == BodyNodeKind::DECLARATOR) {
                handle_variable_declarator(node.node);
            } else if (node.kind == BodyNodeKind::ASSIGNMENT) {
                handle_assignment(node.node);
            } else if (node.kind == BodyNodeKind::CALL) {
                handle_call(node.node, node.statement, used.callee_parts(source_, node));
            }
        }
        finalize_method();
    }
    // Runs once all bodies are walked, so the scope's own records are already in the tracker when
    // the helpers' resources are added.
    if (cross_file_index && !cross_file_index->empty()) {
        collect_cross_file_resources(tracker_, *cross_file_index, source_, methods, mapper_, destroyable_classes_,
                                     names_);
    }
    // tracker_ is a member, not a local, so a plain return would copy it. The move leaves the
    // collector's tracker spent.
    return std::move(tracker_);
}

// Clears what is tied to one method's locals. tracker_, children_of_ and
// menu_owned_local_children_ are left alone on purpose of their scope: parent and menu ownership
// builds up over all methods.
void ResourceCollector::begin_method() {
    aliases_.clear();
    owner_aliases_.clear();
    cleared_sources_.clear();
    signal_manager_fields_.clear();
    menu_item_aliases_.clear();
    local_ui_aliases_.clear();
    local_menu_owned_.clear();
    local_parent_owned_names_.clear();
    method_signal_names_.clear();
}

// Learns what a local stands for. Declarators without a value and destructuring patterns are
// skipped, since there is no single name to bind to a value.
void ResourceCollector::handle_variable_declarator(TSNode node) {
    auto name_node = field_child(node, "name");
    auto value = field_child(node, "value");
    if (!name_node || !value || !has_type(*name_node, "identifier")) return;
    const std::string name = node_text(source_, *name_node);

    // The resource kind is tried first and the field reference only as a fallback, so a value that
    // classifies never becomes a FieldRef here through field_of(). Later lookups by holds() depend
    // on the kind being stored.
    if (auto entry = classify(*value)) {
        if (is_kind(entry, ResourceKind::SIGNAL_MANAGER)) signal_manager_fields_.insert(name);
        aliases_.insert_or_assign(name, std::move(*entry));
    } else if (auto field = field_of(*value)) {
        aliases_.insert_or_assign(name, FieldRef{std::move(*field)});
    }
    // Independent of the branch above: the same local may get an entry in both alias maps.
    if (auto owner = owner_field_of(*value)) owner_aliases_.insert_or_assign(name, std::move(*owner));

    if (!has_type(*value, "new_expression")) return;
    auto constructor = field_child(*value, "constructor");
    if (!constructor) return;
    PartList parts = member_expression_parts(source_, *constructor);
    // `new PopupMenu.PopupMenuItem(...)` lands in both sets: its dotted name begins with
    // "PopupMenu.Popup", and its first part, "PopupMenu", is a listed UI root. `new St.Button()`
    // lands only in the second. The difference matters in handle_signal_connect(), where the first
    // set excuses only "activate" and the second excuses any event.
    if (dotted_name(source_, *constructor).starts_with("PopupMenu.Popup")) menu_item_aliases_.insert(name);
    if (!parts.empty() && is_local_ui_root(parts.front())) local_ui_aliases_.insert(name);
}

// A left side that resolves to a field records a resource under that field's name and ends there.
// Otherwise a plain identifier updates the aliases, and other targets are ignored.
void ResourceCollector::handle_assignment(TSNode node) {
    auto left = field_child(node, "left");
    auto right = field_child(node, "right");
    if (!left || !right) return;

    if (auto field = field_of(*left)) {
        auto entry = classify(*right);
        const auto* kind = entry ? std::get_if<ResourceKind>(&*entry) : nullptr;
        // A right side that is unknown, or merely refers to another field, acquires nothing, so it
        // makes no record.
        if (!kind) return;
        switch (*kind) {
            case ResourceKind::SIGNAL_MANAGER: signal_manager_fields_.insert(*field); break;
            case ResourceKind::SIGNAL: record(tracker_.signals, *field, node); break;
            case ResourceKind::SOURCE:
                // A source id stored over one not removed since it was stored.
                if (tracker_.sources.contains(*field) && !cleared_sources_.count(*field)) {
                    record(tracker_.recreated_sources, *field, node);
                }
                record(tracker_.sources, *field, node);
                // A removal excuses one add only. With remove, add, add in one method, the first
                // add uses up the mark and the second counts as recreated.
                cleared_sources_.erase(*field);
                break;
            case ResourceKind::OBJECT: record(tracker_.objects, *field, node); break;
            case ResourceKind::RESOURCE_REF: record(tracker_.resource_refs, *field, node); break;
            case ResourceKind::CONTAINER: record(tracker_.containers, *field, node); break;
        }
        return;
    }

    if (!has_type(*left, "identifier")) return;
    const std::string name = node_text(source_, *left);
    if (auto entry = classify(*right)) aliases_.insert_or_assign(name, std::move(*entry));
    if (auto owner = owner_field_of(*right)) owner_aliases_.insert_or_assign(name, std::move(*owner));
    // Covers `let box; box = new St.BoxLayout();`, where the declarator has no value and was
    // skipped: the local becomes a UI local at the assignment instead.
    if (has_type(*right, "new_expression")) {
        auto constructor = field_child(*right, "constructor");
        PartList parts = constructor ? member_expression_parts(source_, *constructor) : PartList{};
        if (!parts.empty() && is_local_ui_root(parts.front())) local_ui_aliases_.insert(name);
    }
}

// Runs several independent tests on one call, so a single call can reach more than one of them.
// Only the `Context.monitors.connect` case returns early. `is_statement` guards the tests for ids
// that are dropped: a call whose result is used is left to the assignment, declarator or container
// handling.
void ResourceCollector::handle_call(TSNode call, bool is_statement, const PartList& parts) {
    if (parts.empty()) return;  // no callee this collection knows by name
    const std::string callee = join_parts(parts);
    // The arguments are listed only for the few callees that look at them.
    std::optional<NodeList> listed_arguments;
    auto arguments_list = [&]() -> const NodeList& {
        if (!listed_arguments) listed_arguments = call_arguments_without_comments(call);
        return *listed_arguments;
    };

    if (is_statement && callee == "Context.monitors.connect" && !arguments_list().empty()) {
        const NodeList& arguments = arguments_list();
        // The first argument names the owner of the connection: `this` maps to SELF_OWNER,
        // anything else must resolve to a field. If it does not, the call goes on to the ordinary
        // tests below.
        std::optional<std::string> owner =
            has_type(arguments[0], "this") ? std::optional<std::string>(SELF_OWNER) : field_of(arguments[0]);
        if (owner) {
            record(tracker_.signal_groups, *owner, call);
            return;
        }
    }
    // The callee's dotted name is known: only a name that ends as a signal
    // connection's does needs the full test.
    if (is_statement && (callee.ends_with(".connect") || callee.ends_with(".connect_after")) &&
        is_signal_connect_call(source_, call))
        handle_signal_connect(call);
    // With the id dropped there is no field to name the source by, so the key is derived from the
    // call's line.
    if (is_statement && names_.source_add_names.count(callee)) {
        record(tracker_.sources, anonymous_source_key(node_line(call)), call);
    }
    // Matches a three-part callee such as `this._ids.push(x)`: parts are "this", "_ids" and
    // "push", so the container is "_ids". Each argument is classified by itself, and one call with
    // several arguments can put the container in more than one group map.
    if (parts.size() == 3 && (parts[0] == "this" || module_vars_.count(parts[0])) &&
        (parts[2] == "add" || parts[2] == "push")) {
        const std::string& container = parts[0] == "this" ? parts[1] : parts[0];
        for (TSNode argument : arguments_list()) {
            auto entry = classify(argument);
            if (is_kind(entry, ResourceKind::SIGNAL)) {
                record(tracker_.signal_groups, container, argument);
            } else if (is_kind(entry, ResourceKind::SOURCE)) {
                record(tracker_.source_groups, container, argument);
            } else if (is_kind(entry, ResourceKind::OBJECT)) {
                record(tracker_.object_groups, container, argument);
            }
        }
    }
    if (!parts.empty()) {
        const std::string& last = parts.back();
        if (last == "add_actor" || last == "add_child" || last == "set_child" || last == "addMenuItem" ||
            last == "addChildToParent") {
            handle_child_add(call, parts);
        }
    }
    // Notes which fields were removed in this method, for the recreated-source test in
    // handle_assignment(). Arguments that resolve to no field are passed over.
    if (names_.source_remove_names.count(callee)) {
        for (TSNode argument : arguments_list()) {
            if (auto field = field_of(argument)) cleared_sources_.insert(std::move(*field));
        }
    }
}

// Sorts a connection with a dropped id into one of three outcomes: ignored because it ends with
// its receiver, recorded as a group under a signal manager, or recorded in `signals` under a key
// made from receiver, event and line. The third is provisional until finalize_method().
void ResourceCollector::handle_signal_connect(TSNode call) {
    auto function = field_child(call, "function");
    auto receiver = function ? field_child(*function, "object") : std::nullopt;
    if (!receiver) return;
    const NodeList arguments = call_arguments_without_comments(call);
    // Stays empty when the first argument is missing or is not a plain string. The "activate" test
    // below is then false, so the connection is not excused as a menu item's.
    std::optional<std::string> event;
    if (!arguments.empty() && has_type(arguments[0], "string")) {
        event = strip_quote_chars(node_text_view(source_, arguments[0]));
    }

    std::optional<std::string> local;
    if (has_type(*receiver, "identifier")) local = node_text(source_, *receiver);
    if (local && event == "activate" && menu_item_aliases_.count(*local)) return;
    if (local) {
        // The manager test comes before the object test, and both come before the field lookup: a
        // local known by its own kind is decided on that kind.
        if (holds(*local, ResourceKind::SIGNAL_MANAGER)) {
            record(tracker_.signal_groups, *local, call);
            return;
        }
        // A connection on a local object lives and dies with the object.
        if (holds(*local, ResourceKind::OBJECT) || local_ui_aliases_.count(*local)) return;
    }
    std::optional<std::string> key_receiver = field_of(*receiver);
    if (key_receiver && is_signal_manager(*key_receiver)) {
        record(tracker_.signal_groups, *key_receiver, call);
        return;
    }
    // The field name is preferred and the local's name is the fallback. If the receiver is
    // neither, the key is made without one, and finalize_method() cannot drop it.
    if (!key_receiver) key_receiver = local;
    std::string key = anonymous_signal_key(key_receiver, event, node_line(call));
    record(tracker_.signals, key, call);
    // The local may be handed to a parent only later in the body, so the key is remembered here
    // and judged at the end of the method. `key` and `key_receiver` are moved from and must not be
    // used after this line.
    method_signal_names_.push_back({std::move(key), std::move(key_receiver)});
}

// Works out the parent of an add call, then enters each child under it. The parent can be a field
// or SELF_OWNER (`parent`), a local object (`local_parent`), or both at once. With neither,
// nothing is recorded.
void ResourceCollector::handle_child_add(TSNode call, const PartList& callee_parts) {
    auto function = field_child(call, "function");
    if (!function) return;
    const std::string& last = callee_parts.back();
    const bool menu_add = last == "addMenuItem";
    const bool wrapper_add = last == "addChildToParent";
    const NodeList arguments = call_arguments_without_comments(call);

    std::optional<TSNode> parent_node;
    // In the wrapper form the parent is the first argument, not the receiver. The loop below
    // therefore starts at index 1: for `addChildToParent(box, a, b)` the parent is `box` and the
    // children are `a` and `b`.
    if (wrapper_add) {
        if (arguments.empty()) return;
        parent_node = arguments[0];
    } else if (has_type(*function, "member_expression")) {
        parent_node = field_child(*function, "object");
    }

    std::optional<std::string> local_parent;
    if (parent_node && has_type(*parent_node, "identifier")) {
        std::string name = node_text(source_, *parent_node);
        // Only a local that holds an OBJECT counts as a local parent. Other locals can still serve
        // through owner_field_of() below.
        if (holds(name, ResourceKind::OBJECT)) local_parent = std::move(name);
    }
    std::optional<std::string> parent = owner_field_of(parent_node ? *parent_node : *function);
    if (!parent && parent_node && has_type(*parent_node, "this")) parent = SELF_OWNER;
    if (!parent && !local_parent) return;

    for (size_t i = wrapper_add ? 1 : 0; i < arguments.size(); ++i) {
        TSNode child = arguments[i];
        std::optional<std::string> field = field_of(child);
        // The comparison keeps a field from becoming its own parent. Dereferencing `local_parent`
        // is sound because the return above guarantees that one of the two is set.
        if (field && *field != (parent ? *parent : *local_parent)) {
            // The flag picks the map: a field parent gives a `parent_owned` entry, a local parent
            // a `local_parent_owned` one. With both set, the field gets an entry in each.
            if (parent) add_parent_entry(*field, *parent, false);
            if (menu_add) add_menu_owned(*field);
            if (local_parent) add_parent_entry(*field, *local_parent, true);
        }
        if (!has_type(child, "identifier")) continue;
        const std::string name = node_text(source_, child);
        auto alias = aliases_.find(name);
        // A local that stands for a field was already entered under the field's name above.
        // Entering the local's name too would treat a long-lived field as a local that ends with
        // this method.
        if (alias != aliases_.end() && std::holds_alternative<FieldRef>(alias->second)) continue;
        // A local (or module variable) handed to a parent: connections made
        // on it in this method die with the parent.
        add_parent_entry(name, parent ? *parent : *local_parent, true);
        local_parent_owned_names_.insert(name);
        if (menu_add) {
            add_menu_owned(name);
            local_menu_owned_.insert(name);
        }
    }
}

// Keeps the parent maps and children_of_ in step: an edge is added exactly when an entry is. The
// first parent of a child wins within each map, and a later one changes nothing.
void ResourceCollector::add_parent_entry(const std::string& child, const std::string& parent, bool local) {
    OrderedMap<std::string>& entries = local ? tracker_.local_parent_owned : tracker_.parent_owned;
    if (entries.contains(child)) return;
    entries.insert_or_assign(child, parent);
    children_of_[parent].push_back({child, local});
    // Handles an entry made after its parent became menu-owned. The opposite order, an entry first
    // and menu ownership later, is handled by the spread in add_menu_owned(). Both are needed
    // because calls can come in either order.
    if (tracker_.menu_owned.count(parent)) {
        if (local) menu_owned_local_children_.insert(child);
        add_menu_owned(child);
    }
}

void ResourceCollector::add_menu_owned(const std::string& name) {
    // Ownership by a menu spreads down the parent entries: a work list visits
    // each newly menu-owned name once, so long chains cost their length.
    std::vector<std::string> pending;
    // `menu_owned` doubles as the visited set: a name is queued only when newly inserted, so a
    // cycle of parents ends too. Example: with edges a to b and b to c, adding "a" queues a, then
    // b, then c, and all three end up menu-owned. A second call for "b" queues nothing.
    if (tracker_.menu_owned.insert(name).second) pending.push_back(name);
    while (!pending.empty()) {
        std::string owner = std::move(pending.back());
        pending.pop_back();
        auto it = children_of_.find(owner);
        if (it == children_of_.end()) continue;
        for (const ChildEdge& edge : it->second) {
            // Done before the test on insertion, so a local child that was already menu-owned by
            // another route is still marked.
            if (edge.local) menu_owned_local_children_.insert(edge.child);
            if (tracker_.menu_owned.insert(edge.child).second) pending.push_back(edge.child);
        }
    }
}

// Example: `row.connect('clicked', f)` on a local of no known kind records a key, and
// `this._box.add_child(row)` further down puts "row" in local_parent_owned_names_. The key is then
// erased here. Doing this during the walk would miss children added after the connection.
void ResourceCollector::finalize_method() {
    // Menu ownership has spread as entries were made. A connection on a local
    // child handed to a parent or to a menu dies with it: drop the keys made
    // for such receivers in this method.
    auto owned = [&](const std::string& name) {
        return local_parent_owned_names_.count(name) || local_menu_owned_.count(name) ||
               menu_owned_local_children_.count(name);
    };
    for (const DroppedSignal& dropped : method_signal_names_) {
        // A dropped signal without a receiver is kept, as nothing ties its lifetime to a parent.
        if (dropped.receiver && owned(*dropped.receiver)) tracker_.signals.erase(dropped.key);
    }
}

// Makes a fresh collector for each call, as collect() gives up its tracker and can serve only
// once.
ResourceTracker collect_resources_from_methods(std::string_view source, const std::filesystem::path& path,
                                               const std::vector<TSNode>& methods, const PathMapper& mapper,
                                               const NameSet& destroyable_classes, const NameSet& module_vars,
                                               const NameSet* known_signal_manager_fields,
                                               const CrossFileIndex* cross_file_index, const ApiLifecycle& names,
                                               MethodCallCache* cache) {
    ResourceCollector collector(source, path, mapper, destroyable_classes, module_vars, known_signal_manager_fields,
                                names);
    return collector.collect(methods, cross_file_index, cache);
}

// Gathers manager names over all methods in one result, while aliases last for one method.
// ResourceCollector forgets the managers it meets at each new method, so a set like this is what
// lets it know them across methods, whatever the method order. Declared locals are included beside
// fields.
NameSet collect_signal_manager_fields(std::string_view source, const std::vector<TSNode>& methods,
                                      const NameSet& destroyable_classes, const NameSet& module_vars,
                                      const ApiLifecycle& names, MethodCallCache* cache) {
    MethodCallCache own;
    MethodCallCache& used = cache ? *cache : own;
    NameSet managers;
    AliasMap aliases;
    for (TSNode method : methods) {
        auto body = field_child(method, "body");
        if (!body) continue;
        aliases.clear();
        for (const BodyNode& body_node : used.nodes(*body)) {
            const TSNode node = body_node.node;
            if (body_node.kind == BodyNodeKind::DECLARATOR) {
                auto name_node = field_child(node, "name");
                auto value = field_child(node, "value");
                if (!name_node || !value || !has_type(*name_node, "identifier")) continue;
                std::string name = node_text(source, *name_node);
                // Same precedence as in ResourceCollector::handle_variable_declarator(): the kind
                // first, the field reference as a fallback.
                if (auto entry = used.resource_kind(source, *value, &aliases, destroyable_classes, names)) {
                    if (is_kind(entry, ResourceKind::SIGNAL_MANAGER)) managers.insert(name);
                    aliases.insert_or_assign(std::move(name), std::move(*entry));
                } else if (auto field = field_name_from_node(source, *value, &aliases, &module_vars)) {
                    aliases.insert_or_assign(std::move(name), FieldRef{std::move(*field)});
                }
            } else if (body_node.kind == BodyNodeKind::ASSIGNMENT) {
                auto left = field_child(node, "left");
                auto right = field_child(node, "right");
                if (!left || !right) continue;
                // The right side decides first, so the left is resolved only for managers. A field
                // name is preferred over the identifier's own text.
                if (!is_kind(used.resource_kind(source, *right, &aliases, destroyable_classes, names),
                             ResourceKind::SIGNAL_MANAGER)) {
                    continue;
                }
                if (auto field = field_name_from_node(source, *left, &aliases, &module_vars)) {
                    managers.insert(std::move(*field));
                } else if (has_type(*left, "identifier")) {
                    managers.insert(node_text(source, *left));
                }
            }
        }
    }
    return managers;
}

// ---- Cleanup side ---------------------------------------------------------

namespace {

// The calls of one method body that loop cleanup looks at, by the byte where
// each starts (pre-order gives them in ascending order). A loop asks whether
// its body holds a matching call by its byte range, so loops nested in loops
// never walk the same calls again.
class LoopCalls {
public:
    // Visits the whole body once and files each call by its start byte. Because pre-order yields
    // ascending offsets, the vectors come out sorted without a sort, which the binary search in
    // clean() relies on. A different walk order would break it.
    LoopCalls(std::string_view source, TSNode body, const ApiLifecycle& names) {
        for (TSNode node : iter_nodes(body)) {
            if (!has_type(node, "call_expression")) continue;
            auto function = field_child(node, "function");
            if (!function) continue;
            const PartList parts = member_expression_parts(source, *function);
            const std::string callee = join_parts(parts);
            const NodeList arguments = call_arguments_without_comments(node);
            std::optional<std::string> first;
            if (!arguments.empty() && has_type(arguments[0], "identifier")) first = node_text(source, arguments[0]);
            const uint32_t at = ts_node_start_byte(node);

            const bool disconnect = callee.ends_with(".disconnect") || callee == "disconnect";
            // A disconnect is never also a removal, even if its name is in the removal list, so
            // one call cannot make a container both a signal and a source group.
            const bool removal = !disconnect && names.source_remove_names.count(callee);
            if (disconnect) add(disconnects_, first, disconnects_by_first_, at);
            if (removal) add(removals_, first, removals_by_first_, at);
            if (parts.size() == 2 && parts[1] == "destroy") {
                // A removal cleans a loop first when it passes the item (or the
                // loop does not look at the first argument).
                if (!removal) {
                    destroys_[parts[0]].push_back(at);
                } else if (first != parts[0]) {
                    removing_destroys_[parts[0]].push_back(at);
                }
            }
        }
    }

    // Records the container in each group map that the loop body cleans:
    // a disconnect or source removal (given the item when
    // `match_first_argument` is set) makes it a signal or source group, a
    // call `item.destroy()` that is neither an object group.
    void clean(TSNode body, const std::string& container, const std::string& item, bool match_first_argument,
               ResourceTracker& tracker) const {
        const uint32_t from = ts_node_start_byte(body), to = ts_node_end_byte(body);
        // Finds the first call at or after `from` and asks whether it starts before `to`. With
        // calls at 10, 40 and 90, a body spanning 30 to 60 finds 40 and matches. One spanning 50
        // to 80 finds 90 and does not.
        auto any = [&](const std::vector<uint32_t>& calls) {
            auto it = std::lower_bound(calls.begin(), calls.end(), from);
            return it != calls.end() && *it < to;
        };
        // Narrows the search to calls filed under the loop's item, so a call on some other
        // variable in the same body does not count.
        auto any_under = [&](const std::unordered_map<std::string, std::vector<uint32_t>>& calls) {
            auto it = calls.find(item);
            return it != calls.end() && any(it->second);
        };
        if (match_first_argument ? any_under(disconnects_by_first_) : any(disconnects_)) {
            tracker.signal_groups.record(container);
        }
        if (match_first_argument ? any_under(removals_by_first_) : any(removals_)) {
            tracker.source_groups.record(container);
        }
        // The second set matters only when the first argument is checked. Without that check, such
        // a call has already matched as a removal above and made the container a source group.
        if (any_under(destroys_) || (match_first_argument && any_under(removing_destroys_))) {
            tracker.object_groups.record(container);
        }
    }

private:
    using ByName = std::unordered_map<std::string, std::vector<uint32_t>>;
    static void add(std::vector<uint32_t>& all, const std::optional<std::string>& first, ByName& by_first,
                    uint32_t at) {
        all.push_back(at);
        if (first) by_first[*first].push_back(at);
    }

    std::vector<uint32_t> disconnects_;
    std::vector<uint32_t> removals_;  // source removals that are not disconnects
    ByName disconnects_by_first_;     // by the identifier passed first
    ByName removals_by_first_;
    ByName destroys_;           // `x.destroy()` by x, when no removal
    ByName removing_destroys_;  // `x.destroy(y)` that is a listed removal, y not x
};

// The item name of a callback `(item) => ...`, `item => ...` or
// `function (item) {...}`: its first parameter when that is an identifier.
std::optional<std::string> callback_item_name(std::string_view source, TSNode callback, TSNode body) {
    std::optional<TSNode> first;
    if (auto parameters = field_child(callback, "parameters")) {
        first = first_named_child(*parameters);
    } else if (has_type(callback, "arrow_function")) {
        // `item => ...` has no parameter list, so the parameter is sought as the arrow function's
        // first named child. If that child is the body, there was no parameter to find.
        first = first_named_child(callback);
        if (first && ts_node_eq(*first, body)) first.reset();
    }
    if (!first || !has_type(*first, "identifier")) return std::nullopt;
    return node_text(source, *first);
}

}  // namespace

// Fills one tracker over all methods, with aliases and the loop index renewed for each body. The
// lambdas below handle one node kind each and are shared by both ways of walking, so the two give
// the handlers the same work for the same nodes.
ResourceTracker collect_cleanup_from_methods(std::string_view source, const std::vector<TSNode>& methods,
                                             const NameSet& module_vars, const NameSet* signal_group_fields,
                                             const CrossFileIndex* cross_file_index, const ApiLifecycle& names,
                                             MethodCallCache* cache) {
    ResourceTracker tracker;
    const NameSet no_groups;
    const NameSet& groups = signal_group_fields ? *signal_group_fields : no_groups;
    AliasMap aliases;
    for (TSNode method : methods) {
        auto body = field_child(method, "body");
        if (!body) continue;
        aliases.clear();
        // Holds on to `aliases`, so fields learned by the declarator handler while walking are
        // meant to be seen by later mark_call() calls. Walk order has to be kept for that.
        CleanupCollector collector(source, aliases, module_vars, groups, tracker, names);
        std::optional<LoopCalls> loop_calls;  // built when the first loop is met
        auto loop_cleanup = [&](TSNode loop_body, const std::string& container, const std::string& item,
                                bool match_first_argument) {
            // Indexes the whole body, not just this loop, so later loops of the same method reuse
            // it. Bodies without a matching loop never pay for the index.
            if (!loop_calls) loop_calls.emplace(source, *body, names);
            loop_calls->clean(loop_body, container, item, match_first_argument, tracker);
        };
        auto declarator = [&](TSNode node) {
            auto name_node = field_child(node, "name");
            auto value = field_child(node, "value");
            if (!name_node || !value || !has_type(*name_node, "identifier")) return;
            // Resolved without the alias map, so only a value that names a field directly makes an
            // alias, not one that goes through another local.
            if (auto field = field_name_from_node(source, *value, nullptr, &module_vars)) {
                aliases.insert_or_assign(node_text(source, *name_node), FieldRef{std::move(*field)});
            }
        };
        // A call, with its callee's parts as written.
        auto call = [&](TSNode node, const PartList& parts) {
            // Runs for each call before the forEach test, so calls inside a loop callback are
            // marked one by one as well as being considered for the container.
            collector.mark_call(node, parts);
            if (parts.size() != 3 || parts[0] != "this" || parts[2] != "forEach") return;
            const NodeList arguments = call_arguments_without_comments(node);
            if (arguments.empty()) return;
            const TSNode callback = arguments[0];
            if (!has_type(callback, "arrow_function") && !has_type(callback, "function_expression") &&
                !has_type(callback, "function")) {
                return;
            }
            auto callback_body = field_child(callback, "body");
            if (!callback_body) return;
            if (auto item = callback_item_name(source, callback, *callback_body)) {
                // Given `this._ids.forEach(id => ...)`, the container is parts[1], "_ids". The
                // item is not required as first argument here, so any disconnect or removal in the
                // callback body counts.
                loop_cleanup(*callback_body, parts[1], *item, false);
            }
        };
        auto assignment = [&](TSNode node) {
            auto left = field_child(node, "left");
            auto right = field_child(node, "right");
            // Only a value that is_release_value() accepts counts as letting go of the field. Any
            // other assignment leaves no trace in the tracker.
            if (!left || !right || !is_release_value(source, *right)) return;
            if (auto field = field_name_from_node(source, *left, &aliases, &module_vars)) {
                tracker.released_refs.record(*field);
            }
        };
        auto for_in = [&](TSNode node) {
            NodeList parts = named_children(node);
            // Comments are named nodes and could sit between the parts. Dropping them keeps the
            // positions fixed: variable, iterated value, body.
            parts.erase_if([](TSNode part) { return has_type(part, "comment"); });
            if (parts.size() < 3 || !has_type(parts[0], "identifier")) return;
            if (auto container = field_name_from_node(source, parts[1], nullptr, &module_vars)) {
                // Stricter than the forEach case: a disconnect or removal must take the loop
                // variable as its first argument to count for this container.
                loop_cleanup(parts[2], *container, node_text(source, parts[0]), true);
            }
        };
        // The body's nodes of these kinds, in walk order. The cache lists its
        // declarators, assignments and calls, but no loops: a loop begins
        // with "for", so a body without that text needs no walk.
        if (cache && node_text_view(source, *body).find("for") == std::string_view::npos) {
            for (const BodyNode& node : cache->nodes(*body)) {
                if (node.kind == BodyNodeKind::DECLARATOR) {
                    declarator(node.node);
                } else if (node.kind == BodyNodeKind::CALL) {
                    call(node.node, cache->callee_parts(source, node));
                } else if (node.kind == BodyNodeKind::ASSIGNMENT) {
                    assignment(node.node);
                }
            }
        } else {
            for (TSNode node : iter_nodes(*body)) {
                const std::string_view type = ts_node_type(node);
                if (type == "variable_declarator") {
                    declarator(node);
                } else if (type == "call_expression") {
                    call(node, call_callee_parts(source, node));
                } else if (type == "assignment_expression") {
                    assignment(node);
                } else if (type == "for_in_statement") {
                    for_in(node);
                }
            }
        }
    }
    // Helpers add to the same tracker, after the scope's own cleanup has been recorded.
    if (cross_file_index && !cross_file_index->empty()) {
        collect_cross_file_cleanup(tracker, *cross_file_index, source, methods, names);
    }
    return tracker;
}

}  // namespace tolvar
