/*
 * Reads nodes straight from tree-sitter's internal subtrees, for a resumable pre-order walk and
 * for two child lookups. A walk keeps a stack of frames, one per child list in progress:
 * tolvar_tree_walk_next takes a child from the top frame, moves that frame on to the next sibling,
 * and remembers the node it returns so that the following call can open its children. Init must
 * come before any other call on a walk, and free releases a stack that has outgrown its inline
 * frames. Walk and lookups share the same rules: an alias overrides a child's own symbol, extras
 * use up no alias slot, and positions are summed from sizes and padding.
 */
#include "ast/tree_walk.h"

#include <string.h>

#include "./alloc.h"
#include "./language.h"
#include "./subtree.h"
#include "./tree.h"

// Slots 0 to 2 of a node's context hold its start byte, row and column; slot 3 holds its alias.
// Nodes built below use the same layout.
static Length node_position(TSNode node) {
    Length position = {node.context[0], {node.context[1], node.context[2]}};
    return position;
}

// Starts reading the children of `parent`, whose first child begins at
// `position`.
static void push_children(TolvarTreeWalk* walk, const Subtree* parent, Length position, uint32_t depth) {
    // Growing can move the frames, so a frame pointer taken before this call must not be used
    // after it. The inline frames are part of the walk and cannot be reallocated: the first growth
    // copies them to the heap, later ones resize the heap block.
    if (walk->size == walk->capacity) {
        const uint32_t capacity = walk->capacity * 2;
        if (walk->frames == walk->inline_frames) {
            walk->frames = ts_malloc(capacity * sizeof(TolvarWalkFrame));
            memcpy(walk->frames, walk->inline_frames, sizeof walk->inline_frames);
        } else {
            walk->frames = ts_realloc(walk->frames, capacity * sizeof(TolvarWalkFrame));
        }
        walk->capacity = capacity;
    }
    TolvarWalkFrame* frame = &walk->frames[walk->size++];
    frame->children = ts_subtree_children(*parent);
    // Reading through ptr needs a parent with children, since a small leaf may be stored inline
    // without one. Callers therefore check the child count first.
    frame->aliases = ts_language_alias_sequence(walk->tree->language, parent->ptr->production_id);
    frame->count = parent->ptr->child_count;
    frame->index = 0;
    frame->structural_index = 0;
    frame->depth = depth;
    frame->bytes = position.bytes;
    frame->row = position.extent.row;
    frame->column = position.extent.column;
}

void tolvar_tree_walk_init(TolvarTreeWalk* walk, TSNode root, bool named_only) {
    walk->named_only = named_only;
    walk->frames = walk->inline_frames;
    walk->size = 0;
    walk->capacity = TOLVAR_WALK_INLINE_FRAMES;
    // A null root leaves the tree null, which makes the first call to next report the end.
    walk->tree = root.id ? root.tree : NULL;
    walk->last = root;
    walk->last_depth = 0;
    walk->started = false;
}

void tolvar_tree_walk_free(TolvarTreeWalk* walk) {
    if (walk->frames != walk->inline_frames) ts_free(walk->frames);
    walk->frames = walk->inline_frames;
    walk->size = 0;
    walk->capacity = TOLVAR_WALK_INLINE_FRAMES;
    walk->tree = NULL;
}

// The struct copy also copies the frames pointer. If that pointed at the source's inline frames it
// must be redirected to the target's own, or the target would read another object's memory. The
// source ends up as a finished walk that owns no heap block.
void tolvar_tree_walk_move(TolvarTreeWalk* to, TolvarTreeWalk* from) {
    *to = *from;
    if (from->frames == from->inline_frames) to->frames = to->inline_frames;
    from->frames = from->inline_frames;
    from->size = 0;
    from->capacity = TOLVAR_WALK_INLINE_FRAMES;
    from->tree = NULL;
}

bool tolvar_tree_walk_next(TolvarTreeWalk* walk, bool skip_children, TolvarWalkNode* out) {
    if (!walk->tree) return false;
    const TSLanguage* language = walk->tree->language;
    // The first call returns the root itself and ignores skip_children. The root may come from
    // inside a tree, so its alias is read from its context.
    if (!walk->started) {
        walk->started = true;
        const Subtree* subtree = (const Subtree*)walk->last.id;
        const TSSymbol alias = (TSSymbol)walk->last.context[3];
        out->node = walk->last;
        out->depth = 0;
        out->symbol = alias ? alias : ts_subtree_symbol(*subtree);
        out->named = alias ? ts_language_symbol_metadata(language, alias).named : ts_subtree_named(*subtree);
        return true;
    }
    // Children are opened only on the call after their parent was returned, which lets the caller
    // look at a node before deciding to skip what lies below it.
    const Subtree* last = (const Subtree*)walk->last.id;
    if (!skip_children && ts_subtree_child_count(*last) > 0)
        push_children(walk, last, node_position(walk->last), walk->last_depth + 1);
    while (walk->size > 0) {
        TolvarWalkFrame* frame = &walk->frames[walk->size - 1];
        if (frame->index == frame->count) {
            --walk->size;
            continue;
        }
        const Subtree* children = (const Subtree*)frame->children;
        const Subtree* child = &children[frame->index];
        TSSymbol alias = 0;
        // Alias sequences are indexed by structural children only. With a comment between two
        // children, the second still has structural index 1, though its place in the array is 2.
        if (!ts_subtree_extra(*child)) {
            if (frame->aliases) alias = frame->aliases[frame->structural_index];
            ++frame->structural_index;
        }
        const Length position = {frame->bytes, {frame->row, frame->column}};
        // The frame is moved to the next sibling before this child is opened, because
        // push_children may move the frames. A child at byte 10 of size 3, followed by a sibling
        // with padding 1, puts that sibling at 10 + 3 + 1 = 14.
        Length next = length_add(position, ts_subtree_size(*child));
        if (++frame->index < frame->count) next = length_add(next, ts_subtree_padding(children[frame->index]));
        frame->bytes = next.bytes;
        frame->row = next.extent.row;
        frame->column = next.extent.column;
        // A hidden node with one child (a supertype such as an expression
        // around the node it is) stands for that child, which starts where
        // it does.
        while (!alias && !ts_subtree_visible(*child) && ts_subtree_child_count(*child) == 1) {
            const Subtree* inner = ts_subtree_children(*child);
            if (!ts_subtree_extra(*inner)) {
                // An only child has structural index 0, hence the first alias. Once an alias is
                // found the loop stops, as an aliased node counts as visible.
                const TSSymbol* aliases = ts_language_alias_sequence(language, child->ptr->production_id);
                if (aliases) alias = aliases[0];
            }
            child = inner;
        }
        if (alias || ts_subtree_visible(*child)) {
            const bool named = alias ? ts_language_symbol_metadata(language, alias).named : ts_subtree_named(*child);
            if (!named && walk->named_only) {
                // Passed by, its children (if any) still visited.
                if (ts_subtree_child_count(*child) > 0) push_children(walk, child, position, frame->depth + 1);
                continue;
            }
            // As ts_node_new makes it.
            TSNode node = {{position.bytes, position.extent.row, position.extent.column, alias}, child, walk->tree};
            out->node = node;
            out->depth = frame->depth;
            out->symbol = alias ? alias : ts_subtree_symbol(*child);
            out->named = named;
            walk->last = node;
            walk->last_depth = frame->depth;
            return true;
        }
        // A hidden node: its children stand in its place, at its depth.
        if (ts_subtree_child_count(*child) > 0) push_children(walk, child, position, frame->depth);
    }
    // Clearing the tree makes further calls return false at once.
    walk->tree = NULL;
    return false;
}

// The first child of a node, or with `named` the first named child, going
// down through the nodes that do not count (hidden ones, and anonymous ones
// for `named`), as ts_node_child(node, 0) and ts_node_named_child(node, 0)
// find it.
static TSNode first_child(TSNode self, bool named) {
    const TSNode none = {{0, 0, 0, 0}, NULL, NULL};
    if (!self.id) return none;
    const TSLanguage* language = self.tree->language;
    for (;;) {
        const Subtree* parent = (const Subtree*)self.id;
        if (ts_subtree_child_count(*parent) == 0) return none;
        const Subtree* children = ts_subtree_children(*parent);
        const uint32_t count = parent->ptr->child_count;
        const TSSymbol* aliases = ts_language_alias_sequence(language, parent->ptr->production_id);
        Length position = node_position(self);
        uint32_t structural_index = 0;
        bool descended = false;
        for (uint32_t i = 0; i < count && !descended; ++i) {
            const Subtree* child = &children[i];
            // A parent starts where its first child does, so only later children add their
            // padding.
            if (i > 0) position = length_add(position, ts_subtree_padding(*child));
            TSSymbol alias = 0;
            if (!ts_subtree_extra(*child)) {
                if (aliases) alias = aliases[structural_index];
                ++structural_index;
            }
            const TSNode node = {
                {position.bytes, position.extent.row, position.extent.column, alias}, child, self.tree};
            // An alias alone decides whether a child counts; the child's own visibility and
            // namedness matter only without one.
            const bool counts = !named  ? alias || ts_subtree_visible(*child)
                                : alias ? ts_language_symbol_metadata(language, alias).named
                                        : ts_subtree_visible(*child) && ts_subtree_named(*child);
            if (counts) return node;
            // A count above zero means that a match lies below this child, so the search goes down
            // and never has to come back for the siblings.
            if (ts_subtree_child_count(*child) > 0 &&
                (named ? child->ptr->named_child_count : child->ptr->visible_child_count) > 0) {
                self = node;
                descended = true;
            }
            position = length_add(position, ts_subtree_size(*child));
        }
        if (!descended) return none;
    }
}

TSNode tolvar_node_first_named_child(TSNode node) { return first_child(node, true); }

// Finds a field's child by stepping through the children and the field's mappings together. A
// mapping whose child yields no node gives way to the next mapping, tried on later children; a
// null node, field id 0 or running out of either list gives a null node.
TSNode tolvar_node_child_by_field_id(TSNode self, TSFieldId field_id) {
    const TSNode none = {{0, 0, 0, 0}, NULL, NULL};
    if (!self.id) return none;
    const TSLanguage* language = self.tree->language;
recur:;
    const Subtree* parent = (const Subtree*)self.id;
    // The child count is tested before ptr is read, because an inline leaf has no ptr.
    if (!field_id || ts_subtree_child_count(*parent) == 0 || parent->ptr->visible_child_count == 0) return none;
    const TSFieldMapEntry *field_map, *field_map_end;
    ts_language_field_map(language, parent->ptr->production_id, &field_map, &field_map_end);
    if (field_map == field_map_end) return none;
    // The mappings are sorted by field id: narrow them to the field's.
    while (field_map->field_id < field_id) {
        field_map++;
        if (field_map == field_map_end) return none;
    }
    while (field_map_end[-1].field_id > field_id) {
        field_map_end--;
        if (field_map == field_map_end) return none;
    }
    const Subtree* children = ts_subtree_children(*parent);
    const uint32_t count = parent->ptr->child_count;
    const TSSymbol* aliases = ts_language_alias_sequence(language, parent->ptr->production_id);
    Length position = node_position(self);
    uint32_t structural_index = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Subtree* child = &children[i];
        if (i > 0) position = length_add(position, ts_subtree_padding(*child));
        const Length start = position;
        position = length_add(position, ts_subtree_size(*child));
        if (ts_subtree_extra(*child)) continue;
        const uint32_t index = structural_index++;
        // For a mapping with child_index 2, structural children 0 and 1 are passed over here,
        // after their sizes have been added to the position.
        if (index < field_map->child_index) continue;
        const TSSymbol alias = aliases ? aliases[index] : 0;
        const TSNode node = {{start.bytes, start.extent.row, start.extent.column, alias}, child, self.tree};
        if (field_map->inherited) {
            // A hidden child's fields belong to its visible parent.
            if (field_map + 1 == field_map_end) {
                self = node;
                goto recur;
            }
            const TSNode found = tolvar_node_child_by_field_id(node, field_id);
            if (found.id) return found;
            field_map++;
            if (field_map == field_map_end) return none;
        } else if (ts_subtree_visible(*child) || alias) {
            return node;
        } else if (ts_subtree_child_count(*child) > 0 && child->ptr->visible_child_count > 0) {
            // A hidden node with visible children stands for its first.
            return first_child(node, false);
        } else {
            field_map++;
            if (field_map == field_map_end) return none;
        }
    }
    return none;
}
