#pragma once
// The vocabulary of the lifecycle analysis: the kinds of resource an
// expression can hold, the alias entries a method body's locals carry, and
// the record of what one side of a scope created or cleaned.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tree_sitter/api.h>

#include "ast/ordered_map.hpp"
#include "models/records.hpp"

namespace tolvar {

struct JSFileModel;

// What an expression holds, as far as cleanup is concerned.
enum class ResourceKind {
    SIGNAL,          // the id a signal connection returns
    SOURCE,          // the id a main-loop source-adding call returns
    RESOURCE_REF,    // an owned reference that must be released
    CONTAINER,       // a collection that may hold resources
    SIGNAL_MANAGER,  // an object that groups connections and drops them together
    OBJECT,          // an instance of a destroyable class
};

// A local that holds the value of field `field` (or is the module variable
// `field`).
struct FieldRef {
    std::string field;
    bool operator==(const FieldRef&) const = default;
};

// What a local name is known to hold while one method body is walked: a kind
// of resource or the value of a field.
using AliasEntry = std::variant<ResourceKind, FieldRef>;
using AliasMap = std::unordered_map<std::string, AliasEntry>;
// Local name to the field it was read from, for finding a child's parent.
using OwnerAliasMap = std::unordered_map<std::string, std::string>;

// Stands for the scope's own object (`this`) where a field name could stand.
// No field, module variable or local name can be spelt this way.
inline constexpr const char* SELF_OWNER = "<self>";

// Resource keys in insertion order, each with the evidence of its first
// record. A key can be removed again; recording it afterwards appends it anew.
// Copies share their entries until one of them changes: the lifecycle facts
// copy every map of every scope, and change none.
class ResourceMap {
public:
    using Entry = std::pair<std::string, std::optional<Evidence>>;

    // Adds the key with its evidence unless it is present: the first record
    // of a key wins, even one without evidence.
    bool record(const std::string& key, std::optional<Evidence> evidence = std::nullopt);
    bool contains(const std::string& key) const { return data_ && data_->index.count(key) > 0; }
    const std::optional<Evidence>* find(const std::string& key) const;
    void erase(const std::string& key);

    std::size_t size() const { return data_ ? data_->index.size() : 0; }
    bool empty() const { return size() == 0; }
    // Live entries in insertion order.
    std::vector<Entry> entries() const;
    std::vector<std::string> keys() const;
    // Calls visit(const Entry&) for each live entry, in insertion order,
    // without copying them.
    template <typename Visit> void for_each(Visit&& visit) const {
        if (!data_) return;
        for (const auto& entry : data_->entries)
            if (entry) visit(*entry);
    }

private:
    struct Data {
        std::vector<std::optional<Entry>> entries;  // removed entries leave a hole
        std::unordered_map<std::string, std::size_t> index;
    };
    // The entries, for a change: made on the first record, copied first
    // while another map shares them.
    Data& own();

    std::shared_ptr<Data> data_;  // null until the first record
};

// What one side of a scope did. The setup side fills the creation maps with
// evidence; the cleanup side fills the maps of what it cleaned, without.
struct ResourceTracker {
    ResourceMap signals;
    ResourceMap sources;
    ResourceMap recreated_sources;
    ResourceMap objects;
    ResourceMap resource_refs;
    ResourceMap containers;
    // Child field to its parent (a field or SELF_OWNER); the first parent stays.
    OrderedMap<std::string> parent_owned;
    // Child (field or local) to its parent (field, SELF_OWNER or local).
    OrderedMap<std::string> local_parent_owned;
    std::set<std::string> menu_owned;
    ResourceMap signal_groups;
    ResourceMap source_groups;
    ResourceMap object_groups;
    ResourceMap released_refs;
    ResourceMap touched_refs;
};

// Adds the name with its evidence unless it is present (the first record wins).
inline bool record_resource(ResourceMap& resources, const std::string& name,
                            std::optional<Evidence> evidence = std::nullopt) {
    return resources.record(name, std::move(evidence));
}

// Resource keys made for connections and sources whose id is dropped; `line`
// is the 1-based line of the call in the file that holds it.
std::string anonymous_signal_key(const std::optional<std::string>& receiver, const std::optional<std::string>& event,
                                 long long line);
std::string anonymous_source_key(long long line);

// Whether a signal key was made for a connection on `child`: it starts with
// "anonymous-signal:{child}:" or "{child}:".
bool signal_key_belongs_to(const std::string& key, const std::string& child);

// A function that extension code imports by name from one of its own "./"
// modules and that takes a first parameter, which stands for the caller's
// `this` inside the body. The module is always an analysed file: the entry
// points into the text and tree its model already holds.
struct CrossFileEntry {
    std::shared_ptr<const JSFileModel> module;  // keeps `source` and `body` alive
    std::string_view source;                    // the helper module's text
    TSNode body{};                              // the function's body
    std::string param;                          // its first parameter
    std::filesystem::path path;                 // the helper module's path, for evidence
};

// Local name of an imported function (the alias when renamed) to its entry.
using CrossFileIndex = OrderedMap<CrossFileEntry>;

}  // namespace tolvar
