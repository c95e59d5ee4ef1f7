// The steps of a stream: what its branch held before the first turn, each
// agent turn, the changes made outside turns, and (a second listing) each
// commit of its branch; every step with its files and where each file went
// (changed again later, held by the branch head as the step left it, or
// not). The views are read with the engine lock held and run no git; the
// commit listing and the files run git with the lock released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/diffs/change_query.h"
#include "cv/core/diffs/diff.h"
#include "cv/git/git_error.h"
#include "cv/model/header.h"
#include "cv/model/turn_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::steps {

struct Step {
  std::string key;  // turn id, "before", "edit:<event or snapshot>", or a commit id
  std::string by;
  diff::ChangeQuery query;
  std::optional<std::string> turn;
  std::optional<std::string> event;
  std::optional<std::string> prompt;
  std::string kind;  // "turn", "edit" or "commit"
  std::uint64_t at_ms = 0;
  bool undone = false;
  bool operator==(const Step&) const = default;
};

struct FileFate {
  std::string path;
  std::string state;  // "later", "elsewhere" or "lands"
  std::optional<std::string> later;
  bool operator==(const FileFate&) const = default;
};

struct StepView {
  Step step;
  diff::Diff diff;
  std::vector<FileFate> fates;
};

struct PendingEdit {
  std::string event;
  std::string author;
  std::uint64_t wall_ms = 0;
};

struct PendingTurn {
  model::TurnStart start;
  std::string by;
  std::optional<std::string> prompt;
  std::optional<std::string> base;
  std::uint64_t started = 0;
};

struct TurnEndMark {
  std::string snapshot;
  std::optional<std::string> base;
};

// The state the event log is read into.
struct StepBuilder {
  std::string repo;
  std::vector<Step> steps;
  std::vector<PendingEdit> pending;
  diff::StreamRange range;
  std::optional<std::string> branch_base;
  std::optional<TurnEndMark> last_end;
  std::optional<std::string> human_snapshot;
  std::optional<PendingTurn> open;
  std::unordered_set<std::string> undone;
  bool first = true;
};

struct StepsView {
  std::vector<Step> steps;
  std::optional<std::string> head_tree;
};

struct CommitRange {
  std::string repo;
  std::string base;
  std::string head;
  std::string head_tree;
};

inline constexpr std::size_t kMaxCommits = 200;

Result<StepsView, CoreError> stream_steps_view(Engine& engine, std::string_view stream);
// `author` is the name the event reads under (shown::ClaimedAuthors).
void turn_steps(StepBuilder& builder, const model::Event& event, model::ByteView payload, const std::string& author);
std::vector<Step> edit_steps(StepBuilder builder);
Result<std::optional<CommitRange>, CoreError> stream_commits_view(Engine& engine, std::string_view stream);
cv::git::GitResult<std::vector<Step>> commit_steps(const CommitRange& range);
cv::git::GitResult<std::vector<StepView>> stream_steps(std::vector<Step> steps,
                                                       const std::optional<std::string>& head_tree);

}  // namespace cv::core::steps
