#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/lifecycle/collect.hpp"
#include "ast/syntax.hpp"
#include "lifecycle_support.hpp"

namespace tolvar {
namespace {

using Strings = std::vector<std::string>;

// A file whose methods (every method definition, in source order) make one
// side of a scope; its top-level variables are the module variables.
struct Scope {
    std::string source;
    std::unique_ptr<SyntaxTree> tree;
    std::vector<TSNode> methods;
    NameSet module_vars;

    explicit Scope(std::string text) : source(std::move(text)), tree(parse_js(source)) {
        for (TSNode node : iter_nodes(tree->root())) {
            if (has_type(node, "method_definition")) methods.push_back(node);
        }
        module_vars = top_level_variable_names(source, declaring_statements(tree->root()));
    }
};

// "map=key,key" for each non-empty map, a key followed by "@line" when it
// carries evidence and by ">parent" in the parent maps.
Strings summary(const ResourceTracker& tracker) {
    Strings out;
    auto line_of = [&out](const std::string& name, const auto& entries, auto text) {
        if (entries.empty()) return;
        std::string line = name + "=";
        bool first = true;
        for (const auto& entry : entries) {
            line += (first ? "" : ",") + text(entry);
            first = false;
        }
        out.push_back(line);
    };
    auto add = [&](const char* name, const ResourceMap& map) {
        line_of(name, map.entries(), [](const ResourceMap::Entry& entry) {
            return entry.first + (entry.second ? "@" + std::to_string(entry.second->line.value_or(0)) : "");
        });
    };
    auto add_parents = [&](const char* name, const OrderedMap<std::string>& map) {
        line_of(name, map, [](const auto& entry) { return entry.first + ">" + entry.second; });
    };
    add("signals", tracker.signals);
    add("sources", tracker.sources);
    add("recreated", tracker.recreated_sources);
    add("objects", tracker.objects);
    add("refs", tracker.resource_refs);
    add("containers", tracker.containers);
    add_parents("parent_owned", tracker.parent_owned);
    add_parents("local_parent_owned", tracker.local_parent_owned);
    line_of("menu_owned", tracker.menu_owned, [](const std::string& name) { return name; });
    add("signal_groups", tracker.signal_groups);
    add("source_groups", tracker.source_groups);
    add("object_groups", tracker.object_groups);
    add("released", tracker.released_refs);
    add("touched", tracker.touched_refs);
    return out;
}

struct Case {
    std::string source;  // a class (or more) whose methods are walked in source order
    Strings expected;
};

ResourceTracker setup_side(const Scope& scope, const ApiLifecycle& names) {
    const NameSet destroyable = collect_destroyable_class_names(scope.source, scope.tree->root(), names);
    const NameSet managers =
        collect_signal_manager_fields(scope.source, scope.methods, destroyable, scope.module_vars, names);
    const PathMapper mapper("/pkg", "/pkg", PathMode::EMBEDDED, false);
    return collect_resources_from_methods(scope.source, "/pkg/extension.js", scope.methods, mapper, destroyable,
                                          scope.module_vars, &managers, nullptr, names);
}

TEST(LifecycleCollect, SetupSideConnectionsAndSources) {
    const std::vector<Case> cases = {
        // A stored id is recorded once, by the assignment.
        {"class E {\n enable() {\n  this._id = global.display.connect('x', cb);\n }\n}", {"signals=_id@3"}},
        // Dropped ids: keys by receiver, event and line.
        {"class E {\n enable() {\n  global.display.connect('x', cb);\n  this._button.connect('clicked', cb);\n"
         "  this._button.connect(name, cb);\n  global.display.connect(`x`, cb);\n  obj.connect_after('y', cb);\n"
         "  const s = this._settings;\n  s.connect('changed', cb);\n }\n}",
         {"signals=anonymous-signal:x:3@3,anonymous-signal:_button:clicked:4@4,_button:5@5,"
          "anonymous-signal:6@6,anonymous-signal:obj:y:7@7,anonymous-signal:_settings:changed:9@9"}},
        // Ids that go into a local, a return value or an expression body are not tracked.
        {"class E {\n enable() {\n  const id = a.connect('x', cb);\n  f(() => b.connect('x', cb));\n"
         "  return c.connect('x', cb);\n }\n}",
         {}},
        // Connections on local objects live and die with them.
        {"class E {\n enable() {\n  const item = new PopupMenu.PopupMenuItem('A');\n  item.connect('activate', cb);\n"
         "  const label = new St.Label();\n  label.connect('x', cb);\n  let bin;\n  bin = new St.Bin();\n"
         "  bin.connect('x', cb);\n }\n}",
         {}},
        // Signal managers: connections through one make a group, not ids;
        // a manager set in another method is known beforehand.
        {"class E {\n enable() {\n  this._mgr.connect('x', cb);\n  const m = new SignalTracker();\n"
         "  m.connect('y', cb);\n  this._id = m.connect('z', cb);\n }\n"
         " _init() { this._mgr = new SignalTracker(); }\n}",
         {"signals=_id@6", "signal_groups=_mgr@3,m@5"}},
        {"class E {\n enable() {\n  Context.monitors.connect(this, cb);\n  Context.monitors.connect(this._m, cb);\n"
         "  Context.monitors.connect(other, cb);\n  x = Context.monitors.connect(this, cb);\n }\n}",
         {"signals=anonymous-signal:5@5", "signal_groups=<self>@3,_m@4"}},
        // Sources: a second id over one not removed in this method is a recreation.
        {"class E {\n enable() {\n  this._t = GLib.timeout_add(0, 1, cb);\n  this._t = GLib.timeout_add(0, 1, cb);\n"
         "  GLib.source_remove(this._t);\n  this._t = GLib.idle_add(0, cb);\n  GLib.timeout_add(0, 1, cb);\n }\n}",
         {"sources=_t@3,anonymous-source:7@7", "recreated=_t@4"}},
        // A later method's second id is a recreation unless that method
        // removed the source first; an earlier method's removal does not count.
        {"class E {\n enable() { this._u = GLib.idle_add(0, cb); }\n"
         " a() { GLib.source_remove(this._t); this._t = GLib.idle_add(0, cb); }\n b() { GLib.source_remove(this._t); "
         "}\n"
         " c() { this._t = GLib.idle_add(0, cb); }\n d() { GLib.Source.remove(this._u); this._u = GLib.idle_add(0, "
         "cb); }\n}",
         {"sources=_u@2,_t@3", "recreated=_t@5"}},
        // Module variables are fields of the scope.
        {"let timer = null;\nclass E {\n enable() {\n  timer = GLib.timeout_add(0, 1, cb);\n"
         "  timer.connect('x', cb);\n }\n}",
         {"signals=anonymous-signal:timer:x:5@5", "sources=timer@4"}},
    };
    const ApiLifecycle names = testing::lifecycle_test_names();
    for (const Case& c : cases) {
        Scope scope(c.source);
        EXPECT_EQ(summary(setup_side(scope, names)), c.expected) << c.source;
    }
}

TEST(LifecycleCollect, SetupSideFieldsGroupsAndOwnership) {
    const std::vector<Case> cases = {
        {"class Ind extends PanelMenu.Button {}\nclass E {\n enable() {\n  this._ind = new Ind();\n"
         "  this._settings = this.getSettings();\n  this._map = new Map();\n  this._s = new Soup.Session();\n"
         "  this._other = new Foo();\n  this._a.b = new St.Bin();\n }\n}",
         {"objects=_ind@4,_a@9", "refs=_settings@5,_s@7", "containers=_map@6"}},
        // Collection adds make groups, with each argument's evidence.
        {"class E {\n enable() {\n  const id = x.connect('a', cb);\n  this._ids.push(id);\n"
         "  this._srcs.add(GLib.timeout_add(0, 1, cb));\n  this._objs.push(new St.Bin(), other);\n"
         "  this._x.y.push(id);\n }\n}",
         {"signal_groups=_ids@4", "source_groups=_srcs@5", "object_groups=_objs@6"}},
        // Children of `this`, of a field and of a local object; a local child's
        // dropped connections in the method die with it.
        {"class E {\n enable() {\n  this.add_child(this._label);\n  const label = makeLabel();\n"
         "  label.connect('x', cb);\n  this._box.add_child(label);\n  const box = new St.BoxLayout();\n"
         "  box.add_child(this._icon);\n  box.add_child(row);\n  add_child(loose);\n  this._box.add_child(this._box);\n"
         " }\n other() { label.connect('x', cb); }\n}",
         {"signals=anonymous-signal:label:x:13@13", "parent_owned=_label><self>",
          "local_parent_owned=label>_box,_icon>box,row>box"}},
        {"class E {\n enable() {\n  addChildToParent(this._box, a, b);\n  addChildToParent();\n }\n}",
         {"local_parent_owned=a>_box,b>_box"}},
        // Menu ownership spreads down the parent entries of all methods, and a
        // local that became menu-owned loses the connections made on it.
        {"class E {\n a() {\n  this._sub.add_child(this._deep);\n  this._item.add_child(row);\n }\n"
         " enable() {\n  this.menu.addMenuItem(this._item);\n  this._item.add_child(this._sub);\n"
         "  row.connect('x', cb);\n  this.menu.addMenuItem(sep);\n  sep.connect('y', cb);\n }\n}",
         {"parent_owned=_deep>_sub,_item>menu,_sub>_item", "local_parent_owned=row>_item,sep>menu",
          "menu_owned=_deep,_item,_sub,row,sep"}},
        // A dropped connection whose event merely spells an owned local's name
        // was not made on that local and stays.
        {"class E {\n enable() {\n  global.display.connect('label', cb);\n  this._box.add_child(label);\n }\n}",
         {"signals=anonymous-signal:label:3@3", "local_parent_owned=label>_box"}},
    };
    const ApiLifecycle names = testing::lifecycle_test_names();
    for (const Case& c : cases) {
        Scope scope(c.source);
        EXPECT_EQ(summary(setup_side(scope, names)), c.expected) << c.source;
    }
}

TEST(LifecycleCollect, SignalManagerNames) {
    Scope scope(
        "let shared;\nclass E {\n a() { const m = new SignalTracker(); this._x = m; }\n"
        " b() { this._y = new SignalTracker(); shared = new SignalTracker(); local = new SignalTracker(); }\n"
        " c() { this._z = m; this._w = new Map(); }\n}");
    const NameSet found = collect_signal_manager_fields(scope.source, scope.methods, {}, scope.module_vars,
                                                        testing::lifecycle_test_names());
    EXPECT_EQ(found, (NameSet{"_x", "_y", "local", "m", "shared"}));
}

TEST(LifecycleCollect, CleanupSide) {
    const std::vector<Case> cases = {
        {"class E {\n disable() {\n  this._handlers.forEach(id => global.display.disconnect(id));\n"
         "  this._items.forEach(([obj, id]) => obj.disconnect(id));\n"
         "  this._any.forEach((id) => x.disconnect(other));\n"
         "  this._ws.forEach(function (w) { w.destroy(); });\n }\n}",
         {"signal_groups=_handlers,_any", "object_groups=_ws", "touched=_handlers,_items,_any,_ws"}},
        // for-of loops look for the item passed first.
        {"let sources = [];\nclass E {\n disable() {\n  for (const id of this._sources) GLib.source_remove(id);\n"
         "  for (const id of this._other) GLib.source_remove(x);\n  for (const w of this._widgets) { w.destroy(); }\n"
         "  for (const s of sources) { if (s) GLib.Source.remove(s); }\n  for (const [a, b] of this._pairs) "
         "a.destroy();\n"
         "  for (const k in this._map) this._map[k].disconnect(k);\n }\n}",
         {"signal_groups=_map", "source_groups=_sources,sources", "object_groups=_widgets"}},
        // A loop inside a loop is looked at on its own body.
        {"class E {\n disable() {\n  for (const a of this._as) for (const b of this._bs) b.destroy();\n"
         "  for (const c of this._cs) this._ds.forEach(d => c.destroy());\n }\n}",
         {"object_groups=_bs,_cs", "touched=_ds"}},
        // Release values, and ids read into locals.
        {"class E {\n disable() {\n  this._x = [];\n  this._y = [1];\n  this._z = null;\n  this._w.v = undefined;\n"
         "  const id = this._changedId;\n  settings.disconnect(id);\n  const s = this._s;\n  s = {};\n }\n}",
         {"signals=_changedId", "released=_x,_z,_w,_s"}},
        {"class E {\n disable() {\n  this._w.destroy();\n  const w = this._v;\n  w.destroy();\n"
         "  this._mgr.destroy();\n }\n}",
         {"objects=_w,_mgr", "signal_groups=_mgr"}},
    };
    const ApiLifecycle names = testing::lifecycle_test_names();
    const NameSet groups = {"_mgr"};
    for (const Case& c : cases) {
        Scope scope(c.source);
        ResourceTracker tracker =
            collect_cleanup_from_methods(scope.source, scope.methods, scope.module_vars, &groups, nullptr, names);
        EXPECT_EQ(summary(tracker), c.expected) << c.source;
    }
}

// After the scope's own methods, the helpers it calls with `this` first add
// theirs: a dropped source on the same line as the caller's keeps the
// caller's record.
TEST(LifecycleCollect, HelpersFollowTheScopesOwnMethods) {
    Scope helper(
        "export function start(ext) {\n ext._id = global.display.connect('x', cb);\n GLib.idle_add(0, cb);\n}\n"
        "export function stop(ext) {\n global.display.disconnect(ext._id);\n}");
    CrossFileIndex index;
    for (TSNode node : iter_nodes(helper.tree->root())) {
        if (!has_type(node, "function_declaration")) continue;
        index.insert_or_assign(
            node_text(helper.source, *field_child(node, "name")),
            CrossFileEntry{nullptr, helper.source, *field_child(node, "body"), "ext", "/pkg/helper.js"});
    }
    Scope scope(
        "class E {\n enable() {\n  GLib.timeout_add(0, 1, cb); start(this);\n }\n"
        " disable() { stop(this); }\n}");
    const ApiLifecycle names = testing::lifecycle_test_names();
    const PathMapper mapper("/pkg", "/pkg", PathMode::EMBEDDED, false);
    const std::vector<TSNode> setup = {scope.methods[0]};
    ResourceTracker created = collect_resources_from_methods(scope.source, "/pkg/extension.js", setup, mapper, {},
                                                             scope.module_vars, nullptr, &index, names);
    EXPECT_EQ(summary(created), (Strings{"signals=_id@2", "sources=anonymous-source:3@3"}));
    EXPECT_EQ((*created.sources.find("anonymous-source:3"))->path, "extension.js");
    EXPECT_EQ((*created.signals.find("_id"))->path, "helper.js");

    const std::vector<TSNode> cleanup = {scope.methods[1]};
    EXPECT_EQ(summary(collect_cleanup_from_methods(scope.source, cleanup, scope.module_vars, nullptr, &index, names)),
              (Strings{"signals=_id"}));
}

}  // namespace
}  // namespace tolvar
