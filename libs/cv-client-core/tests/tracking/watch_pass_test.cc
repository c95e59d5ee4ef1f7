// The watch pass over a clone W of a bare remote B, git run behind its
// back: what a stream on feat records for each outside change (commits,
// amends, squashes, rebases, drops, landings by merge, cherry-pick and
// squash, renames, deletion and return of its branch), that a repeated pass
// records nothing, that only the stream's own checkout records its commits,
// and the branch a stream takes.
#include "cv/core/tracking/checkout_pass.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/tracking/change_actions.h"
#include "cv/core/tracking/branch_following.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/core/tracking/commits.h"
#include "cv/git/refs_corvane.h"
#include "cv/model/payload.h"

namespace cv::core::track {
namespace {

namespace fs = std::filesystem;
using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::write_file;

class WatchPass : public cv::core::testing::EngineTest {
 protected:
  void SetUp() override {
    cv::git::testing::isolate_git();
    EngineTest::SetUp();
  }

  // B with one commit on main, and W cloned from it, on feat with commit a.
  struct Pair {
    fs::path remote, work;
    std::string stream;
  };
  Pair make_pair(const std::string& name) {
    Pair p;
    fs::path seed = cv::git::testing::init_repo(tmp / (name + "-seed"));
    commit_file(seed, "base.txt", "base\n", "base");
    p.remote = tmp / (name + "-B.git");
    git(tmp.path(), {"clone", "-q", "--bare", seed.string(), p.remote.string()});
    p.work = tmp / (name + "-W");
    git(tmp.path(), {"clone", "-q", p.remote.string(), p.work.string()});
    p.work = fs::canonical(p.work);
    git(p.work, {"switch", "-q", "-c", "feat"});
    commit_file(p.work, "a.txt", "a\n", "a");
    p.stream = stream_in(p.work, "feat");
    return p;
  }
  std::string stream_in(const fs::path& work, const std::string& branch) {
    auto repo = cv::git::Repo::open(work).value();
    auto id = repo.identity().value();
    auto s = engine->insert_stream("S", work.string(), id.id, std::nullopt, 1000);
    EXPECT_TRUE(s) << s.error().text();
    EXPECT_TRUE(engine->set_branch(s->id, branch, std::string_view("origin/main"), 1000));
    return s->id;
  }

  CheckoutWatch pass(const fs::path& work) {
    auto w = watch_checkout(*engine, lock, work.string(), ++now);
    EXPECT_TRUE(w) << w.error().text();
    return w ? std::move(w).value() : CheckoutWatch{};
  }

  // The stream's commit facts from event `from` on: "created a",
  // "merged", "dropped", "dropped undone", "amend a 1" (cause, subject, old
  // count).
  std::vector<std::string> facts(const std::string& stream, std::size_t from = 0) {
    const auto& s = *engine->stream(stream).value();
    std::vector<std::string> out;
    auto all = s.ordered();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& e = *all[i];
      const auto bytes = s.payload(e.header().payload_hash);
      if (!bytes) continue;
      if (e.header().kind == model::KnownKind::CommitObserved) {
        auto o = model::event::decode_payload<model::CommitObserved>(*bytes).value();
        out.push_back(o.relation + (o.undone ? " undone" : "") + (o.subject.empty() ? "" : " " + o.subject));
      } else if (e.header().kind == model::KnownKind::Rewrite) {
        auto r = model::event::decode_payload<model::Rewrite>(*bytes).value();
        out.push_back(r.cause + " " + r.subject + " " + std::to_string(r.old.size()));
      }
    }
    return out;
  }
  std::size_t size_of(const std::string& stream) { return engine->stream(stream).value()->size(); }
  // As the stream list shows it (branch-gone marks included).
  StreamSummary summary(const std::string& stream) {
    for (auto& s : engine->list_streams())
      if (s.id == stream) return s;
    ADD_FAILURE() << "no stream " << stream;
    return {};
  }

  cv::git::testing::TempDir tmp;
  agent::NamedMutex lock{"engine lock"};
  std::uint64_t now = 10'000;
};

struct OutsideChange {
  std::string name;
  std::function<void(const fs::path& work, const fs::path& remote)> act;
  std::vector<std::string> expected;
  // Commits made on top of a and b before the stream first sees the branch.
  std::function<void(const fs::path& work)> before = {};
};

// main gets a commit of its own, pushed, while feat stays where it is.
void move_target(const fs::path& w) {
  git(w, {"switch", "-q", "main"});
  commit_file(w, "m.txt", "m\n", "moved on");
  git(w, {"push", "-q", "origin", "main"});
  git(w, {"switch", "-q", "feat"});
}

// c, then a fixup of b, as `commit --fixup` writes it.
void c_and_fixup_of_b(const fs::path& w) {
  commit_file(w, "c.txt", "c\n", "c");
  commit_file(w, "b.txt", "b, fixed\n", "fixup! b");
}

void autosquash_onto_moved_target(const fs::path& w) {
  move_target(w);
  git(w, {"-c", "sequence.editor=true", "rebase", "-q", "-i", "--autosquash", "origin/main"});
}

TEST_F(WatchPass, EachOutsideChangeIsRecordedOnce) {
  const std::vector<OutsideChange> table = {
      {"a commit", [](const fs::path& w, const fs::path&) { commit_file(w, "b.txt", "b\n", "b"); }, {"created b"}},
      {"an amend of content",
       [](const fs::path& w, const fs::path&) {
         write_file(w / "a.txt", "a, better\n");
         git(w, {"commit", "-q", "-a", "--amend", "--no-edit"});
       },
       {"amend a 1"}},
      {"an amend of the message",
       [](const fs::path& w, const fs::path&) { git(w, {"commit", "-q", "--amend", "-m", "a, said better"}); },
       {"rebase a, said better 1"}},
      {"a squash of two",
       [](const fs::path& w, const fs::path&) {
         git(w, {"reset", "-q", "--soft", "HEAD~2"});
         git(w, {"commit", "-q", "-m", "both"});
       },
       {"squash both 2"}},
      {"a rebase onto a moved target",
       [](const fs::path& w, const fs::path&) {
         git(w, {"switch", "-q", "main"});
         commit_file(w, "m.txt", "m\n", "moved on");
         git(w, {"push", "-q", "origin", "main"});
         git(w, {"switch", "-q", "feat"});
         git(w, {"rebase", "-q", "origin/main"});
       },
       {"rebase b 1", "rebase a 1"}},
      // The replayed a now changes main's a.txt: another patch, the same
      // message, a new parent.
      {"a rebase that settles a clash",
       [](const fs::path& w, const fs::path&) {
         git(w, {"switch", "-q", "main"});
         commit_file(w, "a.txt", "theirs\n", "theirs");
         git(w, {"push", "-q", "origin", "main"});
         git(w, {"switch", "-q", "feat"});
         git(w, {"rebase", "-q", "-X", "theirs", "origin/main"});
       },
       {"rebase b 1", "rebase a 1"}},
      {"a dropped commit", [](const fs::path& w, const fs::path&) { git(w, {"reset", "-q", "--hard", "HEAD~1"}); },
       {"dropped"}},
      // b is replayed onto the target unchanged: a left, nothing was folded.
      {"a dropped commit below the top",
       [](const fs::path& w, const fs::path&) { git(w, {"rebase", "-q", "--onto", "HEAD~2", "HEAD~1"}); },
       {"dropped", "rebase b 1"}},
      // Every commit left is a replay onto the new base: a still left.
      {"a drop below the top onto a moved target",
       [](const fs::path& w, const fs::path&) {
         move_target(w);
         git(w, {"rebase", "-q", "--onto", "origin/main", "HEAD~1"});
       },
       {"dropped", "rebase b 1"}},
      // a and c replay unchanged; the fixup went into b, the one commit
      // whose change is new.
      {"an autosquashed fixup onto a moved target",
       [](const fs::path& w, const fs::path&) { autosquash_onto_moved_target(w); },
       {"rebase c 1", "squash b 2", "rebase a 1"},
       c_and_fixup_of_b},
      {"a fast-forward of the target",
       [](const fs::path& w, const fs::path&) {
         git(w, {"push", "-q", "origin", "feat:main"});
         git(w, {"fetch", "-q"});
       },
       {"merged", "merged"}},
      {"a cherry-pick onto main, feat deleted",
       [](const fs::path& w, const fs::path&) {
         git(w, {"switch", "-q", "main"});
         git(w, {"cherry-pick", "feat~1", "feat"});
         git(w, {"push", "-q", "origin", "main"});
         git(w, {"branch", "-q", "-D", "feat"});
       },
       {"found b 1", "merged b", "found a 1", "merged a"}},
      {"a squash merge, feat deleted",
       [](const fs::path& w, const fs::path&) {
         git(w, {"switch", "-q", "main"});
         git(w, {"merge", "-q", "--squash", "feat"});
         // A later author time, so only the change itself can tell.
         git(w, {"commit", "-q", "-m", "landed", "--date", "2030-01-01T00:00:00"});
         git(w, {"push", "-q", "origin", "main"});
         git(w, {"branch", "-q", "-D", "feat"});
       },
       {"squash landed 2", "merged landed"}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    auto p = make_pair(std::to_string(&c - table.data()));
    // Two commits a and b known before the change, except where one is.
    const bool one = c.name.find("amend") != std::string::npos || c.name == "a commit";
    if (!one) commit_file(p.work, "b.txt", "b\n", "b");
    if (c.before) c.before(p.work);
    pass(p.work);
    const std::size_t mark = size_of(p.stream);
    c.act(p.work, p.remote);
    auto w = pass(p.work);
    EXPECT_EQ(facts(p.stream, mark), c.expected);
    EXPECT_NE(std::find(w.changed.begin(), w.changed.end(), p.stream), w.changed.end());
    // Nothing more the next time round.
    const std::size_t after = size_of(p.stream);
    EXPECT_TRUE(pass(p.work).changed.empty());
    EXPECT_EQ(size_of(p.stream), after);
  }
}

// An undo puts the old head back: its commits read as back on the branch,
// and what stood in for them as gone, not as a rewrite into an old commit.
TEST_F(WatchPass, AnUndoneRewriteBringsTheOldCommitsBack) {
  const std::vector<OutsideChange> table = {
      {"a drop below the top",
       [](const fs::path& w, const fs::path&) { git(w, {"rebase", "-q", "--onto", "HEAD~2", "HEAD~1"}); },
       {"dropped", "created b", "created a"}},
      {"a squash of two",
       [](const fs::path& w, const fs::path&) {
         git(w, {"reset", "-q", "--soft", "HEAD~2"});
         git(w, {"commit", "-q", "-m", "both"});
       },
       {"created b", "created a", "dropped"}},
      {"an autosquashed fixup onto a moved target",
       [](const fs::path& w, const fs::path&) { autosquash_onto_moved_target(w); },
       // a' and c' stood in for a and c; b' held b and the fixup.
       {"dropped", "dropped", "created fixup! b", "created c", "created b", "created a", "dropped"},
       c_and_fixup_of_b},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    auto p = make_pair("undo" + std::to_string(&c - table.data()));
    commit_file(p.work, "b.txt", "b\n", "b");
    if (c.before) c.before(p.work);
    pass(p.work);
    const std::string was = git(p.work, {"rev-parse", "HEAD"});
    c.act(p.work, p.remote);
    pass(p.work);
    const std::size_t mark = size_of(p.stream);
    git(p.work, {"reset", "-q", "--hard", was});
    pass(p.work);
    EXPECT_EQ(facts(p.stream, mark), c.expected);
    auto open = commit_fates(*engine->stream(p.stream).value()).open;
    std::sort(open.begin(), open.end());
    std::vector<std::string> want;
    std::istringstream listed(git(p.work, {"rev-list", was, "^origin/main"}));
    for (std::string sha; std::getline(listed, sha);) want.push_back(sha);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(open, want);
    EXPECT_TRUE(pass(p.work).changed.empty());
  }
}

// The undo of a fresh commit takes it off the branch and keeps its changes:
// it is recorded as a drop marked undone, wherever the branch's worktree
// is. A move back that kept nothing uncommitted, or that the program did not
// make, stays a plain drop.
TEST_F(WatchPass, AnUndoneCommitIsADropMarkedUndone) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& work)> act;
    std::vector<std::string> expected;
  };
  // The commit notice's Undo, run in `folder`.
  auto undo_last = [this](const fs::path& folder) {
    cv::core::git::GitChange undo{.kind = "undo"};
    undo.done = {git(folder, {"rev-parse", "HEAD"}), git(folder, {"rev-parse", "HEAD~1"}), true, std::nullopt,
                 std::nullopt};
    auto undone = cv::core::git::apply_change(*engine, folder.string(), undo, ++now);
    EXPECT_TRUE(undone) << undone.error().text();
  };
  const std::vector<Case> table = {
      {"the undo of the commit just made",
       [this, undo_last](const fs::path& w) {
         write_file(w / "b.txt", "b\n");
         auto made = cv::core::git::commit(*engine, w.string(), "b", std::nullopt, std::nullopt, ++now);
         EXPECT_TRUE(made) << made.error().text();
         pass(w);
         undo_last(w);
       },
       {"dropped undone"}},
      {"the same undo in another worktree of the branch",
       [this, undo_last](const fs::path& w) {
         commit_file(w, "b.txt", "b\n", "b");
         pass(w);
         // The branch stands in both work trees, as "worktree add --force" puts it.
         const fs::path other = tmp / "undone-other";
         git(w, {"worktree", "add", "-q", "--force", other.string(), "feat"});
         undo_last(other);
       },
       {"dropped undone"}},
      // git's own reflog reads the same for a soft and a hard reset.
      {"a soft reset in a terminal",
       [this](const fs::path& w) {
         commit_file(w, "b.txt", "b\n", "b");
         pass(w);
         git(w, {"reset", "-q", "--soft", "HEAD~1"});
       },
       {"dropped"}},
      {"the page's drop of the last commit",
       [this](const fs::path& w) {
         commit_file(w, "b.txt", "b\n", "b");
         pass(w);
         cv::core::git::GitChange drop{.kind = "drop"};
         drop.commit = git(w, {"rev-parse", "HEAD"});
         auto dropped = cv::core::git::apply_change(*engine, w.string(), drop, ++now);
         EXPECT_TRUE(dropped) << dropped.error().text();
       },
       {"dropped"}},
      // The undo puts a back: the reworded commit stood in for it.
      {"the undo of a reword",
       [this](const fs::path& w) {
         cv::core::git::GitChange reword{.kind = "reword"};
         reword.commit = "HEAD";
         reword.message = "a, said better";
         auto done = cv::core::git::apply_change(*engine, w.string(), reword, ++now);
         ASSERT_TRUE(done) << done.error().text();
         cv::core::git::GitChange undo{.kind = "undo"};
         undo.done = {done->head, done->was, done->keeps_files, std::nullopt, std::nullopt};
         auto undone = cv::core::git::apply_change(*engine, w.string(), undo, ++now);
         EXPECT_TRUE(undone) << undone.error().text();
       },
       {"dropped", "created a"}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    auto p = make_pair("undone" + std::to_string(&c - table.data()));
    pass(p.work);
    const std::size_t mark = size_of(p.stream);
    c.act(p.work);
    pass(p.work);
    auto all = facts(p.stream, mark);
    // What the act's own commands and passes recorded before the move back.
    std::erase_if(all, [](const std::string& f) { return f == "created b" || f.starts_with("amend "); });
    EXPECT_EQ(all, c.expected);
    EXPECT_TRUE(pass(p.work).changed.empty());
  }
}

// A pass reads git without the engine lock. When a command amends and undoes
// the amend in between, what the pass found (a replaced by the amended
// commit) is stale, and recording it would reopen a commit that is gone.
TEST_F(WatchPass, ABatchFoundBeforeACommandsOwnRecordsSealsNothing) {
  auto p = make_pair("stale");
  pass(p.work);
  const std::string a = git(p.work, {"rev-parse", "HEAD"});
  const auto before = commit_fates(*engine->stream(p.stream).value());
  write_file(p.work / "a.txt", "a, better\n");
  auto amended = cv::core::git::amend(*engine, p.work.string(), {}, ++now);
  ASSERT_TRUE(amended) << amended.error().text();
  auto repo = cv::git::Repo::open(p.work).value();
  ChangeBatch stale{{Rewritten{"amend", {a}, repo.log(amended->sha, 1).value().front()}}, {}, before.events};
  auto undone = cv::core::git::undo_amend(*engine, p.work.string(), amended->sha, amended->was, ++now);
  ASSERT_TRUE(undone) << undone.error().text();
  const std::size_t mark = size_of(p.stream);

  auto sealed = observe_commits(*engine, p.stream, "feat", std::string("origin/main"), stale, ++now);
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_FALSE(*sealed);
  EXPECT_EQ(size_of(p.stream), mark);
  EXPECT_EQ(commit_fates(*engine->stream(p.stream).value()).open, std::vector<std::string>{a});
  // The next pass reads the branch again and finds it as recorded.
  pass(p.work);
  EXPECT_TRUE(facts(p.stream, mark).empty());
}

TEST_F(WatchPass, LandingsMarkTheStreamLanded) {
  auto p = make_pair("ff");
  pass(p.work);
  EXPECT_EQ(facts(p.stream), (std::vector<std::string>{"created a"}));
  EXPECT_FALSE(summary(p.stream).landed);
  git(p.work, {"push", "-q", "origin", "feat:main"});
  git(p.work, {"fetch", "-q"});
  pass(p.work);
  EXPECT_TRUE(summary(p.stream).landed);
  EXPECT_TRUE(has_landed(*engine, p.stream).value());
}

TEST_F(WatchPass, ARenamedBranchIsFollowedOnAndOffIt) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "on the branch" : "off the branch");
    auto p = make_pair(on ? "on" : "off");
    pass(p.work);
    if (!on) git(p.work, {"switch", "-q", "main"});
    git(p.work, {"branch", "-m", "feat", "feat2"});
    pass(p.work);
    EXPECT_EQ(summary(p.stream).branch, "feat2");
    EXPECT_FALSE(summary(p.stream).branch_gone);
    if (on) {
      EXPECT_EQ(pass(p.work).state.stream, p.stream);
    }
  }
}

TEST_F(WatchPass, ABranchGoneEverywhereIsMarkedOnceAndClearedWhenBack) {
  auto p = make_pair("gone");
  git(p.work, {"push", "-q", "-u", "origin", "feat"});
  pass(p.work);
  const std::string head = git(p.work, {"rev-parse", "feat"});
  git(p.work, {"switch", "-q", "main"});
  git(p.work, {"branch", "-q", "-D", "feat"});
  // Still on B: not gone.
  pass(p.work);
  EXPECT_FALSE(summary(p.stream).branch_gone);
  git(p.work, {"push", "-q", "origin", "--delete", "feat"});
  auto w = pass(p.work);
  EXPECT_TRUE(summary(p.stream).branch_gone);
  EXPECT_NE(std::find(w.changed.begin(), w.changed.end(), p.stream), w.changed.end());
  EXPECT_TRUE(pass(p.work).changed.empty());
  git(p.work, {"branch", "feat", head});
  pass(p.work);
  EXPECT_FALSE(summary(p.stream).branch_gone);
}

TEST_F(WatchPass, BranchHeadsFollowTheHeadAndThePolicyOnTheTarget) {
  auto p = make_pair("heads");
  pass(p.work);
  auto last = review::last_branch_head(*engine->stream(p.stream).value());
  ASSERT_TRUE(last);
  const std::string head = git(p.work, {"rev-parse", "feat"});
  EXPECT_EQ(last->head.head, head);
  EXPECT_EQ(last->head.base, git(p.work, {"rev-parse", "origin/main"}));
  EXPECT_EQ(last->head.target, "origin/main");
  EXPECT_EQ(last->head.policy, std::nullopt);
  EXPECT_EQ(last->head.fingerprint.size(), 64u);
  // The review ref keeps head and base reachable.
  const std::string marker = git(p.work, {"rev-parse", cv::git::review::heads_ref(p.stream)});
  EXPECT_EQ(git(p.work, {"rev-parse", marker + "^{tree}"}), git(p.work, {"rev-parse", head + "^{tree}"}));

  // A policy on the target alone: one new BranchHead with its text.
  const std::size_t before = size_of(p.stream);
  fs::path other = tmp / "heads-other";
  git(tmp.path(), {"clone", "-q", p.remote.string(), other.string()});
  commit_file(other, ".corvane/policy.toml", "reviewers = 1\n", "policy");
  git(other, {"push", "-q", "origin", "main"});
  git(p.work, {"fetch", "-q"});
  pass(p.work);
  last = review::last_branch_head(*engine->stream(p.stream).value());
  EXPECT_EQ(last->head.policy, "reviewers = 1\n");
  EXPECT_FALSE(last->head.personal_policy);
  const std::size_t after = size_of(p.stream);
  EXPECT_EQ(after, before + 1);
  pass(p.work);
  EXPECT_EQ(size_of(p.stream), after);
}

TEST_F(WatchPass, OnlyTheStreamsOwnCheckoutRecordsItsCommits) {
  auto p = make_pair("two");
  commit_file(p.work, "b.txt", "b\n", "b");
  commit_file(p.work, "c.txt", "c\n", "c");
  git(p.work, {"push", "-q", "origin", "feat"});
  fs::path w2 = tmp / "two-W2";
  git(tmp.path(), {"clone", "-q", p.remote.string(), w2.string()});
  git(w2, {"switch", "-q", "-c", "feat", "origin/feat~2"});
  pass(p.work);
  const auto first = facts(p.stream);
  const std::size_t size = size_of(p.stream);
  EXPECT_EQ(first, (std::vector<std::string>{"created c", "created b", "created a"}));
  for (int i = 0; i < 10; ++i) pass(i % 2 ? p.work : w2);
  EXPECT_EQ(size_of(p.stream), size);
}

TEST_F(WatchPass, TheGuardHandsFindingsOnTwiceWhileTheStateStandsStill) {
  EXPECT_FALSE(watch_passes("s1", "w", "h t", 0));
  EXPECT_TRUE(watch_passes("s1", "w", "h t", 1));
  EXPECT_TRUE(watch_passes("s2", "w", "h t", 2));
  EXPECT_TRUE(watch_passes("s1", "w", "h t", 1));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(watch_passes("s1", "w", "h t", 1));
  EXPECT_FALSE(watch_passes("s1", "w", "h t", 1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "watch: stream s1 keeps changing while its branch and target stand still at h t; left alone\n");
  // Another checkout counts apart, a new state starts again, and so does a
  // pass without findings.
  EXPECT_TRUE(watch_passes("s1", "w2", "h t", 1));
  EXPECT_TRUE(watch_passes("s1", "w", "h2 t", 1));
  EXPECT_FALSE(watch_passes("s2", "w", "h t", 0));
  EXPECT_TRUE(watch_passes("s2", "w", "h t", 1));
}

TEST(ShortBranch, KeepsWhatFollowsTheFirstSlash) {
  for (auto [in, out] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"origin/main", "main"}, {"main", "main"}, {"a/b/c", "b/c"}, {"/x", "x"}, {"x/", ""}, {"", ""}}) {
    EXPECT_EQ(short_branch(in), out) << in;
  }
}

TEST(OnTarget, ComparesBranchAndTargetByTheRule) {
  using O = std::optional<std::string>;
  EXPECT_FALSE(on_target(std::nullopt, O("origin/main")));
  EXPECT_TRUE(on_target(O("feature/main"), std::nullopt));
  EXPECT_FALSE(on_target(O("main-old"), std::nullopt));
  EXPECT_TRUE(on_target(O("main"), O("origin/main")));
  EXPECT_FALSE(on_target(O("origin/main"), O("origin/main")));
}

}  // namespace
}  // namespace cv::core::track
