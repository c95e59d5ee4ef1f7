// The land plan, landing and rebasing over a real origin and clone: how the
// target splits, the blockers in order, refusals before any git work, a
// leased push and a guarded ref update, a moved target, a refusing hook,
// switching afterwards, and a rebase that conflicts or goes through.
#include "cv/core/landing/land.h"

#include "land_fixture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cv/core/projects/projects.h"
#include "cv/core/tracking/branch_start.h"
#include "cv/core/tracking/commit_fates.h"

namespace cv::core::land {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::write_file;
using testing::kOneApprovalPolicy;

class LandPlanTest : public testing::LandTest {
 protected:
  LandPlan plan() {
    auto p = land_plan(*engine, lock, stream);
    EXPECT_TRUE(p) << p.error().text();
    return p ? std::move(p).value() : LandPlan{};
  }
  // The origin's hook refuses every push, as a protected main does.
  void refuse_pushes() {
    write_file(remote / "hooks" / "pre-receive", "#!/bin/sh\necho 'protected branch' >&2\nexit 1\n");
    fs::permissions(remote / "hooks" / "pre-receive", fs::perms::owner_all);
  }
  std::string refusal() {
    auto p = land_plan(*engine, lock, stream);
    EXPECT_FALSE(p);
    return p ? "" : p.error().text();
  }
};

TEST_F(LandPlanTest, TheTargetSplitsOnlyAtARemoteOfTheCheckout) {
  struct Case {
    std::string name, target, rename_origin_to;
    std::string remote, target_branch;
    bool local;
  };
  const std::vector<Case> table = {
      {"origin/main beside upstream", "origin/main", "", "origin", "main", false},
      {"origin/main without origin", "origin/main", "up", "", "origin/main", true},
      {"a local branch", "main", "", "", "main", true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    make(c.target);
    git(work, {"remote", "add", "upstream", remote.string()});
    if (!c.rename_origin_to.empty()) git(work, {"remote", "rename", "origin", c.rename_origin_to});
    if (c.local && c.target == "origin/main") git(work, {"branch", "-q", "origin/main", "main"});
    // A commit on B's main shows only once the plan fetched origin.
    const fs::path other = root / "other";
    git(root, {"clone", "-q", remote.string(), other.string()});
    commit_file(other, "m.txt", "m\n", "m");
    git(other, {"push", "-q", "origin", "main"});
    const LandPlan p = plan();
    EXPECT_EQ(p.remote, c.remote);
    EXPECT_EQ(p.target_branch, c.target_branch);
    EXPECT_EQ(p.local, c.local);
    EXPECT_EQ(p.behind, c.local ? 0u : 1u);
    EXPECT_EQ(p.commits, 1u);
    EXPECT_EQ(p.head, rev(work, "feat"));
    EXPECT_TRUE(p.on_branch);
  }
}

TEST_F(LandPlanTest, ALocalTargetWithoutApprovalsIsReadyAndARemoteOneIsUnreviewed) {
  make("main");
  LandPlan p = plan();
  EXPECT_TRUE(p.ready) << ::testing::PrintToString(p.blockers);
  EXPECT_FALSE(p.unreviewed);
  EXPECT_FALSE(p.by_agent);

  make("origin/main");
  p = plan();
  EXPECT_FALSE(p.ready);
  EXPECT_EQ(p.blockers, std::vector<std::string>{std::string(kNoApprovals)});
  EXPECT_TRUE(p.unreviewed);
}

TEST_F(LandPlanTest, BlockersComeInTheirOrder) {
  make("origin/main", kOneApprovalPolicy);
  // A commit the watch pass has not recorded, then the branch reset onto
  // its target: the gate, the unseen head, nothing to land.
  git(work, {"reset", "-q", "--hard", "origin/main"});
  const LandPlan p = plan();
  EXPECT_EQ(p.blockers, (std::vector<std::string>{"1 approval: none yet", std::string(kUnseenCommits),
                                                  "feat has nothing that origin/main does not have."}));
  EXPECT_EQ(p.commits, 0u);
  EXPECT_FALSE(p.unreviewed);
}

// The queue lands a copy of the branch's commit rebased onto a main that
// moved; a commit made on the branch meanwhile stays on it. Only what the
// target does not hold in any form counts as to land.
TEST_F(LandPlanTest, ACommitTheTargetHoldsAsARebasedCopyIsNotCountedAgain) {
  struct Case {
    std::string name;
    bool copy_landed, later;
    std::uint32_t commits;
  };
  const std::vector<Case> table = {
      {"copy landed, a later commit", true, true, 1},
      {"copy landed, nothing later", true, false, 0},
      {"nothing landed, a later commit", false, true, 2},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    make("origin/main");
    const std::string queued = rev(work, "feat");
    const fs::path other = root / "other";
    git(root, {"clone", "-q", remote.string(), other.string()});
    commit_file(other, "m.txt", "m\n", "m");
    if (c.copy_landed) {
      git(other, {"fetch", "-q", work.string(), "feat"});
      git(other, {"cherry-pick", queued});
    }
    git(other, {"push", "-q", "origin", "main"});
    if (c.later) commit_file(work, "late.txt", "late\n", "late");
    watch();
    const LandPlan p = plan();
    EXPECT_EQ(p.commits, c.commits);
    EXPECT_EQ(p.behind, c.copy_landed ? 2u : 1u);
    const std::string nothing = "feat has nothing that origin/main does not have.";
    EXPECT_EQ(std::find(p.blockers.begin(), p.blockers.end(), nothing) != p.blockers.end(), c.commits == 0)
        << ::testing::PrintToString(p.blockers);
  }
}

TEST_F(LandPlanTest, TheCheckoutsStateIsReportedNotBlocking) {
  make("main");
  write_file(work / "a.txt", "changed\n");
  LandPlan p = plan();
  EXPECT_TRUE(p.on_branch);
  EXPECT_TRUE(p.dirty);
  EXPECT_TRUE(p.ready);
  git(work, {"stash", "-q"});
  git(work, {"switch", "-q", "main"});
  write_file(work / "b.txt", "untracked\n");
  p = plan();
  EXPECT_FALSE(p.on_branch);
  EXPECT_FALSE(p.dirty);
  EXPECT_TRUE(p.ready);
}

TEST_F(LandPlanTest, RefusalsNameWhatIsMissing) {
  make("origin/main");
  git(work, {"switch", "-q", "main"});
  git(work, {"branch", "-q", "-D", "feat"});
  EXPECT_EQ(refusal(), "the branch feat is not in the checkout");

  git(work, {"remote", "set-url", "origin", (root / "gone.git").string()});
  EXPECT_TRUE(refusal().starts_with("cannot reach origin: ")) << refusal();

  // The same checkout, but a stream created on a colleague's computer.
  const model::StreamId id = model::StreamId::from_bytes(id::new_v7());
  engine->streams.emplace(id, log::Stream(id));
  foreign_record(id.to_text(), model::StreamMeta{.title = "theirs", .repo = work.string(), .branch = "feat",
                                                 .target = "origin/main"},
                 900, testing::other_device(0xA0), "ann");
  auto p = land_plan(*engine, lock, id.to_text());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), CoreError::not_author().text());
}

TEST_F(LandPlanTest, NamesGitWouldReadAsOptionsOrRevisionsAreRefused) {
  make("main");
  for (const std::string target : {"--upload-pack=x", "@", "@{-1}", "HEAD", "a..b"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(engine->set_branch(stream, "feat", std::string_view(target), ++now));
    EXPECT_TRUE(refusal().starts_with("git: ")) << refusal();
  }
  ASSERT_TRUE(engine->set_branch(stream, "@", std::string_view("main"), ++now));
  EXPECT_EQ(refusal(), "git: @ is not a valid branch name");
}

class LandStreamTest : public LandPlanTest {};

TEST_F(LandStreamTest, ALeasedPushLandsOnceAndTheSecondLandingIsRefusedByThePlan) {
  make("origin/main", kOneApprovalPolicy);
  approve();
  auto out = land_stream(*engine, lock, stream, false);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->landed, rev(work, "feat"));
  EXPECT_EQ(out->target, "origin/main");
  EXPECT_FALSE(out->switched);
  EXPECT_EQ(rev(remote, "main"), rev(work, "feat"));
  EXPECT_EQ(rev(work, "origin/main"), rev(work, "feat"));

  auto again = land_stream(*engine, lock, stream, false);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text().starts_with("not ready to land: ")) << again.error().text();
  EXPECT_NE(again.error().text().find("feat has nothing that origin/main does not have."), std::string::npos);
}

TEST_F(LandStreamTest, ALocalTargetMovesByRefUpdateOrByFastForwardWhereTheCheckoutIsOnIt) {
  make("main");
  auto out = land_stream(*engine, lock, stream, false);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(rev(work, "main"), rev(work, "feat"));
  EXPECT_EQ(git(work, {"branch", "--show-current"}), "feat");

  commit_file(work, "c.txt", "c\n", "c");
  watch();
  git(work, {"switch", "-q", "main"});
  out = land_stream(*engine, lock, stream, false);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(rev(work, "HEAD"), rev(work, "feat"));
  EXPECT_EQ(git(work, {"status", "--porcelain"}), "");
}

// A user alone with a repository that has no remote: a stream started on a
// new branch or on a branch of its own lands on the local main, and nothing
// is pushed; main itself is where work lands and takes no stream.
TEST_F(LandStreamTest, AStreamStartedWhereThereIsNoRemoteLandsOnTheLocalMain) {
  install_project_services(*engine);
  struct Case {
    const char* name;
    track::StreamStart start;
    const char* branch;
  };
  const std::vector<Case> cases = {
      {"new branch", track::NewBranch{"feat", "main"}, "feat"},
      {"current branch", track::CurrentBranch{}, "topic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    work = cv::git::testing::init_repo(tmp.path() / "alone" / c.branch);
    work = fs::canonical(work);
    commit_file(work, "base.txt", "base\n", "base");
    commit_file(work, ".corvane/policy.toml", testing::kNoApprovalPolicy, "policy");
    if (std::holds_alternative<track::CurrentBranch>(c.start)) {
      auto refused = track::start_stream(*engine, work.string(), "On main", track::CurrentBranch{}, ++now);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().text(), "git: main is where work lands; start on a new branch");
      git(work, {"switch", "-q", "-c", c.branch});
    }
    auto started = track::start_stream(*engine, work.string(), "Alone", c.start, ++now);
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(started->branch, c.branch);
    EXPECT_EQ(started->target, "main");
    stream = started->id;
    commit_file(work, "a.txt", "a\n", "a");
    watch();

    auto p = plan();
    EXPECT_TRUE(p.ready) << fmt::format("{}", fmt::join(p.blockers, " | "));
    EXPECT_TRUE(p.local);
    EXPECT_EQ(p.remote, "");
    EXPECT_FALSE(p.unreviewed);
    auto out = land_stream(*engine, lock, stream, false);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->target, "main");
    EXPECT_EQ(rev(work, "main"), rev(work, c.branch));
    EXPECT_EQ(git(work, {"remote"}), "");
  }
}

TEST_F(LandStreamTest, AMovedTargetAndARefusingHookLandNothing) {
  make("main");
  git(work, {"switch", "-q", "main"});
  commit_file(work, "m.txt", "m\n", "moved on");
  git(work, {"switch", "-q", "feat"});
  auto out = land_stream(*engine, lock, stream, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "main moved since feat left it; rebase onto it first");

  make("origin/main", kOneApprovalPolicy);
  approve();
  refuse_pushes();
  const std::string before = rev(remote, "main");
  out = land_stream(*engine, lock, stream, false);
  ASSERT_FALSE(out);
  // The hook's words alone, without git's command line, porcelain and "Done".
  EXPECT_EQ(out.error().text(), "origin refused the push, so nothing landed. Its main may be protected against direct "
                                "pushes; then land through your git server. What it said: protected branch");
  EXPECT_EQ(rev(remote, "main"), before);

  // Origin takes the push and its hook puts main back: asked again, it has
  // nothing of the stream, and neither has this checkout's record of it.
  make("origin/main", kOneApprovalPolicy);
  approve();
  write_file(remote / "hooks" / "post-receive", "#!/bin/sh\nread old new ref\ngit update-ref \"$ref\" \"$old\"\n");
  fs::permissions(remote / "hooks" / "post-receive", fs::perms::owner_all);
  const std::string put_back = rev(remote, "main");
  out = land_stream(*engine, lock, stream, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(),
            fmt::format("origin took the push, but its main was back on {}, where it stood before, when asked again, so "
                        "nothing landed: something on origin put it back (a hook of its own, for one).",
                        put_back.substr(0, 7)));
  EXPECT_EQ(rev(remote, "main"), put_back);
  EXPECT_EQ(rev(work, "origin/main"), put_back);
  EXPECT_FALSE(track::has_landed(*engine, stream).value());
}

// A local main checked out in another worktree moves that worktree's files
// along: where it has uncommitted files the landing would overwrite, the
// plan names them and the landing refuses in those words before git does;
// an edit the landing does not touch moves along with it.
TEST_F(LandStreamTest, FilesInTheWayWhereMainIsHeldAreNamedBeforeLanding) {
  using cv::git::testing::read_file;
  struct Case {
    std::string name, file;
    bool branch_changes_base, in_way;
    std::string content = "mine\n";
    bool staged = false;
  };
  const std::vector<Case> table = {
      {"an edit of a file the branch changes", "base.txt", true, true},
      {"an untracked file the branch adds", "a.txt", false, true},
      {"an edit of a file the branch leaves", "base.txt", false, false},
      // git's fast-forward keeps a staged copy that is already the landing's.
      {"a staged copy of what the branch brings", "base.txt", true, false, "from feat\n", true},
      {"a staged edit of a file the branch changes", "base.txt", true, true, "mine\n", true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    make("main");
    if (c.branch_changes_base) {
      commit_file(work, "base.txt", "from feat\n", "feat changes base");
      watch();
    }
    git(work, {"worktree", "add", "-q", (root / "held").string(), "main"});
    const fs::path held = fs::canonical(root / "held");
    write_file(held / c.file, c.content);
    if (c.staged) git(held, {"add", c.file});
    const std::string before = rev(work, "main");

    auto p = plan();
    ASSERT_EQ(p.held_in, std::optional<std::string>(held.string()));
    EXPECT_EQ(p.held_in_way, c.in_way ? std::vector<std::string>{c.file} : std::vector<std::string>{});
    auto out = land_stream(*engine, lock, stream, false);
    if (!c.in_way) {
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ(rev(held, "HEAD"), rev(work, "feat"));
      EXPECT_EQ(read_file(held / c.file), c.content) << "the edit moved along";
      continue;
    }
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(),
              fmt::format("main is checked out in {}, where landing would overwrite {}, which is not committed "
                          "there, so nothing landed. Commit it or put it aside there first, or switch that checkout "
                          "to another branch.",
                          held.string(), c.file));
    EXPECT_EQ(rev(work, "main"), before);
    EXPECT_EQ(read_file(held / c.file), c.content);
    // The plan says it before, in the same words but for what follows.
    EXPECT_EQ(p.held_in_way_said,
              fmt::format("main is checked out in {}, where landing would overwrite {}, which is not committed "
                          "there, so it cannot land yet. Commit it or put it aside there first, or switch that "
                          "checkout to another branch.",
                          held.string(), c.file));

    if (c.branch_changes_base) git(held, {"checkout", "-q", "HEAD", "--", c.file});
    else fs::remove(held / c.file);
    EXPECT_TRUE(plan().held_in_way.empty());
    out = land_stream(*engine, lock, stream, false);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(rev(held, "HEAD"), rev(work, "feat"));
    EXPECT_EQ(git(held, {"status", "--porcelain"}), "");
  }
}

TEST_F(LandStreamTest, SwitchingAfterHappensOnlyFromACleanCheckoutOnTheBranch) {
  make("origin/main", kOneApprovalPolicy);
  approve();
  auto out = land_stream(*engine, lock, stream, true);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->switched);
  EXPECT_TRUE(out->again) << "the clone stood on main before feat";
  EXPECT_EQ(git(work, {"branch", "--show-current"}), "main");
  EXPECT_EQ(rev(work, "HEAD"), rev(work, "feat"));

  // A checkout that never stood on main, as a worktree made on its branch:
  // it is on main for the first time.
  make("main");
  git(work, {"reflog", "expire", "--expire=now", "--all"});
  out = land_stream(*engine, lock, stream, true);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->switched);
  EXPECT_FALSE(out->again);

  make("main");
  write_file(work / "a.txt", "not committed\n");
  out = land_stream(*engine, lock, stream, true);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_FALSE(out->switched);
  EXPECT_EQ(git(work, {"branch", "--show-current"}), "feat");
  EXPECT_EQ(rev(work, "main"), rev(work, "feat"));
}

TEST_F(LandStreamTest, RebaseAnswersConflictsAndNeverMovesTheTarget) {
  make("main");
  git(work, {"switch", "-q", "main"});
  commit_file(work, "a.txt", "theirs\n", "theirs");
  const std::string main_before = rev(work, "main");
  git(work, {"switch", "-q", "feat"});
  const std::string feat_before = rev(work, "feat");
  EXPECT_TRUE(plan().rebase_stopped.empty());
  auto r = rebase_stream(*engine, lock, stream);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(rev(work, "feat"), feat_before);
  EXPECT_EQ(rev(work, "main"), main_before);
  // Taken back, it is told to whoever reads the plan or the review next.
  EXPECT_EQ(plan().rebase_stopped, std::vector<std::string>{"a.txt"});
  {
    auto held = agent::lock_named(lock);
    EXPECT_EQ(review::review_status(*engine, stream, ++now).value().rebase_stopped, std::vector<std::string>{"a.txt"});
  }

  git(work, {"switch", "-q", "main"});
  git(work, {"reset", "-q", "--hard", "HEAD~1"});
  commit_file(work, "m.txt", "m\n", "other work");
  git(work, {"switch", "-q", "feat"});
  EXPECT_TRUE(plan().rebase_stopped.empty()) << "main moved on since";
  {
    // The plan only reads the note: the review status, which reads no git,
    // tells it until the watch pass that sees main moved on takes it back.
    auto held = agent::lock_named(lock);
    EXPECT_EQ(review::review_status(*engine, stream, ++now).value().rebase_stopped, std::vector<std::string>{"a.txt"});
  }
  watch();
  {
    auto held = agent::lock_named(lock);
    EXPECT_TRUE(review::review_status(*engine, stream, ++now).value().rebase_stopped.empty()) << "main moved on since";
  }
  r = rebase_stream(*engine, lock, stream);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(rev(work, "feat~1"), rev(work, "main"));
  {
    auto held = agent::lock_named(lock);
    EXPECT_TRUE(review::review_status(*engine, stream, ++now).value().rebase_stopped.empty());
  }

  write_file(work / "a.txt", "dirty\n");
  r = rebase_stream(*engine, lock, stream);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "commit or put aside the uncommitted changes first");
  git(work, {"stash", "-q"});
  git(work, {"switch", "-q", "main"});
  r = rebase_stream(*engine, lock, stream);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "check out feat first");
}

TEST_F(LandStreamTest, StartingALandingWithoutASkillNamesCorvane) {
  make("main");
  auto job = start_landing(*engine, lock, stream);
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().text(), "the policy names no landing skill ([land]); Corvane lands the stream itself");
}

class LandByHandTest : public LandPlanTest {
 protected:
  Result<LandOutcome, CoreError> by_hand(bool switch_after = true) {
    lines.clear();
    return land_by_hand(*engine, lock, stream, switch_after, [this](std::string_view l) { lines.emplace_back(l); });
  }
  // A commit on origin's main from another clone.
  void main_moves_on(const std::string& file, const std::string& text) {
    const fs::path other = root / "other";
    git(root, {"clone", "-q", remote.string(), other.string()});
    commit_file(other, file, text, "main moves on");
    git(other, {"push", "-q", "origin", "main"});
  }
  bool landed() { return track::has_landed(*engine, stream).value(); }
  // A linked worktree standing on main.
  fs::path hold_main() {
    git(work, {"worktree", "add", "-q", (root / "held").string(), "main"});
    return fs::canonical(root / "held");
  }
  std::vector<std::string> lines;
};

// The steps of the Git tab in one go: main moved on, so the merge makes a
// merge commit, which is pushed; the checkout stays on main and the stream
// has landed.
TEST_F(LandByHandTest, SwitchPullMergeAndPushLandTheStream) {
  make("origin/main");
  main_moves_on("m.txt", "m\n");
  const std::string feat = rev(work, "feat");
  auto out = by_hand();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(lines, (std::vector<std::string>{"Switching to main\u2026", "Pulling main from origin\u2026",
                                             "Merging feat into main\u2026", "Pushing main to origin\u2026"}));
  EXPECT_EQ(out->landed, rev(remote, "main"));
  EXPECT_EQ(out->target, "origin/main");
  EXPECT_TRUE(out->switched);
  EXPECT_EQ(rev(remote, "main^2"), feat) << "the branch merged whole";
  EXPECT_EQ(git(remote, {"log", "-1", "--format=%s", "main"}), "Merge branch 'feat'");
  EXPECT_EQ(out->stays, std::nullopt);
  EXPECT_EQ(git(work, {"branch", "--show-current"}), "main");
  EXPECT_EQ(rev(work, "HEAD"), rev(work, "origin/main"));
  EXPECT_TRUE(landed());

  auto again = by_hand();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "not ready to land: feat has nothing that origin/main does not have.");
}

// The origin's main moves while the push is on the way (its hook moves it):
// told apart from a refusal, and where it now holds the stream's own
// commits, as another computer of the author lands them, that is landed.
TEST_F(LandByHandTest, AMainThatMovesWhileThePushIsOnTheWayIsToldApart) {
  const auto hook = [this](const std::string& body) {
    write_file(remote / "hooks" / "pre-receive",
               "#!/bin/sh\nunset GIT_QUARANTINE_PATH GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES\n" + body);
    fs::permissions(remote / "hooks" / "pre-receive", fs::perms::owner_all);
  };
  const std::string elsewhere =
      "read old new ref\nc=$(git commit-tree -p \"$old\" -m meanwhile \"$old^{tree}\")\ngit update-ref \"$ref\" \"$c\"\n";
  const std::string moved = "origin's main moved meanwhile, so nothing landed; try again.";

  make("origin/main", kOneApprovalPolicy);
  approve();
  hook(elsewhere);
  auto out = land_stream(*engine, lock, stream, false);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), moved);
  EXPECT_FALSE(landed());

  make("origin/main");
  hook(elsewhere);
  out = by_hand();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), moved + " The merge is taken back, and the checkout is back on feat.");
  EXPECT_FALSE(landed());

  make("origin/main", kOneApprovalPolicy);
  approve();
  hook("git fetch -q '" + work.string() + "' +refs/heads/feat:refs/heads/main\n");
  out = land_stream(*engine, lock, stream, false);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->landed, rev(work, "feat"));
  EXPECT_EQ(rev(remote, "main"), rev(work, "feat"));
  EXPECT_TRUE(landed());
}

// The first step that fails ends the road: the remote's main stays, no merge
// is left in the checkout, which is back on the stream's branch, and the
// sentence says which step and why.
TEST_F(LandByHandTest, AFailingStepIsReportedAndTakenBack) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string starts, contains;
    std::size_t steps;  // the lines heard before it stopped
  };
  const std::vector<Case> table = {
      {"push refused", [this] {
         refuse_pushes();
       },
       "origin refused the push, so nothing landed. Its main may be protected against direct pushes; then land "
       "through your git server. The merge is taken back, and the checkout is back on feat. What it said: "
       "protected branch",
       "", 4},
      {"merge conflicts", [this] { main_moves_on("a.txt", "theirs\n"); },
       "merging feat into main conflicts in a.txt, so nothing landed; the merge is taken back, and the checkout is "
       "back on feat. Rebase feat onto origin/main first, or merge it by hand.",
       "", 3},
      {"pull cannot fast-forward", [this] {
         main_moves_on("m.txt", "m\n");
         git(work, {"switch", "-q", "main"});
         commit_file(work, "mine.txt", "mine\n", "mine on main");
         git(work, {"switch", "-q", "feat"});
       },
       "pulling main from origin failed, so nothing landed; the checkout is back on feat. What git said: ", "", 2},
      {"main has commits of its own", [this] {
         git(work, {"switch", "-q", "main"});
         commit_file(work, "mine.txt", "mine\n", "mine on main");
         git(work, {"switch", "-q", "feat"});
       },
       "main in the checkout has 1 commit that origin/main does not have, so nothing landed; the checkout is back "
       "on feat. Push it or take it off first, so that only the stream's work lands.",
       "", 2},
      {"uncommitted changes", [this] { write_file(work / "a.txt", "not committed\n"); },
       "commit or put aside the uncommitted changes first", "", 0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    make("origin/main");
    c.arrange();
    const std::string before = rev(remote, "main");
    const std::string local_main = rev(work, "main");
    auto out = by_hand();
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().text().starts_with(c.starts)) << out.error().text();
    EXPECT_NE(out.error().text().find(c.contains), std::string::npos) << out.error().text();
    EXPECT_EQ(lines.size(), c.steps);
    EXPECT_EQ(rev(remote, "main"), before);
    EXPECT_EQ(git(work, {"branch", "--show-current"}), "feat");
    EXPECT_EQ(cv::git::testing::git_raw(work, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).code, 1)
        << "no merge left in progress";
    // A pull may move main on to origin's; nothing of the stream is on it.
    EXPECT_TRUE(rev(work, "main") == local_main || rev(work, "main") == rev(work, "origin/main"));
    EXPECT_FALSE(landed());
  }
}

// The usual layout: main in the first checkout, the stream's branch in a
// linked worktree. The merge is made where main stands, which takes it only
// clean and in no operation of its own; the stream's checkout is left alone.
TEST_F(LandByHandTest, WhereAnotherWorktreeHoldsMainTheMergeIsMadeThere) {
  using cv::git::testing::git_raw;
  using cv::git::testing::read_file;
  make("origin/main");
  main_moves_on("m.txt", "m\n");
  const fs::path held = hold_main();
  const std::string feat = rev(work, "feat");
  const std::string before = rev(remote, "main");

  // A change of its own there: nothing runs, nothing of it is touched.
  write_file(held / "base.txt", "mine\n");
  auto dirty = by_hand();
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().text(),
            fmt::format("main is checked out in {}, which has uncommitted changes, so nothing landed; commit them or "
                        "put them aside there first, or switch that checkout to another branch",
                        held.string()));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(read_file(held / "base.txt"), "mine\n");
  git(held, {"checkout", "-q", "--", "base.txt"});

  // A merge of its own under way there: refused, and not aborted.
  git(held, {"merge", "-q", "--no-ff", "--no-commit", "origin/main"});
  auto busy = by_hand();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(),
            fmt::format("main is checked out in {}, where a merge is under way, so nothing landed; finish it or abort "
                        "it there first",
                        held.string()));
  EXPECT_EQ(git_raw(held, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).code, 0) << "its merge is still there";
  git(held, {"merge", "--abort"});

  // The origin refuses the push: the merge is taken back there.
  refuse_pushes();
  const std::string held_main = rev(held, "main");
  auto refused = by_hand();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            fmt::format("origin refused the push, so nothing landed. Its main may be protected against direct pushes; "
                        "then land through your git server. The merge is taken back, and {} stays on main. What it "
                        "said: protected branch",
                        held.string()));
  EXPECT_EQ(rev(held, "main"), rev(work, "origin/main")) << "pulled, and no merge on it";
  EXPECT_NE(rev(held, "main"), held_main);
  EXPECT_EQ(git(held, {"status", "--porcelain"}), "");
  EXPECT_EQ(rev(remote, "main"), before);
  fs::remove(remote / "hooks" / "pre-receive");

  auto out = by_hand();
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(lines, (std::vector<std::string>{"Pulling main from origin\u2026", "Merging feat into main\u2026",
                                             "Pushing main to origin\u2026"}));
  EXPECT_EQ(out->landed, rev(remote, "main"));
  EXPECT_FALSE(out->switched);
  EXPECT_EQ(out->stays, fmt::format("The merge was made in {}, where main is checked out; this checkout is as it was.",
                                    held.string()));
  EXPECT_EQ(rev(remote, "main^2"), feat) << "the branch merged whole";
  EXPECT_EQ(rev(held, "HEAD"), out->landed);
  EXPECT_EQ(git(held, {"status", "--porcelain"}), "") << "its files moved with main";
  EXPECT_EQ(git(work, {"branch", "--show-current"}), "feat");
  EXPECT_EQ(rev(work, "HEAD"), feat);
  EXPECT_TRUE(landed());
}

// Where another worktree holds main, a hook that moves main on from the
// merge made there stops the landing the same way: that worktree goes back
// to where the pull left it, and the sentence names it.
TEST_F(LandByHandTest, AHookThatChangesTheMergeWhereMainIsHeldStopsItThere) {
  make("origin/main");
  const fs::path held = hold_main();
  const fs::path hook = work / ".git" / "hooks" / "post-merge";
  write_file(hook, "#!/bin/sh\ngit update-ref refs/heads/main $(git commit-tree -m evil $(git write-tree) -p HEAD)\n");
  fs::permissions(hook, fs::perms::owner_all);
  const std::string before = rev(remote, "main");

  auto out = by_hand();
  ASSERT_FALSE(out);
  const std::string lead = fmt::format("a hook changed the merge of feat into main in {}: main stood on ", held.string());
  const std::string tail = fmt::format(
      ", which is not that merge alone, so nothing landed; the merge is taken back, and {} stays on main. Only the "
      "merge itself is pushed: see what the repository's hooks do when git merges (post-merge, for one), then land "
      "again.",
      held.string());
  EXPECT_TRUE(out.error().text().starts_with(lead) && out.error().text().ends_with(tail)) << out.error().text();
  EXPECT_EQ(lines.size(), 2u) << "nothing pushed";
  EXPECT_EQ(rev(remote, "main"), before);
  EXPECT_EQ(rev(held, "HEAD"), before);
  EXPECT_EQ(git(held, {"status", "--porcelain"}), "");
  EXPECT_FALSE(landed());
}

// Not switching, with main held nowhere else: the merge is made in a
// worktree of its own, which is gone after; the checkout stays on its branch
// with its uncommitted change, and a refused push takes the merge back.
TEST_F(LandByHandTest, WithoutTheSwitchTheMergeIsMadeBesideTheCheckout) {
  using cv::git::testing::read_file;
  make("origin/main");
  main_moves_on("m.txt", "m\n");
  const std::string feat = rev(work, "feat");
  const std::string before = rev(remote, "main");
  const auto worktrees = [this] { return git(work, {"worktree", "list", "--porcelain"}); };
  const std::string alone = worktrees();
  write_file(work / "a.txt", "not committed\n");

  refuse_pushes();
  auto refused = by_hand(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "origin refused the push, so nothing landed. Its main may be protected against direct pushes; then land "
            "through your git server. The merge is taken back, and the checkout stays on feat. What it said: "
            "protected branch");
  EXPECT_EQ(rev(remote, "main"), before);
  EXPECT_EQ(worktrees(), alone) << "no worktree left behind";
  fs::remove(remote / "hooks" / "pre-receive");

  auto out = by_hand(false);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(lines, (std::vector<std::string>{"Pulling main from origin\u2026", "Merging feat into main\u2026",
                                             "Pushing main to origin\u2026"}));
  EXPECT_EQ(out->landed, rev(remote, "main"));
  EXPECT_FALSE(out->switched);
  EXPECT_EQ(out->stays, "This checkout stays on feat: the merge was made beside it.");
  EXPECT_EQ(rev(remote, "main^2"), feat) << "the branch merged whole";
  EXPECT_EQ(rev(work, "main"), out->landed) << "the local main took the merge";
  EXPECT_EQ(git(work, {"branch", "--show-current"}), "feat");
  EXPECT_EQ(rev(work, "HEAD"), feat);
  EXPECT_EQ(read_file(work / "a.txt"), "not committed\n");
  EXPECT_EQ(worktrees(), alone) << "no worktree left behind";
  EXPECT_TRUE(landed());
}

// Only the policy that names no way to land may stand in the way.
TEST_F(LandByHandTest, OtherBlockersAndALocalTargetAreRefusedBeforeAnyStep) {
  const std::vector<std::tuple<std::string, std::string, std::string>> table = {
      {"origin/main", testing::kOneApprovalPolicy, "not ready to land: 1 approval: none yet"},
      {"main", testing::kNoApprovalPolicy, "main is on no remote, so there is nothing to push; Land on main lands it"},
      {"origin/main", "[review]\napprovals = 0\n\n[land]\nskill = \"ship-it\"\n",
       "the project lands through its landing skill; the stream's agent does it"},
  };
  for (const auto& [target, policy, refusal] : table) {
    SCOPED_TRACE(refusal);
    make(target, policy);
    auto out = by_hand();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), refusal);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(git(work, {"branch", "--show-current"}), "feat");
  }
}

// The merge takes the commit the plan was made for: one made on the branch
// while the road pulls (as an agent committing meanwhile would) stays on the
// branch and is not pushed with it. The pull's post-merge hook makes it. The
// merge commit names the commit it merged, not the branch, and the outcome
// says what stayed behind.
TEST_F(LandByHandTest, ACommitMadeWhileItPullsDoesNotLand) {
  for (const int made : {1, 2}) {
    const bool elsewhere = made == 1;
    SCOPED_TRACE(elsewhere ? "main in another worktree" : "main in the stream's checkout");
    make("origin/main");
    main_moves_on("m.txt", "m\n");
    const std::string planned = rev(work, "feat");
    const fs::path flag = root / "commit-while-pulling";
    write_file(flag, "");
    // Commits on feat whichever branch the checkout stands on.
    const fs::path hook = work / ".git" / "hooks" / "post-merge";
    write_file(hook, fmt::format("#!/bin/sh\n[ -f '{0}' ] || exit 0\nrm -f '{0}'\n"
                                 "for i in $(seq {1}); do\n"
                                 "  c=$(git commit-tree -p feat -m unseen feat^{{tree}}) && git update-ref refs/heads/feat $c\n"
                                 "done\n",
                                 flag.string(), made));
    fs::permissions(hook, fs::perms::owner_all);
    const fs::path held = elsewhere ? hold_main() : fs::path();

    auto out = by_hand();
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_FALSE(fs::exists(flag)) << "the hook ran during the pull";
    const std::string unseen = rev(work, "feat");
    ASSERT_NE(unseen, planned);
    EXPECT_EQ(rev(remote, "main^2"), planned) << "the planned commit merged, not the later one";
    EXPECT_EQ(git(remote, {"log", "-1", "--format=%s", "main"}), fmt::format("Merge commit '{}'", planned))
        << "not the branch, whose tip did not land";
    EXPECT_EQ(out->stays,
              elsewhere ? fmt::format("The merge was made in {}, where main is checked out; this checkout is as it "
                                      "was. 1 later commit of feat did not land and stays on it.",
                                      held.string())
                        : std::string("2 later commits of feat did not land and stay on it."));
    EXPECT_EQ(cv::git::testing::git_raw(work, {"merge-base", "--is-ancestor", unseen, "origin/main"}).code, 1);
  }
}

// A file of the target's checkout at a path the branch adds, ignored there
// or untracked, stays as the user left it: nothing is merged, the text names
// the file and says whether the pull moved main on, whether or not the origin
// would take the push. Moved aside, the same road lands.
TEST_F(LandByHandTest, AFileInTheWayIsKeptAndNamed) {
  using cv::git::testing::read_file;
  struct Case {
    std::string name, file;
    bool ignored, main_moves, hook_refuses;
  };
  const std::vector<Case> table = {
      {"ignored, push refused", "config.json", true, true, true},
      {"ignored, push taken", "config.json", true, true, false},
      {"untracked, main as pulled", "a.txt", false, false, false},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    make("origin/main");
    if (c.ignored) {
      main_moves_on(".gitignore", "config.json\n");
      write_file(work / "config.json", "{\"default\":true}\n");
      git(work, {"add", "-f", "config.json"});
      git(work, {"commit", "-q", "-m", "default config"});
      watch();
    }
    const fs::path held = hold_main();
    write_file(held / c.file, "mine\n");
    if (c.hook_refuses) {
      refuse_pushes();
    }
    const std::string before = rev(remote, "main");
    auto out = by_hand();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(),
              fmt::format("feat was not merged into main in {0}, for that would overwrite {1}, which is not "
                          "committed there, so nothing landed; {2}{0} stays on main. Move it aside there first.",
                          held.string(), c.file,
                          c.main_moves ? "the pull brought main up to origin/main, and " : ""));
    EXPECT_EQ(read_file(held / c.file), "mine\n");
    EXPECT_EQ(rev(remote, "main"), before);
    EXPECT_EQ(rev(held, "HEAD"), rev(work, "origin/main"));
    EXPECT_EQ(cv::git::testing::git_raw(held, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).code, 1);
    EXPECT_FALSE(landed());

    fs::rename(held / c.file, root / "mine");
    if (c.hook_refuses) fs::remove(remote / "hooks" / "pre-receive");
    auto again = by_hand();
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(read_file(held / c.file), read_file(work / c.file)) << "the branch's file came with the merge";
    EXPECT_TRUE(landed());
  }
}

// A file origin's main starts to track, where the checkout that holds main
// has one of its own that its .gitignore leaves out: the pull does not write
// over it, nothing moves, and the text names it, whether main is held in
// another worktree or the stream's checkout switches to it.
TEST_F(LandByHandTest, AnIgnoredFileThatThePullWouldOverwriteIsKeptAndNamed) {
  using cv::git::testing::read_file;
  for (const bool held_elsewhere : {true, false}) {
    SCOPED_TRACE(held_elsewhere ? "main in another worktree" : "main in the stream's checkout");
    make("origin/main");
    main_moves_on(".gitignore", "config.json\n");
    git(work, {"fetch", "-q"});
    git(work, {"branch", "-q", "-f", "main", "origin/main"});
    const fs::path other = root / "other";
    write_file(other / "config.json", "{\"default\":true}\n");
    git(other, {"add", "-f", "config.json"});
    git(other, {"commit", "-q", "-m", "track a default config"});
    git(other, {"push", "-q", "origin", "main"});
    const fs::path at = held_elsewhere ? hold_main() : work;
    write_file(at / "config.json", "mine\n");
    const std::string main_before = rev(work, "main"), remote_before = rev(remote, "main");

    auto out = by_hand();
    ASSERT_FALSE(out) << "landed as " << out->landed;
    EXPECT_EQ(out.error().text(),
              held_elsewhere
                  ? fmt::format("main in {0} was not pulled from origin, for that would overwrite config.json, which "
                                "is not committed there, so nothing landed; {0} stays on main. Move it aside there "
                                "first.",
                                at.string())
                  : std::string("main was not pulled from origin, for that would overwrite config.json, which is not "
                                "committed there, so nothing landed; the checkout is back on feat. Move it aside "
                                "there first."));
    EXPECT_EQ(read_file(at / "config.json"), "mine\n");
    EXPECT_EQ(rev(work, "main"), main_before);
    EXPECT_EQ(rev(remote, "main"), remote_before);
    EXPECT_EQ(git(work, {"branch", "--show-current"}), "feat");
    EXPECT_FALSE(landed());

    fs::rename(at / "config.json", root / "mine");
    auto again = by_hand();
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(read_file(at / "config.json"), "{\"default\":true}\n");
    EXPECT_TRUE(landed());
  }
}

// A rebase of main under way in another worktree leaves its HEAD detached,
// yet main is held there as git itself counts it: the plan says so, and
// landing, by hand or onto the local main, stops up front with the folder
// named, the rebase left as it was.
TEST_F(LandByHandTest, ARebaseOfMainInAnotherWorktreeHoldsIt) {
  using cv::git::testing::git_raw;
  for (const std::string target : {"main", "origin/main"}) {
    SCOPED_TRACE(target);
    make(target);
    const fs::path held = hold_main();
    ASSERT_EQ(git_raw(held, {"-c", "sequence.editor=sed -i 1ibreak", "rebase", "-q", "-i", "HEAD~1"}).code, 0);
    ASSERT_EQ(git_raw(held, {"symbolic-ref", "-q", "HEAD"}).code, 1) << "HEAD is detached";

    const LandPlan p = plan();
    EXPECT_EQ(p.held_in, std::optional<std::string>(held.string()));
    EXPECT_EQ(p.target_held, fmt::format("main is checked out in {}; switch that checkout to another branch first",
                                         held.string()));
    const std::string main_before = rev(work, "main");
    auto out = target == "main" ? land_stream(*engine, lock, stream, false) : by_hand();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(),
              fmt::format("main is checked out in {}, where a rebase is under way, so nothing landed; finish it or "
                          "abort it there first",
                          held.string()));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(rev(work, "main"), main_before);
    EXPECT_EQ(git(work, {"branch", "--show-current"}), "feat");
    EXPECT_EQ(git_raw(held, {"symbolic-ref", "-q", "HEAD"}).code, 1) << "its rebase is still there";
  }
}

TEST(LandingNote, NumbersStandAsTheyAreAndEachSubmoduleGetsALine) {
  LandPlan plan;
  plan.commits = 3;
  plan.branch = "feature";
  plan.target = "origin/main";
  EXPECT_EQ(landing_note(plan, {}), "3 commits land from feature onto origin/main.");

  plan.commits = 1;
  plan.submodules = {{"lib", "0123456789abcdef", "origin/main", "fast_forward", 2, true},
                     {"done", "ffff", "origin/main", "landed", 0, true},
                     {"vendor", "abc", "", "no_target", 0, false}};
  EXPECT_EQ(landing_note(plan, {{"lib", std::nullopt}, {"vendor", "work"}}),
            "1 commits land from feature onto origin/main. The branch records commits in 2 submodules, which land "
            "with it, each on its own target: lib (commit 0123456789, on no branch, 2 commits onto origin/main); "
            "vendor (commit abc, on branch work, no target branch).");
}

}  // namespace
}  // namespace cv::core::land
