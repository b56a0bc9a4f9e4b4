// The benchmark: the time and peak memory of whole analyses against the
// parsing floor (reading and parsing every JavaScript file once), on
// generated packages of several sizes and on the hostile shapes; then one
// call of the tolvar command over twenty packages against one call each.
//
//     tolvar_bench [--quick] [--only NAME]...
//     tolvar_bench --write NAME DIR     (one case's package, for profiling)
//     tolvar_bench --child analyze|floor PATH REPEATS
//
// Every measurement runs in a fresh child process (this program started
// again with --child), so that its peak resident memory is its own and no
// case warms caches for another. Generated packages live in a temporary
// directory that is removed at the end.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyzer/core.hpp"
#include "analyzer/parallel.hpp"
#include "analyzer/safety.hpp"
#include "api_data/api_data.hpp"
#include "ast/syntax.hpp"
#include "package_generator.hpp"

namespace fs = std::filesystem;
using namespace tolvar;
using namespace tolvar::bench;

namespace {

using Clock = std::chrono::steady_clock;

// The fastest of the runs: the machine may be shared, and other work only
// ever adds time, so the minimum is the closest to the case's own cost.
double fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// ---- child side: one kind of measurement on one path -------------------

// The process's peak resident memory in KiB, as the kernel counts it for the
// program now running. (A parent's rusage would count a forked child from the
// parent's own size at the fork.)
long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Processor time (user and system, every thread) the process has used so far.
double process_cpu_ms() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int run_child(const std::string& kind, const fs::path& path, int repeats) {
    api_data();  // start-up work, as the command does before any analysis
    std::vector<double> times;
    std::vector<double> cpu_times;
    std::string detail;
    long first_run_peak_kib = 0;
    for (int i = 0; i < repeats; ++i) {
        const double cpu_start = process_cpu_ms();
        auto start = Clock::now();
        if (kind == "analyze") {
            AnalysisResult result = analyze_path(path, PathMode::EMBEDDED);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            cpu_times.push_back(process_cpu_ms() - cpu_start);
            const Value* files = result.artifacts.find("js_file_count");
            detail = std::to_string(files ? *files->as_integer().to_int64() : -1) + " " +
                     std::to_string(result.findings.size());
        } else {
            // The floor: every JavaScript file read and parsed once; the trees
            // are kept until the end, as an analysis keeps them, and then
            // released, as an analysis must release them before it returns.
            AnalysisLimits limits;
            std::vector<fs::path> js;
            const fs::path root = fs::canonical(path);
            for (const auto& file : walk_regular_files(root, limits)) {
                auto ext = file.extension();
                if (ext == ".js" || ext == ".mjs") js.push_back(file);
            }
            std::sort(js.begin(), js.end());
            // Files are read and parsed side by side, as an analysis does.
            std::vector<std::pair<std::string, std::unique_ptr<SyntaxTree>>> parsed(js.size());
            parallel_for(js.size(), [&](std::size_t i) {
                std::string text = read_text_with_limit(root, js[i], limits);
                auto tree = parse_js(text);
                parsed[i] = {std::move(text), std::move(tree)};
            });
            const std::size_t files = parsed.size();
            parsed.clear();
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            cpu_times.push_back(process_cpu_ms() - cpu_start);
            detail = std::to_string(files) + " 0";
        }
        // The peak is read after the first run: the allocator keeps freed
        // memory per thread, and a later run whose threads land on other
        // arenas would add its own peak to what the first one kept.
        if (i == 0) first_run_peak_kib = peak_resident_kib();
    }
    std::printf("%.3f %.3f %ld %s\n", fastest(times), fastest(cpu_times), first_run_peak_kib, detail.c_str());
    return 0;
}

// ---- parent side ---------------------------------------------------------

struct Measurement {
    bool ok = false;
    double ms = 0;      // wall time
    double cpu_ms = 0;  // processor time, user and system
    long peak_kib = 0;
    long js_files = 0;
    long findings = 0;
    std::string error;
};

Measurement measure(const std::string& kind, const fs::path& path, int repeats) {
    Measurement m;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        m.error = "pipe failed";
        return m;
    }
    pid_t pid = fork();
    if (pid < 0) {
        m.error = "fork failed";
        return m;
    }
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::string repeat_text = std::to_string(repeats);
        execl("/proc/self/exe", "tolvar_bench", "--child", kind.c_str(), path.c_str(), repeat_text.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string output;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        m.error = WIFSIGNALED(status) ? std::string("killed by signal ") + std::to_string(WTERMSIG(status))
                                      : "exit status " + std::to_string(WEXITSTATUS(status));
        return m;
    }
    std::istringstream in(output);
    if (in >> m.ms >> m.cpu_ms >> m.peak_kib >> m.js_files >> m.findings)
        m.ok = true;
    else
        m.error = "no result";
    return m;
}

// The faster of two measurements of the same thing (in wall and in processor
// time apart), with the higher peak; a failed one stands for both.
Measurement faster(const Measurement& a, const Measurement& b) {
    if (!a.ok) return a;
    if (!b.ok) return b;
    Measurement best = a;
    best.ms = std::min(a.ms, b.ms);
    best.cpu_ms = std::min(a.cpu_ms, b.cpu_ms);
    best.peak_kib = std::max(a.peak_kib, b.peak_kib);
    return best;
}

struct Case {
    std::string name;
    std::function<GeneratedPackage()> make;
    bool zip = false;
    int repeats = 1;
};

// Shapes where a little input would be multiplied: constants that double,
// legacy chains into a deep folder, import() patterns repeated over many
// modules, one finding with many pieces of evidence.
std::vector<Case> amplifying_cases(bool quick) {
    const int repeats = quick ? 1 : 3;
    auto scale = [quick](std::size_t n) { return quick ? std::max<std::size_t>(n / 10, 1) : n; };
    return {
        {"doubling-consts-26", [] { return doubling_constants_package(26); }, false, repeats},
        {"doubling-consts-40", [] { return doubling_constants_package(40); }, false, repeats},
        {"reverse-sum-20k", [=] { return reverse_sum_package(scale(20000)); }, false, repeats},
        {"legacy-deep-1000x100", [=] { return deep_legacy_imports_package(scale(1000), 100); }, true, repeats},
        {"legacy-deep-1000x2000", [=] { return deep_legacy_imports_package(scale(1000), scale(2000)); }, false,
         repeats},
        {"import-fanout-60k", [=] { return fanout_imports_package(scale(4998), scale(60000)); }, false, repeats},
        {"import-unmatched-100k", [=] { return unmatched_imports_package(scale(4998), scale(100000)); }, false,
         repeats},
        {"import-distinct-100k", [=] { return distinct_imports_package(scale(4998), scale(100000)); }, false, repeats},
        {"run-dispose-50k", [=] { return repeated_findings_package(scale(50000)); }, false, repeats},
        {"run-dispose-100k", [=] { return repeated_findings_package(scale(100000)); }, false, repeats},
        {"run-dispose-150k", [=] { return repeated_findings_package(scale(150000)); }, false, repeats},
    };
}

// Dense code at the size limits: one file of calls at the largest file size,
// and as many such files as the total size allows.
void add_dense_cases(std::vector<Case>& cases, bool quick) {
    AnalysisLimits limits;
    const std::size_t largest = static_cast<std::size_t>(limits.max_file_size_bytes) / (quick ? 10 : 1);
    const std::size_t total = static_cast<std::size_t>(limits.max_total_file_bytes) / (quick ? 10 : 1);
    cases.push_back(
        {"dense-calls-10MB", [=] { return dense_calls_package(1, largest + 4096, largest); }, false, quick ? 1 : 3});
    cases.push_back({"dense-calls-50MB", [=] { return dense_calls_package(5, total, largest); }, false, 1});
}

std::vector<Case> all_cases(bool quick) {
    const int small = quick ? 1 : 9;
    const int medium = quick ? 1 : 3;
    auto realistic = [](std::size_t files, ModuleStyle style) {
        return
            [=] { return realistic_package({.js_files = files, .bytes_per_file = 4096, .style = style, .seed = 7}); };
    };
    auto scale = [quick](std::size_t n) { return quick ? std::max<std::size_t>(n / 10, 1) : n; };
    std::vector<Case> cases{
        {"es-10-files", realistic(10, ModuleStyle::ES_MODULES), true, small},
        {"es-100-files", realistic(100, ModuleStyle::ES_MODULES), true, small},
        {"es-1000-files", realistic(1000, ModuleStyle::ES_MODULES), true, medium},
        {"legacy-100-files", realistic(100, ModuleStyle::LEGACY), true, small},
        {"minified-2MB", [] { return minified_package(2 * 1024 * 1024, 11); }, true, medium},
        {"member-chain-200k", [=] { return long_member_chain_package(scale(200000)); }, false, medium},
        {"nested-calls-100k", [=] { return nested_calls_package(scale(100000)); }, false, medium},
        {"nested-arrays-100k", [=] { return nested_arrays_package(scale(100000)); }, false, medium},
        {"nested-subscripts-100k", [=] { return nested_subscripts_package(scale(100000)); }, false, medium},
        {"reverse-consts-50k", [=] { return reverse_constants_package(scale(50000)); }, false, medium},
        {"legacy-chain-20k", [=] { return legacy_imports_chain_package(scale(20000)); }, false, medium},
        {"reverse-classes-20k", [=] { return reverse_class_chain_package(scale(20000)); }, false, medium},
        {"module-chain-4999", [=] { return module_chain_package(scale(4999)); }, false, medium},
        {"entry-methods-100k", [=] { return entry_methods_package(scale(100000)); }, false, medium},
    };
    for (auto& c : amplifying_cases(quick)) cases.push_back(std::move(c));
    AnalysisLimits limits;
    cases.push_back({"at-all-limits",
                     [=] {
                         std::size_t files = quick ? limits.max_files / 10 : limits.max_files;
                         std::size_t total = quick ? limits.max_total_file_bytes / 10 : limits.max_total_file_bytes;
                         std::size_t largest = quick ? limits.max_file_size_bytes / 10 : limits.max_file_size_bytes;
                         return limits_package(files, total, largest, 13);
                     },
                     true, 1});
    add_dense_cases(cases, quick);
    return cases;
}

std::string format_ms(const Measurement& m) {
    if (!m.ok) return "FAILED";
    char text[32];
    std::snprintf(text, sizeof text, m.ms < 10 ? "%.2f" : "%.0f", m.ms);
    return text;
}

std::string format_mib(const Measurement& m) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", m.peak_kib / 1024.0);
    return text;
}

std::string format_ratio(const Measurement& a, const Measurement& floor) {
    if (!a.ok || !floor.ok || floor.ms <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a.ms / floor.ms);
    return text;
}

std::string format_cpu_ratio(const Measurement& a, const Measurement& floor) {
    if (!a.ok || !floor.ok || floor.cpu_ms <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a.cpu_ms / floor.cpu_ms);
    return text;
}

// ---- several packages: one call over all against one call each ---------

// Twenty packages of realistic, mixed sizes (2 to 60 JavaScript files of 2 to
// 8 KB, ES-module and legacy), every third one an archive.
std::vector<fs::path> write_batch_packages(const fs::path& dir) {
    static constexpr std::size_t FILES[] = {2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 36, 40, 45, 50, 55, 60};
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < std::size(FILES); ++i) {
        const RealisticPackageSpec spec{.js_files = FILES[i],
                                        .bytes_per_file = 2048 + (i * 2731) % 6144,
                                        .style = i % 2 == 0 ? ModuleStyle::ES_MODULES : ModuleStyle::LEGACY,
                                        .seed = 100 + i};
        const GeneratedPackage package = realistic_package(spec);
        const fs::path path = dir / ("package-" + std::to_string(i));
        if (i % 3 == 2) {
            write_package_zip(package, path.string() + ".zip");
            paths.emplace_back(path.string() + ".zip");
        } else {
            write_package_directory(package, path);
            paths.push_back(path);
        }
    }
    return paths;
}

// The wall time and the processor time (user and system) of a command, in
// milliseconds; negative when it failed.
struct CommandTime {
    double wall_ms = -1;
    double cpu_ms = -1;
};

// Runs the tolvar command with the arguments, its reports thrown away.
CommandTime time_command(const fs::path& tolvar, const std::vector<std::string>& args) {
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(tolvar.c_str())};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(tolvar.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            ms(usage.ru_utime) + ms(usage.ru_stime)};
}

// The fastest of `repeats` runs of one `tolvar --format json` call over every
// package, against the fastest sum of one call per package (each a process
// of its own, as a queue that starts one per upload has it), in wall time
// and in processor time. Both use the tolvar command built beside this
// program.
bool run_batch_case(const fs::path& work, int repeats) {
    const fs::path tolvar = fs::canonical("/proc/self/exe").parent_path() / "tolvar";
    const std::vector<fs::path> packages = write_batch_packages(work / "batch");
    std::vector<std::string> all = {"--format", "json"};
    for (const auto& path : packages) all.push_back(path.string());
    std::vector<double> batch_wall, batch_cpu, each_wall, each_cpu;
    for (int r = 0; r < repeats; ++r) {
        const CommandTime batch = time_command(tolvar, all);
        CommandTime each{0, 0};
        for (const auto& path : packages) {
            const CommandTime one = time_command(tolvar, {"--format", "json", path.string()});
            if (one.wall_ms < 0 || each.wall_ms < 0) {
                each = {};
                continue;
            }
            each.wall_ms += one.wall_ms;
            each.cpu_ms += one.cpu_ms;
        }
        if (batch.wall_ms < 0 || each.wall_ms < 0) {
            std::printf("batch-20: FAILED (%s)\n", tolvar.c_str());
            return false;
        }
        batch_wall.push_back(batch.wall_ms);
        batch_cpu.push_back(batch.cpu_ms);
        each_wall.push_back(each.wall_ms);
        each_cpu.push_back(each.cpu_ms);
    }
    std::printf(
        "\nbatch-20: %zu packages (2 to 60 JavaScript files, every third a ZIP)\n"
        "  wall time: one call %.0f ms, one call per package %.0f ms in all (%.2f times)\n"
        "  processor time: one call %.0f ms, one call per package %.0f ms in all (%.2f times)\n",
        packages.size(), fastest(batch_wall), fastest(each_wall), fastest(each_wall) / fastest(batch_wall),
        fastest(batch_cpu), fastest(each_cpu), fastest(each_cpu) / fastest(batch_cpu));
    return true;
}

// Writes one case's package (directory, and archive beside it when the case
// has one) for profiling it by hand.
int write_case(const std::string& name, const fs::path& dir) {
    for (const auto& c : all_cases(false)) {
        if (c.name != name) continue;
        GeneratedPackage package = c.make();
        write_package_directory(package, dir);
        if (c.zip) write_package_zip(package, fs::path(dir.string() + ".zip"));
        return 0;
    }
    std::cerr << "tolvar_bench: no case named " << name << "\n";
    return 2;
}

int run_parent(bool quick, const std::vector<std::string>& only) {
    char pattern[] = "/tmp/tolvar-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::cerr << "tolvar_bench: cannot create a temporary directory\n";
        return 1;
    }
    const fs::path work(pattern);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};

    std::printf("%-22s %5s %7s %9s %9s %9s %6s %6s %6s %8s %8s %9s %8s\n", "case", "js", "js MiB", "dir ms", "zip ms",
                "floor ms", "ratio", "cpu", "zip/fl", "dir MiB", "zip MiB", "floor MiB", "findings");
    bool failed = false;
    for (const auto& c : all_cases(quick)) {
        if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
        const fs::path dir = work / c.name / "package";
        const fs::path archive = work / c.name / "package.zip";
        double js_mib = 0;
        {
            GeneratedPackage package = c.make();
            js_mib = javascript_bytes(package) / (1024.0 * 1024.0);
            write_package_directory(package, dir);
            if (c.zip) write_package_zip(package, archive);
        }
        Measurement floor = measure("floor", dir, c.repeats);
        Measurement on_dir = measure("analyze", dir, c.repeats);
        Measurement on_zip;
        if (c.zip) on_zip = measure("analyze", archive, c.repeats);
        // A case run several times is measured in a second round, floor and
        // analyses in turn again: the first floor runs just after the package
        // was written, while the system may still be busy writing it out.
        if (c.repeats > 1) {
            floor = faster(floor, measure("floor", dir, c.repeats));
            on_dir = faster(on_dir, measure("analyze", dir, c.repeats));
            if (c.zip) on_zip = faster(on_zip, measure("analyze", archive, c.repeats));
        }
        std::printf("%-22s %5ld %7.2f %9s %9s %9s %6s %6s %6s %8s %8s %9s %8s\n", c.name.c_str(), on_dir.js_files,
                    js_mib, format_ms(on_dir).c_str(), c.zip ? format_ms(on_zip).c_str() : "-",
                    format_ms(floor).c_str(), format_ratio(on_dir, floor).c_str(),
                    format_cpu_ratio(on_dir, floor).c_str(), c.zip ? format_ratio(on_zip, floor).c_str() : "-",
                    format_mib(on_dir).c_str(), c.zip ? format_mib(on_zip).c_str() : "-", format_mib(floor).c_str(),
                    on_dir.ok ? std::to_string(on_dir.findings).c_str() : "-");
        for (const auto* m : {&floor, &on_dir, &on_zip})
            if (!m->error.empty()) {
                std::printf("  %s: %s\n", c.name.c_str(), m->error.c_str());
                failed = true;
            }
        std::fflush(stdout);
        std::error_code ec;
        fs::remove_all(work / c.name, ec);
    }
    if (only.empty() || std::find(only.begin(), only.end(), "batch-20") != only.end())
        failed = !run_batch_case(work, quick ? 1 : 5) || failed;
    std::printf(
        "\nms: fastest wall time of one call over the case's runs (in two rounds of floor and analyses in turn for a "
        "case run several times); ratio: analysis of the directory / floor (reading "
        "and parsing every JavaScript file once, then releasing the trees), in wall time; cpu: the same in processor "
        "time (user and system, fastest run); MiB: peak resident memory of the measuring process.\n");
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 4 && args[0] == "--child") return run_child(args[1], args[2], std::stoi(args[3]));
        if (args.size() == 3 && args[0] == "--write") return write_case(args[1], args[2]);
        bool quick = false;
        std::vector<std::string> only;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--quick") {
                quick = true;
            } else if (args[i] == "--only" && i + 1 < args.size()) {
                only.push_back(args[++i]);
            } else {
                std::cerr << "usage: tolvar_bench [--quick] [--only CASE]... | --write CASE DIR\n";
                return 2;
            }
        }
        return run_parent(quick, only);
    } catch (const std::exception& e) {
        std::cerr << "tolvar_bench: " << e.what() << "\n";
        return 1;
    }
}
