#pragma once
// Typed facts: derived knowledge about one analysed file (file facts) or about
// the whole package (extension facts), each built once per analysis.
//
// A fact type is a plain struct with a `static constexpr const char* NAME`.
// Each fact type has one builder, derived from FileFactBuilder<Fact> or
// ExtensionFactBuilder<Fact>.
//
// File facts are built from one file's model and the API data only, in the
// per-file phase that handles a package's files side by side: every fact the
// enabled rules need is built once for every file, and the set is immutable
// afterwards. Extension facts are built afterwards on one thread, on first
// request, from the extension model and the files' facts, and cached.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "analyzer/package.hpp"
#include "analyzer/file/model.hpp"
#include "api_data/api_data.hpp"

namespace tolvar {

// Identifies a fact type: its type for lookups, its name for messages.
struct FactKey {
    std::type_index type;
    std::string_view name;
    bool operator==(const FactKey& other) const { return type == other.type; }
};
template <class Fact> FactKey fact_key() { return {typeid(Fact), Fact::NAME}; }

// What a file-fact builder sees: one file, the API data, how evidence names
// files, and the helper functions the file imports from other analysed files
// (none when absent); nothing else.
struct FileFactContext {
    const JSFileModel& file;
    const ApiData& api;
    const PathMapper& mapper;
    const CrossFileIndex* cross_file_index = nullptr;
};

class FileFactBuilderBase {
public:
    virtual ~FileFactBuilderBase() = default;
    virtual FactKey fact() const = 0;
    virtual std::shared_ptr<const void> build_erased(const FileFactContext& ctx) const = 0;
};

template <class Fact> class FileFactBuilder : public FileFactBuilderBase {
public:
    FactKey fact() const final { return fact_key<Fact>(); }
    std::shared_ptr<const void> build_erased(const FileFactContext& ctx) const final {
        return std::make_shared<const Fact>(build(ctx));
    }
    virtual Fact build(const FileFactContext& ctx) const = 0;
};

using FileFactBuilderMap = std::map<std::type_index, std::shared_ptr<const FileFactBuilderBase>>;

// The facts of one file, built at once and read-only afterwards.
class FileFactSet {
public:
    FileFactSet() = default;
    // Builds each of `facts` (repeats once) with its builder; a fact type
    // without a builder throws std::logic_error naming it.
    FileFactSet(const FileFactContext& ctx, const std::vector<FactKey>& facts, const FileFactBuilderMap& builders);

    // The fact, or nullptr when it was not built for this file.
    const void* find(std::type_index type) const;
    // The fact; one not built throws std::logic_error naming it and `file`.
    const void* require(const FactKey& key, const std::filesystem::path& file) const;

private:
    std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> facts_;
};

class FactStore;

// What an extension-fact builder sees: the package, the API data, the
// extension facts (through the store) and the facts of every analysed file.
struct ExtensionFactContext {
    const ExtensionModel& extension;
    const ApiData& api;
    FactStore& store;

    template <class Fact> const Fact& get() const;
    template <class Fact> const Fact& file_fact(const std::filesystem::path& path) const;
};

class ExtensionFactBuilderBase {
public:
    virtual ~ExtensionFactBuilderBase() = default;
    virtual FactKey fact() const = 0;
    // The file facts (of any analysed file) and extension facts it reads.
    virtual std::vector<FactKey> required_file_facts() const { return {}; }
    virtual std::vector<FactKey> required_extension_facts() const { return {}; }
    virtual std::shared_ptr<const void> build_erased(const ExtensionFactContext& ctx) const = 0;
};

template <class Fact> class ExtensionFactBuilder : public ExtensionFactBuilderBase {
public:
    FactKey fact() const final { return fact_key<Fact>(); }
    std::shared_ptr<const void> build_erased(const ExtensionFactContext& ctx) const final {
        return std::make_shared<const Fact>(build(ctx));
    }
    virtual Fact build(const ExtensionFactContext& ctx) const = 0;
};

using ExtensionFactBuilderMap = std::map<std::type_index, std::shared_ptr<const ExtensionFactBuilderBase>>;

// The registered builders, filled once from the ordered tables in registry.cpp.
extern const FileFactBuilderMap& FILE_FACT_BUILDERS;
extern const ExtensionFactBuilderMap& EXTENSION_FACT_BUILDERS;

// The file facts that building `extension_facts` reads, through the extension
// facts their builders read in turn, each once, in first-seen order. An
// extension fact without a builder throws std::logic_error naming it.
std::vector<FactKey> file_facts_read_by(const std::vector<FactKey>& extension_facts,
                                        const ExtensionFactBuilderMap& builders);

// The extension facts of one analysis: each built on first request, on the
// analysis thread, and cached. File facts come from the per-file phase.
class FactStore {
public:
    using FileFactsByPath = std::map<std::filesystem::path, FileFactSet, PathLess>;

    // Keeps references to all four: they must outlive the store.
    FactStore(const ExtensionModel& extension, const ApiData& api, const ExtensionFactBuilderMap& builders,
              const FileFactsByPath& file_facts);

    template <class Fact> const Fact& get() { return *static_cast<const Fact*>(extension_fact(fact_key<Fact>())); }
    // The fact built for an analysed file in the per-file phase; one that was
    // not built there throws std::logic_error naming the fact and the file.
    template <class Fact> const Fact& file_fact(const std::filesystem::path& path) const {
        return *static_cast<const Fact*>(file_fact(path, fact_key<Fact>()));
    }

    const void* extension_fact(const FactKey& key);
    const void* file_fact(const std::filesystem::path& path, const FactKey& key) const;

private:
    const ExtensionModel& extension_;
    const ApiData& api_;
    const ExtensionFactBuilderMap& builders_;
    const FileFactsByPath& file_facts_;
    std::map<std::type_index, std::shared_ptr<const void>> cache_;
};

template <class Fact> const Fact& ExtensionFactContext::get() const { return store.get<Fact>(); }
template <class Fact> const Fact& ExtensionFactContext::file_fact(const std::filesystem::path& path) const {
    return store.file_fact<Fact>(path);
}

}  // namespace tolvar
