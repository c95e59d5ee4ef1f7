// The walk over one C or C++ tree: the per-file context, the per-level
// scope, and the walkers that call each other (declarations, classes,
// functions, bodies, names). Internal to the C and C++ analyser.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "cv/arch/c/reader.h"
#include "cv/arch/facts/facts.h"
#include "cv/arch/syntax/functions.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::c {

using SV = std::string_view;
using Params = std::vector<std::string>;

struct MethodEntry {
  std::string name;
  std::size_t params = 0;
  std::size_t bindings_from = 0;
  std::size_t bindings_to = 0;
};

struct ClassFrame {
  std::vector<Member> members;
  std::vector<MethodEntry> methods;
  Visibility access = Visibility::private_;
};

struct FunctionContext {
  std::string name;  // "resize(2)"
  std::set<std::string, std::less<>> locals;
};

struct PendingCall {
  SharedText by;
  std::string field;
  std::string on;
  std::string member;
};

struct Walk {
  std::vector<ClassFrame> classes;
  std::vector<PendingCall> pending_calls;
  std::optional<FunctionContext> function;
  std::optional<std::vector<NamespaceRegion>> regions;
  SV text;
  Facts& facts;
  std::unordered_map<std::string, std::string> exporters;
  // (by, name) pairs that have their through entry, as exact texts.
  std::unordered_set<std::string> seen_through;
  Visibility default_visibility = Visibility::private_;
  // Template declarations nest without counting as levels; this bounds the
  // recursion over a chain of them.
  unsigned templates = 0;
  // The function facts, gathered as the walk goes (null: read by a walk of
  // their own); set `fold_refused` where a bound stops the walk short of a
  // part, and the facts are then read by that walk.
  functions::Fold* fold = nullptr;
  bool fold_refused = false;
  // The lines and names of definitions that are declarations only (a pure
  // virtual destructor, "virtual ~Base() = 0;": the grammar reads it as a
  // definition without a body); they are no functions.
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::string>> declared_only;
};

inline functions::Fold::Entered enter(Walk& w, TSNode n) {
  return w.fold ? w.fold->enter(n) : functions::Fold::Entered{};
}
inline functions::Fold::Entered enter(Walk& w, TSNode n, TSSymbol symbol) {
  return w.fold ? w.fold->enter(n, symbol) : functions::Fold::Entered{};
}
// Hands to the fold a part the walk does not go into; a leaf holds no
// function, scope or decision.
inline void rest(Walk& w, TSNode n) {
  if (w.fold && ts_node_child_count(n) > 0) w.fold->rest(n);
}

struct Scope {
  std::string scope;
  SharedText owner;
  Params template_params;
  unsigned depth = 0;
  Visibility visibility = Visibility::public_;

  Scope deeper() const {
    Scope s = *this;
    ++s.depth;
    return s;
  }
};

struct NameParts {
  std::optional<TSNode> final;
  std::vector<std::string> segments;
  std::vector<TSNode> arguments;
  std::vector<TSNode> unread;  // scopes of other kinds than names
  bool simple = true;
};

// Node helpers.
// The node's kind text, as ts_node_type gives it.
SV kind(TSNode n);
inline std::uint64_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }
std::optional<TSNode> child(TSNode n, const char* field);
// Each named child in order, read in place: no list of children is made.
template <class F>
void each_named(TSNode n, F&& f) {
  syntax::each_named_child(n, std::forward<F>(f));
}
// The same, with the id of the field each stands under (0: none).
template <class F>
void each_named_with_field(TSNode n, F&& f) {
  syntax::each_named_child_with_field(n, std::forward<F>(f));
}
// The id of a field of the node's grammar (0: none), by its literal name.
TSFieldId field_id_of(TSNode n, const char* field);
// Whether a child under field `f` stands under the field of id `id` (0,
// a field the grammar lacks: never).
inline bool under_field(TSFieldId f, TSFieldId id) { return id != 0 && f == id; }
SV node_text(const Walk& w, TSNode n);
bool in_params(const Params& p, SV name);
std::string join(const std::vector<std::string>& parts, SV sep);

// Names and bindings.
NameParts flatten_name(TSNode node, SV text);
std::string dotted_name(const NameParts& parts, SV text);
std::string simple_name(TSNode node, SV text);
bool looks_like_type(SV text);
std::optional<std::string> smart_pointer(const Walk& w, TSNode type, const Params& params);
void visit_expression(Walk& w, TSNode node, const SharedText& by, const Params& params);
void bind(Walk& w, const SharedText& by, SV name, std::string type_name, How how, std::uint64_t line);

// Bodies; `parent`: that of `node`, when the caller knows it (asking the
// tree costs a walk down from the root).
void visit_body(Walk& w, TSNode node, const SharedText& by, const Params& params, How how, TSNode parent = {});

// Declarations, classes, functions.
void visit_children(Walk& w, TSNode node, const Scope& scope);
void look_in_namespace(Walk& w, TSNode node, SV prefix);
bool has_token(TSNode node, SV token);
bool is_declarator_kind(SV k);
bool is_name_kind(SV k);
std::optional<TSNode> inner_declarator(TSNode d);
std::optional<std::pair<TSNode, bool>> declarator_name(TSNode d);
std::vector<TSNode> parameters(const Walk& w, TSNode list);
void bind_parameters(Walk& w, const std::vector<TSNode>& list, const SharedText& by, const Params& params, How how);

}  // namespace cv::arch::c
