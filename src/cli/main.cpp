// The tolvar command: one path in, one report out.

#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "analyzer/core.hpp"
#include "api_data/api_data.hpp"
#include "cli/report.hpp"

int main(int argc, char** argv) {
    // The platform API lists are loaded once, before anything else; without
    // them no analysis can be trusted.
    try {
        tolvar::api_data();
    } catch (const std::exception& e) {
        std::cerr << "tolvar: " << e.what() << "\n";
        return 1;
    }
    CLI::App app{"Static analysis for GNOME Shell extension packages", "tolvar"};
    std::string path;
    std::string format = "text";
    app.add_option("path", path, "Path to extension directory or ZIP archive")->required();
    app.add_option("--format", format)->check(CLI::IsMember({"json", "text"}))->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "usage: tolvar [-h] [--format {json,text}] path\n";
        std::cerr << "tolvar: error: " << e.what() << "\n";
        return 2;
    }

    std::string report;
    try {
        tolvar::AnalysisResult result = tolvar::analyze_path(path);
        report = format == "json" ? tolvar::render_json_report(result) : tolvar::render_text_report(result);
    } catch (const std::exception& e) {
        std::cerr << "tolvar: analysis failed: " << e.what() << "\n";
        return 1;
    }
    std::cout << report << std::flush;
    return 0;
}
