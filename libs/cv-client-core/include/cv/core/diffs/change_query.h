// The change request of a review scope: which folder the changes of a
// stream are read in, the two revisions to compare (or what is needed to
// find them in that checkout), a note input for rebased or reviewed
// versions, and who last changed each path. Built from the stream's log
// alone, with the engine lock held by the caller; no git runs here, so the
// caller releases the lock before resolving the request (resolve.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/log/stream.h"
#include "cv/model/landing_records.h"
#include "cv/model/turn_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::diff {

// The review scope; the agents' tool names them "stream", "branch",
// "since_review" and "turn".
struct DiffScope {
  enum class Kind { Stream, Branch, SinceReview, Turn };
  Kind kind = Kind::Stream;
  std::string turn;  // Turn only
  static DiffScope stream() { return {}; }
  static DiffScope branch() { return {Kind::Branch, {}}; }
  static DiffScope since_review() { return {Kind::SinceReview, {}}; }
  static DiffScope of_turn(std::string id) { return {Kind::Turn, std::move(id)}; }
  // The stream_diff command's reading: "branch", "since-review", else the
  // turn when one is given, else the whole stream.
  static DiffScope from_command(const std::optional<std::string>& scope, const std::optional<std::string>& turn);
};

// Where a stream's work lies as its log records it, read in one folder.
struct StreamRange {
  std::optional<std::string> target;
  std::optional<std::string> branch;
  std::optional<std::string> base;
  std::optional<std::string> base_tree;
  std::optional<std::string> head;            // of the newest TurnStart recording one
  std::optional<std::string> first_snapshot;  // first snapshot since HEAD stood on `head`
  bool own = false;         // this computer's stream, read in its own repository
  bool turn_based = false;  // the stream scope ends at a turn's snapshot
  bool operator==(const StreamRange&) const = default;
};

struct RebaseNote {
  struct Rebased {
    std::string first_base;
    std::string second_base;
    bool operator==(const Rebased&) const = default;
  };
  struct Reviewed {
    std::string reviewed_base_tree;
    std::string reviewed_head_tree;
    std::string current_base_tree;
    bool operator==(const Reviewed&) const = default;
  };
  std::variant<Rebased, Reviewed> value;
  bool operator==(const RebaseNote&) const = default;
};

struct QueryKind {
  struct Plain {
    bool operator==(const Plain&) const = default;
  };
  struct Stream {
    StreamRange range;
    bool operator==(const Stream&) const = default;
  };
  struct Branch {
    StreamRange range;
    bool operator==(const Branch&) const = default;
  };
  struct Turn {
    StreamRange range;
    std::optional<std::string> head;  // the turn's own TurnStart head
    bool operator==(const Turn&) const = default;
  };
  std::variant<Plain, Stream, Branch, Turn> value;
  bool operator==(const QueryKind&) const = default;
};

struct ChangeQuery {
  std::string repo;
  std::string from;  // empty: still to be found
  std::string to;
  std::optional<RebaseNote> rebase;
  QueryKind kind;
  std::map<std::string, std::string> sources;  // path -> "agent", "process" or "human"

  ChangeQuery() = default;
  // A plain request between two given revisions.
  ChangeQuery(std::string repo_folder, std::string from_rev, std::string to_rev)
      : repo(std::move(repo_folder)), from(std::move(from_rev)), to(std::move(to_rev)) {}
  // A plain request carrying the Rebased note when both bases are given and
  // differ.
  static ChangeQuery with_bases(std::string repo, std::string from, std::string to,
                                const std::optional<std::string>& first_base,
                                const std::optional<std::string>& second_base);
  bool plain() const { return std::holds_alternative<QueryKind::Plain>(kind.value); }
  bool operator==(const ChangeQuery&) const = default;
};

// The request of a scope: stream_repo, then scope_changes in that folder.
// Errors: the engine's unknown stream, and the NoChanges refusals.
Result<ChangeQuery, CoreError> stream_diff(Engine& engine, std::string_view stream, const DiffScope& scope);
// The folder a stream's changes are read in: its own repository on the
// computer that drives it, else a checkout of its project here.
Result<std::string, CoreError> stream_repo(Engine& engine, std::string_view stream);
// The most recently used existing workspace of the stream's project.
Result<std::string, CoreError> project_checkout(Engine& engine, std::string_view stream);
Result<ChangeQuery, CoreError> scope_changes(const Engine& engine, std::string_view stream, std::string_view repo,
                                             const DiffScope& scope);
Result<StreamRange, CoreError> stream_range(const Engine& engine, std::string_view stream, std::string_view repo);

// Path to the source of its newest FileChange (of one turn when given).
std::map<std::string, std::string> change_sources(const log::Stream& stream, const std::optional<std::string>& turn);
std::optional<model::TurnStart> turn_start_of(const log::Stream& stream, std::string_view turn);
std::optional<std::string> turn_end_snapshot(const log::Stream& stream, std::string_view turn);
std::vector<model::BranchHead> branch_heads(const log::Stream& stream);

}  // namespace cv::core::diff
