/*
 * Settles how paths are ordered and shown, and converts a mode name to its enumerator and a
 * context to its name. A PathMapper fixes the shown form of the input once, at construction; a
 * displayed path is then that base joined to the path below the root, with the path mode and the
 * kind of input choosing the join.
 */
#include "analyzer/engine.hpp"

#include <algorithm>
#include <stdexcept>

#include "models/text.hpp"

namespace tolvar {

PathMode parse_path_mode(std::string_view text) {
    if (text == "cli") return PathMode::CLI;
    if (text == "embedded") return PathMode::EMBEDDED;
    throw std::invalid_argument("Unknown path mode: " + std::string(text));
}

std::string_view to_string(JSContext context) {
    switch (context) {
        case JSContext::EXTENSION: return "extension";
        case JSContext::PREFERENCES: return "preferences";
        case JSContext::SCRIPT: return "script";
    }
    return "";
}

// Compares component by component, so "a/b" sorts before "a-b" although '-' is the lower byte.
bool path_less(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        // Byte order of UTF-8 text is code point order.
        int c = ia->native().compare(ib->native());
        if (c != 0) return c < 0;
    }
    // A path that is the start of the other sorts first, and equal paths give false, as an ordered
    // map's comparator must.
    return ia == a.end() && ib != b.end();
}

namespace {

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(p), ec);
    return ec ? fs::absolute(p).lexically_normal() : r;
}

}  // namespace

PathMapper::PathMapper(fs::path root, fs::path input_path, PathMode mode, bool is_zip)
    : root_(std::move(root)), input_path_(std::move(input_path)), mode_(mode), is_zip_(is_zip) {
    // A relative input keeps the form it was given in; only an absolute one is resolved.
    base_ = input_path_.is_absolute() ? resolved(input_path_).string() : input_path_.string();
}

std::string PathMapper::package_path(const fs::path& path) const {
    return path.lexically_relative(root_).generic_string();
}

std::string PathMapper::display_path(const fs::path& path) const {
    std::string rel = package_path(path);
    if (mode_ == PathMode::EMBEDDED) return rel;
    if (is_zip_) return base_ + ":" + rel;
    if (base_ == ".") return rel;
    if (!base_.empty() && base_.back() == '/') return base_ + rel;
    return base_ + "/" + rel;
}

std::string PathMapper::display_root() const {
    if (mode_ == PathMode::EMBEDDED) return ".";
    return base_;
}

std::string file_suffix(const std::string& name) {
    auto dot = name.rfind('.');
    // ".js", "README" and "a." have no suffix, while "a.min.JS" gives ".js".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return lower_case(name.substr(dot));
}

const PackageFile* ExtensionModel::package_file(std::string_view package_path) const {
    for (const auto& f : package_files)
        if (f.package_path == package_path) return &f;
    return nullptr;
}

}  // namespace tolvar
