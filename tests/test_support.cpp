/*
 * Prepares files, archives and process settings for tests and runs the binary as a child process.
 * zip_directory collects file contents and hands them to write_zip; run_tolvar calls start_tolvar,
 * waits for the child and reads its output back from scratch files. ScopedEnv and DescriptorLimit
 * change the whole test process, and a child inherits that state at the fork, so they must be
 * alive when the binary is started.
 */
#include "test_support.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tolvar::testing {

namespace fs = std::filesystem;

std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(TOLVAR_FIXTURES_DIR))
        if (fs::is_directory(entry.path() / "package")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_zip(const fs::path& zip_path, const std::vector<std::pair<std::string, std::string>>& members) {
    int error = 0;
    zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : members) {
        // libzip keeps the buffer until zip_close; give it its own copy.
        void* copy = std::malloc(content.size() ? content.size() : 1);
        // An empty member still gets one byte, because malloc(0) may return null; the size given
        // to libzip stays 0.
        std::copy(content.begin(), content.end(), static_cast<char*>(copy));
        // The final 1 makes libzip release the buffer with free, so it has to come from malloc.
        zip_source_t* src = zip_source_buffer(z, copy, content.size(), 1);
        // libzip refuses control characters in a name flagged UTF-8; such a
        // name is stored as it is, unflagged.
        if (zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0 &&
            zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_GUESS | ZIP_FL_OVERWRITE) < 0) {
            // A failed add does not take the source, so the second try could use it again and it
            // must be freed here.
            zip_source_free(src);
            std::string reason = zip_strerror(z);
            zip_discard(z);
            throw std::runtime_error("zip_file_add failed: " + reason);
        }
    }
    if (zip_close(z) < 0) throw std::runtime_error("zip_close failed");
}

// Names are relative to dir with forward slashes: d/a/b.txt packed from d becomes a/b.txt. Empty
// directories leave no entry.
void zip_directory(const fs::path& dir, const fs::path& zip_path) {
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            members.emplace_back(entry.path().lexically_relative(dir).generic_string(), read_file(entry.path()));
    std::sort(members.begin(), members.end());
    write_zip(zip_path, members);
}

// saved_ stays empty when the variable was not set, so the destructor can tell that from a
// variable set to an empty string. The old value is copied before setenv or unsetenv can
// invalidate the pointer.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved_)
        setenv(name_.c_str(), saved_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

DescriptorLimit::DescriptorLimit(unsigned long soft_limit) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("getrlimit failed");
    saved_soft_ = limit.rlim_cur;
    // The hard limit stays as it was, so the destructor can raise the soft one again without
    // privileges.
    limit.rlim_cur = soft_limit;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

DescriptorLimit::~DescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = saved_soft_;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The caller must wait for the returned process. Only a failed fork throws; a failed setup step in
// the child shows up as exit status 127.
int start_tolvar(const std::vector<std::string>& args, const fs::path& cwd,
                 const std::vector<std::pair<std::string, std::string>>& env, const fs::path& out_path,
                 const fs::path& err_path, const StdoutTarget& stdout_target) {
    // What this process has buffered must not be written again by the child.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        const fs::path& out_file = stdout_target.kind == StdoutTarget::Kind::FILE ? stdout_target.file : out_path;
        if (!freopen(out_file.c_str(), "w", stdout) || !freopen(err_path.c_str(), "w", stderr)) _exit(127);
        // Closed after both files are open, since a file opened later could be given the free
        // descriptor 1.
        if (stdout_target.kind == StdoutTarget::Kind::CLOSED) close(STDOUT_FILENO);
        std::vector<char*> argv;
        std::string binary = TOLVAR_BINARY;
        argv.push_back(binary.data());
        // execv wants writable char pointers, so they point into copies, which must not change
        // afterwards.
        std::vector<std::string> copies = args;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

CommandResult run_tolvar(const std::vector<std::string>& args, const fs::path& cwd,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         const StdoutTarget& stdout_target) {
    ScratchDir scratch;
    fs::path out_path = scratch / "out", err_path = scratch / "err";
    pid_t pid = start_tolvar(args, cwd, env, out_path, err_path, stdout_target);
    int status = 0;
    waitpid(pid, &status, 0);
    CommandResult result;
    // A child ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (stdout_target.kind == StdoutTarget::Kind::CAPTURE) result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

std::vector<std::string> tolvar_temp_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // rfind with position 0 matches only at the start: tolvar-abc is kept, tolvar-test-abc is
        // skipped.
        if (name.rfind("tolvar-", 0) == 0 && name.rfind("tolvar-test-", 0) != 0) names.push_back(name);
    }
    return names;
}

}  // namespace tolvar::testing
