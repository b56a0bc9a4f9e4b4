#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/ordered_map.hpp"

namespace tolvar {
namespace {

std::vector<std::string> keys_in_order(const OrderedMap<int>& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map) out.push_back(key);
    return out;
}

// Short keys live inside the entries, which move whenever the list grows:
// every key must still be found after many growths, in a copy and after a
// move.
TEST(OrderedMap, KeysAreFoundThroughGrowthCopiesAndMoves) {
    OrderedMap<int> map;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back((i % 2 ? "k" : "a_name_longer_than_a_short_string_") + std::to_string(i));
        map[names.back()] = i;
        ASSERT_NE(map.find(names.front()), nullptr) << "after " << i;
    }
    map["k1"] = -1;  // replacing keeps the key's place
    EXPECT_EQ(keys_in_order(map), names);

    OrderedMap<int> copy = map;
    copy["new"] = 7;
    EXPECT_FALSE(map.contains("new"));
    OrderedMap<int> moved = std::move(copy);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_NE(moved.find(names[i]), nullptr) << names[i];
        EXPECT_EQ(*moved.find(names[i]), names[i] == "k1" ? -1 : static_cast<int>(i));
        EXPECT_EQ(*map.find(names[i]), *moved.find(names[i]));
    }
    EXPECT_EQ(*moved.find("new"), 7);
    EXPECT_EQ(moved.size(), names.size() + 1);
    copy = moved;
    EXPECT_EQ(keys_in_order(copy), keys_in_order(moved));
    EXPECT_EQ(*copy.find("k299"), 299);
}

}  // namespace
}  // namespace tolvar
