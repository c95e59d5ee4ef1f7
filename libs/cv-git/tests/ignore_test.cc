/*
 * Checks how Repo queries, writes and previews ignore patterns, using repositories built under the
 * fixture's tmp folder. The check_ignore tests ask which paths the rules match, the
 * add_ignore_patterns tests compare the ignore file's exact bytes after each call, and the preview
 * tests count matches without adding the patterns. Several tests reuse one repository, so each
 * step depends on the .gitignore left or removed by the step before it.
 */
#include <set>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cv/git/repo.h"
#include "git_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

TEST_F(GitTest, CheckIgnoreAppliesToTrackedFilesToo) {
  auto path = testing::linear_repo(tmp / "r", 2);
  // file1.txt is already committed when this rule is written. Plain git check-ignore leaves
  // tracked files out, so finding it below shows that the index is not consulted.
  testing::write_file(path / ".gitignore", "file1.txt\n*.log\n");
  Repo repo{path};
  testing::UntouchedIndex guard(path);
  EXPECT_TRUE(repo.check_ignore({}).value().empty());
  EXPECT_TRUE(repo.check_ignore({"f.txt"}).value().empty());  // exit 1 is an answer
  EXPECT_THAT(repo.check_ignore({"file1.txt", "f.txt", "x.log", "dir/y.log"}).value(),
              UnorderedElementsAre("file1.txt", "x.log", "dir/y.log"));
  std::vector<std::string> many;
  // These names come to about 349,000 bytes, well over a 64 KiB pipe buffer. A call that wrote
  // them all to git before reading any answer could block with both sides waiting.
  for (int i = 0; i < 20000; ++i) many.push_back("dir/many-" + std::to_string(i) + ".log");
  EXPECT_EQ(repo.check_ignore(many).value().size(), many.size());
}

TEST_F(GitTest, AddIgnorePatternsAppendsOnlyNewTrimmedLines) {
  auto path = testing::init_repo(tmp / "r");
  Repo repo{path};
  testing::write_file(path / ".gitignore", "build/\ntarget\r\n");
  // Both patterns are present already once blanks are trimmed and the CR of "target\r\n" is
  // disregarded, so the file must keep its bytes, CRLF included.
  auto same = repo.add_ignore_patterns({"  build/ ", "target"}, false);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, path / ".gitignore");
  EXPECT_EQ(testing::read_file(path / ".gitignore"), "build/\ntarget\r\n");

  fs::remove(path / ".gitignore");
  // The repeated "a" and the blank entry are dropped, and the missing file is created with the two
  // patterns left.
  ASSERT_TRUE(repo.add_ignore_patterns({"a", "a", " ", "b"}, false));
  EXPECT_EQ(testing::read_file(path / ".gitignore"), "a\nb\n");

  // The last line has no newline. Appending directly would give "yx", one wrong pattern in place
  // of two.
  testing::write_file(path / ".gitignore", "y");
  ASSERT_TRUE(repo.add_ignore_patterns({"x"}, false));
  EXPECT_EQ(testing::read_file(path / ".gitignore"), "y\nx\n");

  auto nothing = repo.add_ignore_patterns({" "}, false);
  ASSERT_TRUE(nothing);
  // With the file gone, an empty list must succeed without creating an empty .gitignore.
  fs::remove(path / ".gitignore");
  ASSERT_TRUE(repo.add_ignore_patterns({}, false));
  EXPECT_FALSE(fs::exists(path / ".gitignore"));
}

TEST_F(GitTest, AddIgnorePatternsLocallyCreatesInfo) {
  auto path = testing::init_repo(tmp / "r");
  // The info folder may be missing from a repository, so the call has to create it before writing
  // exclude.
  fs::remove_all(path / ".git" / "info");
  auto file = Repo{path}.add_ignore_patterns({"secret.txt"}, true);
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(*file, path / ".git" / "info" / "exclude");
  EXPECT_EQ(testing::read_file(*file), "secret.txt\n");
}

TEST_F(GitTest, AnUnreadableIgnoreFileIsNeverReplaced) {
  auto path = testing::init_repo(tmp / "r");
  Repo repo{path};
  // Content that is not UTF-8 is kept byte for byte.
  testing::write_file(path / ".gitignore", "caf\xE9\n");
  ASSERT_TRUE(repo.add_ignore_patterns({"x"}, false));
  EXPECT_EQ(testing::read_file(path / ".gitignore"), "caf\xE9\nx\n");
  // A folder where the file should be cannot be read: an error, nothing lost.
  fs::remove(path / ".gitignore");
  // The nested folder makes .gitignore a non-empty directory, and its survival below shows that
  // the failed call did not clear the way for a new file.
  fs::create_directories(path / ".gitignore" / "keep");
  auto r = repo.add_ignore_patterns({"x"}, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<GitError::Io>()) << r.error().message();
  EXPECT_TRUE(fs::exists(path / ".gitignore" / "keep"));
}

TEST_F(GitTest, PreviewCountsEachPatternAloneAndCleansUp) {
  auto path = testing::linear_repo(tmp / "r", 3);
  testing::write_file(path / "out" / "a.o", "x");
  testing::write_file(path / "out" / "b.o", "x");
  testing::write_file(path / "out" / "sub" / "c.o", "x");
  testing::write_file(path / ".gitignore", "out/\n");  // plays no part in the counts
  Repo repo{path};
  // Folders of this process's id may stand from an earlier process that had
  // the same id and was killed: only what the preview leaves counts.
  auto ours = [] {
    // The dash after the process id keeps id 12 from also matching folders of id 123.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().rfind("corvane-" + std::to_string(::getpid()) + "-", 0) == 0)
        names.insert(e.path().filename().string());
    return names;
  };
  const auto before = ours();
  // Each pair holds untracked matches first, then tracked ones: "out/" covers the three new .o
  // files, "file*.txt" the three committed files. Unlike add_ignore_patterns, the preview does not
  // trim its input.
  auto counts = repo.preview_ignore_patterns({"out/", "file*.txt", " f.txt "});
  ASSERT_TRUE(counts) << counts.error().message();
  using P = std::pair<uint64_t, uint64_t>;
  // " f.txt " is written unchanged, blanks included, and matches nothing.
  EXPECT_THAT(*counts, ElementsAre(P{3, 0}, P{0, 3}, P{0, 0}));
  EXPECT_EQ(ours(), before);
}

TEST_F(GitTest, PreviewStopsAtTheFirstFailure) {
  // The folder is created but never initialised, so git runs and fails there, giving Failed and
  // not Io. The whole call is then an error, with no partial counts.
  Repo outside{tmp / "not-a-repo"};
  fs::create_directories(outside.root);
  auto r = outside.preview_ignore_patterns({"a", "b"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<GitError::Failed>());
}

}  // namespace
}  // namespace cv::git
