// A pre-order walk over the visible nodes of a syntax tree, reading the
// tree's own storage. It visits the same nodes in the same order, at the same
// depths, as a TSTreeCursor moved with goto_first_child, goto_next_sibling
// and goto_parent, but steps through the hidden nodes of the grammar (its
// supertypes and repetitions) without the cursor's bookkeeping of fields and
// descendant indices, and hands out each node's symbol and namedness as it
// reads them. Written in C against the runtime's internal headers of the
// exact version the build verifies; a test compares it with the cursor.
#ifndef TOLVAR_AST_TREE_WALK_H_
#define TOLVAR_AST_TREE_WALK_H_

#include <stdbool.h>
#include <stdint.h>

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

// The children of one node the walk is going through.
typedef struct {
    const void* children;  // the node's child subtrees
    const TSSymbol* aliases;
    uint32_t count;
    uint32_t index;               // next child to read
    uint32_t structural_index;    // next non-extra child, for its alias
    uint32_t depth;               // depth of visible children read from here
    uint32_t bytes, row, column;  // start of the next child
} TolvarWalkFrame;

// Walks of a few levels (a node's children, a small subtree) keep their
// frames inside the walk and allocate nothing.
#define TOLVAR_WALK_INLINE_FRAMES 4

typedef struct {
    TolvarWalkFrame* frames;  // inline_frames until the walk goes deeper
    TolvarWalkFrame inline_frames[TOLVAR_WALK_INLINE_FRAMES];
    uint32_t size;
    uint32_t capacity;
    const TSTree* tree;
    TSNode last;  // the node last handed out
    uint32_t last_depth;
    bool started;
    bool named_only;
} TolvarTreeWalk;

// One node of the walk.
typedef struct {
    TSNode node;
    uint32_t depth;   // the walk's root is 0
    TSSymbol symbol;  // the grammar's symbol (alias applied), as ts_node_grammar_symbol gives it
    bool named;
} TolvarWalkNode;

// With named_only, the walk hands out the root and named nodes only; it still
// goes below the anonymous nodes it passes by.
void tolvar_tree_walk_init(TolvarTreeWalk* walk, TSNode root, bool named_only);
void tolvar_tree_walk_free(TolvarTreeWalk* walk);
// Moves a walk into `to` (uninitialised or freed); `from` is left empty.
void tolvar_tree_walk_move(TolvarTreeWalk* to, TolvarTreeWalk* from);
// The next node; false once the walk is over. With skip_children, the walk
// does not go below the node it handed out last.
bool tolvar_tree_walk_next(TolvarTreeWalk* walk, bool skip_children, TolvarWalkNode* out);

// The node's child under a field, as ts_node_child_by_field_id finds it,
// without making a node of every child before it.
TSNode tolvar_node_child_by_field_id(TSNode node, TSFieldId field_id);

// The node's first named child, as ts_node_named_child(node, 0) finds it,
// without making a node of every child before it; null for a null node.
TSNode tolvar_node_first_named_child(TSNode node);

#ifdef __cplusplus
}
#endif

#endif
