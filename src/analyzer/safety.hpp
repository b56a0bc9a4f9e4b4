#pragma once
// Intake: archive checks before extraction, the bounded package walk and
// bounded file reads. Every limit failure throws AnalysisLimitError.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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

// A fresh directory "<prefix>-XXXXXX" under the system temporary location,
// removed with everything in it when the object goes, however a scope ends.
// Throws ReadError when none can be made.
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

// Every regular file below root, in walk order (depth first, each
// directory's entries by name); links are neither listed nor entered.
std::vector<std::filesystem::path> walk_regular_files(const std::filesystem::path& root,
                                                      const AnalysisLimits& limits);

// The file's text, strictly UTF-8 (DecodeError otherwise), with CRLF and lone
// CR turned into LF. A leading byte-order mark stays.
std::string read_text_with_limit(const std::filesystem::path& path, const AnalysisLimits& limits);

}  // namespace tolvar
