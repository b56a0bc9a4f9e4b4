#include "analyzer/facts/base.hpp"

#include <stdexcept>

namespace tolvar {

FactStore::FactStore(const ExtensionModel& extension_model, const FileFactBuilderMap* file_fact_builders,
                     const ExtensionFactBuilderMap* extension_fact_builders)
    : model_(extension_model) {
    if (file_fact_builders) file_builders_ = *file_fact_builders;
    if (extension_fact_builders) extension_builders_ = *extension_fact_builders;
}

const void* FactStore::file_fact(const std::filesystem::path& path, std::type_index type, std::string_view name) {
    auto key = std::make_pair(path.native(), type);
    if (auto hit = file_cache_.find(key); hit != file_cache_.end()) return hit->second.get();
    auto builder = file_builders_.find(type);
    if (builder == file_builders_.end())
        throw std::logic_error("No file fact builder registered for " + std::string(name));
    auto model = model_.files.find(path);
    if (model == model_.files.end())
        throw std::logic_error("No analysed file " + path.string() + " for " + std::string(name));
    JSFileFactContext ctx{*model->second, model_, *this};
    auto fact = builder->second->build_erased(ctx);
    const void* raw = fact.get();
    file_cache_.emplace(std::move(key), std::move(fact));
    return raw;
}

const void* FactStore::extension_fact(std::type_index type, std::string_view name) {
    if (auto hit = extension_cache_.find(type); hit != extension_cache_.end()) return hit->second.get();
    auto builder = extension_builders_.find(type);
    if (builder == extension_builders_.end())
        throw std::logic_error("No extension fact builder registered for " + std::string(name));
    ExtensionFactContext ctx{model_, *this};
    auto fact = builder->second->build_erased(ctx);
    const void* raw = fact.get();
    extension_cache_.emplace(type, std::move(fact));
    return raw;
}

}  // namespace tolvar
