/*
 * Derives two facts from a package's files: hints and schemas for the artifact fact, and a yes or
 * no on GSettings use. The first walks the package files twice, once to pick out the schema files
 * and once to test each file by suffix, executable flag, name and, for a few, content. The second
 * asks the models of analysed files and falls back to parsing the remaining JavaScript. Both read
 * text through one helper that turns undecodable files into an absent value, so such a file adds
 * no content-based result and does not end the analysis.
 */
#include "analyzer/facts/artifact.hpp"

#include <algorithm>
#include <array>

#include <utf8proc.h>

#include "analyzer/evidence.hpp"
#include "analyzer/file/model.hpp"
#include "analyzer/safety.hpp"
#include "analyzer/schema.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"
#include "models/errors.hpp"
#include "models/render.hpp"
#include "models/text.hpp"

namespace tolvar {

namespace {

constexpr std::array<std::string_view, 9> LIKELY_BINARY_SUFFIXES = {".a",   ".o",   ".so",    ".bin",  ".dll",
                                                                    ".exe", ".pyc", ".class", ".dylib"};
// Compared with the whole trimmed text, so a stylesheet with one added rule no longer counts as a
// placeholder.
constexpr std::array<std::string_view, 1> PLACEHOLDER_STYLESHEET_TEXTS = {
    "/* Add your custom extension styling here */"};
// Bare names, because the directory is stripped from the interpreter before the lookup.
constexpr std::array<std::string_view, 11> KNOWN_SHELL_INTERPRETERS = {"nu",   "sh",   "ash",  "csh",  "ksh", "zsh",
                                                                       "bash", "dash", "fish", "mksh", "tcsh"};
// Options of `env` that take the next word as their value.
constexpr std::array<std::string_view, 4> ENV_OPTIONS_WITH_VALUE = {"-C", "-u", "--chdir", "--unset"};

constexpr std::string_view STYLESHEET_NAME = "stylesheet.css";
constexpr std::string_view SCRIPT_SUFFIX = ".sh";

template <std::size_t N> bool is_one_of(std::string_view text, const std::array<std::string_view, N>& members) {
    return std::find(members.begin(), members.end(), text) != members.end();
}

// The text up to its first line break.
std::string_view first_line(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &c);
        // A byte that does not decode is stepped over singly; without this the offset would stand
        // still or move backwards.
        if (length <= 0)
            length = 1;
        else if (is_line_break(c))
            return text.substr(0, static_cast<std::size_t>(at));
        at += length;
    }
    return text;
}

// The text after the last "/"; absent when that is empty ("/usr/bin/").
std::optional<std::string> final_component(std::string_view word) {
    // "/usr/bin/env" gives "env", and a word without a slash is returned whole.
    const std::size_t slash = word.rfind('/');
    std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// The command `env` runs: the first word after its options.
std::optional<std::string> env_command(const std::vector<std::string>& words) {
    // Starts at 1 because word 0 is `env` itself.
    for (std::size_t at = 1; at < words.size(); ++at) {
        const std::string& word = words[at];
        // After either of these the next word is taken as the command without looking at its form:
        // in "env -S node" it is "node". With no next word there is no command.
        if (word == "--" || word == "-S") return at + 1 < words.size() ? final_component(words[at + 1]) : std::nullopt;
        if (!word.starts_with("-")) return final_component(word);
        // Skips the option's value as well as the option: in "env -u NAME bash" the index goes
        // from 1 to 2 here and to 3 in the loop header, which reaches "bash". A joined form such
        // as "--unset=NAME" is one word and needs no extra step.
        if (is_one_of(word, ENV_OPTIONS_WITH_VALUE)) ++at;
    }
    return std::nullopt;
}

// The text of a package file, or absent when it is not UTF-8.
std::optional<std::string> read_if_utf8(const ExtensionModel& extension, const std::filesystem::path& path) {
    try {
        // Only a decoding failure becomes an absent value; another kind of exception from the
        // read, such as one for a limit, passes through to the caller.
        return read_text_with_limit(extension.root_dir, path, extension.limits);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

// The text without white space around it.
std::string_view trimmed(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    // Reports the code point's size through `length` so that the forward loop can step by it.
    // Bytes that do not decode count as non-space, which stops the trimming there.
    auto space_at = [&](std::size_t at, utf8proc_ssize_t& length) {
        utf8proc_int32_t c = 0;
        length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        return length > 0 && is_unicode_space(c);
    };
    std::size_t start = 0;
    utf8proc_ssize_t length = 0;
    while (start < text.size() && space_at(start, length)) start += static_cast<std::size_t>(length);
    // When the text is all white space, `start` has already reached the end, so the backward loop
    // does not run and the result is empty.
    std::size_t end = text.size();
    // Back to the start of the last code point, then test it.
    while (end > start) {
        // Continuation bytes have the form 10xxxxxx. For a text ending in the bytes C2 A0, `lead`
        // moves from A0 back to C2, so the pair is decoded as one code point.
        std::size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        if (!space_at(lead, length)) break;
        end = lead;
    }
    return text.substr(start, end - start);
}

bool is_placeholder_stylesheet(std::string_view text) { return is_one_of(trimmed(text), PLACEHOLDER_STYLESHEET_TEXTS); }

ArtifactFileObservation observation(const ExtensionModel& extension, const PackageFile& file, std::string snippet) {
    ArtifactFileObservation observation;
    observation.path = file.path;
    observation.evidence = display_evidence(file.path, extension.mapper, std::nullopt, std::move(snippet));
    return observation;
}

// The two groups of tests are independent, so one file can give two observations: an executable
// "stylesheet.css" holding the placeholder text gets both an executable hint and a placeholder
// entry. Within the first group the suffix wins, so an executable ".so" file is reported once.
// Script files are left out of the executable hint because being executable is normal for them.
void observe_file(const ExtensionModel& extension, const PackageFile& file, std::vector<ArtifactFileObservation>& out) {
    if (is_one_of(file.suffix, LIKELY_BINARY_SUFFIXES)) {
        out.push_back(observation(extension, file, "binary-like suffix"));
        out.back().binary_hint = "binary-like suffix";
    } else if (file.is_executable && file.suffix != ".js" && file.suffix != SCRIPT_SUFFIX) {
        out.push_back(observation(extension, file, "executable file in package"));
        out.back().binary_hint = "executable file in package";
    }

    // Matches the bare file name, so a stylesheet in a subdirectory is tested too.
    if (file.path.filename().native() == STYLESHEET_NAME) {
        std::optional<std::string> text = read_if_utf8(extension, file.path);
        if (text && is_placeholder_stylesheet(*text)) {
            out.push_back(observation(extension, file, "placeholder stylesheet.css"));
            out.back().is_placeholder_stylesheet = true;
        }
    } else if (file.suffix == SCRIPT_SUFFIX) {
        std::optional<std::string> text = read_if_utf8(extension, file.path);
        std::optional<std::string> interpreter = text ? shebang_interpreter(*text) : std::nullopt;
        // A script without a "#!" line has no interpreter and gives no observation. "#!/bin/bash"
        // passes as a known shell, while "#!/usr/bin/env python3" is reported with "python3".
        if (interpreter && !is_one_of(*interpreter, KNOWN_SHELL_INTERPRETERS)) {
            // The snippet must be built before the next statement moves the interpreter's text
            // away.
            out.push_back(observation(extension, file, "shell-script filename but " + *interpreter + " shebang"));
            out.back().shebang_interpreter = std::move(interpreter);
        }
    }
}

// Gives one observation per schema element, so a file with two schemas yields two entries with the
// same file name. A file that is not UTF-8 or cannot be read as schemas is passed over, and the
// others are still handled.
std::vector<SchemaObservation> schema_observations(const ExtensionModel& extension,
                                                   const std::vector<const PackageFile*>& schema_files) {
    std::vector<SchemaObservation> out;
    for (const PackageFile* file : schema_files) {
        std::optional<std::string> text = read_if_utf8(extension, file->path);
        if (!text) continue;
        std::optional<std::vector<SchemaElement>> schemas = read_schema_elements(*text);
        if (!schemas) continue;
        const std::string filename = file->path.filename().string();
        for (SchemaElement& schema : *schemas) {
            // Built first because the initialiser below moves the id and path out of `schema`.
            std::string snippet = "id=" + render_value(Value(schema.id)) + " path=" + render_value(Value(schema.path));
            out.push_back(SchemaObservation{
                .evidence = display_evidence(file->path, extension.mapper, std::nullopt, std::move(snippet)),
                .filename = filename,
                .schema_id = std::move(schema.id),
                .schema_path = std::move(schema.path),
                .expected_filename = {},
            });
            // Reads the id from the stored observation, since `schema.id` has been moved from by
            // now. An id of "org.example.demo" expects "org.example.demo.gschema.xml".
            out.back().expected_filename = out.back().schema_id + std::string(SCHEMA_FILE_SUFFIX);
        }
    }
    return out;
}

// GSettings use as written: `new Gio.Settings(...)`, or a call of anything
// whose last part is `getSettings`.
bool is_settings_constructor(const PartKey& ctor) { return ctor == PartList{"Gio", "Settings"}; }
// Only the last part is compared, so `this.getSettings()` and `helper.getSettings()` match alike.
bool is_get_settings_call(const PartKey& callee) { return callee.back() == "getSettings"; }

// Must accept the same forms as source_uses_gsettings, or the answer would depend on whether a
// file was analysed.
bool model_uses_gsettings(const JSFileModel& model) {
    for (const NewExprSite& site : model.new_expressions.all_new_exprs)
        if (is_settings_constructor(site.raw_ctor)) return true;
    for (const CallSite& site : model.calls.all_calls)
        if (is_get_settings_call(site.raw_callee)) return true;
    return false;
}

// The text of the last part of a chain, without copying the others.
std::string_view last_part(std::string_view source, TSNode chain) {
    // The result is a view into `source`, which must outlive it. A node that yields no parts gives
    // an empty view, which equals no function name.
    const NodeList parts = member_expression_part_nodes(chain);
    return parts.empty() ? std::string_view() : node_text_view(source, parts.back());
}

bool source_uses_gsettings(std::string_view source) {
    // The tree must stay alive for the whole loop, because the nodes refer into it.
    const std::unique_ptr<SyntaxTree> tree = parse_js(source);
    for (TSNode node : iter_nodes(tree->root())) {
        const std::string_view type = ts_node_type(node);
        if (type == "new_expression") {
            std::optional<TSNode> ctor = field_child(node, "constructor");
            if (!ctor) continue;
            const NodeList parts = member_expression_part_nodes(*ctor);
            // Exactly two parts are required, as in the model's test: `new Gio.Settings()`
            // matches, but `new imports.gi.Gio.Settings()` has four parts and does not.
            if (parts.size() == 2 && node_text_view(source, parts[0]) == "Gio" &&
                node_text_view(source, parts[1]) == "Settings")
                return true;
        } else if (type == "call_expression") {
            std::optional<TSNode> function = field_child(node, "function");
            if (function && last_part(source, *function) == "getSettings") return true;
        }
    }
    return false;
}

}  // namespace

bool is_schema_file_name(std::string_view name) { return name.ends_with(SCHEMA_FILE_SUFFIX); }

// "#!/bin/bash -e" splits into "/bin/bash" and "-e", and only the first word names the
// interpreter, giving "bash". Just `env` needs the later words.
std::optional<std::string> shebang_interpreter(std::string_view text) {
    const std::string_view line = first_line(text);
    if (!line.starts_with("#!")) return std::nullopt;
    const std::vector<std::string> words = split_words(line.substr(2));
    if (words.empty()) return std::nullopt;
    std::optional<std::string> command = final_component(words[0]);
    // An absent command also differs from "env", so a line such as "#!/usr/bin/" returns absent
    // here.
    if (command != "env") return command;
    return env_command(words);
}

// The collected pointers refer to elements of the extension's own list, which has to stay
// unchanged while the schemas are read.
ExtensionArtifactFact ExtensionArtifactFactBuilder::build(const ExtensionFactContext& ctx) const {
    const ExtensionModel& extension = ctx.extension;
    std::vector<const PackageFile*> schema_files;
    for (const PackageFile& file : extension.package_files)
        if (is_schema_file_name(file.path.filename().native())) schema_files.push_back(&file);

    ExtensionArtifactFact fact;
    for (const PackageFile& file : extension.package_files) observe_file(extension, file, fact.file_observations);
    fact.schema_observations = schema_observations(extension, schema_files);
    return fact;
}

// Returns at the first use found, so the costly parsing is reached only when no analysed file has
// one.
GSettingsUsageFact GSettingsUsageFactBuilder::build(const ExtensionFactContext& ctx) const {
    const ExtensionModel& extension = ctx.extension;
    // Analysed files first: their models answer without reading or parsing.
    for (const auto& [path, model] : extension.files)
        if (model_uses_gsettings(*model)) return {.uses_gsettings = true};
    for (const std::filesystem::path& path : extension.js_files) {
        // A reachable file without a model is not UTF-8.
        if (extension.files.count(path) || extension.entrypoint_contexts.count(path)) continue;
        // Text and tree are released after each file, so memory use follows the largest single
        // file and not their sum.
        std::optional<std::string> text = read_if_utf8(extension, path);
        if (text && source_uses_gsettings(*text)) return {.uses_gsettings = true};
    }
    return {};
}

}  // namespace tolvar
