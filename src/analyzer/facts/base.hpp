#pragma once
// Typed facts built once per analysis on first request and cached.
//
// A fact type is a plain struct with a `static constexpr const char* NAME`.
// Each fact type has one builder; builders derive from FileFactBuilder<Fact>
// or ExtensionFactBuilder<Fact> and implement `build`.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

#include "analyzer/engine.hpp"
#include "analyzer/file/model.hpp"

namespace tolvar {

class FactStore;

struct JSFileFactContext {
    const JSFileModel& file;
    const ExtensionModel& extension;
    FactStore& store;

    template <class Fact> const Fact& get_file_fact() const;
    template <class Fact> const Fact& get_extension_fact() const;
};

struct ExtensionFactContext {
    const ExtensionModel& extension;
    FactStore& store;

    template <class Fact> const Fact& get_file_fact(const std::filesystem::path& path) const;
    template <class Fact> const Fact& get_extension_fact() const;
};

// Type-erased bases, as the registries hold them.
class JSFileFactBuilder {
public:
    virtual ~JSFileFactBuilder() = default;
    virtual std::type_index fact_type() const = 0;
    virtual std::shared_ptr<const void> build_erased(const JSFileFactContext& ctx) const = 0;
};

class ExtensionFactBuilderBase {
public:
    virtual ~ExtensionFactBuilderBase() = default;
    virtual std::type_index fact_type() const = 0;
    virtual std::shared_ptr<const void> build_erased(const ExtensionFactContext& ctx) const = 0;
};

template <class Fact>
class FileFactBuilder : public JSFileFactBuilder {
public:
    std::type_index fact_type() const final { return typeid(Fact); }
    std::shared_ptr<const void> build_erased(const JSFileFactContext& ctx) const final {
        return std::make_shared<const Fact>(build(ctx));
    }
    virtual Fact build(const JSFileFactContext& ctx) const = 0;
};

template <class Fact>
class ExtensionFactBuilder : public ExtensionFactBuilderBase {
public:
    std::type_index fact_type() const final { return typeid(Fact); }
    std::shared_ptr<const void> build_erased(const ExtensionFactContext& ctx) const final {
        return std::make_shared<const Fact>(build(ctx));
    }
    virtual Fact build(const ExtensionFactContext& ctx) const = 0;
};

using FileFactBuilderMap = std::map<std::type_index, std::shared_ptr<const JSFileFactBuilder>>;
using ExtensionFactBuilderMap = std::map<std::type_index, std::shared_ptr<const ExtensionFactBuilderBase>>;

// The registered builders, filled once from the ordered tables in registry.cpp.
extern const FileFactBuilderMap& FILE_FACT_BUILDERS;
extern const ExtensionFactBuilderMap& EXTENSION_FACT_BUILDERS;

// Builds each fact at most once per key and hands out the cached value after.
class FactStore {
public:
    explicit FactStore(const ExtensionModel& extension_model,
                       const FileFactBuilderMap* file_fact_builders = nullptr,
                       const ExtensionFactBuilderMap* extension_fact_builders = nullptr);

    template <class Fact>
    const Fact& get_file_fact(const std::filesystem::path& path) {
        return *static_cast<const Fact*>(file_fact(path, typeid(Fact), Fact::NAME));
    }
    template <class Fact>
    const Fact& get_extension_fact() {
        return *static_cast<const Fact*>(extension_fact(typeid(Fact), Fact::NAME));
    }
    // Short form for extension facts: store.get<SignalConnectFact>().
    template <class Fact>
    const Fact& get() { return get_extension_fact<Fact>(); }

    const void* file_fact(const std::filesystem::path& path, std::type_index type, std::string_view name);
    const void* extension_fact(std::type_index type, std::string_view name);

private:
    const ExtensionModel& model_;
    FileFactBuilderMap file_builders_;
    ExtensionFactBuilderMap extension_builders_;
    // Keyed by the path's text: comparing whole paths component-wise costs more.
    std::map<std::pair<std::string, std::type_index>, std::shared_ptr<const void>> file_cache_;
    std::map<std::type_index, std::shared_ptr<const void>> extension_cache_;
};

template <class Fact> const Fact& JSFileFactContext::get_file_fact() const {
    return store.get_file_fact<Fact>(file.path);
}
template <class Fact> const Fact& JSFileFactContext::get_extension_fact() const {
    return store.get_extension_fact<Fact>();
}
template <class Fact>
const Fact& ExtensionFactContext::get_file_fact(const std::filesystem::path& path) const {
    return store.get_file_fact<Fact>(path);
}
template <class Fact> const Fact& ExtensionFactContext::get_extension_fact() const {
    return store.get_extension_fact<Fact>();
}

}  // namespace tolvar
