/*
 * Checks how helper functions imported from other modules are resolved and how their effects reach
 * the caller. Inline sources are parsed into file models keyed under one root, the indexer turns
 * each file's imports into a map from local name to helper, and the collectors walk a method and
 * merge what the helpers it calls do into a tracker. The first test covers which imports make it
 * into the index. The second runs the collectors on a setup method, a cleanup method and one whose
 * calls contribute nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzer/file/model.hpp"
#include "analyzer/lifecycle/base.hpp"
#include "analyzer/lifecycle/cross_file.hpp"
#include "ast/syntax.hpp"
#include "lifecycle_support.hpp"

namespace tolvar {
namespace {

using Strings = std::vector<std::string>;

// Serves both as the prefix of the model keys and as the base of the path mapper, which is why
// evidence for /pkg/signals.js comes back as plain signals.js.
const char* ROOT = "/pkg";

// Models of inline files, keyed by their absolute paths under ROOT.
AnalysedFiles model_files(const std::vector<std::pair<std::string, std::string>>& files) {
    AnalysedFiles models;
    for (const auto& [path, text] : files) {
        std::filesystem::path absolute = std::filesystem::path(ROOT) / path;
        std::shared_ptr<const SyntaxTree> tree = parse_js(text);
        models.emplace(absolute, std::make_shared<const JSFileModel>(JSFileModelBuilder().build(absolute, text, tree)));
    }
    return models;
}

// "key@path:line" for each entry, "key" for one without evidence.
Strings entries(const ResourceMap& map) {
    // Order is kept as the map yields it, so the expectations also pin the order of recording.
    // Evidence must carry a line here, because the optional is dereferenced unchecked.
    Strings out;
    for (const auto& [key, evidence] : map.entries()) {
        out.push_back(evidence ? key + "@" + evidence->path + ":" + std::to_string(*evidence->line) : key);
    }
    return out;
}

// The reference points into a model owned by the map, so the map has to outlive it. The path must
// be one that was handed to model_files.
const JSFileModel& file_at(const AnalysedFiles& files, const std::string& path) {
    return *files.at(std::filesystem::path(ROOT) / path);
}

// The helper index of every file that imports a usable helper, as the
// analysis keeps them.
CrossFileIndices indices_of(const AnalysedFiles& files) {
    CrossFileIndices indices;
    const CrossFileIndexer indexer(files);
    // Files with an empty index are left out, so the size of the result equals the number of files
    // importing at least one usable helper.
    for (const auto& [path, file] : files)
        if (CrossFileIndex index = indexer.build(*file); !index.empty()) indices.emplace(path, std::move(index));
    return indices;
}

// Each import line tries one form: a rename, a path without extension, a directory, a path above
// the root, a bare specifier, a default import, a namespace import, an .mjs file, unusable names
// and a module that is not there.
TEST(CrossFileHelpers, IndexKeepsOnlyNamedImportsOfAnalysedRelativeModules) {
    AnalysedFiles files = model_files({
        {"extension.js",
         "import { connectAll as start, stop } from './signals.js';\n"
         "import { util } from './lib/utils';\n"
         "import { dirHelper } from './dir';\n"
         "import { up } from '../outside.js';\n"
         "import { bare } from 'signals.js';\n"
         "import whole from './signals.js';\n"
         "import * as ns from './signals.js';\n"
         "import { later } from './lib/later.mjs';\n"
         "import { destructured, missing, notAnalysed } from './signals.js';\n"
         "import { x } from './absent.js';\n"},
        {"signals.js",
         "export function connectAll(ext) { ext._id = global.display.connect('x', cb); }\n"
         "export function stop(ext) { global.display.disconnect(ext._id); }\n"
         "export function destructured({a}) {}\n"},
        {"lib/utils.js", "function util(ext, more) {}\nexport { util };\n"},
        {"lib/later.mjs", "export function later() {}\nexport function later(first) {}\n"},
        {"dir/index.js", "export function dirHelper(ext) {}\n"},
    });
    CrossFileIndices indices = indices_of(files);
    // extension.js is the sole file with imports. The assertion also guards the begin() below,
    // which would be dereferenced on an empty map otherwise.
    ASSERT_EQ(indices.size(), 1u);
    const CrossFileIndex& index = indices.begin()->second;
    // Keys are the local names in import order, so connectAll appears as start. dirHelper is
    // absent although dir/index.js exists: './dir' is not resolved to an index file. destructured
    // is absent because its parameter is a pattern, not a plain name.
    EXPECT_EQ(index.keys(), (Strings{"start", "stop", "util", "later"}));
    EXPECT_EQ(index.find("start")->param, "ext");
    // './lib/utils' gains its .js suffix during resolution, and a function exported through a
    // separate export list counts like one exported in place.
    EXPECT_EQ(index.find("util")->path, std::filesystem::path("/pkg/lib/utils.js"));
    EXPECT_EQ(index.find("later")->param, "first");  // the first candidate with a parameter
}

TEST(CrossFileHelpers, HelpersCalledWithThisAddTheirResourcesAndCleanup) {
    AnalysedFiles files = model_files({
        {"extension.js",
         "import { connectAll as start, stop, unrelated } from './signals.js';\n"
         "export default class Ext {\n"
         "    enable() {\n"
         "        start(this);\n"
         "        GLib.timeout_add(0, 1, () => {});\n"
         "    }\n"
         "    disable() { stop(this); stop(this); }\n"
         "    other() { start(this._box); start(); lib.start(this); unrelated(this); }\n"
         "}\n"},
        {"signals.js",
         "export function connectAll(ext) {\n"
         "    ext._id = global.display.connect('x', cb);\n"
         "    ext._box = new St.Bin();\n"
         "    ext._settings = ext.getSettings();\n"
         "    GLib.timeout_add(0, 1, () => {});\n"
         "    global.stage.connect('y', cb);\n"
         "    ext.connect('z', cb);\n"
         "    ext._a.b = global.display.connect('x', cb);\n"
         "}\n"
         "export function stop(ext) {\n"
         "    global.display.disconnect(ext._id);\n"
         "    GLib.source_remove(ext._timer, other);\n"
         "    ext._settings = null;\n"
         "    ext._box.destroy();\n"
         "}\n"
         "export function unrelated() {}\n"},
    });
    const ApiLifecycle names = testing::lifecycle_test_names();
    CrossFileIndices indices = indices_of(files);
    const JSFileModel& ext = file_at(files, "extension.js");
    const CrossFileIndex& index = indices.at(ext.path);
    MethodMap methods = default_export_class_methods(ext.text, ext.top_level);
    const PathMapper mapper(ROOT, ROOT, PathMode::EMBEDDED, false);

    ResourceTracker setup;
    setup.sources.record("anonymous-source:5", Evidence{"extension.js", 5, "caller"});
    collect_cross_file_resources(setup, index, ext.text, *methods.find("enable"), mapper, {}, names);
    EXPECT_EQ(entries(setup.signals), (Strings{"_id@signals.js:2", "anonymous-signal:6@signals.js:6"}));
    EXPECT_EQ(entries(setup.objects), (Strings{"_box@signals.js:3"}));
    EXPECT_EQ(entries(setup.resource_refs), (Strings{"_settings@signals.js:4"}));
    // The helper's dropped source shares the caller's key on the same line.
    EXPECT_EQ(entries(setup.sources), (Strings{"anonymous-source:5@extension.js:5"}));

    ResourceTracker cleanup;
    collect_cross_file_cleanup(cleanup, index, ext.text, *methods.find("disable"), names);
    // stop(this) is called twice in disable, yet each field is listed once. Cleanup entries carry
    // no evidence, hence the bare keys.
    EXPECT_EQ(entries(cleanup.signals), (Strings{"_id"}));
    EXPECT_EQ(entries(cleanup.sources), (Strings{"_timer"}));
    EXPECT_EQ(entries(cleanup.released_refs), (Strings{"_settings"}));
    // stop does call ext._box.destroy(), but cleanup through a helper does not count that as
    // releasing an object.
    EXPECT_TRUE(cleanup.objects.empty());

    // Passing this._box, passing nothing and calling through lib are not calls of the helper with
    // `this`, and unrelated has an empty body, so the tracker stays empty.
    ResourceTracker untouched;
    collect_cross_file_resources(untouched, index, ext.text, *methods.find("other"), mapper, {}, names);
    EXPECT_TRUE(untouched.signals.empty() && untouched.objects.empty() && untouched.sources.empty());
}

}  // namespace
}  // namespace tolvar
