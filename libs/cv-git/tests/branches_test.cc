#include "cv/git/branches.h"

#include "cv/git/repo.h"
#include "ops_fixture.h"

namespace cv::git {
namespace {

using testing::GitTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST_F(GitTest, BranchesListsLocalThenRemoteWithoutTheRemoteHead) {
  auto dir = testing::linear_repo(tmp / "r", 2);
  testing::add_bare_origin(dir, tmp.path());
  testing::git(dir, {"fetch", "-q", "origin"});
  testing::git(dir, {"branch", "-u", "origin/main"});
  testing::git(dir, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  testing::git(dir, {"branch", "topic/HEAD"});
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);

  auto list = repo.branches();
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_THAT(*list, ElementsAre(BranchRef{"main", true, false, "origin/main"},
                                 BranchRef{"topic/HEAD", false, false, std::nullopt},
                                 BranchRef{"origin/main", false, true, std::nullopt}));
  EXPECT_EQ(repo.commit_label(testing::rev(dir, "HEAD")), "main");
  EXPECT_EQ(*repo.default_branch(), std::optional<std::string>("origin/main"))
      << "the remote's symbolic HEAD names it";
  EXPECT_EQ(*repo.current_branch(), std::optional<std::string>("main"));
}

TEST_F(GitTest, CommitLabelSkipsTheRemoteHeadRef) {
  auto dir = testing::linear_repo(tmp / "r", 2);
  testing::git(dir, {"update-ref", "refs/remotes/origin/HEAD", "HEAD~1"});
  testing::git(dir, {"update-ref", "refs/remotes/origin/old", "HEAD~1"});
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  EXPECT_EQ(repo.commit_label(testing::rev(dir, "HEAD~1")), "origin/old");
}

TEST_F(GitTest, DetachedHeadHasNoCurrentBranchAndLabelsFallBackToTheId) {
  auto dir = testing::linear_repo(tmp / "r", 2);
  std::string first = testing::rev(dir, "HEAD~1");
  testing::git(dir, {"checkout", "-q", "--detach", first});
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  EXPECT_EQ(*repo.current_branch(), std::nullopt);
  auto list = repo.branches();
  ASSERT_TRUE(list);
  for (const auto& b : *list) EXPECT_FALSE(b.current) << b.name;
  EXPECT_EQ(repo.commit_label(first), first.substr(0, 7));
}

TEST_F(GitTest, PreferredRemoteFollowsUpstreamThenOriginThenTheOnlyOne) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  EXPECT_EQ(*repo.preferred_remote(), std::nullopt);
  EXPECT_EQ(*repo.default_branch(), std::optional<std::string>("main"));

  testing::git(dir, {"remote", "add", "solo", "https://user:secret@example.org/team/tool.git"});
  auto solo = repo.preferred_remote();
  ASSERT_TRUE(solo && *solo);
  EXPECT_EQ(**solo, (RemoteInfo{"solo", "https://example.org/team/tool.git"}));

  testing::git(dir, {"remote", "add", "zeta", tmp.path().string()});
  EXPECT_EQ(*repo.preferred_remote(), std::nullopt) << "two remotes, none named origin";

  testing::git(dir, {"remote", "add", "origin", "https://example.org/o.git"});
  EXPECT_EQ((*repo.preferred_remote())->name, "origin");

  testing::git(dir, {"update-ref", "refs/remotes/zeta/main", "HEAD"});
  testing::git(dir, {"branch", "-u", "zeta/main"});
  EXPECT_EQ((*repo.preferred_remote())->name, "zeta") << "the upstream's remote wins";
  EXPECT_EQ(*repo.default_branch(), std::optional<std::string>("zeta/main"));

  // A remote's name may hold "/": the upstream zeta/ci/main is on zeta/ci,
  // whose name starts it further than zeta's does.
  testing::git(dir, {"remote", "add", "zeta/ci", "https://example.org/ci.git"});
  testing::git(dir, {"update-ref", "refs/remotes/zeta/ci/main", "HEAD"});
  testing::git(dir, {"config", "branch.main.remote", "zeta/ci"});
  EXPECT_EQ((*repo.preferred_remote())->name, "zeta/ci");
  EXPECT_EQ(*repo.default_branch(), std::optional<std::string>("zeta/ci/main"));
}

TEST_F(GitTest, SwitchBranchTracksARemoteTrackingBranch) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  testing::git(dir, {"update-ref", "refs/remotes/origin/feature", "HEAD"});
  testing::git(dir, {"remote", "add", "origin", tmp.path().string()});
  auto repo = testing::open_repo(dir);

  auto sw = repo.switch_branch("origin/feature");
  ASSERT_TRUE(sw) << sw.error().message();
  EXPECT_EQ(*repo.current_branch(), std::optional<std::string>("feature"));
  EXPECT_EQ(testing::git(dir, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}),
            "origin/feature");

  ASSERT_TRUE(repo.switch_branch("main"));
  ASSERT_TRUE(repo.switch_branch("origin/feature")) << "the existing local branch is taken";
  EXPECT_EQ(*repo.current_branch(), std::optional<std::string>("feature"));

  ASSERT_TRUE(repo.switch_branch("fresh", "main"));
  EXPECT_EQ(testing::git_raw(dir, {"rev-parse", "--abbrev-ref", "fresh@{upstream}"}).code, 128);
  ASSERT_TRUE(repo.switch_branch("main"));
  auto del = repo.delete_branch("fresh");
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_THAT(*del, HasSubstr("Deleted branch fresh"));
  auto missing = repo.switch_branch("nowhere");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("git switch --end-of-options nowhere failed"));
  testing::expect_fsck_clean(dir);
}

TEST_F(GitTest, NamesThatLookLikeOptionsAreRefusedBeforeGitRuns) {
  auto dir = testing::linear_repo(tmp / "r", 1);
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);
  const std::string refused = "cannot begin with \"-\"";
  EXPECT_THAT(testing::error_text(repo.switch_branch("--orphan=x")), HasSubstr(refused));
  EXPECT_THAT(testing::error_text(repo.switch_branch("x", "-q")), HasSubstr(refused));
  EXPECT_THAT(testing::error_text(repo.delete_branch("-D")), HasSubstr(refused));
  EXPECT_THAT(testing::error_text(repo.merge_base("--all", "HEAD")), HasSubstr(refused));
  EXPECT_THAT(testing::error_text(repo.log("--output=/tmp/x", 5)), HasSubstr(refused));
  EXPECT_THAT(testing::error_text(repo.fetch_prune("--upload-pack=touch x")), HasSubstr(refused));
  EXPECT_THAT(testing::error_text(repo.push_quiet("origin", {"--exec=x"})), HasSubstr(refused));
  EXPECT_THAT(testing::error_text(repo.rebase_onto("--exec=touch x", "HEAD")), HasSubstr(refused));
  EXPECT_THAT(testing::error_text(repo.reset_hard("--merge")), HasSubstr(refused));
  EXPECT_THAT(testing::error_text(repo.blame_lines("--contents=/etc/passwd", "f.txt", 1)),
              HasSubstr(refused));
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(GitTest, AncestryQuestionsAndCounts) {
  auto dir = testing::linear_repo(tmp / "r", 3);
  testing::git(dir, {"switch", "-q", "-c", "side", "HEAD~2"});
  testing::commit_file(dir, "side.txt", "s\n", "side 1");
  testing::git(dir, {"switch", "-q", "main"});
  testing::git(dir, {"switch", "-q", "--orphan", "alone"});
  testing::commit_file(dir, "alone.txt", "a\n", "alone");
  testing::git(dir, {"switch", "-q", "main"});
  testing::UntouchedIndex guard(dir);
  auto repo = testing::open_repo(dir);

  EXPECT_EQ((*repo.merge_base("main", "side"))->str(), testing::rev(dir, "main~2"));
  EXPECT_EQ(*repo.merge_base("main", "alone"), std::nullopt);
  EXPECT_TRUE(*repo.is_ancestor("main~1", "main"));
  EXPECT_FALSE(*repo.is_ancestor("no-such-rev", "main"));
  auto ab = repo.ahead_behind("main", "side");
  EXPECT_EQ(ab->ahead, 2u);
  EXPECT_EQ(ab->behind, 1u);
  EXPECT_EQ(*repo.count_commits("side", "main"), 2u);
  EXPECT_THAT(repo.branches_containing(testing::rev(dir, "main~2")),
              ElementsAre("main", "side"));
  EXPECT_THAT(repo.branches_containing("no-such-rev"), ElementsAre());

  auto since = repo.commits_since_fork("side", "main", 1);
  ASSERT_TRUE(since) << since.error().message();
  ASSERT_EQ(since->size(), 1u);
  EXPECT_EQ((*since)[0].subject, "commit 3") << "the newest within the limit";
  auto all = repo.head_commits_since_fork("side", 10);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].subject, "commit 2") << "oldest first";
  EXPECT_EQ(*repo.commits_since_fork("alone", "main", 5), std::vector<LogEntry>{});

  std::string head = testing::rev(dir, "HEAD");
  EXPECT_EQ(changes::is_ancestor(repo, "x", "main~1", head), std::optional<std::string>(head));
  EXPECT_EQ(changes::is_ancestor(repo, head, "main~1", head), std::nullopt);
  EXPECT_EQ(changes::is_ancestor(repo, "x", "side", head), std::nullopt);
  EXPECT_EQ(changes::is_ancestor(repo, "x", "main~1", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace cv::git
