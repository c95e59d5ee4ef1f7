// A checkout's state as the interface hears it ("workspace-changed"): its
// folder, branch and target, the stream working on the checked-out branch,
// whether that stream took the branch, and the work tree's digest. The
// watch pass makes it and the program's interface shows it; a program built
// without the engine knows the type all the same. Plain values; any thread.
#pragma once

#include <optional>
#include <string>

namespace cv::model {

struct WorkspaceState {
  std::string workspace;
  std::optional<std::string> branch;
  std::optional<std::string> target;
  std::optional<std::string> stream;  // the stream working on the checked-out branch
  bool branch_taken = false;
  std::string digest;
  bool operator==(const WorkspaceState&) const = default;
};

}  // namespace cv::model
