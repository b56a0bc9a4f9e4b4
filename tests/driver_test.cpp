/*
 * Checks the analysis from the outside and in pieces: analyze_path runs on small packages built in
 * scratch directories, and its summary, artifacts and findings are compared with expected values,
 * while path ordering, suffixes, finding merging and snippet cutting are called directly. Several
 * tests depend on process-wide state, namely the working directory, TMPDIR and the descriptor
 * limit. They change it before the analysis and put it back or clear it before the scratch
 * directory goes away, so they cannot share one process in parallel. Error cases also check that
 * no extraction directory is left behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "analyzer/core.hpp"
#include "analyzer/evidence.hpp"
#include "analyzer/package.hpp"
#include "models/catalogue.hpp"
#include "models/errors.hpp"
#include "ast/syntax.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace tolvar;
using tolvar::testing::ScratchDir;
using tolvar::testing::write_file;

namespace {

// Looks a key up without ending the test: a missing key is recorded as a failure and a static
// default value is returned, static because the caller receives a reference. For a key that exists
// the reference points into the object, so the result that holds it must outlive the use.
const Value& member(const Object& object, std::string_view key) {
    const Value* v = object.find(key);
    EXPECT_NE(v, nullptr) << key;
    static const Value none;
    return v ? *v : none;
}

// A throwaway package inside a scratch directory, reached through the
// scratch directory as the working directory.
struct PackageFixture {
    ScratchDir scratch;
    // Initialised before the constructor body runs, so it holds the directory from before the
    // change. The destructor body runs before the members are destroyed, so the process has left
    // the scratch directory by the time scratch goes.
    fs::path old_cwd = fs::current_path();
    PackageFixture() {
        write_file(scratch / "ext/metadata.json", "{}");
        write_file(scratch / "ext/extension.js", "export default class E {}\n");
        // The upper-case suffix makes this a package file that is not counted as JavaScript; it is
        // the third file in the archive test's file_count.
        write_file(scratch / "ext/lib/Util.MJS", "x\n");
        fs::current_path(scratch.path());
    }
    ~PackageFixture() { fs::current_path(old_cwd); }
};

TEST(Driver, DisplayPathsFollowInputForm) {
    PackageFixture fx;
    // The trailing slash is dropped from what is shown: "ext/" is reported as "ext", and paths
    // below it get a single separator.
    auto rel = analyze_path("ext/");
    EXPECT_EQ(member(rel.summary, "input_path"), Value("ext"));
    EXPECT_EQ(member(rel.artifacts, "root"), Value("ext"));
    EXPECT_EQ(member(rel.artifacts, "metadata_path"), Value("ext/metadata.json"));

    auto abs = analyze_path(fx.scratch.path() / "ext");
    // An absolute input is shown with links resolved, so the expectation must be canonical too; it
    // would otherwise differ wherever the temporary directory is itself reached through a link.
    fs::path resolved = fs::canonical(fx.scratch.path() / "ext");
    EXPECT_EQ(member(abs.artifacts, "root"), Value(resolved.string()));
    EXPECT_EQ(member(abs.artifacts, "metadata_path"), Value((resolved / "metadata.json").string()));

    // In embedded mode the paths are relative to the package itself, so the same input "ext" shows
    // "." as its root and no "ext/" prefix.
    auto embedded = analyze_path("ext", "embedded");
    EXPECT_EQ(member(embedded.artifacts, "root"), Value("."));
    EXPECT_EQ(member(embedded.artifacts, "metadata_path"), Value("metadata.json"));

    // Moves into the package to analyse "."; the paths then carry no "./" prefix. The fixture's
    // destructor still returns to the directory it saved at the start.
    fs::current_path(fx.scratch.path() / "ext");
    auto dot = analyze_path(".");
    EXPECT_EQ(member(dot.artifacts, "metadata_path"), Value("metadata.json"));
}

TEST(Driver, ArchiveShowsArchivePathAndPackagePath) {
    PackageFixture fx;
    tolvar::testing::zip_directory("ext", "ext.zip");
    auto result = analyze_path("ext.zip");
    EXPECT_EQ(member(result.artifacts, "root"), Value("ext.zip"));
    // A colon separates the archive's own path from the path inside it, so the place where the
    // files were extracted does not show.
    EXPECT_EQ(member(result.artifacts, "metadata_path"), Value("ext.zip:metadata.json"));
    EXPECT_EQ(member(result.artifacts, "file_count"), Value(3));
}

TEST(Driver, ArtifactsAndSummaryShape) {
    PackageFixture fx;
    auto result = analyze_path("ext");
    std::vector<std::string> keys;
    for (const auto& [k, v] : result.artifacts.members) keys.push_back(k);
    // Comparing vectors checks the order of the keys as well as their names, so moving a member in
    // the report fails here just as removing one does.
    EXPECT_EQ(keys, (std::vector<std::string>{"root", "metadata_path", "js_file_count", "file_count", "limits",
                                              "target_versions"}));
    keys.clear();
    for (const auto& [k, v] : result.summary.members) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"input_path", "finding_count", "severity_counts", "status"}));
    const Object& limits = member(result.artifacts, "limits").as_object();
    EXPECT_EQ(member(limits, "max_zip_compression_ratio"), Value(1000));
    EXPECT_EQ(limits.size(), 6u);
}

TEST(Driver, MissingMetadataHasNullPath) {
    ScratchDir scratch;
    write_file(scratch / "extension.js", "\n");
    auto result = analyze_path(scratch.path());
    // The key must be present and hold null: member would record a failure if it were left out.
    EXPECT_TRUE(member(result.artifacts, "metadata_path").is_null());
}

TEST(Driver, UnusableInputFailsWithoutLeavingTemporaryDirectories) {
    ScratchDir tmp;
    // Points extraction at a directory the test can list, so that a leftover from the failing
    // inputs would be found below.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    write_file(tmp / "not-a-zip.txt", "hello");
    struct Case {
        fs::path input;
        std::string message;
    } cases[] = {
        {tmp / "missing", "Unsupported input: " + (tmp / "missing").string()},
        {tmp / "not-a-zip.txt", "Unsupported input: " + (tmp / "not-a-zip.txt").string()},
    };
    for (const auto& c : cases) {
        try {
            analyze_path(c.input);
            // Without this, an input that is wrongly accepted would pass unnoticed, since the
            // message is compared only in the handler.
            ADD_FAILURE() << "no error for " << c.input;
        } catch (const InvalidInputError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The member name climbs out of the extraction directory. That is refused as
    // AnalysisLimitError, a different type from the one for input that is no package at all.
    tolvar::testing::write_zip(tmp / "unsafe.zip", {{"../evil.js", "x"}});
    EXPECT_THROW(analyze_path(tmp / "unsafe.zip"), AnalysisLimitError);
    EXPECT_TRUE(tolvar::testing::tolvar_temp_entries(tmp.path()).empty());
    unsetenv("TMPDIR");
}

TEST(Driver, PathsSortComponentWise) {
    // '-' (0x2D) sorts before '/' (0x2F), so comparing whole strings would put "/r/a-b/c.js"
    // first. By component, "a" is a prefix of "a-b" and comes first.
    EXPECT_TRUE(path_less("/r/a/b.js", "/r/a-b/c.js"));
    EXPECT_FALSE(path_less("/r/a-b/c.js", "/r/a/b.js"));
    EXPECT_TRUE(path_less("/r/a", "/r/a/b"));
    // The order is strict: a path is not less than itself, which sorting requires of a comparison.
    EXPECT_FALSE(path_less("/r/a", "/r/a"));

    // Against the definition, on every pair of a set of awkward paths:
    // repeated and trailing separators, relative paths, bytes above 0x7F.
    auto components = [](const std::string& path) {
        std::vector<std::string> out;
        // A leading separator becomes a component of its own, which keeps "/r/a" apart from "r/a".
        // Repeated separators add nothing: "/r//a/b" and "/r/a/b" both give "/", "r", "a", "b", so
        // neither is less than the other.
        if (!path.empty() && path.front() == '/') out.emplace_back("/");
        std::string part;
        // The added separator ends the last component, which would otherwise stay in part and be
        // lost.
        for (char c : path + "/") {
            if (c != '/') {
                part += c;
            } else if (!part.empty()) {
                out.push_back(std::exchange(part, {}));
            }
        }
        return out;
    };
    const std::vector<std::string> paths = {"/r/a", "/r/a/", "/r//a/b", "/r/a/b", "/r/a-b", "/r/a.b/c", "/r/ab", "r/a",
                                            "/", "", "/r/\xc3\xa9", "/r/z", "/r/a0", "//r/a/b", "/r/a/b/", "/r/a//b/c",
                                            // Long shared prefixes, differing at and after eight bytes.
                                            "/tmp/package-root/sub/file-a.js", "/tmp/package-root/sub/file-b.js",
                                            "/tmp/package-root/sub-dir/x.js", "/tmp/package-root/sub",
                                            "/tmp/package-root/sub/file-a.js/", "/tmp/package-root/sub/\xc3\xa9.js",
                                            "/tmp/package-rootX/a", "/tmp/package-roo"};
    // Takes both orders of a pair and each path with itself. Strings compare their bytes as
    // unsigned, so the name starting with 0xC3 must sort after "z"; a comparison of signed chars
    // would put it first.
    for (const auto& x : paths)
        for (const auto& y : paths) EXPECT_EQ(path_less(x, y), components(x) < components(y)) << x << " < " << y;
}

TEST(Driver, FileSuffixes) {
    // A leading dot alone starts no suffix and a trailing dot gives none. Otherwise the part from
    // the last dot counts, in lower case: "a.min.JS" gives ".js", not ".min.js".
    struct Case {
        const char* name;
        const char* suffix;
    } cases[] = {{".eslintrc", ""}, {"Makefile.", ""}, {"a.min.JS", ".js"}, {"Util.MJS", ".mjs"}, {"README", ""}};
    for (const auto& c : cases) EXPECT_EQ(file_suffix(c.name), c.suffix) << c.name;
}

}  // namespace

namespace {

TEST(Driver, MetadataLinkOutsideThePackageIsNotRead) {
    ScratchDir scratch;
    // The closing brace is missing, so if the link were followed the text would be invalid JSON,
    // and a finding about it could quote the "leak" that the loop below looks for.
    write_file(scratch / "secret.json", "{\"uuid\": \"leak@example.org\"\n");
    write_file(scratch / "ext/extension.js", "\n");
    fs::create_symlink(scratch / "secret.json", scratch / "ext/metadata.json");
    auto result = analyze_path(scratch / "ext");
    EXPECT_TRUE(member(result.artifacts, "metadata_path").is_null());
    for (const auto& f : result.findings)
        for (const auto& e : f.evidence) EXPECT_EQ(e.snippet->find("leak"), std::string::npos);
}

}  // namespace

namespace {

TEST(Driver, DuplicateFindingsMergeTheirEvidence) {
    const auto& spec = RULES.at(R::EGO_L_002);
    Evidence a{"a.js", 1, "x"}, b{"b.js", 2, "y"};
    // The three "same" findings are split by another one, so merging must reach beyond neighbours.
    // Their evidence arrives as a, then b and a, then a twice, and leaves as a, b: first
    // appearance decides the order and repeats are dropped. The merged finding keeps the place of
    // its first occurrence.
    std::vector<Finding> emitted = {
        spec.make_finding("same", {a}),
        RULES.at(R::EGO_M_005).make_finding("other", {}),
        spec.make_finding("same", {b, a}),
        spec.make_finding("same", {a, a}),
    };
    auto merged = dedupe_findings(emitted);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].rule_id, "EGO-L-002");
    EXPECT_EQ(merged[0].evidence, (std::vector<Evidence>{a, b}));
    EXPECT_EQ(merged[1].rule_id, "EGO-M-005");
}

}  // namespace

namespace {

TEST(Driver, CountsOnlyModelledReachableFiles) {
    // In the last case extension.js and a.js import each other, so following imports must stop at
    // files already seen. prefs.js is imported by neither and still counts, as an entry point of
    // its own, which makes three.
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        int js_file_count;
    } cases[] = {
        // The only JavaScript file is not UTF-8: reachable, but not modelled.
        {{{"extension.js", "const a = '\xff';\n"}}, 0},
        // An upper-case suffix is a package file, not a JavaScript file.
        {{{"extension.js", "import './lib/Util.MJS';\n"}, {"lib/Util.MJS", "x\n"}}, 1},
        // extension.js below the root is no entry point.
        {{{"sub/extension.js", "\n"}}, 0},
        {{{"extension.js", "import './a.js';\n"}, {"a.js", "import './extension.js';\n"}, {"prefs.js", "\n"}}, 3},
    };
    for (const auto& c : cases) {
        // A new directory for each case, so that files of an earlier one cannot add to the count.
        ScratchDir scratch;
        for (const auto& [name, content] : c.files) write_file(scratch / name, content);
        auto result = analyze_path(scratch.path());
        EXPECT_EQ(member(result.artifacts, "js_file_count"), Value(c.js_file_count)) << c.files[0].second;
    }
}

}  // namespace

namespace {

using tolvar::testing::DescriptorLimit;
using tolvar::testing::ScopedEnv;
using tolvar::testing::tolvar_temp_entries;

TEST(Driver, ArchiveIntakeWorksWithAnyTmpdirAndLeavesNothingAtAnyDepth) {
    ScratchDir scratch;
    const fs::path tmp = scratch / "tmp";
    fs::create_directory(tmp);
    std::string deep;
    for (int level = 0; level < 60; ++level) deep += "d/";
    tolvar::testing::write_zip(scratch / "deep.zip", {{"metadata.json", "{}"}, {deep + "x.js", "x"}});
    {
        ScopedEnv env("TMPDIR", tmp.string());
        DescriptorLimit low(24);  // fewer descriptors than the tree has levels
        analyze_path(scratch / "deep.zip");
    }
    EXPECT_EQ(tolvar_temp_entries(tmp), std::vector<std::string>{});

    // An empty TMPDIR must not break extraction. The count is 2, metadata.json and x.js: the 60
    // directories are not files.
    ScopedEnv empty("TMPDIR", "");
    EXPECT_EQ(member(analyze_path(scratch / "deep.zip").artifacts, "file_count"), Value(2));
}

TEST(Driver, ReadErrorsNameTheFileAsTheReportDoes) {
    ScratchDir scratch;
    const fs::path tmp = scratch / "tmp";
    fs::create_directories(tmp);
    // A directory in the place of the metadata file makes reading fail with a predictable error,
    // even for a privileged user whom file permissions would not stop. In the archive, the member
    // "metadata.json/x" has the same effect once extracted.
    fs::create_directories(scratch / "ext/metadata.json");
    tolvar::testing::write_zip(scratch / "ext.zip", {{"metadata.json/x", "x"}, {"extension.js", "\n"}});
    ScopedEnv env("TMPDIR", tmp.string());
    const fs::path old_cwd = fs::current_path();
    fs::current_path(scratch.path());
    struct Case {
        const char* input;
        const char* mode;
        // The expected text names the file as the chosen mode displays it, so the temporary
        // extraction path must not appear in the error.
        std::string message;
    } cases[] = {
        {"ext.zip", "cli", "Cannot read ext.zip:metadata.json: Is a directory"},
        {"ext.zip", "embedded", "Cannot read metadata.json: Is a directory"},
        {"ext", "cli", "Cannot read ext/metadata.json: Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            analyze_path(c.input, c.mode);
            ADD_FAILURE() << "no error for " << c.input;
        } catch (const ReadError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.input << " " << c.mode;
        }
    }
    // Leaves the scratch directory before it is destroyed, as relative paths in later tests depend
    // on the working directory.
    fs::current_path(old_cwd);
    EXPECT_EQ(tolvar_temp_entries(tmp), std::vector<std::string>{});
}

// A thread swaps package files for links to files beside the package and
// back while analyses run: no analysis ever shows what lies outside. Each
// one reports on the package, or fails because it changed under it.
TEST(Driver, FilesSwappedForLinksNeverShowWhatLiesOutside) {
    ScratchDir scratch;
    const std::string secret = "OUTSIDE_SECRET";
    const fs::path pkg = scratch / "ext";
    write_file(pkg / "extension.js", "import './x.js';\n");
    struct Swapped {
        std::string name;
        std::string inside;
        fs::path outside;  // shows the secret when analysed
    };
    const std::vector<Swapped> swapped = {
        {"x.js", "export const x = 1;\n", scratch / "secret.js"},
        {"metadata.json", "{\"uuid\": \"a@b.org\", \"shell-version\": [\"45\"]}\n", scratch / "secret.json"},
    };
    write_file(scratch / "secret.js", "const " + secret + " = imports.byteArray;\n");
    write_file(scratch / "secret.json", "[\"" + secret + "\"]\n");
    for (const auto& s : swapped) write_file(pkg / s.name, s.inside);

    std::atomic<bool> stop{false};
    // Set after the first full round of swaps; the main thread waits for it, so the analyses do
    // not all run before the swapping has begun.
    std::atomic<bool> swapping{false};
    std::thread swapper([&] {
        // The overloads taking an error code report a failed link or rename here instead of
        // throwing; an exception leaving the thread's function would end the whole test program.
        std::error_code ec;
        for (; !stop; swapping = true) {
            // Each rename replaces the file at once: it is always there, a
            // regular file or a link.
            for (const auto& s : swapped) {
                // A link cannot be created over an existing name, so it is made under a spare name
                // and then renamed into place.
                fs::create_symlink(s.outside, pkg / (s.name + ".link"), ec);
                fs::rename(pkg / (s.name + ".link"), pkg / s.name, ec);
            }
            for (const auto& s : swapped) {
                // Written in full under another name first, so that an analysis never meets a
                // half-written file under the real one.
                write_file(pkg / (s.name + ".new"), s.inside);
                fs::rename(pkg / (s.name + ".new"), pkg / s.name, ec);
            }
        }
    });
    while (!swapping) std::this_thread::yield();
    // The run ends after 200 analyses or about two seconds, whichever comes first, which bounds
    // the test on slow machines.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int run = 0; run < 200 && std::chrono::steady_clock::now() < deadline; ++run) {
        try {
            AnalysisResult result = analyze_path(pkg);
            for (const auto& f : result.findings) {
                EXPECT_EQ(f.message.find(secret), std::string::npos) << f.message;
                for (const auto& e : f.evidence)
                    EXPECT_EQ(e.snippet.value_or("").find(secret), std::string::npos) << f.rule_id << " " << *e.snippet;
            }
        } catch (const ReadError&) {
            // The package changed under the analysis.
        }
    }
    stop = true;
    // The thread uses locals by reference, so it must have finished before they and the scratch
    // directory are destroyed.
    swapper.join();
}

}  // namespace

namespace {

TEST(Driver, NodeSnippetsKeepTheIndentOfAMultiLineNodeAndStopAtTheLimit) {
    struct Case {
        std::string source;  // the snippet is made for the first call
        size_t limit;
        std::string snippet;
    };
    const std::string long_body = "\u00e9\u20ac\U0001F600" + std::string(40, 'x');
    // The indent is kept where only white space precedes the call on its line; after "\t x = " the
    // snippet starts at g. The indent counts towards the limit, which is in code points: three
    // spaces, "k('" and two letters make the 8 of the fifth case.
    const std::vector<Case> cases = {
        {"f(1);", 300, "f(1)"},
        {"  a.connect('x', () => {\n  });", 300, "  a.connect('x', () => {\n  })"},
        {"\t x = g(() => {\n});", 300, "g(() => {\n})"},
        {"h(() => {\n});", 300, "h(() => {\n})"},
        {"   k('" + long_body + "',\n 1);", 8, "   k('\u00e9\u20ac"},
        {"k('" + long_body + "');", 6, "k('\u00e9\u20ac\U0001F600"},
    };
    for (const Case& c : cases) {
        // A node refers to its tree, so the tree must stay alive until the snippet has been made.
        auto tree = parse_js(c.source);
        TSNode call{};
        for (TSNode node : iter_nodes(tree->root())) {
            if (has_type(node, "call_expression")) {
                call = node;
                break;
            }
        }
        EXPECT_EQ(format_node_snippet(c.source, call, c.limit), c.snippet) << c.source;
    }
}

// Texts at, under and over the limit in bytes and in code points, with
// multi-byte letters and a lead byte cut off at the end.
TEST(Driver, TruncatedTextsKeepTheFirstCodePointsUpToTheLimit) {
    struct Case {
        std::string text;
        size_t limit;
        std::string kept;
    };
    // Exceeding the limit in bytes is not enough to cut: two two-byte letters stay whole at limit
    // 3. A cut falls between code points, never inside one, and malformed bytes are kept as they
    // are: "ab\xe2" counts as three and comes back unchanged at limit 3.
    const std::vector<Case> cases = {
        {"", 0, ""},
        {"abc", 0, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"ab", 3, "ab"},
        {"\u00e9\u00e9", 3, "\u00e9\u00e9"},   // four bytes, two code points
        {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},  // over the limit in bytes and code points
        {"a\U0001F600b", 2, "a\U0001F600"},
        {"ab\xe2", 3, "ab\xe2"},  // a lead byte without its continuation
        {"ab\xe2\x82", 2, "ab"},
        {"\xff\xfe\xfd", 2, "\xff\xfe"},  // bytes that are not UTF-8 count one each
    };
    for (const Case& c : cases) EXPECT_EQ(truncate_code_points(c.text, c.limit), c.kept) << c.text << " " << c.limit;
}

}  // namespace
