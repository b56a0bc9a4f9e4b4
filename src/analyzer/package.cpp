#include "analyzer/package.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "models/text.hpp"

namespace tolvar {

namespace fs = std::filesystem;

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

namespace {

// The next component of a "/"-separated path from `at` on ("/" itself for the
// root of an absolute path); empty once the path is used up.
std::string_view next_component(std::string_view path, std::size_t& at) {
    if (at == 0 && !path.empty() && path.front() == '/') {
        at = 1;
        return path.substr(0, 1);
    }
    while (at < path.size() && path[at] == '/') ++at;
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(at, end - at);
    at = end;
    return component;
}

// Where two texts first differ: the offset of the first differing byte, or
// the shorter one's length. Eight bytes are compared at a time: the paths of
// one package share a long prefix, and every lookup of a per-file map
// compares it several times.
std::size_t first_difference(std::string_view x, std::string_view y) {
    const std::size_t n = std::min(x.size(), y.size());
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            std::uint64_t a = 0, b = 0;
            std::memcpy(&a, x.data() + i, 8);
            std::memcpy(&b, y.data() + i, 8);
            if (a != b) return i + static_cast<std::size_t>(std::countr_zero(a ^ b)) / 8;
        }
    }
    while (i < n && x[i] == y[i]) ++i;
    return i;
}

}  // namespace

bool path_less(const fs::path& a, const fs::path& b) {
    // Component by component, without building a path per component: this
    // runs in every lookup of the per-file maps.
    std::string_view x = a.native(), y = b.native();
    // Where the texts first differ, both inside a component (neither byte a
    // separator), the components before are the same and this one decides
    // by that byte; only a difference at a separator or an end needs the
    // component walk.
    const std::size_t at = first_difference(x, y);
    if (at == x.size() && at == y.size()) return false;
    if (at < x.size() && at < y.size() && x[at] != '/' && y[at] != '/')
        return static_cast<unsigned char>(x[at]) < static_cast<unsigned char>(y[at]);
    std::size_t i = 0, j = 0;
    while (true) {
        std::string_view cx = next_component(x, i), cy = next_component(y, j);
        if (cx.empty() || cy.empty()) return cx.empty() && !cy.empty();
        // Byte order of UTF-8 text is code point order.
        if (int c = cx.compare(cy); c != 0) return c < 0;
    }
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
    if (mode_ == PathMode::EMBEDDED) return;  // bare package paths
    display_.form = is_zip_ ? PathDisplay::Form::ARCHIVE : PathDisplay::Form::DIRECTORY;
    display_.base = input_path_.is_absolute() ? resolved(input_path_).string() : input_path_.string();
}

std::string PathMapper::package_path(const fs::path& path) const {
    return path.lexically_relative(root_).generic_string();
}

bool is_entrypoint_file_name(const std::filesystem::path& path) {
    const auto name = path.filename();
    return name == EXTENSION_ENTRYPOINT_PACKAGE_PATH || name == PREFERENCES_ENTRYPOINT_PACKAGE_PATH;
}

std::string file_suffix(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
    return lower_case(name.substr(dot));
}

const PackageFile* ExtensionModel::package_file(std::string_view package_path) const {
    for (const auto& f : package_files)
        if (f.package_path == package_path) return &f;
    return nullptr;
}

std::optional<std::filesystem::path> analysed_package_file(const ExtensionModel& model, std::string_view package_path) {
    const PackageFile* file = model.package_file(package_path);
    if (!file || !model.files.count(file->path)) return std::nullopt;
    return file->path;
}

}  // namespace tolvar
