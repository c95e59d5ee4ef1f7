#include "cv/git/changes.h"

#include <blake3.h>
#include <gtest/gtest.h>

#include "snapshot_fixture.h"

namespace cv::git {
namespace {

using namespace cv::git::testing;

class ChangesTest : public GitTest {};

const std::string kA(40, 'a'), kB(40, 'b'), kZ(40, '0');

std::string raw(std::vector<std::string> fields) {
  std::string s;
  for (auto& f : fields) {
    s += f;
    s += '\0';
  }
  return s;
}

TEST(ParseRaw, RecordsAndGrammar) {
  auto list = changes::parse_raw(raw({":000000 100644 " + kZ + " " + kA + " A", "new.txt",
                                      ":100644 000000 " + kA + " " + kZ + " D", "old.txt",
                                      ":100644 100644 " + kA + " " + kB + " R087", "from/x",
                                      "to/x", ":160000 160000 " + kA + " " + kB + " M", "sub",
                                      ":100644 100644 " + kA + " " + kB + " M", "bad\xff.txt"}));
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((*list)[0].kind, ChangeKind::Added);
  EXPECT_FALSE((*list)[0].old_mode);
  EXPECT_FALSE((*list)[0].old_oid);
  EXPECT_EQ((*list)[0].new_mode, 0100644u);
  EXPECT_EQ((*list)[1].kind, ChangeKind::Deleted);
  EXPECT_EQ((*list)[1].path, "old.txt");
  EXPECT_FALSE((*list)[1].new_oid);
  EXPECT_EQ((*list)[2].kind, ChangeKind::Renamed);
  EXPECT_EQ((*list)[2].from, "from/x");
  EXPECT_EQ((*list)[2].path, "to/x");
  EXPECT_EQ((*list)[3].old_mode, 0160000u);
  EXPECT_EQ((*list)[4].path, "bad\xEF\xBF\xBD.txt");
  EXPECT_TRUE(changes::parse_raw("").ok());

  struct Bad {
    std::string output;
    std::string message;
  };
  for (const auto& b : std::vector<Bad>{
           {raw({":100644 100644 " + kA + " " + kB + " C75", "a", "b"}),
            "unexpected git output from diff-tree status"},
           {raw({":100644 100644 " + kA + " " + kB, "a"}), "unexpected git output from diff-tree"},
           {raw({":100644 100644 " + kA + " " + kB + " R100", "only-one"}),
            "unexpected git output from diff-tree"},
           {raw({":100644 100644 \xff " + kB + " M", "a"}), "unexpected git output from diff-tree"},
       }) {
    auto r = changes::parse_raw(b.output);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), b.message);
  }
}


TEST_F(ChangesTest, FingerprintFollowsTheChangeNotTheCommits) {
  fs::path dir = init_repo(tmp / "r");
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  commit_file(dir, "f.txt", text, "base");
  commit_file(dir, "other.txt", "o\n", "other");
  std::string base = git(dir, {"rev-parse", "HEAD"});
  git(dir, {"switch", "-q", "-c", "feature"});
  std::string t1 = text;
  t1.replace(t1.find("line 10\n"), 8, "line ten\n");
  commit_file(dir, "f.txt", t1, "first edit");
  std::string t2 = t1;
  t2.replace(t2.find("line 20\n"), 8, "line twenty\n");
  commit_file(dir, "f.txt", t2, "second edit");
  git(dir, {"mv", "other.txt", "moved.txt"});
  git(dir, {"commit", "-q", "-m", "move"});
  std::string tip = git(dir, {"rev-parse", "HEAD"});
  Repo repo = open_repo(dir);
  auto original = changes::fingerprint(repo, base, tip);
  ASSERT_TRUE(original.ok()) << original.error().message();

  // main moves on: lines at the top shift every hunk.
  git(dir, {"switch", "-q", "main"});
  commit_file(dir, "f.txt", "new first\nnew second\n" + text, "main moves");
  commit_file(dir, "unrelated.txt", "u\n", "main more");
  std::string main_tip = git(dir, {"rev-parse", "HEAD"});

  // Rebased, and squashed into one commit on top of main.
  git(dir, {"switch", "-q", "-c", "rebased", "feature"});
  git(dir, {"rebase", "-q", "main"});
  auto rebased = changes::fingerprint(repo, main_tip, "rebased");
  git(dir, {"switch", "-q", "-c", "squashed", "main"});
  git(dir, {"merge", "-q", "--squash", "feature"});
  git(dir, {"commit", "-q", "-m", "squashed"});
  auto squashed = changes::fingerprint(repo, main_tip, "squashed");
  ASSERT_TRUE(rebased.ok() && squashed.ok());
  EXPECT_EQ(*rebased, *original);
  EXPECT_EQ(*squashed, *original);

  // One character more in one line changes it.
  std::string t3 = t2;
  t3.replace(t3.find("line twenty\n"), 12, "line twenty!\n");
  commit_file(dir, "f.txt", "new first\nnew second\n" + t3, "one more char");
  auto changed = changes::fingerprint(repo, main_tip, "HEAD");
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(*changed, *original);

  // No change at all: the digest of the tag item alone.
  auto empty = changes::fingerprint(repo, "HEAD", "HEAD");
  ASSERT_TRUE(empty.ok());
  blake3_hasher h;
  blake3_hasher_init(&h);
  const std::string tag = "morrowfell-fingerprint-v1";
  uint8_t len[8] = {static_cast<uint8_t>(tag.size()), 0, 0, 0, 0, 0, 0, 0};
  blake3_hasher_update(&h, len, 8);
  blake3_hasher_update(&h, tag.data(), tag.size());
  uint8_t zero[8] = {};
  blake3_hasher_update(&h, zero, 8);
  Fingerprint want;
  blake3_hasher_finalize(&h, want.data(), want.size());
  EXPECT_EQ(*empty, want);
  EXPECT_FALSE(changes::fingerprint(repo, "HEAD", "no-such-rev").ok());
}

}  // namespace
}  // namespace cv::git
