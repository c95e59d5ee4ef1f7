/* Reads the tree-sitter core's own tree layout (subtree.h, language.h), so it
 * is built with that core, of the version the grammars' lockfile pins. */
#include "cv/arch/syntax/children.h"

#include <stdlib.h>
#include <string.h>

#include "./language.h"
#include "./length.h"
#include "./subtree.h"
#include "./tree.h"

static CvChildFrame *frames_of(CvChildren *self) { return self->capacity ? self->spill : self->frames; }
static const CvChildFrame *frames_of_const(const CvChildren *self) {
  return self->capacity ? self->spill : self->frames;
}

/* A frame for `node`'s children, its first child's text starting at `at`. */
static bool push_frame(CvChildren *self, Subtree node, Length at, bool extra, uint32_t own_index) {
  if (self->depth == (self->capacity ? self->capacity : CV_CHILD_INLINE_FRAMES)) {
    const uint32_t capacity = 2 * self->depth;
    CvChildFrame *grown = self->capacity ? realloc(self->spill, capacity * sizeof(CvChildFrame))
                                         : malloc(capacity * sizeof(CvChildFrame));
    if (!grown) abort();
    if (!self->capacity) memcpy(grown, self->frames, sizeof self->frames);
    self->spill = grown;
    self->capacity = capacity;
  }
  CvChildFrame *f = &frames_of(self)[self->depth++];
  f->children = ts_subtree_children(node);
  f->production_id = node.ptr->production_id;
  f->aliases = ts_language_alias_sequence(self->tree->language, f->production_id);
  f->child_count = node.ptr->child_count;
  f->child_index = 0;
  f->structural_index = 0;
  f->bytes = at.bytes;
  f->row = at.extent.row;
  f->column = at.extent.column;
  f->extra = extra;
  f->own_index = own_index;
  return true;
}

void cv_children_start(CvChildren *self, TSNode parent) {
  self->tree = parent.tree;
  self->depth = 0;
  self->capacity = 0;
  self->spill = NULL;
  self->last_index = 0;
  self->last_extra = false;
  if (!parent.id) return;
  const Subtree node = *(const Subtree *)parent.id;
  if (ts_subtree_child_count(node) == 0) return;
  const Length at = {parent.context[0], {parent.context[1], parent.context[2]}};
  push_frame(self, node, at, false, 0);
}

bool cv_children_next(CvChildren *self, TSNode *child) {
  CvChildFrame *frames = frames_of(self);
  while (self->depth > 0) {
    CvChildFrame *f = &frames[self->depth - 1];
    /* The frame's place and counts stay in registers over its hidden and
     * invisible children, written back once a child is given or entered. */
    const Subtree *children = (const Subtree *)f->children;
    uint32_t i = f->child_index;
    uint32_t index = f->structural_index;
    Length at = {f->bytes, {f->row, f->column}};
    const uint32_t count = f->child_count;
    for (; i < count; ++i) {
      const Subtree *c = &children[i];
      const Subtree s = *c;
      const bool extra = ts_subtree_extra(s);
      const uint32_t own = index;
      TSSymbol alias = 0;
      if (!extra) {
        if (f->aliases) alias = f->aliases[own];
        ++index;
      }
      if (i > 0) at = length_add(at, ts_subtree_padding(s));
      const Length start = at;
      at = length_add(at, ts_subtree_size(s));
      const bool visible = ts_subtree_visible(s) || alias;
      if (!visible && ts_subtree_visible_child_count(s) == 0) continue;
      f->child_index = i + 1;
      f->structural_index = index;
      f->bytes = at.bytes;
      f->row = at.extent.row;
      f->column = at.extent.column;
      if (visible) {
        self->last_index = own;
        self->last_extra = extra;
        *child = (TSNode){{start.bytes, start.extent.row, start.extent.column, alias}, c, self->tree};
        return true;
      }
      /* A hidden node: its visible children stand in its place. */
      push_frame(self, s, start, extra, own);
      frames = frames_of(self);
      break;
    }
    if (i == count) --self->depth;
  }
  return false;
}

TSFieldId cv_children_field_id(const CvChildren *self) {
  if (self->depth == 0 || self->last_extra) return 0;
  const CvChildFrame *frames = frames_of_const(self);
  const TSLanguage *language = self->tree->language;
  uint32_t index = self->last_index;
  /* The child's field in its parent, else the field of each hidden node
   * that holds it in the node above, up to the visible parent. */
  for (uint32_t level = self->depth; level-- > 0;) {
    const CvChildFrame *f = &frames[level];
    const TSFieldMapEntry *map, *end;
    ts_language_field_map(language, f->production_id, &map, &end);
    for (; map < end; ++map)
      if (!map->inherited && map->child_index == index) return map->field_id;
    if (level == 0 || f->extra) break;
    index = f->own_index;
  }
  return 0;
}

void cv_children_end(CvChildren *self) {
  if (self->capacity) free(self->spill);
  self->spill = NULL;
  self->capacity = 0;
  self->depth = 0;
}
