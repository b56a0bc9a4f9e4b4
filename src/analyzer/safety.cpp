#include "analyzer/safety.hpp"

#include "models/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "models/render.hpp"
#include "models/value.hpp"

namespace tolvar {

namespace fs = std::filesystem;

namespace {

// Sizes from a central directory are untrusted 64-bit values; sums and
// products of them are kept in 128 bits so that nothing wraps around.
using Wide = unsigned __int128;

// A non-negative quantity compared with a limit; a negative limit admits nothing.
bool over(Wide value, std::int64_t limit) { return limit < 0 || value > static_cast<Wide>(limit); }

std::string shown(std::string_view name) { return render_value(Value(name)); }

std::string errno_text(int error) { return std::strerror(error); }

// An owned file descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The stored name of an entry: UTF-8 when the entry's language-encoding flag
// is set, code page 437 otherwise; a NUL ends it.
std::string member_name(zip_t* archive, zip_uint64_t index) {
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!name) throw ReadError("Cannot read the name of archive entry " + std::to_string(index) + ": " +
                               zip_strerror(archive));
    return name;
}

bool is_unsafe_name(std::string_view name) {
    if (name.starts_with('/')) return true;
    auto parts = split_on(name, '/');
    return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

bool is_symlink_entry(zip_t* archive, zip_uint64_t index, const std::string& name) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
        throw ReadError("Cannot read the attributes of archive member " + shown(name) + ": " + zip_strerror(archive));
    return ((attributes >> 16) & 0xF000) == 0xA000;
}

zip_stat_t member_stat(zip_t* archive, zip_uint64_t index, const std::string& name) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        !(st.valid & ZIP_STAT_COMP_SIZE))
        throw ReadError("Cannot read the sizes of archive member " + shown(name) + ": " + zip_strerror(archive));
    return st;
}

zip_uint64_t entry_count(zip_t* archive) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) throw ReadError("Cannot read the archive's entries");
    return static_cast<zip_uint64_t>(count);
}

// Opens (creating when missing) the directory `component` below `parent`,
// never following a link and never accepting a non-directory.
Fd open_child_directory(int parent, const std::string& component, const std::string& member) {
    bool created = ::mkdirat(parent, component.c_str(), 0755) == 0;
    if (!created && errno != EEXIST)
        throw ReadError("Cannot extract archive member " + shown(member) + ": " + errno_text(errno));
    Fd dir(::openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid())
        throw ReadError("Cannot extract archive member " + shown(member) + ": " + shown(component) +
                        " is not a directory in the extracted package");
    if (created) ::fchmod(dir.get(), 0755);
    return dir;
}

void write_all(int fd, const char* data, std::size_t size, const std::string& member) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ReadError("Cannot extract archive member " + shown(member) + ": " + errno_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Copies one member's bytes into `leaf` below `parent`. At most the declared
// size is written: a member whose data runs on is rejected, whatever its
// compressed stream claims.
void extract_member(zip_t* archive, zip_uint64_t index, int parent, const std::string& leaf,
                    const std::string& name) {
    const zip_uint64_t declared = member_stat(archive, index, name).size;
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) throw ReadError("Cannot extract archive member " + shown(name) + ": " + zip_strerror(archive));

    Fd out(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) throw ReadError("Cannot extract archive member " + shown(name) + ": " + errno_text(errno));
    ::fchmod(out.get(), 0644);

    std::array<char, 1 << 16> buffer;
    zip_uint64_t written = 0;
    while (true) {
        // Asking for one byte past the declared size detects a member that runs on.
        zip_uint64_t want = std::min<zip_uint64_t>(buffer.size(), declared - written + 1);
        zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
        if (n < 0)
            throw ReadError("Cannot extract archive member " + shown(name) + ": " + zip_file_strerror(file.get()));
        if (n == 0) break;
        if (static_cast<zip_uint64_t>(n) > declared - written)
            throw ReadError("Cannot extract archive member " + shown(name) + ": data exceeds the declared size");
        write_all(out.get(), buffer.data(), static_cast<std::size_t>(n), name);
        written += static_cast<zip_uint64_t>(n);
    }
    if (written != declared)
        throw ReadError("Cannot extract archive member " + shown(name) + ": data is shorter than the declared size");
}

// The last component of a path, ignoring trailing separators.
std::string last_component(const fs::path& path) {
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    std::size_t slash = text.rfind('/');
    return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

std::string file_size_message(const fs::path& path) {
    return "File " + shown(last_component(path)) + " exceeds file size limit.";
}

// The names in one directory (no "." or ".."), in byte order. The directory
// itself is opened without following a link.
std::vector<std::string> sorted_names(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) throw ReadError("Cannot list directory " + dir.string() + ": " + errno_text(errno));
    DIR* stream = ::fdopendir(fd.get());
    if (!stream) throw ReadError("Cannot list directory " + dir.string() + ": " + errno_text(errno));
    fd.release();  // the stream owns the descriptor from here on
    std::unique_ptr<DIR, int (*)(DIR*)> guard(stream, ::closedir);

    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0) throw ReadError("Cannot list directory " + dir.string() + ": " + errno_text(errno));
    std::sort(names.begin(), names.end());
    return names;
}

bool lies_inside(const fs::path& path, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

std::string read_error(const fs::path& path, int error) { return "Cannot read " + path.string() + ": " + errno_text(error); }

// Strict UTF-8 as the standard defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequences. Returns the offset of the
// first bad byte, or npos.
std::size_t invalid_utf8_offset(std::string_view bytes) {
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        utf8proc_int32_t code_point = 0;
        utf8proc_ssize_t n = utf8proc_iterate(data + i, static_cast<utf8proc_ssize_t>(bytes.size() - i), &code_point);
        if (n <= 0) return i;
        i += static_cast<std::size_t>(n);
    }
    return std::string_view::npos;
}

// CR LF and lone CR become LF, in place.
void normalise_line_ends(std::string& text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            c = '\n';
        }
        text[out++] = c;
    }
    text.resize(out);
}

}  // namespace

void ArchiveCloser::operator()(zip_t* archive) const { zip_discard(archive); }

Archive open_archive(const fs::path& input) {
    int error = 0;
    Archive archive(zip_open(input.c_str(), ZIP_RDONLY, &error));
    if (archive) return archive;
    if (error == ZIP_ER_NOZIP || error == ZIP_ER_NOENT || error == ZIP_ER_OPEN || error == ZIP_ER_READ ||
        error == ZIP_ER_SEEK)
        throw InvalidInputError("Unsupported input: " + input.string());
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string reason = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw ReadError("Cannot open archive " + input.string() + ": " + reason);
}

void validate_archive(zip_t* archive, const AnalysisLimits& limits) {
    const zip_uint64_t count = entry_count(archive);
    if (over(count, limits.max_zip_members))
        throw AnalysisLimitError("Archive contains too many entries (" + std::to_string(count) + " > " +
                                 std::to_string(limits.max_zip_members) + ").");

    Wide total = 0;
    for (zip_uint64_t index = 0; index < count; ++index) {
        const std::string name = member_name(archive, index);
        if (is_unsafe_name(name)) throw AnalysisLimitError("Archive contains unsafe path " + shown(name) + ".");
        if (is_symlink_entry(archive, index, name))
            throw AnalysisLimitError("Archive contains symlink entry " + shown(name) + ".");
        if (name.ends_with('/')) continue;

        const zip_stat_t st = member_stat(archive, index, name);
        if (over(st.size, limits.max_file_size_bytes))
            throw AnalysisLimitError("Archive member " + shown(name) + " exceeds file size limit.");
        total += st.size;
        if (over(total, limits.max_zip_uncompressed_bytes))
            throw AnalysisLimitError("Archive exceeds uncompressed size limit.");
        if (st.comp_size == 0) {
            if (st.size > 0) throw AnalysisLimitError("Archive member " + shown(name) + " has invalid compression ratio.");
            continue;
        }
        // size / comp_size > limit, compared exactly.
        const std::int64_t ratio_limit = limits.max_zip_compression_ratio;
        if (ratio_limit < 0 || static_cast<Wide>(st.size) > static_cast<Wide>(ratio_limit) * st.comp_size)
            throw AnalysisLimitError("Archive member " + shown(name) + " exceeds compression ratio limit.");
    }
}

void extract_archive(zip_t* archive, const fs::path& destination) {
    Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        throw ReadError("Cannot open extraction directory " + destination.string() + ": " + errno_text(errno));

    const zip_uint64_t count = entry_count(archive);
    for (zip_uint64_t index = 0; index < count; ++index) {
        const std::string name = member_name(archive, index);
        if (is_unsafe_name(name))
            throw ReadError("Cannot extract archive member " + shown(name) + ": path leaves the extraction directory");

        // Empty and "." components name no directory: "a//./b" is "a/b".
        std::vector<std::string> components;
        for (std::string_view part : split_on(name, '/'))
            if (!part.empty() && part != ".") components.emplace_back(part);
        const bool is_directory = name.ends_with('/');
        if (components.empty()) {
            if (is_directory) continue;  // the package root itself
            throw ReadError("Cannot extract archive member " + shown(name) + ": it has no file name");
        }

        const std::size_t directory_depth = is_directory ? components.size() : components.size() - 1;
        Fd current;
        int parent = root.get();
        for (std::size_t i = 0; i < directory_depth; ++i) {
            current = open_child_directory(parent, components[i], name);
            parent = current.get();
        }
        if (!is_directory) extract_member(archive, index, parent, components.back(), name);
    }
}

std::vector<fs::path> walk_regular_files(const fs::path& root_arg, const AnalysisLimits& limits) {
    std::error_code ec;
    const fs::path root = fs::canonical(fs::absolute(root_arg, ec), ec);
    if (ec) throw ReadError("Cannot read package directory " + root_arg.string() + ": " + ec.message());

    std::vector<fs::path> files;
    Wide total = 0;
    // Relative paths still to visit; the top is visited next. Pushing each
    // directory's names in reverse keeps the walk depth first in name order.
    std::vector<fs::path> pending;
    auto push_children = [&pending](const fs::path& dir_abs, const fs::path& dir_rel) {
        std::vector<std::string> names = sorted_names(dir_abs);
        for (auto it = names.rbegin(); it != names.rend(); ++it) pending.push_back(dir_rel / *it);
    };
    push_children(root, fs::path());

    while (!pending.empty()) {
        const fs::path rel = std::move(pending.back());
        pending.pop_back();
        const fs::path path = root / rel;

        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // vanished since it was listed
            throw ReadError(read_error(path, errno));
        }
        if (S_ISDIR(st.st_mode)) {
            push_children(path, rel);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;  // links, devices, sockets, pipes

        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) continue;
        const bool inside = lies_inside(fs::path(resolved), root);
        std::free(resolved);
        if (!inside) continue;

        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (over(size, limits.max_file_size_bytes)) throw AnalysisLimitError(file_size_message(path));
        total += size;
        if (over(total, limits.max_total_file_bytes))
            throw AnalysisLimitError("Package exceeds total file size limit.");
        if (static_cast<std::int64_t>(files.size()) >= limits.max_files)
            throw AnalysisLimitError("Package contains too many files (> " + std::to_string(limits.max_files) + ").");
        files.push_back(path);
    }
    return files;
}

std::string read_text_with_limit(const fs::path& path, const AnalysisLimits& limits) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw ReadError(read_error(path, errno));
    if (over(static_cast<std::uint64_t>(st.st_size), limits.max_file_size_bytes))
        throw AnalysisLimitError(file_size_message(path));

    // Non-blocking, so that a pipe in place of a file cannot stall the analysis.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) throw ReadError(read_error(path, errno));
    if (::fstat(fd.get(), &st) != 0) throw ReadError(read_error(path, errno));
    if (S_ISDIR(st.st_mode)) throw ReadError(read_error(path, EISDIR));
    if (!S_ISREG(st.st_mode)) throw ReadError("Cannot read " + path.string() + ": not a regular file");

    std::string text;
    if (!over(static_cast<std::uint64_t>(st.st_size), limits.max_file_size_bytes))
        text.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 1 << 16> buffer;
    while (true) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ReadError(read_error(path, errno));
        }
        if (n == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        // A file that grows while it is read is held to the same limit.
        if (over(text.size(), limits.max_file_size_bytes)) throw AnalysisLimitError(file_size_message(path));
    }

    std::size_t bad = invalid_utf8_offset(text);
    if (bad != std::string_view::npos)
        throw DecodeError("Cannot decode " + path.string() + " as UTF-8: invalid byte sequence at offset " +
                          std::to_string(bad));
    normalise_line_ends(text);
    return text;
}

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw ReadError("Cannot create a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace tolvar
