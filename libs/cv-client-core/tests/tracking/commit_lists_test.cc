// The Git page's commit lists over a clone of a bare remote: commits stay
// credited to the stream that made them after a rebase (by identity key) and
// a reword (by patch id), another branch's missing commits are cut at 100,
// and one commit in detail, where a page-given revision is never an option.
#include "cv/core/tracking/commit_lists.h"

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"
#include "cv/core/tracking/checkout_pass.h"

namespace cv::core::git {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::commit_file;
using cv::git::testing::git;

// Each test starts from a checkout W cloned from a bare remote, on branch feat with the commits a
// and b above main, and a stream S that names this folder and branch. One watch_checkout pass runs
// before the test body, so S can be credited from the start. The tests then change history with
// plain git and ask the list functions again, comparing subjects, credits and shas. Engine, lock
// and W are shared by the steps of a test, so their order matters.
class CommitLists : public cv::core::testing::EngineTest {
 protected:
  void SetUp() override {
    cv::git::testing::isolate_git();
    EngineTest::SetUp();
    fs::path seed = cv::git::testing::init_repo(tmp / "seed");
    commit_file(seed, "base.txt", "base\n", "base");
    // Bare because a test pushes main to it; by default git refuses a push to the branch that a
    // non-bare repository has checked out.
    remote = tmp / "B.git";
    git(tmp.path(), {"clone", "-q", "--bare", seed.string(), remote.string()});
    work = tmp / "W";
    git(tmp.path(), {"clone", "-q", remote.string(), work.string()});
    // Needs the clone to exist. It resolves links in the temporary path, so the folder stored in
    // the stream is the real one.
    work = fs::canonical(work);
    git(work, {"switch", "-q", "-c", "feat"});
    commit_file(work, "a.txt", "a\n", "a");
    commit_file(work, "b.txt", "b\n", "b");
    auto id = cv::git::Repo::open(work).value().identity().value();
    stream = engine->insert_stream("S", work.string(), id.id, std::nullopt, 1000).value().id;
    // The stream is inserted with a project id, and a project's stream takes its branch from its
    // meta alone, so feat must be set before the pass below.
    ASSERT_TRUE(engine->set_branch(stream, "feat", std::string_view("origin/main"), 1000));
    ASSERT_TRUE(track::watch_checkout(*engine, lock, work.string(), 2000));
  }
  // Flattens each commit to "subject:title" of its first stream. A commit without a stream gives
  // "b:", and a second stream would not show, which is why the test checks streams.size()
  // separately.
  std::vector<std::string> credited(const BranchCommits& b) {
    std::vector<std::string> out;
    for (const auto& c : b.commits) out.push_back(c.subject + ":" + (c.streams.empty() ? "" : c.streams[0].title));
    return out;
  }
  cv::git::testing::TempDir tmp;
  agent::NamedMutex lock{"engine lock"};
  fs::path remote, work;
  std::string stream;
};

TEST_F(CommitLists, RewrittenCommitsStayCreditedToTheirStream) {
  auto before = branch_commits(*engine, lock, work.string(), std::nullopt);
  ASSERT_TRUE(before) << before.error().text();
  EXPECT_EQ(before->target, "origin/main");
  // Newest first: index 0 is b and index 1 is a. The on_remote check at the end relies on this.
  EXPECT_EQ(credited(*before), (std::vector<std::string>{"b:S", "a:S"}));
  ASSERT_EQ(before->commits[0].streams.size(), 1u);
  EXPECT_EQ(before->commits[0].streams[0].id, stream);
  EXPECT_TRUE(before->on_remote.empty());

  // Rebased onto a moved main: new shas, same identity keys.
  git(work, {"switch", "-q", "main"});
  commit_file(work, "m.txt", "m\n", "moved");
  // The push also moves W's own origin/main, so the rebase below has a new base without a fetch.
  git(work, {"push", "-q", "origin", "main"});
  git(work, {"switch", "-q", "feat"});
  git(work, {"rebase", "-q", "origin/main"});
  // Reworded: a new message, the same change.
  git(work, {"commit", "-q", "--amend", "-m", "b, reworded"});
  auto after = branch_commits(*engine, lock, work.string(), std::nullopt);
  ASSERT_TRUE(after) << after.error().text();
  // Nothing asked between the two rewrites, so this one call must follow b through the rebase and
  // the new message; a went through the rebase only.
  EXPECT_EQ(credited(*after), (std::vector<std::string>{"b, reworded:S", "a:S"}));

  // Sends a but not b, so the remote's feat ends one commit behind the local one. HEAD~1 is no
  // local branch, so -u sets no upstream here and the next command does.
  git(work, {"push", "-q", "-u", "origin", "HEAD~1:refs/heads/feat"});
  git(work, {"branch", "-q", "--set-upstream-to", "origin/feat"});
  auto pushed = branch_commits(*engine, lock, work.string(), std::nullopt);
  EXPECT_EQ(pushed->on_remote, std::vector<std::string>{after->commits[1].sha});
}

TEST_F(CommitLists, WithoutARemoteTheLocalMainIsTheTarget) {
  fs::path local = cv::git::testing::linear_repo(tmp / "local", 2);
  auto r = branch_commits(*engine, lock, local.string(), std::nullopt);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->target, "main");
  // HEAD is the target itself, so nothing lies above it.
  EXPECT_TRUE(r->commits.empty());

  git(local, {"switch", "-q", "-c", "feat"});
  commit_file(local, "b.txt", "b\n", "b");
  auto branch = branch_commits(*engine, lock, local.string(), std::nullopt);
  ASSERT_TRUE(branch) << branch.error().text();
  EXPECT_EQ(branch->target, "main");
  ASSERT_EQ(branch->commits.size(), 1u);
  EXPECT_EQ(branch->commits[0].subject, "b");
  EXPECT_TRUE(branch->on_remote.empty());
}

TEST_F(CommitLists, AnotherBranchListsAtMostAHundredMissingCommits) {
  // Both sides of the limit: 100 missing commits are listed in full with more false, while 101
  // still list 100 and set more.
  for (int n : {100, 101}) {
    SCOPED_TRACE(n);
    const std::string name = "other" + std::to_string(n);
    // Starting at feat makes the missing commits exactly the n empty ones. Were a and b counted
    // too, more would already be true for n = 100.
    git(work, {"switch", "-q", "-c", name, "feat"});
    for (int i = 0; i < n; ++i) {
      git(work, {"commit", "-q", "--allow-empty", "-m", "e" + std::to_string(i)});
    }
    git(work, {"switch", "-q", "feat"});
    auto r = other_branch(*engine, lock, work.string(), name);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->branch, name);
    EXPECT_EQ(r->commits.size(), 100u);
    EXPECT_EQ(r->more, n > 100);
  }
  // main is an ancestor of feat, so it has nothing to list or to conflict with.
  auto none = other_branch(*engine, lock, work.string(), "main");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->commits.empty());
  EXPECT_TRUE(none->merge_conflicts.empty());
  auto refused = other_branch(*engine, lock, work.string(), "--output=x");
  ASSERT_FALSE(refused);
}

TEST_F(CommitLists, OneCommitInDetail) {
  commit_file(work, "c.txt", "c\nc\n", "c\n\nbody   \n\n");
  auto d = last_commit(work.string());
  ASSERT_TRUE(d) << d.error().text();
  // Two layers: the result tells failure from success, and the optional inside tells whether there
  // is a commit. A repository without commits succeeds with nullopt, as the last check shows.
  ASSERT_TRUE(*d);
  EXPECT_EQ((*d)->sha, git(work, {"rev-parse", "HEAD"}));
  EXPECT_EQ((*d)->message, "c\n\nbody");
  ASSERT_EQ((*d)->files.size(), 1u);
  EXPECT_EQ((*d)->files[0].path, "c.txt");
  EXPECT_EQ((*d)->files[0].op, "A");
  EXPECT_EQ((*d)->files[0].additions, 2u);
  EXPECT_FALSE((*d)->pushed);
  EXPECT_TRUE(history_at(work.string(), "origin/main").value().has_value());
  EXPECT_EQ(history_at(work.string(), "nothing-here").value(), std::nullopt);
  // This revision resolves, but to a tree and not a commit, so it gives nullopt just like an
  // unknown name. A leading dash is an error instead.
  EXPECT_EQ(history_at(work.string(), "HEAD^{tree}").value(), std::nullopt);
  auto option = history_at(work.string(), "--output=x");
  ASSERT_FALSE(option);
  // git would have created x had it read the revision as its --output option.
  EXPECT_FALSE(fs::exists(work / "x"));
  fs::path empty = cv::git::testing::init_repo(tmp / "empty");
  EXPECT_EQ(last_commit(empty.string()).value(), std::nullopt);
}

}  // namespace
}  // namespace cv::core::git
