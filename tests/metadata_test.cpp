/*
 * Table-driven checks of how extension metadata is read: version strings, uuids, the JSON text
 * itself, the file on disk, and the set of major versions it targets. The text tests hand
 * parse_metadata_text its content directly, so they need no file at /pkg. The disk test instead
 * writes raw bytes to a temporary directory and reads them back through parse_metadata. Both
 * routes give a Metadata, which either holds the parsed object or records a failure with its
 * evidence, and the target versions are then derived from it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include "analyzer/package.hpp"
#include "analyzer/metadata.hpp"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

// Components are major, minor and a third, with -1 for one that is absent or not read. In second
// place alpha, beta and rc become -4, -3 and -2, so "46.-3" equals "46.beta". Below major 40 a
// numeric minor is required, and an odd one also needs a third number: "3.38" and "3.37.1" pass,
// "3.37" does not.
TEST(ParseVersionString, ReadsVersionsAndRejectsInvalidOnes) {
    struct Case {
        std::string text;
        // Empty means the text must be rejected.
        std::optional<ShellVersion> expected;
    };
    // Oversized numbers are clamped without changing whether a minor is odd or even. 10^20 is even
    // and becomes LLONG_MAX - 1, since LLONG_MAX itself is odd; 10^20 + 1 stays odd and is
    // therefore rejected for lacking a third component.
    const std::vector<Case> cases = {
        {"45", ShellVersion{45, -1, -1}},
        {"46.beta", ShellVersion{46, -3, -1}},
        {"47.alpha", ShellVersion{47, -4, -1}},
        {"48.rc", ShellVersion{48, -2, -1}},
        {"45.1.anything", ShellVersion{45, 1, -1}},
        {"3.38", ShellVersion{3, 38, -1}},
        {"3.37.1", ShellVersion{3, 37, 1}},
        {" 45 ", ShellVersion{45, -1, -1}},
        {"4_5", ShellVersion{45, -1, -1}},
        {"+45", ShellVersion{45, -1, -1}},
        {"\xD9\xA4\xD9\xA5", ShellVersion{45, -1, -1}},  // Arabic-Indic digits
        {"\xE2\x80\x83"
         "45\xC2\xA0",
         ShellVersion{45, -1, -1}},  // em space, no-break space
        {"46.-3", ShellVersion{46, -3, -1}},
        {"99999999999999999999999", ShellVersion{LLONG_MAX, -1, -1}},
        {"3.100000000000000000000", ShellVersion{3, LLONG_MAX - 1, -1}},  // even beyond 64 bits
        {"3.37", std::nullopt},
        {"3.100000000000000000001", std::nullopt},
        {"3", std::nullopt},
        {"39.alpha", std::nullopt},
        {"3.38.x", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"45.", std::nullopt},
        {"", std::nullopt},
        {"4__5", std::nullopt},
        {"_45", std::nullopt},
        {"45_", std::nullopt},
        {"- 45", std::nullopt},
        {"45.Beta", std::nullopt},
        {"4 5", std::nullopt},
        {"\xE2\x85\xA4", std::nullopt},  // Roman numeral five is no decimal digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.expected) {
            EXPECT_EQ(parse_version_string(c.text), *c.expected);
        } else {
            EXPECT_THROW(parse_version_string(c.text), InvalidShellVersion);
            // The try_ variant must report the same rejection as an empty optional; an exception
            // escaping here would fail the test.
            EXPECT_FALSE(try_parse_version_string(c.text).has_value());
        }
    }
}

TEST(ValidateUuid, AcceptsNamesAtHostsOnly) {
    struct Case {
        std::string text;
        bool valid;
    };
    // A single trailing newline is tolerated, two are not. The gnome.org ban covers the host
    // itself and its subdomains, compares case-sensitively, and needs a whole-label match, so
    // notgnome.org and gnome.org.example pass.
    const std::vector<Case> cases = {
        {"my-ext@example.com", true},
        {"my_ext.v2@host", true},
        {"my-ext@example.com\n", true},
        {"a@b@c", true},
        {"x@notgnome.org", true},
        {"x@gnome.org.example", true},
        {"x@GNOME.ORG", true},
        {"@example.com", false},
        {"my-ext.example.com", false},
        {"my ext@example.com", false},
        {"my-ext@example.com\n\n", false},
        {"", false},
        {"\n", false},
        {"ext@gnome.org", false},
        {"ext@shell.gnome.org", false},
        {"ext@shell.gnome.org\n", false},
        {"caf\xC3\xA9@example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(validate_uuid(c.text), c.valid);
    }
}

// With /pkg for both paths, evidence about /pkg/metadata.json names it plainly as metadata.json.
PathMapper embedded_mapper() { return PathMapper("/pkg", "/pkg", PathMode::EMBEDDED, false); }

TEST(ParseMetadataText, RecordsFailuresWithLineAndSnippet) {
    struct Case {
        std::string text;
        std::string kind;
        std::string details;
        std::optional<std::int64_t> line;
        std::string snippet;
    };
    // 401 bytes long, so the expected snippet is a real cut at 300.
    std::string long_line = "{" + std::string(400, 'x');
    std::string long_wide_line;
    for (int i = 0; i < 400; ++i) long_wide_line += "\xC3\xA9";
    std::string cut_wide;
    // With the leading bracket this makes 300 characters but 599 bytes, which shows that the
    // snippet limit counts characters and never splits one.
    for (int i = 0; i < 299; ++i) cut_wide += "\xC3\xA9";
    const std::vector<Case> cases = {
        {"", "json", "Expecting value", 1, ""},
        {"{\n", "json", "Expecting property name enclosed in double quotes", 2, ""},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}\n", "json", "Expecting ':' delimiter", 3, "  \"b\" 2"},
        {"\xEF\xBB\xBF{}", "json", "Unexpected UTF-8 BOM (decode using utf-8-sig)", 1, "\xEF\xBB\xBF{}"},
        // Line numbers count line feeds; the snippet's lines also break at
        // form feeds and other separators.
        {"{\"a\": 1,\f x}", "json", "Expecting property name enclosed in double quotes", 1, "{\"a\": 1,"},
        {"[1,\n2\xE2\x80\xA8,]", "json", "Expecting ',' delimiter", 2, "2"},
        {long_line, "json", "Expecting property name enclosed in double quotes", 1, long_line.substr(0, 300)},
        {"[" + long_wide_line, "json", "Expecting value", 1, "[" + cut_wide},
        {"[]", "shape", "top-level JSON value must be an object, got list", 1, "[]"},
        {"\"x\"\n", "shape", "top-level JSON value must be an object, got str", 1, "\"x\""},
        {"7", "shape", "top-level JSON value must be an object, got int", 1, "7"},
        {"7.5", "shape", "top-level JSON value must be an object, got float", 1, "7.5"},
        {"\n\ntrue", "shape", "top-level JSON value must be an object, got bool", 1, ""},
        {"null", "shape", "top-level JSON value must be an object, got NoneType", 1, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Metadata m = parse_metadata_text("/pkg/metadata.json", c.text, embedded_mapper());
        EXPECT_TRUE(m.exists);
        EXPECT_FALSE(m.is_valid());
        ASSERT_TRUE(m.parse_failure.has_value());
        EXPECT_EQ(m.parse_failure->kind, c.kind);
        EXPECT_EQ(m.parse_failure->details, c.details);
        EXPECT_EQ(m.parse_failure->evidence, (Evidence{"metadata.json", c.line, c.snippet}));
    }
}

TEST(ParseMetadataText, KeepsTheObject) {
    Metadata m =
        parse_metadata_text("/pkg/metadata.json", R"({"uuid": "a@b", "uuid": 5, "name": "x"})", embedded_mapper());
    ASSERT_TRUE(m.is_valid());
    // Three pairs in the text leave two members, because the repeated uuid keeps its first
    // position and takes the later value.
    EXPECT_EQ(m.raw_json->members.size(), 2u);
    EXPECT_EQ(m.raw_json->members[0].first, "uuid");
    EXPECT_FALSE(m.uuid().has_value());  // the last value, a number, wins
}

TEST(ParseMetadata, ReadsTheFile) {
    // The process id keeps concurrent test runs apart, and the removal below clears anything left
    // under a reused id.
    fs::path dir = fs::temp_directory_path() / ("tolvar-metadata-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    PathMapper mapper(dir, dir, PathMode::EMBEDDED, false);
    fs::path path = dir / "metadata.json";
    // Removing first matters after the symlink step: opening the link for writing would create its
    // target instead of replacing it. Binary mode keeps carriage returns as given, and the
    // temporary stream closes at the end of the statement, so the bytes are on disk before
    // parsing.
    auto write = [&](const std::string& bytes) {
        fs::remove(path);
        std::ofstream(path, std::ios::binary) << bytes;
    };

    // An absent file is not a parse failure; only exists tells the two apart.
    Metadata missing = parse_metadata(path, mapper, AnalysisLimits{});
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.parse_failure.has_value());
    EXPECT_EQ(missing.path, path);

    // A link whose target does not exist counts as a missing file.
    fs::create_symlink(dir / "nowhere.json", path);
    EXPECT_FALSE(parse_metadata(path, mapper, AnalysisLimits{}).exists);

    // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows. Decoding fails before
    // any JSON is read, so the evidence has no line number.
    write("{\"uuid\": \"caf\xE9\"}");
    Metadata undecodable = parse_metadata(path, mapper, AnalysisLimits{});
    EXPECT_TRUE(undecodable.exists);
    ASSERT_TRUE(undecodable.parse_failure.has_value());
    EXPECT_EQ(undecodable.parse_failure->kind, "utf8");
    EXPECT_EQ(undecodable.parse_failure->details, std::nullopt);
    EXPECT_EQ(undecodable.parse_failure->evidence,
              (Evidence{"metadata.json", std::nullopt, "Unable to decode file as UTF-8."}));

    // Carriage returns end lines like line feeds.
    write("{\r\n\"a\": 1,\r\"b\" 2}");
    Metadata broken = parse_metadata(path, mapper, AnalysisLimits{});
    ASSERT_TRUE(broken.parse_failure.has_value());
    EXPECT_EQ(broken.parse_failure->evidence, (Evidence{"metadata.json", 3, "\"b\" 2}"}));

    write("\xEF\xBB\xBF{\"uuid\": \"a@b\"}");
    ASSERT_TRUE(parse_metadata(path, mapper, AnalysisLimits{}).parse_failure.has_value());
    // A byte order mark is valid UTF-8, so the failure comes from the JSON stage.
    EXPECT_EQ(parse_metadata(path, mapper, AnalysisLimits{}).parse_failure->kind, "json");

    write("{\"uuid\": \"a@b\"}\n");
    EXPECT_EQ(parse_metadata(path, mapper, AnalysisLimits{}).uuid(), "a@b");
    fs::remove_all(dir);
}

TEST(MetadataTargetVersions, TakesValidStringMajorsFrom40) {
    struct Case {
        std::string text;
        std::set<int> expected;
    };
    // Unusable entries are skipped without losing their neighbours, and "48" with "48.beta"
    // collapses to one major. The set holds int, so a huge major is clamped to INT_MAX. A
    // shell-version that is not a list, or a document that is not an object, gives an empty set.
    const std::vector<Case> cases = {
        {R"({"shell-version": ["44", "45", "46.rc", "3.38"]})", {44, 45, 46}},
        // From major 40 on the third component is never read; the second must
        // still be a label or an integer.
        {R"({"shell-version": ["45.1.bar", "46.foo.bar"]})", {45}},
        {R"({"shell-version": [45, 46.0, null, ["47"]]})", {}},
        {R"({"shell-version": ["nope", "3.37", "48", "48.beta"]})", {48}},
        {R"({"shell-version": ["123456789012345678901234567890"]})", {INT_MAX}},
        {R"({"shell-version": "45"})", {}},
        {R"({})", {}},
        {R"(["45"])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(metadata_target_versions(parse_metadata_text("/pkg/metadata.json", c.text, embedded_mapper())),
                  c.expected);
    }
    EXPECT_TRUE(metadata_target_versions(Metadata::missing("/pkg/metadata.json")).empty());
}

}  // namespace
}  // namespace tolvar
