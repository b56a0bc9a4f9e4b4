#pragma once
// The package as a set of files: hints about single files (binaries, the
// placeholder stylesheet, scripts run by something other than a shell), the
// GSettings schemas it ships, and whether any of its JavaScript uses
// GSettings. Read by the artifact rule.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/facts/base.hpp"
#include "models/records.hpp"

namespace tolvar {

// One hint about one package file.
struct ArtifactFileObservation {
    std::filesystem::path path;
    Evidence evidence;  // the file, no line, a snippet naming the hint
    // "binary-like suffix" or "executable file in package".
    std::optional<std::string> binary_hint;
    // The interpreter a `.sh` file's first line names, when it is not a shell.
    std::optional<std::string> shebang_interpreter;
    bool is_placeholder_stylesheet = false;
};

// One `schema` element of a schema file.
struct SchemaObservation {
    Evidence evidence;  // the schema file, no line, snippet "id='...' path='...'"
    std::string filename;
    std::string schema_id;
    std::string schema_path;
    std::string expected_filename;  // schema_id + ".gschema.xml"
};

struct ExtensionArtifactFact {
    static constexpr const char* NAME = "ExtensionArtifactFact";
    std::vector<ArtifactFileObservation> file_observations;  // package-file order
    std::vector<SchemaObservation> schema_observations;      // schema files in package-file order
};

struct GSettingsUsageFact {
    static constexpr const char* NAME = "GSettingsUsageFact";
    bool uses_gsettings = false;
};

inline constexpr std::string_view SCHEMA_FILE_SUFFIX = ".gschema.xml";

// Whether a file name ends in ".gschema.xml" (case-sensitive).
bool is_schema_file_name(std::string_view name);

// The interpreter a script's first line names ("#!/usr/bin/env -S node" gives
// "node"), or absent: no "#!" line, nothing after it, or `env` whose options
// use up the words.
std::optional<std::string> shebang_interpreter(std::string_view text);

// Binary-looking and executable files, the placeholder stylesheet, `.sh`
// files with a non-shell interpreter, and the schemas of every schema file
// that is UTF-8 and well-formed XML.
class ExtensionArtifactFactBuilder final : public ExtensionFactBuilder<ExtensionArtifactFact> {
public:
    ExtensionArtifactFact build(const ExtensionFactContext& ctx) const override;
};

// Whether any `.js` or `.mjs` file of the package, analysed or not, calls a
// function named `getSettings` or constructs `Gio.Settings`, as written. An
// analysed file is answered from its model; the others are parsed once each,
// until one answers.
class GSettingsUsageFactBuilder final : public ExtensionFactBuilder<GSettingsUsageFact> {
public:
    GSettingsUsageFact build(const ExtensionFactContext& ctx) const override;
};

}  // namespace tolvar
