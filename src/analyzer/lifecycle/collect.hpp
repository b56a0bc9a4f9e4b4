#pragma once
// The walks over the method bodies of one side of a scope. The setup side
// records which fields receive connection ids, source ids, destroyable
// objects, owned references and containers, which connections and sources
// are made with their id dropped, which children are handed to a parent or a
// menu, and which sources are added again without a removal in between. The
// cleanup side records what is disconnected, removed, destroyed, released or
// touched. Both follow the scope's calls of imported helper functions.
//
// Every walk keeps its state in locals of one call, so different files can be
// handled on different threads at once; each costs time linear in the size
// of the bodies it walks.

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tree_sitter/api.h>

#include "analyzer/lifecycle/base.hpp"
#include "analyzer/lifecycle/cross_file.hpp"
#include "analyzer/lifecycle/types.hpp"
#include "analyzer/package.hpp"
#include "api_data/api_data.hpp"

namespace tolvar {

// Namespace roots whose `new` makes a local variable a local UI object: a
// connection on it lives and dies with the object.
inline constexpr const char* LOCAL_UI_NAMESPACE_ROOTS[] = {"St",        "Adw",       "Gtk",          "Clutter",
                                                           "PanelMenu", "PopupMenu", "QuickSettings"};

// Fills the setup-side tracker of one scope from its methods, in the order
// given (the visit order of method reachability: the first record of a key
// wins, and a source added again in a later method counts as recreated).
class ResourceCollector {
public:
    ResourceCollector(std::string_view source, std::filesystem::path path, const PathMapper& mapper,
                      const NameSet& destroyable_classes, const NameSet& module_vars,
                      const NameSet* known_signal_manager_fields, const ApiLifecycle& names)
        : source_(source),
          path_(std::move(path)),
          mapper_(mapper),
          destroyable_classes_(destroyable_classes),
          module_vars_(module_vars),
          known_signal_manager_fields_(known_signal_manager_fields),
          names_(names) {}

    // Walks every method that has a body, then the helpers the methods call
    // with `this` when the index is given and not empty. Hands over the
    // tracker: call once.
    // `cache`, when given, holds the bodies' nodes from earlier walks.
    ResourceTracker collect(const std::vector<TSNode>& methods, const CrossFileIndex* cross_file_index,
                            MethodCallCache* cache = nullptr);

private:
    // A connection whose id is dropped, with the receiver its key was made
    // for (absent when the receiver resolves to nothing).
    struct DroppedSignal {
        std::string key;
        std::optional<std::string> receiver;
    };
    // A child-to-parent entry: a `parent_owned` entry, or a `local_parent_owned` one.
    struct ChildEdge {
        std::string child;
        bool local;
    };

    void begin_method();
    void handle_variable_declarator(TSNode node);
    void handle_assignment(TSNode node);
    // `parts`: the call's callee as written.
    void handle_call(TSNode call, bool is_statement, const PartList& parts);
    void handle_signal_connect(TSNode call);
    void handle_child_add(TSNode call, const PartList& callee_parts);
    void finalize_method();

    // Records the key with the node's evidence unless it is present.
    void record(ResourceMap& resources, const std::string& key, TSNode node) const;
    std::optional<std::string> field_of(TSNode node) const;
    std::optional<std::string> owner_field_of(TSNode node) const;
    std::optional<AliasEntry> classify(TSNode node) const;
    bool is_signal_manager(const std::string& name) const;
    bool holds(const std::string& local, ResourceKind kind) const;
    // Parent entries, and menu ownership spreading from a parent to its
    // children through the entries of all methods so far.
    void add_parent_entry(const std::string& child, const std::string& parent, bool local);
    void add_menu_owned(const std::string& name);

    std::string_view source_;
    std::filesystem::path path_;
    mutable std::optional<std::string> package_path_;  // path_'s, once evidence needs it
    const PathMapper& mapper_;
    const NameSet& destroyable_classes_;
    const NameSet& module_vars_;
    const NameSet* known_signal_manager_fields_;
    const ApiLifecycle& names_;
    MethodCallCache* cache_ = nullptr;  // the one collect() reads from
    ResourceTracker tracker_;

    // Across methods: parent to its children in either parent map, and the
    // children of `local_parent_owned` whose parent is menu-owned.
    std::unordered_map<std::string, std::vector<ChildEdge>> children_of_;
    std::unordered_set<std::string> menu_owned_local_children_;

    // One method.
    AliasMap aliases_;
    OwnerAliasMap owner_aliases_;
    std::unordered_set<std::string> cleared_sources_;
    // Managers assigned in this method, besides the known ones.
    std::unordered_set<std::string> signal_manager_fields_;
    std::unordered_set<std::string> menu_item_aliases_;
    std::unordered_set<std::string> local_ui_aliases_;
    std::unordered_set<std::string> local_menu_owned_;
    std::unordered_set<std::string> local_parent_owned_names_;
    std::vector<DroppedSignal> method_signal_names_;
};

// The setup-side tracker of one scope.
ResourceTracker collect_resources_from_methods(std::string_view source, const std::filesystem::path& path,
                                               const std::vector<TSNode>& methods, const PathMapper& mapper,
                                               const NameSet& destroyable_classes, const NameSet& module_vars,
                                               const NameSet* known_signal_manager_fields,
                                               const CrossFileIndex* cross_file_index, const ApiLifecycle& names,
                                               MethodCallCache* cache = nullptr);

// The fields and locals that the methods set to a signal manager.
NameSet collect_signal_manager_fields(std::string_view source, const std::vector<TSNode>& methods,
                                      const NameSet& destroyable_classes, const NameSet& module_vars,
                                      const ApiLifecycle& names, MethodCallCache* cache = nullptr);

// The cleanup-side tracker of one scope. With `cache`, a body that cannot
// hold a for-in loop is read from the cache's nodes, not walked again.
ResourceTracker collect_cleanup_from_methods(std::string_view source, const std::vector<TSNode>& methods,
                                             const NameSet& module_vars, const NameSet* signal_group_fields,
                                             const CrossFileIndex* cross_file_index, const ApiLifecycle& names,
                                             MethodCallCache* cache = nullptr);

}  // namespace tolvar
