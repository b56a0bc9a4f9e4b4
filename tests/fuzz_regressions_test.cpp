// Replays the fuzz targets' seed corpora and every input that once made a
// target fail, so that input handling stays fixed without a fuzzer or Clang.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.hpp"

namespace tolvar {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_in(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzRegressions, EveryTargetHandlesItsCorpusAndPastFailures) {
    const fs::path root = TOLVAR_FUZZ_DIR;
    for (const auto& target : fuzz::FUZZ_TARGETS) {
        const std::vector<fs::path> corpus = inputs_in(root / "corpus" / target.name);
        EXPECT_FALSE(corpus.empty()) << "no seed corpus for " << target.name;
        std::vector<fs::path> inputs = inputs_in(root / "regressions" / target.name);
        inputs.insert(inputs.end(), corpus.begin(), corpus.end());
        for (const fs::path& input : inputs) {
            SCOPED_TRACE(input.string());
            EXPECT_NO_THROW(target.run(read_bytes(input)));
        }
    }
}

}  // namespace
}  // namespace tolvar
