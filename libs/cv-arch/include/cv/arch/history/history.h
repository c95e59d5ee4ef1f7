// The commit history of one state: how often each file changed and which
// files changed in the same commits; the changes-together findings between
// modules that do not depend on each other, their statuses against the
// earlier state's, and the hotspots (files that change often and hold
// complex code). Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/arch/code/model.h"
#include "cv/arch/judge/finding.h"
#include "cv/arch/readers/graph.h"

namespace cv::arch::history {

// A commit that touches more paths than this counts only as a commit.
inline constexpr std::size_t kMaxPathsPerCommit = 40;
inline constexpr std::size_t kMaxHotspots = 20;

struct History {
  std::uint64_t commits = 0;
  std::vector<std::string> paths;
  std::unordered_map<std::string, std::uint32_t> index;
  std::vector<std::uint32_t> changes;
  // (smaller position, larger position) -> commits that changed both.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> together;

  // The path's position, added with no changes when new.
  std::uint32_t intern(std::string_view path);
};

struct Hotspot {
  std::string path;
  std::uint32_t churn = 0;
  std::uint32_t complexity = 0;
  std::uint64_t score = 0;
  bool operator==(const Hotspot&) const = default;
};

struct FilePair {
  std::string first;   // the file in the module with the smaller id
  std::string second;
  std::uint32_t together = 0;
  std::uint32_t of = 0;  // the rarer file's commits
  bool operator==(const FilePair&) const = default;
};

// The log: one record per commit, each starting with U+001E, the commit's
// paths one per line.
History read(std::string_view log);
std::uint32_t index_of(History& h, std::string_view path);
// One finding per pair of app or library modules that neither depends on,
// whose files changed together in more than 3 commits and in 3 of every 5
// commits of the rarer file; all kept.
std::vector<judge::Finding> changes_together(const History& h, const Graph& graph, const Code& code);
judge::Finding describe_pair(const Graph& graph, const std::pair<std::string, std::string>& modules,
                             std::vector<FilePair> pairs);
// The after findings marked kept or new against the before ones (all kept
// without a before history), then the before ones the after lack, resolved.
std::vector<judge::Finding> zip_changes(const std::optional<std::vector<judge::Finding>>& before,
                                        std::vector<judge::Finding> after);
std::optional<Hotspot> hotspot(const std::map<std::string, std::vector<FunctionEntry>>& functions,
                               std::string_view path, std::uint32_t churn);
// The 20 highest scores among the changed files of app and library modules
// that are not test files, highest first, equal scores by path.
std::vector<Hotspot> hotspots(const History& h, const Graph& graph, const Code& code);

nlohmann::ordered_json to_json(const Hotspot& h);

}  // namespace cv::arch::history
