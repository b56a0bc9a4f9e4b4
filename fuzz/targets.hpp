#pragma once
// The bodies of the fuzz targets. Each takes one input of arbitrary bytes and
// returns normally unless the code under test misbehaves: an error type the
// library does not document escapes, or a property of the output fails (then
// it aborts with a message). The libFuzzer executables call them, and so does
// the regression test that replays fuzz/corpus and fuzz/regressions.

#include <string_view>

namespace tolvar::fuzz {

// read_json on the bytes; parse_metadata on a metadata.json holding them,
// then the metadata readings and the metadata validation rule.
void fuzz_metadata(std::string_view data);
// The bytes as a ZIP file (after an odd first byte: a description of the
// members of a well-formed one): validate_archive under small limits,
// extraction into a scratch directory, the bounded walk and reads of what
// came out; nothing may be written outside that directory.
void fuzz_archive(std::string_view data);
// analyze_path on a directory package built from the bytes: the parts
// between NUL bytes are metadata.json, extension.js, prefs.js and lib.js (a
// part not given is no file); both reports of the result are rendered.
void fuzz_analyze(std::string_view data);
// read_schema_elements on the bytes, then the artifact rule on a package
// whose one schema file holds them.
void fuzz_schema(std::string_view data);
// render_value and the text and JSON reports on values and results built
// from the bytes.
void fuzz_render(std::string_view data);

struct FuzzTarget {
    const char* name;
    void (*run)(std::string_view data);
};

inline constexpr FuzzTarget FUZZ_TARGETS[] = {
    {"metadata", fuzz_metadata}, {"archive", fuzz_archive}, {"analyze", fuzz_analyze},
    {"render", fuzz_render},     {"schema", fuzz_schema},
};

}  // namespace tolvar::fuzz
