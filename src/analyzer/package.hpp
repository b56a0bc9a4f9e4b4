#pragma once
// The shared records the pipeline hands to fact builders and rules: path
// display, package files and the extension model.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analyzer/lifecycle/types.hpp"
#include "analyzer/metadata.hpp"
#include "models/records.hpp"

namespace tolvar {

struct JSFileModel;

enum class PathMode { CLI, EMBEDDED };
// "cli" or "embedded"; anything else throws std::invalid_argument.
PathMode parse_path_mode(std::string_view text);

enum class JSContext { EXTENSION, PREFERENCES, SCRIPT };
std::string_view to_string(JSContext context);
using JSContextSet = std::set<JSContext>;

inline constexpr const char* EXTENSION_ENTRYPOINT_PACKAGE_PATH = "extension.js";
inline constexpr const char* PREFERENCES_ENTRYPOINT_PACKAGE_PATH = "prefs.js";
inline constexpr const char* METADATA_PACKAGE_PATH = "metadata.json";

// Whether the file is named like an entry file ("extension.js",
// "prefs.js"), in whatever folder.
bool is_entrypoint_file_name(const std::filesystem::path& path);

// Orders paths component by component by code points, a prefix first
// (a/b.js before a-b/c.js).
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
struct PathLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const { return path_less(a, b); }
};

class PathMapper {
public:
    PathMapper(std::filesystem::path root, std::filesystem::path input_path, PathMode mode, bool is_zip);

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& input_path() const { return input_path_; }
    PathMode mode() const { return mode_; }
    bool is_zip() const { return is_zip_; }

    std::string package_path(const std::filesystem::path& path) const;
    // How reports show package paths, and a path or the root so shown.
    const PathDisplay& display() const { return display_; }
    std::string display_path(const std::filesystem::path& path) const { return display_.path(package_path(path)); }
    std::string display_root() const { return display_.root(); }

private:
    std::filesystem::path root_;
    std::filesystem::path input_path_;
    PathMode mode_;
    bool is_zip_;
    PathDisplay display_;
};

struct PackageFile {
    std::filesystem::path path;
    std::string package_path;
    std::string suffix;
    bool is_executable = false;
};

// The suffix of a file name: from its last "." on, unless that dot is the
// first or last character; lower-cased.
std::string file_suffix(const std::string& name);

// Analysed file to the helper functions it imports.
using CrossFileIndices = std::map<std::filesystem::path, CrossFileIndex, PathLess>;

struct ExtensionModel {
    std::filesystem::path root_dir;
    Metadata metadata;
    std::set<int> target_versions;
    std::size_t js_file_count = 0;
    std::map<std::filesystem::path, JSContextSet, PathLess> entrypoint_contexts;
    std::vector<std::filesystem::path> unreachable_js_files;
    std::vector<PackageFile> package_files;
    std::vector<std::filesystem::path> all_files;
    std::vector<std::filesystem::path> js_files;
    AnalysisLimits limits;
    PathMapper mapper;
    // Analysed files in sorted order.
    std::map<std::filesystem::path, std::shared_ptr<const JSFileModel>, PathLess> files;
    // The helper functions each analysed file imports; files without any
    // have no entry.
    CrossFileIndices cross_file_index;

    const PackageFile* package_file(std::string_view package_path) const;
};

// The absolute path of the package file at `package_path` when that file was
// analysed; nothing when the package has no such file or it was skipped.
std::optional<std::filesystem::path> analysed_package_file(const ExtensionModel& model, std::string_view package_path);

}  // namespace tolvar
