// The code-level judgement of two states of a repository (before and after
// a stream's work): per-module type counts and changes, the code uses
// between modules that the build files do not declare or reach only
// indirectly, and the findings of the type rules, wider-than-used types,
// separate parts, cycles through code and unused dependencies, each marked
// new, kept or resolved. Pure functions of their read-only inputs; any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/arch/code/model.h"
#include "cv/arch/history/history.h"
#include "cv/arch/judge/finding.h"
#include "cv/arch/readers/graph.h"

namespace cv::arch::judge {

struct TypeCounts {
  std::uint64_t types = 0;
  std::uint64_t abstracts = 0;
  std::uint64_t all = 0;
  bool operator==(const TypeCounts&) const = default;
};
struct TypeChanges {
  std::uint64_t added = 0;
  std::uint64_t changed = 0;
  std::uint64_t removed = 0;
  bool operator==(const TypeChanges&) const = default;
};
struct ModuleCounts {
  std::string id;
  TypeCounts before;
  TypeCounts after;
  std::optional<TypeChanges> changed;
  bool operator==(const ModuleCounts&) const = default;
};

struct UndeclaredUse {
  std::string from;
  std::string to;
  std::uint64_t uses = 0;
  Change change = Change::same;
  Place at;
  bool operator==(const UndeclaredUse&) const = default;
};
// An undeclared use, and the declared module through which `from` reaches `to`.
struct IndirectUse : UndeclaredUse {
  std::string via;
  bool operator==(const IndirectUse&) const = default;
};

struct CodeView {
  std::vector<ModuleCounts> modules;
  std::vector<Finding> findings;
  std::vector<UndeclaredUse> undeclared;
  std::vector<IndirectUse> indirect;
  std::uint64_t types_before = 0;
  std::uint64_t types_after = 0;
  std::uint64_t new_findings = 0;
  std::vector<history::Hotspot> hotspots;
  // What the reading could not do whole, one plain sentence each: the
  // files of either state read only in part, by path.
  std::vector<std::string> notes;
};

// The judgement of before and after.
CodeView judge(const Graph& before_graph, const Graph& after_graph, const Code& before, const Code& after);
// {"modules", "findings", "undeclared", "indirect"?, "typesBefore",
// "typesAfter", "newFindings", "hotspots"?, "notes"?}.
nlohmann::ordered_json to_json(const CodeView& v);

using ModulePair = std::pair<std::string, std::string>;
struct PairUses {
  std::uint64_t uses = 0;
  Place at;  // of the first use counted
  bool operator==(const PairUses&) const = default;
};
struct ViaUses : PairUses {
  std::string via;
  bool operator==(const ViaUses&) const = default;
};
struct ModuleUses {
  std::map<ModulePair, PairUses> undeclared;
  std::map<ModulePair, ViaUses> indirect;
};
using Links = std::map<std::string, std::vector<std::string>, std::less<>>;

// The code uses from one module into another that no declared or passed-on
// dependency allows: undeclared, or indirect when a declared dependency
// reaches the target.
ModuleUses undeclared_uses(const Graph& graph, const Code& code);
// Every module met walking the links from `start`; `start` itself only when
// a path leads back to it.
std::set<std::string> reachable(const Links& links, std::string_view start);
// The declared edges as links, and the links re-exports add (A declares C,
// C passes B on: A may use B).
Links declared_links(const Graph& graph);
Links further_links(const Graph& graph);

struct CodeCycle {
  std::vector<std::string> modules;
  std::vector<std::pair<ModulePair, PairUses>> uses;
  bool operator==(const CodeCycle&) const = default;
};
// The cycles of the app and library modules that the undeclared uses close
// and the declared edges alone do not have.
std::vector<CodeCycle> declared_cycles(const Graph& graph, const std::map<ModulePair, PairUses>& undeclared);
std::string describe_use(const Graph& before, const Graph& after, const ModulePair& pair, std::uint64_t uses);
std::vector<Finding> cycle_through_code(const Graph& before, const Graph& after, const std::vector<CodeCycle>& after_cycles,
                                        const std::vector<CodeCycle>& before_cycles);
std::vector<Finding> resolved_cycles(const Graph& before, const Graph& after, const std::vector<CodeCycle>& before_cycles,
                                     const std::vector<CodeCycle>& after_cycles);
extern const std::string_view kCycleThroughCodeFix;

// Declared edges whose source's code names nothing of the target, with a
// module through which the source reaches the target anyway.
std::map<ModulePair, std::optional<std::string>> module_uses(const Graph& graph, const Code& code);
// The modules owning a header that a module's C and C++ files include,
// directly or through other headers.
std::set<std::string> headers_reached(const Code& code, std::string_view module);
Finding unused_dependencies(const Graph& before, const Graph& after, const Graph& state, const ModulePair& edge,
                          const std::optional<std::string>& via, Status status);

using FindingKey = std::tuple<FindingKind, std::string, std::string>;
// The reaches-inside and concrete-dependency findings of one state.
std::map<FindingKey, Finding> type_findings(const Graph& graph, const Code& code);
// Public new types of Rust, Kotlin and C# libraries that a module depends
// on and that nothing outside their module uses, in type order.
std::vector<Finding> wider_than_used_findings(const Graph& after_graph, const Code& before, const Code& after);
// "<T> is public, and nothing outside <module> uses it", status new.
Finding wider_than_used_finding(const TypeEntry& type, const Graph& after_graph);

// Supertypes by inheritance use, in use order.
using Supers = std::map<std::string_view, std::vector<std::string_view>, std::less<>>;
Supers supers_of(const Code& code);
std::vector<const TypeEntry*> abstract_ancestors(const Supers& supers, const Code& code, std::string_view id);
std::set<std::string> ancestors(const Supers& supers, std::string_view id);
// Whether `ancestor` is among the type's transitive supertypes.
bool has_ancestor(const Supers& supers, std::string_view id, std::string_view ancestor);
std::set<std::string> visible_members(const Supers& supers, const Code& code, std::string_view id);
bool can_depend_on(const Graph& graph, const TypeEntry& candidate, std::string_view module);
// The names of the members every value of the type's language has, taken out.
void drop_plain_members(std::set<std::string>& names, const TypeEntry& type);
// The destructors among `names` that the user declares: the values of the
// entries of `member_names` under the user's id, then under the file node of
// the user's file (a named thing of `named`), whose key starts with "~" and
// is in `names`.
std::set<std::string> destructor_names(std::string_view user, const std::vector<NamedEntry>& named,
                                       std::string_view file,
                                       const std::map<std::string, std::map<std::string, std::string>>& member_names,
                                       const std::set<std::string>& names);
// A type's name within its module: the names of the types of its module
// that enclose it, then its own (Outer.Inner); none for an unknown id.
std::optional<std::string> display_name(const Code& code, std::string_view id);
// The last segment of a path, or the whole.
std::string_view file_label(std::string_view path);

}  // namespace cv::arch::judge

namespace cv::arch::apart {

// Groups of at least 20 new types of an app or library module that mostly
// use each other and little else of it, as separate-part findings (new).
std::vector<judge::Finding> separate_parts(const Graph& later_graph, const Code& earlier, const Code& later);
// "A, B, C and 2 more" from four names on.
std::string short_list(const std::vector<std::string>& names);

}  // namespace cv::arch::apart
