/*
 * Turns arbitrary bytes into inputs for the analyzer and checks properties of what comes back. A
 * target writes its input to a scratch directory or decodes it through a ByteSource, runs the
 * library under small limits where limits apply, and swallows just the exception types that count
 * as a refusal; others escape and end the run as a failure. Broken properties go through require,
 * which aborts. Targets that finish with an AnalysisResult hand it to check_reports. The code here
 * keeps no mutable state between runs, so a replayed input is decoded the same way.
 */
#include "targets.hpp"

#include <stdlib.h>
#include <utf8proc.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analyzer/core.hpp"
#include "analyzer/driver.hpp"
#include "analyzer/package.hpp"
#include "analyzer/facts/base.hpp"
#include "analyzer/json_reader.hpp"
#include "analyzer/metadata.hpp"
#include "analyzer/rules/artifact.hpp"
#include "analyzer/rules/metadata.hpp"
#include "analyzer/rules/runner.hpp"
#include "api_data/api_data.hpp"
#include "analyzer/safety.hpp"
#include "analyzer/schema.hpp"
#include "cli/report.hpp"
#include "cli/sarif.hpp"
#include "models/catalogue.hpp"
#include "models/errors.hpp"
#include "models/records.hpp"
#include "models/render.hpp"
#include "models/value.hpp"

namespace tolvar::fuzz {

namespace fs = std::filesystem;

namespace {

// Small limits: inputs are small, and a limit that holds at 64 KiB holds at 10 MiB.
AnalysisLimits small_limits() {
    AnalysisLimits limits;
    limits.max_files = 64;
    limits.max_file_size_bytes = 64 * 1024;
    // Four files of the full 64 KiB use up this total, so the per-file and the total limit can
    // both be reached by small inputs.
    limits.max_total_file_bytes = 256 * 1024;
    limits.max_zip_members = 64;
    limits.max_zip_uncompressed_bytes = 256 * 1024;
    limits.max_zip_compression_ratio = 1000;
    return limits;
}

// Aborting, rather than throwing, means no catch block in a target can swallow a broken property,
// and libFuzzer keeps the input that caused it.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

// Unlike assert, this still checks in builds that define NDEBUG.
void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

bool is_valid_utf8(std::string_view text) {
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        utf8proc_int32_t code_point = 0;
        // Returns the number of bytes the code point took, or a negative error code. The loop
        // never passes a length of zero, so a result of zero or less means an invalid sequence,
        // including one cut off at the end.
        utf8proc_ssize_t n = utf8proc_iterate(data + i, static_cast<utf8proc_ssize_t>(text.size() - i), &code_point);
        if (n <= 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

// Every string and key in the value is valid UTF-8 (walked with an explicit stack).
bool all_strings_utf8(const Value& root) {
    // The stack holds pointers into the tree, which stay valid because nothing changes the tree
    // during the walk. Deep nesting costs heap memory here, not call stack.
    std::vector<const Value*> pending{&root};
    while (!pending.empty()) {
        const Value* value = pending.back();
        pending.pop_back();
        if (value->is_string() && !is_valid_utf8(value->as_string())) return false;
        if (value->is_array())
            for (const Value& item : value->as_array()) pending.push_back(&item);
        if (value->is_object())
            for (const auto& [key, member] : value->as_object().members) {
                if (!is_valid_utf8(key)) return false;
                pending.push_back(&member);
            }
    }
    return true;
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open leaves the stream in a failed state, so this test covers that as well as a
    // failed write.
    if (!out) fail("cannot write a scratch file");
}

// The reports of a result: the text ends in a line feed, the JSON document,
// its JSON Lines record and the SARIF log are JSON whatever bytes the
// result's strings hold.
void check_reports(const AnalysisResult& result) {
    // The result's strings may hold invalid UTF-8, and nlohmann's parser rejects that inside
    // strings, so the JSON checks below also show that the writers replaced or escaped such bytes.
    const std::string text = render_text_report(result);
    require(!text.empty() && text.back() == '\n', "text report does not end in a line feed");
    const std::string json = render_json_report(result);
    require(nlohmann::json::accept(json), "JSON report is not JSON");
    const std::string line = render_json_line(result);
    // The first line feed must also be the last character, so a raw line feed inside the record
    // fails. For an empty record both sides wrap to the largest size and compare equal; accept
    // then rejects the empty text.
    require(line.find('\n') == line.size() - 1 && nlohmann::json::accept(line), "JSON Lines record is not one line");
    require(nlohmann::json::accept(render_sarif_log({result})), "SARIF log is not JSON");
}

void check_render(const Value& value) {
    require(is_valid_utf8(render_value(value)), "render_value wrote invalid UTF-8");
}

// Reads the fuzzer's bytes as a sequence of small decisions; once exhausted,
// every read gives zero and every string is empty.
class ByteSource {
public:
    explicit ByteSource(std::string_view data) : data_(data) {}

    bool empty() const { return data_.empty(); }
    unsigned char byte() {
        if (data_.empty()) return 0;
        auto b = static_cast<unsigned char>(data_.front());
        data_.remove_prefix(1);
        return b;
    }
    // A length byte, then that many bytes (fewer at the end of the input).
    std::string string() {
        std::size_t length = std::min<std::size_t>(byte(), data_.size());
        std::string out(data_.substr(0, length));
        data_.remove_prefix(length);
        return out;
    }
    template <typename T> T raw() {
        // Bytes past the end of the input stay zero. Copying the bits lets any pattern through, so
        // a double can come out as a NaN or an infinity.
        unsigned char bytes[sizeof(T)] = {};
        for (auto& b : bytes) b = byte();
        T out;
        std::memcpy(&out, bytes, sizeof(T));
        return out;
    }
    // A whole number in canonical decimal text, up to 40 digits.
    Integer integer() {
        // One byte gives both the length and the sign. For example 0x83 is 131: 131 % 41 gives 8
        // digits, and the set top bit makes the number negative, so the digits 00000120 become
        // "-120".
        const unsigned char head = byte();
        std::string digits;
        for (int i = 0, n = head % 41; i < n; ++i) digits.push_back(static_cast<char>('0' + byte() % 10));
        const std::size_t first = digits.find_first_not_of('0');
        // Covers both no digits and nothing but zeros. Returning before the sign is looked at
        // keeps "-0" from being produced.
        if (first == std::string::npos) return Integer{"0"};
        digits.erase(0, first);
        return Integer{(head & 0x80) ? "-" + digits : digits};
    }

private:
    std::string_view data_;
};

constexpr int MAX_VALUE_DEPTH = 24;

Value make_value(ByteSource& in, int depth) {
    // At the depth limit the choice shrinks to the five scalar kinds, which ends the recursion. A
    // byte of 12 gives 5, an array, above the limit, but 12 % 5 = 2, a whole number, at it.
    const unsigned char kind = in.byte() % (depth >= MAX_VALUE_DEPTH ? 5 : 7);
    switch (kind) {
        case 0: return Value();
        case 1: return Value((in.byte() & 1) != 0);
        case 2: return Value(in.integer());
        case 3: return Value(in.raw<double>());
        case 4: return Value(in.string());
        case 5: {
            Array array;
            // Stopping at the end of the input avoids padding containers with nulls, which is what
            // an exhausted source would give.
            for (int i = 0, n = in.byte() % 8; i < n && !in.empty(); ++i) array.push_back(make_value(in, depth + 1));
            return Value(std::move(array));
        }
        default: {
            Object object;
            for (int i = 0, n = in.byte() % 8; i < n && !in.empty(); ++i) {
                // The key is read in its own statement because the order in which call arguments
                // are evaluated is unspecified; reading both inside the call could swap key and
                // value bytes between compilers.
                std::string key = in.string();
                object.set(std::move(key), make_value(in, depth + 1));
            }
            return Value(std::move(object));
        }
    }
}

std::optional<std::string> maybe_string(ByteSource& in) {
    if (in.byte() & 1) return in.string();
    return std::nullopt;
}

Finding make_finding(ByteSource& in) {
    Finding finding;
    finding.rule_id = in.string();
    finding.title = in.string();
    // Three of four byte values pick one of the two usual severities; the rest give an arbitrary
    // string, so the reports also meet severities they do not know.
    finding.severity = in.byte() % 4 == 0 ? in.string() : std::string(in.byte() & 1 ? "error" : "warning");
    finding.message = in.string();
    for (int i = 0, n = in.byte() % 4; i < n; ++i) {
        Evidence evidence;
        evidence.path = in.string();
        // The line is any 64-bit number, so negative and huge values reach the reports.
        if (in.byte() & 1) evidence.line = in.raw<std::int64_t>();
        evidence.snippet = maybe_string(in);
        finding.evidence.push_back(std::move(evidence));
    }
    finding.source_url = in.string();
    finding.source_section = in.string();
    return finding;
}

}  // namespace

void fuzz_metadata(std::string_view data) {
    try {
        Value value = read_json(data);
        check_render(value);
        // The strings are checked only when the whole input is UTF-8. The check on the parsed
        // metadata further down has no such condition.
        if (is_valid_utf8(data)) require(all_strings_utf8(value), "read_json gave a string that is not UTF-8");
    } catch (const JsonSyntaxError& error) {
        // An offset equal to the size is allowed: it points at the end, where a truncated document
        // fails.
        require(error.offset <= data.size(), "JSON syntax error offset beyond the text");
    }

    TempDir scratch("tolvar-fuzz");
    const fs::path metadata_path = scratch.path() / METADATA_PACKAGE_PATH;
    write_file(metadata_path, data);
    const PathMapper mapper(scratch.path(), scratch.path(), PathMode::EMBEDDED, false);
    const AnalysisLimits limits = small_limits();
    Metadata metadata;
    try {
        metadata = parse_metadata(metadata_path, mapper, limits);
    } catch (const AnalysisLimitError&) {
        // Going over a limit is a proper refusal. Malformed content is not expected to throw here;
        // it must show up as invalid metadata instead.
        return;
    }
    require(metadata.exists, "metadata.json written but not found");
    require(metadata.is_valid() == metadata.raw_json.has_value(), "metadata validity disagrees with its content");
    if (metadata.raw_json) {
        require(all_strings_utf8(Value(*metadata.raw_json)), "metadata holds a string that is not UTF-8");
        // The results of these readings are dropped; they run to show that odd but parsed values
        // do not make them throw or crash.
        if (auto uuid = metadata.uuid()) validate_uuid(*uuid);
        if (const Array* versions = metadata.shell_versions())
            for (const Value& version : *versions)
                if (version.is_string()) try_parse_version_string(version.as_string());
        metadata.session_modes();
        metadata.donations();
    }
    // Called outside the block above, so it also has to cope with metadata that failed to parse.
    metadata_target_versions(metadata);

    // The metadata is moved into the model, so the local must not be read after this. The file
    // lists stay empty because the one rule run below is the metadata rule.
    ExtensionModel model{
        .root_dir = scratch.path(),
        .metadata = std::move(metadata),
        .target_versions = {},
        .js_file_count = 0,
        .entrypoint_contexts = {},
        .unreachable_js_files = {},
        .package_files = {},
        .all_files = {},
        .js_files = {},
        .limits = limits,
        .mapper = mapper,
        .files = {},
        .cross_file_index = {},
    };
    const FactStore::FileFactsByPath no_file_facts;
    FactStore store(model, api_data(), EXTENSION_FACT_BUILDERS, no_file_facts);
    AnalysisResult result;
    run_extension_rule(MetadataValidationRule(), model, api_data(), store, result.findings);
    // Summary and artifacts were never filled, so the reports are also tried on a result without
    // its usual entries.
    check_reports(result);
}

namespace {

// Writes a well-formed archive whose members come from the bytes: a count,
// then per member its flags, name and content (any bytes, "../x", "/x",
// "a//b", ...). The flags choose deflate or store and the external
// attributes (none, a link's mode, or four raw bytes).
void write_structured_zip(const fs::path& zip_path, ByteSource& in) {
    int error = 0;
    zip_t* archive = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) fail("cannot create a scratch archive");
    for (int i = 0, n = in.byte() % 8; i < n && !in.empty(); ++i) {
        const unsigned char flags = in.byte();
        const std::string name = in.string();
        const std::string content = in.string();
        // libzip frees the copy with the archive; an empty member needs none
        // (libzip would not free a buffer of length 0).
        char* copy = nullptr;
        if (!content.empty()) {
            copy = static_cast<char*>(std::malloc(content.size()));
            std::memcpy(copy, content.data(), content.size());
        }
        zip_source_t* source = zip_source_buffer(archive, copy, content.size(), copy != nullptr);
        // ZIP_FL_OVERWRITE makes a repeated name replace the earlier member instead of failing.
        // The name is passed as a C string, so it ends at its first NUL byte.
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // libzip takes over the source only when the add succeeds; after a failure it must be
            // freed here, which also frees the copied content.
            zip_source_free(source);
            continue;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), (flags & 1) ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 0);
        // With Unix attributes the file mode sits in the upper 16 bits, hence the shift; octal
        // 0120777 is a symbolic link with full permissions. Flags of 2 give a stored link, flags
        // of 7 a deflated member with raw attributes.
        if (flags & 2)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             (flags & 4) ? in.raw<zip_uint32_t>() : 0120777u << 16);
    }
    // A failed zip_close leaves the archive open, so it has to be discarded to release it.
    if (zip_close(archive) != 0) zip_discard(archive);
}

}  // namespace

void fuzz_archive(std::string_view data) {
    TempDir scratch("tolvar-fuzz");
    const fs::path zip_path = scratch.path() / "package.zip";
    const fs::path destination = scratch.path() / "out";
    // An even first byte (a ZIP file starts with "P") takes the bytes as the
    // file; an odd one describes the members of a well-formed archive, which
    // raw mutation of compressed data and checksums rarely reaches.
    if (!data.empty() && (static_cast<unsigned char>(data.front()) & 1)) {
        ByteSource in(data.substr(1));
        write_structured_zip(zip_path, in);
        // libzip writes no file for an archive without members, so there may be nothing to open.
        if (!fs::exists(zip_path)) return;
    } else {
        write_file(zip_path, data);
    }
    fs::create_directory(destination);

    int error = 0;
    std::unique_ptr<zip_t, void (*)(zip_t*)> archive(zip_open(zip_path.c_str(), ZIP_RDONLY, &error), zip_discard);
    if (!archive) return;  // not a ZIP archive: analyze_path refuses it before intake

    const AnalysisLimits limits = small_limits();
    try {
        // Validation comes before extraction, so an archive over the limits is refused before its
        // members are written.
        validate_archive(archive.get(), limits);
        extract_archive(archive.get(), destination);
        const fs::path root = fs::canonical(destination);
        for (const fs::path& file : walk_regular_files(root, limits)) {
            try {
                read_text_with_limit(root, file, limits);
            } catch (const DecodeError&) {
            }
        }
    } catch (const InvalidInputError&) {
    } catch (const ReadError&) {
    }

    // Whatever happened, nothing was written beside the destination, and
    // nothing inside it is a link.
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        require(entry.path() == zip_path || entry.path() == destination, "extraction wrote outside its directory");
    // The iterator does not follow directory links by default and is_symlink looks at the entry
    // itself, so a link shows up as a link, not as its target.
    for (const auto& entry : fs::recursive_directory_iterator(destination))
        require(!entry.is_symlink(), "extraction created a link");
}

void fuzz_analyze(std::string_view data) {
    static const char* const PART_NAMES[] = {METADATA_PACKAGE_PATH, EXTENSION_ENTRYPOINT_PACKAGE_PATH,
                                             PREFERENCES_ENTRYPOINT_PACKAGE_PATH, "lib.js"};
    constexpr std::size_t PART_COUNT = sizeof PART_NAMES / sizeof PART_NAMES[0];

    TempDir scratch("tolvar-fuzz");
    const fs::path package = scratch.path() / "package";
    fs::create_directory(package);
    std::string_view rest = data;
    for (std::size_t i = 0; i < PART_COUNT; ++i) {
        // The last part takes everything left, further NUL bytes included. The bytes of "{}", NUL,
        // "a", NUL, NUL, "b" give metadata.json "{}", extension.js "a", an empty prefs.js and
        // lib.js "b".
        const std::size_t nul = i + 1 < PART_COUNT ? rest.find('\0') : std::string_view::npos;
        write_file(package / PART_NAMES[i], rest.substr(0, nul));
        // The part just written reached the end of the input, so the remaining files are left out,
        // which differs from being empty.
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }

    AnalysisResult result;
    try {
        result = analyze_path(package, PathMode::EMBEDDED, small_limits());
    } catch (const InvalidInputError&) {
        return;
    } catch (const ReadError&) {
        return;
    }
    const Value* count = result.summary.find("finding_count");
    // The pointer and the type are tested first, since as_integer is meant for a whole number. The
    // size goes through Value so that both sides are compared as the same type.
    require(count && count->is_integer() && count->as_integer() == Value(result.findings.size()).as_integer(),
            "finding_count disagrees with the findings");
    check_reports(result);
}

void fuzz_schema(std::string_view data) {
    if (const auto schemas = read_schema_elements(data))
        for (const SchemaElement& schema : *schemas)
            require(is_valid_utf8(schema.id) && is_valid_utf8(schema.path), "a schema attribute is not UTF-8");

    // The same bytes as a schema file of a package, through the artifact rule.
    TempDir scratch("tolvar-fuzz");
    const fs::path package = scratch.path() / "package";
    fs::create_directory(package);
    write_file(package / "org.gnome.shell.extensions.x.gschema.xml", data);
    const ExtensionArtifactRule rule;
    AnalysisResult result;
    try {
        // The table holds no per-file rule and just this extension rule, by pointer, so the rule
        // must outlive the call. The package has no metadata.json, which the analysis has to
        // accept.
        result = analyze_with_rules(package, PathMode::EMBEDDED, small_limits(), 1, RuleTables{{}, {&rule}});
    } catch (const AnalysisLimitError&) {
        return;
    }
    check_reports(result);
}

void fuzz_render(std::string_view data) {
    ByteSource in(data);
    const Value value = make_value(in, 0);
    check_render(value);

    AnalysisResult result;
    // Starting two levels below the limit allows containers at depths 22 and 23 and only scalars
    // inside those, so these values stay small. Both entries can take any type, not just the usual
    // string and number.
    result.summary.set("status", make_value(in, MAX_VALUE_DEPTH - 2));
    result.summary.set("finding_count", make_value(in, MAX_VALUE_DEPTH - 2));
    for (int i = 0, n = in.byte() % 4; i < n; ++i) result.findings.push_back(make_finding(in));
    // An object serves directly as the artifacts; any other value is stored under a key read from
    // the input, so each kind of value reaches the reports.
    if (value.is_object())
        result.artifacts = value.as_object();
    else
        result.artifacts.set(in.string(), value);
    check_reports(result);
}

}  // namespace tolvar::fuzz
