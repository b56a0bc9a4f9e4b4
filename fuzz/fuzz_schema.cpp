// libFuzzer entry for the schema target (see targets.hpp).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvar::fuzz::fuzz_schema(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
