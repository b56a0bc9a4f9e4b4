/*
 * Checks on real files, links and zip archives how a package is validated, extracted, walked and
 * read, and how temporary directories are made and removed. The fixtures share a scratch
 * directory, and `error_message` turns an expected exception into a string, so passing and failing
 * cases fit in one table with "" for success. Archive tests write a zip, in places rewrite its
 * header bytes, and open it again before the call under test. Validation takes limits and throws
 * AnalysisLimitError; extraction takes none and throws ReadError, so each is tested without the
 * other.
 */
#include "analyzer/safety.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/errors.hpp"
#include "support/zip_builder.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tolvar::AnalysisLimitError;
using tolvar::AnalysisLimits;
using tolvar::DecodeError;
using tolvar::ReadError;
using tolvar::testing::HeaderField;
using tolvar::testing::ZipMember;

namespace {

// Full Unix modes, file type included: 0100000 marks a regular file and 0120000 a symbolic link.
// The type bits are what make an archive member a link.
constexpr std::uint32_t FILE_MODE = 0100644;
constexpr std::uint32_t EXEC_MODE = 0100755;
constexpr std::uint32_t LINK_MODE = 0120777;

class TempDirTest : public ::testing::Test {
protected:
    // Resolves links in the scratch path itself. Results under a resolved root are compared with
    // paths built from `dir_`, and these would differ if the system's temporary directory were
    // reached through a link.
    void SetUp() override { dir_ = fs::canonical(scratch_.path()); }

    // Creates parent directories as needed. An absolute `rel` replaces `dir_` altogether, by the
    // rules of path `/`, and the removal tests use this to write inside a TempDir.
    fs::path write_file(const fs::path& rel, const std::string& bytes) {
        fs::path path = dir_ / rel;
        fs::create_directories(path.parent_path());
        tolvar::testing::write_bytes(path, bytes);
        return path;
    }

    // Held for the life of the test, because `dir_` stores just a path and owns nothing.
    // GoogleTest builds a new fixture for each test, so no files carry over between tests.
    tolvar::testing::ScratchDir scratch_;
    fs::path dir_;
};

// The message of the error `action` throws, or "" when it throws nothing.
template <typename Error, typename Action> std::string error_message(Action action) {
    // Catches `Error` and types derived from it. Another exception type passes through and
    // GoogleTest fails the test, so a wrong kind of error can't be taken for the expected one.
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Limits that a few bytes can cross. The totals of 15 are less than twice the file limit of 10, so
// two files of 8 bytes each pass alone and together, at 16, exceed the total.
AnalysisLimits small_limits() {
    AnalysisLimits limits;
    limits.max_files = 3;
    limits.max_file_size_bytes = 10;
    limits.max_total_file_bytes = 15;
    limits.max_zip_members = 3;
    limits.max_zip_uncompressed_bytes = 15;
    limits.max_zip_compression_ratio = 5;
    return limits;
}

// ---------------------------------------------------------------- validate_archive

class ValidateArchiveTest : public TempDirTest {
protected:
    // Reuses one file name, which is fine because each call writes the archive anew before opening
    // it. Returns "" when validation passes.
    std::string validate(const std::vector<ZipMember>& members, const AnalysisLimits& limits) {
        fs::path path = dir_ / "a.zip";
        tolvar::testing::write_zip(path, members);
        auto archive = tolvar::testing::open_zip(path);
        return error_message<AnalysisLimitError>([&] { tolvar::validate_archive(archive.get(), limits); });
    }
};

TEST_F(ValidateArchiveTest, ChecksCentralDirectoryInOrder) {
    // Exactly at the file limit of 10, so adding one character gives the smallest size that fails.
    const std::string ten(10, 'x');
    const std::string repetitive(600, 'a');
    struct Case {
        const char* label;
        std::vector<ZipMember> members;
        std::string expected;  // "" when the archive passes
    };
    // Cases with two faults fix the order of checks within an entry: path, then link, then size.
    // Entries are taken in archive order, and the first failing one decides the message. Stored
    // members keep both sizes equal, so the ratio limit can't fire before the size limit under
    // test. Sizes are inclusive: 7 + 8 = 15 passes and 8 + 8 = 16 fails. In code page 437 the byte
    // 0x82 is an e with acute accent, which the message shows in UTF-8.
    const std::vector<Case> cases = {
        {"absolute name", {{.name = "/abs", .data = "x"}}, "Archive contains unsafe path '/abs'."},
        {"parent component", {{.name = "a/../b", .data = "x"}}, "Archive contains unsafe path 'a/../b'."},
        {"bare parent", {{.name = "..", .data = "x"}}, "Archive contains unsafe path '..'."},
        {"unsafe link is unsafe",
         {{.name = "../up", .data = "/etc", .unix_mode = LINK_MODE}},
         "Archive contains unsafe path '../up'."},
        {"dots inside a name are fine", {{.name = "a..b/..c", .data = "x"}}, ""},
        {"symlink",
         {{.name = "ok.js", .data = "x"}, {.name = "link", .data = "/etc/passwd", .unix_mode = LINK_MODE}},
         "Archive contains symlink entry 'link'."},
        {"link checked before size",
         {{.name = "big", .data = ten + "x", .unix_mode = LINK_MODE}},
         "Archive contains symlink entry 'big'."},
        {"directory entries count",
         {{.name = "d/", .directory = true}, {.name = "a"}, {.name = "b"}, {.name = "c"}},
         "Archive contains too many entries (4 > 3)."},
        {"three entries pass", {{.name = "d/", .directory = true}, {.name = "a"}, {.name = "b"}}, ""},
        {"file at size limit", {{.name = "f", .data = ten, .stored = true}}, ""},
        {"file over size",
         {{.name = "f", .data = ten + "x", .stored = true}},
         "Archive member 'f' exceeds file size limit."},
        {"quote in name",
         {{.name = "it's", .data = ten + "x", .stored = true}},
         "Archive member \"it's\" exceeds file size limit."},
        {"total over limit",
         {{.name = "a", .data = "12345678", .stored = true}, {.name = "b", .data = "12345678", .stored = true}},
         "Archive exceeds uncompressed size limit."},
        {"total at limit",
         {{.name = "a", .data = "1234567", .stored = true}, {.name = "b", .data = "12345678", .stored = true}},
         ""},
        {"empty member", {{.name = "empty", .data = ""}}, ""},
        {"stored member has ratio 1", {{.name = "s", .data = "aaaaaaaaaa", .stored = true}}, ""},
        {"first failing entry wins",
         {{.name = "link", .unix_mode = LINK_MODE}, {.name = "/abs"}},
         "Archive contains symlink entry 'link'."},
        {"code page 437 name",
         {{.name = "/\x82t\x82", .name_encoding = ZIP_FL_ENC_CP437}},
         "Archive contains unsafe path '/\xC3\xA9t\xC3\xA9'."},
        {"UTF-8 name", {{.name = "/\xC3\xA9t\xC3\xA9"}}, "Archive contains unsafe path '/\xC3\xA9t\xC3\xA9'."},
    };
    for (const auto& c : cases) EXPECT_EQ(validate(c.members, small_limits()), c.expected) << c.label;

    // Default limits apart from the ratio, because 600 bytes would break the 10-byte file limit
    // before the ratio was looked at. A run of one letter deflates to a small fraction of its
    // size, far beyond 5 to 1.
    AnalysisLimits ratio_limits;
    ratio_limits.max_zip_compression_ratio = 5;
    EXPECT_EQ(validate({{.name = "r", .data = repetitive}}, ratio_limits),
              "Archive member 'r' exceeds compression ratio limit.");
    // A stored member has 600 bytes on both sides, a ratio of exactly 1, so this shows that the
    // ratio limit is inclusive.
    ratio_limits.max_zip_compression_ratio = 1;
    EXPECT_EQ(validate({{.name = "s", .data = repetitive, .stored = true}}, ratio_limits), "");
}

// The member holds no data, so the results below can come only from the sizes its headers declare.
TEST_F(ValidateArchiveTest, UsesDeclaredSizes) {
    fs::path path = dir_ / "lie.zip";
    tolvar::testing::write_zip(path, {{.name = "e", .data = "", .stored = true}});
    std::string bytes = tolvar::testing::read_bytes(path);
    // The precondition for the next step: 5 declared bytes over 0 compressed ones have no ratio
    // and get a message of their own, while an honest empty member with 0 over 0 passes.
    ASSERT_EQ(tolvar::testing::single_member_field(bytes, HeaderField::COMPRESSED_SIZE), 0u);

    tolvar::testing::patch_single_member(bytes, HeaderField::UNCOMPRESSED_SIZE, 5);
    tolvar::testing::write_bytes(path, bytes);
    auto archive = tolvar::testing::open_zip(path);
    EXPECT_EQ(error_message<AnalysisLimitError>([&] { tolvar::validate_archive(archive.get(), AnalysisLimits{}); }),
              "Archive member 'e' has invalid compression ratio.");

    // Close to the top of the 32-bit field but below 0xFFFFFFFF, which zip reserves to point to a
    // 64-bit size. The size check now comes before the ratio check, although the compressed size
    // is still 0.
    tolvar::testing::patch_single_member(bytes, HeaderField::UNCOMPRESSED_SIZE, 0xFFFFFFF0u);
    tolvar::testing::write_bytes(path, bytes);
    auto huge = tolvar::testing::open_zip(path);
    EXPECT_EQ(error_message<AnalysisLimitError>([&] { tolvar::validate_archive(huge.get(), AnalysisLimits{}); }),
              "Archive member 'e' exceeds file size limit.");
}

TEST_F(ValidateArchiveTest, DecodesStoredNamesAsTheirFlagSays) {
    struct Case {
        // The name is patched in place. Another length would shift the data and make the length
        // fields and offsets wrong.
        std::string raw_name;  // the same length as the name written first
        bool utf8_flag;
        std::string shown;
    };
    // Read as code page 437, the bytes C3 A9 are two characters, a box-drawing piece and a
    // reversed not sign, which take three bytes each in UTF-8. With the flag they are one accented
    // letter.
    const std::vector<Case> cases = {
        // Without the language-encoding flag a name is code page 437, even
        // when its bytes happen to form UTF-8.
        {"/\xC3\xA9", false, "'/\xE2\x94\x9C\xE2\x8C\x90'"},
        {"/\xC3\xA9", true, "'/\xC3\xA9'"},
    };
    for (const auto& c : cases) {
        fs::path path = dir_ / "names.zip";
        tolvar::testing::write_zip(path, {{.name = std::string(c.raw_name.size(), 'n'), .data = "x"}});
        std::string bytes = tolvar::testing::read_bytes(path);
        tolvar::testing::set_single_member_name(bytes, c.raw_name);
        // Bit 0x800 is the language-encoding flag. It is cleared first, so the case alone decides
        // its value whatever the archive writer chose, and the other flags are kept.
        std::uint32_t flags = tolvar::testing::single_member_field(bytes, HeaderField::FLAGS) & ~0x800u;
        tolvar::testing::patch_single_member(bytes, HeaderField::FLAGS, flags | (c.utf8_flag ? 0x800u : 0u));
        tolvar::testing::write_bytes(path, bytes);
        auto archive = tolvar::testing::open_zip(path);
        // The leading slash makes the name fail validation, and the message then reveals how the
        // name was decoded.
        EXPECT_EQ(error_message<AnalysisLimitError>([&] { tolvar::validate_archive(archive.get(), AnalysisLimits{}); }),
                  "Archive contains unsafe path " + c.shown + ".");
    }
}

TEST_F(ValidateArchiveTest, DefaultEntryLimitIsInclusive) {
    std::vector<ZipMember> members;
    // Directory entries count towards the limit but carry no data, so 5000 of them touch neither
    // the size nor the ratio limits.
    for (int i = 0; i < 5000; ++i) members.push_back({.name = "d" + std::to_string(i) + "/", .directory = true});
    EXPECT_EQ(validate(members, AnalysisLimits{}), "");
    // The 5001st entry is the first over the limit.
    members.push_back({.name = "one-more"});
    EXPECT_EQ(validate(members, AnalysisLimits{}), "Archive contains too many entries (5001 > 5000).");
}

// ---------------------------------------------------------------- extract_archive

class ExtractArchiveTest : public TempDirTest {
protected:
    // Writes the archive, extracts it into a fresh "out" directory and
    // returns the ReadError message ("" on success).
    std::string extract(const std::vector<ZipMember>& members) {
        fs::path path = dir_ / "a.zip";
        tolvar::testing::write_zip(path, members);
        return extract_file(path);
    }
    std::string extract_file(const fs::path& path) {
        // Clears what an earlier extraction left, so the checks that follow see files of this
        // archive alone. The archive lies beside `out`, not in it, and survives.
        fs::remove_all(out());
        fs::create_directory(out());
        auto archive = tolvar::testing::open_zip(path);
        return error_message<ReadError>([&] { tolvar::extract_archive(archive.get(), out()); });
    }
    // A one-member archive whose headers were altered by `patch`.
    template <typename Patch> std::string extract_patched(const ZipMember& member, Patch patch) {
        // The header helpers address a single member, which is why `patch` gets an archive with
        // exactly one. The bytes are rewritten before the archive is opened, so the reader sees
        // the altered headers from the start.
        fs::path path = dir_ / "patched.zip";
        tolvar::testing::write_zip(path, {member});
        std::string bytes = tolvar::testing::read_bytes(path);
        patch(bytes);
        tolvar::testing::write_bytes(path, bytes);
        return extract_file(path);
    }
    // Names the directory without creating it. A test that plants something there first creates it
    // itself.
    fs::path out() const { return dir_ / "out"; }
};

TEST_F(ExtractArchiveTest, WritesBytesOnly) {
    const std::string big(100000, 'q');
    // The archived modes include an executable, a private directory and a file with the
    // set-user-ID bit, none of which may reach the disk.
    ASSERT_EQ(extract({
                  {.name = "tools/", .unix_mode = 040700, .directory = true},
                  {.name = "tools/run.sh", .data = "#!/bin/sh\n", .unix_mode = EXEC_MODE},
                  {.name = "deep/er/file.js", .data = big},
                  {.name = "./dot//slashes/x", .data = "x", .stored = true},
                  {.name = "empty", .data = ""},
                  {.name = "plain", .data = "p", .unix_mode = 0104777},
              }),
              "");
    EXPECT_EQ(tolvar::testing::read_bytes(out() / "tools/run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(tolvar::testing::read_bytes(out() / "deep/er/file.js"), big);
    // The `.` and the doubled slash are dropped from the member name, so the file lands at the
    // plain path.
    EXPECT_EQ(tolvar::testing::read_bytes(out() / "dot/slashes/x"), "x");
    EXPECT_TRUE(fs::is_regular_file(out() / "empty"));
    // Also visits directories such as `deep/er`, which have no entry of their own and were made as
    // parents of a file.
    for (const auto& entry : fs::recursive_directory_iterator(out())) {
        struct stat st {};
        // Looks at the entry itself; `stat` would follow a link and report its target.
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits as well as the
        // permissions, so a surviving 04777 would not pass for 0644.
        if (S_ISDIR(st.st_mode))
            EXPECT_EQ(st.st_mode & 07777, 0755u) << entry.path();
        else
            EXPECT_EQ(st.st_mode & 07777, 0644u) << entry.path();
    }
}

TEST_F(ExtractArchiveTest, RejectsMembersThatCollide) {
    // A path can't be both a file and a directory, whichever comes first. The message names the
    // later member, the one that could not be written; the quotes keep 'a' from matching 'a/b'.
    EXPECT_THAT(extract({{.name = "a", .data = "file"}, {.name = "a/b", .data = "x"}}), HasSubstr("'a/b'"));
    EXPECT_THAT(extract({{.name = "a/b", .data = "x"}, {.name = "a", .data = "file"}}), HasSubstr("'a'"));
    // A repeated name overwrites, as any extractor does.
    EXPECT_EQ(extract({{.name = "a", .data = "first"}, {.name = "a", .data = "second"}}), "");
}

TEST_F(ExtractArchiveTest, NeverFollowsALinkOutOfTheDestination) {
    fs::path outside = dir_ / "outside";
    fs::create_directory(outside);
    fs::path path = dir_ / "a.zip";
    tolvar::testing::write_zip(path, {{.name = "sub/x", .data = "x"}, {.name = "f", .data = "y"}});
    // Made by hand rather than through `extract`, which would clear the directory and with it the
    // links planted here.
    fs::create_directory(out());
    fs::create_directory_symlink(outside, out() / "sub");
    // The target does not exist yet. Opening this link for writing with creation would make
    // `outside/f`, which the last check would notice.
    fs::create_symlink(outside / "f", out() / "f");
    auto archive = tolvar::testing::open_zip(path);
    EXPECT_THROW(tolvar::extract_archive(archive.get(), out()), ReadError);
    // Removes the link, not its target. The second extraction then gets past `sub/x` and meets the
    // link that stands in place of the file `f`, so a link is tried both as a parent and as the
    // last component.
    fs::remove(out() / "sub");
    EXPECT_THROW(tolvar::extract_archive(archive.get(), out()), ReadError);
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ExtractArchiveTest, BrokenMembersFailNamingTheMember) {
    const ZipMember member{.name = "m.js", .data = std::string(2000, 'z') + "tail"};
    struct Case {
        const char* label;
        HeaderField field;
        std::uint32_t value;
        const char* reason;
    };
    // Method 6 is one the zip library can't decode, and bit 0 of the flags marks a member as
    // encrypted. The reasons are matched as parts of the message.
    const std::vector<Case> cases = {
        {"bad checksum", HeaderField::CRC, 0x12345678, "CRC error"},
        {"unsupported method", HeaderField::METHOD, 6, "not supported"},
        {"encrypted", HeaderField::FLAGS, 1, "password"},
    };
    for (const auto& c : cases) {
        std::string message = extract_patched(member, [&](std::string& bytes) {
            std::uint32_t value = c.value;
            // Adds the bit to the flags already set. Overwriting them would change more than the
            // property under test.
            if (c.field == HeaderField::FLAGS) value |= tolvar::testing::single_member_field(bytes, HeaderField::FLAGS);
            tolvar::testing::patch_single_member(bytes, c.field, value);
        });
        EXPECT_THAT(message, HasSubstr("'m.js'")) << c.label;
        EXPECT_THAT(message, HasSubstr(c.reason)) << c.label;
    }

    std::string corrupt = extract_patched(member, [](std::string& bytes) {
        // The data follows the local header, the name and the extra field.
        const std::size_t data = 30 + tolvar::testing::get_le(bytes, 26, 2) + tolvar::testing::get_le(bytes, 28, 2);
        // The low three bits of the first 0xFF announce a final block of type 3, which deflate
        // reserves, so decoding fails at the start of the data.
        for (std::size_t i = data; i < data + 8; ++i) bytes[i] = static_cast<char>(0xFF);
    });
    EXPECT_THAT(corrupt, HasSubstr("'m.js'"));
}

TEST_F(ExtractArchiveTest, NeverWritesPastTheDeclaredSize) {
    const ZipMember member{.name = "bomb", .data = std::string(50000, 'b')};
    // One size far below the real 50000 bytes and one just a byte short of it, so that an
    // off-by-one in the comparison shows too.
    for (std::uint32_t declared : {10u, 49999u}) {
        std::string message = extract_patched(member, [&](std::string& bytes) {
            tolvar::testing::patch_single_member(bytes, HeaderField::UNCOMPRESSED_SIZE, declared);
        });
        EXPECT_THAT(message, HasSubstr("'bomb'")) << declared;
        // Whether a partial file remains is left open. If there is one, it may not be longer than
        // the declared size; a file that does not exist sets `ec` and skips the check.
        std::error_code ec;
        auto written = fs::file_size(out() / "bomb", ec);
        if (!ec) EXPECT_LE(written, declared);
    }
    // The opposite mismatch: the data ends after 50000 of 60000 promised bytes, which must be an
    // error and not a silently short file.
    std::string shorter = extract_patched(member, [](std::string& bytes) {
        tolvar::testing::patch_single_member(bytes, HeaderField::UNCOMPRESSED_SIZE, 60000);
    });
    EXPECT_THAT(shorter, HasSubstr("'bomb'"));
}

// ---------------------------------------------------------------- walk_regular_files

class WalkTest : public TempDirTest {
protected:
    // Paths are made relative to `pkg`, not to `root`, and by text alone, so the comparison
    // touches no links. A limit error passes through to the caller.
    std::vector<std::string> walk(const fs::path& root, const AnalysisLimits& limits = AnalysisLimits{}) {
        std::vector<std::string> rel;
        for (const auto& p : tolvar::walk_regular_files(root, limits))
            rel.push_back(p.lexically_relative(dir_ / "pkg"));
        return rel;
    }
};

TEST_F(WalkTest, DepthFirstByNameWithoutLinks) {
    fs::path pkg = dir_ / "pkg";
    write_file("pkg/b.js", "b");
    write_file("pkg/a/z.js", "z");
    write_file("pkg/a/.hidden", "h");
    write_file("pkg/a-b/c.js", "c");
    write_file("pkg/.dot/x", "x");
    write_file("pkg/A.js", "A");
    write_file("outside.js", "o");
    fs::create_directory(pkg / "empty");
    // Links to a file and to a directory, pointing inside and outside the package, are to be
    // skipped. Following `d-up` would lead back to `pkg` and so round in a circle.
    fs::create_symlink(pkg / "b.js", pkg / "link.js");
    fs::create_symlink(dir_ / "outside.js", pkg / "escape.js");
    fs::create_directory_symlink(pkg / "a", pkg / "c-linked-dir");
    fs::create_directory_symlink(dir_, pkg / "d-up");
    // Neither a directory nor a regular file, so it must not be listed.
    ASSERT_EQ(mkfifo((pkg / "pipe").c_str(), 0644), 0);

    // Names are compared byte by byte within one directory: dot, then capitals, then small
    // letters. `a` sorts before `a-b` as a name, so its files come first, although as whole
    // strings `a-b/c.js` is less than `a/z.js` because `-` precedes `/`.
    const std::vector<std::string> expected = {".dot/x", "A.js", "a/.hidden", "a/z.js", "a-b/c.js", "b.js"};
    EXPECT_EQ(walk(pkg), expected);

    // Paths come back under the resolved root even when the root is reached through a link.
    fs::create_directory_symlink(pkg, dir_ / "via-link");
    auto files = tolvar::walk_regular_files(dir_ / "via-link", AnalysisLimits{});
    // Guards the call to `front`, which is undefined on an empty vector.
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.front(), pkg / ".dot/x");
}

TEST_F(WalkTest, LimitsInOrder) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::size_t>> files;  // name, size; walked in this order
        std::string expected;
    };
    // For each file the size is checked first, then the running total, then the count. With 5 + 5
    // + 5 = 15 the total is at its limit; the fourth file brings it to 16 and is also one too
    // many, and the total is reported. The message gives the bare file name, so `sub/deeper/n`
    // appears as 'n'.
    const std::vector<Case> cases = {
        {"at every limit", {{"a", 5}, {"b", 10}, {"c", 0}}, ""},
        {"file over size", {{"a", 1}, {"b", 11}}, "File 'b' exceeds file size limit."},
        {"quote in name", {{"it's", 11}}, "File \"it's\" exceeds file size limit."},
        {"total over size", {{"a", 8}, {"b", 8}}, "Package exceeds total file size limit."},
        {"too many files", {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}}, "Package contains too many files (> 3)."},
        {"size before count", {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 11}}, "File 'd' exceeds file size limit."},
        {"total before count", {{"a", 5}, {"b", 5}, {"c", 5}, {"d", 1}}, "Package exceeds total file size limit."},
        {"nested file over size", {{"sub/deeper/n", 11}}, "File 'n' exceeds file size limit."},
    };
    for (const auto& c : cases) {
        // Starts from an empty package, since files left by the previous case would count towards
        // the limits.
        fs::remove_all(dir_ / "pkg");
        fs::create_directory(dir_ / "pkg");
        for (const auto& [name, size] : c.files) write_file("pkg/" + name, std::string(size, 'x'));
        EXPECT_EQ(error_message<AnalysisLimitError>([&] { walk(dir_ / "pkg", small_limits()); }), c.expected)
            << c.label;
    }
}

// ---------------------------------------------------------------- open_beneath

class OpenBeneathTest : public TempDirTest {};

TEST_F(OpenBeneathTest, RefusesLinksAndWayOutInBothResolutions) {
    fs::path pkg = dir_ / "pkg";
    write_file("pkg/a.txt", "a");
    write_file("pkg/sub/b.txt", "b");
    write_file("outside.txt", "o");
    fs::create_symlink(dir_ / "outside.txt", pkg / "out-link");
    // Stays inside the package and is refused all the same: links are rejected as such, wherever
    // they lead.
    fs::create_symlink("a.txt", pkg / "in-link");
    fs::create_directory_symlink("sub", pkg / "dir-link");
    fs::create_directory_symlink(dir_, pkg / "up");
    ASSERT_EQ(mkfifo((pkg / "pipe").c_str(), 0644), 0);
    struct Case {
        std::string relative;
        int error;  // 0 when it opens
    };
    // Links give ELOOP. Parent components and absolute paths give EXDEV, even `sub/../a.txt`,
    // which would end up inside. The name of 5000 characters exceeds what the system accepts for a
    // path.
    const std::vector<Case> cases = {
        {"a.txt", 0},
        {"./sub//b.txt", 0},
        {"", 0},      // the directory itself
        {"pipe", 0},  // opened without blocking
        {"out-link", ELOOP},
        {"in-link", ELOOP},
        {"dir-link/b.txt", ELOOP},
        {"up/outside.txt", ELOOP},
        {"../outside.txt", EXDEV},
        {"sub/../a.txt", EXDEV},
        {(dir_ / "outside.txt").string(), EXDEV},
        {"missing", ENOENT},
        {"a.txt/x", ENOTDIR},
        {std::string(5000, 'x'), ENAMETOOLONG},
    };
    const int dir = ::open(pkg.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    // Both ways of resolving must give the same error number for a path, so callers need not know
    // which one was used.
    for (auto resolution : {tolvar::BeneathResolution::AUTOMATIC, tolvar::BeneathResolution::COMPONENTS}) {
        for (const auto& c : cases) {
            errno = 0;
            // Without O_NONBLOCK, opening the pipe for reading would wait for a writer that does
            // not exist here, and the test would hang.
            const int fd = tolvar::open_beneath(dir, c.relative, O_RDONLY | O_NONBLOCK, resolution);
            // Saved at once, because `close` and the assertion's own output may change errno.
            const int error = fd < 0 ? errno : 0;
            if (fd >= 0) ::close(fd);
            // Cuts the name to 40 characters to keep the 5000-character case readable on failure.
            EXPECT_EQ(error, c.error) << c.relative.substr(0, 40) << " by components "
                                      << (resolution == tolvar::BeneathResolution::COMPONENTS);
        }
    }
    ::close(dir);
}

// ---------------------------------------------------------------- resolved_path

class ResolvedPathTest : public TempDirTest {};

TEST_F(ResolvedPathTest, AgreesWithCanonical) {
    write_file("pkg/sub/b.js", "b");
    write_file("pkg/a.js", "a");
    const fs::path pkg = fs::canonical(dir_ / "pkg");
    fs::create_directory_symlink("sub", pkg / "dir-link");
    fs::create_symlink("a.js", pkg / "file-link");
    // Its target does not exist, so `fs::canonical` fails and the function under test must return
    // no value.
    fs::create_symlink("missing.js", pkg / "dangling");
    // Taken from the package directory, absolute and relative to the
    // current directory; through links the slow path must give the target.
    const std::vector<std::string> cases = {
        "a.js",       "./sub//b.js",   "sub/../a.js",      "sub/",        "sub/.",
        "",           "dir-link/b.js", "dir-link/../a.js", "file-link",   "dangling",
        "missing.js", "a.js/",         "sub/b.js/..",      "../pkg/a.js", "sub/../../pkg/sub",
    };
    const fs::path previous = fs::current_path();
    // The current directory belongs to the whole process. The relative cases need it to be `pkg`,
    // and it is put back after the loop.
    fs::current_path(pkg);
    for (const std::string& relative : cases) {
        // The same name is tried from the package directory and from the current one, which takes
        // the code through absolute and relative input.
        for (const fs::path& path : {pkg / relative, fs::path(relative)}) {
            std::error_code ec;
            // The standard library is the reference, so the table needs no expected values: where
            // it reports an error there must be no result, and elsewhere the same path.
            const fs::path expected = fs::canonical(path, ec);
            const std::optional<fs::path> got = tolvar::resolved_path(path);
            if (ec) {
                EXPECT_FALSE(got.has_value()) << path;
            } else {
                ASSERT_TRUE(got.has_value()) << path;
                // Compares the strings. Path equality goes by component and would accept a result
                // that kept a doubled slash.
                EXPECT_EQ(got->native(), expected.native()) << path;
            }
        }
    }
    fs::current_path(previous);
}

// ---------------------------------------------------------------- read_text_with_limit

class ReadTextTest : public TempDirTest {};

TEST_F(ReadTextTest, NormalisesLineEndsAndKeepsBom) {
    // A carriage return followed by a line feed counts as one line end, and a lone carriage return
    // as another, so `a\r\r\nb` has two. The string with a NUL is given its length of 10, as the
    // constructor would otherwise stop at the NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\r", "a\nb\n"},
        {"a\r\r\nb", "a\n\nb"},
        {"\n\r", "\n\n"},
        {"\xEF\xBB\xBFx\r\n", "\xEF\xBB\xBFx\n"},
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
        {"", ""},
    };
    for (const auto& [bytes, expected] : cases) {
        fs::path path = write_file("f.js", bytes);
        EXPECT_EQ(tolvar::read_text_with_limit(dir_, path, AnalysisLimits{}), expected);
    }
}

TEST_F(ReadTextTest, StrictUtf8) {
    // The first and last code points of the ranges: U+0080 and U+07FF for two bytes, U+0800 and
    // U+FFFF for three, U+10000 and U+10FFFF for four, with U+D7FF and U+E000 on either side of
    // the surrogates.
    const std::vector<std::string> valid = {
        "\xC2\x80",         "\xDF\xBF",         "\xE0\xA0\x80",
        "\xED\x9F\xBF",     "\xEE\x80\x80",     "\xEF\xBF\xBF",
        "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "caf\xC3\xA9 \xF0\x9F\x98\x80",
    };
    const std::vector<std::string> invalid = {
        "\x80",              // lone continuation byte
        "\xFF",              // never valid
        "\xC0\xAF",          // overlong "/"
        "\xC1\xBF",          // overlong
        "\xE0\x80\xAF",      // overlong, three bytes
        "\xF0\x80\x80\xAF",  // overlong, four bytes
        "\xED\xA0\x80",      // surrogate U+D800
        "\xED\xBF\xBF",      // surrogate U+DFFF
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80",  // above U+10FFFF
        "ok\xE2\x82",        // truncated at the end
        "\xE2\x82x",         // truncated before ASCII
        "\xF0\x9F\x98",      // truncated four-byte sequence
    };
    for (const auto& text : valid) {
        fs::path path = write_file("v.js", text);
        EXPECT_EQ(tolvar::read_text_with_limit(dir_, path, AnalysisLimits{}), text);
    }
    for (const auto& text : invalid) {
        fs::path path = write_file("i.js", text);
        // PrintToString escapes the bytes, which would be unreadable if they were written raw into
        // the failure message.
        EXPECT_THROW(tolvar::read_text_with_limit(dir_, path, AnalysisLimits{}), DecodeError)
            << ::testing::PrintToString(text);
    }
}

TEST_F(ReadTextTest, SizeLimit) {
    AnalysisLimits limits;
    limits.max_file_size_bytes = 10;
    fs::path exact = write_file("exact.txt", std::string(10, 'x'));
    // Ten bytes at a limit of ten still load; one more fails, and the message names the file
    // without its directory.
    EXPECT_EQ(tolvar::read_text_with_limit(dir_, exact, limits).size(), 10u);

    fs::path over = write_file("over.txt", std::string(11, 'x'));
    EXPECT_EQ(error_message<AnalysisLimitError>([&] { tolvar::read_text_with_limit(dir_, over, limits); }),
              "File 'over.txt' exceeds file size limit.");
}

TEST_F(ReadTextTest, NeverReadsThroughALinkOrOutOfTheRoot) {
    fs::path pkg = dir_ / "pkg";
    write_file("pkg/a.js", "inside");
    write_file("outside.js", "outside");
    fs::create_symlink(dir_ / "outside.js", pkg / "out.js");
    fs::create_symlink(pkg / "a.js", pkg / "in.js");
    fs::create_directory_symlink(dir_, pkg / "up");
    // A relative path is taken from the root given as first argument, not from the current
    // directory.
    EXPECT_EQ(tolvar::read_text_with_limit(pkg, "a.js", AnalysisLimits{}), "inside");
    // Covers a link out of the package, one that stays within it and one in the middle of a path.
    // Each is refused for being a link, with a message distinct from that for paths outside.
    for (const fs::path& path : {pkg / "out.js", pkg / "in.js", pkg / "up/outside.js"})
        EXPECT_THAT(error_message<ReadError>([&] { tolvar::read_text_with_limit(pkg, path, AnalysisLimits{}); }),
                    HasSubstr(path.string() + ": a symbolic link is in its path"));
    // Parent components are caught whether the path is joined to the root or given relative to it.
    for (const fs::path& path : {dir_ / "outside.js", pkg / "../outside.js", fs::path("../outside.js")})
        EXPECT_THAT(error_message<ReadError>([&] { tolvar::read_text_with_limit(pkg, path, AnalysisLimits{}); }),
                    HasSubstr("it lies outside the package"))
            << path;
}

TEST_F(ReadTextTest, UnreadableFilesFailNamingThePath) {
    fs::create_directory(dir_ / "dir.js");
    ASSERT_EQ(mkfifo((dir_ / "pipe.js").c_str(), 0644), 0);
    // A path that does not exist, a directory and a pipe. The pipe has no writer, so the read must
    // fail rather than wait for one.
    for (const char* name : {"missing.js", "dir.js", "pipe.js"}) {
        EXPECT_THAT(
            error_message<ReadError>([&] { tolvar::read_text_with_limit(dir_, dir_ / name, AnalysisLimits{}); }),
            HasSubstr((dir_ / name).string()))
            << name;
    }
}

// ---------------------------------------------------------------- TempDir

class TempDirRemovalTest : public TempDirTest {};

TEST_F(TempDirRemovalTest, RemovesADeepTreeWithFewDescriptorsAndNoLinkFollowed) {
    write_file("outside/kept.txt", "k");
    auto temp = std::make_unique<tolvar::TempDir>("tolvar-test");
    // Copied now, because the object is gone by the time the path is checked.
    const fs::path where = temp->path();
    // Far deeper than the descriptors allowed below, with files and links on
    // the way and several directories side by side.
    fs::path deep = where;
    for (int level = 0; level < 60; ++level) {
        deep /= "d";
        // Levels 0, 20 and 40 get a file, a small side tree and a link to `outside`, so the
        // removal meets mixed entries at several depths and not just a single chain.
        if (level % 20 == 0) {
            write_file(deep.parent_path() / ("f" + std::to_string(level)), "x");
            fs::create_directories(deep.parent_path() / "side/by/side");
            fs::create_directory_symlink(dir_ / "outside", deep.parent_path() / "link");
        }
    }
    fs::create_directories(deep);
    write_file(deep / "bottom.js", "x");
    {
        // With 16 descriptors, a removal that held one open per level would run out well before
        // the 60th. The block ends the limit's scope before the checks below.
        tolvar::testing::DescriptorLimit low(16);
        temp.reset();
    }
    // Asks about the path itself, without following a link that might stand there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(where)));
    // Its survival shows that the links were unlinked and not entered.
    EXPECT_TRUE(fs::exists(dir_ / "outside/kept.txt"));
}

TEST_F(TempDirRemovalTest, ReportsARemovalThatFails) {
    auto temp = std::make_unique<tolvar::TempDir>("tolvar-test");
    const fs::path where = temp->path();
    // An ordinary file takes the directory's place, so that the removal fails with "Not a
    // directory".
    fs::remove(where);
    write_file(where, "a file where the directory was");
    ::testing::internal::CaptureStderr();
    // Runs the destructor. The failure is expected as a message on standard error, not as an
    // exception.
    temp.reset();
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("cannot remove temporary directory " + where.string() + ": Not a directory"));
    // The failed removal leaves the file behind, so the test deletes it.
    fs::remove(where);

    // One that is already gone is no failure.
    auto gone = std::make_unique<tolvar::TempDir>("tolvar-test");
    fs::remove(gone->path());
    ::testing::internal::CaptureStderr();
    gone.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(TempDirRemovalTest, TakesTmpdirOrElseTmp) {
    write_file("a-file", "x");
    struct Case {
        // No value means that the variable is unset, which differs from setting it to an empty
        // string; both lead to /tmp.
        std::optional<std::string> tmpdir;
        std::string parent;  // "" when no directory can be made
        std::string error;
    };
    // A TMPDIR that is set but unusable is an error. There is no falling back to /tmp, which would
    // hide a wrong setting.
    const std::vector<Case> cases = {
        {dir_.string(), dir_.string(), ""},
        {"", "/tmp", ""},
        {std::nullopt, "/tmp", ""},
        {(dir_ / "missing").string(), "",
         "Cannot create a temporary directory in " + (dir_ / "missing").string() + ": No such file or directory"},
        {(dir_ / "a-file").string(), "",
         "Cannot create a temporary directory in " + (dir_ / "a-file").string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        // Has to come before the TempDir, whose parent directory depends on the variable at the
        // time it is built.
        tolvar::testing::ScopedEnv env("TMPDIR", c.tmpdir);
        const std::string label = c.tmpdir ? "TMPDIR=" + *c.tmpdir : "no TMPDIR";
        if (c.parent.empty()) {
            // The object lives inside the lambda, so the exception from its constructor reaches
            // `error_message`.
            EXPECT_EQ(error_message<ReadError>([] { tolvar::TempDir temp("tolvar-test"); }), c.error) << label;
            continue;
        }
        tolvar::TempDir temp("tolvar-test");
        EXPECT_EQ(temp.path().parent_path(), c.parent) << label;
        EXPECT_TRUE(fs::is_directory(temp.path())) << label;
    }
}

}  // namespace
