// Function facts: one walk over a file's syntax tree lists its functions
// with their lines, cyclomatic complexity and text digest, driven by each
// language's static `FunctionSpec`. Role tables are cached per thread, so
// any number of threads may read files at once without locks.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "cv/arch/facts/function_fact.h"
#include "cv/arch/syntax/syntax.h"

namespace cv::arch::functions {

struct KindField {
  std::string_view kind;
  const char* field;
};
struct KindPrefix {
  std::string_view kind;
  std::string_view prefix;
};

// Which node kinds of a grammar are functions, scopes and decisions.
struct FunctionSpec {
  std::span<const std::string_view> functions;
  std::span<const KindField> scopes;
  std::span<const std::string_view> branches;
  std::span<const KindField> branches_if_field;
  std::span<const std::string_view> cases;
  std::span<const KindPrefix> cases_unless;
  std::span<const std::string_view> operator_kinds;
  std::span<const std::string_view> operators;
  std::span<const std::string_view> test_attributes;
  std::span<const std::string_view> skipped;
  std::span<const KindField> named_by_parent;
};

// The specs the analysers pass.
const FunctionSpec& javascript_spec();  // JavaScript and TypeScript
const FunctionSpec& python_spec();
const FunctionSpec& java_spec();
const FunctionSpec& rust_spec();
const FunctionSpec& csharp_spec();
const FunctionSpec& c_spec();  // C and C++
const FunctionSpec& go_spec();
const FunctionSpec& kotlin_spec();

enum class RoleKind : std::uint8_t {
  other,
  function,
  scope,
  branch,
  branch_if_field,
  case_,
  case_unless,
  operator_,
  attribute,
  skipped,
};

struct Role {
  RoleKind kind = RoleKind::other;
  const char* field = nullptr;  // scope, branch_if_field
  std::string_view prefix;      // case_unless
};

using RoleTable = std::vector<Role>;

// The role of every kind id below min(kind count, 65535).
std::shared_ptr<const RoleTable> role_table(const TSLanguage* grammar, const FunctionSpec& spec);
// Inline: the walk asks it at every node.
inline const Role& role_of(const RoleTable& table, TSSymbol kind) {
  static const Role kNoRole{};
  return kind < table.size() ? table[kind] : kNoRole;
}

// The file's functions in walk order (an enclosing function before those
// nested in it); never fails.
std::vector<FunctionFact> read(TSNode root, std::string_view source, const FunctionSpec& spec);
// The same, also appending to `gathered`, in pre-order, each node of
// `gather`'s kinds that the walk meets: it goes into no node of a skipped
// kind (it meets those themselves) nor into the item after a test
// attribute. Saves an analyser a walk of its own over the whole tree.
std::vector<FunctionFact> read(TSNode root, std::string_view source, const FunctionSpec& spec,
                               const syntax::KindSet& gather, std::vector<TSNode>& gathered);

// The same facts gathered during an analyser's own walk of the tree, so that
// a file pays for one walk instead of two. The analyser enters each node it
// goes into and hands to `rest` what it leaves unvisited; `finish` then gives
// exactly what `read` gives. What the analyser owes the fold:
// - enter a node before the nodes below it, and keep the `Entered` until it
//   is done with them (entered nodes nest as the tree does); nodes without a
//   role (no function, scope, decision or skipped kind) may be passed over;
// - enter no node twice, and give to `rest` every part of the tree it does
//   not go into that may hold a function, a scope or a decision.
// Siblings may come in any order: `finish` puts the functions in walk order.
// Specs with cases or test attributes (their counts depend on the siblings
// before a node) are folded only where the analyser meets the named children
// of a node in order through `Siblings`.
// While one lives on a thread, the functions read there are digested from
// `text`, the file's own, wherever the source read has its length: readers
// are given a copy with some bytes blanked (NUL bytes, the C and C++
// masking and repairs), none moved, and a digest tells whether the file's
// own text changed. Nests: the one made last counts until it goes.
class FileText {
 public:
  explicit FileText(std::string_view text);
  ~FileText();
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

 private:
  const std::string_view* previous_;
  std::string_view text_;
};

class Fold {
 public:
  Fold(const TSLanguage* grammar, std::string_view source, const FunctionSpec& spec);
  Fold(const Fold&) = delete;
  Fold& operator=(const Fold&) = delete;

  // Leaves the node entered when it goes.
  class [[nodiscard]] Entered {
   public:
    Entered() = default;
    Entered(Entered&& other) noexcept : fold_(std::exchange(other.fold_, nullptr)) {}
    Entered& operator=(Entered&&) = delete;
    ~Entered() {
      if (fold_) fold_->leave();
    }
    // Whether a node was entered (one without a role is not).
    explicit operator bool() const { return fold_ != nullptr; }

   private:
    friend class Fold;
    explicit Entered(Fold* fold) : fold_(fold) {}
    Fold* fold_ = nullptr;
  };

  // `parent`: the node's parent when the analyser knows it; only specs that
  // name a function by its parent ask for it, and look it up when null.
  Entered enter(TSNode node, TSNode parent = TSNode{}) { return enter(node, ts_node_symbol(node), parent); }
  // The same, with the node's symbol as the analyser already has it.
  Entered enter(TSNode node, TSSymbol symbol, TSNode parent = TSNode{}) {
    // Most nodes have no role: nothing to count and nothing to leave.
    if (dead_) return Entered{};
    if (symbol >= table_->size() || (*table_)[symbol].kind == RoleKind::other) return Entered{};
    return enter_role(node, parent, (*table_)[symbol]);
  }
  // The node and everything below it, as the whole walk reads them there.
  void rest(TSNode node, TSNode parent = TSNode{});

  // The named children of one node, each met in order and entered or handed
  // over as the whole walk meets it after its siblings before it: a case
  // counts after another, and the node after a test attribute counts for
  // nothing, nor does what it holds.
  class Siblings {
   public:
    explicit Siblings(Fold& fold) : fold_(fold) {}
    Entered enter(TSNode node);
    void rest(TSNode node);

   private:
    // The node's role unless it is not gone into; null when passed over.
    const Role* meet(TSNode node);
    Fold& fold_;
    bool case_seen_ = false;
    bool skip_next_ = false;
  };
  // The functions in walk order; the fold is spent.
  std::vector<FunctionFact> finish();

 private:
  friend std::vector<FunctionFact> read(TSNode, std::string_view, const FunctionSpec&, const syntax::KindSet&,
                                        std::vector<TSNode>&);
  struct Frame {
    std::size_t current;
    bool pushed;
    bool dead;
  };
  Entered enter_role(TSNode node, TSNode parent, const Role& role, bool case_seen = false);
  // Enters a node below which nothing counts.
  Entered mute();
  void leave();
  void walk(TSNode node, TSNode parent, const syntax::KindSet* gather, std::vector<TSNode>* gathered);
  void add_function(TSNode node, TSNode parent);

  std::string_view source_;
  // What the functions' digests are taken from: the file's own text when a
  // `FileText` of the source's length lives, else the source.
  std::string_view digested_;
  const FunctionSpec& spec_;
  std::shared_ptr<const RoleTable> table_;
  std::vector<FunctionFact> out_;
  // Each function's start and end byte, to put them back in walk order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
  bool in_order_ = true;
  std::vector<std::string> scopes_;
  std::vector<Frame> frames_;
  std::size_t current_;
  // Below a node of a skipped kind: nothing counts.
  bool dead_ = false;
};

// A function's or scope's name as the source writes it: the text up to its
// parameter list, with template arguments and white space dropped (one blank
// stays between two words: "operator new"), an operator's symbol whole
// ("operator()", "operator<<").
std::string clean_name(std::string_view text);

}  // namespace cv::arch::functions
