// After the merge queue landed a stream whose branch was pushed before and
// whose target had moved on, so that the queue replayed it: the timeline
// calls that replay a rebase, and the Git page's landed step (switch to
// main, pull, delete the branch) deletes the local branch, whose upstream
// still holds the commit from before the replay, and says that the remote
// branch stays; asked, that one goes as well. A branch with a commit main
// lacks is kept, here and on the remote.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "git_mirror.h"
#include "queue_origin.h"
#include "serve_calls.h"
#include "standin.h"
#include "streams.h"
#include "support/git_work.h"
#include "team.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::ref_of;
namespace standin = cv::sync::standin;

class ServeQueueBranch : public QueueOriginTest {
 protected:
  std::string branch() const override { return "restock-note"; }

  json git_action(const std::string& action, const std::string& branch = "") {
    json args{{"workspace", work_.string()}, {"action", action}};
    if (!branch.empty()) args["branch"] = branch;
    return call("git_action", args);
  }
};

TEST_F(ServeQueueBranch, TheLandedStepDeletesTheReplayedBranchAndSaysTheRemoteOneStays) {
  standin::GitMirror mirror{server, [this](const standin::Request& r) { return team.who(r); }, tmp_.path() / "mirror"};
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  const auto bob = team.add("bob@example.org", "bob", "Bob", "pw-bob-1");
  // The branch is on origin as it is now; then main moves on there.
  git(work_, {"push", "-q", "-u", "origin", "restock-note"});
  const std::string pushed = git(work_, {"rev-parse", "HEAD"});
  const auto other = tmp_.path() / "other";
  git(tmp_.path(), {"clone", "-q", remote_.string(), other.string()});
  std::ofstream(other / "other.txt") << "theirs\n";
  git(other, {"add", "other.txt"});
  git(other, {"commit", "-q", "-m", "other"});
  git(other, {"push", "-q", "origin", "main"});
  const std::string moved = git(remote_, {"rev-parse", "main"});

  ASSERT_TRUE(call("sign_in", {{"url", server.url()}, {"login", "ann"}, {"password", "pw-ann-1"}}).contains("ok"));
  auto [id, st] = started_on(work_, "Restock note");
  ASSERT_FALSE(id.empty());
  json invited = call("set_reviewers", {{"stream", id}, {"invite", {bob.id}}, {"uninvite", json::array()}});
  ASSERT_TRUE(invited.contains("ok")) << invited.dump();
  // Bob's approval of the head, as his computer would push it.
  approve_as(id, st, "bob", 0xB0);
  ASSERT_TRUE(within_a_minute([&] {
    st = call("review_status", {{"stream", id}})["ok"];
    return st["ready"] == true;
  })) << st.dump();
  json joined = call("enqueue_stream", {{"stream", id}});
  ASSERT_TRUE(joined.contains("ok")) << joined.dump();
  ASSERT_TRUE(within_a_minute([&] { return ref_of(remote_, "refs/heads/main") != moved; })) << "the queue did not land it";
  const std::string landed = ref_of(remote_, "refs/heads/main");
  ASSERT_NE(landed, pushed) << "the queue replayed the commit onto the moved main";
  ASSERT_EQ(git(remote_, {"rev-parse", "main^"}), moved);

  // The queue's rewrite reads as the replay it was.
  json page;
  json rewrite;
  ASSERT_TRUE(within_a_minute([&] {
    page = call("stream_page", {{"stream", id}, {"query", json::object()}})["ok"];
    for (const auto& e : page["events"])
      if (e["kind"] == "rewrite") rewrite = e;
    return rewrite.is_object();
  })) << page.dump();
  EXPECT_EQ(rewrite["data"]["cause"], "queue");
  EXPECT_EQ(rewrite["text"], "Rebased into " + landed.substr(0, 10) + " feature") << rewrite.dump();
  // The queue's last steps on the checkout: its branch at what landed, the
  // candidate branch gone and the fetch that prunes it done.
  ASSERT_TRUE(within_a_minute([&] {
    return git(work_, {"rev-parse", "HEAD"}) == landed && ref_of(work_, "refs/remotes/origin/main") == landed &&
           ref_of(remote_, "refs/heads/corvane/queue/restock-note").empty() &&
           ref_of(work_, "refs/remotes/origin/corvane/queue/restock-note").empty();
  }));

  // The landed step, as the Git page runs it: switch, pull, delete.
  json switched = git_action("switch", "main");
  ASSERT_TRUE(switched.contains("ok")) << switched.dump();
  json pulled = git_action("pull");
  ASSERT_TRUE(pulled.contains("ok")) << pulled.dump();
  ASSERT_EQ(git(work_, {"rev-parse", "HEAD"}), landed);
  // A linked worktree standing on the branch keeps it, as git's own delete
  // does, and is named.
  const fs::path held = work_.parent_path() / "held";
  git(work_, {"worktree", "add", "-q", held.string(), "restock-note"});
  // (git names the folder by its real path, whatever TMPDIR's links are.)
  const std::string refused = git_action("delete-branch", "restock-note")["err"];
  EXPECT_TRUE(refused.starts_with("restock-note is checked out in ") &&
              refused.ends_with("/held; switch that checkout to another branch first"))
      << refused;
  EXPECT_EQ(ref_of(work_, "refs/heads/restock-note"), landed);
  // Its folder deleted, the worktree holds the branch until git prunes it:
  // the refusal says so and names what to run, not a switch there.
  fs::remove_all(held);
  const std::string gone = git_action("delete-branch", "restock-note")["err"];
  EXPECT_TRUE(gone.starts_with("restock-note is held by a checkout at ") &&
              gone.ends_with("/held that no longer exists; run git worktree prune in this checkout to let it go"))
      << gone;
  EXPECT_EQ(ref_of(work_, "refs/heads/restock-note"), landed);
  git(work_, {"worktree", "prune"});
  json deleted = git_action("delete-branch", "restock-note");
  ASSERT_TRUE(deleted.contains("ok")) << deleted.dump();
  EXPECT_EQ(deleted["ok"], "Deleted restock-note (it was at " + landed.substr(0, 7) +
                               "); its commits are on main. origin/restock-note stays on origin: it holds nothing "
                               "main lacks, so deleting it there loses nothing.");
  EXPECT_EQ(ref_of(work_, "refs/heads/restock-note"), "");
  EXPECT_EQ(ref_of(remote_, "refs/heads/restock-note"), pushed);
  std::ifstream config(work_ / ".git" / "config");
  const std::string written((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.find("[branch \"restock-note\"]"), std::string::npos) << written;

  // Asked, the remote branch goes too: its commit from before the replay is
  // on origin/main as the same change. Once gone there it is no more to
  // delete; main itself always stays.
  json there = git_action("delete-remote-branch", "origin/restock-note");
  ASSERT_TRUE(there.contains("ok")) << there.dump();
  EXPECT_EQ(there["ok"], "Deleted restock-note on origin (it was at " + pushed.substr(0, 7) +
                             "); its commits are on origin/main.");
  EXPECT_EQ(ref_of(remote_, "refs/heads/restock-note"), "");
  EXPECT_EQ(ref_of(work_, "refs/remotes/origin/restock-note"), "");
  EXPECT_EQ(git_action("delete-remote-branch", "origin/restock-note")["err"], "there is no branch origin/restock-note");
  EXPECT_EQ(git_action("delete-remote-branch", "origin/main")["err"], "origin/main is where work lands, so it stays");
  EXPECT_EQ(ref_of(remote_, "refs/heads/main"), landed);

  // A branch with a commit of its own that main lacks stays, and says why.
  git(work_, {"switch", "-q", "-c", "more"});
  std::ofstream(work_ / "more.txt") << "more\n";
  git(work_, {"add", "more.txt"});
  git(work_, {"commit", "-q", "-m", "more"});
  const std::string more = git(work_, {"rev-parse", "HEAD"});
  EXPECT_EQ(git_action("delete-branch", "more")["err"], "more is checked out; switch to another branch first");
  ASSERT_TRUE(git_action("switch", "main").contains("ok"));
  EXPECT_EQ(git_action("delete-branch", "more")["err"],
            "more has 1 commit that main lacks (" + more.substr(0, 7) + "), so it stays");
  EXPECT_EQ(ref_of(work_, "refs/heads/more"), more);
  // Pushed, its remote branch stays too, and so does one pushed there since
  // this checkout last looked.
  git(work_, {"push", "-q", "origin", "more"});
  EXPECT_EQ(git_action("delete-remote-branch", "origin/more")["err"],
            "origin/more has 1 commit that origin/main lacks (" + more.substr(0, 7) + "), so it stays");
  EXPECT_EQ(ref_of(remote_, "refs/heads/more"), more);
  git(work_, {"push", "-q", "origin", "main:refs/heads/late"});
  git(work_, {"fetch", "-q", "origin"});
  std::ofstream(other / "late.txt") << "late\n";
  git(other, {"add", "late.txt"});
  git(other, {"commit", "-q", "-m", "late"});
  git(other, {"push", "-q", "-f", "origin", "HEAD:refs/heads/late"});
  const std::string late = git(other, {"rev-parse", "HEAD"});
  EXPECT_FALSE(git_action("delete-remote-branch", "origin/late").contains("ok"));
  EXPECT_EQ(ref_of(remote_, "refs/heads/late"), late);
  git(work_, {"fsck", "--no-progress"});
}

}  // namespace
#endif
