// Review with a team, end to end through two real programs (the author's
// and the reviewer's, each on a data folder of its own) signed in to the
// team server's stand-in, with one bare origin: the author's agent writes a
// file, the author commits and pushes from the Git page's commands, invites
// the reviewer with set_reviewers, the reviewer's program finds the stream
// and approves it, and the stream lands on the origin's main. The same road
// with policy checks the author's agent runs (one by itself once the
// stream is up for review, one by run_check), and with a queue check that
// the reviewer's computer runs with an agent while it lands the candidate.
// Once landed, the reviewer's question is refused by the author's computer,
// which says why on the stream.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cv/model/records.h"
#include "git_mirror.h"
#include "queue.h"
#include "serve_calls.h"
#include "standin.h"
#include "streams.h"
#include "support/git_work.h"
#include "support/temp_dir.h"
#include "team.h"
#include "team_programs.h"
#include "tool_agent.h"

#if CV_DESKTOP_WITH_ENGINE && CV_DESKTOP_WITH_CATALOG
namespace {

namespace fs = std::filesystem;
namespace standin = cv::sync::standin;
using cv::desktop::TempDir;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::ref_of;
using namespace cv::desktop::serve;

class TeamRoad : public ::testing::Test {
 protected:
  // The origin B.git, its main holding `policy`, and two clones: the
  // author's W and the reviewer's H.
  void make_origin(const std::string& policy) {
    make_team_origin(tmp_.path(), policy);
    work_ = fs::canonical(tmp_.path() / "W");
    theirs_ = fs::canonical(tmp_.path() / "H");
    write_tool_agent(script_);
  }

  // A program whose agents are the script agent, reporting checks passed.
  std::unique_ptr<ProgramPage> program(const std::string& name) { return team_program(tmp_.path(), name, script_); }

  void sign_in(Calls& c, const std::string& login) { sign_in_member(c, server.url(), login); }

  // Every step waits on another thread's pass of one program or the other.
  template <class Ok>
  static bool within(Ok ok) {
    return holds_within(std::chrono::minutes(2), ok);
  }

  // The author's road up to the reviewer's approval: a stream on a new
  // branch feat whose agent writes notes.txt, committed and pushed from the
  // Git page, its reviewer invited; the reviewer's program sees it among
  // the team's streams asking for its review, follows it and approves.
  // The stream's id, or "" after a failure.
  std::string reviewed_stream(Calls& on_a, Calls& on_b) {
    const std::string id = invited_stream(on_a);
    if (id.empty()) return id;
    sign_in(on_b, "bob");
    EXPECT_TRUE(on_b.call("open_workspace", {{"path", theirs_.string()}}).contains("ok"));
    json listed;
    EXPECT_TRUE(within([&] {
      listed = on_b.call("remote_streams")["ok"];
      for (const auto& s : listed)
        if (s["id"] == id) return s["review"] == "needs_you";
      return false;
    })) << shown(listed);
    EXPECT_EQ(on_b.call("follow_stream", {{"stream", id}})["ok"], nullptr);
    json st;
    EXPECT_TRUE(within([&] {
      st = on_b.call("review_status", {{"stream", id}})["ok"];
      return st["head"].is_object() && st["head"]["head"] == head_;
    })) << shown(st);
    json approved = on_b.call("review_stream", {{"stream", id}, {"verdict", "approve"}});
    EXPECT_TRUE(approved.contains("ok")) << shown(approved);
    return id;
  }

  // Waits for the author's land plan to be ready, then lands the stream:
  // the origin's main is its head.
  void land_once_ready(Calls& on_a, const std::string& id) {
    json plan;
    ASSERT_TRUE(within([&] {
      plan = on_a.call("land_plan", {{"stream", id}})["ok"];
      return plan.value("ready", false);
    })) << shown(plan);
    json landed = on_a.call("land_stream", {{"stream", id}, {"switchAfter", false}});
    ASSERT_TRUE(landed.contains("ok")) << shown(landed);
    EXPECT_EQ(ref_of(origin_, "refs/heads/main"), head_);
  }

  // The origin with `policy`, both programs, and the stream up to the
  // reviewer's approval.
  void start_road(const std::string& policy) {
    make_origin(policy);
    author_ = program("a");
    reviewer_ = program("b");
    ASSERT_TRUE(author_->ok() && reviewer_->ok());
    id_ = reviewed_stream(*author_->calls, *reviewer_->calls);
    ASSERT_FALSE(id_.empty());
  }

  std::string invited_stream(Calls& on_a) {
    sign_in(on_a, "ann");
    json started = on_a.call("start_stream", {{"workspace", work_.string()}, {"title", "Team notes"},
                                              {"start", "new-branch"}, {"branch", "feat"}, {"from", "main"}});
    EXPECT_TRUE(started.contains("ok")) << shown(started);
    if (!started.contains("ok")) return "";
    const std::string id = started["ok"]["id"];
    EXPECT_TRUE(on_a.call("set_agent", {{"stream", id}, {"agent", "own-tools"}}).contains("ok"));
    EXPECT_EQ(on_a.call("prompt_agent", {{"stream", id}, {"prompt", "write notes.txt what the team agreed"}})["ok"],
              nullptr);
    json finished = on_a.event("turn-finished", id);
    EXPECT_EQ(finished.value("changedFiles", 0), 1) << shown(finished);
    EXPECT_EQ(std::ifstream(work_ / "notes.txt").good(), true);

    json committed = on_a.call("git_commit", {{"workspace", work_.string()}, {"message", "Team notes"}, {"stream", id}});
    EXPECT_TRUE(committed.contains("ok")) << shown(committed);
    json pushed = on_a.call("git_push_repos", {{"workspace", work_.string()}, {"stream", id}});
    EXPECT_TRUE(pushed.contains("ok")) << shown(pushed);
    head_ = git(work_, {"rev-parse", "HEAD"});
    EXPECT_EQ(ref_of(origin_, "refs/heads/feat"), head_);
    EXPECT_TRUE(within([&] {
      json st = on_a.call("review_status", {{"stream", id}})["ok"];
      return st["head"].is_object() && st["head"]["head"] == head_;
    }));

    // Inviting Bob: one sync pass, the access change, and the stream up
    // for review.
    json invited = on_a.call("set_reviewers", {{"stream", id}, {"invite", {bob_.id}}, {"uninvite", json::array()}});
    EXPECT_EQ(invited, (json{{"id", on_a.last_id()}, {"ok", nullptr}})) << shown(invited);
    // Not up for review, the stream would never reach the reviewer: the
    // steps after it would only wait out their time.
    if (!invited.contains("ok")) return "";
    EXPECT_EQ(on_a.call("review_status", {{"stream", id}})["ok"]["inReview"], true);
    const auto changes = streams.access_changes();
    EXPECT_EQ(changes.size(), 1u);
    if (!changes.empty()) {
      EXPECT_EQ(json::parse(changes[0].substr(id.size() + 1)),
                (json{{"visibility", nullptr}, {"invite", {bob_.id}}, {"uninvite", json::array()}}));
    }
    return id;
  }

  // Whether the stream's teammate request was declined, with a note that
  // holds `why`.
  bool declined_with(Calls& c, const std::string& why) {
    std::string state, note;
    const json all = c.call("stream_events", {{"stream", id_}})["ok"];
    for (const auto& e : all) {
      if (e["kind"] == "agent_request") state = e["data"].value("state", "");
      if (e["kind"] == "chat") note = e.value("text", "") + e["data"].dump();
    }
    return state == "declined" && note.find(why) != std::string::npos;
  }

  // The data of the stream's teammate request as `c` shows it (its state,
  // and why it waits), or an empty object.
  json request_data(Calls& c) {
    json data = json::object();
    const json all = c.call("stream_events", {{"stream", id_}})["ok"];
    for (const auto& e : all)
      if (e["kind"] == "agent_request" && e["data"].is_object()) data = e["data"];
    return data;
  }

  // With the author's checkout on main, Bob asks a question on the stream,
  // and comes to read why it waits.
  void asks_off_the_branch() {
    git(work_, {"switch", "-q", "main"});
    ASSERT_TRUE(reviewer_->calls
                    ->call("post_request", {{"stream", id_}, {"intent", "question"}, {"text", "What changed?"}})
                    .contains("ok"));
    ASSERT_TRUE(within([&] { return request_data(*reviewer_->calls).value("waits", "") == kWaitsOnMain; }))
        << shown(request_data(*reviewer_->calls));
  }
  static constexpr const char* kWaitsOnMain = "ann's checkout is on main";

  // Bob asks a question on the stream; both computers come to read it
  // declined with `why`, the author's first.
  void asks_and_both_read_declined(const std::string& why) {
    Calls& on_a = *author_->calls;
    Calls& on_b = *reviewer_->calls;
    ASSERT_TRUE(on_b.call("post_request", {{"stream", id_}, {"intent", "question"}, {"text", "What changed?"}})
                    .contains("ok"));
    EXPECT_TRUE(holds_within(std::chrono::seconds(30), [&] { return declined_with(on_a, why); }))
        << shown(on_a.call("stream_events", {{"stream", id_}}));
    EXPECT_TRUE(holds_within(std::chrono::seconds(15), [&] { return declined_with(on_b, why); }))
        << shown(on_b.call("stream_events", {{"stream", id_}}));
  }

  // The programs go first: while they run their sync passes reach the
  // stand-in, whose routes call the team, streams and mirror below, which
  // would otherwise be gone before the server stops.
  void TearDown() override {
    author_.reset();
    reviewer_.reset();
  }

  TempDir tmp_;
  fs::path origin_ = tmp_.path() / "B.git";
  fs::path work_, theirs_;
  fs::path script_ = tmp_.path() / "tool-agent";
  std::string head_;
  std::unique_ptr<ProgramPage> author_, reviewer_;
  std::string id_;
  standin::StandIn server;
  standin::Team team{server};
  standin::Member ann_ = team.add("ann@example.org", "ann", "Ann", "pw-ann");
  standin::Member bob_ = team.add("bob@example.org", "bob", "Bob", "pw-bob");
  standin::Streams streams{server, [this](const standin::Request& r) { return team.who(r); }};
  standin::GitMirror mirror{server, [this](const standin::Request& r) { return team.who(r); }, tmp_.path() / "mirror"};
  standin::Queue queue{server, team, streams};
};

TEST_F(TeamRoad, AnInvitedReviewersApprovalLetsTheStreamLandOnTheOrigin) {
  make_origin("[review]\napprovals = 1\n");
  const std::string base = ref_of(origin_, "refs/heads/main");
  auto author = program("a");
  auto reviewer = program("b");
  ASSERT_TRUE(author->ok() && reviewer->ok());
  Calls& on_a = *author->calls;
  Calls& on_b = *reviewer->calls;
  // Signed out, the sync pass has no server to reach, and nothing is sent.
  EXPECT_EQ(on_a.call("set_reviewers", {{"stream", "x"}, {"invite", json::array()}, {"uninvite", json::array()}})["err"],
            "the team server is not set up");

  const std::string id = reviewed_stream(on_a, on_b);
  ASSERT_FALSE(id.empty());
  // The author's sync thread pushes the stream's snapshots to the team's
  // mirror after its pass, which nothing above waits for: the reviewer's
  // steps read only the stream's events.
  EXPECT_TRUE(within([&] { return !ref_of(mirror.repo(id), "refs/corvane/streams/" + id).empty(); }))
      << shown(on_a.call("sync_status"));
  // An uninvitation alone changes access and asks for no review again.
  ASSERT_EQ(on_a.call("set_reviewers", {{"stream", id}, {"invite", json::array()}, {"uninvite", {"nobody"}}})["ok"],
            nullptr);

  land_once_ready(on_a, id);
  EXPECT_EQ(git(origin_, {"merge-base", "--is-ancestor", base, "main"}), "");
  EXPECT_EQ(git(origin_, {"show", "main:notes.txt"}), "what the team agreed");
  git(origin_, {"fsck", "--no-progress"});
  git(work_, {"fsck", "--no-progress"});
}

// Once the stream landed, the author's agent takes no teammate's question:
// it would work on the target's files, here those of another branch the
// checkout went on to. The author's computer refuses it with the rule of
// the author's own composer, says why where the asker reads it and declines
// it; no turn runs and no move of that other branch is recorded.
TEST_F(TeamRoad, AQuestionOnALandedStreamIsRefusedAndTheAskerReadsWhy) {
  ASSERT_NO_FATAL_FAILURE(start_road("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  ASSERT_NO_FATAL_FAILURE(land_once_ready(on_a, id_));
  json rule;
  ASSERT_TRUE(within([&] {
    rule = on_a.call("prompt_refusal", {{"stream", id_}})["ok"];
    return rule.is_string() && rule.get<std::string>().starts_with("this stream has landed: ");
  })) << shown(rule);
  git(work_, {"switch", "-q", "-c", "other"});
  std::ofstream(work_ / "other.txt") << "other work\n";
  git(work_, {"add", "other.txt"});
  git(work_, {"commit", "-q", "-m", "Other work"});

  // Worded for the asker, who cannot do what the author's own rule says;
  // told within seconds.
  ASSERT_NO_FATAL_FAILURE(asks_and_both_read_declined(
      "bob's question could not be answered: this stream has landed, so its agent takes no more questions; post a "
      "note, or ask its author to start a new stream."));
  const json recorded = on_a.call("stream_events", {{"stream", id_}})["ok"];
  for (const auto& e : recorded) {
    EXPECT_NE(e["kind"], "head_moved") << shown(e);
    if (e["kind"] == "prompt") {
      EXPECT_FALSE(e["data"].contains("request") && !e["data"]["request"].is_null()) << shown(e);
    }
  }
}

// A teammate's question that reaches the author's computer while its
// checkout is on another branch waits; once the checkout is back on the
// stream's branch, with no other change to the stream, it is answered.
TEST_F(TeamRoad, AQuestionThatWaitedOffTheBranchIsAnsweredOnceTheCheckoutIsBack) {
  ASSERT_NO_FATAL_FAILURE(start_road("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  // The asker reads why it waits, and that it waits no more once taken up.
  ASSERT_NO_FATAL_FAILURE(asks_off_the_branch());
  // "asked" once the question is on the author's computer, "answered" once
  // a turn took it.
  auto state_on_a = [&] {
    std::string state;
    const json all = on_a.call("stream_events", {{"stream", id_}})["ok"];
    for (const auto& e : all) {
      if (e["kind"] == "agent_request" && state.empty()) state = "asked";
      if (e["kind"] == "prompt" && e["data"].contains("request") && !e["data"]["request"].is_null()) state = "answered";
    }
    return state;
  };
  ASSERT_TRUE(within([&] { return state_on_a() == "asked"; })) << shown(on_a.call("stream_events", {{"stream", id_}}));
  // The agent would read main's files: it has not been asked.
  EXPECT_EQ(on_a.call("prompt_refusal", {{"stream", id_}})["ok"].is_string(), true);
  auto request_on_b = [&] { return request_data(on_b); };

  git(work_, {"switch", "-q", "feat"});
  // Taken up within seconds: the time left of the test's own.
  EXPECT_TRUE(holds_within(std::chrono::seconds(30), [&] { return state_on_a() == "answered"; }))
      << shown(on_a.call("stream_events", {{"stream", id_}}));
  EXPECT_TRUE(within([&] {
    const json data = request_on_b();
    return data.value("state", "") == "answered" && !data.contains("waits");
  })) << shown(request_on_b());
}

// Only the stream's author says no to a question, why it waits, or that
// her agent answered it: any such record from another writer (here sealed
// under bob on a computer of his, reaching both through the team server) is
// passed over on both computers, which still read the author's words and
// show the forged answer as passed over, and the question is answered once
// her checkout is back.
TEST_F(TeamRoad, ADeclineWaitOrAnswerFromAnotherWriterIsPassedOver) {
  ASSERT_NO_FATAL_FAILURE(start_road("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  ASSERT_NO_FATAL_FAILURE(asks_off_the_branch());
  auto request_on = [&](Calls& c) { return request_data(c); };
  const std::string request = request_on(on_b)["requestId"];

  cv::model::Uuid u{};
  u.fill(0xB0);
  for (const char* op : {"wait", "decline"}) {
    cv::model::AgentRequest forged;
    forged.request_id = request;
    forged.op = op;
    forged.text = "ann's checkout is gone";
    streams.seal_as(id_, cv::model::KnownKind::AgentRequest, cv::model::event::encode_payload(forged),
                    cv::model::DeviceId::from_bytes(u), "bob");
  }
  cv::model::Prompt answer;
  answer.turn_id = "forged-turn";
  answer.text = "answered, says bob";
  answer.request = request;
  streams.seal_as(id_, cv::model::KnownKind::Prompt, cv::model::event::encode_payload(answer),
                  cv::model::DeviceId::from_bytes(u), "bob");
  // A note after them: a computer showing it holds them too.
  ASSERT_TRUE(on_b.call("post_chat", {{"stream", id_}, {"body", "after the forged ones"}}).contains("ok"));
  for (Calls* c : {&on_a, &on_b}) {
    SCOPED_TRACE(c == &on_a ? "the author's" : "the asker's");
    EXPECT_TRUE(within([&] {
      const json all = c->call("stream_events", {{"stream", id_}})["ok"];
      return std::any_of(all.begin(), all.end(), [](const json& e) {
        return e["kind"] == "chat" && e.value("text", "") == "after the forged ones";
      });
    }));
    const json data = request_on(*c);
    EXPECT_EQ(data.value("state", ""), "pending") << shown(data);
    EXPECT_EQ(data.value("waits", ""), kWaitsOnMain) << shown(data);
    // The forged answer is shown as passed over.
    const json all = c->call("stream_events", {{"stream", id_}})["ok"];
    const auto forged = std::find_if(all.begin(), all.end(), [](const json& e) {
      return e["kind"] == "prompt" && e.value("text", "") == "answered, says bob";
    });
    ASSERT_NE(forged, all.end());
    EXPECT_EQ((*forged)["data"].value("passedOver", false), true) << forged->dump();
  }

  git(work_, {"switch", "-q", "feat"});
  EXPECT_TRUE(within([&] { return request_on(on_b).value("state", "") == "answered"; })) << shown(request_on(on_b));
}


// Ann's second computer, signed in as her and following the stream with the
// checkout at the same path, leaves a teammate's questions to the computer
// the stream was made on: one answer each, no note of its own, whether the
// question waited for the checkout or both hear of it at once.
TEST_F(TeamRoad, OnlyTheComputerTheStreamWasMadeOnTakesUpAQuestion) {
  ASSERT_NO_FATAL_FAILURE(start_road("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  auto second = program("a2");
  ASSERT_TRUE(second->ok());
  Calls& on_a2 = *second->calls;
  sign_in(on_a2, "ann");
  ASSERT_TRUE(on_a2.call("open_workspace", {{"path", work_.string()}}).contains("ok"));
  ASSERT_EQ(on_a2.call("follow_stream", {{"stream", id_}})["ok"], nullptr);
  ASSERT_TRUE(within([&] { return on_a2.call("review_status", {{"stream", id_}})["ok"]["head"].is_object(); }));
  ASSERT_NO_FATAL_FAILURE(asks_off_the_branch());
  ASSERT_TRUE(within([&] { return request_data(on_a2).value("waits", "") == kWaitsOnMain; }));
  // Sent from the second computer, it is refused there.
  const std::string request = request_data(on_a2)["requestId"];
  EXPECT_EQ(on_a2.call("send_request", {{"stream", id_}, {"request", request}}).value("err", ""),
            "send it to the agent on the computer this stream was made on: an answer from another computer does not "
            "count");

  git(work_, {"switch", "-q", "feat"});
  ASSERT_TRUE(within([&] { return request_data(on_a).value("state", "") == "answered"; }))
      << shown(request_data(on_a));
  // Asked while the checkout is on its branch, both hear of it at once.
  ASSERT_TRUE(reviewer_->calls
                  ->call("post_request", {{"stream", id_}, {"intent", "question"}, {"text", "And why?"}})
                  .contains("ok"));
  ASSERT_TRUE(within([&] {
    const json data = request_data(on_a);
    return data.value("requestId", "") != request && data.value("state", "") == "answered";
  })) << shown(request_data(on_a));
  // Time for a second computer's answer or note to come through.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  for (Calls* c : {&on_a, &on_a2}) {
    SCOPED_TRACE(c == &on_a ? "the computer it was made on" : "her second computer");
    int answers = 0, notes = 0;
    const json all = c->call("stream_events", {{"stream", id_}})["ok"];
    for (const auto& e : all) {
      if (e["kind"] == "prompt" && e["data"].contains("request") && !e["data"]["request"].is_null()) ++answers;
      if (e["kind"] == "chat" && e.value("text", "").find("could not be answered") != std::string::npos) ++notes;
    }
    EXPECT_EQ(answers, 2) << shown(all);
    EXPECT_EQ(notes, 0);
  }
  second.reset();
}

// A question asked while the author was signed out waits on the server: her
// sign-in brings it to her page at once, also while the push of her
// snapshots made meanwhile hangs (it comes last in the pass).
TEST_F(TeamRoad, AQuestionAskedWhileTheAuthorWasSignedOutComesAtHerSignIn) {
  ASSERT_NO_FATAL_FAILURE(start_road("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  const auto asked_on = [&](Calls& c) {
    const json all = c.call("stream_events", {{"stream", id_}})["ok"];
    return std::any_of(all.begin(), all.end(), [](const json& e) { return e["kind"] == "agent_request"; });
  };
  ASSERT_EQ(on_a.call("sign_out")["ok"], nullptr);
  // Work of hers while signed out: snapshots for the mirror to take.
  EXPECT_EQ(on_a.call("prompt_agent", {{"stream", id_}, {"prompt", "write more.txt what came later"}})["ok"], nullptr);
  EXPECT_EQ(on_a.event("turn-finished", id_).value("changedFiles", 0), 1);
  const std::size_t held = streams.events(id_).size();
  ASSERT_TRUE(on_b.call("post_request", {{"stream", id_}, {"intent", "question"}, {"text", "What changed?"}})
                  .contains("ok"));
  ASSERT_TRUE(within([&] { return streams.events(id_).size() > held; }));
  EXPECT_FALSE(asked_on(on_a));

  const std::string receive = "/git/" + id_ + ".git/git-receive-pack";
  server.fault(receive, standin::Fault::Hold);
  const std::size_t pushes = server.count(receive);
  on_a.forget_events();
  sign_in(on_a, "ann");
  // The page hears of the question while the push still hangs.
  EXPECT_TRUE(holds_within(std::chrono::seconds(5), [&] {
    return on_a.call("sync_status").contains("ok") && on_a.kept("stream-changed", id_);
  })) << shown(on_a.call("sync_status"));
  EXPECT_TRUE(asked_on(on_a));
  // The push comes last in the pass, so it may start only after the page
  // heard of the question; it then hangs without taking the question back.
  EXPECT_TRUE(within([&] { return server.count(receive) > pushes; })) << "the pass never pushed";
  EXPECT_TRUE(asked_on(on_a));
  server.fault(receive, standin::Fault::None);
  server.release_held();
}

// What waited off the branch is known only to the run that saw it wait: a
// restart while off the branch, and a return onto it while the program was
// down, each still get the question answered once the checkout is back.
TEST_F(TeamRoad, AQuestionThatWaitedOffTheBranchIsAnsweredAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start_road("[review]\napprovals = 1\n"));
  // Questions on the author's computer, and how many a turn took.
  auto counts = [&] {
    std::pair<int, int> n{0, 0};
    const json all = author_->calls->call("stream_events", {{"stream", id_}})["ok"];
    for (const auto& e : all) {
      if (e["kind"] == "agent_request") ++n.first;
      if (e["kind"] == "prompt" && e["data"].contains("request") && !e["data"]["request"].is_null()) ++n.second;
    }
    return n;
  };
  struct Case {
    const char* name;
    bool back_while_down;
  };
  int asked = 0;
  for (const Case c : {Case{"restarted while off the branch", false}, Case{"back on it while down", true}}) {
    SCOPED_TRACE(c.name);
    git(work_, {"switch", "-q", "main"});
    ASSERT_TRUE(reviewer_->calls
                    ->call("post_request", {{"stream", id_}, {"intent", "question"}, {"text", "What changed?"}})
                    .contains("ok"));
    ++asked;
    ASSERT_TRUE(within([&] { return counts().first == asked; }));
    EXPECT_EQ(counts().second, asked - 1);
    author_.reset();
    if (c.back_while_down) git(work_, {"switch", "-q", "feat"});
    author_ = program("a");
    ASSERT_TRUE(author_->ok());
    if (!c.back_while_down) git(work_, {"switch", "-q", "feat"});
    EXPECT_TRUE(holds_within(std::chrono::seconds(30), [&] { return counts().second == asked; }))
        << shown(author_->calls->call("stream_events", {{"stream", id_}}));
  }
}

// A question whose author's checkout is gone (moved or deleted) waits for
// nothing the author's computer watches: it is declined, and the asker
// reads why, as for a landed stream.
TEST_F(TeamRoad, AQuestionWhoseCheckoutIsGoneIsDeclinedAndTheAskerReadsWhy) {
  ASSERT_NO_FATAL_FAILURE(start_road("[review]\napprovals = 1\n"));
  fs::rename(work_, tmp_.path() / "W-moved");
  ASSERT_NO_FATAL_FAILURE(asks_and_both_read_declined(
      "bob's question could not be answered: its author's checkout is no longer where it was (moved or deleted), so "
      "its agent cannot answer; post a note, or ask its author."));
}

TEST_F(TeamRoad, ChecksRunByThemselvesOnceUpForReviewAndByRunCheck) {
  ASSERT_NO_FATAL_FAILURE(start_road(
      "[review]\napprovals = 1\n\n[[check]]\nname = \"suite\"\nrun = \"review\"\ninstructions = \"Run the tests.\"\n\n"
      "[[check]]\nname = \"lint\"\nrun = \"manual\"\ninstructions = \"Run the linter.\"\n"));
  Calls& on_a = *author_->calls;
  const std::string id = id_;

  auto check = [&](const std::string& name) {
    json st = on_a.call("review_status", {{"stream", id}})["ok"];
    for (const auto& c : st["checks"])
      if (c["name"] == name) return c;
    return json();
  };
  // Put up for review, the review check starts by itself, and its agent's
  // report passes it.
  ASSERT_TRUE(within([&] { return check("suite").value("state", "") == "pass"; })) << shown(check("suite"));
  EXPECT_EQ(check("lint")["state"], "not_run");
  json plan = on_a.call("land_plan", {{"stream", id}})["ok"];
  EXPECT_EQ(plan["ready"], false) << shown(plan);

  json run;
  ASSERT_TRUE(within([&] {
    run = on_a.call("run_check", {{"stream", id}, {"check", "lint"}});
    return run.contains("ok");
  })) << shown(run);
  ASSERT_TRUE(within([&] { return check("lint").value("state", "") == "pass"; })) << shown(check("lint"));
  EXPECT_EQ(check("lint")["summary"], "the test agent ran it");
  land_once_ready(on_a, id);
  git(origin_, {"fsck", "--no-progress"});
}

// The author's agent joins the queue with its tool, and the author's
// computer closes before it could take the lease; the
// reviewer's, holding the lease, builds the candidate, runs its queue check
// with its own agent in its own checkout (the stream is driven from the
// author's, so nothing of it is snapshotted here) and lands it.
TEST_F(TeamRoad, AColleaguesComputerRunsTheQueueCheckWithItsAgentAndLandsIt) {
  ASSERT_NO_FATAL_FAILURE(start_road("[queue]\n\n[review]\napprovals = 1\n\n[[check]]\nname = \"suite\"\nrun = \"queue\"\n"
                                     "instructions = \"Run the tests on the candidate.\"\n"));
  const std::string base = ref_of(origin_, "refs/heads/main");
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  const std::string id = id_;
  ASSERT_TRUE(on_b.call("set_agent", {{"stream", id}, {"agent", "own-tools"}}).contains("ok"));
  ASSERT_TRUE(within([&] { return on_a.call("review_status", {{"stream", id}})["ok"]["ready"] == true; }));

  // The author's agent joins the queue with its merge_queue tool.
  const std::string lease = "/v1/streams/" + id + "/queue/lease";
  server.fault(lease, standin::Fault::Plain500);
  ASSERT_EQ(on_a.call("prompt_agent", {{"stream", id}, {"prompt", "call merge_queue {\"action\": \"join\"}"}})["ok"],
            nullptr);
  ASSERT_TRUE(on_a.event("turn-finished", id).is_object());
  json answer;
  std::ifstream log(tmp_.path() / "a.log");
  for (std::string line; std::getline(log, line);)
    if (json l = json::parse(line); l.value("call", "") == "merge_queue") answer = l["result"];
  ASSERT_FALSE(answer.contains("isError")) << shown(answer);
  const json joined = json::parse(answer["content"][0]["text"].get<std::string>());
  ASSERT_EQ(joined["queue"].size(), 1u) << shown(joined);
  EXPECT_EQ(joined["queue"][0]["stream"], id);
  EXPECT_EQ(joined["queue"][0]["state"], "waiting");
  EXPECT_EQ(joined["queue"][0]["this_stream"], true);
  EXPECT_EQ(joined["this_stream"]["state"], "waiting");
  EXPECT_EQ(joined["note"], "The author's app builds and lands queued streams while it is open.");
  author_.reset();
  server.fault(lease, standin::Fault::None);

  ASSERT_TRUE(within([&] { return ref_of(origin_, "refs/heads/main") != base; }))
      << "the reviewer's computer did not land it: " << reviewer_->program.stderr_text();
  const std::string landed = ref_of(origin_, "refs/heads/main");
  EXPECT_EQ(git(origin_, {"show", landed + ":notes.txt"}), "what the team agreed");

  // The queue check's turn ran on the reviewer's computer, in its checkout,
  // and its agent's verdict is recorded for the candidate.
  json events = on_b.call("stream_events", {{"stream", id}})["ok"];
  std::string check_turn;
  json verdict;
  for (const auto& e : events) {
    if (e["kind"] == "prompt" && e["data"].is_object() && e["data"].value("check", "") == "suite") check_turn = e["turn"];
    if (e["kind"] == "gate_result" && e["data"].value("check", "") == "suite") verdict = e;
  }
  ASSERT_FALSE(check_turn.empty()) << shown(events);
  EXPECT_EQ(verdict["data"]["verdict"], "pass") << shown(verdict);
  EXPECT_EQ(verdict["turn"], check_turn);
  for (const auto& e : events)
    if (e["turn"] == check_turn) {
      EXPECT_TRUE(e["kind"] != "file_change" && e["kind"] != "human_edit") << shown(e);
    }
  git(origin_, {"fsck", "--no-progress"});
  git(theirs_, {"fsck", "--no-progress"});
}

}  // namespace
#endif
