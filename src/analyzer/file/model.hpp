#pragma once
// What the analyser knows about one analysed JavaScript file.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analyzer/engine.hpp"
#include "ast/imports.hpp"
#include "ast/syntax.hpp"

namespace tolvar {

struct JSFileModel {
    std::filesystem::path path;
    std::string text;
    std::shared_ptr<const SyntaxTree> tree;  // keeps `root` valid
    TSNode root{};
    std::vector<JSImport> imports;
    const PathMapper* mapper = nullptr;
};

}  // namespace tolvar
