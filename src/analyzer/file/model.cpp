#include "analyzer/file/model.hpp"

#include "ast/queries.hpp"

#include <utility>

namespace tolvar {

namespace {

// The root's declaring statements, from the model's walk.
class TopLevelWalker {
public:
    void visit(const WalkStep& step) {
        if (step.depth == 1 && is_declaring_statement_type(step.type)) statements_.push_back(step.node);
    }
    std::vector<TSNode> take() { return std::move(statements_); }

private:
    std::vector<TSNode> statements_;
};

// Feeds the caller's visitor through an indirect call for each node it can use.
struct ForwardingVisitor {
    ExtraWalkVisitor* extra;
    const MemberChains& chains;
    void visit(const WalkStep& step) {
        if (chains.outermost() || step.kind == NodeKind::CALL_EXPRESSION || step.kind == NodeKind::VARIABLE_DECLARATOR)
            extra->visit(step, chains);
    }
};

// The raw callee key of each call of the block node list, from the call
// sites. Both lists are in pre-order, which orders nodes by start byte and
// then by end byte from the last: one pass over the sites serves every call.
// A call whose site is not found where that order puts it (a call without
// parts has none) gets no key, and readers read its callee from the tree.
class CalleeKeys {
public:
    explicit CalleeKeys(const SiteList<CallSite>& sites) : sites_(sites) {}

    uint32_t operator()(TSNode call) {
        const uint32_t start = ts_node_start_byte(call);
        const uint32_t end = ts_node_end_byte(call);
        auto before = [&](TSNode site) {
            const uint32_t site_start = ts_node_start_byte(site);
            return site_start < start || (site_start == start && ts_node_end_byte(site) > end);
        };
        while (next_ < sites_.size() && before(sites_[next_].node)) ++next_;
        if (next_ < sites_.size() && sites_[next_].node.id == call.id) return sites_[next_++].raw_callee.id();
        return NO_CALLEE_KEY;
    }

private:
    const SiteList<CallSite>& sites_;
    size_t next_ = 0;
};

}  // namespace

const MemberExprIndex& LazyMemberExprIndex::get(std::string_view source, TSNode root) const {
    std::call_once(state_->built, [&] {
        // One walk gathers the aliases and the sites, as the model's does;
        // the sites' canonical keys come once the alias table is complete.
        AliasTable aliases;
        MemberChains chains;
        AliasWalker alias_walker(source, aliases);
        MemberExprWalker members(source, aliases.part_trie(), chains);
        walk_named_nodes(root, chains, alias_walker, members);
        KeyCanonicalizer keys(*aliases.part_trie(), &aliases);
        state_->index = members.finish(keys);
    });
    return state_->index;
}

JSFileModel JSFileModelBuilder::build(std::filesystem::path path, std::string text,
                                      std::shared_ptr<const SyntaxTree> tree, ExtraWalkVisitor* extra) const {
    JSFileModel model;
    model.path = std::move(path);
    model.text = std::move(text);
    model.tree = std::move(tree);
    model.root = model.tree ? model.tree->root() : TSNode{};

    // Every collector is fed from one walk over the file: on a large file a
    // walk costs a good part of what parsing it did. (The member-expression
    // index is not among them: it is made when first asked for.) None of them looks at
    // keywords or punctuation, so the walk feeds them named nodes only. The
    // sites are interned into the alias table's part trie as written; their
    // canonical keys are filled in once the walk is over, when the alias
    // table is complete.
    const std::string_view source = model.text;
    const std::shared_ptr<PartTrie>& trie = model.aliases.part_trie();
    MemberChains chains;  // fed first: the walkers after it read the chains it holds
    ImportWalker imports(source, chains);
    AliasWalker aliases(source, model.aliases);
    CallWalker calls(source, trie, &chains);
    DeclarationWalker declarations(source);
    NewExprWalker news(source, trie);
    IdentifierWalker identifiers(source);
    ClassHeritageWalker classes;
    TopLevelWalker top_level;
    LoadTimeWalker load_time;
    BlockNodeWalker blocks;
    if (extra) {
        ForwardingVisitor forward{extra, chains};
        walk_named_nodes(model.root, chains, imports, aliases, calls, declarations, news, identifiers, classes,
                         top_level, load_time, blocks, forward);
    } else {
        walk_named_nodes(model.root, chains, imports, aliases, calls, declarations, news, identifiers, classes,
                         top_level, load_time, blocks);
    }

    KeyCanonicalizer keys(*trie, &model.aliases);
    model.imports = imports.take();
    model.calls = calls.finish(keys);
    model.declarations = declarations.take();
    model.new_expressions = news.finish(keys);
    model.identifiers = identifiers.take();
    model.class_heritage = classes.take();
    model.class_heritage.shrink_to_fit();  // kept as long as the model
    model.top_level = top_level.take();
    model.load_time = load_time.take();
    model.block_nodes = blocks.take();
    model.block_nodes.set_callee_keys(CalleeKeys(model.calls.all_calls));
    return model;
}

}  // namespace tolvar
