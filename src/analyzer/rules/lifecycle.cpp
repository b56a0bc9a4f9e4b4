/*
 * Turns observations collected elsewhere into lifecycle findings, mostly by subtracting what a
 * scope cleans up from what it creates. A check walks the creation facts file by file, finds the
 * cleanup observation with the same scope id through scope_of, and passes both maps to
 * missing_evidences, which returns the evidence of the keys left over. Before that,
 * owned_descendants and keys_of_owned work out which keys to suppress because an owner covers
 * them. The pre-enable check has no cleanup side and reports its observations directly, while the
 * Soup check compares pairs of scope id and field name instead of maps. The checks keep no state
 * between calls.
 */
#include "analyzer/rules/lifecycle.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tolvar {

namespace {

// Caps the evidence, not the finding: a file with 25 observations still gets one finding, carrying
// the first 10 in list order.
constexpr std::size_t PRE_ENABLE_EVIDENCE_LIMIT = 10;

const char* const OBJECTS_MESSAGE =
    "Objects assigned in `enable()` are missing matching `.destroy()` calls in `disable()` or its helper methods.";
const char* const PRE_ENABLE_MESSAGE = "Resource creation or signal/source setup was found outside `enable()`.";
const char* const RELEASE_MESSAGE =
    "Owned references that are cleaned up in `disable()` should also be released with `null` or `undefined`.";
const char* const SIGNALS_MESSAGE =
    "Signals assigned in `enable()` are missing matching disconnect calls in `disable()` or its helper methods.";
const char* const SOUP_MESSAGE = "Soup.Session instances should be aborted during cleanup.";
const char* const SOURCES_MESSAGE =
    "Main loop sources assigned in `enable()` are missing matching removals in `disable()` or its helper methods.";
const char* const RECREATE_MESSAGE =
    "Main loop sources should be removed before creating a new source on the same field.";

// The observation of the given scope id in a file's list; nullptr when none.
template <class Observation>
const Observation* scope_of(const ObservationsByPath<Observation>& by_path, const std::filesystem::path& path,
                            int scope_id) {
    // A path with no entry is an ordinary case, a file without observations of this kind. Callers
    // must handle the nullptr, which they do by using EMPTY_MAP or skipping the step.
    auto it = by_path.find(path);
    if (it == by_path.end()) return nullptr;
    // Per-scope facts list every scope at its index.
    const auto& list = it->second;
    // The bounds tests must come before the indexing, and the id comparison confirms that the
    // entry at that index is the wanted one. With a list holding ids 0 and 2, id 2 is out of
    // bounds here and is found by the scan below at index 1; id 1 reaches index 1, fails the
    // comparison, and ends as nullptr.
    if (scope_id >= 0 && static_cast<std::size_t>(scope_id) < list.size() && list[scope_id].scope_id == scope_id) {
        return &list[scope_id];
    }
    for (const Observation& observation : list) {
        if (observation.scope_id == scope_id) return &observation;
    }
    return nullptr;
}

// Used as the cleanup map when a scope has no cleanup observation: nothing then counts as cleaned,
// so each created key that has evidence and is not suppressed is reported.
const ResourceMap EMPTY_MAP;

// The second list is taken by value so that its elements can be moved out; callers pass the
// temporary returned by missing_evidences.
void append(std::vector<Evidence>& into, std::vector<Evidence> more) {
    for (Evidence& evidence : more) into.push_back(std::move(evidence));
}

// Signal keys made on an owned or menu-owned name. A key names the receiver
// it was made for before its first ":", or after "anonymous-signal:" up to
// the next ":"; receivers are identifiers, so each key is looked up once or
// twice. A name holding a ":" itself (a subscript text) is tested the long way.
NameSet keys_of_owned(const ResourceMap& signals, const NameSet& owned, const std::set<std::string>& menu_owned) {
    static constexpr std::string_view ANONYMOUS = "anonymous-signal:";
    // Holds views into the strings of the two name sets, not copies. This works because both sets
    // are reference parameters that outlive the function's locals; adding a temporary string here
    // would leave a dangling view.
    std::unordered_set<std::string_view> plain;
    std::vector<std::string_view> with_colon;
    auto add = [&](const std::string& name) {
        if (name.find(':') == std::string::npos) {
            plain.insert(name);
        } else {
            with_colon.push_back(name);
        }
    };
    for (const std::string& name : owned) add(name);
    for (const std::string& name : menu_owned) add(name);
    NameSet suppressed;
    for (const std::string& key : signals.keys()) {
        std::string_view text = key;
        // Without a ":" the find gives npos and substr yields the whole key, so a key "a" is
        // looked up as "a", just as "a:b" is.
        bool found = plain.count(text.substr(0, text.find(':'))) > 0;
        // For "anonymous-signal:a:b" the lookup above tried "anonymous-signal"; here the prefix is
        // dropped, rest is "a:b", and "a" is looked up. A key with no second ":" is not matched by
        // this step.
        if (!found && text.starts_with(ANONYMOUS)) {
            std::string_view rest = text.substr(ANONYMOUS.size());
            std::size_t end = rest.find(':');
            found = end != std::string_view::npos && plain.count(rest.substr(0, end)) > 0;
        }
        // Runs only for keys still unmatched and stops at the first match. Names with a ":" cannot
        // use the set lookup, since cutting the key at its first ":" would split the name.
        for (std::size_t i = 0; !found && i < with_colon.size(); ++i) {
            found = signal_key_belongs_to(key, std::string(with_colon[i]));
        }
        if (found) suppressed.insert(key);
    }
    return suppressed;
}

}  // namespace

// The rules below ask this only of a file that has evidence to report: the
// lookup by path costs more than finding that a file has none.
bool is_prefs_only_context(const ExtensionModel& extension, const std::filesystem::path& path) {
    // The context set must equal exactly the preferences context. A file that also runs in another
    // context, or one with no entry in the map, gives false and keeps its findings.
    auto it = extension.entrypoint_contexts.find(path);
    return it != extension.entrypoint_contexts.end() && it->second == JSContextSet{JSContext::PREFERENCES};
}

NameSet owned_descendants(const ParentMap& parent_owned, const ParentMap& local_parent_owned) {
    // Children by parent, parent map first; then a work list from the scope's
    // own object down.
    std::unordered_map<std::string, std::vector<std::string>> children;
    // Both maps feed one table, so a child with a different parent in each map is reached through
    // either of them.
    for (const ParentMap* map : {&parent_owned, &local_parent_owned}) {
        for (const auto& [child, parent] : *map) children[parent].push_back(child);
    }
    NameSet owned;
    std::vector<std::string> pending{SELF_OWNER};
    while (!pending.empty()) {
        // The name is moved out before pop_back destroys its slot, and is held locally because the
        // pushes below may reallocate the list.
        std::string parent = std::move(pending.back());
        pending.pop_back();
        auto it = children.find(parent);
        if (it == children.end()) continue;
        for (const std::string& child : it->second) {
            // Only a first insertion is queued, so cycles end and shared children are expanded
            // once. If SELF_OWNER owns "a", "a" owns "b" and "b" owns "a", the result is "a" and
            // "b"; a child of an unreachable parent is left out.
            if (child != SELF_OWNER && owned.insert(child).second) pending.push_back(child);
        }
    }
    return owned;
}

std::vector<Evidence> missing_evidences(const ResourceMap& created, const ResourceMap& cleaned,
                                        const NameSet& suppressed) {
    // Matching entries are copied out so they can be sorted by key and their evidence moved. With
    // created keys "c", "a" and "b", all with evidence, and "b" cleaned, the result is the
    // evidence of "a", then of "c".
    std::vector<ResourceMap::Entry> missing;
    created.for_each([&](const ResourceMap::Entry& entry) {
        if (entry.second && !cleaned.contains(entry.first) && !suppressed.count(entry.first)) missing.push_back(entry);
    });
    // std::string compares by bytes, which for UTF-8 is code-point order.
    std::sort(missing.begin(), missing.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Evidence> evidences;
    for (auto& entry : missing) evidences.push_back(std::move(*entry.second));
    return evidences;
}

ResourceMap release_candidates(const ResourceMap& objects, const ResourceMap& resource_refs,
                               const ResourceMap& containers, const NameSet& release_container_names) {
    ResourceMap candidates;
    // Entries without evidence are skipped before recording, so they do not take the key: if
    // objects holds "a" without evidence and resource_refs holds "a" with it, the latter becomes
    // the candidate.
    auto add = [&](const ResourceMap::Entry& entry) {
        if (entry.second) candidates.record(entry.first, entry.second);
    };
    objects.for_each(add);
    resource_refs.for_each(add);
    containers.for_each([&](const ResourceMap::Entry& entry) {
        if (release_container_names.count(entry.first)) add(entry);
    });
    return candidates;
}

void LifecycleObjectsRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    const auto& created = facts.get<ObjectCreateFact>();
    const auto& destroyed = facts.get<ObjectDestroyFact>();
    for (const auto& [path, observations] : created.by_path) {
        if (observations.empty()) continue;
        std::vector<Evidence> evidences;
        for (const ObjectCreateObservation& scope : observations) {
            // Scopes without this flag contribute nothing, whatever they create.
            if (!scope.include_object_cleanup) continue;
            NameSet suppressed = owned_descendants(scope.parent_owned, scope.local_parent_owned);
            // The suppressed names apply to both single objects and object groups below.
            suppressed.insert(scope.suppress_root_fields.begin(), scope.suppress_root_fields.end());
            const ObjectDestroyObservation* cleanup = scope_of(destroyed.by_path, path, scope.scope_id);
            append(evidences, missing_evidences(scope.objects, cleanup ? cleanup->objects : EMPTY_MAP, suppressed));
            append(evidences,
                   missing_evidences(scope.object_groups, cleanup ? cleanup->object_groups : EMPTY_MAP, suppressed));
        }
        if (!evidences.empty() && !is_prefs_only_context(facts.model, path))
            ctx.add_finding(R::EGO_L_002, OBJECTS_MESSAGE, std::move(evidences));
    }
}

void LifecyclePreEnableRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    for (const auto& [path, observations] : facts.get<PreEnableObservationFact>().by_path) {
        if (observations.empty() || is_prefs_only_context(facts.model, path)) continue;
        std::vector<Evidence> evidences;
        // The list is known to be non-empty here, so the finding always has at least one evidence.
        for (std::size_t i = 0; i < observations.size() && i < PRE_ENABLE_EVIDENCE_LIMIT; ++i) {
            evidences.push_back(observations[i].evidence);
        }
        ctx.add_finding(R::EGO_L_001, PRE_ENABLE_MESSAGE, std::move(evidences));
    }
}

void LifecycleReleaseRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    const auto& objects = facts.get<ObjectCreateFact>();
    const auto& assigned = facts.get<RefAssignFact>();
    const auto& released = facts.get<RefReleaseFact>();
    // The reference assignments drive this loop; created objects are only looked up for their
    // scopes, so a file that has object facts alone yields no finding here.
    for (const auto& [path, observations] : assigned.by_path) {
        if (observations.empty()) continue;
        std::vector<Evidence> evidences;
        for (const RefAssignObservation& scope : observations) {
            if (!scope.include_object_cleanup) continue;
            const ObjectCreateObservation* created = scope_of(objects.by_path, path, scope.scope_id);
            ResourceMap candidates = release_candidates(created ? created->objects : EMPTY_MAP, scope.resource_refs,
                                                        scope.containers, scope.release_container_names);
            NameSet suppressed = owned_descendants(scope.parent_owned, scope.local_parent_owned);
            // Release containers must be checked even when they are owned. A container "a" owned
            // by SELF_OWNER is in the suppressed set until this line removes it; left there, its
            // missing release would go unreported.
            for (const std::string& name : scope.release_container_names) suppressed.erase(name);
            const RefReleaseObservation* cleanup = scope_of(released.by_path, path, scope.scope_id);
            append(evidences, missing_evidences(candidates, cleanup ? cleanup->released_refs : EMPTY_MAP, suppressed));
        }
        if (!evidences.empty() && !is_prefs_only_context(facts.model, path))
            ctx.add_finding(R::EGO_L_005, RELEASE_MESSAGE, std::move(evidences));
    }
}

void LifecycleSignalsRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    const auto& connected = facts.get<SignalConnectFact>();
    const auto& disconnected = facts.get<SignalDisconnectFact>();
    for (const auto& [path, observations] : connected.by_path) {
        if (observations.empty()) continue;
        std::vector<Evidence> evidences;
        for (const SignalConnectObservation& scope : observations) {
            NameSet owned = owned_descendants(scope.parent_owned, scope.local_parent_owned);
            owned.insert(scope.suppress_root_fields.begin(), scope.suppress_root_fields.end());
            // Ownership is known by receiver name but the created map is keyed by signal, so the
            // names are first translated into the keys they cover.
            const NameSet suppressed = keys_of_owned(scope.signals, owned, scope.menu_owned);
            const SignalDisconnectObservation* cleanup = scope_of(disconnected.by_path, path, scope.scope_id);
            append(evidences, missing_evidences(scope.signals, cleanup ? cleanup->signals : EMPTY_MAP, suppressed));
            // Signal groups are compared with no suppression, so ownership does not excuse a group
            // that is never disconnected.
            append(evidences, missing_evidences(scope.signal_groups, cleanup ? cleanup->signal_groups : EMPTY_MAP));
        }
        if (!evidences.empty() && !is_prefs_only_context(facts.model, path))
            ctx.add_finding(R::EGO_L_003, SIGNALS_MESSAGE, std::move(evidences));
    }
}

void LifecycleSoupRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    const auto& created = facts.get<SoupSessionCreateFact>();
    const auto& aborted = facts.get<SoupSessionAbortFact>();
    for (const auto& [path, observations] : created.by_path) {
        if (observations.empty() || is_prefs_only_context(facts.model, path)) continue;
        // Pairing the field with its scope id keeps scopes apart: an abort of "a" in scope 1 does
        // not cover a session stored in "a" in scope 2.
        std::set<std::pair<int, std::string>> aborted_fields;
        if (auto it = aborted.by_path.find(path); it != aborted.by_path.end()) {
            for (const SoupSessionAbortObservation& abort : it->second) {
                aborted_fields.emplace(abort.scope_id, abort.field_name);
            }
        }
        std::vector<Evidence> evidences;
        for (const SoupSessionCreateObservation& session : observations) {
            if (!aborted_fields.count({session.scope_id, session.field_name})) evidences.push_back(session.evidence);
        }
        if (!evidences.empty()) ctx.add_finding(R::EGO_L_008, SOUP_MESSAGE, std::move(evidences));
    }
}

void LifecycleSourcesRule::check(const ExtensionFacts& facts, ExtensionCheckContext& ctx) const {
    const auto& added = facts.get<SourceAddFact>();
    const auto& removed = facts.get<SourceRemoveFact>();
    const auto& recreated = facts.get<SourceRecreateFact>();
    for (const auto& [path, observations] : added.by_path) {
        if (observations.empty()) continue;
        std::vector<Evidence> missing;
        std::vector<Evidence> recreations;
        for (const SourceAddObservation& scope : observations) {
            const SourceRemoveObservation* cleanup = scope_of(removed.by_path, path, scope.scope_id);
            append(missing, missing_evidences(scope.sources, cleanup ? cleanup->sources : EMPTY_MAP));
            append(missing, missing_evidences(scope.source_groups, cleanup ? cleanup->source_groups : EMPTY_MAP));
            // Recreation is judged apart from removal: a source removed in the cleanup but
            // recreated on the same field still appears here. Only scopes that also have a
            // source-add observation are looked up.
            if (const SourceRecreateObservation* again = scope_of(recreated.by_path, path, scope.scope_id)) {
                again->recreated_sources.for_each([&](const ResourceMap::Entry& entry) {
                    if (entry.second) recreations.push_back(*entry.second);
                });
            }
        }
        // One context lookup serves both findings, and it is made only when at least one of the
        // lists has evidence.
        if ((missing.empty() && recreations.empty()) || is_prefs_only_context(facts.model, path)) continue;
        if (!missing.empty()) ctx.add_finding(R::EGO_L_004, SOURCES_MESSAGE, std::move(missing));
        if (!recreations.empty()) ctx.add_finding(R::EGO_L_007, RECREATE_MESSAGE, std::move(recreations));
    }
}

}  // namespace tolvar
