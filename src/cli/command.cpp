/*
 * Carries out one parsed command line and reduces it to an exit status. Version and rule texts are
 * rendered and written at once; otherwise analyze_packages feeds outcomes to a callback that
 * updates the failure, write and severity flags held in run_command. Text and JSON go out package
 * by package, while SARIF results are collected for a single log written at the end. The flags
 * have no lock of their own and rely on the callback calls not overlapping.
 */
#include "cli/command.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include "analyzer/driver.hpp"
#include "cli/batch.hpp"
#include "cli/report.hpp"
#include "cli/rule_docs.hpp"
#include "cli/sarif.hpp"

namespace tolvar {
namespace {}  // namespace

bool write_stdout(std::string_view text) {
    // Cleared so that a value left by an earlier call is not printed as the reason; if it is still
    // 0 after the failure, the message gives no reason.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) return true;
    const int error = errno;
    std::cerr << "tolvar: cannot write the report to standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
    return false;
}

namespace {

int show_rule_docs(const CommandLine& command) {
    const std::set<RuleCode> reported = reported_rule_codes(registered_rules());
    const bool json = command.format == OutputFormat::JSON;
    if (command.list_rules) return write_stdout(render_rule_list(reported, json)) ? 0 : 1;
    bool is_reported = false;
    for (RuleCode code : reported) is_reported = is_reported || rule_id(code) == *command.explain;
    // at() finds the id because parse_command_line turned away unknown ones and stored the
    // upper-case spelling.
    return write_stdout(render_rule_explanation(RULES.at(*command.explain), is_reported, json)) ? 0 : 1;
}

bool meets_fail_on(const AnalysisResult& result, const std::optional<std::string>& fail_on) {
    if (!fail_on) return false;
    // For `warning` the threshold is 2, so errors (3) and warnings (2) meet it and manual_review
    // (1) does not.
    const int threshold = severity_rank(*fail_on);
    for (const Finding& finding : result.findings)
        if (severity_rank(finding.severity) >= threshold) return true;
    return false;
}

}  // namespace

int run_command(const CommandLine& command, bool stdout_is_terminal, const char* no_color) {
    if (command.version) return write_stdout(render_version()) ? 0 : 1;
    if (command.list_rules || command.explain) return show_rule_docs(command);

    const bool several = command.paths.size() > 1;
    const bool color = use_color(command.color, stdout_is_terminal, no_color);
    bool failed = false;
    bool written = true;
    bool gate = false;
    bool first_report = true;
    std::vector<AnalysisResult> sarif_runs;
    analyze_packages(command.paths, command.limits, 0, [&](std::size_t index, PackageOutcome outcome) {
        if (!outcome.result) {
            failed = true;
            if (several)
                std::cerr << "tolvar: analysis of " << command.paths[index] << " failed: " << outcome.error << "\n";
            else
                std::cerr << "tolvar: analysis failed: " << outcome.error << "\n";
            return;
        }
        const AnalysisResult& result = *outcome.result;
        // Must come before the switch: the SARIF case moves the result out from under this
        // reference.
        gate = gate || meets_fail_on(result, command.fail_on);
        switch (command.format) {
            case OutputFormat::SARIF: sarif_runs.push_back(std::move(*outcome.result)); return;
            case OutputFormat::JSON:
                // After a failed write later reports are skipped, but the remaining packages are
                // still analysed and their failures still named.
                if (written) written = write_stdout(several ? render_json_line(result) : render_json_report(result));
                return;
            case OutputFormat::TEXT:
                if (!written) return;
                std::string text = render_text_report(result, color);
                if (several)
                    text = (first_report ? "" : "\n") + render_text_report_header(command.paths[index]) + "\n" + text;
                first_report = false;
                written = write_stdout(text);
                return;
        }
    });
    // With no successful package there is no run to log and nothing is written; `failed` already
    // gives status 1.
    if (command.format == OutputFormat::SARIF && !sarif_runs.empty())
        written = write_stdout(render_sarif_log(sarif_runs));
    if (failed || !written) return 1;
    return gate ? 3 : 0;
}

}  // namespace tolvar
