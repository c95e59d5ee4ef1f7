/* The children of a syntax node as a tree cursor shows them (hidden rules
 * passed through, their visible children in their place), read straight
 * from the tree: a cursor's step to the next sibling starts the parent's
 * children again from the child it stands on and keeps a stack entry per
 * node, which cost the readers more than their own work on each node.
 * The nodes, their order and their fields are the cursor's. C, as it is
 * compiled with the tree-sitter core whose tree layout it reads. */
#ifndef CV_ARCH_SYNTAX_CHILDREN_H_
#define CV_ARCH_SYNTAX_CHILDREN_H_

#include <stdbool.h>
#include <stdint.h>

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One node whose children are being read: the visible node asked about, or
 * a hidden node below it whose children stand in its place. */
typedef struct CvChildFrame {
  const void *children;         /* the node's child subtrees */
  const TSSymbol *aliases;      /* its production's alias sequence, or null */
  uint32_t child_count;
  uint32_t child_index;         /* the next child */
  uint32_t structural_index;    /* the next child's index among the non-extra */
  uint32_t bytes, row, column;  /* where the next child's text starts */
  uint16_t production_id;
  bool extra;                   /* the node itself is an extra of its parent */
  uint32_t own_index;           /* the node's structural index in its parent */
} CvChildFrame;

enum { CV_CHILD_INLINE_FRAMES = 8 };

/* The reading of one node's children. Frames past the inline ones go to the
 * heap (hidden repetitions nest about as deep as the log of their length);
 * cv_children_end frees them. Any place in memory may hold it (it keeps no
 * pointer into itself). */
typedef struct CvChildren {
  const TSTree *tree;
  uint32_t depth;
  uint32_t capacity;            /* of `spill`, 0 while inline */
  CvChildFrame *spill;
  /* The last child given: its structural index and whether it is an extra. */
  uint32_t last_index;
  bool last_extra;
  CvChildFrame frames[CV_CHILD_INLINE_FRAMES];
} CvChildren;

void cv_children_start(CvChildren *self, TSNode parent);
/* The next child, named or not, into `child`; false after the last. */
bool cv_children_next(CvChildren *self, TSNode *child);
/* The id of the field the last child given stands under (0: none), as
 * ts_tree_cursor_current_field_id answers on it. */
TSFieldId cv_children_field_id(const CvChildren *self);
void cv_children_end(CvChildren *self);

/* The node's symbol, as ts_node_symbol answers, and whether it has a child
 * to give (ts_node_child_count above 0), read together. */
TSSymbol cv_node_symbol(TSNode node, bool *has_children);

/* The child under the field, as ts_node_child_by_field_id answers (a null
 * node for none), without making a node of each child before it. */
TSNode cv_child_by_field_id(TSNode parent, TSFieldId field_id);

#ifdef __cplusplus
}
#endif

#endif /* CV_ARCH_SYNTAX_CHILDREN_H_ */
