// Review comments of a stream, folded from its comment events on demand: the
// thread state of every comment, and the list the interface shows (with the
// comments of the other steps when the stream holds their branch). Read by
// the desktop commands and the agent engine with the engine lock held.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/log/stream.h"
#include "cv/model/stream_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::comments {

// One comment as its events leave it; deleted ones are kept in the fold.
struct ThreadState {
  std::string author;
  std::string body;
  model::CommentAnchor anchor;
  std::optional<std::string> resolved_by;  // a reply mirrors its root's
  std::optional<std::string> parent;       // the root's id, for a reply
  std::optional<std::string> asked_by;
  std::uint64_t created_ms = 0;
  bool edited = false;
  bool deleted = false;
  bool agent = false;
  bool operator==(const ThreadState&) const = default;
};

using Threads = std::map<std::string, ThreadState>;

// One comment that is not deleted, as the interface shows it.
struct CommentThread {
  std::string id;
  std::string author;
  std::string body;
  model::CommentAnchor anchor;
  std::uint64_t created_ms = 0;
  bool edited = false;
  std::optional<std::string> resolved_by;
  std::optional<std::string> parent;
  bool agent = false;
  std::optional<std::string> asked_by;
  bool operator==(const CommentThread&) const = default;
};

// The fold over the stream's comment events in stream order. Events whose
// payload is not held or does not decode are skipped.
Threads fold(const log::Stream& stream);

// The fold of the stream named by `stream`. Errors: unknown stream.
Result<Threads, CoreError> threads(const Engine& engine, std::string_view stream);

// The stream itself, then the other steps of its chain when it holds their
// branch.
std::vector<std::string> streams_to_search(const Engine& engine, std::string_view stream);

// Every comment that is not deleted, of the stream and then of the steps it
// stands for, oldest first (equal times keep that gathering order). Errors:
// unknown stream, for the stream asked about only; a step that cannot be read
// is left out.
Result<std::vector<CommentThread>, CoreError> list_comments(const Engine& engine, std::string_view stream);

}  // namespace cv::core::comments
