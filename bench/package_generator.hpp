#pragma once
// Synthetic extension packages for the benchmark and the adversarial
// regression tests: realistic packages of a given size, one minified bundle,
// and the hostile shapes that would make a naive analysis quadratic. Every
// package is a pure function of its parameters (and seed), so numbers can be
// re-measured on the same input.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvar::bench {

struct GeneratedFile {
    std::string path;  // package-relative, "/" separated
    std::string content;
};

using GeneratedPackage = std::vector<GeneratedFile>;

enum class ModuleStyle { ES_MODULES, LEGACY };

struct RealisticPackageSpec {
    std::size_t js_files = 10;          // JavaScript files, extension.js and prefs.js included (at least 2)
    std::size_t bytes_per_file = 4096;  // approximate size of each JavaScript file
    ModuleStyle style = ModuleStyle::ES_MODULES;
    std::uint64_t seed = 1;
};

// extension.js with enable()/disable(), prefs.js, helper modules importing
// each other (every one reachable), classes derived from PanelMenu.Button,
// signal connections, timeouts, settings, logging, metadata.json and a
// GSettings schema.
GeneratedPackage realistic_package(const RealisticPackageSpec& spec);

// A package whose extension.js is one minified bundle of about `bytes` bytes.
GeneratedPackage minified_package(std::size_t bytes, std::uint64_t seed);

// Hostile shapes, each in an otherwise ordinary ES-module extension.js.
// A member chain x.y.y.y... of `parts` parts inside enable().
GeneratedPackage long_member_chain_package(std::size_t parts);
// f(f(f(...))) nested `depth` deep inside `if (debug) { ... }`.
GeneratedPackage nested_calls_package(std::size_t depth);
// a[a[a[x]()]()]() nested `depth` deep inside enable(): every level's callee
// is a subscript holding all the levels below it.
GeneratedPackage nested_subscripts_package(std::size_t depth);
// [[[...]]] nested `depth` deep.
GeneratedPackage nested_arrays_package(std::size_t depth);
// const a1 = a2; const a2 = a3; ... declared in reverse dependency order, the
// last one naming a package module, loaded with import(a1).
GeneratedPackage reverse_constants_package(std::size_t count);
// A legacy Me.imports.a.a.a... chain of `parts` parts after
// const Me = ExtensionUtils.getCurrentExtension();
GeneratedPackage legacy_imports_chain_package(std::size_t parts);
// `count` classes, each extending the next one, declared in reverse order, the
// last extending PanelMenu.Button.
GeneratedPackage reverse_class_chain_package(std::size_t count);
// `modules` JavaScript files (extension.js the first) each importing the next.
GeneratedPackage module_chain_package(std::size_t modules);
// extension.js and prefs.js whose disable() and fillPreferencesWindow() each
// call `methods` methods of their class; every prefs method keeps an object on
// `this`, and only the last extension method carries a comment about the
// unlock dialog, declared in metadata.json.
GeneratedPackage entry_methods_package(std::size_t methods);
// A package at the file-count and size limits: exactly `files` regular files
// of exactly `total_bytes` bytes in all, one JavaScript file of exactly
// `max_file_bytes` bytes, every JavaScript file reachable.
GeneratedPackage limits_package(std::size_t files, std::size_t total_bytes, std::size_t max_file_bytes,
                                std::uint64_t seed);

// Dense code at the size limits: `files` JavaScript files (extension.js the
// first, importing the others) of `f(1);` lines after a short header,
// together with metadata.json exactly `total_bytes` bytes, no file larger
// than `max_file_bytes`. Nearly every byte is part of a call.
GeneratedPackage dense_calls_package(std::size_t files, std::size_t total_bytes, std::size_t max_file_bytes);

// Amplifying shapes: a little input that a naive analysis multiplies.
// `const a0 = './modules/piece/'; const a1 = a0 + a0; ...` up to
// a<doublings>, then import(a<doublings>): the last constant would be
// 2^(doublings+4) bytes long.
GeneratedPackage doubling_constants_package(std::size_t doublings);
// `const x = a1 + a2 + ... + a<count>;` above `const a<count> = a<count-1>;
// ... const a2 = a1; const a1 = 'z';`, then import(x): each pass over the
// constants resolves one more name, and x is evaluated again on every pass.
GeneratedPackage reverse_sum_package(std::size_t count);
// A legacy extension with the module a/a/.../x.js `depth` folders deep and
// `lines` statements `Me.imports.a.a...(depth parts).x;`.
GeneratedPackage deep_legacy_imports_package(std::size_t depth, std::size_t lines);
// `files` small modules m0.js... beside extension.js, which holds `lines`
// statements import(`./${x}`), each of which may name every module.
GeneratedPackage fanout_imports_package(std::size_t files, std::size_t lines);
// The same modules, and `lines` statements import(`./none-${x}.js`), which
// must be matched against every module and name none.
GeneratedPackage unmatched_imports_package(std::size_t files, std::size_t lines);
// The same modules, and `lines` import() statements of distinct patterns,
// alternately `./m${x}<i>.js` and `./${x}<i>.js`: each names the modules
// whose number ends with i, so every module is named and most patterns name
// none.
GeneratedPackage distinct_imports_package(std::size_t files, std::size_t lines);
// `lines` statements `x.run_dispose();` in enable(): one finding with `lines`
// pieces of evidence.
GeneratedPackage repeated_findings_package(std::size_t lines);

// Writes the package below `dir` (created when missing).
void write_package_directory(const GeneratedPackage& package, const std::filesystem::path& dir);
// Writes the package as a ZIP archive (deflated) at `archive`.
void write_package_zip(const GeneratedPackage& package, const std::filesystem::path& archive);

// The package's JavaScript files' total size in bytes.
std::size_t javascript_bytes(const GeneratedPackage& package);

}  // namespace tolvar::bench
