#pragma once
// The errors that end an analysis. Problems of the package itself are
// findings, never errors.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tolvar {

// Input the analyser cannot use ("Unsupported input: ...").
class InvalidInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Input over one of the analysis limits, or unsafe to extract.
class AnalysisLimitError : public InvalidInputError {
public:
    using InvalidInputError::InvalidInputError;
};

// A file that is not valid UTF-8. Every caller handles it where it occurs.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file or archive that cannot be read (vanished, a directory, no permission,
// a corrupt or encrypted archive member).
class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A ReadError about one file or directory of a package. Its message names the
// file by its path on disk; `message_naming` names it as the caller shows the
// package's files, so that an archive member reads "ext.zip:lib/x.js" rather
// than a private extraction path.
class FileReadError : public ReadError {
public:
    // The message is `lead`, the path, then `reason` ("Cannot read ", path, ": Is a directory").
    FileReadError(std::string lead, std::filesystem::path path, std::string reason)
        : ReadError(lead + path.string() + reason),
          lead_(std::move(lead)),
          path_(std::move(path)),
          reason_(std::move(reason)) {}
    const std::filesystem::path& path() const { return path_; }
    std::string message_naming(std::string_view shown) const { return lead_ + std::string(shown) + reason_; }

private:
    std::string lead_;
    std::filesystem::path path_;
    std::string reason_;
};

}  // namespace tolvar
