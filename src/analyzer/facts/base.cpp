/*
 * Stores facts of differing types behind untyped pointers and finds them again by type index. A
 * file's facts are built in one go from a given list, and file_facts_read_by works out such a list
 * by following what the extension facts require. FactStore then builds extension facts on demand,
 * handing itself to their builders so that they can ask for further facts. A missing builder or
 * fact ends in std::logic_error.
 */
#include "analyzer/facts/base.hpp"

#include <algorithm>
#include <stdexcept>

namespace tolvar {

FileFactSet::FileFactSet(const FileFactContext& ctx, const std::vector<FactKey>& facts,
                         const FileFactBuilderMap& builders) {
    for (const FactKey& key : facts) {
        // Makes a repeated key harmless: its builder runs once.
        if (find(key.type)) continue;
        auto builder = builders.find(key.type);
        if (builder == builders.end())
            throw std::logic_error("No file fact builder registered for " + std::string(key.name));
        facts_.emplace_back(key.type, builder->second->build_erased(ctx));
    }
}

const void* FileFactSet::find(std::type_index type) const {
    for (const auto& [have, fact] : facts_)
        if (have == type) return fact.get();
    return nullptr;
}

const void* FileFactSet::require(const FactKey& key, const std::filesystem::path& file) const {
    const void* fact = find(key.type);
    if (!fact) throw std::logic_error("File fact " + std::string(key.name) + " was not built for " + file.string());
    return fact;
}

std::vector<FactKey> file_facts_read_by(const std::vector<FactKey>& extension_facts,
                                        const ExtensionFactBuilderMap& builders) {
    std::vector<FactKey> file_facts;
    std::vector<FactKey> seen;
    // Filled in reverse because keys are taken from the back: for {A, B} the stack holds B, A and
    // A comes out first. What A requires is then pushed above B and visited before it.
    std::vector<FactKey> pending(extension_facts.rbegin(), extension_facts.rend());
    while (!pending.empty()) {
        const FactKey key = pending.back();
        pending.pop_back();
        // Besides saving work, this ends the loop when facts require each other.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        auto builder = builders.find(key.type);
        if (builder == builders.end())
            throw std::logic_error("No extension fact builder registered for " + std::string(key.name));
        for (const FactKey& file_fact : builder->second->required_file_facts())
            if (std::find(file_facts.begin(), file_facts.end(), file_fact) == file_facts.end())
                file_facts.push_back(file_fact);
        const auto more = builder->second->required_extension_facts();
        pending.insert(pending.end(), more.rbegin(), more.rend());
    }
    return file_facts;
}

FactStore::FactStore(const ExtensionModel& extension, const ApiData& api, const ExtensionFactBuilderMap& builders,
                     const FileFactsByPath& file_facts)
    : extension_(extension), api_(api), builders_(builders), file_facts_(file_facts) {}

const void* FactStore::extension_fact(const FactKey& key) {
    if (auto hit = cache_.find(key.type); hit != cache_.end()) return hit->second.get();
    auto builder = builders_.find(key.type);
    if (builder == builders_.end())
        throw std::logic_error("No extension fact builder registered for " + std::string(key.name));
    const ExtensionFactContext ctx{extension_, api_, *this};
    auto fact = builder->second->build_erased(ctx);
    const void* raw = fact.get();
    // The fact is cached only once it is built, so a builder must not request its own fact,
    // directly or through another, or the calls would never end. The raw pointer stays valid as
    // long as the store, since the map shares ownership.
    cache_.emplace(key.type, std::move(fact));
    return raw;
}

const void* FactStore::file_fact(const std::filesystem::path& path, const FactKey& key) const {
    auto facts = file_facts_.find(path);
    if (facts == file_facts_.end()) return FileFactSet().require(key, path);  // throws: no facts for the file
    return facts->second.require(key, path);
}

}  // namespace tolvar
