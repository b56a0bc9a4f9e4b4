#include "analyzer/safety.hpp"

#include "analyzer/core.hpp"

#include "models/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utf8proc.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "models/render.hpp"
#include "models/value.hpp"

namespace tolvar {

namespace fs = std::filesystem;

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

namespace {

// Sizes from a central directory are untrusted 64-bit values; sums and
// products of them are kept in 128 bits so that nothing wraps around.
using Wide = unsigned __int128;

// A non-negative quantity compared with a limit; a negative limit admits nothing.
bool over(Wide value, std::int64_t limit) { return limit < 0 || value > static_cast<Wide>(limit); }

std::string shown(std::string_view name) { return render_value(Value(name)); }

std::string errno_text(int error) { return std::strerror(error); }

struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The stored name of an entry: UTF-8 when the entry's language-encoding flag
// is set, code page 437 otherwise; a NUL ends it.
std::string member_name(zip_t* archive, zip_uint64_t index) {
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!name)
        throw ReadError("Cannot read the name of archive entry " + std::to_string(index) + ": " +
                        zip_strerror(archive));
    return name;
}

// The components of a relative path, "" and "." components dropped. False
// for an absolute path or a ".." component: nothing outside may be named.
bool beneath_components(std::string_view relative, std::vector<std::string>& components) {
    if (relative.starts_with('/')) return false;
    for (std::string_view part : split_on(relative, '/')) {
        if (part == "..") return false;
        if (!part.empty() && part != ".") components.emplace_back(part);
    }
    return true;
}

// Whether a relative path stays below the directory it is taken from: it is
// not absolute and no component is "..". Reads the text once, keeping
// nothing.
bool stays_beneath(std::string_view relative) {
    if (relative.starts_with('/')) return false;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (relative.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool is_unsafe_name(std::string_view name) { return !stays_beneath(name); }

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
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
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
void extract_member(zip_t* archive, zip_uint64_t index, int parent, const std::string& leaf, const std::string& name) {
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

// Calls `visit(entry)` for every entry of the open directory `dir` but "."
// and "..", until `visit` returns false. The listing has a descriptor of its
// own, so that its position is not the caller's. Returns 0, or the errno of
// a listing that failed.
template <typename Visit> int list_directory(int dir, Visit visit) {
    Fd fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* stream = fd.valid() ? ::fdopendir(fd.get()) : nullptr;
    if (!stream) return errno;
    fd.release();  // the stream owns the descriptor from here on
    std::unique_ptr<DIR, int (*)(DIR*)> guard(stream, ::closedir);
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) return errno;
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !visit(*entry)) return 0;
    }
}

// The names in the open directory `dir` (no "." or ".."), in byte order.
// `path` names the directory in errors.
// The names in the open directory `dir`, which is `relative` below `root`.
std::vector<std::string> sorted_names(int dir, const fs::path& root, const std::string& relative) {
    std::vector<std::string> names;
    const int error = list_directory(dir, [&names](const dirent& entry) {
        names.emplace_back(entry.d_name);
        return true;
    });
    if (error != 0) throw FileReadError("Cannot list directory ", root / relative, ": " + errno_text(error));
    std::sort(names.begin(), names.end());
    return names;
}

// Why a package file could not be opened, in words.
std::string open_error_text(int error) {
    if (error == ELOOP) return "a symbolic link is in its path";
    if (error == EXDEV) return "it lies outside the package";
    return errno_text(error);
}

// Opens the components one by one, each directory without following a link.
Fd open_by_components(int dir_fd, const std::vector<std::string>& components, int flags, int& error) {
    if (components.empty()) {
        Fd fd(::openat(dir_fd, ".", flags | O_CLOEXEC));
        error = errno;
        return fd;
    }
    Fd current;
    int at = dir_fd;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        // O_PATH with O_NOFOLLOW opens a link itself, so that it can be told apart.
        Fd next(::openat(at, components[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!next.valid() || ::fstat(next.get(), &st) != 0) {
            error = errno;
            return Fd();
        }
        if (!S_ISDIR(st.st_mode)) {
            error = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return Fd();
        }
        current = std::move(next);
        at = current.get();
    }
    Fd fd(::openat(at, components.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    error = errno;
    return fd;
}

#ifdef SYS_openat2
// openat2 with a lookup that a rename elsewhere raced tried again: the
// kernel refuses such a lookup with EAGAIN. -1 with errno set on failure.
int openat2_retrying(int dir_fd, const char* path, std::uint64_t flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = flags;
    how.resolve = resolve;
    for (int attempt = 0; attempt < 16; ++attempt) {
        long fd = ::syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EAGAIN && errno != EINTR) break;
    }
    return -1;
}
#endif

// openat2 confined to the directory with no link resolved; `unsupported` is
// set when the kernel does not have it.
Fd open_with_openat2(int dir_fd, const std::string& relative, int flags, int& error, bool& unsupported) {
#ifdef SYS_openat2
    Fd fd(openat2_retrying(dir_fd, relative.empty() ? "." : relative.c_str(),
                           static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC),
                           RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
    if (fd.valid()) return fd;
    error = errno;
    unsupported = error == ENOSYS;
#else
    (void)dir_fd, (void)relative, (void)flags, (void)error;
    unsupported = true;
#endif
    return Fd();
}

// Unlinks every entry of the open directory `dir` that is not a directory,
// and returns the names of those that are. Sets `error` when one fails.
std::vector<std::string> clear_directory(int dir, int& error) {
    std::vector<std::string> subdirectories;
    int failure = 0;
    error = list_directory(dir, [&](const dirent& entry) {
        bool directory = entry.d_type == DT_DIR;
        if (entry.d_type == DT_UNKNOWN) {
            struct stat st {};
            directory = ::fstatat(dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode);
        }
        if (directory) {
            subdirectories.emplace_back(entry.d_name);
            return true;
        }
        if (::unlinkat(dir, entry.d_name, 0) == 0 || errno == ENOENT) return true;
        failure = errno;
        return false;
    });
    if (error == 0) error = failure;
    return subdirectories;
}

// One pass of remove_tree. It holds the directory it is in and, for a moment,
// one more: it goes down by name and back up through "..", checking that it
// is back in the directory it came from.
int remove_tree_once(const fs::path& path) {
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return errno == ENOENT ? 0 : errno;

    // The directories from the top down to the current one: identity, the
    // subdirectories still to remove, and the one being removed.
    struct Level {
        dev_t device;
        ino_t inode;
        std::vector<std::string> subdirectories;
        std::string visiting;
    };
    std::vector<Level> levels;
    auto enter = [&levels](int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return errno;
        int error = 0;
        std::vector<std::string> subdirectories = clear_directory(fd, error);
        if (error != 0) return error;
        levels.push_back(Level{st.st_dev, st.st_ino, std::move(subdirectories), {}});
        return 0;
    };
    if (int error = enter(dir.get())) return error;

    while (true) {
        Level& level = levels.back();
        if (!level.subdirectories.empty()) {
            level.visiting = std::move(level.subdirectories.back());
            level.subdirectories.pop_back();
            Fd child(::openat(dir.get(), level.visiting.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid()) {
                if (errno == ENOENT) continue;
                // Replaced by a file or a link since it was listed.
                if ((errno == ENOTDIR || errno == ELOOP) &&
                    (::unlinkat(dir.get(), level.visiting.c_str(), 0) == 0 || errno == ENOENT))
                    continue;
                return errno;
            }
            dir = std::move(child);
            if (int error = enter(dir.get())) return error;
            continue;
        }
        if (levels.size() == 1) break;

        Fd parent(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!parent.valid()) return errno;
        levels.pop_back();
        Level& up = levels.back();
        struct stat st {};
        if (::fstat(parent.get(), &st) != 0) return errno;
        // The tree was moved while it was removed: stop rather than remove elsewhere.
        if (st.st_dev != up.device || st.st_ino != up.inode) return ESTALE;
        dir = std::move(parent);
        if (::unlinkat(dir.get(), up.visiting.c_str(), AT_REMOVEDIR) != 0) {
            if (errno == ENOTEMPTY || errno == EEXIST)
                up.subdirectories.push_back(up.visiting);  // filled meanwhile
            else if (errno != ENOENT)
                return errno;
        }
    }
    dir = Fd();
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return errno;
    return 0;
}

// The temporary directories of this process not yet removed.
struct TempDirRegistry {
    std::mutex mutex;
    std::vector<fs::path> live;
};

// Never destroyed: a removal before exit may still use it while another
// thread ends the process normally.
TempDirRegistry& temp_dir_registry() {
    static TempDirRegistry& registry = *new TempDirRegistry;
    return registry;
}

// $TMPDIR, or /tmp when it is unset or empty.
fs::path temp_base() {
    const char* dir = ::secure_getenv("TMPDIR");
    return fs::path(dir && *dir ? dir : "/tmp");
}

void report_removal_failure(const fs::path& path, int error) {
    std::fprintf(stderr, "tolvar: cannot remove temporary directory %s: %s\n", path.c_str(), std::strerror(error));
}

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
            if (st.size > 0)
                throw AnalysisLimitError("Archive member " + shown(name) + " has invalid compression ratio.");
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
    if (!root.valid()) throw ReadError("Cannot open the extraction directory: " + errno_text(errno));

    const zip_uint64_t count = entry_count(archive);
    for (zip_uint64_t index = 0; index < count; ++index) {
        const std::string name = member_name(archive, index);
        // Empty and "." components name no directory: "a//./b" is "a/b".
        std::vector<std::string> components;
        if (!beneath_components(name, components))
            throw ReadError("Cannot extract archive member " + shown(name) + ": path leaves the extraction directory");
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

int open_beneath(int dir_fd, std::string_view relative, int flags, BeneathResolution resolution) {
    if (!stays_beneath(relative)) {
        errno = EXDEV;
        return -1;
    }
    // openat2 refuses a path this long too.
    if (relative.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int error = 0;
    Fd fd;
    bool by_components = resolution == BeneathResolution::COMPONENTS;
    if (!by_components) fd = open_with_openat2(dir_fd, std::string(relative), flags, error, by_components);
    if (by_components) {
        std::vector<std::string> components;
        beneath_components(relative, components);
        fd = open_by_components(dir_fd, components, flags, error);
    }
    if (!fd.valid()) {
        errno = error;
        return -1;
    }
    return fd.release();
}

namespace {

// Whether the kernel finds the path without meeting a link at any component:
// false also when it cannot find the path, or cannot say.
bool found_without_links(const char* path) {
#ifdef SYS_openat2
    return Fd(openat2_retrying(AT_FDCWD, path, O_PATH | O_CLOEXEC, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS))
        .valid();
#else
    (void)path;
    return false;
#endif
}

}  // namespace

std::optional<fs::path> resolved_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (!ec && found_without_links(absolute.c_str())) {
        fs::path out = absolute.lexically_normal();
        // "dir/" names the directory itself.
        if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
        return out;
    }
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

std::vector<WalkedFile> walk_package_files(const fs::path& root_arg, const AnalysisLimits& limits) {
    std::error_code ec;
    const fs::path root = fs::canonical(fs::absolute(root_arg, ec), ec);
    if (ec) throw FileReadError("Cannot read package directory ", root_arg, ": " + ec.message());
    Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd.valid()) throw FileReadError("Cannot read package directory ", root_arg, ": " + errno_text(errno));

    std::vector<WalkedFile> files;
    Wide total = 0;
    // Entries still to visit, with their status as seen from the directory
    // that listed them; the top is visited next. Pushing each directory's
    // entries in reverse keeps the walk depth first in name order.
    struct Entry {
        std::string relative;
        unsigned mode = 0;
        std::uint64_t size = 0;
        int error = 0;  // errno of the status, 0 when it was read
    };
    std::vector<Entry> pending;
    // Every directory is opened below the root without following a link, so
    // the walk never lists anything outside the package.
    auto push_children = [&](const std::string& relative) {
        Fd dir(open_beneath(root_fd.get(), relative, O_RDONLY | O_DIRECTORY));
        if (!dir.valid()) {
            // Vanished, or replaced by a link, since it was listed.
            if (!relative.empty() && (errno == ENOENT || errno == ELOOP)) return;
            throw FileReadError("Cannot list directory ", root / relative, ": " + open_error_text(errno));
        }
        std::vector<std::string> names = sorted_names(dir.get(), root, relative);
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            Entry entry{relative.empty() ? *it : relative + "/" + *it};
            struct stat st {};
            if (::fstatat(dir.get(), it->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.mode = st.st_mode;
                entry.size = static_cast<std::uint64_t>(st.st_size);
            } else {
                entry.error = errno;
            }
            pending.push_back(std::move(entry));
        }
    };
    push_children("");

    while (!pending.empty()) {
        const Entry entry = std::move(pending.back());
        pending.pop_back();
        // A path object splits itself into components: made for files only,
        // so that a deep folder costs no list of its components per level.
        if (entry.error == ENOENT) continue;  // vanished since it was listed
        if (entry.error != 0)
            throw FileReadError("Cannot read ", root / entry.relative, ": " + errno_text(entry.error));
        if (S_ISDIR(entry.mode)) {
            push_children(entry.relative);
            continue;
        }
        if (!S_ISREG(entry.mode)) continue;  // links, devices, sockets, pipes

        fs::path path = root / entry.relative;
        if (over(entry.size, limits.max_file_size_bytes)) throw AnalysisLimitError(file_size_message(path));
        total += entry.size;
        if (over(total, limits.max_total_file_bytes))
            throw AnalysisLimitError("Package exceeds total file size limit.");
        if (static_cast<std::int64_t>(files.size()) >= limits.max_files)
            throw AnalysisLimitError("Package contains too many files (> " + std::to_string(limits.max_files) + ").");
        files.push_back(WalkedFile{std::move(path), entry.mode});
    }
    return files;
}

std::vector<fs::path> walk_regular_files(const fs::path& root, const AnalysisLimits& limits) {
    std::vector<fs::path> paths;
    for (auto& file : walk_package_files(root, limits)) paths.push_back(std::move(file.path));
    return paths;
}

std::string read_text_with_limit(const fs::path& root, const fs::path& path, const AnalysisLimits& limits) {
    // The path below the root: a relative path as it is, an absolute one
    // with the root's text taken off its front.
    std::string_view relative = path.native();
    if (path.is_absolute()) {
        std::string_view base = root.native();
        while (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
        const bool below = relative.starts_with(base) &&
                           (relative.size() == base.size() || base == "/" || relative[base.size()] == '/');
        if (!below) throw FileReadError("Cannot read ", path, ": " + open_error_text(EXDEV));
        relative.remove_prefix(base.size());
        while (relative.starts_with('/')) relative.remove_prefix(1);
    }

    Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) throw FileReadError("Cannot read ", path, ": " + errno_text(errno));
    // Non-blocking, so that a pipe in place of a file cannot stall the analysis.
    Fd fd(open_beneath(dir.get(), relative, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) throw FileReadError("Cannot read ", path, ": " + open_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw FileReadError("Cannot read ", path, ": " + errno_text(errno));
    if (S_ISDIR(st.st_mode)) throw FileReadError("Cannot read ", path, ": " + errno_text(EISDIR));
    if (!S_ISREG(st.st_mode)) throw FileReadError("Cannot read ", path, ": not a regular file");
    if (over(static_cast<std::uint64_t>(st.st_size), limits.max_file_size_bytes))
        throw AnalysisLimitError(file_size_message(path));

    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 1 << 16> buffer;
    while (true) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileReadError("Cannot read ", path, ": " + errno_text(errno));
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

int remove_tree(const fs::path& path) {
    // A pass fails with ENOTEMPTY when something was added behind it (an
    // extraction still writing); the next pass takes that too.
    int error = 0;
    for (int pass = 0; pass < 1000; ++pass) {
        error = remove_tree_once(path);
        if (error != ENOTEMPTY && error != EEXIST) break;
    }
    return error;
}

TempDir::TempDir(std::string_view prefix) {
    const fs::path base = temp_base();
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // Made and registered under the lock, so that a removal before exit
    // either sees this directory or keeps it from being made.
    TempDirRegistry& registry = temp_dir_registry();
    std::lock_guard lock(registry.mutex);
    if (!::mkdtemp(pattern.data()))
        throw ReadError("Cannot create a temporary directory in " + base.string() + ": " + errno_text(errno));
    std::error_code ec;
    path_ = fs::absolute(pattern, ec);  // removed by this path whatever the working directory is then
    if (ec) path_ = pattern;
    registry.live.push_back(path_);
}

TempDir::~TempDir() {
    TempDirRegistry& registry = temp_dir_registry();
    std::lock_guard lock(registry.mutex);
    if (int error = remove_tree(path_)) report_removal_failure(path_, error);
    std::erase(registry.live, path_);
}

void remove_temp_dirs_before_exit() {
    TempDirRegistry& registry = temp_dir_registry();
    // Never unlocked: the process ends right after, and until then no
    // analysis makes or removes a temporary directory.
    registry.mutex.lock();
    for (const fs::path& path : registry.live)
        if (int error = remove_tree(path)) report_removal_failure(path, error);
}

}  // namespace tolvar
