#include "cv/git/patches.h"

#include <gtest/gtest.h>

#include "snapshot_fixture.h"

namespace cv::git {
namespace {

using namespace cv::git::testing;

class PatchesTest : public GitTest {};

RawChange change_at(std::string path) {
  RawChange c;
  c.path = std::move(path);
  return c;
}

TEST_F(PatchesTest, RenameTabPathBinaryAndCap) {
  fs::path dir = init_repo(tmp / "r");
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "a fairly long line number " + std::to_string(i) + "\n";
  write_file(dir / "old name.txt", long_text);
  write_file(dir / "tab\tname.txt", "one\ntwo\n");
  write_file(dir / "blob.bin", std::string("\0\1\2binary", 9));
  write_file(dir / "big.txt", "start\n");
  for (int i = 0; i < 9; ++i) write_file(dir / ("plain" + std::to_string(i) + ".txt"), "p\n");
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "before"});
  std::string before = git(dir, {"rev-parse", "HEAD"});
  git(dir, {"mv", "old name.txt", "new name.txt"});
  write_file(dir / "tab\tname.txt", "one\nTWO\nthree\n");
  write_file(dir / "blob.bin", std::string("\0\1\3binary!", 10));
  write_file(dir / "big.txt", long_text);
  for (int i = 0; i < 9; ++i) write_file(dir / ("plain" + std::to_string(i) + ".txt"), "q\n");
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-q", "-m", "after"});
  Repo repo = open_repo(dir);
  constexpr uint64_t kLimit = 400;
  auto list = patch::review_patches(repo, before, "HEAD", kLimit);
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::vector<std::string> paths;
  for (const auto& p : *list) paths.push_back(p.change.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"big.txt", "blob.bin", "new name.txt", "plain0.txt",
                                             "plain1.txt", "plain2.txt", "plain3.txt", "plain4.txt",
                                             "plain5.txt", "plain6.txt", "plain7.txt", "plain8.txt",
                                             "tab\tname.txt"}));
  const FilePatch& big = (*list)[0];
  EXPECT_TRUE(big.truncated);
  EXPECT_LE(big.text.size(), kLimit);
  EXPECT_EQ(big.text.back(), '\n');
  EXPECT_EQ(big.additions, 40u);
  EXPECT_EQ(big.deletions, 1u);
  const FilePatch& bin = (*list)[1];
  EXPECT_TRUE(bin.binary);
  EXPECT_EQ(bin.additions + bin.deletions, 0u);
  const FilePatch& renamed = (*list)[2];
  EXPECT_EQ(renamed.change.kind, ChangeKind::Renamed);
  EXPECT_EQ(renamed.change.from, "old name.txt");
  EXPECT_NE(renamed.text.find("rename from old name.txt"), std::string::npos);
  EXPECT_EQ(renamed.additions + renamed.deletions, 0u);
  const FilePatch& plain = (*list)[5];
  EXPECT_EQ(plain.additions, 1u);
  EXPECT_NE(plain.text.find("+q"), std::string::npos);
  EXPECT_EQ(plain.text.find("plain3.txt"), std::string::npos);  // its own section only
  const FilePatch& tab = (*list)[12];
  EXPECT_EQ(tab.additions, 2u);
  EXPECT_EQ(tab.deletions, 1u);
  EXPECT_FALSE(tab.truncated);

  auto none = patch::review_patches(repo, "HEAD", "HEAD", kLimit);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(FinishPatch, CountsAndCuts) {
  std::string text =
      "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n ctx\n-old\n+new\n\\ No newline\n";
  auto whole = patch::finish_patch(change_at("x"), text, text.size());
  EXPECT_FALSE(whole.truncated);
  EXPECT_EQ(whole.additions, 1u);
  EXPECT_EQ(whole.deletions, 1u);
  EXPECT_EQ(whole.lines, 8u);
  auto cut = patch::finish_patch(change_at("x"), text, text.size() - 1);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.text, text.substr(0, text.rfind("\\ No")));
  EXPECT_EQ(cut.lines, 8u);
  // A first line longer than the cap is cut at a character boundary.
  auto mid = patch::finish_patch(change_at("x"), "\xC3\xA9\xC3\xA9\xC3\xA9", 3);
  EXPECT_EQ(mid.text, "\xC3\xA9");
}

TEST(SplitBatches, SizesFollowTheCount) {
  auto sizes = [](size_t n, size_t path_len) {
    std::vector<RawChange> list(n, change_at(std::string(path_len, 'p')));
    std::vector<size_t> out;
    for (const auto& b : patch::split_batches(list)) out.push_back(b.size());
    return out;
  };
  EXPECT_EQ(sizes(9, 5), (std::vector<size_t>{2, 2, 2, 2, 1}));
  EXPECT_TRUE(sizes(0, 5).empty());
  for (size_t s : sizes(1000, 5)) EXPECT_LE(s, 64u);
  EXPECT_EQ(sizes(16, 9000), std::vector<size_t>(16, 1));
}

TEST(TextWindow, Windows) {
  EXPECT_EQ(patch::text_window("a\nb\n", 5, 10), (TextWindow{4, 4, true}));
  EXPECT_EQ(patch::text_window("a\nb\nc\n", 1, 100), (TextWindow{2, 6, true}));
  EXPECT_EQ(patch::text_window("aa\nbb\ncc\n", 0, 7), (TextWindow{0, 6, false}));
  EXPECT_EQ(patch::text_window("a long first line\nx\n", 0, 4), (TextWindow{0, 18, false}));
}

TEST_F(PatchesTest, BlobHunks) {
  fs::path dir = init_repo(tmp / "r");
  Repo repo = open_repo(dir);
  auto none = patch::blob_hunks(repo, std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  auto id = Oid::parse(git(dir, {"hash-object", "-w", "--stdin"}, "x\ny\n"));
  auto added = patch::blob_hunks(repo, std::nullopt, *id);
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(*added, "@@ -0,0 +1,2 @@\n+x\n+y\n");
}

}  // namespace
}  // namespace cv::git
