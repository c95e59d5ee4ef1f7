// Helpers of the operation tests on top of git_fixture.h: opening a test
// repository, reading refs with plain git, and a bare remote to push to.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cv/git/fetch_within.h"
#include "cv/git/repo.h"
#include "git_fixture.h"

namespace cv::git::testing {

// The quiet limit set to `limit` for one test, the default again after it.
struct QuietLimit {
  explicit QuietLimit(std::chrono::milliseconds limit) { set_quiet_limit(limit); }
  ~QuietLimit() { set_quiet_limit(kQuietSeconds); }
  QuietLimit(const QuietLimit&) = delete;
  QuietLimit& operator=(const QuietLimit&) = delete;
};

inline Repo open_repo(const fs::path& dir) {
  auto r = Repo::open(dir);
  EXPECT_TRUE(r) << (r ? std::string() : r.error().message());
  return r ? *r : Repo{dir};
}

inline std::string rev(const fs::path& dir, const std::string& revision) {
  return git(dir, {"rev-parse", "--verify", "-q", revision});
}

// The message of an error, or "" for a success: for EXPECT_EQ on refusals.
template <class R>
std::string error_text(const R& r) {
  return r.ok() ? std::string() : r.error().message();
}

// A bare repository "remote.git" beside `work`, added there as origin and
// holding main.
inline fs::path add_bare_origin(const fs::path& work, const fs::path& parent) {
  fs::path bare = parent / "remote.git";
  git(parent, {"init", "-q", "--bare", "-b", "main", bare.string()});
  git(work, {"remote", "add", "origin", bare.string()});
  git(work, {"push", "-q", "origin", "main"});
  return bare;
}

}  // namespace cv::git::testing
