#include "analyzer/reachability.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <deque>
#include <memory_resource>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <tsl/robin_set.h>

#include "analyzer/parallel.hpp"
#include "analyzer/safety.hpp"
#include "analyzer/spawn.hpp"
#include "ast/classes.hpp"
#include "ast/imports.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"
#include "models/errors.hpp"
#include "models/hash.hpp"

namespace tolvar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view GET_CURRENT_EXTENSION = "getCurrentExtension";
constexpr std::string_view DOT_GET_CURRENT_EXTENSION = ".getCurrentExtension";

// A text with a NUL byte would be cut short by the operating system and name
// another file than the one written; such names lead nowhere.
bool usable_in_path(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// Plain stat calls on the native text: a std::filesystem::path splits itself
// into one object per component, which costs much on deep paths.
bool regular_file_exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

using FileIdList = std::vector<size_t>;

bool directory_exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Texts of files, sorted forwards and by their reversed text, so that the
// files whose texts begin with a prefix and end with a suffix are found by
// two binary searches and a pass over the smaller of the two ranges, not by
// a pass over every file: a file may hold thousands of distinct patterns.
class AffixIndex {
public:
    void add(std::string text, size_t file) {
        reversed_.emplace_back(text.rbegin(), text.rend());
        texts_.push_back(std::move(text));
        files_.push_back(file);
    }

    // Call once every text is added.
    void sort() {
        forward_.resize(texts_.size());
        std::iota(forward_.begin(), forward_.end(), size_t{0});
        backward_ = forward_;
        std::sort(forward_.begin(), forward_.end(), [&](size_t a, size_t b) { return texts_[a] < texts_[b]; });
        std::sort(backward_.begin(), backward_.end(), [&](size_t a, size_t b) { return reversed_[a] < reversed_[b]; });
    }

    // The files with a text that begins with `prefix`, ends with `suffix` and
    // is at least `min_size` long, ascending, each once.
    FileIdList match(std::string_view prefix, std::string_view suffix, size_t min_size) const {
        const std::string reversed_suffix(suffix.rbegin(), suffix.rend());
        // A suffix that few texts end with (most patterns of a file that
        // holds many differ in it) needs no search for the prefix's range.
        auto [begin, end] = starting_with(backward_, reversed_, reversed_suffix);
        if (end - begin > FEW) {
            auto [forward_begin, forward_end] = starting_with(forward_, texts_, prefix);
            if (forward_end - forward_begin <= end - begin) {
                begin = forward_begin;
                end = forward_end;
            }
        }
        FileIdList found;
        for (auto it = begin; it != end; ++it) {
            const std::string& text = texts_[*it];
            if (text.size() >= min_size && text.starts_with(prefix) && text.ends_with(suffix))
                found.push_back(files_[*it]);
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

private:
    using Order = std::vector<size_t>;

    // Texts few enough to check one by one.
    static constexpr std::ptrdiff_t FEW = 16;

    // The positions of `order` whose texts begin with `start`: they follow
    // one another in sorted order.
    static std::pair<Order::const_iterator, Order::const_iterator> starting_with(const Order& order,
                                                                                 const std::vector<std::string>& texts,
                                                                                 std::string_view start) {
        auto begin = std::partition_point(order.begin(), order.end(),
                                          [&](size_t i) { return std::string_view(texts[i]) < start; });
        auto end = std::partition_point(begin, order.end(),
                                        [&](size_t i) { return std::string_view(texts[i]).starts_with(start); });
        return {begin, end};
    }

    std::vector<std::string> texts_;
    std::vector<std::string> reversed_;
    std::vector<size_t> files_;
    Order forward_;
    Order backward_;
};

// The package's JavaScript files, numbered, with lookup by resolved path.
// Edges and visits work on the numbers: a pattern import can name every file
// from every file, and paths are slow to compare. The paths are also indexed
// by prefix and suffix for pattern imports and "${...}" launch targets.
class JSFileIndex {
public:
    template <typename Paths> explicit JSFileIndex(const Paths& paths) {
        for (const auto& path : paths)
            if (index_.emplace(path.native(), paths_.size()).second) paths_.push_back(path);
        for (size_t id = 0; id < paths_.size(); ++id) by_affix_.add(paths_[id].native(), id);
        by_affix_.sort();
    }

    // The files below a resolved directory whose path relative to it ends
    // with the suffix, ascending.
    FileIdList below(const fs::path& directory, std::string_view suffix) const {
        std::string prefix = directory.native() == "/" ? std::string() : directory.native();
        prefix += '/';
        return by_affix_.match(prefix, suffix, prefix.size() + std::max<size_t>(suffix.size(), 1));
    }

    std::optional<size_t> find(const fs::path& path) const { return find(path.native()); }
    std::optional<size_t> find(const std::string& path) const {
        auto it = index_.find(path);
        if (it == index_.end()) return std::nullopt;
        return it->second;
    }
    const std::vector<fs::path>& paths() const { return paths_; }
    const fs::path& path(size_t id) const { return paths_[id]; }

    std::vector<fs::path> paths_of(const std::vector<size_t>& ids) const {
        std::vector<fs::path> out;
        out.reserve(ids.size());
        for (size_t id : ids) out.push_back(paths_[id]);
        return out;
    }

private:
    std::vector<fs::path> paths_;
    std::unordered_map<std::string, size_t> index_;
    AffixIndex by_affix_;
};

using FileIds = FileIdList;

// The package JavaScript file an existing candidate resolves to.
std::optional<size_t> package_js_file_of_existing(const std::string& candidate, const JSFileIndex& files) {
    auto path = resolved_path(candidate);
    return path ? files.find(*path) : std::nullopt;
}

// The candidate file when it exists and resolves to a package JavaScript file.
std::optional<size_t> package_js_file(const std::string& candidate, const JSFileIndex& files) {
    if (!regular_file_exists(candidate.c_str())) return std::nullopt;
    return package_js_file_of_existing(candidate, files);
}

// The specifier joined to a directory, "." components and a trailing
// separator dropped so that the last component is the module's own name.
fs::path join_specifier(const fs::path& directory, std::string_view module) {
    fs::path out = directory;
    size_t start = 0;
    while (start <= module.size()) {
        size_t end = module.find('/', start);
        if (end == std::string_view::npos) end = module.size();
        std::string_view part = module.substr(start, end - start);
        if (!part.empty() && part != ".") out /= fs::path(std::string(part));
        start = end + 1;
    }
    return out;
}

// Calls `visit(candidate)` for the files an import of `module` from
// `current_path` may name, in the order they are tried, until it returns
// true: the joined path; with ".js" and with ".mjs" when it has neither
// extension; then its "index.js" and "index.mjs". A candidate is made only
// when the ones before it were not taken: nearly every import takes the first.
template <typename Visit>
void for_each_import_candidate(const fs::path& current_path, std::string_view module, Visit&& visit) {
    const fs::path joined = join_specifier(current_path.parent_path(), module);
    if (visit(joined)) return;
    const fs::path extension = joined.extension();
    if (extension != ".js" && extension != ".mjs") {
        if (visit(fs::path(joined).replace_extension(".js"))) return;
        if (visit(fs::path(joined).replace_extension(".mjs"))) return;
    }
    if (visit(joined / "index.js")) return;
    visit(joined / "index.mjs");
}

// Texts of parts, as views into the source.
using PartTexts = std::pmr::vector<std::string_view>;

// The texts of a node's part list.
PartTexts part_texts(std::string_view source, TSNode node, std::pmr::memory_resource* memory) {
    PartTexts texts(memory);
    for (TSNode part : member_expression_part_nodes(node)) texts.push_back(part_text_view(source, part));
    return texts;
}

// Whether a call's callee, joined with ".", is getCurrentExtension or ends
// with .getCurrentExtension.
bool is_current_extension_call(std::string_view source, TSNode node) {
    if (!has_type(node, "call_expression")) return false;
    auto function = field_child(node, "function");
    if (!function) return false;
    // A part holds no "." of its own unless it is a subscript, so the last
    // part alone decides.
    auto parts = member_expression_part_nodes(*function);
    if (parts.empty()) return false;
    std::string_view last = node_text_view(source, parts.back());
    return last == GET_CURRENT_EXTENSION || last.ends_with(DOT_GET_CURRENT_EXTENSION);
}

// One element of an extended part list. Lists grow at their end only, so a
// list is its last element and shares every prefix with the lists it was
// built from (the parts of a chain's object are a prefix of the chain's).
// Elements are interned: the same list built twice, by two statements that
// repeat a chain, is the same element.
//
// For lists that begin with <current-extension>, imports, the element also
// caches the module lookup of its prefix: whether the package path its
// module parts name is a directory, and the longest prefix that names a
// package file. Every distinct chain prefix thus costs one lookup in all,
// however many member expressions and statements spell it, and only while
// its folders exist. The path itself is made again from the parts when
// needed: kept for every level, the paths of a deep chain would cost the
// square of its depth.
struct ChainPart {
    const ChainPart* parent = nullptr;
    std::string_view text;
    bool sentinel = false;
    size_t length = 1;
    const ChainPart* first = nullptr;
    const ChainPart* second = nullptr;

    // The list this one was last extended to: a chain repeated on many
    // lines extends each of its lists the same way every time.
    mutable const ChainPart* last_extended = nullptr;

    bool is_dir = false;  // the module parts so far name a directory
    // The directory was reached from the package root through directories
    // only, no link among them, so the path of the parts below it is
    // already the resolved one.
    bool link_free_dir = false;
    size_t path_size = 0;             // of the package root joined with the module parts so far
    std::optional<size_t> file;       // the package file of exactly this prefix
    const ChainPart* best = nullptr;  // the longest prefix that has one
};

// Extended part lists of the member expressions of one file, with their
// module lookups. What it keeps while the file is walked, and the part lists
// it makes and drops for every chain, come from `memory`, which must outlive
// it: a file may have a chain on every line.
class LegacyChainWalk {
public:
    LegacyChainWalk(std::string_view source, const fs::path& package_root, const JSFileIndex& files,
                    std::pmr::memory_resource* memory)
        : source_(source),
          package_root_(package_root),
          files_(files),
          memory_(memory),
          arena_(memory),
          interned_(memory),
          others_(memory),
          infos_(memory),
          misses_(memory) {}

    // Appends to `found` the package files that the lists of one chain name,
    // given its levels (outermost first). A level's list is built from its
    // object's, which is the level below it in the same chain, so each chain
    // is done on its own, from its innermost level out, and its lists are
    // dropped after it: only the interned parts, shared by every chain,
    // outlive it.
    void add_chain_files(const std::vector<ChainLevel>& levels, FileIds& found) {
        misses_.clear();
        build_members(levels, infos_);
        for (const MemberInfo& info : infos_) {
            const ChainPart* list = info.list;
            if (!list || list->length < 3 || !names_module(*list)) continue;
            if (list->best) found.push_back(*list->best->file);
        }
        others_.clear();
    }

    // A name declared from a getCurrentExtension() call.
    void add_alias(std::string name) {
        max_alias_length_ = std::max(max_alias_length_, name.size());
        aliases_.insert(std::move(name));
    }

    // Whether the text is an alias declared so far.
    bool alias(std::string_view text) const {
        return text.size() <= max_alias_length_ && aliases_.count(std::string(text));
    }

    // The texts that the last add_chain_files asked about and found to be no
    // alias: only a later alias among them could change its result.
    const PartTexts& misses() const { return misses_; }

private:
    struct MemberInfo {
        const ChainPart* list = nullptr;
        bool has_call = false;
    };

    // The lists of a chain's member expressions, in walk order (the
    // outermost, then its object while that is a member expression), built
    // from the innermost out.
    void build_chain(TSNode outer, std::vector<ChainLevel>& levels, std::pmr::vector<MemberInfo>& infos) {
        read_chain_levels(outer, levels);
        build_members(levels, infos);
    }

    void build_members(const std::vector<ChainLevel>& levels, std::pmr::vector<MemberInfo>& infos) {
        infos.assign(levels.size(), MemberInfo());
        for (size_t i = levels.size(); i-- > 0;)
            infos[i] = build_member(levels[i], i + 1 < levels.size() ? &infos[i + 1] : nullptr);
    }

    // The same, asked while a chain is looked up: a text found to be no
    // alias is noted in misses_.
    bool is_alias(std::string_view text) {
        if (alias(text)) return true;
        misses_.push_back(text);
        return false;
    }

    static bool names_module(const ChainPart& part) {
        return part.first->sentinel && part.second && !part.second->sentinel && part.second->text == "imports";
    }

    const ChainPart* append(const ChainPart* parent, std::string_view text, bool sentinel) {
        if (sentinel) text = CURRENT_EXTENSION_ROOT;
        if (parent) {
            const ChainPart* last = parent->last_extended;
            if (last && last->sentinel == sentinel && last->text == text) return last;
        }
        const ChainPart*& interned = interned_[InternKey{parent, text, sentinel}];
        if (!interned) interned = make_part(parent, text, sentinel);
        if (parent) parent->last_extended = interned;
        return interned;
    }

    // A part not interned before; a module part is looked up as it is made.
    const ChainPart* make_part(const ChainPart* parent, std::string_view text, bool sentinel) {
        ChainPart& part = arena_.emplace_back();
        part.parent = parent;
        part.sentinel = sentinel;
        part.text = text;
        if (parent) {
            part.length = parent->length + 1;
            part.first = parent->first;
            part.second = part.length == 2 ? &part : parent->second;
        } else {
            part.first = &part;
        }
        if (part.length >= 3 && names_module(part)) {
            part.path_size = (part.length == 3 ? package_root_.native().size() : parent->path_size) + 1 + text.size();
            look_up_module(part);
        }
        return &part;
    }

    // The module path of n parts is the first n - 1 parts as directories
    // below the package root and the last as the file name with ".js". It
    // can only exist while the directories do, so the lookup stops there.
    //
    // A level is looked up from the open directory of the level before it
    // when that is the last directory found, as it is while a chain is
    // extended part by part: looking up the whole path each time would cost
    // the square of a deep chain's depth. The kernel resolves both the same
    // way, links and ".." included. A path too long for the kernel is still
    // looked up whole, and found to be nothing, as before.
    void look_up_module(ChainPart& part) {
        const bool first_module_part = part.length == 3;
        if (first_module_part || part.parent->is_dir) {
            int base = -1;
            // An empty part (one the parser made up) names the directory
            // itself in a path, nothing below a descriptor: it is looked up
            // whole too.
            if (!part.text.empty() && part.path_size + 3 < PATH_MAX)
                base = first_module_part ? root_dir() : parent_dir(part);
            if (base >= 0) {
                look_up_below(base, part);
            } else {
                std::string path = module_path(part);
                part.is_dir = directory_exists(path.c_str());
                if (part.is_dir) remember_dir(Fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), part);
                path += ".js";
                part.file = package_js_file(path, files_);
            }
        }
        part.best = part.file ? &part : (first_module_part ? nullptr : part.parent->best);
    }

    // `base` may be the directory remembered now, which a new one replaces
    // and closes: that comes last.
    void look_up_below(int base, ChainPart& part) {
        std::string name(part.text);
        const bool link_free = (part.length == 3 || part.parent->link_free_dir) && is_plain_name(name);
        const Entry entry = look_at_entry(base, name, link_free);
        part.is_dir = entry.directory;
        Fd dir;
        if (part.is_dir) {
            // A resolved directory is opened without following a link, should
            // one have taken its place since.
            const int no_follow = entry.resolved ? O_NOFOLLOW : 0;
            dir = Fd(::openat(base, name.c_str(), O_PATH | O_DIRECTORY | no_follow | O_CLOEXEC));
            part.link_free_dir = entry.resolved && dir.valid();
        }
        name += ".js";
        const Entry file = look_at_entry(base, name, link_free);
        if (file.regular) {
            const std::string path = module_path(part) + ".js";
            part.file = file.resolved ? files_.find(path) : package_js_file_of_existing(path, files_);
        }
        if (part.is_dir) remember_dir(std::move(dir), part);
    }

    // What an entry of a directory is, links followed; `resolved` when the
    // path to it is known to be resolved already.
    struct Entry {
        bool directory = false;
        bool regular = false;
        bool resolved = false;
    };

    // Below a directory reached without links, a plain name is looked at
    // without following a link: a directory or regular file so found has a
    // resolved path, which the index holds as it stands. A link, or a name
    // the kernel would read as a path of its own (".", "..", one holding
    // "/"), is followed and its path must be resolved, as everywhere else.
    static Entry look_at_entry(int base, const std::string& name, bool link_free) {
        struct stat st {};
        if (::fstatat(base, name.c_str(), &st, link_free ? AT_SYMLINK_NOFOLLOW : 0) != 0) return {};
        const bool resolved = link_free && !S_ISLNK(st.st_mode);
        if (!resolved && S_ISLNK(st.st_mode) && ::fstatat(base, name.c_str(), &st, 0) != 0) return {};
        return {S_ISDIR(st.st_mode), S_ISREG(st.st_mode), resolved};
    }

    // A name the kernel reads as one entry of a directory.
    static bool is_plain_name(std::string_view name) {
        return !name.empty() && name != "." && name != ".." &&
               name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
    }

    int root_dir() {
        if (!root_dir_.valid()) root_dir_ = Fd(::open(package_root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return root_dir_.get();
    }

    int parent_dir(const ChainPart& part) const { return part.parent == last_dir_part_ ? last_dir_.get() : -1; }

    void remember_dir(Fd dir, const ChainPart& part) {
        last_dir_ = std::move(dir);
        last_dir_part_ = last_dir_.valid() ? &part : nullptr;
    }

    // The package root joined with the module parts up to `part` (those
    // after <current-extension>, imports).
    std::string module_path(const ChainPart& part) const {
        size_t size = part.path_size;
        std::string path(size, '/');
        path.replace(0, package_root_.native().size(), package_root_.native());
        for (const ChainPart* p = &part; p->length >= 3; p = p->parent) {
            size -= p->text.size();
            path.replace(size, p->text.size(), p->text);
            --size;  // the separator before it
        }
        return path;
    }

    // Appends a node's parts; a name or subscript is its one part, read
    // without a list.
    const ChainPart* append_parts(const ChainPart* list, TSNode node, std::string_view type) {
        if (is_leaf_part(type)) return append(list, part_text_view(source_, node), false);
        return append_all(list, ordinary_parts(node));
    }

    const ChainPart* append_all(const ChainPart* list, const PartTexts& parts) {
        for (auto text : parts) list = append(list, text, false);
        return list;
    }

    // Appends another list's parts, in order.
    const ChainPart* append_list(const ChainPart* list, const ChainPart* other) {
        std::pmr::vector<const ChainPart*> parts(memory_);
        for (const ChainPart* p = other; p; p = p->parent) parts.push_back(p);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) list = append(list, (*it)->text, (*it)->sentinel);
        return list;
    }

    // A list whose first part becomes the sentinel when it is an alias.
    const ChainPart* with_alias_head(const PartTexts& parts) {
        if (parts.empty()) return nullptr;
        const ChainPart* list = append(nullptr, parts[0], is_alias(parts[0]));
        for (size_t i = 1; i < parts.size(); ++i) list = append(list, parts[i], false);
        return list;
    }

    PartTexts ordinary_parts(TSNode node) const { return part_texts(source_, node, memory_); }

    // The list of a member expression met outside the levels of the chain
    // being built (the grammar puts none in a property, but a tree is not
    // trusted to follow it), built from its innermost level out.
    MemberInfo member_info(TSNode member) {
        if (auto it = others_.find(member.id); it != others_.end()) return it->second;
        std::vector<ChainLevel> levels;
        std::pmr::vector<MemberInfo> infos(memory_);
        build_chain(member, levels, infos);
        return others_.emplace(member.id, infos.front()).first->second;
    }

    bool contains_call(TSNode node, std::string_view type) {
        if (type == "call_expression") return true;
        return type == "member_expression" && member_info(node).has_call;
    }

    // The extended list of the object or property of a chain with a call.
    const ChainPart* extend(const ChainPart* list, TSNode node) {
        if (has_type(node, "member_expression")) {
            const ChainPart* other = member_info(node).list;
            return other ? append_list(list, other) : list;
        }
        if (has_type(node, "call_expression"))
            return is_current_extension_call(source_, node) ? append(list, {}, true) : list;
        auto parts = ordinary_parts(node);
        if (parts.size() == 1) return append(list, parts[0], is_alias(parts[0]));
        return append_all(list, parts);
    }

    // `below` is the info of the level's object when that is the chain's
    // next level (a member expression).
    MemberInfo build_member(const ChainLevel& level, const MemberInfo* below) {
        MemberInfo info;
        const std::optional<TSNode>& object = level.object;
        const std::optional<TSNode>& property = level.property;
        const bool object_call = below ? below->has_call : object && has_type(*object, "call_expression");
        // The property's type, read once: every level asks it twice or more.
        const std::string_view property_type = property ? node_type(*property) : std::string_view();
        info.has_call = object_call || (property && contains_call(*property, property_type));
        if (!object || !property) return info;
        if (!info.has_call) {
            if (below) {
                info.list = below->list ? append_parts(below->list, *property, property_type)
                                        : with_alias_head(ordinary_parts(*property));
            } else {
                auto parts = ordinary_parts(*object);
                for (auto text : ordinary_parts(*property)) parts.push_back(text);
                info.list = with_alias_head(parts);
            }
        } else {
            // When the object is a chain, its list is shared, not copied.
            info.list = extend(below ? below->list : extend(nullptr, *object), *property);
        }
        return info;
    }

    std::string_view source_;
    std::unordered_set<std::string> aliases_;
    size_t max_alias_length_ = 0;
    const fs::path& package_root_;
    const JSFileIndex& files_;
    struct InternKey {
        const ChainPart* parent;
        std::string_view text;
        bool sentinel;
        bool operator==(const InternKey&) const = default;
    };
    struct InternHash {
        size_t operator()(const InternKey& key) const {
            const size_t seed = hash_mix(std::hash<std::string_view>()(key.text), std::hash<const void*>()(key.parent));
            return seed ^ static_cast<size_t>(key.sentinel);
        }
    };

    std::pmr::memory_resource* memory_;
    std::pmr::deque<ChainPart> arena_;
    std::pmr::unordered_map<InternKey, const ChainPart*, InternHash> interned_;
    std::pmr::unordered_map<const void*, MemberInfo> others_;  // member expressions met outside a chain's levels
    std::pmr::vector<MemberInfo> infos_;                       // of the chain being done
    PartTexts misses_;
    Fd root_dir_;
    Fd last_dir_;  // the directory of last_dir_part_'s module parts
    const ChainPart* last_dir_part_ = nullptr;
};

// Whether a call is an import() call.
bool is_dynamic_import(TSNode call) {
    auto function = field_child(call, "function");
    return function && has_type(*function, "import");
}

// The argument of an import() call with exactly one.
std::optional<TSNode> dynamic_import_argument(TSNode call) {
    auto arguments = field_child(call, "arguments");
    if (!arguments || ts_node_named_child_count(*arguments) != 1) return std::nullopt;
    return tolvar_node_first_named_child(*arguments);
}

// The nodes that lead from one file to others, gathered in one walk: the
// calls that may launch a script and the arguments of import() always; the
// member expressions and variable declarators only when the file may hold a
// legacy chain to one of the extension's modules, which needs both words.
struct EdgeNodes {
    std::vector<TSNode> calls;  // but import() calls
    // The argument of each import() call with one, in walk order; of
    // arguments that read the same, the first (a file may repeat one
    // import() on every line).
    std::vector<TSNode> import_arguments;
    std::vector<TSNode> declarators;
    // The package files the legacy chains name, in the order of their chains
    // in the walk and, within a chain, from its outermost level in.
    FileIds legacy_files;
};

// The name a variable declarator declares from a getCurrentExtension() call.
std::optional<std::string> current_extension_alias(std::string_view source, TSNode declarator) {
    // Asked of every declarator of a legacy file: the name is read only for
    // the few whose value is the call.
    auto value = field_child(declarator, "value");
    if (!value || !is_current_extension_call(source, *value)) return std::nullopt;
    auto name = field_child(declarator, "name");
    if (name) return node_text(source, *name);
    return std::nullopt;
}

// Whether the text may hold an import() call: some "import" followed, past
// ASCII white space, by "(", by "/" (a comment may stand between) or by a
// character outside ASCII (other white space). A text without one holds no
// dynamic import, whatever its syntax tree.
bool may_hold_dynamic_import(std::string_view source) {
    for (size_t at = source.find("import"); at != std::string_view::npos; at = source.find("import", at + 1)) {
        size_t next = at + 6;
        while (next < source.size() && (source[next] == ' ' || source[next] == '\t' || source[next] == '\n' ||
                                        source[next] == '\v' || source[next] == '\f' || source[next] == '\r'))
            ++next;
        if (next == source.size()) continue;
        const auto c = static_cast<unsigned char>(source[next]);
        if (c == '(' || c == '/' || c >= 0x80) return true;
    }
    return false;
}

// Gathers the edge nodes from a walk it is fed. Calls matter only as
// import() or as a launch of "gjs -m", whose program name the text must then
// hold; a file of neither, and no legacy chain, needs nothing from the walk
// (dense code of plain calls would fill a list as long as the file).
//
// Given the package to look modules up in, it also looks up the legacy
// chains, each as the walk's chain reader hands it out, from the levels that
// reader has read: no chain is read from the tree twice. An alias counts
// wherever it is declared, but a chain is looked up with the aliases
// declared before it in the walk; the few chains whose result an alias
// declared later could change are looked up again once the walk is over, in
// their place, so that what is found, and its order, does not depend on
// where the aliases stand.
class EdgeNodeWalker final : public ExtraWalkVisitor {
public:
    struct Package {
        const fs::path& root;
        const JSFileIndex& files;
    };

    EdgeNodeWalker(std::string_view source, const Package* package)
        : source_(source),
          calls_(may_hold_dynamic_import(source) || source.find("gjs") != std::string_view::npos),
          legacy_(package && source.find(GET_CURRENT_EXTENSION) != std::string_view::npos &&
                  source.find("imports") != std::string_view::npos),
          imports_(legacy_ ? source : std::string_view(), "imports") {
        if (legacy_) chains_.emplace(source, package->root, package->files, &memory_);
    }

    bool active() const { return calls_ || legacy_; }

    void visit(const WalkStep& step, const MemberChains& chains) override {
        if (legacy_) {
            // A chain names a module through its part "imports", so one whose
            // text does not hold that word names none (most chains of a file).
            const std::vector<ChainLevel>* levels = chains.outermost();
            if (levels && imports_.within(levels->front().member)) look_up(levels->front().member, *levels);
        }
        if (calls_ && step.kind == NodeKind::CALL_EXPRESSION) {
            if (!is_dynamic_import(step.node)) {
                nodes_.calls.push_back(step.node);
            } else if (auto argument = dynamic_import_argument(step.node)) {
                if (seen_arguments_.insert(node_text_view(source_, *argument)).second)
                    nodes_.import_arguments.push_back(*argument);
            }
        } else if ((legacy_ || calls_) && step.kind == NodeKind::VARIABLE_DECLARATOR) {
            nodes_.declarators.push_back(step.node);
            if (legacy_)
                if (auto alias = current_extension_alias(source_, step.node)) chains_->add_alias(std::move(*alias));
        }
    }

    EdgeNodes take() {
        if (legacy_) nodes_.legacy_files = files_after_walk();
        return std::move(nodes_);
    }

private:
    // A chain whose result a later alias could change: its files are
    // found_[begin, end).
    struct Provisional {
        TSNode outer;
        size_t begin;
        size_t end;
        PartTexts misses;
    };

    void look_up(TSNode outer, const std::vector<ChainLevel>& levels) {
        const size_t begin = found_.size();
        chains_->add_chain_files(levels, found_);
        if (!chains_->misses().empty())
            provisional_.push_back({outer, begin, found_.size(), PartTexts(chains_->misses(), &memory_)});
    }

    // The files found, each chain that an alias declared after it changes
    // looked up again in its place.
    FileIds files_after_walk() {
        FileIds files;
        std::vector<ChainLevel> levels;
        size_t kept = 0;
        for (const Provisional& chain : provisional_) {
            if (std::none_of(chain.misses.begin(), chain.misses.end(),
                             [&](std::string_view text) { return chains_->alias(text); }))
                continue;
            files.insert(files.end(), found_.begin() + kept, found_.begin() + chain.begin);
            read_chain_levels(chain.outer, levels);
            chains_->add_chain_files(levels, files);
            kept = chain.end;
        }
        files.insert(files.end(), found_.begin() + kept, found_.end());
        return files;
    }

    std::string_view source_;
    bool calls_;
    bool legacy_;
    WordPlaces imports_;  // in a file whose legacy chains are looked up
    EdgeNodes nodes_;
    // Open-addressed: a file may hold a hundred thousand import() calls.
    tsl::robin_set<std::string_view> seen_arguments_;
    // What the chain lookups keep and make while the file is walked; blocks
    // freed by one chain serve the next.
    std::pmr::unsynchronized_pool_resource memory_;
    std::optional<LegacyChainWalk> chains_;  // when legacy_
    FileIds found_;
    std::pmr::vector<Provisional> provisional_{&memory_};
};

// The edge nodes of a program, walked on their own; legacy chains are looked
// up only when the package is given.
EdgeNodes edge_nodes(std::string_view source, TSNode root, const EdgeNodeWalker::Package* package = nullptr) {
    EdgeNodeWalker walker(source, package);
    if (!walker.active()) return {};
    struct Feed {
        EdgeNodeWalker& walker;
        MemberChains chains;
        void visit(const WalkStep& step) {
            chains.visit(step);
            walker.visit(step, chains);
        }
    } feed{walker, {}};
    walk_nodes(root, feed);
    return walker.take();
}

// Resolved paths are absolute and hold no "." or ".." and no trailing
// separator, so relative paths between them are plain string work, and the
// files below a directory are the paths that begin with it and "/".

// Writes into `out` the relative path from a directory to a file, with "/":
// one ".." per directory component not shared with the file, then the rest
// of the file's path.
void relative_path(const fs::path& file, const fs::path& directory, std::string& out) {
    std::string_view f = file.native();
    std::string_view d = directory.native();
    if (d == "/") d = {};
    size_t same = std::mismatch(d.begin(), d.end(), f.begin(), f.end()).first - d.begin();
    // The shared components end where both paths end a component; when the
    // texts part inside a component (/a/bc against /a/bd), at the separator
    // before it.
    bool boundary = (same == d.size() || d[same] == '/') && (same == f.size() || f[same] == '/');
    size_t common = boundary || same == 0 ? same : d.rfind('/', same - 1);
    out.clear();
    for (size_t i = common; i < d.size(); ++i)
        if (d[i] == '/') out += "../";
    if (common < f.size())
        out.append(f.substr(common + 1));
    else if (!out.empty())
        out.pop_back();
}

// A "${...}" launch target names the one package file whose package path
// ends with the text after the first "}/"; none or several name nothing.
std::optional<size_t> template_launch_target(std::string_view target, const fs::path& package_root,
                                             const JSFileIndex& files) {
    size_t cut = target.find("}/");
    std::string_view tail = cut == std::string_view::npos ? target : target.substr(cut + 2);
    while (tail.starts_with('/')) tail.remove_prefix(1);
    if (tail.empty()) return std::nullopt;
    FileIdList matches = files.below(package_root, tail);
    if (matches.size() != 1) return std::nullopt;
    return matches.front();
}

// The package file a relative specifier names from the importing file.
std::optional<size_t> local_import(const fs::path& current_path, std::string_view module, const JSFileIndex& files) {
    auto path = resolve_local_import(current_path, module);
    return path ? files.find(*path) : std::nullopt;
}

std::optional<size_t> resolve_gjs_module_target(std::string_view target, const fs::path& current_path,
                                                const fs::path& package_root, const JSFileIndex& files) {
    if (!usable_in_path(target)) return std::nullopt;
    if (target.starts_with(".")) {
        if (auto local = local_import(current_path, target, files)) return local;
    }
    if (auto from_root = resolved_path(package_root / fs::path(std::string(target)))) {
        if (auto id = files.find(*from_root)) return id;
    }
    if (target.find("${") != std::string_view::npos && target.ends_with(".js"))
        return template_launch_target(target, package_root, files);
    return std::nullopt;
}

// What a pattern names files by: its whole text when it has no gap (`exact`,
// the text in `prefix`), else the known text before its first gap and after
// its last.
struct PatternEnds {
    bool exact = false;
    std::string prefix;
    std::string suffix;
};

void pattern_ends(const StringPattern& pattern, PatternEnds& ends) {
    ends.exact = std::all_of(pattern.parts.begin(), pattern.parts.end(),
                             [](const std::optional<std::string>& part) { return part.has_value(); });
    ends.prefix = pattern.prefix();
    ends.suffix = ends.exact ? std::string() : pattern.suffix();
}

// Matches the import() patterns of one file against the package's files. A
// known prefix ending in "/" names a directory: its files are found through
// the package's path index. Any other prefix and suffix are matched against
// the strings that import each file from the importing file's directory: the
// relative path, and the same with "./" in front unless it already begins
// with "."; the first few patterns by a pass over the files, any further ones
// through an index of those strings, built once.
class PatternMatcher {
public:
    PatternMatcher(const fs::path& current_path, const JSFileIndex& files)
        : current_path_(current_path), directory_(current_path.parent_path()), files_(files) {}

    // Hands each package file that the pattern may name to `found`, in
    // ascending order.
    template <typename Found> void match(const PatternEnds& pattern, Found&& found) {
        if (pattern.exact) {
            if (auto id = local_import(current_path_, pattern.prefix, files_)) found(*id);
            return;
        }
        const std::string& prefix = pattern.prefix;
        const std::string& suffix = pattern.suffix;
        if (prefix.empty() && suffix.empty()) return;
        if (prefix.ends_with('/')) {
            if (!usable_in_path(prefix)) return;
            const std::optional<fs::path>& base = resolved_base(prefix);
            if (!base) return;
            for (size_t id : files_.below(*base, suffix)) found(id);
            return;
        }
        if (scans_left_ > 0) {
            --scans_left_;
            std::string buffer;
            for (size_t id = 0; id < files_.paths().size(); ++id)
                if (import_string_matches(id, prefix, suffix, buffer)) found(id);
            return;
        }
        if (!import_strings_) build_import_strings();
        for (size_t id : import_strings_->match(prefix, suffix, 0)) found(id);
    }

private:
    // A pass over every file costs about as much as building the index.
    static constexpr size_t SCANS_BEFORE_INDEX = 8;

    // The directory a prefix ending in "/" names, resolved once per prefix:
    // many patterns of a file may share one prefix and differ in suffix.
    const std::optional<fs::path>& resolved_base(const std::string& prefix) {
        auto it = bases_.find(prefix);
        if (it == bases_.end()) it = bases_.emplace(prefix, resolved_path(directory_ / fs::path(prefix))).first;
        return it->second;
    }

    bool import_string_matches(size_t id, std::string_view prefix, std::string_view suffix, std::string& buffer) const {
        relative_path(files_.path(id), directory_, buffer);
        if (buffer.starts_with(prefix) && buffer.ends_with(suffix)) return true;
        if (buffer.starts_with('.')) return false;
        buffer.insert(0, "./");
        return buffer.starts_with(prefix) && buffer.ends_with(suffix);
    }

    void build_import_strings() {
        import_strings_.emplace();
        std::string buffer;
        for (size_t id = 0; id < files_.paths().size(); ++id) {
            relative_path(files_.path(id), directory_, buffer);
            if (!buffer.starts_with('.')) import_strings_->add("./" + buffer, id);
            import_strings_->add(buffer, id);
        }
        import_strings_->sort();
    }

    const fs::path& current_path_;
    const fs::path directory_;
    const JSFileIndex& files_;
    size_t scans_left_ = SCANS_BEFORE_INDEX;
    std::optional<AffixIndex> import_strings_;
    std::unordered_map<std::string, std::optional<fs::path>> bases_;
};

// The files that import() calls may load, given their distinct arguments in
// walk order. Patterns that name the same files (the same exact string, or
// the same known prefix and suffix) are matched once.
template <typename Found>
void dynamic_import_targets(std::string_view source, const std::vector<TSNode>& arguments, const fs::path& current_path,
                            const JSFileIndex& files, const PatternTable& const_patterns,
                            const PatternTable& getter_patterns, FoldBudget& budget, Found&& found) {
    // Open-addressed and sized for every argument at once.
    tsl::robin_set<std::string, std::hash<std::string>, std::equal_to<std::string>, std::allocator<std::string>, true>
        seen_patterns(arguments.size());
    StringPatternEvaluator evaluator(source, const_patterns, getter_patterns, budget);
    PatternMatcher matcher(current_path, files);
    PatternEnds ends;
    std::string key;
    for (TSNode argument : arguments) {
        auto pattern = evaluator.evaluate(argument);
        if (!pattern) continue;
        pattern_ends(*pattern, ends);
        // The match key: the exact text, or the prefix and suffix with the
        // prefix's length in front so that no two pairs give one key.
        key.clear();
        if (ends.exact) {
            key += '=';
        } else {
            key += std::to_string(ends.prefix.size());
            key += ':';
        }
        key += ends.prefix;
        key += ends.suffix;
        if (seen_patterns.insert(key).second) matcher.match(ends, found);
    }
}

// The API data's launch calls with the texts a launch call's last callee part
// can have: each launch name, and each of its tails after a ".". A call whose
// last part is none of them cannot name a launch call, so its callee need not
// be joined. Made once per analysis.
struct LaunchNames {
    explicit LaunchNames(const ApiData& api) : api(api) {
        for (const auto& name : api.subprocess.spawn_calls) {
            tails.insert(name);
            for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1))
                tails.insert(name.substr(dot + 1));
        }
    }
    const ApiData& api;
    NameSet tails;
};

bool may_be_launch_call(const LaunchNames& launches, std::string_view source, TSNode call) {
    auto function = field_child(call, "function");
    if (!function) return false;
    auto parts = member_expression_part_nodes(*function);
    return !parts.empty() && launches.tails.count(node_text_view(source, parts.back()));
}

FileIds launched_local_modules(const LaunchNames& launches, std::string_view source, const std::vector<TSNode>& calls,
                               const fs::path& current_path, const fs::path& package_root, const JSFileIndex& files) {
    FileIds found;
    const NameSet& launch_calls = launches.api.subprocess.spawn_calls;
    // A target repeated by many calls is looked up in the file system once.
    std::unordered_map<std::string, std::optional<size_t>> resolved_targets;
    for (TSNode node : calls) {
        if (!may_be_launch_call(launches, source, node) || !launch_calls.count(call_callee_name(source, node)))
            continue;
        auto target = extract_gjs_module_target(launches.api, source, node);
        if (!target) continue;
        auto [entry, fresh] = resolved_targets.try_emplace(*target);
        if (fresh) entry->second = resolve_gjs_module_target(*target, current_path, package_root, files);
        if (entry->second) found.push_back(*entry->second);
    }
    return found;
}

// The files one file leads to, in this order: ES imports, launched scripts
// (flagged: they run in the script context), legacy imports, dynamic imports.
// The edges do not depend on the context the file is reached in.
struct FileEdge {
    size_t id;
    bool launched;
};

// Each edge is kept once, however many statements name the same file.
// `model` is the file's model, `nodes` its edge nodes gathered by the same walk.
std::vector<FileEdge> file_edges(const LaunchNames& launches, const JSFileModel& model, const EdgeNodes& nodes,
                                 const fs::path& current_path, const fs::path& package_root, const JSFileIndex& files) {
    const std::string_view source = model.text;
    std::vector<FileEdge> edges;
    std::unordered_set<size_t> seen_edges;  // 2 * id + launched
    auto add = [&](size_t id, bool launched) {
        if (seen_edges.insert(2 * id + (launched ? 1 : 0)).second) edges.push_back({id, launched});
    };
    // The model's ES records come first; its legacy records name modules
    // ("imports.x", "gi://X") that never resolve as local files.
    std::unordered_set<std::string_view> seen_modules;
    for (const auto& record : model.imports) {
        if (!record.module || !seen_modules.insert(*record.module).second) continue;
        if (auto id = local_import(current_path, *record.module, files)) add(*id, false);
    }
    for (size_t id : launched_local_modules(launches, source, nodes.calls, current_path, package_root, files))
        add(id, true);
    for (size_t id : nodes.legacy_files) add(id, false);
    const std::vector<TSNode>& import_arguments = nodes.import_arguments;
    if (!import_arguments.empty()) {
        // The string tables, needed only when an argument is not a plain
        // string: constants without getters, the getters of the entrypoint
        // methods with those, then constants again with getters (the same
        // table when there are none). All the folding of one file shares
        // one budget.
        FoldBudget budget = fold_budget_for(source);
        PatternTable getters;
        PatternTable constants;
        bool computed = std::any_of(import_arguments.begin(), import_arguments.end(),
                                    [](TSNode argument) { return !has_type(argument, "string"); });
        if (computed) {
            MethodMap methods = entrypoint_methods(source, model.top_level);
            constants = const_patterns_of_declarators(source, nodes.declarators, {}, &budget);
            getters = getter_patterns_in_program(source, methods, constants, &budget);
            if (!getters.empty())
                constants = const_patterns_of_declarators(source, nodes.declarators, getters, &budget);
        }
        dynamic_import_targets(source, import_arguments, current_path, files, constants, getters, budget,
                               [&](size_t id) { add(id, false); });
    }
    return edges;
}

size_t context_bit(JSContext context) { return size_t{1} << static_cast<size_t>(context); }

}  // namespace

std::optional<fs::path> resolve_local_import(const fs::path& current_path, std::string_view module) {
    if (!module.starts_with(".") || !usable_in_path(module)) return std::nullopt;
    std::optional<fs::path> found;
    for_each_import_candidate(current_path, module, [&](const fs::path& candidate) {
        if (regular_file_exists(candidate.c_str())) found = resolved_path(candidate);
        return found.has_value();
    });
    return found;
}

std::vector<fs::path> legacy_local_imports_in_program(std::string_view source, TSNode root,
                                                      const fs::path& package_root, const JSFileSet& js_file_set) {
    JSFileIndex files(js_file_set);
    const EdgeNodeWalker::Package package{package_root, files};
    return files.paths_of(edge_nodes(source, root, &package).legacy_files);
}

std::vector<fs::path> dynamic_import_targets_in_program(std::string_view source, TSNode root,
                                                        const fs::path& current_path, const JSFileSet& js_file_set,
                                                        const PatternTable& const_patterns,
                                                        const PatternTable& getter_patterns) {
    JSFileIndex files(js_file_set);
    FileIds found;
    FoldBudget budget = fold_budget_for(source);
    const std::vector<TSNode> arguments = edge_nodes(source, root).import_arguments;
    dynamic_import_targets(source, arguments, current_path, files, const_patterns, getter_patterns, budget,
                           [&](size_t id) { found.push_back(id); });
    return files.paths_of(found);
}

std::vector<fs::path> launched_local_modules_in_program(std::string_view source, TSNode root,
                                                        const fs::path& current_path, const fs::path& package_root,
                                                        const JSFileSet& js_file_set, const ApiData& api) {
    JSFileIndex files(js_file_set);
    const EdgeNodes nodes = edge_nodes(source, root);
    return files.paths_of(
        launched_local_modules(LaunchNames(api), source, nodes.calls, current_path, package_root, files));
}

ContextMap reachable_js_contexts(const fs::path& root, const std::vector<fs::path>& js_files,
                                 const AnalysisLimits& limits, ModelCache* models, std::size_t threads,
                                 const ApiData& api, std::vector<const JSFileModel*>* made_here) {
    ContextMap result;
    const LaunchNames launches(api);
    auto package_root = resolved_path(root);
    if (!package_root) return result;

    // The package walk lists files by their resolved paths, met through no
    // link: they are the index's keys as they stand.
    const JSFileIndex files(js_files);

    // Every file reached from an entry point is read, parsed and modelled
    // once, however many contexts reach it; the walk that builds a file's
    // model also gathers its edge nodes. A file is taken up as soon as an
    // edge reaches it, side by side with the others.
    // The contexts follow the edges: a pair is pushed at most once, so the
    // stack never holds more than three pairs per file however many files
    // name the same one. Which pairs are reached does not depend on the
    // order they are taken in.
    std::vector<size_t> queued(files.paths().size(), 0);  // context bits per file
    std::vector<std::pair<size_t, JSContext>> pending;
    auto push = [&](size_t id, JSContext context) {
        if (queued[id] & context_bit(context)) return;
        queued[id] |= context_bit(context);
        pending.emplace_back(id, context);
    };
    std::vector<size_t> entries;
    for (size_t id = 0; id < files.paths().size(); ++id) {
        const fs::path& path = files.path(id);
        auto entry = ENTRYPOINT_CONTEXTS.find(path.filename().native());
        if (entry != ENTRYPOINT_CONTEXTS.end() && path.parent_path() == *package_root) {
            entries.push_back(id);
            push(id, entry->second);
        }
    }
    std::vector<std::optional<std::vector<FileEdge>>> edges_of(files.paths().size());
    std::vector<std::shared_ptr<const JSFileModel>> model_of(files.paths().size());
    const std::thread::id calling_thread = std::this_thread::get_id();
    std::vector<char> made_on_calling_thread(files.paths().size(), 0);  // each written by the call that made it
    parallel_closure(files.paths().size(), entries, threads, [&](size_t id) {
        const fs::path& path = files.path(id);
        std::vector<size_t> next;
        std::string text;
        try {
            text = read_text_with_limit(*package_root, path, limits);
        } catch (const DecodeError&) {
            edges_of[id].emplace();  // stays reachable, but its imports cannot be read
            return next;
        }
        std::shared_ptr<const SyntaxTree> tree = parse_js(text);
        const EdgeNodeWalker::Package package{*package_root, files};
        EdgeNodeWalker edge_walker(text, &package);
        auto model = std::make_shared<const JSFileModel>(JSFileModelBuilder().build(
            path, std::move(text), std::move(tree), edge_walker.active() ? &edge_walker : nullptr));
        edges_of[id] = file_edges(launches, *model, edge_walker.take(), path, *package_root, files);
        model_of[id] = std::move(model);
        made_on_calling_thread[id] = std::this_thread::get_id() == calling_thread;
        for (const auto& edge : *edges_of[id]) next.push_back(edge.id);
        return next;
    });
    if (made_here) {
        made_here->clear();
        for (size_t id = 0; id < files.paths().size(); ++id)
            if (made_on_calling_thread[id] && model_of[id]) made_here->push_back(model_of[id].get());
        std::sort(made_here->begin(), made_here->end(), std::less<const JSFileModel*>());
    }
    ModelCache models_here;
    for (size_t id = 0; id < files.paths().size(); ++id)
        if (edges_of[id]) models_here.emplace(files.path(id), std::move(model_of[id]));

    while (!pending.empty()) {
        const auto [id, context] = pending.back();
        pending.pop_back();
        result[files.path(id)].insert(context);
        for (const auto& edge : *edges_of[id]) push(edge.id, edge.launched ? JSContext::SCRIPT : context);
    }
    if (models) *models = std::move(models_here);
    return result;
}

}  // namespace tolvar
