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
static CvChildFrame *push_frame(CvChildren *self, Subtree node, Length at, bool extra, uint32_t own_index) {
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
  return f;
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
  (void)push_frame(self, node, at, false, 0);
}

/* Where the frame goes on: its next child, that child's structural index and
 * where its text starts. */
static inline void save_place(CvChildFrame *f, uint32_t i, uint32_t index, Length at) {
  f->child_index = i;
  f->structural_index = index;
  f->bytes = at.bytes;
  f->row = at.extent.row;
  f->column = at.extent.column;
}

bool cv_children_next(CvChildren *self, TSNode *child) {
  if (self->depth == 0) return false;
  CvChildFrame *f = &frames_of(self)[self->depth - 1];
  /* The frame's place and counts stay in registers over its hidden and
   * invisible children, written back once a child is given or entered; a
   * frame entered goes on from the registers too. */
  const Subtree *children = (const Subtree *)f->children;
  const TSSymbol *aliases = f->aliases;
  uint32_t i = f->child_index;
  uint32_t index = f->structural_index;
  Length at = {f->bytes, {f->row, f->column}};
  uint32_t count = f->child_count;
  for (;;) {
    if (i == count) {
      if (--self->depth == 0) return false;
      f = &frames_of(self)[self->depth - 1];
      children = (const Subtree *)f->children;
      aliases = f->aliases;
      i = f->child_index;
      index = f->structural_index;
      at = (Length){f->bytes, {f->row, f->column}};
      count = f->child_count;
      continue;
    }
    const Subtree *c = &children[i];
    const Subtree s = *c;
    const uint32_t own = index;
    TSSymbol alias = 0;
    bool extra;
    Length start;
    /* Each field read once, from the inline leaf or the heap node (the
     * core's accessors test which one it is at every read); a leaf is
     * given or passed over, never entered. The first child's padding is
     * the parent's own, before its start. */
    if (s.data.is_inline) {
      extra = s.data.extra;
      if (!extra) {
        if (aliases) alias = aliases[own];
        ++index;
      }
      if (i > 0) at = length_add(at, (Length){s.data.padding_bytes, {s.data.padding_rows, s.data.padding_columns}});
      start = at;
      at.bytes += s.data.size_bytes;
      at.extent.column += s.data.size_bytes;
      ++i;
      if (!s.data.visible && !alias) continue;
    } else {
      const SubtreeHeapData *p = s.ptr;
      extra = p->extra;
      if (!extra) {
        if (aliases) alias = aliases[own];
        ++index;
      }
      if (i > 0) at = length_add(at, p->padding);
      start = at;
      at = length_add(at, p->size);
      ++i;
      if (!p->visible && !alias) {
        if (p->child_count == 0 || p->visible_child_count == 0) continue;
        save_place(f, i, index, at);
        /* A hidden node: its visible children stand in its place. */
        f = push_frame(self, s, start, extra, own);
        children = (const Subtree *)f->children;
        aliases = f->aliases;
        count = f->child_count;
        i = 0;
        index = 0;
        at = start;
        continue;
      }
    }
    save_place(f, i, index, at);
    self->last_index = own;
    self->last_extra = extra;
    *child = (TSNode){{start.bytes, start.extent.row, start.extent.column, alias}, c, self->tree};
    return true;
  }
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

TSSymbol cv_node_symbol(TSNode node, bool *has_children) {
  const Subtree s = *(const Subtree *)node.id;
  *has_children = !s.data.is_inline && s.ptr->child_count > 0 && s.ptr->visible_child_count > 0;
  const TSSymbol alias = (TSSymbol)node.context[3];
  const TSSymbol symbol = alias ? alias : ts_subtree_symbol(s);
  /* ts_language_public_symbol, in place. */
  return symbol == ts_builtin_sym_error ? symbol : node.tree->language->public_symbol_map[symbol];
}

TSNode cv_child_by_field_id(TSNode self, TSFieldId field_id) {
  const TSNode none = {{0, 0, 0, 0}, NULL, NULL};
  /* The core's own search, step by step, with the children's places added up
   * as it goes instead of each child made a node and asked about. */
recur:
  if (!field_id || !self.id) return none;
  const Subtree node = *(const Subtree *)self.id;
  if (node.data.is_inline || node.ptr->child_count == 0 || node.ptr->visible_child_count == 0) return none;
  const TSLanguage *language = self.tree->language;
  const TSFieldMapEntry *map, *end;
  ts_language_field_map(language, node.ptr->production_id, &map, &end);
  if (map == end) return none;
  /* The entries are sorted by field id. */
  while (map->field_id < field_id)
    if (++map == end) return none;
  while (end[-1].field_id > field_id)
    if (map == --end) return none;
  const Subtree *children = ts_subtree_children(node);
  const TSSymbol *aliases = ts_language_alias_sequence(language, node.ptr->production_id);
  const uint32_t count = node.ptr->child_count;
  Length at = {self.context[0], {self.context[1], self.context[2]}};
  uint32_t structural = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Subtree c = children[i];
    if (i > 0) at = length_add(at, ts_subtree_padding(c));
    const Length start = at;
    at = length_add(at, ts_subtree_size(c));
    if (ts_subtree_extra(c)) continue;
    const uint32_t index = structural++;
    if (index < map->child_index) continue;
    const TSSymbol alias = aliases ? aliases[index] : 0;
    const TSNode child = {{start.bytes, start.extent.row, start.extent.column, alias}, &children[i], self.tree};
    if (map->inherited) {
      /* A hidden child's fields are its visible parent's. */
      if (map + 1 == end) {
        self = child;
        goto recur;
      }
      const TSNode found = cv_child_by_field_id(child, field_id);
      if (found.id) return found;
      if (++map == end) return none;
    } else if (ts_subtree_visible(c) || alias) {
      return child;
    } else if (ts_subtree_visible_child_count(c) > 0) {
      /* A hidden node under the field: its first visible child. */
      CvChildren kids;
      cv_children_start(&kids, child);
      TSNode first = none;
      cv_children_next(&kids, &first);
      cv_children_end(&kids);
      return first;
    } else if (++map == end) {
      return none;
    }
  }
  return none;
}

void cv_children_end(CvChildren *self) {
  if (self->capacity) free(self->spill);
  self->spill = NULL;
  self->capacity = 0;
  self->depth = 0;
}
