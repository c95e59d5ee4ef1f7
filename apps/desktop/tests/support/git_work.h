// Real git repositories for the in-process tests: git run in a folder with a
// fixed identity and no user configuration, and a repository with one commit.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cv/platform/process.h"

namespace cv::desktop::testing_git {

inline platform::SpawnOptions git_in(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  platform::SpawnOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {{"GIT_AUTHOR_NAME", "t"},     {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
           {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  return o;
}

// git in `dir`; its output without the final line breaks. A failure fails
// the test.
inline std::string git(const std::filesystem::path& dir, std::vector<std::string> args) {
  auto r = platform::run(git_in(dir, args));
  EXPECT_TRUE(r && r->status.success()) << "git " << args.front() << ": " << (r ? r->err : r.error());
  std::string out = r ? r->out : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Whether git in `dir` succeeded, for a command that may fail (a rebase that
// stops on a conflict), as git() runs it.
inline bool git_succeeds(const std::filesystem::path& dir, std::vector<std::string> args) {
  auto r = platform::run(git_in(dir, args));
  return r && r->status.success();
}

// The ref's commit in the repository, or "" when it has none (no failure).
inline std::string ref_of(const std::filesystem::path& repo, const std::string& ref) {
  platform::SpawnOptions o;
  o.argv = {"git", "-C", repo.string(), "rev-parse", "-q", "--verify", ref + "^{commit}"};
  o.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto r = platform::run(o);
  if (!r || !r->status.success()) return "";
  std::string out = r->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A repository at `dir` on "main" with one commit of README.
inline std::filesystem::path make_repo(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  git(dir, {"init", "-q", "-b", "main"});
  std::ofstream(dir / "README") << "hello\n";
  git(dir, {"add", "README"});
  git(dir, {"commit", "-q", "-m", "first"});
  return dir;
}

// A bare remote B.git with make_repo's commit on main, and its clone W, both
// in `dir`; W by its canonical path.
struct RemoteAndClone {
  std::filesystem::path remote;
  std::filesystem::path work;
};
inline RemoteAndClone remote_and_clone(const std::filesystem::path& dir) {
  std::filesystem::path seed = make_repo(dir / "seed");
  RemoteAndClone r{dir / "B.git", dir / "W"};
  git(dir, {"clone", "-q", "--bare", seed.string(), r.remote.string()});
  git(dir, {"clone", "-q", r.remote.string(), r.work.string()});
  r.work = std::filesystem::canonical(r.work);
  return r;
}

// In a clone: `file` (a path below it) written with `text`, committed with
// that message even where the clone ignores it, and pushed to origin's main.
inline void push_file(const std::filesystem::path& clone, const std::string& file, const std::string& text,
                      const std::string& message) {
  std::filesystem::create_directories((clone / file).parent_path());
  std::ofstream(clone / file) << text;
  git(clone, {"add", "-f", file});
  git(clone, {"commit", "-q", "-m", message});
  git(clone, {"push", "-q", "origin", "HEAD:main"});
}

// A teammate's work: `clone` made from `remote`, and one file pushed from it
// as push_file does. The clone stays for more of the same.
inline void push_as_teammate(const std::filesystem::path& remote, const std::filesystem::path& clone,
                             const std::string& file, const std::string& text, const std::string& message) {
  git(clone.parent_path(), {"clone", "-q", remote.string(), clone.string()});
  push_file(clone, file, text, message);
}

}  // namespace cv::desktop::testing_git
