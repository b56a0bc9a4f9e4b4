/*
 * Each test writes a small package to a scratch directory and checks which of its JavaScript files
 * can be reached from the entry files, and in which contexts. Most tests are tables: a case's
 * files and links go to disk, the bounded walk over them feeds the reachability search, and the
 * result, keyed by package path, must equal the expected map. That map holds neither order nor
 * repeats, so the later tests call the import finders and the path resolver directly on a source
 * text and compare lists. Expected paths are those of resolved files, not of the links that lead
 * to them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/reachability.hpp"
#include "analyzer/safety.hpp"
#include "ast/syntax.hpp"
#include "test_support.hpp"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

using Files = std::vector<std::pair<std::string, std::string>>;
// Package path to its contexts, joined with ",".
using Reach = std::map<std::string, std::string>;

// A package under <scratch>/pkg; links are made after the files.
struct Package {
    ScratchDir scratch;
    // Canonical and without a trailing slash; set in the constructor body, since it depends on the
    // scratch directory already being there.
    fs::path root;

    explicit Package(const Files& files, const Files& links = {}) {
        // The scratch path may itself run through a link, so it is resolved first: found files are
        // compared by their canonical paths. The extra level "pkg" leaves room for files outside
        // the package but still inside the scratch directory, such as "../elsewhere/x.js".
        root = fs::canonical(scratch.path()) / "pkg";
        // This comes before the files because "pkg/../elsewhere/x.js" can be opened only once pkg
        // exists.
        fs::create_directories(root);
        for (const auto& [path, content] : files) write_file(root / path, content);
        for (const auto& [path, target] : links) {
            // A link may be the first thing in its directory: in the case with "lib/alias.js", no
            // ordinary file creates lib.
            fs::create_directories((root / path).parent_path());
            // The target is stored as written and is read relative to the link's own directory,
            // not the working directory: "../src/real.js" at lib/alias.js means pkg/src/real.js.
            fs::create_symlink(target, root / path);
        }
    }

    // The JavaScript files of the bounded walk, as the driver selects them.
    std::vector<fs::path> js_files() const {
        std::vector<fs::path> out;
        for (const auto& f : walk_regular_files(root, AnalysisLimits{})) {
            // Just the last extension counts, so "prefs.js.bak" has ".bak" and is left out, as are
            // "data.json" and a file named plain "foo".
            auto ext = f.extension().native();
            if (ext == ".js" || ext == ".mjs") out.push_back(f);
        }
        return out;
    }

    // The import finders are handed this set directly, without the search that reach() runs, so
    // the paths are made canonical here to match resolved targets.
    JSFileSet js_file_set() const {
        JSFileSet out;
        for (const auto& f : js_files()) out.insert(fs::canonical(f));
        return out;
    }

    // Forward slashes on every platform, so that expected paths can be written as plain strings.
    std::string package_path(const fs::path& path) const { return fs::relative(path, root).generic_string(); }

    // A file that was not reached has no key, so comparing whole maps also checks that nothing
    // else was found. Contexts are joined in the order they are iterated, and expected strings
    // must follow it: "extension,preferences", "extension,script".
    Reach reach() const {
        Reach out;
        for (const auto& [path, contexts] : reachable_js_contexts(root, js_files(), AnalysisLimits{})) {
            std::string joined;
            for (JSContext c : contexts) joined += (joined.empty() ? "" : ",") + std::string(to_string(c));
            out[package_path(path)] = joined;
        }
        return out;
    }
};

struct ReachCase {
    std::string name;
    Files files;
    Reach expected;
    // Last and defaulted, so that cases without links can leave it out.
    Files links = {};
};

// Each case gets a package of its own, so files of one case cannot satisfy another's imports. A
// mismatch is reported under the case's name and the remaining cases still run.
void check_cases(const std::vector<ReachCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Package package(c.files, c.links);
        EXPECT_EQ(package.reach(), c.expected);
    }
}

// Contexts flow along imports, so a file already visited in one context must be passed through
// again in another. In the cycle, extension.js leads to a.js and b.js; prefs.js then enters at
// b.js and has to bring "preferences" to a.js and back to extension.js. A single visited mark per
// file would lose that. Nothing imports prefs.js, so it keeps its one context.
TEST(Reachability, EsImportsCarryContextsFromBothEntryFiles) {
    // In the completion case './lib' takes lib.js ahead of lib/index.js, './foo.min' has its
    // ".min" replaced to give foo.js, and './a.js' names a directory, so its index.js is used.
    check_cases({
        {"entry file in a subdirectory is no entry point",
         {{"top/extension.js", "import './lib.js';"}, {"top/lib.js", ""}, {"prefs.js.bak", ""}},
         {}},
        {"relative imports through directories",
         {{"extension.js", "import {u} from './lib/util.js';"},
          {"lib/util.js", "export * from '../common.js';"},
          {"common.js", ""},
          {"unused.js", ""}},
         {{"extension.js", "extension"}, {"lib/util.js", "extension"}, {"common.js", "extension"}}},
        {"a module shared by both entry files has both contexts; an entry imported by the other gets its context",
         {{"extension.js", "import './shared.js';"},
          {"prefs.js", "import './shared.js';\nimport Ext from './extension.js';"},
          {"shared.js", ""}},
         {{"extension.js", "extension,preferences"},
          {"prefs.js", "preferences"},
          {"shared.js", "extension,preferences"}}},
        {"modules importing each other",
         {{"extension.js", "import './a.js';"},
          {"prefs.js", "import './b.js';"},
          {"a.js", "import './b.js';"},
          {"b.js", "import './a.js'; import './extension.js';"}},
         {{"extension.js", "extension,preferences"},
          {"prefs.js", "preferences"},
          {"a.js", "extension,preferences"},
          {"b.js", "extension,preferences"}}},
        {"non-JavaScript, outside, platform and bare modules add nothing",
         {{"extension.js",
           "import d from './data.json';\nimport o from '../outside.js';\nimport St from 'gi://St';\n"
           "import x from 'lib.js';\nimport * as M from 'resource:///org/gnome/shell/ui/main.js';"},
          {"data.json", "{}"},
          {"lib.js", ""}},
         {{"extension.js", "extension"}}},
        {"specifier completion: extension, .mjs, index files, replaced extension",
         {{"extension.js", "import './lib'; import './widgets'; import './mod'; import './foo.min'; import './a.js';"},
          {"lib.js", ""},
          {"lib/index.js", ""},
          {"widgets/index.mjs", ""},
          {"mod.mjs", ""},
          {"foo.js", ""},
          {"a.js/index.js", ""}},
         {{"extension.js", "extension"},
          {"lib.js", "extension"},
          {"widgets/index.mjs", "extension"},
          {"mod.mjs", "extension"},
          {"foo.js", "extension"},
          {"a.js/index.js", "extension"}}},
        {"a file named foo beside foo.js takes the specifier ./foo and leads nowhere",
         {{"extension.js", "import './foo';"}, {"foo", ""}, {"foo.js", ""}},
         {{"extension.js", "extension"}}},
        {"export-from statements are edges too",
         {{"prefs.js", "export {x} from './x.js';"}, {"x.js", ""}},
         {{"prefs.js", "preferences"}, {"x.js", "preferences"}}},
    });
}

// Files are reported under their real path: with lib linked to src, './lib/a.js' is listed as
// src/a.js, and its own './b.js' is looked up beside it in src. The target of the "out" link
// really exists on disk, so it is the package boundary, not a missing file, that keeps it out.
TEST(Reachability, PathsCompareResolved) {
    check_cases({
        {"an import through a linked directory reaches the file it points to",
         {{"extension.js", "import './lib/a.js';"}, {"src/a.js", "import './b.js';"}, {"src/b.js", ""}},
         {{"extension.js", "extension"}, {"src/a.js", "extension"}, {"src/b.js", "extension"}},
         {{"lib", "src"}}},
        {"a link out of the package is never followed",
         {{"extension.js", "import './out/x.js';"}, {"../elsewhere/x.js", ""}},
         {{"extension.js", "extension"}},
         {{"out", "../elsewhere"}}},
        {"dotted segments resolve to the same file",
         {{"extension.js", "import './lib/../lib/./a.js';"}, {"lib/a.js", ""}},
         {{"extension.js", "extension"}, {"lib/a.js", "extension"}}},
    });
}

TEST(Reachability, FileThatIsNotUtf8IsReachableDeadEnd) {
    // The import in bad.js is readable text ahead of the invalid bytes. Leaving next.js out of the
    // expected map therefore shows that no import is taken from such a file, while the file itself
    // still counts as reached.
    Package package(
        {{"extension.js", "import './bad.js';"}, {"bad.js", "import './next.js';\n// \xff\xfe\n"}, {"next.js", ""}});
    EXPECT_EQ(package.reach(), (Reach{{"extension.js", "extension"}, {"bad.js", "extension"}}));
}

// Unlike a file that cannot be decoded, one above the size limit is no dead end: the whole search
// throws, so no partial result is returned.
TEST(Reachability, OversizedReachableFileEndsTheAnalysis) {
    Package package({{"extension.js", "import './big.js';"}, {"big.js", std::string(200, ' ')}});
    AnalysisLimits limits;
    // extension.js stays well below 100 bytes and big.js has 200, so it is the imported file that
    // breaks the limit. js_files() walks with default limits and is not affected by this one.
    limits.max_file_size_bytes = 100;
    EXPECT_THROW(reachable_js_contexts(package.root, package.js_files(), limits), AnalysisLimitError);
}

TEST(Reachability, LegacyImportChains) {
    const std::string me = "const Me = imports.misc.extensionUtils.getCurrentExtension();\n";
    // An alias comes from a declaration with a value: `Me = U.getCurrentExtension()` after a bare
    // `let Me` makes none. X is a proper alias, yet data.json and mod.mjs stay out because legacy
    // modules must be .js files. Both lib/out.js and the loop of links are resolved on disk before
    // the package boundary is applied.
    check_cases({
        {"every member expression of a chain takes its own longest match",
         {{"extension.js", me + "Me.imports.utils.tools.run();"}, {"utils/tools.js", ""}, {"utils.js", ""}},
         {{"extension.js", "extension"}, {"utils/tools.js", "extension"}, {"utils.js", "extension"}}},
        {"a shorter chain matches when the longer names no file",
         {{"extension.js", me + "Me.imports.utils.tools.run();"}, {"utils.js", ""}, {"utils/other.js", ""}},
         {{"extension.js", "extension"}, {"utils.js", "extension"}}},
        {"getCurrentExtension() inside the chain, and aliases in any scope",
         {{"extension.js",
           "const a = ExtensionUtils.getCurrentExtension().imports.convenience;\n"
           "function f() { let Self = getCurrentExtension(); return Self.imports.ui.panel; }"},
          {"convenience.js", ""},
          {"ui/panel.js", "const E = imports.misc.extensionUtils.getCurrentExtension(); E.imports.deep;"},
          {"deep.js", ""}},
         {{"extension.js", "extension"},
          {"convenience.js", "extension"},
          {"ui/panel.js", "extension"},
          {"deep.js", "extension"}}},
        {"platform imports, plain assignments and non-.js modules name nothing",
         {{"prefs.js",
           "const U = imports.misc.extensionUtils;\nlet Me;\nMe = U.getCurrentExtension();\n"
           "Me.imports.assigned;\nimports.misc.extensionUtils;\nconst X = U.getCurrentExtension();\n"
           "X.imports.data; X.imports.mod;"},
          {"assigned.js", ""},
          {"misc/extensionUtils.js", ""},
          {"data.json", ""},
          {"mod.mjs", ""}},
         {{"prefs.js", "preferences"}}},
        {"module paths through a linked directory loop resolve",
         {{"extension.js", me + "Me.imports.loop.loop.loop.x.y;"}, {"x.js", ""}},
         {{"extension.js", "extension"}, {"x.js", "extension"}},
         {{"loop", "."}}},
        {"a module that is a link names the file it points to, in the package only",
         {{"extension.js", me + "Me.imports.lib.alias; Me.imports.lib.out; Me.imports.lib.inner.y;"},
          {"src/real.js", ""},
          {"src/y.js", ""},
          {"../elsewhere/x.js", ""}},
         {{"extension.js", "extension"}, {"src/real.js", "extension"}, {"src/y.js", "extension"}},
         {{"lib/alias.js", "../src/real.js"}, {"lib/out.js", "../../elsewhere/x.js"}, {"lib/inner", "../src"}}},
    });
}

// A launch switches the context to "script", and imports below the launched file inherit it, so
// daemon.js and worker.js do not take "extension" from the file that launched them. A file that is
// both launched and imported collects both contexts.
TEST(Reachability, GjsModuleLaunchesRunAsScripts) {
    // The tail of a template target is compared as text without its leading slash:
    // bin/myservice.js ends with "service.js" though not with "/service.js", and so makes the
    // match ambiguous. An ambiguous target yields no file rather than both.
    check_cases({
        {"a launched script and its imports are scripts only",
         {{"extension.js", "GLib.spawn_command_line_async('gjs -m ./daemon.js');"},
          {"daemon.js", "import './worker.js';"},
          {"worker.js", ""}},
         {{"extension.js", "extension"}, {"daemon.js", "script"}, {"worker.js", "script"}}},
        {"a launched script that is also imported has both contexts; preferences launch scripts too",
         {{"extension.js", "import './daemon.js';"},
          {"prefs.js", "GLib.spawn_async(null, ['gjs', '-m', './daemon.js'], null, 0, null);"},
          {"daemon.js", ""}},
         {{"extension.js", "extension"}, {"prefs.js", "preferences"}, {"daemon.js", "extension,script"}}},
        {"a target without ./ is taken from the package root",
         {{"extension.js", "import './lib/run.js';"},
          {"lib/run.js", "Gio.Subprocess.new(['gjs', '-m', 'service/main.js'], 0);"},
          {"service/main.js", ""}},
         {{"extension.js", "extension"}, {"lib/run.js", "extension"}, {"service/main.js", "script"}}},
        {"a template target names the one file whose path ends with its tail",
         {{"extension.js", "Gio.Subprocess.new(['gjs', '-m', `${Me.path}/service.js`], 0);"}, {"bin/service.js", ""}},
         {{"extension.js", "extension"}, {"bin/service.js", "script"}}},
        {"two files ending with the tail cancel the match",
         {{"extension.js", "Gio.Subprocess.new(['gjs', '-m', `${Me.path}/service.js`], 0);"},
          {"bin/service.js", ""},
          {"bin/myservice.js", ""}},
         {{"extension.js", "extension"}}},
        {"calls that are not launches, other programs and wrong arguments add nothing",
         {{"extension.js",
           "Util.spawn(['gjs', '-m', './a.js']);\nGio.Subprocess.new('gjs -m ./b.js', 0);\n"
           "GLib.spawn_command_line_async('/usr/bin/gjs -m ./c.js');\n"
           "GLib.spawn_command_line_async('gjs ./d.js');\nGLib.spawn_command_line_async(`gjs -m ${x}/e.js`);"},
          {"a.js", ""},
          {"b.js", ""},
          {"c.js", ""},
          {"d.js", ""},
          {"e.js", ""}},
         {{"extension.js", "extension"}}},
    });
}

// A pattern is compared with the import string the importing file would use for each candidate.
// From the root, './lib/ui-' with suffix '.js' fits './lib/ui-a.js' but not './lib/sub/ui-c.js'.
// The suffix './b.js' fits './b.js' but not './a/b.js', where an "a/" stands before the name.
TEST(Reachability, DynamicImportsOfStringPatterns) {
    // Climbing goes by whole components, not shared letters: seen from ab/, abc.js is '../abc.js'
    // although its name starts with "ab". Constants count wherever they are declared, so the
    // getter's DIR resolves to './lib/' even though it is local to f and comes later.
    check_cases({
        {"a template with a directory prefix reaches every file below it",
         {{"extension.js", "const m = await import(`./modules/${name}.js`);"},
          {"modules/a.js", ""},
          {"modules/deep/b.js", ""},
          {"modules/c.mjs", ""},
          {"modules.js", ""},
          {"other/d.js", ""}},
         {{"extension.js", "extension"}, {"modules/a.js", "extension"}, {"modules/deep/b.js", "extension"}}},
        {"a sum with an unknown name is no pattern",
         {{"extension.js", "import(name + '.js');"}, {"a.js", ""}},
         {{"extension.js", "extension"}}},
        {"constants declared anywhere, and getters of the entrypoint class",
         {{"extension.js",
           "export default class E extends Extension {\n"
           "  get impl() { return DIR + 'getter.js'; }\n"
           "  enable() { import(this.impl); import(LATER); }\n"
           "}\n"
           "function f() { const DIR = './lib/'; }\n"
           "const LATER = `${DIR}later.js`;"},
          {"lib/getter.js", ""},
          {"lib/later.js", ""},
          {"lib/unused.js", ""}},
         {{"extension.js", "extension"}, {"lib/getter.js", "extension"}, {"lib/later.js", "extension"}}},
        {"a known prefix and suffix match the import strings of the importer",
         {{"prefs.js", "import('./lib/' + 'ui-' + `${x}.js`); import(`${y}-page.js`);"},
          {"lib/ui-a.js", ""},
          {"lib/ui-b.mjs", ""},
          {"lib/sub/ui-c.js", ""},
          {"deep/x-page.js", ""},
          {"x-page.mjs", ""}},
         {{"prefs.js", "preferences"}, {"lib/ui-a.js", "preferences"}, {"deep/x-page.js", "preferences"}}},
        {"a prefix climbing out of the importer's directory",
         {{"extension.js", "import './lib/loader.js';"},
          {"lib/loader.js", "import(`../${name}`); import(`../dialogs/${n}`)"},
          {"dialogs/a.js", ""},
          {"top.js", ""}},
         {{"extension.js", "extension"},
          {"lib/loader.js", "extension"},
          {"dialogs/a.js", "extension"},
          {"top.js", "extension"}}},
        {"import strings climb out of the importer's directory component by component",
         {{"extension.js", "import './ab/loader.js';"},
          {"ab/loader.js", "import(`../a${n}.js`);"},
          {"a/x.js", ""},
          {"abc.js", ""},
          {"b.js", ""}},
         {{"extension.js", "extension"},
          {"ab/loader.js", "extension"},
          {"a/x.js", "extension"},
          {"abc.js", "extension"}}},
        {"an empty prefix with the suffix .js reaches every .js file",
         {{"extension.js", "import(`${x}.js`);"}, {"a/b.js", ""}, {"c.mjs", ""}},
         {{"extension.js", "extension"}, {"a/b.js", "extension"}}},
        {"a suffix may hold the leading ./ of an import string",
         {{"extension.js", "import(`${x}./b.js`);"}, {"b.js", ""}, {"a/b.js", ""}},
         {{"extension.js", "extension"}, {"b.js", "extension"}}},
        {"unknown patterns, two arguments and missing directories add nothing",
         {{"extension.js", "import(`${x}`); import(f()); import('./a.js', {}); import(`./none/${x}`);"}, {"a.js", ""}},
         {{"extension.js", "extension"}}},
    });
}

// Calls are gathered only from files whose text may hold an import() or a
// gjs launch; every way of writing one still leads on.
TEST(Reachability, CallsAreReadWhereverTheTextMayHoldAnEdge) {
    // These are spellings that a plain text search for "import(" would miss: spaces, line breaks,
    // either kind of comment and a no-break space before the parenthesis. The last one puts a
    // static import and an ordinary call first, so looking at the first "import" alone is not
    // enough.
    const std::vector<std::string> loaders = {
        "import('./b.js');",
        "import ('./b.js');",
        "import\n\t('./b.js');",
        "import /* later */ ('./b.js');",
        "import // later\n('./b.js');",
        "import\u00a0('./b.js');",
        "import './c.js';\nf(1);\nimport('./b.js');",
    };
    // The loader doubles as the case name. b.js must be reached each time; c.js is expected only
    // when the loader's text mentions it.
    for (const std::string& loader : loaders)
        check_cases({{loader,
                      {{"extension.js", loader}, {"b.js", ""}, {"c.js", ""}},
                      loader.find("c.js") == std::string::npos
                          ? Reach{{"extension.js", "extension"}, {"b.js", "extension"}}
                          : Reach{{"extension.js", "extension"}, {"b.js", "extension"}, {"c.js", "extension"}}}});
    // The counterpart: "import" and parentheses both occur, and `important()` even starts with the
    // word, yet no call leads to b.js. The gjs launch contains no "import" at all and must still
    // be noticed.
    check_cases({
        {"static imports and plain calls only",
         {{"extension.js", "import './c.js';\nf(1);\nimportant();"}, {"b.js", ""}, {"c.js", ""}},
         {{"extension.js", "extension"}, {"c.js", "extension"}}},
        {"a gjs launch",
         {{"extension.js", "GLib.spawn_command_line_async('gjs -m ./b.js');"}, {"b.js", ""}},
         {{"extension.js", "extension"}, {"b.js", "script"}}},
    });
}

TEST(Reachability, RepeatedDynamicImportsAreMatchedOnce) {
    Package package({{"extension.js", ""}, {"a.js", ""}, {"lib/b.js", ""}});
    // `./${x}` and `./${y}` have the same prefix and suffix, the two spellings
    // of './a.js' the same exact string; `./${z}s` is a pattern of its own.
    const std::string source =
        "import(`./${x}`); import(`./${y}`); import(`./${x}`);\n"
        "import('./a.js'); import(\"./a.js\");\n"
        "import(`./${z}s`); import(`./${z}s`);";
    // The text is passed in directly; extension.js on disk stays empty and merely supplies the
    // directory that './' starts from.
    auto tree = parse_js(source);
    std::vector<std::string> got;
    for (const auto& path : dynamic_import_targets_in_program(source, tree->root(), package.root / "extension.js",
                                                              package.js_file_set(), {}, {}))
        got.push_back(package.package_path(path));
    // Three distinct patterns give 3 + 1 + 3 paths: './' with no suffix matches all three files,
    // the importer included; './a.js' names one; './' with suffix 's' matches the three again, as
    // their names end in ".js". Repeated patterns are dropped, but a file recurs for each
    // different pattern that matches it.
    EXPECT_EQ(got, (std::vector<std::string>{"a.js", "extension.js", "lib/b.js", "a.js", "a.js", "extension.js",
                                             "lib/b.js"}));
}

// A file's first few patterns are matched by a pass over the files, any
// further ones through an index of the import strings: both name the same.
// The index looks up a pattern by its suffix alone when few strings end with
// it, else also by its prefix; twenty more files ending in ".js" make it take
// the second way for the patterns with that suffix.
TEST(Reachability, PatternsPastTheFirstFewMatchTheSameFiles) {
    Files files_in_package{{"ab/loader.js", ""}, {"ab/ui-a.js", ""}, {"ab/deep/ui-c.js", ""}, {"a/x.js", ""},
                           {"abc.js", ""},       {"b.js", ""},       {"x-page.js", ""}};
    for (int i = 0; i < 20; ++i) files_in_package.emplace_back("ab/more/m" + std::to_string(i) + ".js", "");
    Package package(files_in_package);
    // The importer sits in a subdirectory so that the import strings include both './' and '../'
    // forms.
    const fs::path from = package.root / "ab/loader.js";
    const JSFileSet files = package.js_file_set();
    auto targets = [&](const std::string& source) {
        auto tree = parse_js(source);
        std::vector<std::string> got;
        for (const auto& path : dynamic_import_targets_in_program(source, tree->root(), from, files, {}, {}))
            got.push_back(package.package_path(path));
        return got;
    };
    std::string first_few;
    // These eight patterns use up the direct pass, so that a ninth goes through the index. If the
    // direct pass is ever made to take more patterns than this, raise the count, or the comparison
    // below would test the same path twice.
    for (int i = 0; i < 8; ++i) first_few += "import(`./none" + std::to_string(i) + "-${x}`);\n";
    // The fillers must match nothing, since their results would otherwise be added in front of
    // those of the pattern under test.
    ASSERT_TRUE(targets(first_few).empty());
    // The strings are seen from ab/: "`../a${n}.js`" fits '../a/x.js' and '../abc.js';
    // "`${x}./b.js`" fits '../b.js', whose second dot starts the suffix; "`.${x}`" has no suffix
    // and fits every file, because each import string begins with a dot.
    for (const std::string pattern :
         {"`../a${n}.js`", "`${x}.js`", "`${x}./b.js`", "`./ui-${x}.js`", "`${y}-page.js`", "`.${x}`", "`${x}c.js`"}) {
        SCOPED_TRACE(pattern);
        const std::string import = "import(" + pattern + ");\n";
        std::vector<std::string> alone = targets(import);
        // Two empty lists would compare equal and prove nothing, so each pattern must match
        // something.
        EXPECT_FALSE(alone.empty());
        // Comparing lists also requires both ways to return the files in the same order.
        EXPECT_EQ(targets(first_few + import), alone);
    }
}

TEST(Reachability, LegacyImportsInDiscoveryOrderWithRepeats) {
    struct Case {
        std::string source;
        std::vector<std::string> expected;
    };
    // The names a and a/b are each both a module and a folder, so every step of a chain such as
    // a.b.c has a file of its own to match.
    Package package({{"a.js", ""}, {"a/b.js", ""}, {"a/b/c.js", ""}, {"a/y.js", ""}, {"z.js", ""}});
    // In the case with "missing", the chains ending in x, missing and b each fall back to or match
    // a/b.js, hence three entries before a.js. A subscript such as `['a']` breaks a chain, and a
    // bare `Me.imports` names no module.
    const std::vector<Case> cases = {
        // Walk order: the chains ending in d, c, b, a, then the next statement.
        {"const Me = getCurrentExtension();\nMe.imports.a.b.c.d;\nMe.imports.z;",
         {"a/b/c.js", "a/b/c.js", "a/b.js", "a.js", "z.js"}},
        {"const Me = getCurrentExtension();\nMe.imports.a.b.missing.x;", {"a/b.js", "a/b.js", "a/b.js", "a.js"}},
        // The same chain in two statements names its files for each.
        {"const Me = getCurrentExtension();\nMe.imports.a.b;\nMe.imports.a.b;", {"a/b.js", "a.js", "a/b.js", "a.js"}},
        // A folder met again after a deeper one is looked up anew.
        {"const Me = getCurrentExtension();\nMe.imports.a.b.c;\nMe.imports.a.y;",
         {"a/b/c.js", "a/b.js", "a.js", "a/y.js", "a.js"}},
        // A call in the chain: only a getCurrentExtension() call stands for the
        // extension; a property named like an alias stands for it too.
        {"x.getCurrentExtension().imports.a.b;", {"a/b.js", "a.js"}},
        {"const Me = getCurrentExtension();\nfoo().Me.imports.z;", {"z.js"}},
        {"other().imports.z; Me.imports.z; this.imports.z;", {}},
        {"const Me = getCurrentExtension();\nMe.imports['a'].b; Me.imports;", {}},
        // An alias counts wherever it is declared: chains met before the
        // declaration keep their place in the order.
        {"Me.imports.a.b;\nconst Me = getCurrentExtension();\nMe.imports.z;", {"a/b.js", "a.js", "z.js"}},
        {"function f() { return Self.imports.a.b.c; }\nimports.z;\nconst Self = getCurrentExtension();\n"
         "Self.imports.z;",
         {"a/b/c.js", "a/b.js", "a.js", "z.js"}},
        {"x().Me.imports.z;\nMe.imports.a;\nvar Me = getCurrentExtension();", {"z.js", "a.js"}},
    };
    const JSFileSet files = package.js_file_set();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto tree = parse_js(c.source);
        std::vector<std::string> got;
        // Chains start at the package root, whichever file they stand in, so the root is passed
        // here instead of an importing file.
        for (const auto& path : legacy_local_imports_in_program(c.source, tree->root(), package.root, files))
            got.push_back(package.package_path(path));
        EXPECT_EQ(got, c.expected);
    }
}

// An exact file name wins, even without an extension: './lib' gives dir/lib, not dir/lib.js. Then
// come added extensions, ahead of index files: './both' gives dir/both.js, not dir/both/index.js.
// './only.ts' finds dir/only.mjs by having its extension replaced.
TEST(Reachability, ResolveLocalImportCandidateOrder) {
    Package package({{"dir/x.js", ""},
                     {"dir/lib", ""},
                     {"dir/lib.js", ""},
                     {"dir/only.mjs", ""},
                     {"dir/pkg/index.mjs", ""},
                     {"dir/both.js", ""},
                     {"dir/both/index.js", ""}});
    const fs::path from = package.root / "dir/x.js";
    // An empty expected path means that nothing is resolved. The last module is built with an
    // explicit length of 8 to keep its embedded zero byte; file system calls stop at that byte and
    // would otherwise find dir/x.js.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"./lib", "dir/lib"},
        {"./lib.js", "dir/lib.js"},
        {"./only", "dir/only.mjs"},
        {"./only.ts", "dir/only.mjs"},
        {"./pkg", "dir/pkg/index.mjs"},
        {"./both", "dir/both.js"},
        {"../dir/x.js", "dir/x.js"},
        {"./missing", ""},
        {"gi://St", ""},
        {"lib", ""},
        {"./pkg/", "dir/pkg/index.mjs"},
        {std::string("./x.js\0z", 8), ""},
    };
    for (const auto& [module, expected] : cases) {
        SCOPED_TRACE(module);
        // No file set is passed, so a file that is not JavaScript, such as dir/lib, can be
        // returned; in the full search such a target leads nowhere.
        auto got = resolve_local_import(from, module);
        EXPECT_EQ(got ? package.package_path(*got) : "", expected);
    }
}

}  // namespace
}  // namespace tolvar
