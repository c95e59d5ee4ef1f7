/*
 * Builds small git histories on disk, replays a commit range onto another base, and checks the
 * result by asking git about the new objects. Commit ids are captured with rev-parse while the
 * history is being built, because they serve both as arguments and as expected values. A result
 * has two layers: the outer one is ok or an error, and an ok value holds either Replayed or
 * Conflict. A content conflict therefore counts as ok, while a range containing a merge is an
 * error.
 */
#include "cv/git/replay.h"

#include <gtest/gtest.h>

#include "snapshot_fixture.h"

namespace cv::git {
namespace {

using namespace cv::git::testing;

class ReplayTest : public GitTest {
 protected:
  // A commit by `who` at `date` with the message taken verbatim.
  void commit_as(const fs::path& dir, const std::string& file, const std::string& content,
                 const std::string& who, const std::string& date, const std::string& message) {
    write_file(dir / file, content);
    git(dir, {"add", "--", file});
    cv::platform::SpawnOptions o;
    // The message goes in through stdin (-F -), hence the pipe below. Without verbatim cleanup git
    // would trim trailing blank lines and add a missing final newline, and the odd messages used
    // by the test would be lost before the replay.
    o.argv = {"git", "-C", dir.string(), "commit", "-q", "--cleanup=verbatim", "-F", "-"};
    o.env = {{"GIT_AUTHOR_NAME", who}, {"GIT_AUTHOR_EMAIL", who + "@example.org"},
             {"GIT_AUTHOR_DATE", date}};
    o.in = cv::platform::Stdio::Pipe;
    auto r = cv::platform::run(o, message);
    // A fatal assertion in a void helper returns from the helper only; the calling test records
    // the failure but carries on.
    ASSERT_TRUE(r && r->status.success());
  }
  static std::string message_of(const fs::path& dir, const std::string& commit) {
    std::string raw = git_raw(dir, {"cat-file", "commit", commit}).out;
    // In a raw commit object the first blank line ends the headers, so skipping those two newlines
    // leaves the message bytes, trailing newlines included.
    return raw.substr(raw.find("\n\n") + 2);
  }
};

TEST_F(ReplayTest, ThreeCommitsOntoAMovedTargetKeepAuthorsDatesAndMessages) {
  fs::path dir = init_repo(tmp / "r");
  commit_file(dir, "shared.txt", "base\n", "base");
  std::string base = git(dir, {"rev-parse", "HEAD"});
  git(dir, {"switch", "-q", "-c", "feature"});
  commit_as(dir, "a.txt", "a\n", "Ann", "1500000000 +0200", "first\n\nbody  with  spaces  \n\n\n");
  commit_as(dir, "b.txt", "b\n", "Bob", "1500000100 -0500", "second without a final newline");
  commit_as(dir, "a.txt", "a2\n", "Cy", "1500000200 +0000", "third\n");
  std::string head = git(dir, {"rev-parse", "HEAD"});
  git(dir, {"switch", "-q", "main"});
  // This commit makes the two branches diverge, so the replayed commits need new parents and
  // cannot simply be the old ones.
  commit_file(dir, "main.txt", "m\n", "main moves");
  std::string onto = git(dir, {"rev-parse", "HEAD"});
  std::string index = index_bytes(dir);
  Repo repo = open_repo(dir);

  auto out = queue::replay_with_defaults(repo, base, head, "main");
  ASSERT_TRUE(out.ok()) << out.error().message();
  auto* done = std::get_if<ReplayOutcome::Replayed>(&out->value);
  ASSERT_NE(done, nullptr);
  ASSERT_EQ(done->replaced.size(), 3u);
  // The new commits are reachable from the returned tip only: the branch and the index file must
  // stay as they were.
  EXPECT_EQ(git(dir, {"rev-parse", "main"}), onto);
  EXPECT_EQ(index_bytes(dir), index);
  EXPECT_EQ(git(dir, {"rev-list", "--count", onto + ".." + done->tip.str()}), "3");
  // Together with the count of 3, this rules out extra or dropped commits between the target and
  // the tip.
  EXPECT_EQ(git(dir, {"rev-parse", done->tip.str() + "~3"}), onto);
  // The pairs must come oldest first: the first new commit sits on onto, and each later one on the
  // commit made just before it.
  std::string parent = onto;
  for (const auto& [old, made] : done->replaced) {
    EXPECT_EQ(git(dir, {"rev-parse", made.str() + "^"}), parent);
    EXPECT_EQ(git(dir, {"log", "-1", "--format=%an %ae %ad", "--date=raw", made.str()}),
              git(dir, {"log", "-1", "--format=%an %ae %ad", "--date=raw", old}));
    EXPECT_EQ(message_of(dir, made.str()), message_of(dir, old)) << old;
    parent = made.str();
  }
  // The first and third commits both write a.txt, so "a2" shows that the later one was applied
  // last.
  EXPECT_EQ(show_file(dir, done->tip.str(), "a.txt"), "a2\n");
  EXPECT_EQ(show_file(dir, done->tip.str(), "main.txt"), "m\n");

  // Nothing to replay.
  auto none = queue::replay_with_defaults(repo, head, head, "main");
  // An empty range (head..head) is a success whose tip is the commit that main points to.
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(std::get<ReplayOutcome::Replayed>(none->value).tip.str(), onto);
}

TEST_F(ReplayTest, ConflictNamesTheCommitAndPaths) {
  fs::path dir = init_repo(tmp / "r");
  commit_file(dir, "shared.txt", "base\n", "base");
  std::string base = git(dir, {"rev-parse", "HEAD"});
  git(dir, {"switch", "-q", "-c", "feature"});
  commit_file(dir, "one.txt", "1\n", "one");
  commit_file(dir, "shared.txt", "feature\n", "two");
  // Taken before the third commit, so the expected id is the middle of the range, not its tip.
  std::string second = git(dir, {"rev-parse", "HEAD"});
  commit_file(dir, "three.txt", "3\n", "three");
  git(dir, {"switch", "-q", "main"});
  commit_file(dir, "shared.txt", "main\n", "main change");
  Repo repo = open_repo(dir);
  auto out = queue::replay_with_defaults(repo, base, "feature", "main");
  ASSERT_TRUE(out.ok()) << out.error().message();
  // Both sides changed the same line of shared.txt from "base", so the replay stops at "two" and
  // reports that commit and path.
  auto* conflict = std::get_if<ReplayOutcome::Conflict>(&out->value);
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->commit, second);
  EXPECT_EQ(conflict->paths, (std::vector<std::string>{"shared.txt"}));
}

TEST_F(ReplayTest, RangeWithAMergeCommitIsRefused) {
  fs::path dir = init_repo(tmp / "r");
  commit_file(dir, "a.txt", "a\n", "base");
  std::string base = git(dir, {"rev-parse", "HEAD"});
  git(dir, {"switch", "-q", "-c", "side"});
  commit_file(dir, "s.txt", "s\n", "side");
  git(dir, {"switch", "-q", "main"});
  // With a commit on each side since base, the merge cannot fast-forward and creates a real merge
  // commit.
  commit_file(dir, "m.txt", "m\n", "main");
  git(dir, {"merge", "-q", "--no-edit", "side"});
  Repo repo = open_repo(dir);
  auto out = queue::replay_with_defaults(repo, base, "main", base);
  ASSERT_FALSE(out.ok());
  // The range appears as the caller spelled it: the base id, then the branch name "main".
  EXPECT_EQ(out.error().message(),
            "git replay failed (ended by a signal): " + base + "..main has merge commits; the queue lands "
            "linear history");
}

TEST_F(ReplayTest, GitlinkRuleSetsTheSubmodulePointer) {
  fs::path super = submodule_repo(tmp.path());
  std::string base = git(super, {"rev-parse", "HEAD"});
  git(super / "sub", {"commit", "-q", "--allow-empty", "-m", "sub moves"});
  std::string moved = git(super / "sub", {"rev-parse", "HEAD"});
  git(super, {"commit", "-q", "-am", "move sub"});
  std::string head = git(super, {"rev-parse", "HEAD"});
  // The remap entry for the commit's own pointer (moved to d...) must win over the rule's general
  // target (c...). Made-up ids work because git does not require a submodule's commit to exist in
  // the superproject.
  GitlinkRules rules{{"sub", GitlinkRule{std::string(40, 'c'), {{moved, std::string(40, 'd')}}}}};
  auto out = queue::replay(open_repo(super), base, head, base, rules);
  ASSERT_TRUE(out.ok()) << out.error().message();
  auto& done = std::get<ReplayOutcome::Replayed>(out->value);
  EXPECT_EQ(git(super, {"rev-parse", done.tip.str() + ":sub"}), std::string(40, 'd'));
  // No remap entry for the commit: the rule's own target.
  GitlinkRules fallback{{"sub", GitlinkRule{std::string(40, 'c'), {{"other", "x"}}}}};
  // The only remap key is "other", which does not match moved, so the pointer becomes c...
  // instead.
  auto again = queue::replay(open_repo(super), base, head, base, fallback);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(git(super, {"rev-parse", std::get<ReplayOutcome::Replayed>(again->value).tip.str() + ":sub"}),
            std::string(40, 'c'));
  // A rule for a path the commits leave alone adds no fix.
  GitlinkRules elsewhere{{"lib/other", GitlinkRule{std::string(40, 'c'), {}}}};
  // No rule matches "sub" here, so the pointer recorded by the replayed commit survives.
  auto plain = queue::replay(open_repo(super), base, head, base, elsewhere);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(git(super, {"rev-parse", std::get<ReplayOutcome::Replayed>(plain->value).tip.str() + ":sub"}),
            moved);
}

}  // namespace
}  // namespace cv::git
