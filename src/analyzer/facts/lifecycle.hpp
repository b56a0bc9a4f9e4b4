#pragma once
// The lifecycle observation facts: per analysed file, one observation per
// scope of what its setup side created or its cleanup side cleaned, copied
// from the lifecycle inventory, so that a rule matches the creation and the
// cleanup observations of one scope id and can change nothing it reads.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "analyzer/facts/base.hpp"
#include "analyzer/facts/lifecycle_inventory.hpp"
#include "analyzer/lifecycle/types.hpp"

namespace tolvar {

// Child to parent, in insertion order.
using ParentMap = OrderedMap<std::string>;

// Has no scope id, unlike the other observations, since the inventory keeps this evidence per
// file.
struct PreEnableObservation {
    Evidence evidence;
};

struct SignalConnectObservation {
    // Index into the inventory's scopes. Scope 0 is the entrypoint's, present even when the file
    // has no entrypoint; class scopes follow from 1.
    int scope_id = 0;
    ResourceMap signals;
    ResourceMap signal_groups;
    ParentMap parent_owned;
    ParentMap local_parent_owned;
    // Carried by this observation alone; the object and reference observations copy only the two
    // parent maps.
    std::set<std::string> menu_owned;
    // Holds box, menu and actor when the scope is a class whose superclass chain reaches a
    // framework root.
    NameSet suppress_root_fields;
};

// The maps mirror those of SignalConnectObservation, so keys can be compared map by map within one
// scope id.
struct SignalDisconnectObservation {
    int scope_id = 0;
    ResourceMap signals;
    ResourceMap signal_groups;
};

struct SourceAddObservation {
    int scope_id = 0;
    ResourceMap sources;
    ResourceMap source_groups;
};

struct SourceRemoveObservation {
    int scope_id = 0;
    ResourceMap sources;
    ResourceMap source_groups;
};

// Comes from the creation side of the scope, although it is kept apart from SourceAddObservation.
struct SourceRecreateObservation {
    int scope_id = 0;
    ResourceMap recreated_sources;
};

struct ObjectCreateObservation {
    int scope_id = 0;
    ResourceMap objects;
    ResourceMap object_groups;
    ParentMap parent_owned;
    ParentMap local_parent_owned;
    NameSet suppress_root_fields;
    bool include_object_cleanup = true;
};

struct ObjectDestroyObservation {
    int scope_id = 0;
    ResourceMap objects;
    ResourceMap object_groups;
};

struct RefAssignObservation {
    int scope_id = 0;
    ResourceMap resource_refs;
    ResourceMap containers;
    ParentMap parent_owned;
    ParentMap local_parent_owned;
    // The module-level variable names in the entrypoint scope, whose setup and cleanup can both
    // reach them.
    NameSet release_container_names;
    bool include_object_cleanup = true;
};

struct RefReleaseObservation {
    int scope_id = 0;
    // Only the released references: the cleanup tracker's touched_refs stay in the inventory and
    // are not copied here.
    ResourceMap released_refs;
};

// One record for each field assigned a new Soup.Session, so a scope may have none or several.
struct SoupSessionCreateObservation {
    int scope_id = 0;
    // The F of `this.F = new Soup.Session()`, without the `this.` prefix, in the same form as in
    // SoupSessionAbortObservation.
    std::string field_name;
    Evidence evidence;
};

struct SoupSessionAbortObservation {
    int scope_id = 0;
    std::string field_name;
};

// A file's path as the lifecycle inventory holds it: the observation facts
// are built from the inventory and live as long as it does, and a copy of
// every path in each of them would cost a few allocations a file and fact.
class InventoryPath {
public:
    explicit InventoryPath(const std::filesystem::path& path) : path_(&path) {}
    operator const std::filesystem::path&() const { return *path_; }

private:
    const std::filesystem::path* path_;
};

// Orders inventory paths as PathLess orders paths, and finds them by path.
struct InventoryPathLess {
    using is_transparent = void;
    template <class A, class B> bool operator()(const A& a, const B& b) const {
        return path_less(static_cast<const std::filesystem::path&>(a), static_cast<const std::filesystem::path&>(b));
    }
};

// Every analysed file that creates something to its observations, in
// ascending path order.
template <class Observation>
using ObservationsByPath = std::map<InventoryPath, std::vector<Observation>, InventoryPathLess>;

// The base builder relies on the member name by_path and takes the list type from it, so each fact
// must keep that name.
struct PreEnableObservationFact {
    static constexpr const char* NAME = "PreEnableObservationFact";
    ObservationsByPath<PreEnableObservation> by_path;
};
struct SignalConnectFact {
    static constexpr const char* NAME = "SignalConnectFact";
    ObservationsByPath<SignalConnectObservation> by_path;
};
struct SignalDisconnectFact {
    static constexpr const char* NAME = "SignalDisconnectFact";
    ObservationsByPath<SignalDisconnectObservation> by_path;
};
struct SourceAddFact {
    static constexpr const char* NAME = "SourceAddFact";
    ObservationsByPath<SourceAddObservation> by_path;
};
struct SourceRemoveFact {
    static constexpr const char* NAME = "SourceRemoveFact";
    ObservationsByPath<SourceRemoveObservation> by_path;
};
struct SourceRecreateFact {
    static constexpr const char* NAME = "SourceRecreateFact";
    ObservationsByPath<SourceRecreateObservation> by_path;
};
struct ObjectCreateFact {
    static constexpr const char* NAME = "ObjectCreateFact";
    ObservationsByPath<ObjectCreateObservation> by_path;
};
struct ObjectDestroyFact {
    static constexpr const char* NAME = "ObjectDestroyFact";
    ObservationsByPath<ObjectDestroyObservation> by_path;
};
struct RefAssignFact {
    static constexpr const char* NAME = "RefAssignFact";
    ObservationsByPath<RefAssignObservation> by_path;
};
struct RefReleaseFact {
    static constexpr const char* NAME = "RefReleaseFact";
    ObservationsByPath<RefReleaseObservation> by_path;
};
struct SoupSessionCreateFact {
    static constexpr const char* NAME = "SoupSessionCreateFact";
    ObservationsByPath<SoupSessionCreateObservation> by_path;
};
struct SoupSessionAbortFact {
    static constexpr const char* NAME = "SoupSessionAbortFact";
    ObservationsByPath<SoupSessionAbortObservation> by_path;
};

// A builder that reads the inventory and lists, per file, what `observe`
// appends for each scope in scope order.
template <class Fact> class LifecycleObservationBuilder : public ExtensionFactBuilder<Fact> {
public:
    std::vector<FactKey> required_extension_facts() const override { return {fact_key<LifecycleInventoryFact>()}; }
    Fact build(const ExtensionFactContext& ctx) const override {
        Fact fact;
        // The inventory is in path order: each entry goes at the end. A file
        // that creates nothing is left out of every observation fact: the
        // rules report only on what a file creates, and read the cleanup
        // side only of a file they found something created in.
        for (const auto& [path, inventory] : ctx.get<LifecycleInventoryFact>().by_path) {
            if (creates_nothing(*inventory)) continue;
            auto& observations =
                fact.by_path.emplace_hint(fact.by_path.end(), InventoryPath(path), Observations{})->second;
            observe(*inventory, observations);
        }
        return fact;
    }

protected:
    using Observations = std::remove_reference_t<decltype(std::declval<Fact&>().by_path.begin()->second)>;
    // Appends one file's records to `out`, which arrives empty. It is const and gets the inventory
    // as const, so one file's result cannot leak into the next through the builder.
    virtual void observe(const FileLifecycleInventory& inventory, Observations& out) const = 0;
};

// The one builder here whose observe does not walk the scopes.
class PreEnableObservationFactBuilder final : public LifecycleObservationBuilder<PreEnableObservationFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
class SignalConnectFactBuilder final : public LifecycleObservationBuilder<SignalConnectFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
class SignalDisconnectFactBuilder final : public LifecycleObservationBuilder<SignalDisconnectFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
class SourceAddFactBuilder final : public LifecycleObservationBuilder<SourceAddFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
class SourceRemoveFactBuilder final : public LifecycleObservationBuilder<SourceRemoveFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
class SourceRecreateFactBuilder final : public LifecycleObservationBuilder<SourceRecreateFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
class ObjectCreateFactBuilder final : public LifecycleObservationBuilder<ObjectCreateFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
class ObjectDestroyFactBuilder final : public LifecycleObservationBuilder<ObjectDestroyFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
class RefAssignFactBuilder final : public LifecycleObservationBuilder<RefAssignFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
class RefReleaseFactBuilder final : public LifecycleObservationBuilder<RefReleaseFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
// Since scopes can yield no record or several, a record's scope must be read from scope_id and not
// from its position.
class SoupSessionCreateFactBuilder final : public LifecycleObservationBuilder<SoupSessionCreateFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};
class SoupSessionAbortFactBuilder final : public LifecycleObservationBuilder<SoupSessionAbortFact> {
protected:
    void observe(const FileLifecycleInventory& inventory, Observations& out) const override;
};

}  // namespace tolvar
