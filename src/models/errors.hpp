#pragma once
// The errors that end an analysis. Problems of the package itself are
// findings, never errors.

#include <stdexcept>
#include <string>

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

}  // namespace tolvar
