// Land when ready over a real origin and clone: turning the wish on and off,
// and the land thread's steps with a clock stepped by hand: an unready
// review, the growing waits for an unreachable remote and their notes, one
// "stuck" per unchanged reason and another for a changed one, the review
// catching up, landing by itself, a moved target rebased onto (or why not)
// as soon as the checkout is put right, the landing skill's turn and its
// states, and a stuck stream that is found queued or waiting on its conflict
// resolution.
#include "cv/core/landing/autoland.h"

#include "cv/core/landing/land.h"
#include "cv/core/queue/waiting.h"

#include "../review/review_fixture.h"
#include "cv/core/review/status.h"
#include "land_fixture.h"

namespace cv::core::autoland {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::write_file;

class FakeAgents final : public LandAgents {
 public:
  bool busy = false;
  std::vector<std::string> started;
  bool is_busy(const std::string&) override { return busy; }
  bool start_check(const std::string& stream, review::CheckJob) override {
    started.push_back(stream);
    return true;
  }
};

class AutolandTest : public testing::LandTest {
 protected:
  LandShared shared() {
    LandShared s;
    s.engine = &*engine;
    s.lock = &lock;
    s.agents = &agents;
    s.now = [this] { return clock; };
    return s;
  }
  void wish(bool switch_after = false) { ASSERT_TRUE(land_when_ready(*engine, stream, true, switch_after)); }
  // The land_intent events' states, with the reason of a stuck one.
  std::vector<std::string> intents() {
    const auto& s = *engine->stream(stream).value();
    std::vector<std::string> out;
    for (const auto& e : s.of_kind(model::KnownKind::LandIntent)) {
      auto i = model::event::decode_payload<model::LandIntent>(*s.payload(e.header().payload_hash)).value();
      out.push_back(i.state + (i.reason ? ": " + *i.reason : "") + (i.sha ? " " + i.sha->substr(0, 7) : ""));
    }
    return out;
  }
  // The land intents as above and the landing's own record ("LANDED"), in
  // the stream's order.
  std::vector<std::string> land_records() {
    const auto& s = *engine->stream(stream).value();
    std::vector<std::string> out;
    for (const auto* e : s.ordered()) {
      if (e->header().kind == model::KnownKind::CommitObserved &&
          model::event::decode_payload<model::CommitObserved>(*s.payload(e->header().payload_hash))->relation == "merged")
        out.push_back("LANDED");
      if (e->header().kind != model::KnownKind::LandIntent) continue;
      auto i = model::event::decode_payload<model::LandIntent>(*s.payload(e->header().payload_hash)).value();
      out.push_back(i.state + (i.reason ? ": " + *i.reason : "") + (i.sha ? " " + i.sha->substr(0, 7) : ""));
    }
    return out;
  }
  std::optional<std::string> note() { return engine->store.meta_get("land.note:" + stream).value(); }
  bool run_pass() { return !pass(shared(), attempts).empty(); }
  // An approved stream that lands when ready, towards an origin whose hook
  // refuses every push.
  void approved_and_refused() {
    make("origin/main", testing::kOneApprovalPolicy);
    approve();
    wish();
    write_file(remote / "hooks" / "pre-receive", "#!/bin/sh\necho 'protected branch' >&2\nexit 1\n");
    fs::permissions(remote / "hooks" / "pre-receive", fs::perms::owner_all);
  }

  FakeAgents agents;
  Attempts attempts;
  std::chrono::steady_clock::time_point clock{};
};

TEST_F(AutolandTest, TheWishIsRecordedOnlyWhenItChanges) {
  make("origin/main");
  ASSERT_TRUE(land_when_ready(*engine, stream, false, false));
  EXPECT_TRUE(intents().empty()) << "off without a wish";
  ASSERT_TRUE(engine->store.meta_set("land.note:" + stream, std::string("stale")));
  wish();
  wish();
  EXPECT_EQ(intents(), std::vector<std::string>{"on"});
  EXPECT_FALSE(note());
  wish(true);
  ASSERT_TRUE(land_when_ready(*engine, stream, false, true));
  EXPECT_EQ(intents(), (std::vector<std::string>{"on", "on", "off"}));
  auto last = review::land_intent(*engine->stream(stream).value());
  EXPECT_FALSE(last);

  const model::StreamId id = model::StreamId::from_bytes(id::new_v7());
  engine->streams.emplace(id, log::Stream(id));
  foreign_record(id.to_text(), model::StreamMeta{.title = "theirs", .target = "origin/main"}, 900,
                 testing::other_device(0xA0), "ann");
  auto theirs = land_when_ready(*engine, id.to_text(), true, false);
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error().text(), "only the stream's author lands it");
}

TEST_F(AutolandTest, ALandedStreamIsNotWishedOnAgain) {
  make("origin/main");
  git(work, {"push", "-q", "origin", "feat:main"});
  git(work, {"fetch", "-q"});
  watch();
  auto r = land_when_ready(*engine, stream, true, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the stream has landed already");
  EXPECT_TRUE(intents().empty());
}

TEST_F(AutolandTest, AnUnreadyReviewIsNeverPlanned) {
  make("origin/main", testing::kOneApprovalPolicy);
  wish();
  git(work, {"remote", "set-url", "origin", (root / "gone.git").string()});
  EXPECT_FALSE(run_pass());
  EXPECT_EQ(intents(), std::vector<std::string>{"on"});
  EXPECT_FALSE(note());
}

TEST_F(AutolandTest, AnUnreachableRemoteIsTriedAgainAfterGrowingWaits) {
  make("origin/main");
  wish();
  git(work, {"remote", "set-url", "origin", (root / "gone.git").string()});
  struct Attempt {
    std::chrono::seconds wait;
    std::string minutes;
    bool note_changes;
  };
  const std::vector<Attempt> expected = {
      {60s, "1", true}, {120s, "2", true}, {240s, "4", true}, {480s, "8", true}, {600s, "10", true}, {600s, "10", false}};
  for (const auto& [wait, minutes, note_changes] : expected) {
    SCOPED_TRACE(minutes);
    EXPECT_EQ(run_pass(), note_changes);
    ASSERT_TRUE(note());
    EXPECT_TRUE(note()->starts_with("cannot reach origin: ")) << *note();
    EXPECT_TRUE(note()->ends_with("; it tries again in " + minutes + " min")) << *note();
    EXPECT_EQ(attempts.at(stream).wait, wait);
    clock += wait - 1s;
    EXPECT_FALSE(run_pass()) << "left alone while the wait runs";
    clock += 1s;
  }
  EXPECT_EQ(intents(), std::vector<std::string>{"on"});

  // Reachable again: the blocker is a reason for the author, once.
  git(work, {"remote", "set-url", "origin", remote.string()});
  EXPECT_TRUE(run_pass());
  EXPECT_FALSE(note());
  clock += 61s;
  EXPECT_FALSE(run_pass());
  EXPECT_EQ(intents(), (std::vector<std::string>{"on", "stuck: " + std::string(land::kNoApprovals)}));
}

TEST_F(AutolandTest, TheReviewCatchingUpIsNoReasonAndALocalTargetLandsByItself) {
  make("main");
  wish();
  commit_file(work, "b.txt", "b\n", "b");
  EXPECT_FALSE(run_pass());
  EXPECT_EQ(intents(), std::vector<std::string>{"on"});

  watch();
  clock += 61s;
  EXPECT_TRUE(run_pass());
  const std::string head = git(work, {"rev-parse", "feat"});
  EXPECT_EQ(git(work, {"rev-parse", "main"}), head);
  EXPECT_EQ(intents(), (std::vector<std::string>{"on", "landed " + head.substr(0, 7)}));
  EXPECT_FALSE(run_pass()) << "the wish ended with the landing";
}

// Asked to switch afterwards while main stands in another worktree: the
// landing by itself says, in its own record, that the checkout stays on its
// branch and why, and the landing is recorded once.
TEST_F(AutolandTest, ALandingByItselfSaysTheCheckoutStaysOffAHeldTarget) {
  make("origin/main", testing::kOneApprovalPolicy);
  approve();
  const fs::path held = root / "held";
  git(work, {"worktree", "add", "-q", held.string(), "main"});
  wish(true);
  clock += 61s;
  EXPECT_TRUE(run_pass());
  const std::string head = git(work, {"rev-parse", "feat"});
  ASSERT_EQ(git(work, {"rev-parse", "origin/main"}), head);
  EXPECT_EQ(git(work, {"branch", "--show-current"}), "feat");
  watch();
  EXPECT_EQ(land_records(),
            (std::vector<std::string>{"on", "LANDED",
                                      "landed: This checkout stays on feat: main is checked out in " +
                                          fs::canonical(held).string() +
                                          "; switch that checkout to another branch first. " + head.substr(0, 7)}));
}

TEST_F(AutolandTest, AStuckStreamFoundInTheQueueResumes) {
  make("origin/main", "[review]\napprovals = 0\n\n[queue]\n");
  wish();
  EXPECT_TRUE(run_pass());
  // The queue's own refusal, before any team server is asked.
  EXPECT_EQ(intents(), (std::vector<std::string>{"on", "stuck: Nobody reviews it in Corvane (the policy asks for no "
                                                       "approvals), so the queue cannot land it; ask for approvals, or "
                                                       "set up how the project lands ([land])."}));
  clock += 61s;
  EXPECT_FALSE(run_pass());

  const std::string head = git(work, {"rev-parse", "feat"});
  foreign(stream, model::KnownKind::Queue, testing::queue_bytes({"enqueued", "origin/main", head}), ++now,
          testing::other_device(0xB0), "queue");
  EXPECT_TRUE(run_pass());
  EXPECT_EQ(intents().back(), "resumed");
  EXPECT_TRUE(review::land_intent(*engine->stream(stream).value())->state == "on");

  // So does one found waiting on its conflict resolution.
  make("origin/main", "[review]\napprovals = 0\n\n[queue]\n");
  wish();
  EXPECT_TRUE(run_pass());
  ASSERT_TRUE(resolve::keep_waiting(engine->store, stream, {{"a.txt"}, {}, {}, {}}));
  clock += 61s;
  EXPECT_TRUE(run_pass());
  EXPECT_EQ(intents().back(), "resumed");
}

TEST_F(AutolandTest, AMovedTargetIsRebasedOntoOrTheReasonRecorded) {
  make("main");
  wish();
  git(work, {"switch", "-q", "main"});
  commit_file(work, "m.txt", "m\n", "main moves on");
  const std::string base = "main moved on, so feat needs rebasing onto it";
  auto next_pass = [&] {
    clock += 61s;
    return run_pass();
  };
  EXPECT_TRUE(next_pass());
  git(work, {"switch", "-q", "feat"});
  write_file(work / "wip.txt", "wip\n");
  EXPECT_TRUE(next_pass());
  EXPECT_EQ(intents(), (std::vector<std::string>{"on", "stuck: " + base + ": check the branch out in its checkout.",
                                                 "stuck: " + base + ": commit or put aside the uncommitted changes first."}))
      << "a changed reason is recorded again";

  fs::remove(work / "wip.txt");
  EXPECT_TRUE(next_pass());
  EXPECT_EQ(git(work, {"rev-parse", "feat~1"}), git(work, {"rev-parse", "main"})) << "rebased onto main";
  EXPECT_EQ(intents().back(), "resumed");
  EXPECT_TRUE(next_pass());
  const std::string head = git(work, {"rev-parse", "feat"});
  EXPECT_EQ(git(work, {"rev-parse", "main"}), head);
  EXPECT_EQ(intents().back(), "landed " + head.substr(0, 7));

  // A rebase that conflicts leaves the branch and says where.
  make("main");
  wish();
  git(work, {"switch", "-q", "main"});
  commit_file(work, "a.txt", "theirs\n", "main changes a");
  git(work, {"switch", "-q", "feat"});
  const std::string before = git(work, {"rev-parse", "feat"});
  EXPECT_TRUE(next_pass());
  EXPECT_EQ(intents().back(), "stuck: Rebasing onto main conflicts in a.txt: ask the agent to rebase and resolve them.");
  EXPECT_EQ(git(work, {"rev-parse", "feat"}), before);
}

// The author rebases by hand what the land thread could not: while the
// rebase stands stopped on its conflict nothing new is said (the branch is
// not "checked out" then, yet it is being worked on), and once it goes
// through the stream lands, its record saying it went on before it landed.
TEST_F(AutolandTest, ARebaseByHandIsLeftAloneAndTheLandingComesLast) {
  make("main");
  wish();
  git(work, {"switch", "-q", "main"});
  commit_file(work, "a.txt", "theirs\n", "main changes a");
  git(work, {"switch", "-q", "feat"});
  EXPECT_TRUE(run_pass());
  const std::string conflict = "stuck: Rebasing onto main conflicts in a.txt: ask the agent to rebase and resolve them.";
  EXPECT_EQ(intents().back(), conflict);

  EXPECT_NE(cv::git::testing::git_raw(work, {"rebase", "-q", "main"}).code, 0);
  clock += 61s;
  EXPECT_FALSE(run_pass());
  EXPECT_EQ(intents().back(), conflict) << "nothing said while the rebase is under way";

  write_file(work / "a.txt", "both\n");
  git(work, {"add", "a.txt"});
  git(work, {"rebase", "--continue"});
  watch();
  EXPECT_TRUE(run_pass());
  const std::string head = git(work, {"rev-parse", "feat"});
  EXPECT_EQ(git(work, {"rev-parse", "main"}), head);
  EXPECT_EQ(intents(), (std::vector<std::string>{"on", conflict, "resumed", "landed " + head.substr(0, 7)}));
  EXPECT_FALSE(run_pass());
}

// A stuck stream whose landing fails after it went on is stuck again; a
// retry of the same failure says nothing.
TEST_F(AutolandTest, AStuckStreamWhoseLandingFailsIsStuckAgain) {
  approved_and_refused();
  EXPECT_TRUE(run_pass());
  const std::string refused = intents().back();
  ASSERT_TRUE(refused.starts_with("stuck: Origin refused the push, so nothing landed. ")) << refused;
  clock += 61s;
  EXPECT_FALSE(run_pass()) << "the same failure again";

  write_file(work / "wip.txt", "wip\n");
  EXPECT_TRUE(run_pass());
  EXPECT_EQ(land_records(), (std::vector<std::string>{"on", refused, "resumed", refused}));

  fs::remove(remote / "hooks" / "pre-receive");
  fs::remove(work / "wip.txt");
  EXPECT_TRUE(run_pass());
  const std::string head = git(work, {"rev-parse", "feat"});
  EXPECT_EQ(land_records(), (std::vector<std::string>{"on", refused, "resumed", refused, "resumed", "LANDED",
                                                      "landed " + head.substr(0, 7)}));
}

// A stuck stream whose review no longer lets it land says what it waits
// for now, once, and not why its last landing failed.
TEST_F(AutolandTest, AStuckStreamNoLongerReadySaysWhatItWaitsForNow) {
  approved_and_refused();
  EXPECT_TRUE(run_pass());
  ASSERT_TRUE(intents().back().starts_with("stuck: Origin refused the push")) << intents().back();

  commit_file(work, "b.txt", "b\n", "b");
  watch();
  EXPECT_TRUE(run_pass());
  const std::string waits = intents().back();
  EXPECT_TRUE(waits.starts_with("stuck: ") && waits.find("approval") != std::string::npos &&
              waits.find("refused") == std::string::npos)
      << waits;
  EXPECT_FALSE(run_pass()) << "said once";
}

// Another computer of the author landed the stream while this one tried:
// its failure is no reason to wait.
TEST_F(AutolandTest, NoWaitIsRecordedAfterTheStreamLandedElsewhere) {
  approved_and_refused();
  const auto on = review::land_intent(*engine->stream(stream).value());
  ASSERT_TRUE(on);
  land::record_intent(*engine, stream, *on, "landed", std::nullopt);
  EXPECT_FALSE(step(shared(), stream, *on, attempts, nullptr));
  EXPECT_EQ(intents(), (std::vector<std::string>{"on", "landed"}));
}

// The author does what a checkout-bound reason asks: the next pass goes on,
// without waiting out the minute an unchanged stream is left alone.
TEST_F(AutolandTest, ACheckoutPutRightIsTriedAgainAtTheNextPass) {
  make("main");
  wish();
  git(work, {"switch", "-q", "main"});
  commit_file(work, "m.txt", "m\n", "main moves on");
  const std::string base = "main moved on, so feat needs rebasing onto it";
  EXPECT_TRUE(run_pass());
  EXPECT_FALSE(run_pass()) << "the same reason again";

  git(work, {"switch", "-q", "feat"});
  write_file(work / "wip.txt", "wip\n");
  EXPECT_TRUE(run_pass());
  EXPECT_EQ(intents().back(), "stuck: " + base + ": commit or put aside the uncommitted changes first.");

  fs::remove(work / "wip.txt");
  EXPECT_TRUE(run_pass());
  EXPECT_EQ(git(work, {"rev-parse", "feat~1"}), git(work, {"rev-parse", "main"})) << "rebased onto main";
  EXPECT_EQ(intents().back(), "resumed");
}

// A file of its own in the way where main stands in another worktree stops
// the landing by itself in the landing's words; cleared there, the stream
// goes on at the next pass, as it does once its own checkout is put right.
TEST_F(AutolandTest, FilesInTheWayWhereMainIsHeldAreWaitedForAndThenLanded) {
  make("main");
  commit_file(work, "base.txt", "from feat\n", "feat changes base");
  watch();
  git(work, {"worktree", "add", "-q", (root / "held").string(), "main"});
  const fs::path held = fs::canonical(root / "held");
  write_file(held / "base.txt", "mine\n");
  const std::string before = git(work, {"rev-parse", "main"});
  wish();
  EXPECT_TRUE(run_pass());
  EXPECT_EQ(intents().back(),
            "stuck: main is checked out in " + held.string() +
                ", where landing would overwrite base.txt, which is not committed there, so nothing landed. Commit "
                "it or put it aside there first, or switch that checkout to another branch.");
  EXPECT_EQ(git(work, {"rev-parse", "main"}), before);
  EXPECT_FALSE(run_pass()) << "the same reason again";

  git(held, {"checkout", "-q", "HEAD", "--", "base.txt"});
  EXPECT_TRUE(run_pass());
  const std::string head = git(work, {"rev-parse", "feat"});
  EXPECT_EQ(git(work, {"rev-parse", "main"}), head);
  EXPECT_EQ(git(held, {"status", "--porcelain"}), "");
  EXPECT_EQ(intents().back(), "landed " + head.substr(0, 7));
}

TEST_F(AutolandTest, ALandingSkillsTurnIsStartedAndItsStateDecides) {
  make("main", "[review]\napprovals = 0\n\n[land]\nskill = \"ship-it\"\n");
  wish();
  EXPECT_TRUE(run_pass());
  EXPECT_EQ(agents.started, std::vector<std::string>{stream}) << "the landing job went to the agent";
  EXPECT_EQ(intents(), std::vector<std::string>{"on"});

  const std::string head = git(work, {"rev-parse", "feat"});
  struct Report {
    std::string verdict, summary;
    bool needs_author;
    std::string recorded;  // the newest intent afterwards
  };
  const std::vector<Report> table = {
      {"pending", "Merge the pull request.", true, "stuck: Merge the pull request."},
      {"pending", "", true, "stuck: Its landing waits for you: the stream's agent says what for in its last turn."},
      {"pass", "merged", false, "resumed"},
      {"pending", "Approve it.", true, "stuck: Approve it."},
      {"fail", "the build broke", false, "stuck: Approve it."},
      {"pending", "building", false, "resumed"},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.verdict + " " + r.summary);
    testing::ok(engine->seal(stream, model::GateResult{"landing", head, r.verdict, r.summary, std::nullopt, std::nullopt,
                                                       std::nullopt, r.needs_author},
                             testing::new_txn(), ++now));
    clock += 61s;
    (void)run_pass();
    EXPECT_EQ(intents().back(), r.recorded);
  }
  EXPECT_EQ(agents.started.size(), 1u) << "no second landing while one is in hand";
}

// The landing turn commits on the branch (a rebase, a version), so the
// reviewed head moves: that is the turn's own doing, not a reason to ask
// for another landing at the next pass, and a long turn's minute runs from
// its end. Once the minute is over the landing is asked for again.
TEST_F(AutolandTest, ALandingTurnThatMovesTheHeadIsNotFollowedByAnotherAtOnce) {
  make("main", "[review]\napprovals = 0\n\n[land]\nskill = \"ship-it\"\n");
  wish();
  EXPECT_TRUE(run_pass());
  ASSERT_EQ(agents.started.size(), 1u);

  agents.busy = true;
  clock += 90s;
  EXPECT_FALSE(run_pass()) << "the turn is at work";
  commit_file(work, "b.txt", "b\n", "the landing turn's commit");
  watch();
  agents.busy = false;
  const std::string head = git(work, {"rev-parse", "feat"});
  ASSERT_EQ(review::review_status(*engine, stream, now)->head->head, head);

  clock += 20s;
  EXPECT_FALSE(run_pass());
  EXPECT_EQ(agents.started.size(), 1u) << "no second landing right after the turn";
  clock += 41s;
  (void)run_pass();
  EXPECT_EQ(agents.started.size(), 2u) << "asked for again after the minute";
}

TEST(Sentence, ReviewPrefixCapitalAndFullStop) {
  EXPECT_EQ(sentence("review: the policy has no check x"), "The policy has no check x.");
  EXPECT_EQ(sentence("done!"), "Done!");
  EXPECT_EQ(sentence("\u00dfig?"), "SSig?");
  EXPECT_EQ(outcome_of_error(CoreError::refused("cannot reach origin: down")).kind, LandStep::Kind::Unreachable);
  EXPECT_EQ(outcome_of_error(CoreError::git("cannot reach x")).text, "Git: cannot reach x.");
}

// A reason that starts with the stream's branch or target names it as git
// does; only a word that merely begins like one is a sentence's first word.
TEST(Sentence, BranchNamesKeepTheirCase) {
  const std::vector<std::string> names{"feat", "main"};
  for (const auto& [text, said] : std::vector<std::pair<std::string, std::string>>{
           {"main is checked out in /w, so nothing landed", "main is checked out in /w, so nothing landed."},
           {"feat was not rebased onto main, so nothing landed.", "feat was not rebased onto main, so nothing landed."},
           {"feat: the branch is gone", "feat: the branch is gone."},
           {"mainline moved", "Mainline moved."},
           {"the policy has no check x", "The policy has no check x."},
       })
    EXPECT_EQ(sentence(text, names), said) << text;
  EXPECT_EQ(sentence("main is checked out"), "Main is checked out.") << "no names given";
  EXPECT_EQ(outcome_of_error(CoreError::refused("main moved"), names).text, "main moved.");
}

}  // namespace
}  // namespace cv::core::autoland
