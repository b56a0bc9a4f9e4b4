/*
 * Links a file's named imports to function bodies in other analysed files and scans those bodies
 * on the caller's behalf. The indexer turns each import into an entry holding a body and its first
 * parameter's name. The collecting functions then look for calls that pass `this` first, find the
 * callee in that index and walk its body, reading `param.F` as the caller's field F. Setup and
 * cleanup scans both file their records under the bare field name, so the two sides can be
 * matched. The per-module function tables are the only state shared between calls, and a mutex
 * guards them.
 */
#include "analyzer/lifecycle/cross_file.hpp"

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "analyzer/evidence.hpp"
#include "analyzer/file/model.hpp"
#include "analyzer/lifecycle/base.hpp"
#include "ast/classes.hpp"
#include "ast/queries.hpp"

namespace tolvar {

namespace {

// The functions of one helper module a name can be imported as: top-level
// function declarations, and exported function declarations for names that
// have no plain one. Made once per module however many files import it.
struct HelperModule {
    MethodMap top_level_functions;
    MethodMap exported_functions;
};

HelperModule helper_module(std::string_view source, std::span<const TSNode> top_level) {
    HelperModule module;
    module.top_level_functions = top_level_function_methods(source, top_level);
    for (TSNode statement : top_level) {
        if (!has_type(statement, "export_statement")) continue;
        // Only a declaration written directly in the export statement is taken, as in `export
        // function f() {}`. Declarations of the same name are kept in source order, and the index
        // builder tries them in that order.
        for (TSNode child : named_children(statement)) {
            if (!has_type(child, "function_declaration")) continue;
            if (auto name = field_child(child, "name"))
                module.exported_functions[node_text(source, *name)].push_back(child);
        }
    }
    return module;
}

// The import's module string made a path below the importing file's folder:
// "./" dropped, ".js" added when the last segment has no dot.
std::string helper_relative_path(const std::string& module) {
    // Needs a module string that starts with "./", which `local_import_names` guarantees.
    // "./lib/util" becomes "lib/util", whose last segment "util" has no dot, so the result is
    // "lib/util.js". For "./a.b/c" only "c" is tested, so the dot in the folder name does not stop
    // ".js" from being added.
    std::string relative = module.substr(2);
    std::size_t slash = relative.rfind('/');
    std::string_view last = std::string_view(relative).substr(slash == std::string::npos ? 0 : slash + 1);
    if (!relative.ends_with(".js") && last.find('.') == std::string_view::npos) relative += ".js";
    return relative;
}

// The entry a candidate function gives: it needs a body and a first parameter
// that is a plain identifier.
std::optional<CrossFileEntry> entry_from_function(const std::shared_ptr<const JSFileModel>& module, TSNode function) {
    auto parameters = field_child(function, "parameters");
    auto body = field_child(function, "body");
    if (!parameters || !body || ts_node_named_child_count(*parameters) == 0) return std::nullopt;
    TSNode first = tolvar_node_first_named_child(*parameters);
    // A destructured or defaulted first parameter gives no single name to match against `param.F`,
    // so such a function yields no entry.
    if (!has_type(first, "identifier")) return std::nullopt;
    // The entry carries the shared pointer to the model because the body node points into the tree
    // that the model holds.
    return CrossFileEntry{module, module->text, *body, node_text(module->text, first), module->path};
}

}  // namespace

// The helper modules read so far. A module is read outside the lock; should
// two threads read the same one, the first kept wins and both are the same.
struct CrossFileIndexer::Modules {
    std::mutex mutex;
    std::unordered_map<const JSFileModel*, std::unique_ptr<const HelperModule>> read;

    // The returned reference stays valid after the lock is released: the map owns each module
    // through a pointer, so a rehash moves only the pointers, and nothing is ever erased.
    const HelperModule& of(const JSFileModel& module) {
        {
            std::lock_guard lock(mutex);
            if (auto found = read.find(&module); found != read.end()) return *found->second;
        }
        auto made = std::make_unique<const HelperModule>(helper_module(module.text, module.top_level));
        std::lock_guard lock(mutex);
        // `try_emplace` leaves the map as it was when another thread has stored this module
        // meanwhile. The caller then gets the stored one, and the module made here is dropped.
        return *read.try_emplace(&module, std::move(made)).first->second;
    }
};

// The file map is kept by reference, so it must outlive the indexer and stay unchanged while
// `build` runs on other threads.
CrossFileIndexer::CrossFileIndexer(const AnalysedFiles& files) : files_(files), modules_(std::make_unique<Modules>()) {}

// Defined here because destroying the unique pointer needs the complete `Modules` type, which the
// header only declares.
CrossFileIndexer::~CrossFileIndexer() = default;

CrossFileIndex CrossFileIndexer::build(const JSFileModel& file) const {
    CrossFileIndex index;
    for (const auto& [local, imported] : local_import_names(file.text, file.top_level)) {
        const auto& [exported, module_string] = imported;
        // The path is resolved by text alone, without touching the disk. From "ui/panel.js", the
        // import "./../lib/a.js" gives "ui/../lib/a.js" and then "lib/a.js", which has to equal a
        // key of the file map.
        std::filesystem::path helper_path =
            (file.path.parent_path() / helper_relative_path(module_string)).lexically_normal();
        auto found = files_.find(helper_path);
        if (found == files_.end() || !found->second) continue;
        const std::shared_ptr<const JSFileModel>& module = found->second;
        const HelperModule& functions = modules_->of(*module);
        const std::vector<TSNode>* candidates = functions.top_level_functions.find(exported);
        // Exported declarations are consulted only when the name has no plain declaration at all,
        // not when the plain ones fail to give an entry.
        if (!candidates) candidates = functions.exported_functions.find(exported);
        if (!candidates) continue;
        for (TSNode candidate : *candidates) {
            if (auto entry = entry_from_function(module, candidate)) {
                // The first candidate with a usable shape wins. If none has one, the name stays
                // out of the index and calls of it are passed over.
                index.insert_or_assign(local, std::move(*entry));
                break;
            }
        }
    }
    return index;
}

namespace {

// Whether the node is exactly the chain `param.F`; gives F.
std::optional<std::string> parameter_field(std::string_view source, TSNode node, const std::string& param) {
    // With the parameter `ext`, `ext._id` gives "_id", while `ext` alone and `ext.a.b` give
    // nothing because they do not have exactly two parts.
    NodeList parts = member_expression_part_nodes(node);
    if (parts.size() != 2 || node_text_view(source, parts[0]) != param) return std::nullopt;
    return node_text(source, parts[1]);
}

// A call that is itself a statement has its result dropped, so no variable or field holds the id
// it returns.
bool is_statement_expression(TSNode parent) { return has_type(parent, "expression_statement"); }

void scan_helper_resources(ResourceTracker& tracker, const CrossFileEntry& entry, const PathMapper& mapper,
                           const NameSet& destroyable_classes, const ApiLifecycle& names) {
    const std::string_view source = entry.source;
    // Stays empty, so a value that reaches the field through one of the helper's local variables
    // has no alias entry to resolve it.
    const AliasMap no_aliases;
    walk_with_parents(entry.body, [&](TSNode node, TSNode parent) {
        std::string_view type = ts_node_type(node);
        if (type == "assignment_expression") {
            auto left = field_child(node, "left");
            auto right = field_child(node, "right");
            // A return in this callback ends the visit of one node only; the walk goes on.
            if (!left || !right) return;
            auto field = parameter_field(source, *left, entry.param);
            if (!field) return;
            auto kind = resource_from_node(source, *right, &no_aliases, destroyable_classes, names);
            // The result may also hold something other than a `ResourceKind`; such a value is not
            // recorded.
            const ResourceKind* resource = kind ? std::get_if<ResourceKind>(&*kind) : nullptr;
            if (!resource) return;
            ResourceMap* target = nullptr;
            switch (*resource) {
                case ResourceKind::SIGNAL: target = &tracker.signals; break;
                case ResourceKind::SOURCE: target = &tracker.sources; break;
                case ResourceKind::OBJECT: target = &tracker.objects; break;
                case ResourceKind::RESOURCE_REF: target = &tracker.resource_refs; break;
                default: return;
            }
            // The evidence points at the helper's own path and text, since that is where the
            // assignment stands, although the tracker belongs to the calling scope.
            target->record(*field, node_evidence(entry.path, source, node, mapper));
        } else if (type == "call_expression" && is_statement_expression(parent)) {
            // No field names a dropped id, so the line number takes its place in the record's key.
            const long long line = node_line(node);
            if (names.source_add_names.count(call_callee_name(source, node))) {
                tracker.sources.record(anonymous_source_key(line), node_evidence(entry.path, source, node, mapper));
            } else if (is_signal_connect_call(source, node)) {
                auto function = field_child(node, "function");
                auto receiver = function ? field_child(*function, "object") : std::nullopt;
                // A connection made on the parameter itself, such as `ext.connect(...)`, is left
                // out. For `ext.settings.connect(...)` the receiver is a member expression, so it
                // is recorded.
                if (receiver && has_type(*receiver, "identifier") && node_text_view(source, *receiver) == entry.param) {
                    return;
                }
                tracker.signals.record(anonymous_signal_key(std::nullopt, std::nullopt, line),
                                       node_evidence(entry.path, source, node, mapper));
            }
        }
    });
}

void scan_helper_cleanup(ResourceTracker& tracker, const CrossFileEntry& entry, const ApiLifecycle& names) {
    const std::string_view source = entry.source;
    for (TSNode node : iter_nodes(entry.body)) {
        std::string_view type = ts_node_type(node);
        if (type == "assignment_expression") {
            auto left = field_child(node, "left");
            auto right = field_child(node, "right");
            if (!left || !right || !is_release_value(source, *right)) continue;
            if (auto field = parameter_field(source, *left, entry.param)) tracker.released_refs.record(*field);
        } else if (type == "call_expression") {
            std::string callee = call_callee_name(source, node);
            // The callee must be `disconnect` or end in ".disconnect", so `disconnectObject` does
            // not match. The field is read from the arguments, not the receiver:
            // `obj.disconnect(ext._id)` records "_id".
            const bool disconnect = callee == "disconnect" || callee.ends_with(".disconnect");
            const bool remove = names.source_remove_names.count(callee) > 0;
            if (!disconnect && !remove) continue;
            for (TSNode argument : call_arguments(node)) {
                auto field = parameter_field(source, argument, entry.param);
                if (!field) continue;
                if (disconnect) tracker.signals.record(*field);
                if (remove) tracker.sources.record(*field);
            }
        }
    }
}

// Calls `scan(entry)` for each helper that the methods call as `helper(this,
// ...)`. A helper's scan adds nothing the second time (the first record of a
// key wins and nothing is removed meanwhile), so each is scanned once.
template <typename Scan>
void for_each_helper_call(const CrossFileIndex& index, std::string_view source, const std::vector<TSNode>& methods,
                          Scan&& scan) {
    std::unordered_set<std::string> scanned;
    for (TSNode method : methods) {
        auto body = field_child(method, "body");
        if (!body) continue;
        for (TSNode node : iter_nodes(*body)) {
            if (!has_type(node, "call_expression")) continue;
            auto function = field_child(node, "function");
            // Only a call by plain name can match an index key; `utils.connectAll(this)` is passed
            // over.
            if (!function || !has_type(*function, "identifier")) continue;
            auto arguments = field_child(node, "arguments");
            // A call without arguments leaves a null node here, and the next check relies on
            // `has_type` rejecting it.
            TSNode first = arguments ? tolvar_node_first_named_child(*arguments) : TSNode{};
            if (!has_type(first, "this")) continue;
            std::string name = node_text(source, *function);
            const CrossFileEntry* entry = index.find(name);
            // The name is marked as scanned only once it is found in the index. Helpers called
            // from inside a helper are not followed, because only the given methods are searched
            // for calls.
            if (entry && scanned.insert(name).second) scan(*entry);
        }
    }
}

}  // namespace

OrderedMap<std::pair<std::string, std::string>> local_import_names(std::string_view source,
                                                                   std::span<const TSNode> top_level) {
    OrderedMap<std::pair<std::string, std::string>> names;
    for (TSNode statement : top_level) {
        if (!has_type(statement, "import_statement")) continue;
        std::optional<TSNode> module_node;
        // The clauses come before the module string in an import statement, so they are gathered
        // first and read once the module is known to qualify.
        std::vector<TSNode> clauses;
        for (TSNode child : children(statement)) {
            if (has_type(child, "string")) {
                module_node = child;
            } else if (has_type(child, "import_clause")) {
                clauses.push_back(child);
            }
        }
        if (!module_node) continue;
        std::string module = strip_quote_chars(node_text_view(source, *module_node));
        if (!module.starts_with("./")) continue;
        for (TSNode clause : clauses) {
            for (TSNode named : children(clause)) {
                if (!has_type(named, "named_imports")) continue;
                for (TSNode specifier : children(named)) {
                    if (!has_type(specifier, "import_specifier")) continue;
                    auto name = field_child(specifier, "name");
                    auto alias = field_child(specifier, "alias");
                    // `{a as b}` is stored under "b" with the exported name "a"; a plain `{a}`
                    // uses "a" for both. Names written as strings are skipped by the identifier
                    // check below.
                    TSNode local = alias ? *alias : name.value_or(TSNode{});
                    if (!name || !has_type(*name, "identifier") || !has_type(local, "identifier")) continue;
                    names.insert_or_assign(node_text(source, local), {node_text(source, *name), module});
                }
            }
        }
    }
    return names;
}

void collect_cross_file_resources(ResourceTracker& tracker, const CrossFileIndex& index, std::string_view source,
                                  const std::vector<TSNode>& methods, const PathMapper& mapper,
                                  const NameSet& destroyable_classes, const ApiLifecycle& names) {
    // `source` is the caller's text and serves only to find the calls; the scan reads the helper's
    // nodes against `entry.source`. Mixing the two would cut names out of the wrong text.
    for_each_helper_call(index, source, methods, [&](const CrossFileEntry& entry) {
        scan_helper_resources(tracker, entry, mapper, destroyable_classes, names);
    });
}

void collect_cross_file_cleanup(ResourceTracker& tracker, const CrossFileIndex& index, std::string_view source,
                                const std::vector<TSNode>& methods, const ApiLifecycle& names) {
    for_each_helper_call(index, source, methods,
                         [&](const CrossFileEntry& entry) { scan_helper_cleanup(tracker, entry, names); });
}

}  // namespace tolvar
