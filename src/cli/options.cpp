/*
 * Turns argv into a CommandLine, or into a text and an exit status when there is nothing to run.
 * CLI11 options are bound by reference to the fields of a local CommandLine, and the parser fills
 * them while checking each value by itself. Rules that span several options, and the lookup of the
 * rule id, follow once the parse has succeeded. The limit options go through parse_limit twice,
 * first to check the text and then to store the number.
 */
#include "cli/options.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>

#include <CLI/CLI.hpp>

#include "models/catalogue.hpp"

namespace tolvar {
namespace {

constexpr const char* USAGE =
    "usage: tolvar [options] PATH...\n"
    "       tolvar --list-rules [--format text|json] | --explain RULE-ID | --version\n";

constexpr const char* EXIT_STATUSES =
    "Exit status:\n"
    "  0  every report was written (whatever it holds)\n"
    "  1  an analysis failed (the reason goes to standard error) or a report could not be written\n"
    "  2  the command line was rejected\n"
    "  3  --fail-on: a finding has the given severity or a more serious one\n"
    "Sizes take plain bytes or a K, M or G suffix (powers of 1024).\n"
    "NO_COLOR in the environment turns off --color auto.";

// Holds no command, which is how the caller tells a rejection from a command to run; the usage
// text comes before the message.
ParsedCommandLine rejected(const std::string& message) {
    return ParsedCommandLine{std::nullopt, 2, {}, std::string(USAGE) + "tolvar: error: " + message + "\n"};
}

// A limit option: a whole decimal number from 1 to the largest 64-bit value;
// sizes also take a K, M or G suffix. The value is read here rather than by
// the parser's own integer options, which take octal and hexadecimal forms
// and turn an overflow into the largest value without a word.
void add_limit(CLI::App& app, const std::string& name, std::int64_t& field, const std::string& description, bool size) {
    // The dereference relies on the check below: CLI11 runs an option's validators before its
    // callback, so text that parse_limit refuses does not get here. `field` is captured by
    // reference and must outlive the parse.
    app.add_option_function<std::string>(
           name, [&field, size](const std::string& value) { field = *parse_limit(value, size); }, description)
        ->type_name(size ? "SIZE" : "N")
        ->default_str(std::to_string(field))
        ->check(CLI::Validator(
            [size](const std::string& value) {
                if (parse_limit(value, size)) return std::string();
                return "'" + value + "' is not a whole number from 1 to 9223372036854775807" +
                       (size ? " (with an optional K, M or G suffix)" : "");
            },
            "", "LIMIT"));
}

}  // namespace

const char* tolvar_version() { return TOLVAR_VERSION; }

// As a size, "2K" gives factor 1024 and digits "2", hence 2048; when `size` is false the K stays
// in the text and the value is refused.
std::optional<std::int64_t> parse_limit(std::string_view text, bool size) {
    std::int64_t factor = 1;
    if (size && !text.empty()) {
        switch (std::toupper(static_cast<unsigned char>(text.back()))) {
            case 'K': factor = std::int64_t{1} << 10; break;
            case 'M': factor = std::int64_t{1} << 20; break;
            case 'G': factor = std::int64_t{1} << 30; break;
            default: break;
        }
        // A lone "K" leaves nothing here and is refused below as empty.
        if (factor != 1) text.remove_suffix(1);
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character that is no digit, so the end test refuses "10KB",
    // where B is not a suffix and K stops the reading. It does take a minus sign, which leaves
    // "-5" to the lower bound.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < 1) return std::nullopt;
    // Divides instead of multiplying, as the product could overflow: for G the bound is
    // 8589934591, so 8589934592G is refused.
    if (number > std::numeric_limits<std::int64_t>::max() / factor) return std::nullopt;
    return number * factor;
}

int severity_rank(const std::string& severity) {
    if (severity == "error") return 3;
    if (severity == "warning") return 2;
    if (severity == "manual_review") return 1;
    // Ranks below the severities --fail-on accepts, so an unknown one does not meet the threshold.
    return 0;
}

bool use_color(ColorMode mode, bool stdout_is_terminal, const char* no_color) {
    switch (mode) {
        case ColorMode::ALWAYS: return true;
        case ColorMode::NEVER: return false;
        case ColorMode::AUTO: return stdout_is_terminal && (no_color == nullptr || *no_color == '\0');
    }
    return false;
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine command;
    CLI::App app{"Static analysis for GNOME Shell extension packages", "tolvar"};
    app.footer(EXIT_STATUSES);

    CLI::Option* paths =
        app.add_option("path", command.paths, "Extension directories or ZIP archives, reported in this order")
            ->type_name("PATH")
            ->check(CLI::Validator(
                [](const std::string& value) {
                    return value.empty() ? std::string("the path is empty") : std::string();
                },
                "", "NONEMPTY"));
    const std::map<std::string, OutputFormat> formats{
        {"text", OutputFormat::TEXT}, {"json", OutputFormat::JSON}, {"sarif", OutputFormat::SARIF}};
    // The transformer maps the word to its enum value and refuses words outside the map. Its own
    // description is blanked, leaving type_name to list the choices in the help.
    app.add_option("--format", command.format,
                   "text: a report for people; json: one JSON document (JSON Lines for several paths); "
                   "sarif: one SARIF 2.1.0 log")
        ->transform(CLI::CheckedTransformer(formats).description(""))
        ->type_name("text|json|sarif")
        ->default_str("text");
    app.add_option("--fail-on", command.fail_on,
                   "After the reports, exit with status 3 when a finding has this severity or a more serious one")
        ->check(CLI::IsMember({"error", "warning", "manual_review"}).description(""))
        ->type_name("error|warning|manual_review");
    const std::map<std::string, ColorMode> colors{
        {"auto", ColorMode::AUTO}, {"always", ColorMode::ALWAYS}, {"never", ColorMode::NEVER}};
    app.add_option("--color", command.color, "Colour the text report (auto: on a terminal, unless NO_COLOR is set)")
        ->transform(CLI::CheckedTransformer(colors).description(""))
        ->type_name("auto|always|never")
        ->default_str("auto");

    add_limit(app, "--max-files", command.limits.max_files, "Most files one package may hold", false);
    add_limit(app, "--max-file-size", command.limits.max_file_size_bytes, "Largest file read", true);
    add_limit(app, "--max-total-size", command.limits.max_total_file_bytes, "Most bytes read from one package", true);
    add_limit(app, "--max-zip-members", command.limits.max_zip_members, "Most members of an archive", false);
    add_limit(app, "--max-zip-size", command.limits.max_zip_uncompressed_bytes, "Largest uncompressed archive", true);
    add_limit(app, "--max-zip-ratio", command.limits.max_zip_compression_ratio,
              "Highest compression ratio of an archive member", false);

    CLI::Option* list = app.add_flag("--list-rules", command.list_rules, "List the rule catalogue and exit");
    CLI::Option* explain =
        app.add_option("--explain", command.explain, "Explain one rule and exit")->type_name("RULE-ID");
    CLI::Option* version = app.add_flag("--version", command.version, "Print the version and exit");
    for (CLI::Option* info : {list, explain, version}) {
        // Rejects `tolvar --version DIR` as well as two of these options together.
        info->excludes(paths);
        for (CLI::Option* other : {list, explain, version})
            if (other != info) info->excludes(other);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler has to come first; otherwise --help
        // would end as a rejection with status 2.
        return ParsedCommandLine{std::nullopt, 0, app.help(), {}};
    } catch (const CLI::ParseError& e) {
        return rejected(e.what());
    }

    if (command.explain) {
        std::string id = *command.explain;
        // Makes the lookup ignore case; the error below still quotes the id as typed.
        for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!RULES.contains(id))
            return rejected("unknown rule id '" + *command.explain + "'; `tolvar --list-rules` lists the rule ids");
        command.explain = id;
    }
    const bool rule_docs = command.list_rules || command.explain;
    if (rule_docs && command.format == OutputFormat::SARIF)
        return rejected("--list-rules and --explain print text or json");
    // Checked here rather than by the parser, because paths are needed only when none of the three
    // information options is given.
    if (!rule_docs && !command.version && command.paths.empty()) return rejected("a PATH is required");
    // The options in `app` refer to the fields of `command`, so it can be moved out only now that
    // parsing is over.
    return ParsedCommandLine{std::move(command), 0, {}, {}};
}

}  // namespace tolvar
