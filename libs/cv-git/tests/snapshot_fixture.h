// Builders shared by the snapshot, overlay, patch and replay tests: the
// opened Repo of a fixture folder, a file's mode and mtime, and the paths of
// a tree. Setup runs git directly (git_fixture.h).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "cv/git/repo.h"
#include "git_fixture.h"

namespace cv::git::testing {

inline Repo open_repo(const fs::path& dir) {
  auto r = Repo::open(dir);
  EXPECT_TRUE(r.ok()) << (r ? "" : r.error().message());
  return r ? *r : Repo{dir};
}

// "ls-tree -r --name-only" of a tree or commit.
inline std::set<std::string> tree_paths(const fs::path& repo, const std::string& tree) {
  std::set<std::string> out;
  std::string text = git(repo, {"ls-tree", "-r", "-z", "--name-only", tree});
  size_t i = 0;
  while (i < text.size()) {
    size_t nul = text.find('\0', i);
    if (nul == std::string::npos) nul = text.size();
    if (nul > i) out.insert(text.substr(i, nul - i));
    i = nul + 1;
  }
  return out;
}

inline std::string show_file(const fs::path& repo, const std::string& tree, const std::string& path) {
  return git_raw(repo, {"cat-file", "blob", tree + ":" + path}).out;
}

inline struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st;
}

}  // namespace cv::git::testing
