// Records of the branch and ref operations of Repo (repo_ops_members.inc):
// one listed branch, the remote to use, ahead/behind counts; plus the
// ancestry filter the change fingerprint uses. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::git {

class Repo;

// One branch as Repo::branches lists it.
struct BranchRef {
  std::string name;  // without "refs/heads/" or "refs/remotes/"
  bool current = false;
  bool remote = false;  // a remote-tracking branch
  std::optional<std::string> upstream;  // the local branch's upstream, short
  std::optional<std::string> held_by;   // the folder of another worktree on this local branch
  bool held_gone = false;               // that worktree's folder is gone; git prunes it
  friend bool operator==(const BranchRef&, const BranchRef&) = default;
};

// The remote that fetches, pulls and the default-branch test use; the URL
// without any user information it carried.
struct RemoteInfo {
  std::string name;
  std::string url;  // empty when git cannot report one
  friend bool operator==(const RemoteInfo&, const RemoteInfo&) = default;
};

struct AheadBehind {
  uint32_t ahead = 0;
  uint32_t behind = 0;
};

namespace changes {
// The candidate when it is present, differs from `excluded` and has
// `ancestor` as an ancestor; none otherwise (never fails).
std::optional<std::string> is_ancestor(const Repo& repo, std::string_view excluded,
                                       std::string_view ancestor,
                                       std::optional<std::string_view> candidate);
}  // namespace changes

}  // namespace cv::git
