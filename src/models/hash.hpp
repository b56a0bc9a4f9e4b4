#pragma once
// Combining hashes of the parts of a key.

#include <cstddef>

namespace tolvar {

// The seed with another part's hash mixed in, so that keys whose parts are
// equal but in other places hash apart.
inline std::size_t hash_mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace tolvar
