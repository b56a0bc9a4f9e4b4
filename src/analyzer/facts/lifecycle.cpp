/*
 * Each observe copies a slice of the inventory's scopes into flat records. The scope id is the
 * index into inventory.scopes, so records from different builders with the same id describe the
 * same scope. Creation builders read scope.created and cleanup builders read scope.cleaned; some
 * also carry the scope's suppression or release settings. The records are filled by position, so
 * the values must follow the field order of the observation structs.
 */
#include "analyzer/facts/lifecycle.hpp"

namespace tolvar {

// This evidence belongs to the file as a whole, so its records carry no scope id.
void PreEnableObservationFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (const Evidence& evidence : inventory.pre_enable_evidences) out.push_back({evidence});
}

void SignalConnectFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        const LifecycleScopeInventory& scope = inventory.scopes[id];
        // Neighbouring values share a type, such as signals and signal_groups or the two parent
        // maps: swapping them would still compile and silently mix up their meaning.
        out.push_back({static_cast<int>(id), scope.created.signals, scope.created.signal_groups,
                       scope.created.parent_owned, scope.created.local_parent_owned, scope.created.menu_owned,
                       scope.suppress_root_fields});
    }
}

void SignalDisconnectFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        const LifecycleScopeInventory& scope = inventory.scopes[id];
        // A scope that cleaned nothing still gets a record with empty maps, so a record's position
        // in the list equals its scope id.
        out.push_back({static_cast<int>(id), scope.cleaned.signals, scope.cleaned.signal_groups});
    }
}

void SourceAddFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        const LifecycleScopeInventory& scope = inventory.scopes[id];
        out.push_back({static_cast<int>(id), scope.created.sources, scope.created.source_groups});
    }
}

void SourceRemoveFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        const LifecycleScopeInventory& scope = inventory.scopes[id];
        out.push_back({static_cast<int>(id), scope.cleaned.sources, scope.cleaned.source_groups});
    }
}

void SourceRecreateFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        out.push_back({static_cast<int>(id), inventory.scopes[id].created.recreated_sources});
    }
}

void ObjectCreateFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        const LifecycleScopeInventory& scope = inventory.scopes[id];
        // include_object_cleanup travels with the creation record because the matching destroy
        // record has no such flag.
        out.push_back({static_cast<int>(id), scope.created.objects, scope.created.object_groups,
                       scope.created.parent_owned, scope.created.local_parent_owned, scope.suppress_root_fields,
                       scope.include_object_cleanup});
    }
}

void ObjectDestroyFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        const LifecycleScopeInventory& scope = inventory.scopes[id];
        out.push_back({static_cast<int>(id), scope.cleaned.objects, scope.cleaned.object_groups});
    }
}

void RefAssignFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        const LifecycleScopeInventory& scope = inventory.scopes[id];
        // For the entrypoint scope release_container_names holds the module-level variable names;
        // class_scope does not fill it.
        out.push_back({static_cast<int>(id), scope.created.resource_refs, scope.created.containers,
                       scope.created.parent_owned, scope.created.local_parent_owned, scope.release_container_names,
                       scope.include_object_cleanup});
    }
}

void RefReleaseFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        out.push_back({static_cast<int>(id), inventory.scopes[id].cleaned.released_refs});
    }
}

void SoupSessionCreateFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        // One record per field, not per scope: two sessions in scope 0 and one in scope 1 give
        // three records with ids 0, 0 and 1.
        for (const auto& [field, evidence] : inventory.scopes[id].soup_session_evidences) {
            out.push_back({static_cast<int>(id), field, evidence});
        }
    }
}

void SoupSessionAbortFactBuilder::observe(const FileLifecycleInventory& inventory, Observations& out) const {
    for (std::size_t id = 0; id < inventory.scopes.size(); ++id) {
        // NameSet is sorted: fields in ascending order.
        for (const std::string& field : inventory.scopes[id].aborted_soup_sessions) {
            // No evidence is kept here: scope id and field name are what pairs an abort with its
            // session.
            out.push_back({static_cast<int>(id), field});
        }
    }
}

}  // namespace tolvar
