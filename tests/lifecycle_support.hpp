#pragma once
// A small table of lifecycle API names for the lifecycle tests, independent
// of data/api.toml so that the tests say which names they rely on.

#include "api_data/api_data.hpp"

namespace tolvar::testing {

inline ApiLifecycle lifecycle_test_names() {
    ApiLifecycle names;
    names.forbidden_new_prefixes = {"St", "Gio"};
    names.destroyable_namespace_roots = {"St", "PanelMenu", "PopupMenu"};
    names.destroyable_superclass_names = {"Extension.Widget"};
    names.resource_ref_call_names = {"Gio.DBus.session.own_name", "ExtensionUtils.getSettings"};
    names.resource_ref_new_names = {"Soup.Session"};
    names.source_add_names = {"GLib.timeout_add", "GLib.idle_add"};
    names.source_remove_names = {"GLib.source_remove", "GLib.Source.remove"};
    names.signal_manager_new_names = {"SignalTracker"};
    return names;
}

}  // namespace tolvar::testing
