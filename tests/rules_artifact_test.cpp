// Package contents: the script interpreter walk, the unnecessary-path
// patterns, the schema reader and the artifact rule over whole packages.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "analyzer/driver.hpp"
#include "analyzer/facts/artifact.hpp"
#include "analyzer/rules/artifact.hpp"
#include "analyzer/schema.hpp"
#include "rule_harness.hpp"
#include "support/zip_builder.hpp"
#include "test_support.hpp"

namespace tolvar {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of SchemaElement; inside the unnamed namespace below it would not be found and failures would
// show raw bytes.
inline void PrintTo(const SchemaElement& e, std::ostream* os) {
    *os << "{id '" << e.id << "' path '" << e.path << "'}";
}

namespace {

using testing::PackageFileSpec;
using testing::run_package_rule;

// One line per finding: identifier, message, then each evidence as
// "path[snippet]".
std::vector<std::string> lines(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings) {
        std::string line = f.rule_id + " " + f.message;
        // A missing snippet prints the same as an empty one, "path[]", which the unreachable-file
        // test relies on.
        for (const Evidence& e : f.evidence) line += " " + e.path + "[" + e.snippet.value_or("") + "]";
        out.push_back(line);
    }
    return out;
}

// Goes through run_package_rule(), so the files really exist on disk and the findings arrive
// unmerged, with paths relative to the package.
std::vector<std::string> check(const std::vector<PackageFileSpec>& files) {
    return lines(run_package_rule(ExtensionArtifactRule(), files));
}

// These constants are the start of a line made by lines(): identifier, space, message. A case
// appends " path[snippet]" for each evidence it expects, so a changed message needs an edit in one
// place here.
const std::string BINARIES = "EGO-P-005 Package contains files that look like bundled binaries or libraries.";
const std::string UNNECESSARY = "EGO-P-006 Package contains files that often should not be shipped for review.";
// EGO-P-006 covers three separate messages, so the identifier alone does not tell these findings
// apart.
const std::string COMPILED = "EGO-P-006 Compiled GSettings schemas should not be shipped for 45+ packages.";
const std::string SCRIPTS = "EGO-P-006 Package contains `.sh` scripts with a non-shell shebang.";
const std::string BAD_ID = "EGO-P-001 GSettings schema id must start with `org.gnome.shell.extensions`.";
const std::string BAD_PATH = "EGO-P-002 GSettings schema path must start with `/org/gnome/shell/extensions`.";
const std::string NO_SCHEMA =
    "EGO-P-003 Extension appears to use GSettings but no `.gschema.xml` file is included in the package.";
const std::string BAD_NAME = "EGO-P-004 GSettings schema filename must match `<schema-id>.gschema.xml`.";
const std::string UNREACHABLE =
    "EGO-P-007 Some JavaScript files are not reachable from `extension.js` or `prefs.js` imports.";

// The result is the last path component of the program on the first line. When that program is
// `env`, its options are skipped together with their values: in "-i -u HOME --chdir /tmp
// /usr/local/bin/perl -w", HOME and /tmp are consumed and "perl" remains. After "--" the next word
// is taken even if it starts with a dash. Where no name is left, as in "#!/usr/bin/" or "env -u
// HOME", the answer is nullopt rather than an empty string.
TEST(ShebangInterpreter, Table) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    } cases[] = {
        {"#!/bin/sh\necho", "sh"},
        {"#! /usr/bin/python3 -u\n", "python3"},
        {"#!/usr/bin/env bash", "bash"},
        {"#!/usr/bin/env -S node --trace", "node"},
        {"#!/usr/bin/env -i -u HOME --chdir /tmp /usr/local/bin/perl -w", "perl"},
        {"#!/usr/bin/env -- -weird", "-weird"},
        {"#!/usr/bin/env", std::nullopt},
        {"#!/usr/bin/env -S", std::nullopt},
        {"#!/usr/bin/env -u HOME", std::nullopt},
        {"#!", std::nullopt},
        {"#!/usr/bin/", std::nullopt},
        {"", std::nullopt},
        {"echo hi\n#!/usr/bin/node", std::nullopt},
        {"\xEF\xBB\xBF#!/usr/bin/node", std::nullopt},  // a byte-order mark comes first
        // The first line ends at any line break a Unicode line split knows.
        {"#!/usr/bin/env\xC2\x85node", std::nullopt},
        {"#!/usr/bin/node\x0b/bin/sh", "node"},
        {"#!/usr/bin/env\xE2\x80\x83python3", "python3"},  // an em space separates words
    };
    for (const auto& c : cases) EXPECT_EQ(shebang_interpreter(c.text), c.expected) << c.text;
}

// The expected numbers are 1-based pattern positions in ascending order, and a path can carry more
// than one: "po/de.po" lies in a po folder and ends in ".po", hence {1, 2}. Matching is
// case-sensitive, so "Build.sh" yields nothing.
TEST(UnnecessaryPathPatterns, OneRowPerPatternWithNearMisses) {
    struct Case {
        const char* path;
        std::vector<int> expected;
    } cases[] = {
        {"po/de.po", {1, 2}},
        {"repo/x.js", {1}},  // any folder whose name ends in "po"
        {"locale/de/LC_MESSAGES/x.mo", {}},
        {"de.pot", {3}},
        {"de.pot.js", {}},
        {"docs/screenshots/a.png", {4}},
        {"screenshots", {4}},
        {"myscreenshots/a.png", {}},
        {"__MACOSX/._extension.js", {5}},
        {"lib/.git/HEAD", {5}},
        {".github/workflows/ci.yml", {}},
        {".gitignore", {6}},
        {"lib/.editorconfig", {6}},
        {".eslintrc", {6}},
        {".eslintrc.json", {6}},
        {".eslintrc.json.bak", {}},
        {".gitignore.bak", {}},
        {"build.sh", {7}},
        {"tools/install_local.sh", {7}},
        {"release-final.sh", {7}},
        {"mybuild.sh", {}},
        {"Build.sh", {}},
        {"build.sh.txt", {}},
        {"Makefile", {8}},
        {"sub/meson.build", {8}},
        {"package-lock.json", {8}},
        {"yarn.lock", {8}},
        {"Makefile.am", {}},
        {"mesonXbuild", {}},
        {"package.json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(unnecessary_path_patterns(c.path), c.expected) << c.path;
}

// The path tests say what these regular expressions say, on every path made
// of up to three components from a list of names near each pattern.
TEST(UnnecessaryPathPatterns, AgreeWithTheirRegularExpressions) {
    // The order matters, because an expression's index plus one is the pattern number it must
    // agree with.
    const char* expressions[] = {
        R"(/?po/)",
        R"(\.po$)",
        R"(\.pot$)",
        R"((^|/)screenshots(/|$))",
        R"((^|/)(__MACOSX|\.git)(/|$))",
        R"((^|/)\.(gitignore|editorconfig|eslintrc(\.[^.]+)?)$)",
        R"((^|/)(build|compile|deploy|install|release)([-_][^/]+)?\.sh$)",
        R"((^|/)(Makefile|meson\.build|package-lock\.json|yarn\.lock)$)",
    };
    std::vector<std::regex> regexes;
    for (const char* expression : expressions) regexes.emplace_back(expression, std::regex::ECMAScript);
    // The list mixes names that match with names one character or one part away from matching. The
    // empty name at the end also produces paths with a leading, trailing or doubled slash, such as
    // "/po" or "a//po".
    const std::vector<std::string> names = {"po",
                                            "x.po",
                                            "a.pot",
                                            "repo",
                                            "screenshots",
                                            "myscreenshots",
                                            "screenshots2",
                                            "__MACOSX",
                                            ".git",
                                            ".gitx",
                                            ".gitignore",
                                            "a.gitignore",
                                            ".editorconfig",
                                            ".eslintrc",
                                            ".eslintrc.",
                                            ".eslintrc.json",
                                            ".eslintrc.a.b",
                                            "build.sh",
                                            "build-.sh",
                                            "build_x.sh",
                                            "build-x.y.sh",
                                            "builds.sh",
                                            "install",
                                            "release-1",
                                            "x.sh",
                                            "Makefile",
                                            "makefile",
                                            "meson.build",
                                            "yarn.lock",
                                            "package-lock.json",
                                            "a",
                                            ""};
    // Counts the comparisons made, so that the test cannot pass by looping over almost nothing.
    size_t checked = 0;
    // Within this test `check` means this lambda, which hides the function of the same name above.
    auto check = [&](const std::string& path) {
        std::vector<int> expected;
        // regex_search looks anywhere in the path, so the anchors in the expressions alone decide
        // where a component must begin or end.
        for (size_t i = 0; i < regexes.size(); ++i)
            if (std::regex_search(path, regexes[i])) expected.push_back(static_cast<int>(i) + 1);
        EXPECT_EQ(unnecessary_path_patterns(path), expected) << path;
        ++checked;
    };
    for (const std::string& a : names) {
        check(a);
        for (const std::string& b : names) {
            check(a + "/" + b);
            // Three fixed names stand in for the third component; using the full list of 32 would
            // make 32,768 three-part paths instead of 3,072.
            for (const std::string& c : {std::string("po"), std::string(".eslintrc.js"), std::string("build_a.sh")})
                check(a + "/" + b + "/" + c);
        }
    }
    // The 32 names give 32 * (1 + 32 * 4) = 4,128 paths. The floor leaves room to drop a few
    // names, down to 28, which still gives 3,164.
    EXPECT_GT(checked, 3000u);
}

// Wraps the body in a well-formed document whose root is schemalist, so schema elements passed in
// sit below the root, where the reader looks for them.
std::string schema_file(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schemalist>" + body + "</schemalist>\n";
}

// A chain of entities, each expanding the one before it.
std::string entity_chain(int length, const std::string& use) {
    // Declares length + 1 entities, because e0 holds the text and e1 to e<length> each refer to
    // the one before. With length 3, "&e3;" resolves through e2 and e1 to
    // "org.gnome.shell.extensions". Tests at the entity limit depend on this extra one.
    std::string xml = "<!DOCTYPE schemalist [<!ENTITY e0 \"org.gnome.shell.extensions\">";
    for (int i = 1; i <= length; ++i)
        xml += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    // The caller supplies the root element. It may differ from the name in the DOCTYPE, since that
    // match is a matter of validity and not of well-formedness.
    return xml + "]>" + use;
}

// Ten entities, each expanding to ten of the one before: 10^10 bytes.
std::string entity_bomb(const std::string& use) {
    // The document stays small while its expansion explodes: l1 stands for 10 copies of "lol", l2
    // for 100, and l10 for 10^10.
    std::string xml = "<!DOCTYPE schemalist [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 10; ++i) {
        std::string ten;
        // Ten references to the previous level make up the value of the current one, so each level
        // multiplies the size by ten.
        for (int j = 0; j < 10; ++j) ten += "&l" + std::to_string(i - 1) + ";";
        xml += "<!ENTITY l" + std::to_string(i) + " \"" + ten + "\">";
    }
    return xml + "]>" + use;
}

// The results here are lists, which is different from the nullopt of a refused document: an empty
// list means the document was read and held no matching element.
TEST(SchemaReader, ReadsSchemaElementsBelowTheRoot) {
    using E = std::vector<SchemaElement>;
    // The root never counts; nested ones do, in document order; only id and
    // path are read, missing ones empty.
    EXPECT_EQ(read_schema_elements("<schema id='root'><a><schema id='x' path='/p/' gettext-domain='d'/></a>"
                                   "<schema path='/q/'/></schema>"),
              (E{{"x", "/p/"}, {"", "/q/"}}));
    // Elements and attributes in a namespace do not match, a default one included.
    EXPECT_EQ(read_schema_elements("<l xmlns:n='urn:n'><n:schema id='a'/><schema n:id='b' id='c'/></l>"),
              (E{{"c", ""}}));
    // A default namespace applies to unprefixed elements, so this `schema` is in urn:n and is
    // passed over although it looks plain.
    EXPECT_EQ(read_schema_elements("<l xmlns='urn:n'><schema id='a'/></l>"), E{});
    // Internal entities expand; the document is UTF-8 whatever it declares.
    EXPECT_EQ(read_schema_elements("<?xml version='1.0' encoding='ISO-8859-1'?>" +
                                   entity_chain(3, "<l><schema id='&e3;.caf\xC3\xA9'/></l>")),
              (E{{"org.gnome.shell.extensions.caf\xC3\xA9", ""}}));
}

// A refused document gives nullopt as a whole. Several rows place a valid schema element before
// the offending part, which shows that elements already seen are not handed back.
TEST(SchemaReader, RefusesHostileAndBrokenDocuments) {
    // Opens 100,000 elements and closes none, since the reader is expected to give up on the way
    // down.
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<a>";
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"not well-formed", "<l><schema id='a'></l>"},
        {"unbound prefix", "<l><x:schema id='a'/></l>"},
        {"empty", ""},
        {"external entity", "<!DOCTYPE l [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><l><schema id='a'/>&x;</l>"},
        {"external DTD with an entity it would declare",
         "<!DOCTYPE l SYSTEM 'http://127.0.0.1:9/l.dtd'><l><schema id='a'/>&x;</l>"},
        {"parameter entity", "<!DOCTYPE l [<!ENTITY % p SYSTEM 'file:///etc/hostname'> %p;]><l>&x;</l>"},
        {"entity bomb in content", entity_bomb("<l><schema id='a'/>&l10;</l>")},
        {"entity bomb in an attribute", entity_bomb("<l><schema id='&l10;'/></l>")},
        // The library expands nested entities by recursion: a long chain
        // would exhaust the stack.
        {"long entity chain", entity_chain(100000, "<l><schema id='&e100000;'/></l>")},
        {"too many entities", entity_chain(MAX_SCHEMA_XML_ENTITIES, "<l><schema id='a'/></l>")},
        {"deep nesting", "<l><schema id='a'/>" + nested},
    };
    // The entity row passes the limit by one, as a chain of length MAX_SCHEMA_XML_ENTITIES
    // declares one entity more than that.
    for (const auto& c : cases) EXPECT_EQ(read_schema_elements(c.xml), std::nullopt) << c.name;
    // At the limits the document is read.
    EXPECT_TRUE(read_schema_elements(entity_chain(MAX_SCHEMA_XML_ENTITIES - 1, "<l/>")));
    // The outermost element counts as a level, so this nests exactly MAX_SCHEMA_XML_DEPTH
    // elements, and closing them keeps the document well-formed.
    std::string at_depth;
    for (int i = 0; i < MAX_SCHEMA_XML_DEPTH; ++i) at_depth += "<a>";
    for (int i = 0; i < MAX_SCHEMA_XML_DEPTH; ++i) at_depth += "</a>";
    // Holding a value is enough here: the document has no schema elements, so the list inside is
    // empty.
    EXPECT_TRUE(read_schema_elements(at_depth));
}

// Identifier, path and file name are tested separately for each schema element. A missing path
// reads as '' and fails the path prefix, so "com.example.foo" without one gets both BAD_ID and
// BAD_PATH, but not BAD_NAME because its file name fits. The prefixes are compared as plain text,
// which lets "org.gnome.shell.extensionsfoo" through. In a file with two schemas, the one whose id
// differs from the file name is reported alone.
TEST(ExtensionArtifactRule, Schemas) {
    const std::string good_id = "org.gnome.shell.extensions.foo";
    const std::string good = schema_file("<schema id='" + good_id + "' path='/org/gnome/shell/extensions/foo/'/>");
    struct Case {
        const char* name;
        std::vector<PackageFileSpec> files;
        std::vector<std::string> expected;
    } cases[] = {
        {"good", {{"schemas/" + good_id + ".gschema.xml", good}}, {}},
        {"wrong id, no path",
         {{"schemas/com.example.foo.gschema.xml", schema_file("<schema id='com.example.foo'/>")}},
         {BAD_ID + " schemas/com.example.foo.gschema.xml[id='com.example.foo' path='']",
          BAD_PATH + " schemas/com.example.foo.gschema.xml[id='com.example.foo' path='']"}},
        {"plain prefixes",
         {{"org.gnome.shell.extensionsfoo.gschema.xml",
           schema_file("<schema id=\"org.gnome.shell.extensionsfoo\" path=\"/org/gnome/shell/extensionsfoo\"/>")}},
         {}},
        {"wrong file name",
         {{"schemas/foo.gschema.xml", good}},
         {BAD_NAME + " schemas/foo.gschema.xml[id='" + good_id + "' path='/org/gnome/shell/extensions/foo/']"}},
        {"two schemas in one file",
         {{"schemas/" + good_id + ".gschema.xml",
           schema_file("<schema id='" + good_id + "' path='/org/gnome/shell/extensions/foo/'/><schema id='" + good_id +
                       ".bar' path=\"/org/gnome/shell/extensions/foo/bar/\"/>")}},
         {BAD_NAME + " schemas/" + good_id + ".gschema.xml[id='" + good_id +
          ".bar' path='/org/gnome/shell/extensions/foo/bar/']"}},
        {"namespaced element",
         {{"schemas/x.gschema.xml", "<schemalist xmlns:g='urn:g'><g:schema id='bad'/></schemalist>"}},
         {}},
        {"malformed, not UTF-8, and a bomb: each skipped",
         {{"a.gschema.xml", "<schemalist><schema id='bad'></schemalist>"},
          {"b.gschema.xml", schema_file("<schema id='bad\xff'/>")},
          {"c.gschema.xml", entity_bomb("<schemalist><schema id='bad'/>&l10;</schemalist>")}},
         {}},
        {"the suffix is case-sensitive", {{"x.GSCHEMA.XML", schema_file("<schema id='bad'/>")}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.files), c.expected) << c.name;
}

// Runs the driver directly because check() keeps findings apart, and merging is the point here.
// Twelve files each hold one bad id; their paths and file names are right, so EGO-P-001 is the one
// finding left.
TEST(ExtensionArtifactRule, SchemaFindingsMergeAcrossFilesWithoutACut) {
    testing::ScratchDir scratch;
    for (int i = 0; i < 12; ++i) {
        // Adding 10 keeps the number at two digits, from s10 to s21, so that sorting by name and
        // by number agree.
        const std::string id = "com.example.s" + std::to_string(i + 10);
        testing::write_file(scratch / "package" / (id + ".gschema.xml"),
                            schema_file("<schema id='" + id + "' path='/org/gnome/shell/extensions/x/'/>"));
    }
    const ExtensionArtifactRule rule;
    // Leaving out the FindingMerge argument selects the default, which combines the twelve
    // findings into one.
    AnalysisResult result =
        analyze_with_rules(scratch / "package", PathMode::EMBEDDED, AnalysisLimits{}, 1, RuleTables{{}, {&rule}});
    // ASSERT rather than EXPECT stops the test before the lines below index into an empty vector.
    ASSERT_EQ(result.findings.size(), 1u);
    EXPECT_EQ(result.findings[0].rule_id, "EGO-P-001");
    ASSERT_EQ(result.findings[0].evidence.size(), 12u);
    // The last evidence is the last file, s21, so none of the twelve was cut off, unlike binaries,
    // which stop at ten.
    EXPECT_EQ(result.findings[0].evidence[11].path, "com.example.s21.gschema.xml");
}

// Covers EGO-P-005 and the three messages of EGO-P-006. An execute bit is not reported on
// extension.js or run.sh, and the library suffix ignores case but must end the name, so "x.DLL"
// counts and "libfoo.so.1" does not. Evidence comes sorted by path whatever the order of the
// input, and "po/de.po" appears once although two patterns match it.
TEST(ExtensionArtifactRule, BinariesAndUnnecessaryFiles) {
    // A stylesheet counts as a placeholder when it holds nothing beyond this comment; with a rule
    // added after it, lib/stylesheet.css is left alone.
    const std::string placeholder = "/* Add your custom extension styling here */\n";
    // One listed version of 45 or later is enough to make compiled schemas unwanted, even next to
    // 44.
    const std::string v45 = R"({"uuid": "a@b.c", "shell-version": ["44", "45"]})";
    const std::string v44 = R"({"uuid": "a@b.c", "shell-version": ["44"]})";
    // Two-digit numbers from 10 to 21 make the sorted order predictable, so the ten that are kept
    // must be l10 to l19.
    std::vector<PackageFileSpec> twelve;
    for (int i = 10; i < 22; ++i) twelve.push_back({"lib/l" + std::to_string(i) + ".so", ""});
    struct Case {
        const char* name;
        std::vector<PackageFileSpec> files;
        std::vector<std::string> expected;
    } cases[] = {
        {"suffix and execute bit",
         {{"bin/tool", "", true},
          {"extension.js", "", true},
          {"lib/libfoo.so", ""},
          {"lib/libfoo.so.1", ""},
          {"lib/libbar.so.2", "", true},
          {"run.sh", "#!/bin/sh\n", true},
          {"x.DLL", ""}},
         {BINARIES + " bin/tool[executable file in package] lib/libbar.so.2[executable file in package] "
                     "lib/libfoo.so[binary-like suffix] x.DLL[binary-like suffix]"}},
        {"twelve binaries: the first ten", twelve, {[&] {
             // This lambda is called on the spot while the table is being filled, because the
             // expected line needs a loop.
             std::string line = BINARIES;
             for (int i = 10; i < 20; ++i) line += " lib/l" + std::to_string(i) + ".so[binary-like suffix]";
             return line;
         }()}},
        {"unnecessary files, each once, in package order",
         {{"po/de.po", ""},
          {"stylesheet.css", placeholder},
          {"lib/stylesheet.css", placeholder + ".a { color: red; }"},
          {"mybuild.sh", "#!/bin/bash\n"},
          {"build.sh", ""}},
         {UNNECESSARY + " build.sh[build.sh] po/de.po[po/de.po] stylesheet.css[placeholder stylesheet.css]"}},
        {"an executable placeholder stylesheet is both",
         {{"stylesheet.css", placeholder, true}},
         {BINARIES + " stylesheet.css[executable file in package]",
          UNNECESSARY + " stylesheet.css[placeholder stylesheet.css]"}},
        {"compiled schemas for 45+",
         {{"metadata.json", v45}, {"schemas/gschemas.compiled", ""}},
         {COMPILED + " schemas/gschemas.compiled[schemas/gschemas.compiled]"}},
        {"compiled schemas before 45", {{"metadata.json", v44}, {"schemas/gschemas.compiled", ""}}, {}},
        {"scripts run by something else than a shell",
         {{"a.sh", "#!/usr/bin/env -S node --trace\n"},
          {"b.sh", "#!/usr/bin/env bash\n"},
          {"c.sh", "#!/usr/bin/env\n"},
          {"d.sh", "#!/usr/bin/python3\xff\n"},
          {"e.py", "#!/usr/bin/python3\n"}},
         {SCRIPTS + " a.sh[shell-script filename but node shebang]"}},
    };
    // Whole lists are compared, so an extra finding fails a row just as a missing one does.
    for (const auto& c : cases) EXPECT_EQ(check(c.files), c.expected) << c.name;
}

// The entry mode 0100755 marks bin/tool as an executable regular file, yet it is not reported,
// while the same path in a folder with the execute bit is. The library next to it is still found
// by its suffix, which shows that the archive was read.
TEST(ExtensionArtifactRule, ArchivesCarryNoExecuteBits) {
    testing::ScratchDir scratch;
    testing::write_zip(scratch / "ext.zip", {{"bin/tool", "#!", 0100755}, {"lib/libfoo.so", "", 0100644}});
    const ExtensionArtifactRule rule;
    // Calls the driver itself, since run_package_rule() can hand over a folder but not an archive.
    AnalysisResult result = analyze_with_rules(scratch / "ext.zip", PathMode::EMBEDDED, AnalysisLimits{}, 1,
                                               RuleTables{{}, {&rule}}, FindingMerge::KEEP_APART);
    EXPECT_EQ(lines(result.findings), (std::vector<std::string>{BINARIES + " lib/libfoo.so[binary-like suffix]"}));
}

// Settings use is searched for in JavaScript files whether or not they are imported, and one
// schema file in the package is enough to silence the finding. A getSettings() call or `new
// Gio.Settings` written out counts; `new S()` through an alias and `new imports.gi.Gio.Settings()`
// do not.
TEST(ExtensionArtifactRule, GSettingsUseWithoutASchema) {
    const std::string importer = "import './lib/used.js';\n";
    const std::string schema =
        schema_file("<schema id='org.gnome.shell.extensions.a' path='/org/gnome/shell/extensions/a/'/>");
    struct Case {
        const char* name;
        std::vector<PackageFileSpec> files;
        bool reported;
    } cases[] = {
        {"only in an unreachable file", {{"extension.js", ""}, {"lib/unused.js", "this.getSettings();"}}, true},
        {"with a schema in the package",
         {{"extension.js", "this.getSettings();"}, {"org.gnome.shell.extensions.a.gschema.xml", schema}},
         false},
        {"in an imported module", {{"extension.js", importer}, {"lib/used.js", "ExtensionUtils.getSettings()"}}, true},
        {"new Gio.Settings", {{"extension.js", "const s = new Gio.Settings({schema_id: 'x'});"}}, true},
        {"an alias is not followed",
         {{"extension.js", "const S = Gio.Settings; new S();"}, {"lib/x.mjs", "new imports.gi.Gio.Settings();"}},
         false},
        {"another method name", {{"extension.js", "this.getSettingsFor(); obj.settings();"}}, false},
        {"a file that is not UTF-8 is passed over",
         {{"extension.js", ""}, {"lib/bad.js", "getSettings();\xff"}},
         false},
    };
    // Other findings can appear beside the one in question, such as the unreachable-file finding
    // for lib/unused.js, so the rows test for presence instead of comparing whole lists.
    for (const auto& c : cases) {
        std::vector<std::string> found = check(c.files);
        // The search compares the complete line, so it also requires that the finding carries no
        // evidence: any would be appended after the message.
        const bool reported = std::find(found.begin(), found.end(), NO_SCHEMA) != found.end();
        EXPECT_EQ(reported, c.reported) << c.name;
    }
}

// The two entry points are never listed themselves. With both empty, the other 26 files are
// unreachable, and the finding names the first 20.
TEST(ExtensionArtifactRule, UnreachableFilesFirstTwentyInSortedOrder) {
    std::vector<PackageFileSpec> files = {{"extension.js", ""}, {"prefs.js", ""}};
    // Files are added from f124 down to f100, so the ascending order in the result has to come
    // from the analysis and not from the input.
    for (int i = 24; i >= 0; --i) files.push_back({"u/f" + std::to_string(100 + i) + ".js", ""});
    // As plain text "u-a.mjs" would come first, because "-" sorts before "/". It would then take
    // one of the twenty places and push f119 out of the expected line.
    files.push_back({"u-a.mjs", ""});  // "u/..." sorts before "u-a.mjs" component by component
    std::string expected = UNREACHABLE;
    // The numbers run from f100 to f119, and the empty brackets show that this evidence has no
    // snippet text.
    for (int i = 0; i < 20; ++i) expected += " u/f" + std::to_string(100 + i) + ".js[]";
    EXPECT_EQ(check(files), std::vector<std::string>{expected});
}

}  // namespace
}  // namespace tolvar
