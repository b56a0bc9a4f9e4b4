#include "analyzer/file/model.hpp"

#include "ast/queries.hpp"

#include <utility>

namespace tolvar {

JSFileModel JSFileModelBuilder::build(std::filesystem::path path, std::string text,
                                      std::shared_ptr<const SyntaxTree> tree) const {
    JSFileModel model;
    model.path = std::move(path);
    model.text = std::move(text);
    model.tree = std::move(tree);
    model.root = model.tree ? model.tree->root() : TSNode{};

    // The alias table comes before the three indices that expand through it;
    // the other collectors are independent of each other.
    const std::string_view source = model.text;
    const TSNode root = model.root;
    // Six collectors walk the whole file; they share one flattened walk.
    const FlatTree flat(root);
    const FlatWalkScope shared_walk(flat);
    model.imports = ImportCollector().collect(source, root);
    model.aliases = AliasCollector().collect(source, root);
    model.member_expressions = MemberExprCollector().collect(source, root, &model.aliases);
    model.calls = CallCollector().collect(source, root, &model.aliases);
    model.declarations = DeclarationCollector().collect(source, root);
    model.new_expressions = NewExprCollector().collect(source, root, &model.aliases);
    model.identifiers = IdentifierCollector().collect(source, root);
    // Every model of a package stays alive until the last rule has run: give
    // back what the vectors reserved while growing.
    model.imports.shrink_to_fit();
    model.member_expressions.all_member_exprs.shrink_to_fit();
    model.calls.all_calls.shrink_to_fit();
    model.new_expressions.all_new_exprs.shrink_to_fit();
    model.identifiers.shrink_to_fit();
    return model;
}

}  // namespace tolvar
