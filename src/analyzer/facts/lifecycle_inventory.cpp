#include "analyzer/facts/lifecycle_inventory.hpp"

#include <algorithm>
#include <unordered_set>

#include <tsl/robin_set.h>

#include "analyzer/evidence.hpp"
#include "analyzer/lifecycle/base.hpp"
#include "analyzer/lifecycle/collect.hpp"
#include "analyzer/lifecycle/pre_enable.hpp"
#include "ast/calls.hpp"
#include "ast/classes.hpp"
#include "ast/queries.hpp"

namespace tolvar {

namespace {

using Methods = std::vector<TSNode>;

const char* const ROOT_FIELDS[] = {"box", "menu", "actor"};
// The methods named like cleanup: where a class scope's cleanup side starts,
// in the order it looks at them, and the methods whose dropped source ids are
// the cleanup's own business.
const std::vector<std::string>& cleanup_method_names() {
    static const std::vector<std::string> names = {"disable", "destroy", "_destroy", "dispose", "cleanup", "stop"};
    return names;
}

bool is_cleanup_method_name(const std::string& name) {
    const std::vector<std::string>& names = cleanup_method_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Calls `visit(node, parent)` for every node of every method body, in order.
// F for an assignment `this.F = ...`.
std::optional<std::string> this_field_target(std::string_view source, TSNode node) {
    if (!has_type(node, "assignment_expression")) return std::nullopt;
    return assignment_target_this_property(source, node);
}

// The single component of a `new` expression's constructor; absent for a
// dotted constructor or anything but `new`.
std::optional<std::string> single_constructor(std::string_view source, TSNode node) {
    if (!has_type(node, "new_expression")) return std::nullopt;
    auto constructor = field_child(node, "constructor");
    if (!constructor) return std::nullopt;
    PartList parts = member_expression_parts(source, *constructor);
    // `new Foo()` has the single part Foo and is accepted; `new St.Label()` has two parts and is
    // turned down. The test also guards front() against an empty list.
    if (parts.size() != 1) return std::nullopt;
    return parts.front();
}

void add_all(ResourceMap& into, const ResourceMap& from) {
    from.for_each([&](const ResourceMap::Entry& entry) { into.record(entry.first, entry.second); });
}

void add_all(ResourceMap& into, const OrderedMap<Evidence>& from) {
    for (const auto& [key, evidence] : from) into.record(key, evidence);
}

// The union of the map's keys and `more`, without the evidence: keys a and b with more = {b, c}
// give {a, b, c}.
NameSet keys_with(const ResourceMap& map, const NameSet& more) {
    NameSet names = more;
    for (std::string& key : map.keys()) names.insert(std::move(key));
    return names;
}

class FileInventoryBuilder {
public:
    FileInventoryBuilder(const JSFileModel& file, const CrossFileIndex* cross_file_index, const PathMapper& mapper,
                         const ApiLifecycle& names)
        : file_(file),
          source_(file.text),
          cross_file_index_(cross_file_index && !cross_file_index->empty() ? cross_file_index : nullptr),
          mapper_(mapper),
          names_(names),
          calls_(file) {
        collect_methods();
        destroyable_classes_ = collect_destroyable_class_names(source_, file.class_heritage, names);
        TopLevelClasses classes = top_level_class_summary(source_, file.top_level);
        module_vars_ = std::move(classes.variables);
        local_class_names_ = std::move(classes.names);
        class_superclasses_ = std::move(classes.superclasses);
        class_methods_ = std::move(classes.methods);
        signal_manager_fields_ = collect_signal_manager_fields(source_, reachable(setup_start_names()),
                                                               destroyable_classes_, module_vars_, names, &calls_);
    }

    FileLifecycleInventory build() {
        FileLifecycleInventory inventory;
        inventory.scopes.push_back(entrypoint_scope());
        // The cleanup side's touched and released fields do not depend on
        // which fields count as signal groups, so the entrypoint scope's
        // cleanup walk serves the pre-enable search as well.
        const LifecycleScopeInventory& entry = inventory.scopes.front();
        inventory.pre_enable_evidences = collect_pre_enable_evidence(
            source_, file_.path, file_.load_time, local_class_names_, methods_, mapper_, names_, &calls_);
        for (auto& [field, evidence] :
             constructor_custom_refs(reachable(constructor_start_names()), cleanup_touched(entry.cleaned))) {
            inventory.pre_enable_evidences.push_back(evidence);
        }
        add_class_scopes(inventory.scopes);
        return inventory;
    }

private:
    // The entrypoint's methods plus the file's top-level functions; nothing
    // for a file that is not an entry file or has no entrypoint.
    void collect_methods() {
        // Leaving methods_ empty is the signal for no entrypoint: reachable, entrypoint_scope and
        // runtime_anonymous_sources then yield nothing created or cleaned.
        if (!is_entrypoint_file_name(file_.path)) return;
        methods_ = default_export_class_methods(source_, file_.top_level);
        // The legacy form is tried only when the default export gave no methods, so the two forms
        // are not mixed.
        if (methods_.empty()) methods_ = legacy_entrypoint_methods(source_, file_.top_level);
        if (methods_.empty()) return;
        for (const auto& [name, nodes] : top_level_function_methods(source_, file_.top_level)) {
            // A function sharing its name with a method is listed beside it, so a call by that
            // name can lead to both. A node already listed is not added again.
            std::vector<TSNode>& listed = methods_[name];
            for (TSNode node : nodes) {
                bool present = false;
                for (TSNode known : listed) present = present || ts_node_eq(known, node);
                if (!present) listed.push_back(node);
            }
        }
        // Taken after the merge, so the set holds top-level functions as well as methods.
        // add_class_scopes uses it to recognise classes already covered.
        for (const auto& [name, nodes] : methods_) {
            for (TSNode node : nodes) entry_nodes_.insert(node.id);
        }
    }

    // Methods reachable from one of the fixed lists of start names
    // (setup_start_names() and the like, made once for the whole run: the
    // cache is keyed by the list's address), computed once per list.
    const Methods& reachable(const std::vector<std::string>& start) {
        if (methods_.empty()) return no_methods_;  // most files: nothing to reach
        auto [it, fresh] = reachable_.try_emplace(&start);
        if (fresh) it->second = method_reachability(source_, methods_, start, calls_);
        return it->second;
    }

    // Evidence of a node of this file; the file's package path is made once.
    Evidence evidence(TSNode node) const {
        if (!package_path_) package_path_ = mapper_.package_path(file_.path);
        return node_evidence(*package_path_, source_, node);
    }

    // Calls `visit(node)` for the assignments among the BodyNodes of the
    // methods' bodies, in order.
    template <typename Visit> void walk_assignments(const Methods& methods, Visit&& visit) const {
        for_each_body_node(methods, &calls_, [&](const BodyNode& node) {
            if (node.kind == BodyNodeKind::ASSIGNMENT) visit(node.node);
        });
    }

    // Joins the fields the cleanup side touches with those it releases, since either shows that
    // the cleanup deals with the field.
    static NameSet cleanup_touched(const ResourceTracker& cleaned) {
        NameSet released;
        for (std::string& key : cleaned.released_refs.keys()) released.insert(std::move(key));
        return keys_with(cleaned.touched_refs, released);
    }

    // F for each call `this.F.abort()`.
    NameSet aborted_soup_session_fields(const Methods& methods) const {
        NameSet fields;
        for_each_body_node(methods, &calls_, [&](const BodyNode& node) {
            if (node.kind != BodyNodeKind::CALL) return;
            const PartList parts = calls_.callee_parts(source_, node);
            // `this._session.abort()` has the parts this, _session and abort, and gives _session.
            // `this.a.b.abort()` has four parts and is passed over, as the session is not held
            // directly in a field of `this`.
            if (parts.size() == 3 && parts[0] == "this" && parts[2] == "abort") fields.insert(parts[1]);
        });
        return fields;
    }

    // What the setup side's `this.F = ...` assignments hold, each field with
    // its first such assignment, found in one walk: a new Soup.Session, and,
    // when asked for, a new local class or an `X.new(...)` result.
    struct SetupFields {
        OrderedMap<Evidence> soup_sessions;
        OrderedMap<Evidence> local_class_refs;
    };
    SetupFields setup_fields(const Methods& methods, bool with_local_class_refs) const {
        SetupFields fields;
        walk_assignments(methods, [&](TSNode node) {
            // Only a `new` expression, or a call for the local-class
            // references, can be held: other values need no target.
            auto right = field_child(node, "right");
            if (!right) return;
            const bool is_new = has_type(*right, "new_expression");
            if (!is_new && !(with_local_class_refs && has_type(*right, "call_expression"))) return;
            auto field = this_field_target(source_, node);
            if (!field) return;
            if (!fields.soup_sessions.contains(*field) && is_new) {
                auto constructor = field_child(*right, "constructor");
                if (constructor && dotted_name(source_, *constructor) == "Soup.Session") {
                    fields.soup_sessions.insert_or_assign(*field, evidence(node));
                }
            }
            if (with_local_class_refs && !fields.local_class_refs.contains(*field)) {
                auto constructor = single_constructor(source_, *right);
                auto function = has_type(*right, "call_expression") ? field_child(*right, "function") : std::nullopt;
                if ((constructor && local_class_names_.count(*constructor)) ||
                    (function &&
                     part_nodes_end_with_member(source_, member_expression_part_nodes(*function), "new"))) {
                    fields.local_class_refs.insert_or_assign(*field, evidence(node));
                }
            }
        });
        return fields;
    }

    // `this.F = new C()` of an imported or global class C, where the cleanup
    // side touches or releases F.
    OrderedMap<Evidence> constructor_custom_refs(const Methods& methods, const NameSet& touched) const {
        OrderedMap<Evidence> fields;
        walk_assignments(methods, [&](TSNode node) {
            auto field = this_field_target(source_, node);
            if (!field || fields.contains(*field) || !touched.count(*field)) return;
            auto right = field_child(node, "right");
            auto constructor = right ? single_constructor(source_, *right) : std::nullopt;
            if (constructor && !is_js_builtin_container(*constructor) && !local_class_names_.count(*constructor)) {
                fields.insert_or_assign(*field, evidence(node));
            }
        });
        return fields;
    }

    // Dropped source ids anywhere in the entrypoint outside the methods named
    // like cleanup methods: nothing can ever remove them.
    OrderedMap<Evidence> runtime_anonymous_sources() const {
        OrderedMap<Evidence> sources;
        for (const auto& [name, nodes] : methods_) {
            // The method's own name decides, not whether disable reaches it, so a helper with
            // another name is searched even if cleanup calls it.
            if (is_cleanup_method_name(name)) continue;
            for_each_body_node(nodes, &calls_, [&](const BodyNode& node) {
                // A call that is a statement of its own drops its result, and here that result is
                // the source id. `this._id = add(...)` keeps the id and is not counted.
                if (node.kind != BodyNodeKind::CALL || !node.statement) return;
                if (!names_.source_add_names.count(join_parts(calls_.callee_parts(source_, node)))) return;
                // The key is made from the line, so two dropped calls on one line share an entry
                // and the first one's evidence stays.
                std::string key = anonymous_source_key(node_line(node.node));
                if (!sources.contains(key)) sources.insert_or_assign(key, evidence(node.node));
            });
        }
        return sources;
    }

    LifecycleScopeInventory entrypoint_scope() {
        LifecycleScopeInventory scope;
        if (methods_.empty()) {
            // No entrypoint here: no method runs, so nothing is created or
            // cleaned, and the collections would only build empty tables.
            scope.release_container_names = module_vars_;
            return scope;
        }
        const Methods& enable = reachable(enable_start_names());
        const Methods& disable = reachable(disable_start_names());
        const Methods& constructor = reachable(constructor_start_names());
        const Methods& setup = reachable(setup_start_names());
        scope.created =
            collect_resources_from_methods(source_, file_.path, enable, mapper_, destroyable_classes_, module_vars_,
                                           &signal_manager_fields_, cross_file_index_, names_, &calls_);
        const NameSet groups = keys_with(scope.created.signal_groups, signal_manager_fields_);
        scope.cleaned =
            collect_cleanup_from_methods(source_, disable, module_vars_, &groups, cross_file_index_, names_, &calls_);
        ResourceTracker constructor_side =
            collect_resources_from_methods(source_, file_.path, constructor, mapper_, destroyable_classes_,
                                           module_vars_, nullptr, nullptr, names_, &calls_);
        add_all(scope.created.resource_refs, constructor_side.resource_refs);
        SetupFields fields = setup_fields(setup, true);
        add_all(scope.created.resource_refs, fields.local_class_refs);
        add_all(scope.created.resource_refs, constructor_custom_refs(constructor, cleanup_touched(scope.cleaned)));
        add_all(scope.created.sources, runtime_anonymous_sources());
        scope.soup_session_evidences = std::move(fields.soup_sessions);
        scope.aborted_soup_sessions = aborted_soup_session_fields(disable);
        scope.release_container_names = module_vars_;
        return scope;
    }

    // Follows the superclass names declared in this file until one is a root. The name itself
    // counts too, so a class named like a root passes at once.
    bool inherits_from_framework_root(const std::string& class_name) const {
        const NameSet& roots = names_.framework_root_superclasses;
        if (roots.count(class_name)) return true;
        std::unordered_set<std::string> seen{class_name};
        std::string current = class_name;
        for (;;) {
            const std::string* superclass = class_superclasses_.find(current);
            if (!superclass) return false;
            // Tested before the next lookup because a root is usually declared outside this file
            // and would have no entry in class_superclasses_.
            if (roots.count(*superclass)) return true;
            // Stops on a cycle: with A extends B and B extends A, the walk from A adds B, meets A
            // again and returns false.
            if (!seen.insert(*superclass).second) return false;
            current = *superclass;
        }
    }

    std::optional<LifecycleScopeInventory> class_scope(const std::string& name, const MethodMap& methods) const {
        Methods setup = method_reachability(source_, methods, setup_start_names(), calls_);
        if (setup.empty()) return std::nullopt;
        std::vector<std::string> cleanup_start = cleanup_method_names();
        // The names listed so far, made only once a handler turns up.
        std::optional<tsl::robin_set<std::string>> listed;
        for (TSNode method : setup) {
            auto body = field_child(method, "body");
            if (!body) continue;
            for (std::string& handler :
                 connect_callback_methods_for_events_of_calls(source_, calls_.connection_calls(*body), {"destroy"})) {
                if (!listed) listed.emplace(cleanup_start.begin(), cleanup_start.end());
                if (listed->insert(handler).second) cleanup_start.push_back(std::move(handler));
            }
        }
        Methods cleanup = method_reachability(source_, methods, cleanup_start, calls_);

        LifecycleScopeInventory scope;
        const NameSet no_module_vars;
        const NameSet managers =
            collect_signal_manager_fields(source_, setup, destroyable_classes_, no_module_vars, names_, &calls_);
        scope.created = collect_resources_from_methods(source_, file_.path, setup, mapper_, destroyable_classes_,
                                                       no_module_vars, &managers, nullptr, names_, &calls_);
        const NameSet groups = keys_with(scope.created.signal_groups, managers);
        scope.cleaned =
            collect_cleanup_from_methods(source_, cleanup, no_module_vars, &groups, nullptr, names_, &calls_);
        if (inherits_from_framework_root(name))
            scope.suppress_root_fields = NameSet(std::begin(ROOT_FIELDS), std::end(ROOT_FIELDS));
        scope.soup_session_evidences = setup_fields(setup, false).soup_sessions;
        scope.aborted_soup_sessions = aborted_soup_session_fields(cleanup);
        scope.include_object_cleanup = !destroyable_classes_.count(name);
        return scope;
    }

    void add_class_scopes(std::vector<LifecycleScopeInventory>& scopes) const {
        for (const auto& [name, methods] : class_methods_) {
            // The class a legacy init() returns is the entrypoint already.
            bool covered = !methods.empty();
            // Covered means that all the class's methods are entry nodes. One method outside the
            // entrypoint is enough to give the class its own scope, and a class without methods
            // never counts as covered.
            for (const auto& [method, nodes] : methods) {
                for (TSNode node : nodes) covered = covered && entry_nodes_.count(node.id);
            }
            if (covered) continue;
            if (auto scope = class_scope(name, methods)) scopes.push_back(std::move(*scope));
        }
    }

    const JSFileModel& file_;
    std::string_view source_;
    const CrossFileIndex* cross_file_index_;
    const PathMapper& mapper_;
    const ApiLifecycle& names_;

    MethodMap methods_;
    std::unordered_set<const void*> entry_nodes_;
    NameSet module_vars_;
    NameSet destroyable_classes_;
    NameSet local_class_names_;
    SuperclassMap class_superclasses_;
    ClassMap class_methods_;
    NameSet signal_manager_fields_;
    std::map<const std::vector<std::string>*, Methods> reachable_;
    const Methods no_methods_;
    mutable std::optional<std::string> package_path_;
    // What each method body calls, shared by every reachability question.
    mutable MethodCallCache calls_;
};

}  // namespace

// Decides whether the observation facts list the file at all. Cleanup is not looked at, so a file
// that only cleans counts as creating nothing.
bool creates_nothing(const FileLifecycleInventory& inventory) {
    if (!inventory.pre_enable_evidences.empty()) return false;
    for (const LifecycleScopeInventory& scope : inventory.scopes) {
        const ResourceTracker& created = scope.created;
        // A new kind of created resource must be added to this list, or files that create only
        // that kind would vanish from the observation facts. The ownership maps are not consulted.
        for (const ResourceMap* resources : {&created.signals, &created.signal_groups, &created.sources,
                                             &created.source_groups, &created.recreated_sources, &created.objects,
                                             &created.object_groups, &created.resource_refs, &created.containers}) {
            if (!resources->empty()) return false;
        }
        if (!scope.soup_session_evidences.empty()) return false;
    }
    return true;
}

FileLifecycleInventory build_file_lifecycle_inventory(const JSFileModel& file, const CrossFileIndex* cross_file_index,
                                                      const PathMapper& mapper, const ApiLifecycle& names) {
    return FileInventoryBuilder(file, cross_file_index, mapper, names).build();
}

FileLifecycleFact FileLifecycleFactBuilder::build(const FileFactContext& ctx) const {
    return {build_file_lifecycle_inventory(ctx.file, ctx.cross_file_index, ctx.mapper, ctx.api.lifecycle)};
}

LifecycleInventoryFact LifecycleInventoryFactBuilder::build(const ExtensionFactContext& ctx) const {
    LifecycleInventoryFact fact;
    for (const auto& [path, file] : ctx.extension.files) {
        // Stores a pointer, not a copy, so the per-file facts must live at least as long as this
        // one.
        fact.by_path.emplace(path, &ctx.file_fact<FileLifecycleFact>(path).inventory);
    }
    return fact;
}

}  // namespace tolvar
