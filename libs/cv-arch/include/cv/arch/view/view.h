// The module view of two states of a repository: one row per module with
// its change, level and coupling before and after, one row per declared
// dependency with its change, cycle and unstable flags and where it is
// declared, the cycle and unstable-dependency findings and the counts.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/arch/facts/type_facts.h"
#include "cv/arch/judge/finding.h"
#include "cv/arch/metrics/modules.h"
#include "cv/arch/readers/graph.h"

namespace cv::arch::view {

using judge::Change;
using judge::Finding;

// One member of a node of an inside view.
struct InsideMember {
  std::string name;
  bool abstract_ = false;
  MemberKind kind = MemberKind::method;
  Visibility visibility = Visibility::public_;
  Change change = Change::same;
  bool operator==(const InsideMember&) const = default;
};

// The code details of a node of an inside view (a type, a file with code
// outside types, or another module).
struct NodeInfo {
  std::string word;
  bool abstract_ = false;
  Visibility visibility = Visibility::public_;
  std::string file;
  std::uint64_t line = 1;
  std::vector<InsideMember> members;
  bool outside = false;
  bool operator==(const NodeInfo&) const = default;
};

struct ModuleRow {
  std::optional<metrics::Metrics> before;
  std::optional<metrics::Metrics> after;
  std::string id;
  std::string name;
  std::string dir;
  std::optional<NodeInfo> code;
  std::optional<std::string> code_of;
  std::optional<std::string> code_of_id;
  std::uint64_t level = 0;
  ModuleKind kind = ModuleKind::library;
  Change change = Change::same;
  Ecosystem ecosystem = Ecosystem::folders;
  bool operator==(const ModuleRow&) const = default;
};

enum class EdgeKind : std::uint8_t { uses = 0, implements, inherits };

struct EdgeRow {
  std::optional<Place> at;
  std::string from;
  std::string to;
  bool cycle = false;
  bool unstable = false;
  Change change = Change::same;
  std::optional<EdgeKind> kind;
  bool operator==(const EdgeRow&) const = default;
};

struct Counts {
  std::uint64_t modules = 0;
  std::uint64_t edges = 0;
  std::uint64_t cycles = 0;
  bool operator==(const Counts&) const = default;
};

struct Summary {
  Counts before;
  Counts after;
  std::uint64_t modules_added = 0;
  std::uint64_t modules_removed = 0;
  std::uint64_t modules_changed = 0;
  std::uint64_t edges_added = 0;
  std::uint64_t edges_removed = 0;
  std::uint64_t new_findings = 0;
  bool operator==(const Summary&) const = default;
};

struct ArchitectureView {
  std::vector<ModuleRow> modules;
  std::vector<EdgeRow> edges;
  std::vector<Finding> findings;
  std::vector<std::string> repositories;
  Summary summary;
};

// The view of the change from `before` to `after`; `changed` lists the
// paths whose content differs (none for an inside view).
ArchitectureView view(const Graph& before, const Graph& after, const std::vector<std::string>& changed);
// Apps and libraries measured among themselves; tests and examples in the
// whole graph.
std::map<std::string, metrics::Metrics> coupling_of(const Graph& graph,
                                                    const std::map<std::string, metrics::Metrics>& production);
// The graph of its app and library modules and the edges between them.
Graph production_graph(const Graph& graph);
// "a", "a and b", "a, b and c".
std::string join_names(const std::vector<std::string>& names);

// {"modules", "edges", "findings", "summary", "repositories"}.
nlohmann::ordered_json to_json(const ArchitectureView& v);
nlohmann::ordered_json to_json(const metrics::Metrics& m);
// {"modules", "edges", "cycles"}.
nlohmann::ordered_json to_json(const Counts& c);
// {"before", "after", "modulesAdded", "modulesRemoved", "modulesChanged",
// "edgesAdded", "edgesRemoved", "newFindings"}.
nlohmann::ordered_json to_json(const Summary& s);
// {"word", "abstract", "visibility", "file", "line", "members", "outside"}.
nlohmann::ordered_json to_json(const NodeInfo& info);

}  // namespace cv::arch::view
