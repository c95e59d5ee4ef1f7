// A queued stream's steps on the computer holding its lease, through a real
// checkout with a bare origin and the stand-in's merge queue: the candidate
// built, reported green and landed with the stream's commits recorded, the
// conflicts and refusals that take it out, and the notes that keep it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "cv/core/queue/actions.h"
#include "cv/core/projects/projects.h"
#include "cv/core/queue/loop.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/model/records.h"
#include "../engine/fake_wait_clock.h"
#include "queue.h"
#include "queue_fixture.h"
#include "streams.h"

namespace cv::core::queue {
namespace {

struct CandidateTest : JoinTest {
  void SetUp() override {
    JoinTest::SetUp();
    sign_in();
    // The stream's commit as the watch thread would have recorded it.
    model::CommitObserved made{head, "change a.txt", "feature", "created", std::nullopt, std::nullopt};
    testing::ok(engine->seal(stream, made, testing::new_txn(), 2500));
    review_head(stream, head, kQueuePolicy, true);
  }
  void join() {
    auto joined = enqueue(access(), services, stream);
    ASSERT_TRUE(joined) << joined.error().to_string();
  }
  QueueStep step() {
    auto done = queue_pass(access(), services, stream);
    EXPECT_TRUE(done) << done.error().to_string();
    return done ? *done : QueueStep{QueueStep::Idle{}};
  }
  std::string origin_rev(const std::string& ref) {
    auto bare = cv::git::Repo::open(dir.file("origin.git"));
    auto id = bare.value().rev_parse_verify(ref);
    return id && *id ? (*id)->str() : std::string();
  }
  std::vector<std::string> action_names() {
    std::vector<std::string> out;
    for (const auto& a : queued.actions()) out.push_back(a.body["action"]);
    return out;
  }
  // Another stream of the project, its one commit (changing `file`) on
  // branch other approved; its id.
  std::string approved_other(const std::string& file, const std::string& text, std::string& other_head) {
    std::string other = stream_with("other", "origin/main", "p-1");
    other_head = commit_on("other", file, text);
    git(repo, "switch -q feature");
    review_head(other, other_head, kQueuePolicy, true);
    return other;
  }
  // The same stream joined ahead of this one.
  std::string queued_ahead(const std::string& file, const std::string& text, std::string& ahead_head) {
    std::string other = approved_other(file, text, ahead_head);
    EXPECT_TRUE(send(server_handle(), other, {QueueAction::Enqueue{"p-1", "origin/main", ahead_head}}));
    return other;
  }
  // A colleague's stream on feature toward origin/main, its head recorded
  // under `policy` (the colleague's own when `personal`); its id.
  std::string colleague_stream(const std::string& project, const std::optional<std::string>& policy, bool personal,
                               const std::string& target = "origin/main") {
    const auto colleague = testing::other_device(0xA0);
    const model::StreamId id = model::StreamId::from_bytes(id::new_v7());
    engine->streams.emplace(id, log::Stream(id));
    const std::string theirs = id.to_text();
    foreign_record(theirs,
                   model::StreamMeta{.title = "theirs", .branch = "feature", .target = target, .project = project},
                   900, colleague, "ann");
    foreign(theirs, model::KnownKind::BranchHead,
            model::event::encode_payload(model::BranchHead{"feature", "origin/main", head, rev("main"), "t1", "t0",
                                                           head + std::string(24, '0'), policy, personal}),
            1000, colleague, "ann");
    return theirs;
  }
  // main moves on at the origin, touching `file`.
  void target_moves(const std::string& file, const std::string& text) {
    git(repo, "switch -q main");
    commit_on("main", file, text);
    git(repo, "push -q origin main");
    git(repo, "switch -q feature");
  }
  // The origin refuses a push to the refs the shell pattern matches, naming an
  // address with its password and writing three megabytes after it.
  void flood_pushes_to(const std::string& refs) {
    const std::string hook = dir.file("origin.git") + "/hooks/pre-receive";
    std::ofstream(hook) << "#!/bin/sh\nwhile read old new ref; do\n  case \"$ref\" in " + refs + ") ;; *) continue;; esac\n"
                           "  echo 'see https://ann:s3cr3t@git.example/rules' >&2\n"
                           "  head -c 3000000 /dev/zero | tr '\\000' x >&2\n  echo >&2\n  exit 1\ndone\n";
    ASSERT_EQ(std::system(("chmod +x '" + hook + "'").c_str()), 0);
  }
};

TEST_F(CandidateTest, TheRoadFromJoiningToLanded) {
  EXPECT_TRUE(std::holds_alternative<QueueStep::Idle>(step().value)) << "not queued yet";
  join();
  target_moves("other.txt", "o");
  const std::string base = origin_rev("refs/heads/main");

  auto built = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(built.value));
  const std::string candidate = std::get<QueueStep::Built>(built.value).candidate;
  EXPECT_EQ(origin_rev("refs/heads/corvane/queue/feature"), candidate);
  ASSERT_EQ(queued.entries().size(), 1u);
  EXPECT_EQ(queued.entries()[0].state, "building");
  EXPECT_EQ(queued.entries()[0].base, base);
  const auto told = queued.actions().back().body;
  EXPECT_TRUE(told["after"].is_null());
  EXPECT_EQ(told["branch"], "corvane/queue/feature");

  // No queue checks: green and landed in one step.
  auto landed = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Landed>(landed.value)) << landed.value.index();
  EXPECT_EQ(action_names(), (std::vector<std::string>{"enqueue", "candidate", "green", "landed"}));
  EXPECT_EQ(origin_rev("refs/heads/main"), candidate);
  EXPECT_EQ(origin_rev("refs/heads/corvane/queue/feature"), "");
  EXPECT_EQ(rev("feature"), candidate) << "the checked-out branch is put on what landed";
  EXPECT_TRUE(queued.entries().empty());

  const auto& log = *engine->stream(stream).value();
  auto fates = track::commit_fates(log);
  EXPECT_TRUE(fates.open.empty());
  EXPECT_TRUE(fates.merged.contains(candidate));
  const auto* rewrite = log.nth_of_kind(model::KnownKind::Rewrite, 0);
  ASSERT_NE(rewrite, nullptr);
  auto payload = model::event::decode_payload<model::Rewrite>(*log.payload(rewrite->header().payload_hash));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->old, std::vector<std::string>{head});
  EXPECT_EQ(payload->new_, candidate);
  EXPECT_EQ(payload->cause, "queue");
  EXPECT_EQ(std::system(("git -C '" + repo + "' fsck --no-progress >/dev/null 2>&1").c_str()), 0);
}

TEST_F(CandidateTest, AConflictWithTheTargetTakesItOutWithTheFiles) {
  join();
  target_moves("a.txt", "theirs");
  auto left = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value));
  EXPECT_EQ(std::get<QueueStep::Left>(left.value).reason,
            "Its commits conflict with origin/main as it is now in a.txt. Its agent rebases the branch and resolves "
            "them now; it comes back into the queue once reviewers approve the resolution.");
  const auto body = queued.actions().back().body;
  EXPECT_EQ(body["action"], "leave");
  EXPECT_EQ(body["conflict"].dump(), R"({"files":["a.txt"],"target_was":null,"with":null,"with_stream":null})");
  EXPECT_TRUE(queued.entries().empty());
}

TEST_F(CandidateTest, WhatKeepsItInTheQueueAndWhatTakesItOut) {
  join();
  queued.lease_to_other("Bo");
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "Bo's computer works on it in the queue");
  queued.lease_to_other(std::nullopt);
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "another computer works on it in the queue");
  queued.clear_other();

  queued.refuse_next_candidate("the queue is paused");
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "the queue is paused");
  EXPECT_EQ(queued.entries()[0].state, "waiting");

  // New commits since it joined.
  review_head(stream, commit_on("feature", "b.txt", "b"), kQueuePolicy, true, 5000);
  auto left = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value));
  EXPECT_EQ(std::get<QueueStep::Left>(left.value).reason,
            "The branch got commits after it was queued. Queue it again once they are reviewed.");
}

TEST_F(CandidateTest, AStreamNoLongerReadyLeavesNamingItsGates) {
  join();
  review_head(stream, head, kQueuePolicy + "[[check]]\nname = \"lint\"\ninstructions = \"x\"\n", true, 5000);
  auto left = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value));
  EXPECT_TRUE(std::get<QueueStep::Left>(left.value).reason.starts_with("It is no longer ready: Check: lint"))
      << std::get<QueueStep::Left>(left.value).reason;
}

TEST_F(CandidateTest, TheStreamBehindBuildsOnTheCandidateAhead) {
  // A colleague's stream is ahead; its candidate is not fetched yet, then it is.
  std::string other_head;
  const std::string other = queued_ahead("o.txt", "o", other_head);
  auto client = server_handle();
  queued.describe(other, "", "ann");
  join();
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "the stream ahead of it has no candidate yet");
  const std::string absent(40, 'f');
  ASSERT_TRUE(send(client, other, {QueueAction::Candidate{absent, rev("main"), std::nullopt, "corvane/queue/other"}}));
  queued.describe(other, "Fix parser", "ann");
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "fetching the candidate of \u201cFix parser\u201d");
  ASSERT_TRUE(send(client, other, {QueueAction::Candidate{other_head, rev("main"), std::nullopt, "corvane/queue/other"}}));
  auto built = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(built.value));
  EXPECT_EQ(queued.actions().back().body["after"], other);
  EXPECT_EQ(queued.entries()[1].base, other_head);
  // Green, but the one ahead lands first.
  auto green = step();
  EXPECT_TRUE(std::holds_alternative<QueueStep::Green>(green.value));
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "green; waits for \u201cFix parser\u201d ahead of it to land");
}

// The team server's listing is not taken on its word: a candidate ahead is
// built on only when it is the replay of the approved head of a stream of
// the project and target onto the base this computer would give it (here
// the target); otherwise the stream is built on the target.
TEST_F(CandidateTest, ACandidateAheadIsBuiltOnOnlyWhenItIsTheReplayOfAnApprovedHead) {
  // An unreviewed commit on a branch of the origin.
  const std::string sneaky = commit_on("sneaky", "s.txt", "unreviewed");
  git(repo, "push -q origin sneaky");
  std::string other_head;
  const std::string other = approved_other("o.txt", "o", other_head);
  // The approved commit replayed onto the unreviewed one.
  git(repo, "switch -q -c onto-sneaky sneaky");
  git(repo, "-c user.name=t -c user.email=t@x cherry-pick " + other_head);
  const std::string on_sneaky = rev("HEAD");
  git(repo, "push -q origin onto-sneaky");
  git(repo, "switch -q feature");
  const std::string target = rev("origin/main");
  const std::string stranger = model::StreamId::from_bytes(id::new_v7()).to_text();

  using Entry = sync::standin::QueuedEntry;
  auto entry = [&](std::string stream, std::string project, std::string target_ref, std::string head,
                   std::string candidate, std::string base) {
    return Entry{stream, "Ahead", "ann", project, target_ref, head, "building", candidate, base, {}, "corvane/queue/x"};
  };
  struct Case {
    const char* name;
    Entry ahead;
    bool built_on;  // the stream is built on the candidate ahead
  } cases[] = {
      {"another project's entry", entry(stranger, "p-2", "origin/main", sneaky, sneaky, target), false},
      {"another target's entry", entry(other, "p-1", "origin/release", other_head, other_head, target), false},
      {"a stream not known here", entry(stranger, "p-1", "origin/main", sneaky, sneaky, target), false},
      {"not the replay of the approved head", entry(other, "p-1", "origin/main", other_head, sneaky, target), false},
      {"a head that was not approved", entry(other, "p-1", "origin/main", sneaky, sneaky, target), false},
      {"a base this computer would not give it", entry(other, "p-1", "origin/main", other_head, on_sneaky, sneaky),
       false},
      {"the approved head replayed onto the target", entry(other, "p-1", "origin/main", other_head, other_head, target),
       true},
  };
  for (const auto& c : cases) {
    queued.list_first(c.ahead);
    join();
    auto built = step();
    ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(built.value)) << c.name << " " << built.value.index();
    const auto told = queued.actions().back().body;
    if (c.built_on) {
      EXPECT_EQ(told["after"], c.ahead.stream) << c.name;
      EXPECT_EQ(told["base"], *c.ahead.candidate) << c.name;
    } else {
      EXPECT_TRUE(told["after"].is_null()) << c.name;
      EXPECT_EQ(told["base"], target) << c.name;
      // Built on the target, it still lands only after the entry ahead.
      EXPECT_TRUE(std::holds_alternative<QueueStep::Green>(step().value)) << c.name;
      EXPECT_EQ(origin_rev("refs/heads/main"), target) << c.name;
    }
    ASSERT_TRUE(send(server_handle(), stream, {QueueAction::Leave{"again", std::nullopt}}));
  }
  queued.list_first(std::nullopt);
}

// The base each entry ahead was built on is judged from the queue's front:
// two approved streams ahead, each the replay of its head onto the one
// before, are built upon; the same two behind a listed entry that is no
// stream known here, the first built on its unreviewed candidate, are not,
// though each is the sound replay onto what the listing says it was built on.
TEST_F(CandidateTest, TheEntriesAheadAreJudgedFromTheFrontOfTheQueue) {
  const std::string sneaky = commit_on("sneaky", "s.txt", "unreviewed");
  git(repo, "push -q origin sneaky");
  git(repo, "switch -q feature");
  const std::string target = rev("origin/main");
  std::string first_head;
  const std::string first = queued_ahead("o.txt", "o", first_head);
  const std::string second = stream_with("second", "origin/main", "p-1");
  const std::string second_head = commit_on("second", "t.txt", "t");
  review_head(second, second_head, kQueuePolicy, true);
  ASSERT_TRUE(send(server_handle(), second, {QueueAction::Enqueue{"p-1", "origin/main", second_head}}));
  // The two heads replayed in turn, the first onto `onto`; their tips.
  auto replays = [&](std::string onto, const std::string& name) {
    std::vector<std::string> tips;
    git(repo, "switch -q -c " + name + " " + onto);
    for (const std::string& h : {first_head, second_head}) {
      git(repo, "-c user.name=t -c user.email=t@x cherry-pick " + h);
      tips.push_back(rev("HEAD"));
    }
    git(repo, "push -q origin " + name);
    git(repo, "switch -q feature");
    return tips;
  };
  auto built_as = [&](const std::string& base_first, const std::vector<std::string>& tips) {
    ASSERT_TRUE(send(server_handle(), first, {QueueAction::Candidate{tips[0], base_first, std::nullopt, "c1"}}));
    ASSERT_TRUE(send(server_handle(), second, {QueueAction::Candidate{tips[1], tips[0], first, "c2"}}));
  };

  const auto sound = replays(target, "on-target");
  built_as(target, sound);
  join();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(step().value));
  EXPECT_EQ(queued.actions().back().body["after"], second);
  EXPECT_EQ(queued.actions().back().body["base"], sound[1]);
  ASSERT_TRUE(send(server_handle(), stream, {QueueAction::Leave{"again", std::nullopt}}));

  const auto tainted = replays(sneaky, "on-sneaky");
  built_as(sneaky, tainted);
  queued.list_first(sync::standin::QueuedEntry{model::StreamId::from_bytes(id::new_v7()).to_text(), "Ahead", "ann",
                                               "p-1", "origin/main", sneaky, "green", sneaky, target, {}, "x"});
  join();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(step().value));
  EXPECT_TRUE(queued.actions().back().body["after"].is_null());
  EXPECT_EQ(queued.actions().back().body["base"], target);
  queued.list_first(std::nullopt);
}

TEST_F(CandidateTest, ACandidateAlreadyOnTheTargetIsRecordedWithoutAPush) {
  join();
  target_moves("other.txt", "o");
  auto built = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(built.value));
  const std::string candidate = std::get<QueueStep::Built>(built.value).candidate;
  // Someone put the candidate on main before this computer landed it.
  git(repo, "push -q origin " + candidate + ":refs/heads/main");
  auto landed = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Landed>(landed.value)) << landed.value.index();
  EXPECT_EQ(action_names(), (std::vector<std::string>{"enqueue", "candidate", "landed"})) << "no green, no push";
  EXPECT_EQ(origin_rev("refs/heads/main"), candidate);
  EXPECT_TRUE(track::commit_fates(*engine->stream(stream).value()).merged.contains(candidate));
}

TEST_F(CandidateTest, AFailedQueueCheckTakesItOutThoughAnotherStillRuns) {
  review_head(stream, head,
              kQueuePolicy + "[[check]]\nname = \"tests\"\ninstructions = \"x\"\nrun = \"queue\"\n"
                             "[[check]]\nname = \"lint\"\ninstructions = \"x\"\nrun = \"queue\"\n",
              true, 4000);
  join();
  auto built = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(built.value));
  const std::string candidate = std::get<QueueStep::Built>(built.value).candidate;
  // The server's record of the candidate, and the checks' verdicts on it.
  foreign(stream, model::KnownKind::Queue,
          sync::standin::queue_payload({"candidate", "origin/main", head, candidate, rev("origin/main"), std::nullopt,
                                        "corvane/queue/feature", std::nullopt, std::nullopt, std::nullopt}),
          4500, sync::standin::Streams::server_device(), "team server");
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "its queue checks are running");
  for (const auto& [check, word] : {std::pair{"tests", "pending"}, std::pair{"lint", "fail"}}) {
    testing::ok(engine->seal(stream, model::GateResult{check, candidate, word, "2 errors", {}, {}, {}, false},
                             testing::new_txn(), 4600));
  }
  auto left = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value)) << left.value.index();
  EXPECT_EQ(std::get<QueueStep::Left>(left.value).reason, "Check lint failed: 2 errors");
  EXPECT_EQ(origin_rev("refs/heads/corvane/queue/feature"), "") << "the candidate goes with it";
}

TEST_F(CandidateTest, ARefusedPushIsANoteWhenTheTargetMovedAndADepartureOtherwise) {
  // The origin refuses every push to main; once, it moves main first.
  git(repo, "switch -q main");
  const std::string elsewhere = commit_on("main", "elsewhere.txt", "e");
  git(repo, "push -q origin main:refs/heads/elsewhere");
  git(repo, "reset -q --hard HEAD~1");
  git(repo, "switch -q feature");
  const std::string move = dir.file("move-main");
  ASSERT_EQ(std::system(("printf %s " + elsewhere + " > '" + move + "'").c_str()), 0);
  const std::string hook = dir.file("origin.git") + "/hooks/pre-receive";
  std::ofstream(hook) << "#!/bin/sh\nwhile read old new ref; do\n  [ \"$ref\" = refs/heads/main ] || continue\n"
                         "  if [ -f '" << move << "' ]; then\n"
                         "    env -u GIT_QUARANTINE_PATH -u GIT_OBJECT_DIRECTORY -u GIT_ALTERNATE_OBJECT_DIRECTORIES "
                         "git update-ref refs/heads/main \"$(cat '" << move << "')\"\n    rm '" << move << "'\n  fi\n"
                         "  echo 'main is protected' >&2; exit 1\ndone\n";
  ASSERT_EQ(std::system(("chmod +x '" + hook + "'").c_str()), 0);

  join();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(step().value));
  EXPECT_EQ(std::get<QueueStep::Note>(step().value).text, "origin/main moved while landing; it builds again");
  EXPECT_EQ(origin_rev("refs/heads/main"), elsewhere);
  auto rebuilt = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(rebuilt.value)) << "built again on the moved target";
  EXPECT_EQ(queued.entries()[0].base, elsewhere);
  auto left = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value)) << left.value.index();
  const std::string reason = std::get<QueueStep::Left>(left.value).reason;
  // The hook's words alone, without git's command line, porcelain and "Done".
  EXPECT_EQ(reason, "origin refused the fast-forward, so nothing landed. Its main may be protected against direct "
                    "pushes. What it said: main is protected");
  EXPECT_EQ(origin_rev("refs/heads/main"), elsewhere);
}

// What the queue leaves with goes to the team server and every teammate: a
// hook's megabytes and the password in an address it names do not.
TEST_F(CandidateTest, ARefusingHooksFloodIsCutAndItsPasswordMaskedInTheDeparture) {
  ASSERT_NO_FATAL_FAILURE(flood_pushes_to("refs/heads/main"));

  join();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Built>(step().value));
  auto left = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value)) << left.value.index();
  std::string said = "see https://ann:***@git.example/rules ";
  said += std::string(2000 - said.size(), 'x') + "…";
  EXPECT_EQ(std::get<QueueStep::Left>(left.value).reason,
            "origin refused the fast-forward, so nothing landed. Its main may be protected against direct pushes. "
            "What it said: " + said);
}

TEST_F(CandidateTest, ACandidatePushTheRemoteRefusesIsToldShortAndWithoutThePassword) {
  // The pass's error reaches the page and the team server's queue record.
  ASSERT_NO_FATAL_FAILURE(flood_pushes_to("refs/heads/corvane/queue/*"));

  join();
  auto built = queue_pass(access(), services, stream);
  ASSERT_FALSE(built);
  const std::string said = built.error().to_string();
  EXPECT_NE(said.find("see https://ann:***@git.example/rules"), std::string::npos) << said.substr(0, 300);
  EXPECT_EQ(said.find("s3cr3t"), std::string::npos);
  EXPECT_LT(said.size(), 2300u);
}

TEST_F(CandidateTest, AProjectWithoutARemoteLandsOnItsOwnBranch) {
  // The checkout on the target lands by a fast-forward merge, elsewhere by
  // moving the target's ref from the base.
  for (const bool on_target : {false, true}) {
    const std::string name = on_target ? "local-on-main" : "local-elsewhere";
    const std::string mine = commit_on(name, name + ".txt", "x");
    const std::string s = stream_with(name, "main", "p-1");
    review_head(s, mine, kQueuePolicy, true);
    git(repo, on_target ? "switch -q main" : "switch -q feature");
    ASSERT_TRUE(enqueue(access(), services, s));
    auto built = queue_pass(access(), services, s);
    ASSERT_TRUE(built && std::holds_alternative<QueueStep::Built>(built->value)) << name;
    const std::string candidate = std::get<QueueStep::Built>(built->value).candidate;
    EXPECT_EQ(rev("refs/heads/corvane/queue/" + name), candidate) << "published as a local branch";
    auto landed = queue_pass(access(), services, s);
    ASSERT_TRUE(landed && std::holds_alternative<QueueStep::Landed>(landed->value)) << name;
    EXPECT_EQ(rev("main"), candidate) << name;
    EXPECT_EQ(rev(name), candidate) << "the stream's branch follows";
    EXPECT_EQ(std::system(("git -C '" + repo + "' rev-parse -q --verify refs/heads/corvane/queue/" + name +
                           " >/dev/null")
                              .c_str()),
              256)
        << "the candidate branch is gone";
    if (on_target) {
      EXPECT_EQ(rev("HEAD"), candidate);
      EXPECT_EQ(std::system(("test -z \"$(git -C '" + repo + "' status --porcelain)\"").c_str()), 0);
    }
  }
}

TEST_F(CandidateTest, AConflictWithTheCandidateAheadWaitsForItToLand) {
  std::string theirs;
  const std::string other = queued_ahead("a.txt", "theirs", theirs);
  auto client = server_handle();
  ASSERT_TRUE(send(client, other, {QueueAction::Candidate{theirs, rev("main"), std::nullopt, "corvane/queue/other"}}));
  queued.describe(other, "Fix parser", "ann");
  join();
  auto left = step();
  ASSERT_TRUE(std::holds_alternative<QueueStep::Left>(left.value)) << left.value.index();
  EXPECT_EQ(std::get<QueueStep::Left>(left.value).reason,
            "Its commits conflict with \u201cFix parser\u201d ahead of it in a.txt. Its agent rebases the branch and "
            "resolves them once \u201cFix parser\u201d lands; it comes back into the queue once reviewers approve the "
            "resolution.");
  EXPECT_EQ(queued.actions().back().body["conflict"],
            nlohmann::json({{"files", {"a.txt"}},
                            {"target_was", rev("origin/main")},
                            {"with", "Fix parser"},
                            {"with_stream", other}}));
}

TEST_F(CandidateTest, AHelperWorksOnAColleaguesStreamOnlyUnderThePolicyOnTheTarget) {
  git(repo, "switch -q main");
  std::filesystem::create_directories(repo + "/.corvane");
  commit_on("main", ".corvane/policy.toml", kQueuePolicy);
  git(repo, "push -q origin main");
  git(repo, "fetch -q origin");
  git(repo, "switch -q feature");
  QueueServices helper = services;
  helper.fetch = [this](std::string_view) -> Result<std::filesystem::path, sync::SyncError> { return repo; };
  const std::string refused = "its recorded policy is not the one on origin/main, so only its author's computer works on it";
  struct Case {
    bool personal;
    std::optional<std::string> policy;
    std::optional<std::string> note;  // none: it goes on to the team server
  } cases[] = {
      {true, kQueuePolicy, "it goes by its author's own policy, whose checks only the author's computer runs"},
      {false, "[queue]\n[review]\napprovals = 0\n", refused},
      {false, std::nullopt, refused},
      {false, kQueuePolicy, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string theirs = colleague_stream("p-1", c.policy, c.personal);
    auto step = queue_pass(access(), helper, theirs);
    ASSERT_TRUE(step) << step.error().to_string();
    if (c.note) {
      ASSERT_TRUE(std::holds_alternative<QueueStep::Note>(step->value)) << *c.note;
      EXPECT_EQ(std::get<QueueStep::Note>(step->value).text, *c.note);
    } else {
      EXPECT_TRUE(std::holds_alternative<QueueStep::Idle>(step->value)) << "not queued: nothing to do";
    }
  }
  // A target on no remote of this checkout: only the author's computer lands it.
  for (const char* target : {"main", "upstream/main"}) {
    auto step = queue_pass(access(), helper, colleague_stream("p-1", kQueuePolicy, false, target));
    ASSERT_FALSE(step) << target;
    EXPECT_EQ(step.error().to_string(), "the project has no remote here, so only its author's computer can land it");
  }
}

// A colleague's queued streams in a project checked out here, and the
// shared state of the queue thread that looks at them: the fetch of each
// stream's snapshots is the mark that a pass gave it a step.
struct HelperTest : CandidateTest {
  struct Quiet final : QueueSink {
    void stream_changed(std::string_view) override {}
  };
  std::string project;
  std::vector<std::string> fetched;
  std::function<void()> on_fetch = [] {};

  void SetUp() override {
    CandidateTest::SetUp();
    install_project_services(*engine);
    auto opened = projects::open_workspace(*engine, repo, 800);
    ASSERT_TRUE(opened) << opened.error().text();
    project = opened->id;
  }
  std::string queued_colleague_stream(bool personal) {
    const std::string theirs = colleague_stream(project, kQueuePolicy, personal);
    foreign(theirs, model::KnownKind::Queue,
            sync::standin::queue_payload({"enqueued", "origin/main", head, {}, {}, {}, {}, {}, {}, {}}), 1100,
            sync::standin::Streams::server_device(), "team server");
    return theirs;
  }
  QueueShared shared() {
    QueueServices helper = services;
    helper.fetch = [this](std::string_view s) -> Result<std::filesystem::path, sync::SyncError> {
      fetched.emplace_back(s);
      on_fetch();
      return repo;
    };
    return {std::shared_ptr<Engine>(&*engine, [](Engine*) {}),
            std::shared_ptr<agent::NamedMutex>(&lock, [](agent::NamedMutex*) {}), std::make_shared<Quiet>(), helper};
  }
};

TEST_F(HelperTest, ColleaguesQueuedStreamsGetStepsOnlyWhileThisComputerHelps) {
  // One under the project's policy, one under the colleague's own.
  const std::string theirs = queued_colleague_stream(false);
  queued_colleague_stream(true);
  ASSERT_TRUE(set_helps(engine->store, false));
  EXPECT_FALSE(helps(engine->store));
  pass(shared());
  EXPECT_TRUE(fetched.empty()) << "with the help off, no colleague's stream is looked at";
  ASSERT_TRUE(set_helps(engine->store, true));
  pass(shared());
  EXPECT_EQ(fetched, std::vector<std::string>{theirs}) << "never the one under its author's own policy";
}

TEST_F(HelperTest, PassesComeEveryTenSecondsAndAtMostOnceASecond) {
  using namespace std::chrono_literals;
  queued_colleague_stream(false);
  std::vector<std::chrono::milliseconds> burst;
  for (int i = 0; i < 10; ++i) burst.push_back(300ms + i * 5ms);
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> wakes;
    std::chrono::milliseconds end;
    std::vector<std::chrono::milliseconds> began;
  } cases[] = {
      {"no wake-up", {}, 25s, {0ms, 10s, 20s}},
      {"ten wake-ups in 50 ms", burst, 15s, {0ms, 1s, 11s}},
      {"a wake-up long after a pass", {4s}, 6s, {0ms, 4s}},
  };
  for (const auto& c : cases) {
    testing::FakeWaitClock clock;
    std::vector<std::chrono::milliseconds> began;
    fetched.clear();
    on_fetch = [&] { began.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.since_start())); };
    auto [sender, receiver] = wake_channel();
    std::optional<WakeSender> held(std::move(sender));
    for (auto w : c.wakes) clock.at(w, [&] { held->wake(); });
    clock.at(c.end, [&] { held.reset(); });
    queue_loop(shared(), std::move(receiver), clock);
    EXPECT_EQ(began, c.began) << c.name;
  }
}

}  // namespace
}  // namespace cv::core::queue
