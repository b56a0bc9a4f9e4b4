// The tolvar command: one path in, one report out.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <CLI/CLI.hpp>

#include "analyzer/core.hpp"
#include "api_data/api_data.hpp"
#include "cli/report.hpp"

namespace {

// Writes the whole text to standard output and flushes it. A failed write
// (a full disk, a closed descriptor) is an error, never a silent success.
bool write_stdout(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) return true;
    const int error = errno;
    std::cerr << "tolvar: cannot write the report to standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
    return false;
}

// A standard descriptor the caller left closed would be handed to the next
// file the analysis opens. Each closed one is held by /dev/null instead: read
// only for standard output, so that writing the report still fails there.
void hold_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

// SIGTERM, SIGHUP and SIGINT end the program with status 128 + the signal
// after the temporary directory of a running analysis is removed. The
// signals are blocked here, before any other thread starts, so that every
// thread inherits the mask and only the waiting thread takes them: the
// removal runs there as ordinary code, not in a signal handler.
void end_on_termination_signals_without_leftovers() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&signals, signal);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    try {
        std::thread([signals] {
            int signal = 0;
            while (sigwait(&signals, &signal) != 0) {
            }
            tolvar::remove_temp_dirs_before_exit();
            _exit(128 + signal);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to take them: the signals keep their default action.
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    end_on_termination_signals_without_leftovers();
    hold_closed_standard_descriptors();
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
    app.add_option("path", path, "Path to extension directory or ZIP archive")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& value) { return value.empty() ? std::string("the path is empty") : std::string(); },
            "", "NONEMPTY"));
    app.add_option("--format", format)->check(CLI::IsMember({"json", "text"}))->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return write_stdout(app.help()) ? 0 : 1;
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
    return write_stdout(report) ? 0 : 1;
}
