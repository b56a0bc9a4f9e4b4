#include "analyzer/rules/subprocess.hpp"

#include <array>

#include "analyzer/facts/file.hpp"
#include "analyzer/rules/constants.hpp"

namespace tolvar {

namespace {

// A bare call of one of these is treated as a spawn wrapper in every file,
// declared there or not.
constexpr std::array<std::string_view, 1> PRIVILEGED_WRAPPER_CALL_NAMES = {"runProcess"};

constexpr std::string_view PRIVILEGED_MESSAGE =
    "Privileged subprocess patterns must use `pkexec`, not `sudo`, `su`, `doas`, or similar wrappers.";
constexpr std::string_view SYNC_MESSAGE =
    "Shell code should avoid synchronous subprocess APIs like `GLib.spawn_command_line_sync()` and "
    "`GLib.spawn_sync()`.";

bool is_privilege_command(const ApiData& api, const std::optional<std::string>& head) {
    return head && api.subprocess.privilege_commands.contains(*head);
}

}  // namespace

std::vector<FactKey> SubprocessRule::required_file_facts() const { return {fact_key<SpawnWrapperFact>()}; }

void SubprocessRule::check(const JSFileFacts& facts, JSFileCheckContext& ctx) const {
    const JSFileModel& model = facts.model;
    const SpawnWrapperFact& wrappers = facts.get<SpawnWrapperFact>();
    std::vector<Evidence> privileged;
    std::vector<Evidence> synchronous;

    if (ctx.contexts.contains(JSContext::EXTENSION)) {
        for (const std::string& name : facts.api.subprocess.sync_spawn_calls)
            for (const CallSite* site : model.calls.find_dotted(name))
                synchronous.push_back(ctx.node_evidence(model.text, site->node));
    }

    // Launch APIs: the program is the first element of the literal argument
    // vector, which exists only for a launch written with its own name.
    for (const std::string& name : facts.api.subprocess.spawn_calls) {
        for (const CallSite* site : model.calls.find_dotted(name)) {
            std::optional<std::string> head;
            std::optional<std::vector<std::string>> argv = site->literal_argv(facts.api, model.text);
            if (argv && !argv->empty()) head = argv->front();
            if (is_privilege_command(facts.api, head)) privileged.push_back(ctx.node_evidence(model.text, site->node));
        }
    }

    // A command line parsed into a vector, and the calls of wrappers: the
    // program is the first word of the first argument.
    auto add_by_first_arg = [&](const std::vector<const CallSite*>& sites) {
        for (const CallSite* site : sites)
            if (is_privilege_command(facts.api, site->first_arg_argv_head(model.text)))
                privileged.push_back(ctx.node_evidence(model.text, site->node));
    };
    add_by_first_arg(model.calls.find("GLib", "shell_parse_argv"));
    for (std::string_view name : PRIVILEGED_WRAPPER_CALL_NAMES) add_by_first_arg(model.calls.find(name));
    for (const std::string& name : wrappers.wrappers) add_by_first_arg(model.calls.find(name));

    if (!privileged.empty()) ctx.add_finding(R::EGO_X_001, std::string(PRIVILEGED_MESSAGE), std::move(privileged));
    if (!synchronous.empty()) ctx.add_finding(R::EGO_X_002, std::string(SYNC_MESSAGE), std::move(synchronous));
}

}  // namespace tolvar
