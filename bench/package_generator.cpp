/*
 * Builds synthetic GNOME Shell extension packages in memory, as lists of relative paths with file
 * contents, and writes them out as a directory or a ZIP archive. The realistic, minified and
 * size-limit generators draw numbers from one seeded Random that is passed down by reference, so
 * the order of the calls decides what each file contains. The stress shapes use no random numbers:
 * they repeat or nest one construct a given number of times, often inside a common extension.js
 * wrapper. The helpers that assemble text return strings, the public generators pair these with
 * paths, and the two writers take the finished list without changing it.
 */
#include "package_generator.hpp"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace tolvar::bench {

namespace fs = std::filesystem;

namespace {

// splitmix64: the same numbers on every platform and standard library.
class Random {
public:
    // The seed is the whole starting state, so equal seeds give equal sequences, and zero is as
    // good a seed as any other.
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // The state advances by an odd constant, so it runs through all 2^64 values before it
        // repeats. Only the local copy z is mixed below; the state itself stays a plain counter.
        // The additions and multiplications rely on unsigned wrap-around, which the language
        // defines.
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must not be zero, since the remainder would then be undefined. Each call
    // uses up exactly one number, so an added or dropped call shifts every later draw.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <typename T, std::size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }

private:
    std::uint64_t state_;
};

constexpr std::string_view UUID = "bench-extension@tolvar.example";
// This id goes into the metadata, into the schema itself and into the schema's file name.
// GSettings finds a schema by its id, so the three have to agree, which is why they share this
// constant.
constexpr std::string_view SCHEMA_ID = "org.gnome.shell.extensions.bench-extension";

// The shell versions follow the module style: GNOME Shell loads extensions as ES modules from 45
// on and through the legacy imports object before that. The text must go on ending with a closing
// brace on its own line, because entry_methods_package() searches for that brace to insert one
// more property.
std::string metadata_json(ModuleStyle style) {
    std::string versions = style == ModuleStyle::ES_MODULES ? R"(["45", "46", "47"])" : R"(["40", "41", "42"])";
    return std::string("{\n") + "  \"uuid\": \"" + std::string(UUID) + "\",\n" + "  \"name\": \"Bench Extension\",\n" +
           "  \"description\": \"A synthetic extension for measuring the analyser.\",\n" +
           "  \"shell-version\": " + versions + ",\n" + "  \"settings-schema\": \"" + std::string(SCHEMA_ID) + "\",\n" +
           "  \"url\": \"https://example.org/bench-extension\"\n}\n";
}

// Declares the keys that the generated code names. The settings calls in the extension, prefs and
// indicator texts use these spellings, so a key renamed here has to be renamed there as well.
std::string schema_xml() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schemalist>\n") + "  <schema id=\"" +
           std::string(SCHEMA_ID) + "\" path=\"/org/gnome/shell/extensions/bench-extension/\">\n" +
           "    <key name=\"show-label\" type=\"b\"><default>true</default></key>\n" +
           "    <key name=\"refresh-interval\" type=\"u\"><default>5</default></key>\n" +
           "    <key name=\"label-format\" type=\"s\"><default>'%d items'</default></key>\n" +
           "  </schema>\n</schemalist>\n";
}

// The helper modules are numbered 0..count-1 and form a binary heap: helper k
// imports helpers 2k+1 and 2k+2, so every one is reachable from helper 0.
std::vector<std::size_t> helper_children(std::size_t k, std::size_t count) {
    // With count 5, helper 0 gets 1 and 2, helper 1 gets 3 and 4, and helper 2 gets nothing
    // because 5 and 6 are out of range. The import depth therefore grows only with the logarithm
    // of the count.
    std::vector<std::size_t> out;
    for (std::size_t child : {2 * k + 1, 2 * k + 2})
        if (child < count) out.push_back(child);
    return out;
}

// One filler function of ordinary extension code; `tag` keeps names unique.
std::string filler_function(Random& random, const std::string& tag, bool exported, const std::string& format_call) {
    // Picks one of four function shapes at random and fills in random numbers, keys and loggers
    // where the shape has room for them. `format_call` is the name of a function that must be
    // callable in the file receiving the text: the helper's own format function, or the built-in
    // String.
    static const char* const LOGGERS[] = {"console.log", "console.debug", "log", "console.warn"};
    static const char* const KEYS[] = {"show-label", "refresh-interval", "label-format"};
    std::string name = "compute" + tag;
    // The prefix matters beyond the syntax: exact_size() cuts text only where a line starts with
    // "function ", so an exported function is never taken as a place to cut.
    std::string out = exported ? "export function " : "function ";
    switch (random.below(4)) {
        case 0:
            out += name +
                   "(items, settings) {\n"
                   "    let total = 0;\n"
                   "    for (const item of items) {\n"
                   "        if (item.enabled && item.weight > " +
                   std::to_string(random.below(100)) +
                   ")\n"
                   "            total += item.weight * " +
                   std::to_string(1 + random.below(9)) +
                   ";\n"
                   "    }\n"
                   "    if (settings.get_boolean('" +
                   KEYS[random.below(3)] +
                   "'))\n"
                   "        " +
                   LOGGERS[random.below(4)] + "(`" + name +
                   ": ${total}`);\n"
                   "    return " +
                   format_call +
                   "(total);\n"
                   "}\n\n";
            break;
        case 1:
            out += name +
                   "(text) {\n"
                   "    const parts = text.split(',').map(part => part.trim()).filter(part => part.length > 0);\n"
                   "    const seen = new Map();\n"
                   "    for (const [index, part] of parts.entries())\n"
                   "        seen.set(part, (seen.get(part) ?? 0) + index);\n"
                   "    return [...seen.keys()].sort().join(' / ');\n"
                   "}\n\n";
            break;
        case 2:
            out += name +
                   "(label, value) {\n"
                   "    switch (typeof value) {\n"
                   "    case 'number':\n"
                   "        label.set_text(" +
                   format_call +
                   "(value));\n"
                   "        break;\n"
                   "    case 'string':\n"
                   "        label.set_text(value.length > " +
                   std::to_string(8 + random.below(40)) +
                   " ? value.slice(0, 8) + '…' : value);\n"
                   "        break;\n"
                   "    default:\n"
                   "        " +
                   LOGGERS[random.below(4)] + "('unexpected value for " + name +
                   "');\n"
                   "    }\n"
                   "}\n\n";
            break;
        default:
            out += name +
                   "(state) {\n"
                   "    const result = {count: 0, names: [], last: null};\n"
                   "    try {\n"
                   "        for (let i = 0; i < state.entries.length; i++) {\n"
                   "            const entry = state.entries[i];\n"
                   "            if (!entry || entry.hidden)\n"
                   "                continue;\n"
                   "            result.count++;\n"
                   "            result.names.push(entry.name ?? `entry ${i}`);\n"
                   "            result.last = entry;\n"
                   "        }\n"
                   "    } catch (e) {\n"
                   "        logError(e, '" +
                   name +
                   "');\n"
                   "    }\n"
                   "    return result;\n"
                   "}\n\n";
            break;
    }
    return out;
}

// Appends filler functions until the text holds about `bytes` bytes.
void fill_to(std::string& text, std::size_t bytes, Random& random, const std::string& prefix, bool exported,
             const std::string& format_call) {
    // The size is tested before each function is added, so the text can end past `bytes` by up to
    // one function, and a text that is already long enough stays as it is. The prefix "Prefs"
    // gives computePrefs_0, computePrefs_1 and so on.
    for (std::size_t n = 0; text.size() < bytes; ++n)
        text += filler_function(random, prefix + "_" + std::to_string(n), exported, format_call);
}

// Returns a bare class expression with no semicolon or line end, because both kinds of helper wrap
// it in GObject.registerClass(...). The file around it must bring in PanelMenu, PopupMenu, St,
// Clutter and GLib. The timeout and the settings signal set up in _init() are both released in
// destroy(), so a change to one needs its counterpart in the other.
std::string indicator_class_body(const std::string& name, const std::string& format_call) {
    return "class " + name +
           " extends PanelMenu.Button {\n"
           "    _init(settings) {\n"
           "        super._init(0.0, '" +
           name +
           "');\n"
           "        this._settings = settings;\n"
           "        this._label = new St.Label({text: '0', y_align: Clutter.ActorAlign.CENTER});\n"
           "        this.add_child(this._label);\n"
           "        this._changedId = this._settings.connect('changed::show-label', () => this._sync());\n"
           "        this._sourceId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 1000, () => {\n"
           "            this._sync();\n"
           "            return GLib.SOURCE_CONTINUE;\n"
           "        });\n"
           "        this._item = new PopupMenu.PopupMenuItem('Refresh');\n"
           "        this._item.connect('activate', () => this._sync());\n"
           "        this.menu.addMenuItem(this._item);\n"
           "    }\n\n"
           "    _sync() {\n"
           "        this._label.visible = this._settings.get_boolean('show-label');\n"
           "        this._label.text = " +
           format_call +
           "(this.menu.numMenuItems);\n"
           "    }\n\n"
           "    destroy() {\n"
           "        if (this._sourceId) {\n"
           "            GLib.source_remove(this._sourceId);\n"
           "            this._sourceId = 0;\n"
           "        }\n"
           "        this._settings.disconnect(this._changedId);\n"
           "        super.destroy();\n"
           "    }\n"
           "}";
}

// Builds one ES-module helper: imports, its format function, a relay function per child, an
// indicator class, then filler. `count` must be the same for all helpers of a package, as it
// decides which children are imported. `bytes` is a target for the filler only; the fixed part is
// written in full even when it is longer.
std::string es_helper(std::size_t k, std::size_t count, std::size_t bytes, Random& random) {
    const std::string id = std::to_string(k);
    std::string text =
        "import Clutter from 'gi://Clutter';\n"
        "import GLib from 'gi://GLib';\n"
        "import GObject from 'gi://GObject';\n"
        "import St from 'gi://St';\n\n"
        "import * as PanelMenu from 'resource:///org/gnome/shell/ui/panelMenu.js';\n"
        "import * as PopupMenu from 'resource:///org/gnome/shell/ui/popupMenu.js';\n\n";
    std::string format_call = "format" + id;
    for (std::size_t child : helper_children(k, count)) {
        // Helper 0 of 3 imports format1 and compute1_0 from './helper1.js', and the same pair from
        // helper 2. The path is relative to lib/, where all the helpers live.
        text += "import {format" + std::to_string(child) + ", compute" + std::to_string(child) + "_0} from './helper" +
                std::to_string(child) + ".js';\n";
    }
    text += "\nexport function format" + id + "(value) {\n    return `" + id + ": ${value}`;\n}\n\n";
    // The relays use both imported names, so the imports are real uses: relay0_1 returns
    // format1(compute1_0(items, settings)).
    for (std::size_t child : helper_children(k, count))
        text += "export function relay" + id + "_" + std::to_string(child) + "(items, settings) {\n    return format" +
                std::to_string(child) + "(compute" + std::to_string(child) + "_0(items, settings));\n}\n\n";
    text += "export const Indicator" + id + " = GObject.registerClass(\n" +
            indicator_class_body("Indicator" + id, format_call) + ");\n\n";
    // This exported function is the compute..._0 that the parent helper imports. It is added apart
    // from the filler so that it exists however small `bytes` is.
    text += filler_function(random, id + "_0", true, format_call);
    fill_to(text, bytes, random, id, false, format_call);
    return text;
}

// The same structure as es_helper() for the legacy importer. There are no export statements here:
// a module's top-level functions and var declarations become properties of the module object, and
// the parent reaches them as Helper1.format1 and so on.
std::string legacy_helper(std::size_t k, std::size_t count, std::size_t bytes, Random& random) {
    const std::string id = std::to_string(k);
    std::string text =
        "'use strict';\n\n"
        "const {Clutter, GLib, GObject, St} = imports.gi;\n"
        "const PanelMenu = imports.ui.panelMenu;\n"
        "const PopupMenu = imports.ui.popupMenu;\n"
        "const ExtensionUtils = imports.misc.extensionUtils;\n"
        "const Me = ExtensionUtils.getCurrentExtension();\n";
    for (std::size_t child : helper_children(k, count))
        text += "const Helper" + std::to_string(child) + " = Me.imports.lib.helper" + std::to_string(child) + ";\n";
    std::string format_call = "format" + id;
    text += "\nfunction format" + id + "(value) {\n    return `" + id + ": ${value}`;\n}\n\n";
    for (std::size_t child : helper_children(k, count))
        text += "function relay" + id + "_" + std::to_string(child) + "(items, settings) {\n    return Helper" +
                std::to_string(child) + ".format" + std::to_string(child) + "(Helper" + std::to_string(child) +
                ".compute" + std::to_string(child) + "_0(items, settings));\n}\n\n";
    // Declared with var, not const, because the legacy importer exposes var declarations to other
    // modules, and legacy_extension() reads Helper0.Indicator0 from outside.
    text += "var Indicator" + id + " = GObject.registerClass(\n" + indicator_class_body("Indicator" + id, format_call) +
            ");\n\n";
    text += filler_function(random, id + "_0", false, format_call);
    fill_to(text, bytes, random, id, false, format_call);
    return text;
}

// `has_helpers` must be true only when the package also holds lib/helper0.js, since it adds the
// import and everything that uses it. The indicator appears in three places that belong together:
// the import, its creation in enable() and its removal in disable().
std::string es_extension(bool has_helpers, std::size_t bytes, Random& random) {
    std::string text =
        "import GLib from 'gi://GLib';\n"
        "import Gio from 'gi://Gio';\n\n"
        "import * as Main from 'resource:///org/gnome/shell/ui/main.js';\n"
        "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n";
    if (has_helpers) text += "import {Indicator0, format0} from './lib/helper0.js';\n";
    text +=
        "\nconst REFRESH_SECONDS = 5;\n\n"
        "export default class BenchExtension extends Extension {\n"
        "    enable() {\n"
        "        this._settings = this.getSettings();\n";
    if (has_helpers)
        text +=
            "        this._indicator = new Indicator0(this._settings);\n"
            "        Main.panel.addToStatusArea(this.uuid, this._indicator);\n";
    // _restart() removes a running timeout before it adds a new one, because it is called both
    // from enable() and on every change of the interval setting. That way one timeout id is enough
    // for disable() to remove.
    text +=
        "        this._settingsId = this._settings.connect('changed::refresh-interval', () => this._restart());\n"
        "        this._cancellable = new Gio.Cancellable();\n"
        "        this._restart();\n"
        "        console.debug(`${this.uuid} enabled`);\n"
        "    }\n\n"
        "    _restart() {\n"
        "        if (this._timeoutId)\n"
        "            GLib.Source.remove(this._timeoutId);\n"
        "        this._timeoutId = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, REFRESH_SECONDS, () => {\n"
        "            this._tick();\n"
        "            return GLib.SOURCE_CONTINUE;\n"
        "        });\n"
        "    }\n\n"
        "    _tick() {\n"
        "        const count = this._settings.get_uint('refresh-interval');\n";
    text +=
        has_helpers ? "        Main.notify('Bench', format0(count));\n" : "        Main.notify('Bench', `${count}`);\n";
    text +=
        "    }\n\n"
        "    disable() {\n"
        "        if (this._timeoutId) {\n"
        "            GLib.Source.remove(this._timeoutId);\n"
        "            this._timeoutId = null;\n"
        "        }\n"
        "        this._cancellable.cancel();\n"
        "        this._cancellable = null;\n"
        "        this._settings.disconnect(this._settingsId);\n";
    if (has_helpers) text += "        this._indicator?.destroy();\n        this._indicator = null;\n";
    text +=
        "        this._settings = null;\n"
        "    }\n"
        "}\n\n";
    // The filler formats with the built-in String because format0 is imported only when there are
    // helpers.
    fill_to(text, bytes, random, "Extension", false, "String");
    return text;
}

// The legacy form has no class: its state lives in top-level variables, and the shell calls the
// free functions init(), enable() and disable(). `has_helpers` adds the import, the indicator's
// creation and its removal together, so the three must change together.
std::string legacy_extension(bool has_helpers, std::size_t bytes, Random& random) {
    std::string text =
        "'use strict';\n\n"
        "const {GLib} = imports.gi;\n"
        "const Main = imports.ui.main;\n"
        "const ExtensionUtils = imports.misc.extensionUtils;\n"
        "const Me = ExtensionUtils.getCurrentExtension();\n";
    if (has_helpers) text += "const Helper0 = Me.imports.lib.helper0;\n";
    text +=
        "\nlet indicator = null;\nlet settings = null;\nlet settingsId = 0;\nlet timeoutId = 0;\n\n"
        "function init() {\n    ExtensionUtils.initTranslations();\n}\n\n"
        "function enable() {\n"
        "    settings = ExtensionUtils.getSettings();\n";
    if (has_helpers)
        text +=
            "    indicator = new Helper0.Indicator0(settings);\n"
            "    Main.panel.addToStatusArea(Me.metadata.uuid, indicator);\n";
    text +=
        "    settingsId = settings.connect('changed::refresh-interval', () => log('interval changed'));\n"
        "    timeoutId = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, 5, () => {\n"
        "        log('tick');\n"
        "        return GLib.SOURCE_CONTINUE;\n"
        "    });\n"
        "}\n\n"
        "function disable() {\n"
        "    if (timeoutId) {\n"
        "        GLib.source_remove(timeoutId);\n"
        "        timeoutId = 0;\n"
        "    }\n"
        "    settings.disconnect(settingsId);\n";
    if (has_helpers) text += "    indicator.destroy();\n    indicator = null;\n";
    text += "    settings = null;\n}\n\n";
    fill_to(text, bytes, random, "Extension", false, "String");
    return text;
}

// The preferences load Adw and Gtk but not St or Clutter, as GNOME Shell runs them in a process of
// their own, outside the shell. They import no helper module, so this file stands apart from the
// helper tree.
std::string es_prefs(std::size_t bytes, Random& random) {
    std::string text =
        "import Adw from 'gi://Adw';\n"
        "import Gio from 'gi://Gio';\n"
        "import Gtk from 'gi://Gtk';\n\n"
        "import {ExtensionPreferences} from "
        "'resource:///org/gnome/Shell/Extensions/js/extensions/prefs.js';\n\n"
        "export default class BenchPreferences extends ExtensionPreferences {\n"
        "    fillPreferencesWindow(window) {\n"
        "        const settings = this.getSettings();\n"
        "        const page = new Adw.PreferencesPage();\n"
        "        const group = new Adw.PreferencesGroup({title: 'General'});\n"
        "        const row = new Adw.SwitchRow({title: 'Show label'});\n"
        "        settings.bind('show-label', row, 'active', Gio.SettingsBindFlags.DEFAULT);\n"
        "        const spin = Gtk.SpinButton.new_with_range(1, 60, 1);\n"
        "        settings.bind('refresh-interval', spin, 'value', Gio.SettingsBindFlags.DEFAULT);\n"
        "        group.add(row);\n"
        "        page.add(group);\n"
        "        window.add(page);\n"
        "    }\n"
        "}\n\n";
    fill_to(text, bytes, random, "Prefs", false, "String");
    return text;
}

// The legacy entry points are init() and buildPrefsWidget(), which returns the widget instead of
// filling a window. box.append() is GTK 4, which fits the shell versions 40 to 42 in the legacy
// metadata.
std::string legacy_prefs(std::size_t bytes, Random& random) {
    std::string text =
        "'use strict';\n\n"
        "const {Gio, Gtk} = imports.gi;\n"
        "const ExtensionUtils = imports.misc.extensionUtils;\n\n"
        "function init() {\n}\n\n"
        "function buildPrefsWidget() {\n"
        "    const settings = ExtensionUtils.getSettings();\n"
        "    const box = new Gtk.Box({orientation: Gtk.Orientation.VERTICAL, spacing: 12});\n"
        "    const toggle = new Gtk.Switch();\n"
        "    settings.bind('show-label', toggle, 'active', Gio.SettingsBindFlags.DEFAULT);\n"
        "    box.append(toggle);\n"
        "    return box;\n"
        "}\n\n";
    fill_to(text, bytes, random, "Prefs", false, "String");
    return text;
}

// An ES-module extension.js around a hostile piece of code: `top` at the top
// level, `body` inside enable().
std::string es_wrapper(const std::string& top, const std::string& body) {
    // Code in `body` may use x, an object whose only property y is null, the constant `debug`,
    // which is false, and the imported GLib, PanelMenu and Extension. x exists only inside
    // enable(), so code passed in `top` cannot refer to it. Several shapes depend on these names,
    // so they cannot be renamed here alone.
    return "import GLib from 'gi://GLib';\n"
           "import * as PanelMenu from 'resource:///org/gnome/shell/ui/panelMenu.js';\n"
           "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n\n"
           "const debug = false;\n" +
           top +
           "\nexport default class HostileExtension extends Extension {\n"
           "    enable() {\n"
           "        this._x = {y: null};\n"
           "        const x = this._x;\n" +
           body +
           "\n    }\n\n"
           "    disable() {\n"
           "        this._x = null;\n"
           "    }\n"
           "}\n";
}

// Returns metadata.json first and extension.js second; callers that need more modules append them
// to the result.
GeneratedPackage es_shape(const std::string& top, const std::string& body) {
    return {{"metadata.json", metadata_json(ModuleStyle::ES_MODULES)}, {"extension.js", es_wrapper(top, body)}};
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    // The size is known beforehand, so the whole buffer is reserved once; some shapes repeat a
    // piece hundreds of thousands of times. Zero repeats give an empty string.
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Pads the text to exactly `bytes` bytes with comment lines; the text must be
// no longer already.
void pad_to(std::string& text, std::size_t bytes) {
    while (text.size() < bytes) {
        std::size_t left = bytes - text.size();
        // A comment line needs at least four bytes here: two slashes, one dash and the line end. A
        // gap of one to three bytes is filled with empty lines instead.
        if (left < 4) {
            text.append(left, '\n');
            break;
        }
        std::size_t line = std::min<std::size_t>(left, 100);
        // Keeps the last line from being too short to form. With 102 bytes left, a line of 100
        // would leave 2, so this one becomes 98 and the next takes exactly 4.
        if (left - line > 0 && left - line < 4) line = left - 4;
        text += "//";
        text.append(line - 3, '-');
        text += '\n';
    }
}

// Realistic text of exactly `bytes` bytes: generated at a smaller size, cut
// back at a function boundary if needed, then padded.
std::string exact_size(const std::function<std::string(std::size_t)>& make, std::size_t bytes) {
    // Aims 4096 bytes low, or at half for small files, because fill_to() overshoots by up to one
    // function. For 10000 bytes the generator is asked for 5904, and for 3000 bytes it is asked
    // for 1500. The gap is then closed by padding.
    std::size_t aim = bytes > 4096 ? bytes - 4096 : bytes / 2;
    std::string text = make(aim);
    while (text.size() > bytes) {
        // Removes the last function that is not exported, on each pass, until the text fits. The
        // line break before it is kept, so padding starts on a line of its own. Imports and
        // exported functions are never cut out from the middle; when no such boundary is left, the
        // fixed code alone is too long and the call fails.
        std::size_t cut = text.rfind("\nfunction ", text.size() - 2);
        if (cut == std::string::npos) throw std::runtime_error("generated text cannot be cut to size");
        text.resize(cut + 1);
    }
    pad_to(text, bytes);
    return text;
}

}  // namespace

GeneratedPackage realistic_package(const RealisticPackageSpec& spec) {
    // Checked before the subtraction below, which would wrap round to a huge helper count for
    // fewer than two files, as the type is unsigned.
    if (spec.js_files < 2) throw std::invalid_argument("a package has at least extension.js and prefs.js");
    // One generator serves the whole package, in the order extension.js, prefs.js, helper 0,
    // helper 1 and so on. A change that draws more or fewer numbers for one file therefore also
    // changes the files after it.
    Random random(spec.seed);
    const bool es = spec.style == ModuleStyle::ES_MODULES;
    // Ten files give eight helpers, helper0 to helper7. With exactly two files there are none, and
    // extension.js is then generated without its helper import.
    const std::size_t helpers = spec.js_files - 2;
    GeneratedPackage package;
    package.push_back({"metadata.json", metadata_json(spec.style)});
    package.push_back({"schemas/" + std::string(SCHEMA_ID) + ".gschema.xml", schema_xml()});
    package.push_back({"extension.js", es ? es_extension(helpers > 0, spec.bytes_per_file, random)
                                          : legacy_extension(helpers > 0, spec.bytes_per_file, random)});
    package.push_back(
        {"prefs.js", es ? es_prefs(spec.bytes_per_file, random) : legacy_prefs(spec.bytes_per_file, random)});
    for (std::size_t k = 0; k < helpers; ++k)
        package.push_back(
            {"lib/helper" + std::to_string(k) + ".js", es ? es_helper(k, helpers, spec.bytes_per_file, random)
                                                          : legacy_helper(k, helpers, spec.bytes_per_file, random)});
    return package;
}

// Joins definitions a0, a1, a2 and so on with no line breaks, then closes with the extension
// class. The size is approximate: the text ends somewhat below `bytes`, never above it.
GeneratedPackage minified_package(std::size_t bytes, std::uint64_t seed) {
    Random random(seed);
    static const char* const LETTERS[] = {"e", "t", "n", "s", "i", "o", "r", "a"};
    std::string text =
        "import St from\"gi://St\";import GLib from\"gi://GLib\";import GObject from\"gi://GObject\";"
        "import*as Main from\"resource:///org/gnome/shell/ui/main.js\";"
        "import*as PanelMenu from\"resource:///org/gnome/shell/ui/panelMenu.js\";"
        "import{Extension as X}from\"resource:///org/gnome/shell/extensions/extension.js\";";
    std::size_t n = 0;
    // Stops with 1024 bytes in hand. The longest definition and the closing class together need
    // less than that, so the last pass cannot push the bundle over its size.
    while (text.size() + 1024 < bytes) {
        std::string id = "a" + std::to_string(n);
        std::string a = random.pick(LETTERS), b = random.pick(LETTERS);
        // Keeps the two parameters of the function shape below distinct: if both draws give "e",
        // the second becomes "e1".
        if (a == b) b += "1";
        switch (random.below(3)) {
            case 0:
                text +=
                    "var " + id + "=GObject.registerClass(class extends PanelMenu.Button{_init(" + a +
                    "){super._init(0,\"" + id + "\");this._s=" + a + ";this._l=new St.Label({text:\"" + id +
                    "\"});this.add_child(this._l);this._c=this._s.connect(\"changed::show-label\",()=>this._u());"
                    "this._t=GLib.timeout_add(GLib.PRIORITY_DEFAULT," +
                    std::to_string(100 + random.below(5000)) +
                    ",()=>(this._u(),GLib.SOURCE_CONTINUE))}_u(){this._l.visible=this._s.get_boolean(\"show-label\")}"
                    "destroy(){GLib.source_remove(this._t),this._s.disconnect(this._c),super.destroy()}});";
                break;
            case 1:
                text += "function " + id + "(" + a + "," + b + "){let r=0;for(let o=0;o<" + a + ".length;o++)" + a +
                        "[o]&&" + a + "[o].w>" + std::to_string(random.below(50)) + "&&(r+=" + a + "[o].w*" + b +
                        ");return r>" + std::to_string(random.below(1000)) + "?console.log(\"" + id + "\",r):void 0,r}";
                break;
            default:
                text += "const " + id + "=(" + a + ")=>" + a + ".split(\",\").map(" + b + "=>" + b +
                        ".trim()).filter(Boolean).reduce((" + b + ",o)=>(" + b + "[o]=(" + b + "[o]??0)+1," + b +
                        "),{});";
                break;
        }
        ++n;
    }
    text +=
        "export default class extends X{enable(){this._s=this.getSettings(),this._i=new a0(this._s),"
        "Main.panel.addToStatusArea(this.uuid,this._i),this._t=GLib.timeout_add_seconds(0,5,()=>(a1([],2),!0))}"
        "disable(){GLib.Source.remove(this._t),this._i.destroy(),this._i=null,this._s=null}}";
    // The closing class refers to a0 and a1 by name, so at least two definitions must have been
    // written. The loop can end with fewer when `bytes` is small.
    if (n < 2) throw std::invalid_argument("a minified bundle needs room for at least two definitions");
    return {{"metadata.json", metadata_json(ModuleStyle::ES_MODULES)}, {"extension.js", text}};
}

GeneratedPackage long_member_chain_package(std::size_t parts) {
    // `parts` counts x itself, so 3 gives x.y.y. Zero and one both give a plain x; the test keeps
    // the unsigned subtraction from wrapping.
    return es_shape("", "        x" + repeated(".y", parts > 0 ? parts - 1 : 0) + ";");
}

GeneratedPackage nested_calls_package(std::size_t depth) {
    // A depth of 2 gives f(f(0)). The calls sit under `if (debug)`, whose condition is the
    // wrapper's constant false, and f is declared at the top level so that the name resolves.
    return es_shape(
        "function f(value) {\n    return value;\n}\n",
        "        if (debug) {\n            " + repeated("f(", depth) + "0" + repeated(")", depth) + ";\n        }");
}

GeneratedPackage nested_subscripts_package(std::size_t depth) {
    // A depth of 2 gives a[a[x]()](): each subscript is the result of calling another subscripted
    // value, so calls and subscripts alternate all the way down.
    return es_shape("", "        " + repeated("a[", depth) + "x" + repeated("]()", depth) + ";");
}

GeneratedPackage nested_arrays_package(std::size_t depth) {
    // A depth of 2 gives [[]], an array whose only element is an empty array.
    return es_shape("", "        this._nested = " + repeated("[", depth) + repeated("]", depth) + ";");
}

GeneratedPackage reverse_constants_package(std::size_t count) {
    std::string top;
    // A count of 3 gives a1 = a2, a2 = a3, and a3 as the path. Every constant refers to one
    // declared later, so a single pass in source order cannot resolve a1; the import at the end
    // depends on the whole chain. `count` must be at least 1, or a1 is never declared.
    for (std::size_t i = 1; i < count; ++i)
        top += "const a" + std::to_string(i) + " = a" + std::to_string(i + 1) + ";\n";
    top += "const a" + std::to_string(count) + " = './lib/' + 'target.js';\n";
    GeneratedPackage package = es_shape(top, "        import(a1).then(module => module.start());");
    package.push_back({"lib/target.js", "export function start() {\n    console.debug('started');\n}\n"});
    return package;
}

GeneratedPackage legacy_imports_chain_package(std::size_t parts) {
    // Me.imports.a.a...: `parts` counts every part of the chain, Me and imports included.
    std::size_t module_parts = parts > 2 ? parts - 2 : 1;
    std::string text =
        "'use strict';\n\n"
        "const ExtensionUtils = imports.misc.extensionUtils;\n"
        "const Me = ExtensionUtils.getCurrentExtension();\n"
        "const Deep = Me.imports" +
        repeated(".a", module_parts) +
        ";\n\n"
        "function init() {\n}\n\n"
        "function enable() {\n    Deep.start();\n}\n\n"
        "function disable() {\n    Deep.stop();\n}\n";
    // Real modules exist for the first three levels only, so a chain with more parts runs on past
    // the last file. Each one defines the start() and stop() that extension.js calls on the end of
    // the chain.
    const std::string module = "function start() {\n}\n\nfunction stop() {\n}\n";
    return {{"metadata.json", metadata_json(ModuleStyle::LEGACY)},
            {"extension.js", text},
            {"a.js", module},
            {"a/a.js", module},
            {"a/a/a.js", module}};
}

GeneratedPackage reverse_class_chain_package(std::size_t count) {
    std::string top;
    // A count of 3 gives C0 extends C1, C1 extends C2, and C2 extends PanelMenu.Button. Each class
    // comes before its parent, so what C0 really is becomes known only at the last declaration.
    // Writing the test as i + 1 < count avoids an unsigned wrap for a count of zero.
    for (std::size_t i = 0; i + 1 < count; ++i)
        top += "class C" + std::to_string(i) + " extends C" + std::to_string(i + 1) + " {\n    m" + std::to_string(i) +
               "() {\n        return " + std::to_string(i) + ";\n    }\n}\n";
    // The last class holds the only link to a shell widget and the only timeout. For a count of
    // zero or one it is C0 itself, so the `new C0()` in enable() has a class to name in either
    // case.
    top += "class C" + std::to_string(count > 0 ? count - 1 : 0) +
           " extends PanelMenu.Button {\n    _init() {\n        super._init(0.0, 'Chain');\n"
           "        this._id = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 10, () => GLib.SOURCE_CONTINUE);\n    }\n}\n";
    return es_shape(top, "        this._button = new C0();");
}

GeneratedPackage entry_methods_package(std::size_t methods) {
    std::string metadata = metadata_json(ModuleStyle::ES_MODULES);
    // Inserts before the line break in front of the final brace, so the new property follows the
    // last one with a comma between them and the JSON stays valid. This relies on how
    // metadata_json() ends its text.
    metadata.insert(metadata.rfind("\n}"), ",\n  \"session-modes\": [\"user\", \"unlock-dialog\"]");
    std::string calls;
    // The same list of calls goes into both files: disable() in extension.js and
    // fillPreferencesWindow() in prefs.js each call every generated method, so all of them are
    // reached directly from one entry point.
    for (std::size_t i = 0; i < methods; ++i) calls += "        this._m" + std::to_string(i) + "();\n";
    std::string extension_methods;
    std::string prefs_methods;
    for (std::size_t i = 0; i < methods; ++i) {
        const std::string n = std::to_string(i);
        // Only the last method carries this comment, so a search for it among the methods has to
        // go past all the others.
        if (i + 1 == methods) extension_methods += "    // Keeps the clock on the unlock dialog.\n";
        extension_methods += "    _m" + n + "() {\n        this._x" + n + " = null;\n    }\n";
        prefs_methods += "    _m" + n + "() {\n        this._page" + n + " = new Adw.PreferencesPage();\n    }\n";
    }
    return {{"metadata.json", metadata},
            {"extension.js",
             "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n\n"
             "export default class MethodsExtension extends Extension {\n    enable() {}\n\n"
             "    disable() {\n" +
                 calls + "    }\n" + extension_methods + "}\n"},
            {"prefs.js",
             "import Adw from 'gi://Adw';\n"
             "import {ExtensionPreferences} from "
             "'resource:///org/gnome/Shell/Extensions/js/extensions/prefs.js';\n\n"
             "export default class MethodsPrefs extends ExtensionPreferences {\n"
             "    fillPreferencesWindow(window) {\n" +
                 calls + "    }\n" + prefs_methods + "}\n"}};
}

GeneratedPackage module_chain_package(std::size_t modules) {
    GeneratedPackage package{{"metadata.json", metadata_json(ModuleStyle::ES_MODULES)}};
    auto name = [](std::size_t i) { return i == 0 ? std::string("extension.js") : "m" + std::to_string(i) + ".js"; };
    // With 3 modules, extension.js imports value1 from m1.js, m1.js imports value2 from m2.js, and
    // m2.js starts from its own value3 = 0. Evaluated, value2 is 1 and value1 is 2. With a single
    // module, value1 is a local constant in extension.js and nothing is imported.
    for (std::size_t i = 0; i < modules; ++i) {
        std::string text;
        if (i + 1 < modules)
            text += "import {value" + std::to_string(i + 1) + "} from './" + name(i + 1) + "';\n";
        else
            text += "const value" + std::to_string(i + 1) + " = 0;\n";
        if (i == 0)
            text +=
                "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n\n"
                "export default class ChainExtension extends Extension {\n"
                "    enable() {\n        console.debug(value1);\n    }\n\n    disable() {\n    }\n}\n";
        else
            text += "\nexport const value" + std::to_string(i) + " = value" + std::to_string(i + 1) + " + 1;\n";
        package.push_back({name(i), text});
    }
    return package;
}

GeneratedPackage limits_package(std::size_t files, std::size_t total_bytes, std::size_t max_file_bytes,
                                std::uint64_t seed) {
    Random random(seed);
    GeneratedPackage package{{"metadata.json", metadata_json(ModuleStyle::ES_MODULES)}};
    // One of the files is metadata.json and two of the scripts are extension.js and prefs.js; the
    // others are helpers. For very small `files` these subtractions wrap, but the check that
    // follows throws before the results are used.
    const std::size_t js = files - 1;
    const std::size_t helpers = js - 2;
    // At least four files means at least one helper, which extension.js needs because it is
    // generated with helpers. The 8192 bytes for each remaining script leave room for its fixed
    // code, which exact_size() cannot cut.
    if (files < 4 || total_bytes < max_file_bytes + package[0].content.size() + (js - 1) * 8192)
        throw std::invalid_argument("limits package: too little room for its files");
    // extension.js takes the one largest file; the rest share what is left.
    const std::size_t rest = total_bytes - package[0].content.size() - max_file_bytes;
    // With 30002 bytes for three scripts, each gets 10000 and two are left over, so the sizes are
    // 10001, 10001 and 10000. Together with the metadata and the largest file this adds up to
    // exactly `total_bytes`.
    const std::size_t each = rest / (js - 1);
    std::size_t extra = rest - each * (js - 1);  // the first files get one byte more
    // Each call uses up one of the spare bytes while there are any, so it must be called exactly
    // once per script; an extra call would leave the package short of its total.
    auto next_size = [&] {
        std::size_t size = each + (extra > 0 ? 1 : 0);
        if (extra > 0) --extra;
        return size;
    };
    package.push_back(
        {"extension.js", exact_size([&](std::size_t b) { return es_extension(true, b, random); }, max_file_bytes)});
    std::size_t prefs_size = next_size();
    package.push_back({"prefs.js", exact_size([&](std::size_t b) { return es_prefs(b, random); }, prefs_size)});
    for (std::size_t k = 0; k < helpers; ++k) {
        std::size_t size = next_size();
        package.push_back({"lib/helper" + std::to_string(k) + ".js",
                           exact_size([&](std::size_t b) { return es_helper(k, helpers, b, random); }, size)});
    }
    return package;
}

GeneratedPackage dense_calls_package(std::size_t files, std::size_t total_bytes, std::size_t max_file_bytes) {
    GeneratedPackage package{{"metadata.json", metadata_json(ModuleStyle::ES_MODULES)}};
    auto name = [](std::size_t i) {
        return i == 0 ? std::string("extension.js") : "dense" + std::to_string(i) + ".js";
    };
    std::string header;
    // extension.js imports every other file directly, so all of them are reachable from the entry
    // point.
    for (std::size_t i = 1; i < files; ++i) header += "import './" + name(i) + "';\n";
    header +=
        "import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';\n\n"
        "export default class DenseExtension extends Extension {\n"
        "    enable() {\n        f(0);\n    }\n\n    disable() {\n    }\n}\n\n"
        "function f(n) {\n    return n;\n}\n\n";
    // The smaller bound wins: what the total leaves after the metadata, or every file at its
    // largest size. The benchmark's single-file case passes the largest size plus 4096 as the
    // total, which more than covers the metadata, so its one script is exactly the largest size.
    const std::size_t js_bytes = std::min(total_bytes - package[0].content.size(), files * max_file_bytes);
    if (files == 0 || js_bytes < header.size() + files) throw std::invalid_argument("dense package: too little room");
    constexpr std::string_view LINE = "f(1);\n";
    for (std::size_t i = 0; i < files; ++i) {
        // The bytes are shared out evenly; the first files get one byte more.
        std::size_t size = js_bytes / files + (i < js_bytes % files ? 1 : 0);
        // Only the first file has the header, and it counts towards that file's share: with 23
        // bytes for five files the shares would be 5, 5, 5, 4 and 4, whatever the header needs. A
        // header longer than its share is therefore refused.
        std::string text = i == 0 ? header : std::string();
        if (text.size() > size) throw std::invalid_argument("dense package: too little room");
        text.reserve(size);
        while (size - text.size() >= LINE.size()) text += LINE;
        // Fewer than six bytes can remain, too few for another call, and line breaks fill them so
        // that the file has exactly its share.
        text.append(size - text.size(), '\n');
        package.push_back({name(i), std::move(text)});
    }
    return package;
}

// Each constant is the one before it added to itself, so the source grows by a line while the
// value doubles. The first string has 16 characters; after 26 doublings the value would have 16 *
// 2^26, or 1073741824, characters.
GeneratedPackage doubling_constants_package(std::size_t doublings) {
    std::string text = "const a0 = './modules/piece/';\n";
    for (std::size_t i = 1; i <= doublings; ++i) {
        const std::string previous = "a" + std::to_string(i - 1);
        text += "const a" + std::to_string(i) + " = " + previous + " + " + previous + ";\n";
    }
    text += "import(a" + std::to_string(doublings) + ");\n";
    return {{"metadata.json", metadata_json(ModuleStyle::ES_MODULES)}, {"extension.js", text}};
}

// A count of 3 gives x = a1 + a2 + a3, followed by a3 = a2, a2 = a1 and a1 = 'z'. Reaching 'z'
// from aN takes N - 1 steps, so following each operand afresh takes 199990000 steps for a count of
// 20000, although the final string has only one character per operand.
GeneratedPackage reverse_sum_package(std::size_t count) {
    std::string text = "const x = a1";
    for (std::size_t i = 2; i <= count; ++i) text += " + a" + std::to_string(i);
    text += ";\n";
    for (std::size_t i = count; i >= 2; --i)
        text += "const a" + std::to_string(i) + " = a" + std::to_string(i - 1) + ";\n";
    text += "const a1 = 'z';\nimport(x);\n";
    return {{"metadata.json", metadata_json(ModuleStyle::ES_MODULES)}, {"extension.js", text}};
}

GeneratedPackage deep_legacy_imports_package(std::size_t depth, std::size_t lines) {
    // A depth of 2 gives Me.imports.a.a.x, which names a/a/x.js. Every line repeats the same
    // chain, so all of them lead to that one module, while the text itself grows with depth times
    // lines.
    const std::string chain = "Me.imports" + repeated(".a", depth) + ".x;\n";
    std::string text =
        "'use strict';\n\n"
        "const ExtensionUtils = imports.misc.extensionUtils;\n"
        "const Me = ExtensionUtils.getCurrentExtension();\n\n" +
        repeated(chain, lines) + "\nfunction init() {\n}\n\nfunction enable() {\n}\n\nfunction disable() {\n}\n";
    // The folder path takes two characters per level, 2000 for a depth of 1000. When the package
    // is written to a directory, the system's limit on path length, 4096 bytes on Linux, also
    // bounds the depth.
    return {{"metadata.json", metadata_json(ModuleStyle::LEGACY)},
            {"extension.js", text},
            {repeated("a/", depth) + "x.js", "function start() {\n}\n"}};
}

namespace {

// extension.js with the given top-level statements, and `files` small
// modules beside it.
GeneratedPackage many_modules_package(std::size_t files, const std::string& statements) {
    // The statements go to the top level of extension.js, before the class, and enable() gets no
    // extra code. In the patterns passed here, x is therefore not the constant of that name inside
    // enable().
    GeneratedPackage package = es_shape(statements, "");
    for (std::size_t i = 0; i < files; ++i)
        package.push_back({"m" + std::to_string(i) + ".js", "export const v" + std::to_string(i) + " = 1;\n"});
    return package;
}

}  // namespace

GeneratedPackage fanout_imports_package(std::size_t files, std::size_t lines) {
    // Only "./" is fixed in this pattern, so it fits every module beside extension.js. With 60000
    // lines and 4998 modules, expanding each line separately would give 299880000 pairs of import
    // and module.
    return many_modules_package(files, repeated("import(`./${x}`);\n", lines));
}

GeneratedPackage unmatched_imports_package(std::size_t files, std::size_t lines) {
    // The modules are named m0.js, m1.js and so on, so none of them fits "none-"; the work spent
    // on comparing the pattern with them yields no match.
    return many_modules_package(files, repeated("import(`./none-${x}.js`);\n", lines));
}

GeneratedPackage distinct_imports_package(std::size_t files, std::size_t lines) {
    std::string statements;
    for (std::size_t i = 0; i < lines; ++i)
        statements += std::string(i % 2 == 0 ? "import(`./m${x}" : "import(`./${x}") + std::to_string(i) + ".js`);\n";
    return many_modules_package(files, statements);
}

GeneratedPackage repeated_findings_package(std::size_t lines) {
    // x is the wrapper's local constant for this._x, so every line is the same call on the same
    // object.
    return es_shape("", repeated("        x.run_dispose();\n", lines));
}

void write_package_directory(const GeneratedPackage& package, const fs::path& dir) {
    for (const auto& file : package) {
        fs::path path = dir / file.path;
        // The parent of a top-level file is `dir` itself, so this also creates the target
        // directory. Files already there that the package does not name are left in place.
        fs::create_directories(path.parent_path());
        // Binary mode keeps line ends as they are, so a file on disk has exactly the size that the
        // generators computed. If the file cannot be opened, the write fails too, and the test
        // after it reports both cases.
        std::ofstream out(path, std::ios::binary);
        out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
}

void write_package_zip(const GeneratedPackage& package, const fs::path& archive) {
    int error = 0;
    // An existing archive of this name is replaced, but a missing parent folder is not created.
    // The benchmark writes a package directory into the same folder first, which makes that folder
    // exist.
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error("cannot create " + archive.string());
    for (const auto& file : package) {
        // The buffers stay alive until zip_close, which reads them.
        zip_source_t* source = zip_source_buffer(zip, file.content.data(), file.content.size(), 0);
        if (!source || zip_file_add(zip, file.path.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive takes over the source only when the add succeeds; after a failure it
            // still belongs to this function and must be freed here, before the archive is
            // discarded.
            if (source) zip_source_free(source);
            zip_discard(zip);
            throw std::runtime_error("cannot add " + file.path + " to " + archive.string());
        }
    }
    if (zip_close(zip) != 0) {
        // When closing fails, libzip leaves the archive open, so it has to be discarded to release
        // it.
        zip_discard(zip);
        throw std::runtime_error("cannot write " + archive.string());
    }
}

std::size_t javascript_bytes(const GeneratedPackage& package) {
    // Counts the same two extensions that the benchmark's floor measurement reads and parses, so
    // the size shown for a case covers the files its floor works on. Metadata and schema files are
    // left out.
    std::size_t total = 0;
    for (const auto& file : package)
        if (file.path.ends_with(".js") || file.path.ends_with(".mjs")) total += file.content.size();
    return total;
}

}  // namespace tolvar::bench
