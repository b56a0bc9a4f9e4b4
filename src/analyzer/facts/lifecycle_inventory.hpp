#pragma once
// The lifecycle inventory: every analysed file divided into lifecycle scopes
// (the entrypoint object, and each top-level class with a setup side), each
// with what its setup side creates and what its cleanup side cleans, and the
// file's work done before enable(). It is built per file, in the per-file
// phase, from the file's model and the helper functions it imports; the
// extension fact gathers the files' inventories in path order.

#include <filesystem>
#include <map>
#include <vector>

#include "analyzer/facts/base.hpp"
#include "analyzer/lifecycle/types.hpp"
#include "ast/ordered_map.hpp"
#include "models/records.hpp"

namespace tolvar {

struct LifecycleScopeInventory {
    ResourceTracker created;
    ResourceTracker cleaned;
    // False for a class that is itself destroyable: its children go with it.
    bool include_object_cleanup = true;
    // Container fields that must be released: the module variables of the
    // entrypoint scope.
    NameSet release_container_names;
    // Fields a framework root class owns ("box", "menu", "actor").
    NameSet suppress_root_fields;
    // Fields that receive a new Soup.Session, with the first such assignment.
    OrderedMap<Evidence> soup_session_evidences;
    NameSet aborted_soup_sessions;
};

struct FileLifecycleInventory {
    std::vector<Evidence> pre_enable_evidences;
    // Scope 0 is the entrypoint scope; a scope's id is its index.
    std::vector<LifecycleScopeInventory> scopes;
};

// Whether the file has no pre-enable evidence and no scope of it creates,
// assigns or starts anything: then no lifecycle rule can report on it,
// whatever it cleans up.
bool creates_nothing(const FileLifecycleInventory& inventory);

// The inventory of one analysed file. `cross_file_index` lists the helper
// functions the file imports (none when absent).
FileLifecycleInventory build_file_lifecycle_inventory(const JSFileModel& file, const CrossFileIndex* cross_file_index,
                                                      const PathMapper& mapper, const ApiLifecycle& names);

// The inventory of one file, as a file fact.
struct FileLifecycleFact {
    static constexpr const char* NAME = "FileLifecycleFact";
    FileLifecycleInventory inventory;
};

class FileLifecycleFactBuilder : public FileFactBuilder<FileLifecycleFact> {
public:
    FileLifecycleFact build(const FileFactContext& ctx) const override;
};

// Every analysed file's inventory, in ascending path order. The inventories
// belong to the files' facts, which outlive the extension facts.
struct LifecycleInventoryFact {
    static constexpr const char* NAME = "LifecycleInventoryFact";
    std::map<std::filesystem::path, const FileLifecycleInventory*, PathLess> by_path;
};

class LifecycleInventoryFactBuilder : public ExtensionFactBuilder<LifecycleInventoryFact> {
public:
    std::vector<FactKey> required_file_facts() const override { return {fact_key<FileLifecycleFact>()}; }
    LifecycleInventoryFact build(const ExtensionFactContext& ctx) const override;
};

}  // namespace tolvar
