// What the checkout's status tells beyond git status itself: how many files
// an untracked folder holds, and which marks a bisect under way has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cv/git/repo.h"

namespace cv::git {

// The untracked, not ignored files each of `folders` (untracked folders as
// status reports them, ending with "/") holds, in git's order: what adding
// it takes. A repository of its own inside is one path ending with "/", as
// git adds it. One listing for all of them.
GitResult<std::unordered_map<std::string, std::vector<std::string>>> untracked_in(
    const Repo& repo, const std::vector<std::string>& folders);

// Whether the repository of its own at `folder` (inside a checkout, as
// untracked_in lists it, joined to the checkout's root) has a commit checked
// out: git can take it in only as a link to that commit.
bool has_a_commit(const std::filesystem::path& folder);

// The marks a bisect has so far (refs/bisect/bad and refs/bisect/good-*, by
// the terms it was started with): git gives no commit to test before it has
// one of each.
struct BisectMarks {
  bool bad = false;
  uint32_t good = 0;
  // The words git takes for the marks: the terminal is told those.
  std::string bad_term = "bad";
  std::string good_term = "good";
  friend bool operator==(const BisectMarks&, const BisectMarks&) = default;
};
GitResult<BisectMarks> bisect_marks(const Repo& repo);

// The words the bisect marks commits with, bad first: "bad" and "good", or
// those it was started with (--term-new/--term-old, new/old), which git alone
// takes then.
std::pair<std::string, std::string> bisect_terms(const Repo& repo);

}  // namespace cv::git
