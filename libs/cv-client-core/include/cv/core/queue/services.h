// What the merge queue asks of neighbouring services that it does not own:
// fetching a colleague's stream into a checkout here, pushing a stream to
// the team server at once, and the submodule rows of a landing. Handed in
// by the caller so that the queue's steps run the same in the program and
// in tests; an empty function stands for "nothing to do".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cv/core/core_error.h"
#include "cv/core/queue/facts.h"
#include "cv/git/repo.h"
#include "cv/platform/result.h"
#include "cv/sync/error.h"

namespace cv::core::queue {

struct QueueServices {
  SnapshotFetch fetch;
  // Pushes the stream's events to the team server now.
  std::function<Result<void, sync::SyncError>(std::string_view stream)> share;
  // The sentence with which the submodules that from..to moves keep the
  // stream out of the queue, or none; a git failure is the error. Empty:
  // the submodules' own rows (`queue::submodule_refusal`).
  std::function<Result<std::optional<std::string>, CoreError>(const cv::git::Repo& checkout, std::string_view from,
                                                              std::string_view to)>
      submodule_refusal;

  Result<void, sync::SyncError> share_stream(std::string_view stream) const;
};

}  // namespace cv::core::queue
