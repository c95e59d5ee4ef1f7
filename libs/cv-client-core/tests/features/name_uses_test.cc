// Where else a name is used in a checkout, for the rename of the edit view:
// the files that hold it as a whole word, in its submodules too, with the
// number of lines each, most first, the edited files left out as given.
#include "cv/core/features/name_uses.h"

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"

namespace cv::core::edit {
namespace {

using cv::git::testing::commit_file;
using cv::git::testing::submodule_repo;

std::string listed(const cv::git::GitResult<std::vector<NameUse>>& uses) {
  if (!uses) return "error: " + uses.error().message();
  std::string out;
  for (const auto& u : *uses) out += (out.empty() ? "" : " ") + u.path + ":" + std::to_string(u.count);
  return out;
}

TEST(UsesOutside, FilesHoldingTheNameAsAWordMostFirstWithoutTheExceptedOnes) {
  cv::git::testing::isolate_git();
  cv::git::testing::TempDir dir;
  const auto repo = submodule_repo(dir.path());
  commit_file(repo, "a.txt", "total = 1\nprint(total)\ntotal += 2\n", "a");
  commit_file(repo, "b.txt", "total\n", "b");
  commit_file(repo, "c.txt", "x = total\n", "c");
  commit_file(repo, "z.txt", "total\ntotal\n", "z");
  commit_file(repo, "w.txt", "subtotal totals total_\n", "w");
  commit_file(repo / "sub", "inner.txt", "total\n", "inner");

  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> except;
    std::string answer;
  } cases[] = {
      {"every use, most lines first, equal counts by path", "total", {},
       "a.txt:3 z.txt:2 b.txt:1 c.txt:1 sub/inner.txt:1"},
      {"the edited files are left out", "total", {"a.txt", "sub/inner.txt"}, "z.txt:2 b.txt:1 c.txt:1"},
      {"excepted paths are taken as written", "total", {"./a.txt", "A.TXT", "nope.txt"},
       "a.txt:3 z.txt:2 b.txt:1 c.txt:1 sub/inner.txt:1"},
      {"a name inside a longer word is no use of it", "tota", {}, ""},
      {"a name used nowhere", "nowhere", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(uses_outside(repo.string(), c.name, c.except)), c.answer) << c.what;

  // The empty name is answered without git, even outside a repository.
  EXPECT_EQ(listed(uses_outside((dir.path() / "nowhere").string(), "", {})), "");
  const std::string outside = listed(uses_outside(dir.path().string(), "total", {}));
  EXPECT_TRUE(outside.starts_with("error: ")) << outside;
}

}  // namespace
}  // namespace cv::core::edit
