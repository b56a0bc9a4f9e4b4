#pragma once
// Intake: archive checks before extraction, the bounded package walk and
// bounded file reads. Every limit failure throws AnalysisLimitError.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/errors.hpp"
#include "models/records.hpp"

typedef struct zip zip_t;

namespace tolvar {

struct ArchiveCloser {
    void operator()(zip_t* archive) const;
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Opens a ZIP archive for reading. Input that is no archive, or cannot be
// read as one, throws InvalidInputError "Unsupported input: {input}"; an
// archive that libzip opens but finds broken throws ReadError.
Archive open_archive(const std::filesystem::path& input);

// Checks an opened archive's central directory against the limits.
void validate_archive(zip_t* archive, const AnalysisLimits& limits);

// Writes the bytes of every member below `destination` (no permission bits,
// no time stamps). Throws ReadError for a corrupt, encrypted or unsupported
// member.
void extract_archive(zip_t* archive, const std::filesystem::path& destination);

// A fresh directory "<prefix>-XXXXXX" under the system temporary location
// ($TMPDIR, or /tmp when that is unset or empty), removed with everything in
// it when the object goes, however a scope ends. Throws ReadError when none
// can be made. The removal holds a few descriptors however deep the tree is;
// one that fails is reported on standard error. Every live one is known to
// `remove_temp_dirs_before_exit` (analyzer/core.hpp).
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "tolvar");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Removes the directory tree at `path` without following links, going down
// one directory at a time, so that a tree of any depth needs only a few open
// descriptors. A tree that is already gone counts as removed. Returns 0, or
// the errno of the failure that stopped it.
int remove_tree(const std::filesystem::path& path);

// An owned file descriptor, closed when dropped.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// How `open_beneath` resolves a path: with openat2 where the kernel has it,
// else component by component; or always component by component.
enum class BeneathResolution { AUTOMATIC, COMPONENTS };

// Opens `relative` below the directory `dir_fd` with open(2) `flags`, never
// through a symbolic link (at any component, the last included) and never out
// of the directory (an absolute path or a ".." component fails with EXDEV).
// Returns the descriptor, or -1 with errno set (ELOOP for a link in the way).
int open_beneath(int dir_fd, std::string_view relative, int flags,
                 BeneathResolution resolution = BeneathResolution::AUTOMATIC);

// The resolved form of an existing path, as std::filesystem::canonical gives
// it: absolute, without "." or ".." components, without links. Absent when
// it cannot be resolved. A path the kernel opens without meeting a link is
// its own lexical normal form, found with one lookup; canonical would look
// up every prefix of the path again for each component, which costs the
// square of a deep path's depth.
std::optional<std::filesystem::path> resolved_path(const std::filesystem::path& path);

// One regular file of a package walk, with its mode bits as the walk saw them.
struct WalkedFile {
    std::filesystem::path path;
    unsigned mode = 0;
};

// Every regular file below root, in walk order (depth first, each
// directory's entries by name), as the resolved root followed by its path in
// the package; links are neither listed nor entered. Directories are opened
// below the root without following links.
std::vector<WalkedFile> walk_package_files(const std::filesystem::path& root, const AnalysisLimits& limits);
// The same, paths only.
std::vector<std::filesystem::path> walk_regular_files(const std::filesystem::path& root, const AnalysisLimits& limits);

// The text of the package file `path` (below `root`, or relative to it),
// strictly UTF-8 (DecodeError otherwise), with CRLF and lone CR turned into
// LF. A leading byte-order mark stays. The file is opened below the root
// without following any link and read from that descriptor, so that a file
// swapped for a link after the walk cannot make the analysis read a file
// outside the package: it fails with FileReadError, as a file that vanished
// does.
std::string read_text_with_limit(const std::filesystem::path& root, const std::filesystem::path& path,
                                 const AnalysisLimits& limits);

}  // namespace tolvar
