// The tolvar command: the process around run_command (signals, standard
// descriptors, the platform API data).

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "analyzer/core.hpp"
#include "api_data/api_data.hpp"
#include "cli/command.hpp"
#include "cli/options.hpp"

namespace {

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
    tolvar::ParsedCommandLine parsed = tolvar::parse_command_line(argc, argv);
    if (!parsed.command) {
        std::cerr << parsed.err;
        if (!parsed.out.empty() && !tolvar::write_stdout(parsed.out)) return 1;
        return parsed.exit_status;
    }
    return tolvar::run_command(*parsed.command, ::isatty(STDOUT_FILENO) == 1, std::getenv("NO_COLOR"));
}
