// The registered fact builders, one ordered table per family. A later entry
// for the same fact type replaces an earlier one.

#include "analyzer/facts/base.hpp"
#include "analyzer/facts/file.hpp"
#include "analyzer/facts/file_shape.hpp"
#include "analyzer/facts/prefs.hpp"
#include "analyzer/facts/session_modes.hpp"

namespace tolvar {

namespace {

template <class Builder, class Map> void add(Map& map) {
    auto builder = std::make_shared<const Builder>();
    map.insert_or_assign(builder->fact().type, builder);
}

const FileFactBuilderMap& file_builders() {
    static const FileFactBuilderMap map = [] {
        FileFactBuilderMap m;
        add<StylesheetBindingFactBuilder>(m);
        add<FileShapeFactBuilder>(m);
        add<SpawnWrapperFactBuilder>(m);
        add<PrefsFactBuilder>(m);
        add<SessionModesFactBuilder>(m);
        return m;
    }();
    return map;
}

const ExtensionFactBuilderMap& extension_builders() {
    static const ExtensionFactBuilderMap map = [] {
        ExtensionFactBuilderMap m;
        add<PrefsExtensionFactBuilder>(m);
        add<SessionModesExtensionFactBuilder>(m);
        return m;
    }();
    return map;
}

}  // namespace

const FileFactBuilderMap& FILE_FACT_BUILDERS = file_builders();
const ExtensionFactBuilderMap& EXTENSION_FACT_BUILDERS = extension_builders();

}  // namespace tolvar
