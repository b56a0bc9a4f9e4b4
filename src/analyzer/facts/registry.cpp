// The registered fact builders, one ordered table per family. A later entry
// for the same fact type replaces an earlier one.

#include "analyzer/facts/artifact.hpp"
#include "analyzer/facts/base.hpp"
#include "analyzer/facts/file.hpp"
#include "analyzer/facts/file_shape.hpp"
#include "analyzer/facts/lifecycle.hpp"
#include "analyzer/facts/lifecycle_inventory.hpp"
#include "analyzer/facts/prefs.hpp"
#include "analyzer/facts/session_modes.hpp"

namespace tolvar {

namespace {

// Files one shared, immutable builder under the type in its own fact key, so callers name only the
// builder class.
template <class Builder, class Map> void add(Map& map) {
    auto builder = std::make_shared<const Builder>();
    // With plain insert the first builder for a type would stay and a later one would be dropped
    // silently.
    map.insert_or_assign(builder->fact().type, builder);
}

const FileFactBuilderMap& file_builders() {
    // Filled on the first call and then kept; a function-local static is initialised once, even
    // when first calls run concurrently.
    static const FileFactBuilderMap map = [] {
        FileFactBuilderMap m;
        add<StylesheetBindingFactBuilder>(m);
        add<FileShapeFactBuilder>(m);
        add<SpawnWrapperFactBuilder>(m);
        add<FileLifecycleFactBuilder>(m);
        add<PrefsFactBuilder>(m);
        add<SessionModesFactBuilder>(m);
        return m;
    }();
    return map;
}

const ExtensionFactBuilderMap& extension_builders() {
    // Some of these builders read file facts: LifecycleInventoryFactBuilder requires
    // FileLifecycleFact, so FileLifecycleFactBuilder has to stay in the file table.
    static const ExtensionFactBuilderMap map = [] {
        ExtensionFactBuilderMap m;
        add<ExtensionArtifactFactBuilder>(m);
        add<GSettingsUsageFactBuilder>(m);
        add<LifecycleInventoryFactBuilder>(m);
        add<PreEnableObservationFactBuilder>(m);
        add<SignalConnectFactBuilder>(m);
        add<SignalDisconnectFactBuilder>(m);
        add<SourceAddFactBuilder>(m);
        add<SourceRemoveFactBuilder>(m);
        add<SourceRecreateFactBuilder>(m);
        add<ObjectCreateFactBuilder>(m);
        add<ObjectDestroyFactBuilder>(m);
        add<RefAssignFactBuilder>(m);
        add<RefReleaseFactBuilder>(m);
        add<SoupSessionCreateFactBuilder>(m);
        add<SoupSessionAbortFactBuilder>(m);
        add<PrefsExtensionFactBuilder>(m);
        add<SessionModesExtensionFactBuilder>(m);
        return m;
    }();
    return map;
}

}  // namespace

// Binding these references runs the table functions during static initialisation. Static
// initialisers in other source files must not read them, because the order between files is not
// fixed.
const FileFactBuilderMap& FILE_FACT_BUILDERS = file_builders();
const ExtensionFactBuilderMap& EXTENSION_FACT_BUILDERS = extension_builders();

}  // namespace tolvar
