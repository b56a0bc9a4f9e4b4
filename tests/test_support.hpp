#pragma once
// Small helpers shared by the tests: scratch directories, files, archives and
// running the tolvar binary.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/safety.hpp"

namespace tolvar::testing {

// A fresh directory under the system temporary location, removed on destruction.
class ScratchDir : public TempDir {
public:
    ScratchDir() : TempDir("tolvar-test") {}
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path() / rel; }
};

// The golden packages: the names of the folders under tests/fixtures that
// hold a package, sorted.
std::vector<std::string> fixture_names();

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Packs every regular file below `dir` (sorted) into a ZIP at `zip_path`.
void zip_directory(const std::filesystem::path& dir, const std::filesystem::path& zip_path);

// Writes a ZIP holding the given (name, content) members, deflated.
void write_zip(const std::filesystem::path& zip_path, const std::vector<std::pair<std::string, std::string>>& members);

// Sets an environment variable (or unsets it, for no value) for its
// lifetime, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Lowers this process's soft limit of open files for its lifetime.
class DescriptorLimit {
public:
    explicit DescriptorLimit(unsigned long soft_limit);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    unsigned long saved_soft_ = 0;
};

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};
// Where the binary's standard output goes: captured into `out`, a file
// opened for writing (such as /dev/full), or nowhere (the descriptor closed).
struct StdoutTarget {
    enum class Kind { CAPTURE, FILE, CLOSED } kind = Kind::CAPTURE;
    std::filesystem::path file;
};
// Starts the tolvar binary with the given arguments in `cwd`, its standard
// output going where `stdout_target` says (CAPTURE: to `out_path`) and its
// standard error to `err_path`; returns its process id.
int start_tolvar(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env, const std::filesystem::path& out_path,
                 const std::filesystem::path& err_path, const StdoutTarget& stdout_target = {});
// Runs the tolvar binary with the given arguments in `cwd`.
CommandResult run_tolvar(const std::vector<std::string>& args,
                         const std::filesystem::path& cwd = std::filesystem::current_path(),
                         const std::vector<std::pair<std::string, std::string>>& env = {},
                         const StdoutTarget& stdout_target = {});

// Names of entries in `dir` that begin with "tolvar-".
std::vector<std::string> tolvar_temp_entries(const std::filesystem::path& dir);

}  // namespace tolvar::testing

#include <ostream>

#include "models/render.hpp"
#include "models/value.hpp"

namespace tolvar {
// Readable values in test failure messages.
inline void PrintTo(const Value& value, std::ostream* os) { *os << render_value(value); }
}  // namespace tolvar

#include "models/records.hpp"

namespace tolvar {
inline void PrintTo(const Evidence& e, std::ostream* os) {
    *os << e.path << ":" << (e.line ? std::to_string(*e.line) : "-") << " " << (e.snippet ? *e.snippet : "<none>");
}
}  // namespace tolvar
