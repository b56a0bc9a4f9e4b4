#pragma once
// Helper functions that extension code imports from its own modules and
// calls with the extension object: `connectAll(this)` in enable(),
// `disconnectAll(this)` in disable(). A file's index lists the functions it
// imports by name from "./" modules that take a first parameter; the
// collectors scan such a function's body, where that parameter stands for the
// caller's `this`, when the caller passes `this` first.
//
// A helper module is always one of the analysed files: its text and tree are
// the ones its file model already holds, never read or parsed again.

#include <filesystem>
#include <string>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include <memory>

#include "analyzer/lifecycle/types.hpp"
#include "analyzer/package.hpp"
#include "api_data/api_data.hpp"
#include "ast/ordered_map.hpp"

namespace tolvar {

// The analysed files by path, as the extension model keeps them.
using AnalysedFiles = std::map<std::filesystem::path, std::shared_ptr<const JSFileModel>, PathLess>;

// Local name to (exported name, module string) of each named import from a
// module whose path starts with "./"; a later import of a local name wins.
OrderedMap<std::pair<std::string, std::string>> local_import_names(std::string_view source,
                                                                   std::span<const TSNode> top_level);

// Builds the helper index of analysed files, from several threads at once if
// need be: each helper module's functions are read once, however many files
// import it.
class CrossFileIndexer {
public:
    explicit CrossFileIndexer(const AnalysedFiles& files);
    ~CrossFileIndexer();
    CrossFileIndexer(const CrossFileIndexer&) = delete;
    CrossFileIndexer& operator=(const CrossFileIndexer&) = delete;

    // The helper index of one analysed file.
    CrossFileIndex build(const JSFileModel& file) const;

private:
    struct Modules;
    const AnalysedFiles& files_;
    std::unique_ptr<Modules> modules_;
};

// What the helpers that the calling methods call with `this` first create
// (the setup side) or clean (the cleanup side), added to the tracker as if
// the calling scope had done it.
void collect_cross_file_resources(ResourceTracker& tracker, const CrossFileIndex& index, std::string_view source,
                                  const std::vector<TSNode>& methods, const PathMapper& mapper,
                                  const NameSet& destroyable_classes, const ApiLifecycle& names);
void collect_cross_file_cleanup(ResourceTracker& tracker, const CrossFileIndex& index, std::string_view source,
                                const std::vector<TSNode>& methods, const ApiLifecycle& names);

}  // namespace tolvar
