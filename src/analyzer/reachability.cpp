#include "analyzer/reachability.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "analyzer/parallel.hpp"
#include "analyzer/safety.hpp"
#include "analyzer/spawn.hpp"
#include "ast/classes.hpp"
#include "ast/imports.hpp"
#include "ast/queries.hpp"
#include "ast/syntax.hpp"
#include "models/errors.hpp"

namespace tolvar {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view GET_CURRENT_EXTENSION = "getCurrentExtension";
constexpr std::string_view DOT_GET_CURRENT_EXTENSION = ".getCurrentExtension";

// A text with a NUL byte would be cut short by the operating system and name
// another file than the one written; such names lead nowhere.
bool usable_in_path(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// The resolved form of an existing path; absent when it cannot be resolved.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

// Plain stat calls on the native text: a std::filesystem::path splits itself
// into one object per component, which costs much on deep paths.
bool regular_file_exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool directory_exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The package's JavaScript files, numbered, with lookup by resolved path.
// Edges and visits work on the numbers: a pattern import can name every file
// from every file, and paths are slow to compare.
class JSFileIndex {
public:
    template <typename Paths>
    explicit JSFileIndex(const Paths& paths) {
        for (const auto& path : paths)
            if (index_.emplace(path.native(), paths_.size()).second) paths_.push_back(path);
    }

    std::optional<size_t> find(const fs::path& path) const {
        auto it = index_.find(path.native());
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
};

using FileIds = std::vector<size_t>;

// The candidate file when it exists and resolves to a package JavaScript file.
std::optional<size_t> package_js_file(const std::string& candidate, const JSFileIndex& files) {
    if (!regular_file_exists(candidate.c_str())) return std::nullopt;
    auto path = resolved(candidate);
    return path ? files.find(*path) : std::nullopt;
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

std::vector<fs::path> candidate_import_paths(const fs::path& current_path, std::string_view module) {
    fs::path joined = join_specifier(current_path.parent_path(), module);
    std::vector<fs::path> candidates{joined};
    const fs::path extension = joined.extension();
    if (extension != ".js" && extension != ".mjs") {
        candidates.push_back(fs::path(joined).replace_extension(".js"));
        candidates.push_back(fs::path(joined).replace_extension(".mjs"));
    }
    candidates.push_back(joined / "index.js");
    candidates.push_back(joined / "index.mjs");
    return candidates;
}

// The texts of a node's part list, as views into the source.
std::vector<std::string_view> part_texts(std::string_view source, TSNode node) {
    std::vector<std::string_view> texts;
    for (TSNode part : member_expression_part_nodes(node)) texts.push_back(node_text_view(source, part));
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

// The nodes that lead from one file to others, gathered in one walk: the
// calls (launches and import()) always; the member expressions and variable
// declarators only when the file may hold a legacy chain to one of the
// extension's modules, which needs both words.
struct EdgeNodes {
    std::vector<TSNode> calls;
    std::vector<TSNode> members;
    std::vector<TSNode> declarators;
};

EdgeNodes edge_nodes(std::string_view source, TSNode root) {
    EdgeNodes nodes;
    const bool legacy = source.find(GET_CURRENT_EXTENSION) != std::string_view::npos &&
                        source.find("imports") != std::string_view::npos;
    for (TSNode node : iter_nodes(root)) {
        const std::string_view type = ts_node_type(node);
        if (type == "call_expression") {
            nodes.calls.push_back(node);
        } else if (legacy && type == "member_expression") {
            nodes.members.push_back(node);
        } else if (legacy && type == "variable_declarator") {
            nodes.declarators.push_back(node);
        }
    }
    return nodes;
}

// Names declared from a getCurrentExtension() call, in any scope.
std::unordered_set<std::string> current_extension_aliases(std::string_view source,
                                                          const std::vector<TSNode>& declarators) {
    std::unordered_set<std::string> aliases;
    for (TSNode node : declarators) {
        auto name = field_child(node, "name");
        auto value = field_child(node, "value");
        if (name && value && is_current_extension_call(source, *value)) aliases.insert(node_text(source, *name));
    }
    return aliases;
}

// One element of an extended part list. Lists grow at their end only, so a
// list is its last element and shares every prefix with the lists it was
// built from (the parts of a chain's object are a prefix of the chain's).
// Elements are interned: the same list built twice, by two statements that
// repeat a chain, is the same element.
//
// For lists that begin with <current-extension>, imports, the element also
// caches the module lookup of its prefix: the package path its module parts
// name, whether that is a directory, and the longest prefix that names a
// package file. Every distinct chain prefix thus costs one lookup in all,
// however many member expressions and statements spell it, and only while
// its folders exist: the path is kept for directories alone.
struct ChainPart {
    const ChainPart* parent = nullptr;
    std::string_view text;
    bool sentinel = false;
    size_t length = 1;
    const ChainPart* first = nullptr;
    const ChainPart* second = nullptr;

    std::string path;  // package root joined with the module parts so far, while that is a directory
    bool is_dir = false;
    std::optional<size_t> file;         // the package file of exactly this prefix
    const ChainPart* best = nullptr;   // the longest prefix that has one
};

// Extended part lists of the member expressions of one file, with their
// module lookups.
class LegacyChainWalk {
public:
    LegacyChainWalk(std::string_view source, std::unordered_set<std::string> aliases, const fs::path& package_root,
                    const JSFileIndex& files)
        : source_(source), aliases_(std::move(aliases)), package_root_(package_root), files_(files) {
        for (const auto& alias : aliases_) max_alias_length_ = std::max(max_alias_length_, alias.size());
    }

    // The member expressions in walk order.
    FileIds run(const std::vector<TSNode>& members) {
        // In reverse walk order every node comes after all of its descendants,
        // so the lists of a chain's object are ready when the chain is met.
        for (auto it = members.rbegin(); it != members.rend(); ++it) build_member(*it);

        FileIds found;
        for (TSNode node : members) {
            const ChainPart* list = lists_.at(node.id).list;
            if (!list || list->length < 3 || !names_module(*list)) continue;
            if (list->best) found.push_back(*list->best->file);
        }
        return found;
    }

private:
    struct MemberInfo {
        const ChainPart* list = nullptr;
        bool has_call = false;
    };

    bool is_alias(std::string_view text) const {
        return text.size() <= max_alias_length_ && aliases_.count(std::string(text));
    }

    static bool names_module(const ChainPart& part) {
        return part.first->sentinel && part.second && !part.second->sentinel && part.second->text == "imports";
    }

    const ChainPart* append(const ChainPart* parent, std::string_view text, bool sentinel) {
        if (sentinel) text = CURRENT_EXTENSION_ROOT;
        const ChainPart*& interned = interned_[InternKey{parent, text, sentinel}];
        if (interned) return interned;
        ChainPart& part = arena_.emplace_back();
        interned = &part;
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
        if (part.length >= 3 && names_module(part)) look_up_module(part);
        return &part;
    }

    // The module path of n parts is the first n - 1 parts as directories
    // below the package root and the last as the file name with ".js". It
    // can only exist while the directories do, so the lookup stops there.
    void look_up_module(ChainPart& part) {
        const bool first_module_part = part.length == 3;
        if (first_module_part || part.parent->is_dir) {
            std::string path = first_module_part ? package_root_.native() : part.parent->path;
            path += '/';
            path += part.text;
            part.file = package_js_file(path + ".js", files_);
            part.is_dir = directory_exists(path.c_str());
            if (part.is_dir) part.path = std::move(path);
        }
        part.best = part.file ? &part : (first_module_part ? nullptr : part.parent->best);
    }

    const ChainPart* append_all(const ChainPart* list, const std::vector<std::string_view>& parts) {
        for (auto text : parts) list = append(list, text, false);
        return list;
    }

    // Appends another list's parts, in order.
    const ChainPart* append_list(const ChainPart* list, const ChainPart* other) {
        std::vector<const ChainPart*> parts;
        for (const ChainPart* p = other; p; p = p->parent) parts.push_back(p);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) list = append(list, (*it)->text, (*it)->sentinel);
        return list;
    }

    // A list whose first part becomes the sentinel when it is an alias.
    const ChainPart* with_alias_head(const std::vector<std::string_view>& parts) {
        if (parts.empty()) return nullptr;
        const ChainPart* list = append(nullptr, parts[0], is_alias(parts[0]));
        for (size_t i = 1; i < parts.size(); ++i) list = append(list, parts[i], false);
        return list;
    }

    std::vector<std::string_view> ordinary_parts(TSNode node) const { return part_texts(source_, node); }

    bool contains_call(TSNode node) const {
        if (has_type(node, "call_expression")) return true;
        if (!has_type(node, "member_expression")) return false;
        auto it = lists_.find(node.id);
        return it != lists_.end() && it->second.has_call;
    }

    // The extended list of the object or property of a chain with a call.
    const ChainPart* extend(const ChainPart* list, TSNode node) {
        if (has_type(node, "member_expression")) {
            const ChainPart* other = lists_.at(node.id).list;
            return other ? append_list(list, other) : list;
        }
        if (has_type(node, "call_expression"))
            return is_current_extension_call(source_, node) ? append(list, {}, true) : list;
        auto parts = ordinary_parts(node);
        if (parts.size() == 1) return append(list, parts[0], is_alias(parts[0]));
        return append_all(list, parts);
    }

    void build_member(TSNode node) {
        MemberInfo info;
        auto object = field_child(node, "object");
        auto property = field_child(node, "property");
        info.has_call = (object && contains_call(*object)) || (property && contains_call(*property));
        if (object && property) {
            if (!info.has_call) {
                if (has_type(*object, "member_expression")) {
                    const ChainPart* object_list = lists_.at(object->id).list;
                    info.list = object_list ? append_all(object_list, ordinary_parts(*property))
                                            : with_alias_head(ordinary_parts(*property));
                } else {
                    auto parts = ordinary_parts(*object);
                    for (auto text : ordinary_parts(*property)) parts.push_back(text);
                    info.list = with_alias_head(parts);
                }
            } else {
                // When the object is a chain, its list is shared, not copied.
                const ChainPart* list = has_type(*object, "member_expression") ? lists_.at(object->id).list
                                                                               : extend(nullptr, *object);
                info.list = extend(list, *property);
            }
        }
        lists_.emplace(node.id, info);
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
            size_t seed = std::hash<std::string_view>()(key.text);
            seed ^= std::hash<const void*>()(key.parent) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
            return seed ^ static_cast<size_t>(key.sentinel);
        }
    };

    std::deque<ChainPart> arena_;
    std::unordered_map<InternKey, const ChainPart*, InternHash> interned_;
    std::unordered_map<const void*, MemberInfo> lists_;
};

// Resolved paths are absolute and hold no "." or ".." and no trailing
// separator, so relative paths between them are plain string work; these run
// for every package file on every pattern import and "${" launch target.

// The path of a file below a directory, relative to it; absent when the file
// is not below it.
std::optional<std::string_view> path_below(const fs::path& file, const fs::path& directory) {
    std::string_view f = file.native();
    std::string_view d = directory.native();
    if (d == "/") d = {};
    if (f.size() <= d.size() + 1 || !f.starts_with(d) || f[d.size()] != '/') return std::nullopt;
    return f.substr(d.size() + 1);
}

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
    if (common < f.size()) out.append(f.substr(common + 1));
    else if (!out.empty()) out.pop_back();
}

// A "${...}" launch target names the one package file whose package path
// ends with the text after the first "}/"; none or several name nothing.
std::optional<size_t> template_launch_target(std::string_view target, const fs::path& package_root,
                                             const JSFileIndex& files) {
    size_t cut = target.find("}/");
    std::string_view tail = cut == std::string_view::npos ? target : target.substr(cut + 2);
    while (tail.starts_with('/')) tail.remove_prefix(1);
    if (tail.empty()) return std::nullopt;
    std::optional<size_t> match;
    for (size_t id = 0; id < files.paths().size(); ++id) {
        auto relative = path_below(files.path(id), package_root);
        if (!relative || !relative->ends_with(tail)) continue;
        if (match) return std::nullopt;
        match = id;
    }
    return match;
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
    if (auto from_root = resolved(package_root / fs::path(std::string(target)))) {
        if (auto id = files.find(*from_root)) return id;
    }
    if (target.find("${") != std::string_view::npos && target.ends_with(".js"))
        return template_launch_target(target, package_root, files);
    return std::nullopt;
}

// Whether one of the strings that import a file from the importing file's
// directory begins with the prefix and ends with the suffix: the relative
// path, and the same with "./" in front unless it already begins with ".".
bool import_string_matches(const fs::path& file, const fs::path& directory, std::string_view prefix,
                           std::string_view suffix, std::string& buffer) {
    relative_path(file, directory, buffer);
    if (buffer.starts_with(prefix) && buffer.ends_with(suffix)) return true;
    if (buffer.starts_with('.')) return false;
    buffer.insert(0, "./");
    return buffer.starts_with(prefix) && buffer.ends_with(suffix);
}

// Hands each package file that the pattern may name to `found`. One pattern
// can name every file, so matches are passed on, not collected.
template <typename Found>
void resolve_dynamic_import_pattern(const StringPattern& pattern, const fs::path& current_path,
                                    const JSFileIndex& files, Found&& found) {
    if (auto exact = pattern.exact()) {
        if (auto id = local_import(current_path, *exact, files)) found(*id);
        return;
    }
    const std::string prefix = pattern.prefix();
    const std::string suffix = pattern.suffix();
    if (prefix.empty() && suffix.empty()) return;
    const fs::path directory = current_path.parent_path();
    if (prefix.ends_with('/')) {
        if (!usable_in_path(prefix)) return;
        auto base = resolved(directory / fs::path(prefix));
        if (!base) return;
        for (size_t id = 0; id < files.paths().size(); ++id) {
            auto relative = path_below(files.path(id), *base);
            if (relative && relative->ends_with(suffix)) found(id);
        }
        return;
    }
    std::string buffer;
    for (size_t id = 0; id < files.paths().size(); ++id)
        if (import_string_matches(files.path(id), directory, prefix, suffix, buffer)) found(id);
}

// The argument of an import() call with exactly one.
std::optional<TSNode> dynamic_import_argument(TSNode call) {
    auto function = field_child(call, "function");
    if (!function || !has_type(*function, "import")) return std::nullopt;
    auto arguments = call_arguments(call);
    if (arguments.size() != 1) return std::nullopt;
    return arguments[0];
}

FileIds legacy_local_imports(std::string_view source, const EdgeNodes& nodes, const fs::path& package_root,
                             const JSFileIndex& files) {
    if (nodes.members.empty()) return {};
    LegacyChainWalk walk(source, current_extension_aliases(source, nodes.declarators), package_root, files);
    return walk.run(nodes.members);
}

// The files that import() calls may load, given their arguments in walk
// order. Arguments that read the same are evaluated once, and patterns that
// name the same files (the same exact string, or the same known prefix and
// suffix) are matched once: a file may repeat one import() on every line.
template <typename Found>
void dynamic_import_targets(std::string_view source, const std::vector<TSNode>& arguments,
                            const fs::path& current_path, const JSFileIndex& files,
                            const PatternTable& const_patterns, const PatternTable& getter_patterns,
                            FoldBudget& budget, Found&& found) {
    std::unordered_set<std::string_view> seen_arguments;
    std::unordered_set<std::string> seen_patterns;
    for (TSNode argument : arguments) {
        if (!seen_arguments.insert(node_text_view(source, argument)).second) continue;
        auto pattern = evaluate_string_pattern(source, argument, const_patterns, getter_patterns, &budget);
        if (!pattern) continue;
        // The match key: the exact text, or the prefix and suffix with the
        // prefix's length in front so that no two pairs give one key.
        std::string key;
        if (auto exact = pattern->exact()) {
            key = "=" + *exact;
        } else {
            std::string prefix = pattern->prefix();
            key = std::to_string(prefix.size()) + ":" + prefix + pattern->suffix();
        }
        if (seen_patterns.insert(std::move(key)).second)
            resolve_dynamic_import_pattern(*pattern, current_path, files, found);
    }
}

std::vector<TSNode> dynamic_import_arguments(const std::vector<TSNode>& calls) {
    std::vector<TSNode> arguments;
    for (TSNode call : calls)
        if (auto argument = dynamic_import_argument(call)) arguments.push_back(*argument);
    return arguments;
}

// The texts a launch call's last callee part can have: each launch name, and
// each of its tails after a ".". A call whose last part is none of them
// cannot name a launch call, so its callee need not be joined.
const NameSet& launch_call_tails() {
    static const NameSet tails = [] {
        NameSet out;
        for (const auto& name : spawn_call_names()) {
            out.insert(name);
            for (size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1))
                out.insert(name.substr(dot + 1));
        }
        return out;
    }();
    return tails;
}

bool may_be_launch_call(std::string_view source, TSNode call) {
    auto function = field_child(call, "function");
    if (!function) return false;
    auto parts = member_expression_part_nodes(*function);
    return !parts.empty() && launch_call_tails().count(node_text_view(source, parts.back()));
}

FileIds launched_local_modules(std::string_view source, const std::vector<TSNode>& calls,
                               const fs::path& current_path, const fs::path& package_root, const JSFileIndex& files) {
    FileIds found;
    const NameSet& launch_calls = spawn_call_names();
    for (TSNode node : calls) {
        if (!may_be_launch_call(source, node) || !launch_calls.count(call_callee_name(source, node))) continue;
        auto target = extract_gjs_module_target(source, node);
        if (!target) continue;
        if (auto id = resolve_gjs_module_target(*target, current_path, package_root, files)) found.push_back(*id);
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
std::vector<FileEdge> file_edges(std::string_view source, TSNode program, const fs::path& current_path,
                                 const fs::path& package_root, const JSFileIndex& files) {
    std::vector<FileEdge> edges;
    std::unordered_set<size_t> seen_edges;  // 2 * id + launched
    auto add = [&](size_t id, bool launched) {
        if (seen_edges.insert(2 * id + (launched ? 1 : 0)).second) edges.push_back({id, launched});
    };
    std::unordered_set<std::string> seen_modules;
    for (const auto& record : imports_in_program(source, program)) {
        if (!record.module || !seen_modules.insert(*record.module).second) continue;
        if (auto id = local_import(current_path, *record.module, files)) add(*id, false);
    }
    const EdgeNodes nodes = edge_nodes(source, program);
    for (size_t id : launched_local_modules(source, nodes.calls, current_path, package_root, files)) add(id, true);
    for (size_t id : legacy_local_imports(source, nodes, package_root, files)) add(id, false);
    const std::vector<TSNode> import_arguments = dynamic_import_arguments(nodes.calls);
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
            MethodMap methods = entrypoint_methods(source, program);
            constants = const_patterns_in_program(source, program, {}, &budget);
            getters = getter_patterns_in_program(source, methods, constants, &budget);
            if (!getters.empty()) constants = const_patterns_in_program(source, program, getters, &budget);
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
    for (const auto& candidate : candidate_import_paths(current_path, module)) {
        if (!regular_file_exists(candidate.c_str())) continue;
        if (auto path = resolved(candidate)) return path;
    }
    return std::nullopt;
}

std::vector<fs::path> legacy_local_imports_in_program(std::string_view source, TSNode root,
                                                      const fs::path& package_root, const JSFileSet& js_file_set) {
    JSFileIndex files(js_file_set);
    return files.paths_of(legacy_local_imports(source, edge_nodes(source, root), package_root, files));
}

std::vector<fs::path> dynamic_import_targets_in_program(std::string_view source, TSNode root,
                                                        const fs::path& current_path, const JSFileSet& js_file_set,
                                                        const PatternTable& const_patterns,
                                                        const PatternTable& getter_patterns) {
    JSFileIndex files(js_file_set);
    FileIds found;
    FoldBudget budget = fold_budget_for(source);
    const std::vector<TSNode> arguments = dynamic_import_arguments(edge_nodes(source, root).calls);
    dynamic_import_targets(source, arguments, current_path, files, const_patterns, getter_patterns, budget,
                           [&](size_t id) { found.push_back(id); });
    return files.paths_of(found);
}

std::vector<fs::path> launched_local_modules_in_program(std::string_view source, TSNode root,
                                                        const fs::path& current_path, const fs::path& package_root,
                                                        const JSFileSet& js_file_set) {
    JSFileIndex files(js_file_set);
    const EdgeNodes nodes = edge_nodes(source, root);
    return files.paths_of(launched_local_modules(source, nodes.calls, current_path, package_root, files));
}

ContextMap reachable_js_contexts(const fs::path& root, const std::vector<fs::path>& js_files,
                                 const AnalysisLimits& limits, ParsedSourceCache* parsed, std::size_t threads) {
    ContextMap result;
    auto package_root = resolved(root);
    if (!package_root) return result;

    std::vector<fs::path> resolved_files;
    for (const auto& file : js_files)
        if (auto path = resolved(file)) resolved_files.push_back(std::move(*path));
    const JSFileIndex files(resolved_files);

    // A pair is pushed at most once, so the stack never holds more than
    // three pairs per file however many files name the same one. Which pairs
    // get processed does not depend on the order they are taken in.
    std::vector<size_t> queued(files.paths().size(), 0);  // context bits per file
    std::vector<std::pair<size_t, JSContext>> pending;
    std::vector<std::optional<std::vector<FileEdge>>> edges_of(files.paths().size());
    ParsedSourceCache parsed_here;
    auto push = [&](size_t id, JSContext context) {
        if (queued[id] & context_bit(context)) return;
        queued[id] |= context_bit(context);
        pending.emplace_back(id, context);
    };

    for (size_t id = 0; id < files.paths().size(); ++id) {
        const fs::path& path = files.path(id);
        auto entry = ENTRYPOINT_CONTEXTS.find(path.filename().native());
        if (entry != ENTRYPOINT_CONTEXTS.end() && path.parent_path() == *package_root) push(id, entry->second);
    }

    // Work goes in rounds: the files first reached in a round are read,
    // parsed and scanned side by side, then the round's pairs follow their
    // edges into the next round. Each file is read, parsed and scanned once,
    // however many contexts reach it; its edges carry the context along.
    while (!pending.empty()) {
        std::vector<size_t> fresh;
        for (const auto& [id, context] : pending)
            if (!edges_of[id]) fresh.push_back(id);
        std::sort(fresh.begin(), fresh.end());
        fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
        std::vector<std::unique_ptr<ParsedSource>> sources(fresh.size());
        std::vector<std::vector<FileEdge>> fresh_edges(fresh.size());
        parallel_for(fresh.size(), threads, [&](size_t i) {
            const fs::path& path = files.path(fresh[i]);
            try {
                std::string text = read_text_with_limit(*package_root, path, limits);
                std::shared_ptr<const SyntaxTree> tree = parse_js(text);
                sources[i] = std::make_unique<ParsedSource>(ParsedSource{std::move(text), std::move(tree)});
            } catch (const DecodeError&) {
                return;  // stays reachable, but its imports cannot be read
            }
            fresh_edges[i] = file_edges(sources[i]->text, sources[i]->tree->root(), path, *package_root, files);
        });
        for (size_t i = 0; i < fresh.size(); ++i) {
            parsed_here.emplace(files.path(fresh[i]), std::move(sources[i]));
            edges_of[fresh[i]] = std::move(fresh_edges[i]);
        }

        std::vector<std::pair<size_t, JSContext>> round;
        round.swap(pending);
        for (const auto& [id, context] : round) {
            result[files.path(id)].insert(context);
            for (const auto& edge : *edges_of[id]) push(edge.id, edge.launched ? JSContext::SCRIPT : context);
        }
    }
    if (parsed) *parsed = std::move(parsed_here);
    return result;
}

}  // namespace tolvar
