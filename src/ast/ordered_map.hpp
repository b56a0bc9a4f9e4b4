#pragma once
// A map from strings that keeps its keys in insertion order, with constant-time
// lookup. Replacing the value of a key keeps the key's place.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvar {

template <typename Value> class OrderedMap {
public:
    using Entry = std::pair<std::string, Value>;

    // The value under the key, appended default-constructed when the key is new.
    Value& operator[](const std::string& key) {
        auto [it, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted) entries_.emplace_back(key, Value{});
        return entries_[it->second].second;
    }

    void insert_or_assign(const std::string& key, Value value) { (*this)[key] = std::move(value); }

    const Value* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    Value* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(const std::string& key) const { return index_.count(key) > 0; }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(entries_.size());
        for (const auto& entry : entries_) out.push_back(entry.first);
        return out;
    }

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
};

}  // namespace tolvar
