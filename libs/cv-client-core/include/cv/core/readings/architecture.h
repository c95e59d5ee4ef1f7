// Architecture readings of a repository in two states: the module graph of
// each state's build files, the code model of its source files, its commit
// history, and what the judge derives from them. Every entry runs on the
// caller's thread; repeated readings of the same states are answered from
// process-wide caches (graphs and build-file texts by tree and blob, facts
// by blob, code models by tree and include folders, code views by model
// identity, insides by trees and module, histories by commit). Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cv/arch/code/model.h"
#include "cv/arch/history/history.h"
#include "cv/arch/judge/judge.h"
#include "cv/arch/layers/layers.h"
#include "cv/arch/readers/graph.h"
#include "cv/arch/view/view.h"
#include "cv/core/diffs/change_query.h"
#include "cv/git/batch_objects.h"
#include "cv/git/git_error.h"
#include "cv/git/repo.h"

namespace cv::core::architecture {

using cv::git::GitResult;

// A reading's subject: a resolved change query (the repository folder and
// the two revisions, commit ids as text, that stand for before and after).
using Subject = diff::ChangeQuery;

struct ReadingTrees {
  std::string before;
  std::string after;
};

struct StateGraph {
  arch::Graph graph;
  // Folders of the nested repositories listed, relative to the top.
  std::vector<std::string> repositories;
};

// One repository's share of a listing.
struct ListedTree {
  cv::git::Repo repo;
  std::string prefix;  // "" for the top repository, else "folder/"
  std::vector<cv::git::TreeEntry> files;
};

struct TreeListing {
  std::vector<ListedTree> trees;
  // False when a nested repository was left out.
  bool complete = true;
};

struct CodeStates {
  arch::Graph before;
  arch::Graph after;
  std::shared_ptr<const arch::Code> before_code;
  std::shared_ptr<const arch::Code> after_code;
  std::shared_ptr<const arch::history::History> before_history;
  std::shared_ptr<const arch::history::History> after_history;
};

// The one progress record of the readings that run, shared by all of them
// until the last ends; `overall` never falls while it is shown.
enum class ProgressKind { none, module_view, code_reading };
struct ProgressShown {
  std::string step;  // "build files", "sources", "names", "findings" or ""
  std::string end;   // "after", "before" or ""
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double overall = 0;
  std::string place;
};
namespace progress {
void hold(ProgressKind kind, bool two_states);
void release();
void stage(const char* end);
void update(const char* step, std::uint64_t done, std::uint64_t total, const std::string& place);
// None while no reading is shown.
std::optional<ProgressShown> snapshot();
// The first three folders of the path's folder ("crates/app/src").
std::string place_of(std::string_view path);
}  // namespace progress

// Nested repositories are followed this many levels below the top.
inline constexpr std::uint32_t kMaxDepth = 3;

GitResult<ReadingTrees> trees(const cv::git::Repo& repo, const Subject& subject);
// The paths that differ between trees a and b, each after `prefix`, in
// git's order (a rename gives both names); a moved submodule whose checkout
// holds its commits gives the files changed inside it instead, up to three
// levels down. Only the top diff can fail.
GitResult<std::vector<std::string>> changed_paths(const cv::git::Repo& repo, const std::string& a, const std::string& b,
                                                 const std::string& prefix, std::uint32_t depth);
// The same from before to after, sorted and each once.
GitResult<std::vector<std::string>> changed_paths(const cv::git::Repo& repo, const ReadingTrees& trees);
GitResult<TreeListing> list_tree(const cv::git::Repo& repo, const std::string& tree, const std::string& prefix,
                                 std::uint32_t depth);
bool is_build_file(std::string_view path);
GitResult<StateGraph> graph_at(const cv::git::Repo& repo, const std::string& tree);
GitResult<std::shared_ptr<const arch::Code>> facts_at(const cv::git::Repo& repo, const std::string& tree,
                                                       const arch::Graph& graph);
// The last 2000 commits reachable from the revision; none when git cannot
// give them.
std::shared_ptr<const arch::history::History> history_at(const cv::git::Repo& repo, const std::string& revision);
// The text of a file in a tree, followed into checked-out submodules up to
// three levels; none when it is in neither.
GitResult<std::optional<std::string>> file_at(const cv::git::Repo& repo, const std::string& tree, const std::string& path,
                                              std::uint32_t depth);
// The [architecture] layers of the project's policy at a revision; none
// when the policy is missing there or does not pass validation.
std::vector<arch::layers::Layer> layers_at(const cv::git::Repo& repo, const std::string& revision);

// Reading ahead: the thread's mark (the worker pool's low-priority mark,
// passed on to the threads a reading starts). Requests waiting for the one
// reading lock count themselves; a read-ahead that sees one stops reading
// files and its facts reading ends with "reading ahead stopped for what is
// asked for now", keeping what it stored.
bool is_reading_ahead();
void begin_waiting();
void end_waiting();
bool stop_requested();
// One read-ahead of a change: its module view and findings, for the caches
// only; every result and error is dropped.
void prefill(const Subject& subject);

// The stream entries resolve the query's revisions first.
GitResult<arch::view::ArchitectureView> view(const Subject& subject);
GitResult<CodeStates> code_states(const Subject& subject);
GitResult<std::shared_ptr<const arch::judge::CodeView>> code_view(const CodeStates& states);
GitResult<arch::judge::CodeView> findings(const Subject& subject);
GitResult<arch::view::ArchitectureView> insides(const Subject& subject, const std::string& module);
GitResult<std::optional<std::string>> file(const Subject& subject, const std::string& path, bool before);

// The same readings of a checkout at its committed HEAD, before = after;
// a checkout without commits gives the empty results.
GitResult<arch::view::ArchitectureView> checkout_view(const std::string& folder);
GitResult<arch::judge::CodeView> checkout_findings(const std::string& folder);
GitResult<arch::view::ArchitectureView> checkout_insides(const std::string& folder, const std::string& module);
GitResult<std::optional<std::string>> checkout_file(const std::string& folder, const std::string& path);

}  // namespace cv::core::architecture
