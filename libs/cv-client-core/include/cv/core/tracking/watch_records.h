// The plain records one watch pass over one checkout hands between its
// steps (facts of the checkout, the streams it watches, the branches it
// checks), the changed list, and the one rule by which branch names compare.
// Values only; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/core/tracking/commit_fates.h"
#include "cv/git/repo.h"
#include "cv/model/landing_records.h"

namespace cv::core::track {

// What a pass learned of the checkout before it looks at any stream.
struct CheckoutFacts {
  cv::git::Repo repo;
  std::string workspace;  // the work tree's top-level folder
  cv::git::RepoIdentity project;
  std::optional<std::string> branch;  // none on a detached HEAD
  std::optional<std::string> target;  // the remote's default branch ("origin/main")
  bool on_target = false;
};

// One stream the pass looks at for commits and branch heads.
struct WatchedStream {
  std::string stream;
  std::string branch;
  CommitFates fates;
  std::optional<model::BranchHead> last_head;
};

// One stream whose branch the branch check examines.
struct BranchWatch {
  std::string stream;
  std::string branch;
  std::optional<std::string> last_head_sha;
  bool gone = false;
};

// Appends the id unless the list holds it already.
void note_changed(std::vector<std::string>& changed, std::string_view stream);

// The name after its first "/" ("origin/main" -> "main"), the whole name
// without one.
std::string_view short_branch(std::string_view name);

}  // namespace cv::core::track
