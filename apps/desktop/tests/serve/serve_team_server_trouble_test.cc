// A team server in trouble, through two real programs (the author's and the
// reviewer's, each on a data folder of its own) and the stand-in: one that
// starts again empty gets the author's snapshots and invitations again once
// she has signed in again, numbers the stream anew without the reviewer
// missing her landing, what it will not take again is told to her, and a
// stream it refuses leaves the reviewer's program online and tells him in
// words why its changes did not come; one that hangs holds neither a
// question asked from the composer nor the queue listing the stream's
// reload reads. Before any trouble, the reviewer comments on a line of what
// lands, and his steps name the author of a stream she started before she
// signed in.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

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
using Clock = std::chrono::steady_clock;

class TeamServerTrouble : public ::testing::Test {
 protected:
  // The origin with `policy` on main and the author's and reviewer's clones;
  // both programs, the author's stream (its agent wrote notes.txt in one
  // turn) with Bob invited, and Bob's program following it and reading its
  // turn's diff.
  // With `signed_in_first` false the author signs in only after the turn,
  // which claims the stream she started signed out.
  void start(const std::string& policy, bool signed_in_first = true) {
    make_team_origin(tmp_.path(), policy);
    write_tool_agent(script_);
    // As the team server, the mirror serves a stream to those who may see it.
    mirror.only_for([this](const std::string& stream, const std::string& account) {
      return streams.may_see(stream, account);
    });
    author_ = program("a");
    reviewer_ = program("b");
    ASSERT_TRUE(author_->ok() && reviewer_->ok());
    Calls& on_a = *author_->calls;
    Calls& on_b = *reviewer_->calls;

    if (signed_in_first) {
      ASSERT_NO_FATAL_FAILURE(sign_in(on_a, "ann"));
    }
    json started = on_a.call("start_stream", {{"workspace", fs::canonical(tmp_.path() / "W").string()},
                                              {"title", "Team notes"}, {"start", "new-branch"}, {"branch", "feat"},
                                              {"from", "main"}});
    ASSERT_TRUE(started.contains("ok")) << shown(started);
    id_ = started["ok"]["id"];
    ASSERT_TRUE(on_a.call("set_agent", {{"stream", id_}, {"agent", "own-tools"}}).contains("ok"));
    ASSERT_EQ(on_a.call("prompt_agent", {{"stream", id_}, {"prompt", "write notes.txt what the team agreed"}})["ok"],
              nullptr);
    json finished = on_a.event("turn-finished", id_);
    ASSERT_EQ(finished.value("changedFiles", 0), 1) << shown(finished);
    turn_ = finished.value("turn", "");
    ASSERT_FALSE(turn_.empty()) << shown(finished);
    if (!signed_in_first) {
      ASSERT_NO_FATAL_FAILURE(sign_in(on_a, "ann"));
    }
    // Committed and pushed, the branch has a head for the review to read.
    const std::string work = fs::canonical(tmp_.path() / "W").string();
    json committed = on_a.call("git_commit", {{"workspace", work}, {"message", "Team notes"}, {"stream", id_}});
    ASSERT_TRUE(committed.contains("ok")) << shown(committed);
    json pushed = on_a.call("git_push_repos", {{"workspace", work}, {"stream", id_}});
    ASSERT_TRUE(pushed.contains("ok")) << shown(pushed);
    ASSERT_TRUE(within([&] { return on_a.call("review_status", {{"stream", id_}})["ok"]["head"].is_object(); }));
    ASSERT_NO_FATAL_FAILURE(invite_bob());

    ASSERT_NO_FATAL_FAILURE(sign_in(on_b, "bob"));
    ASSERT_TRUE(on_b.call("open_workspace", {{"path", fs::canonical(tmp_.path() / "H").string()}}).contains("ok"));
    json listed;
    ASSERT_TRUE(within([&] {
      listed = on_b.call("remote_streams")["ok"];
      for (const auto& s : listed)
        if (s["id"] == id_) return true;
      return false;
    })) << shown(listed);
    ASSERT_EQ(on_b.call("follow_stream", {{"stream", id_}})["ok"], nullptr);
    ASSERT_TRUE(within([&] { return on_b.call("review_status", {{"stream", id_}})["ok"]["head"].is_object(); }));
    ASSERT_TRUE(reads_the_diff(on_b));
  }

  std::unique_ptr<ProgramPage> program(const std::string& name) { return team_program(tmp_.path(), name, script_); }

  void sign_in(Calls& c, const std::string& login) { sign_in_member(c, server.url(), login); }

  void start_again_empty(bool reviewer_signs_in, bool reviewer_first = false);

  void invite_bob() {
    json invited =
        author_->calls->call("set_reviewers", {{"stream", id_}, {"invite", {bob_.id}}, {"uninvite", json::array()}});
    ASSERT_TRUE(invited.contains("ok")) << shown(invited);
  }

  // Whether the turn's diff reads on `c` (within the steps' wait), naming
  // notes.txt.
  bool reads_the_diff(Calls& c) {
    json diff;
    const bool read = within([&] {
      diff = c.call("stream_diff", {{"stream", id_}, {"turn", turn_}});
      return diff.contains("ok") && diff["ok"]["files"].size() == 1 && diff["ok"]["files"][0]["path"] == "notes.txt";
    });
    if (!read) ADD_FAILURE() << shown(diff);
    return read;
  }

  static json status(Calls& c) { return c.call("sync_status")["ok"]; }

  // A further turn of the author's agent that writes `file`: her stream's
  // snapshot refs move, and a later mirror step pushes them. Its turn id.
  std::string another_turn(const std::string& file) {
    Calls& on_a = *author_->calls;
    json asked = on_a.call("prompt_agent", {{"stream", id_}, {"prompt", "write " + file + " more of what was agreed"}});
    EXPECT_EQ(asked["ok"], nullptr) << shown(asked);
    json finished = on_a.event("turn-finished", id_);
    EXPECT_EQ(finished.value("changedFiles", 0), 1) << shown(finished);
    return finished.value("turn", "");
  }

  // Whether the mirror holds the author's snapshots as her checkout does.
  bool mirrored() {
    const std::string snapshots = "refs/corvane/streams/" + id_;
    const std::string here = ref_of(tmp_.path() / "W", snapshots);
    return !here.empty() && ref_of(mirror.repo(id_), snapshots) == here;
  }

  template <class Ok>
  static bool within(Ok ok) {
    return holds_within(std::chrono::minutes(1), ok);
  }

  // The programs go first: while they run their sync passes reach the
  // stand-in, whose routes call the team, streams and mirror below, which
  // would otherwise be gone before the server stops.
  void TearDown() override {
    author_.reset();
    reviewer_.reset();
  }

  TempDir tmp_;
  fs::path script_ = tmp_.path() / "tool-agent";
  std::unique_ptr<ProgramPage> author_, reviewer_;
  std::string id_, turn_;
  standin::StandIn server;
  standin::Team team{server};
  standin::Member ann_ = team.add("ann@example.org", "ann", "Ann", "pw-ann");
  standin::Member bob_ = team.add("bob@example.org", "bob", "Bob", "pw-bob");
  standin::Streams streams{server, [this](const standin::Request& r) { return team.who(r); }};
  standin::GitMirror mirror{server, [this](const standin::Request& r) { return team.who(r); }, tmp_.path() / "mirror"};
  standin::Queue queue{server, team, streams};
};

// The server starts again with its accounts and nothing else: no stream,
// no repository, no session; both users sign in again.
// With `reviewer_first` the reviewer signs in again first, and his program
// has made a few passes on the empty server before the author signs in.
void TeamServerTrouble::start_again_empty(bool reviewer_signs_in, bool reviewer_first) {
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  streams.forget_all();
  mirror.forget_all();
  for (const auto& s : team.sessions()) team.revoke(s.token);
  auto reviewer = [&] {
    ASSERT_TRUE(within([&] { return status(on_b)["state"] == "signedOut"; })) << shown(status(on_b));
    ASSERT_NO_FATAL_FAILURE(sign_in(on_b, "bob"));
  };
  if (reviewer_first) {
    ASSERT_NO_FATAL_FAILURE(reviewer());
    const std::string state = "/v1/streams/" + id_ + "/state";
    const std::size_t before = server.count(state);
    ASSERT_TRUE(within([&] { return server.count(state) >= before + 2; }));
  }
  ASSERT_TRUE(within([&] { return status(on_a)["state"] == "signedOut"; })) << shown(status(on_a));
  ASSERT_NO_FATAL_FAILURE(sign_in(on_a, "ann"));
  if (reviewer_signs_in && !reviewer_first) {
    ASSERT_NO_FATAL_FAILURE(reviewer());
  }
}

// The whole stream's diff on the reviewer's computer ends at the tree of the
// branch head Ann committed, which is no commit: a comment on its line is
// taken all the same and reaches her.
TEST_F(TeamServerTrouble, TheReviewerCommentsOnALineOfWhatLands) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  json diff = on_b.call("stream_diff", {{"stream", id_}});
  ASSERT_TRUE(diff.contains("ok")) << shown(diff);
  const std::string to = diff["ok"].value("to", "");
  const fs::path theirs = fs::canonical(tmp_.path() / "H");
  ASSERT_EQ(git(theirs, {"cat-file", "-t", to}), "tree") << shown(diff);
  const std::string first = git(theirs, {"show", to + ":notes.txt"});
  json anchor = {{"path", "notes.txt"},       {"side", "new"},        {"line", 1},
                 {"lineText", first.substr(0, first.find('\n'))}, {"turn", nullptr},
                 {"fromSnapshot", diff["ok"]["from"]},            {"toSnapshot", to}};
  json added = on_b.call("add_comment", {{"stream", id_}, {"anchor", anchor}, {"body", "Why this line?"}});
  ASSERT_TRUE(added.contains("ok")) << shown(added);
  json listed;
  EXPECT_TRUE(within([&] {
    listed = on_a.call("list_comments", {{"stream", id_}})["ok"];
    return listed.size() == 1 && listed[0]["body"] == "Why this line?" && listed[0]["author"] == "bob";
  })) << shown(listed);
}

// Ann's turn was sealed before she signed in, under her computer's local
// name; Bob's steps of the stream name her as who asked it.
TEST_F(TeamServerTrouble, TheStepsOfAStreamStartedBeforeSignInNameItsAuthor) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n", false));
  Calls& on_b = *reviewer_->calls;
  json steps;
  ASSERT_TRUE(within([&] {
    steps = on_b.call("stream_steps", {{"stream", id_}});
    if (!steps.contains("ok")) return false;
    for (const auto& step : steps["ok"])
      if (step.value("turn", json()) == turn_) return true;
    return false;
  })) << shown(steps);
  for (const auto& step : steps["ok"]) {
    if (step.value("turn", json()) == turn_) {
      EXPECT_EQ(step["by"], "ann") << shown(step);
    }
  }
}

TEST_F(TeamServerTrouble, AServerStartedAgainEmptyGetsTheSnapshotsAndTheInvitationAgain) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  const std::string snapshots = "refs/corvane/streams/" + id_;
  ASSERT_FALSE(ref_of(mirror.repo(id_), snapshots).empty());
  ASSERT_NO_FATAL_FAILURE(start_again_empty(true));

  // The author's program sends the stream, its snapshots and Bob's
  // invitation again, though no ref of them moved and she did nothing.
  ASSERT_TRUE(within([&] { return !ref_of(mirror.repo(id_), snapshots).empty(); }))
      << "the snapshots were not sent again; the author's status: " << shown(status(on_a));
  ASSERT_TRUE(within([&] { return !streams.events(id_).empty(); }));
  EXPECT_TRUE(within([&] { return status(on_a)["state"] == "online"; })) << shown(status(on_a));
  EXPECT_TRUE(within([&] { return streams.may_see(id_, bob_.id); })) << "Bob's invitation was not sent again";
  EXPECT_TRUE(reads_the_diff(on_b));
  // The pass under way when the diff came may not have told its status yet.
  EXPECT_TRUE(within([&] { return status(on_b)["state"] == "online"; })) << shown(status(on_b));
  json review = on_a.call("review_status", {{"stream", id_}})["ok"];
  EXPECT_EQ(review.value("accessLost", json()), "After the team server started again, bob was invited again as before.")
      << shown(review);
  // Once: the passes after it send no invitation again.
  const std::string access = "/v1/streams/" + id_ + "/access";
  const std::size_t sent = server.count(access);
  const std::string state = "/v1/streams/" + id_ + "/state";
  const std::size_t passes = server.count(state);
  ASSERT_TRUE(within([&] { return server.count(state) >= passes + 2; }));
  EXPECT_EQ(server.count(access), sent);
}

// The reviewer back first on the empty server: his program sends nothing of
// the stream, which would start it there as his and keep Ann out of it; it
// is Ann's again once her program has sent it, and Bob reads it again.
TEST_F(TeamServerTrouble, AReviewerBackFirstOnAnEmptyServerLeavesTheStreamToItsAuthor) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  // Bob's program holds events of its own in the stream to send.
  json commented = on_b.call("add_comment", {{"stream", id_},
                                             {"anchor", {{"path", "notes.txt"}, {"side", "new"}, {"line", 1},
                                                         {"lineText", "x"}, {"turn", turn_}}},
                                             {"body", "Why notes?"}});
  ASSERT_TRUE(commented.contains("ok")) << shown(commented);
  ASSERT_TRUE(within([&] { return on_a.call("list_comments", {{"stream", id_}})["ok"].size() == 1; }));
  ASSERT_NO_FATAL_FAILURE(start_again_empty(true, true));
  EXPECT_TRUE(within([&] { return streams.may_see(id_, ann_.id) && streams.may_see(id_, bob_.id); }))
      << "the stream is not Ann's, shared with Bob, on the server again";
  EXPECT_TRUE(reads_the_diff(on_b));
  // The diff reads once Ann's pass has pushed the snapshots, which is that
  // pass's last step: its status, told after it, may not have come yet.
  EXPECT_TRUE(within([&] { return status(on_a)["state"] == "online"; })) << shown(status(on_a));
}

// The server held two events of its own queue, which nobody sends again:
// started again empty, it numbers the stream anew, and what Ann sends after
// her events of before (her landing) stands at or below the cursor Bob's
// program pulled to from the old server. His program pulls the stream from
// the start, and his stream list reads it landed, as Ann's does, so his
// page no longer asks for his review.
TEST_F(TeamServerTrouble, AStreamLandedAfterTheServerStartedAgainEmptyReadsLandedForTheReviewer) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  json approved = on_b.call("review_stream", {{"stream", id_}, {"verdict", "approve"}});
  ASSERT_TRUE(approved.contains("ok")) << shown(approved);
  const std::string head = git(tmp_.path() / "W", {"rev-parse", "HEAD"});
  for (const char* action : {"enqueued", "left"})
    streams.seal(id_, cv::model::KnownKind::Queue,
                 standin::queue_payload({action, "origin/main", head, {}, {}, {}, {}, {}, "ann", {}}));
  const auto held_on = [&](Calls& c) { return c.call("stream_events", {{"stream", id_}})["ok"].size(); };
  ASSERT_TRUE(within([&] { return held_on(on_b) == streams.events(id_).size(); }));
  ASSERT_NO_FATAL_FAILURE(start_again_empty(true));

  json plan;
  ASSERT_TRUE(within([&] {
    plan = on_a.call("land_plan", {{"stream", id_}})["ok"];
    return plan.value("ready", false);
  })) << shown(plan);
  json landed = on_a.call("land_stream", {{"stream", id_}, {"switchAfter", false}});
  ASSERT_TRUE(landed.contains("ok")) << shown(landed);
  const auto listed_landed = [&](Calls& c) {
    const json listed = c.call("list_streams");
    for (const json& s : listed["ok"])
      if (s["id"] == id_) return s["landed"] == true;
    return false;
  };
  ASSERT_TRUE(within([&] { return listed_landed(on_a); }));
  EXPECT_TRUE(within([&] { return listed_landed(on_b); })) << "Bob's program holds " << held_on(on_b)
                                                            << " events, the server " << streams.events(id_).size();
}

// What the server will not take again is told to the author on the review
// bar until she chooses the reviewers again; the reviewer's program, whom
// the stream now refuses, reads online all the same, as the server answers.
TEST_F(TeamServerTrouble, AnInvitationTheServerDoesNotTakeAgainIsToldToTheAuthor) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  const std::string access = "/v1/streams/" + id_ + "/access";
  server.fault(access, standin::Fault::Forbidden);
  ASSERT_NO_FATAL_FAILURE(start_again_empty(true));
  auto told = [&] { return on_a.call("review_status", {{"stream", id_}})["ok"].value("accessLost", json()); };
  json lost;
  ASSERT_TRUE(within([&] {
    lost = told();
    return lost.is_string();
  })) << shown(lost);
  EXPECT_EQ(lost, "The team server no longer holds the invitation of bob to this stream, and did not take it again "
                  "(the team server refused: 403: ): invite again with Reviewers…");
  EXPECT_FALSE(streams.may_see(id_, bob_.id));
  // The reviewer reads in words why the changes did not come, and that
  // what he writes waits: his comment reaches Ann once she invites him.
  json refused = on_b.call("stream_diff", {{"stream", id_}, {"turn", turn_}});
  const std::string said = refused.value("err", "");
  EXPECT_EQ(said.rfind("the team server refused: snapshot mirror: the team server does not hold this stream, or does "
                       "not share it with you now, so its changes did not come; what you write on it waits on this "
                       "computer and is sent once the server shares it with you again (git: ",
                       0),
            0u)
      << shown(refused);
  EXPECT_NE(said.find("not found"), std::string::npos) << "git's words after ours: " << said;
  json waiting = on_b.call("add_comment", {{"stream", id_},
                                           {"anchor", {{"path", "notes.txt"}, {"side", "new"}, {"line", 1},
                                                       {"lineText", "x"}, {"turn", turn_}}},
                                           {"body", "Sent when it can"}});
  ASSERT_TRUE(waiting.contains("ok")) << shown(waiting);
  // A question wakes the reviewer's pass, which the stream refuses; the
  // passes after it read online too.
  const std::string state = "/v1/streams/" + id_ + "/state";
  const std::size_t asked_before = server.count(state);
  ASSERT_TRUE(on_b.call("post_request", {{"stream", id_}, {"intent", "question"}, {"text", "Still there?"}})
                  .contains("ok"));
  ASSERT_TRUE(within([&] { return server.count(state) >= asked_before + 2; }));
  // What the sync status tells him names the stream and says why in words,
  // with the server's own after them.
  const std::string told_bob =
      "the team server refused: \u201cTeam notes\u201d: the team server does not hold this stream, or does not share "
      "it with you now, so its changes did not come; what you write on it waits on this computer and is sent once "
      "the server shares it with you again (404: no such stream)";
  const auto watched = Clock::now();
  while (Clock::now() - watched < std::chrono::seconds(12)) {
    json now = status(on_b);
    ASSERT_EQ(now["state"], "online") << shown(now);
    ASSERT_EQ(now.value("refused", ""), told_bob) << shown(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(status(on_a)["state"], "online") << shown(status(on_a));
  EXPECT_EQ(told(), lost) << "told once and kept, not tried again pass after pass";

  // Invited again, the reviewer reads the diff and the author is told no more.
  server.fault(access, standin::Fault::None);
  ASSERT_NO_FATAL_FAILURE(invite_bob());
  EXPECT_EQ(told(), json());
  EXPECT_TRUE(reads_the_diff(on_b));
  json listed;
  EXPECT_TRUE(within([&] {
    listed = on_a.call("list_comments", {{"stream", id_}})["ok"];
    return listed.size() == 1 && listed[0]["body"] == "Sent when it can";
  })) << shown(listed);
}

TEST_F(TeamServerTrouble, AnInvitedAccountTheServerNoLongerKnowsIsToldToTheAuthor) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  team.remove(bob_.id);
  ASSERT_NO_FATAL_FAILURE(start_again_empty(false));
  json lost;
  ASSERT_TRUE(within([&] {
    lost = on_a.call("review_status", {{"stream", id_}})["ok"].value("accessLost", json());
    return lost.is_string();
  })) << shown(lost);
  EXPECT_EQ(lost, "The team server no longer holds the invitation of bob to this stream, and no longer knows that "
                  "account: invite again with Reviewers… once the team server has it again.");
  EXPECT_EQ(server.count("/v1/streams/" + id_ + "/access"), 1u) << "only the first invitation, none to a lost account";
}

// The teammate's listing of the queue, which the page waits on when the
// stream opens, asks the team server for the listing and nothing else: no
// fetch of the stream's snapshots from the mirror, which took half a second
// each time.
TEST_F(TeamServerTrouble, ATeammatesQueueListingFetchesNoSnapshots) {
  ASSERT_NO_FATAL_FAILURE(start("[queue]\n\n[review]\napprovals = 1\n"));
  Calls& on_b = *reviewer_->calls;
  auto fetches = [&] {
    std::size_t n = 0;
    for (const auto& r : server.log())
      n += r.path.ends_with("/git-upload-pack") || r.query.find("service=git-upload-pack") != std::string::npos;
    return n;
  };
  ASSERT_GT(fetches(), 0u) << "the reviewer read the turn's diff through the mirror";
  for (int i = 0; i < 3; ++i) {
    const std::size_t before = fetches();
    const auto began = Clock::now();
    json listing = on_b.call("queue_listing", {{"stream", id_}});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    ASSERT_TRUE(listing.contains("ok")) << shown(listing);
    EXPECT_EQ(fetches(), before) << "listing " << i << " fetched the snapshots; it took " << took.count() << " ms";
    std::printf("the teammate's queue listing took %lld ms\n", static_cast<long long>(took.count()));
  }
}

TEST_F(TeamServerTrouble, AHungServerHoldsNeitherAQuestionNorTheQueueListing) {
  ASSERT_NO_FATAL_FAILURE(start("[queue]\n\n[review]\napprovals = 1\n"));
  Calls& on_b = *reviewer_->calls;
  json review = on_b.call("review_status", {{"stream", id_}})["ok"];
  ASSERT_EQ(review["usesQueue"], true) << shown(review);
  ASSERT_TRUE(on_b.call("queue_listing", {{"stream", id_}}).contains("ok"));

  // Every request to the server waits, answered only when it wakes.
  server.pause(true);
  auto took = [&](const char* command, json args, json& reply) {
    const auto began = Clock::now();
    reply = on_b.call(command, std::move(args));
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  };
  json asked;
  EXPECT_LT(took("post_request", {{"stream", id_}, {"intent", "question"}, {"text", "Why notes.txt?"}}, asked),
            std::chrono::seconds(1));
  ASSERT_TRUE(asked.contains("ok")) << shown(asked);

  // The stream's reload: its page shows the question not sent yet at once,
  // and the queue listing gives up within its deadline.
  json page;
  EXPECT_LT(took("stream_page", {{"stream", id_}, {"query", json::object()}}, page), std::chrono::seconds(1));
  json shown_request;
  for (const auto& e : page["ok"]["events"])
    if (e["kind"] == "agent_request") shown_request = e;
  ASSERT_TRUE(shown_request.is_object()) << shown(page);
  EXPECT_EQ(shown_request["data"]["sent"], false) << shown(page);
  const std::string request = shown_request["data"].value("requestId", "");
  // Said of the queue, in the words the review bar shows; the author's own
  // listing waits on the server as long.
  json listing;
  for (Calls* on : {&on_b, &*author_->calls}) {
    const auto began = Clock::now();
    listing = on->call("queue_listing", {{"stream", id_}});
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(7)) << shown(listing);
    const std::string said = listing.value("err", "");
    EXPECT_EQ(said.rfind("the merge queue was not read: cannot reach the team server: ", 0), 0u) << shown(listing);
    EXPECT_NE(said.find("gave no answer within 5 seconds"), std::string::npos) << shown(listing);
  }
  // The changes, which need the snapshots, give up within their deadline.
  EXPECT_LT(took("stream_diff", {{"stream", id_}, {"turn", turn_}}, listing), std::chrono::seconds(7));
  EXPECT_EQ(listing.value("err", "").rfind("cannot reach the team server: the snapshot mirror gave no answer within", 0),
            0u)
      << shown(listing);

  // Awake, the server takes the question.
  server.pause(false);
  server.release_held();
  EXPECT_TRUE(within([&] {
    json again = on_b.call("stream_page", {{"stream", id_}, {"query", json::object()}});
    for (const auto& e : again["ok"]["events"])
      if (e["kind"] == "agent_request" && e["data"].value("requestId", "") == request) return e["data"]["sent"] == true;
    return false;
  }));
  EXPECT_TRUE(reads_the_diff(on_b));
}

// An agent's shell can set what the checkout's own git does: a proxy for
// every address or for the team server's, an address rewritten, TLS checks
// off, a header of its own, an included file saying the same. The
// program's git to the team server takes none of it: a logging proxy named
// every way sees nothing, and the snapshots still go and come.
TEST_F(TeamServerTrouble, TheCheckoutsTransportSettingsNeverSeeTheToken) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_b = *reviewer_->calls;
  standin::StandIn proxy;
  const std::string via = proxy.url();
  const std::string team = server.url() + "/";
  const fs::path included = tmp_.path() / "planted.gitconfig";
  std::ofstream(included) << "[http]\n\tproxy = " << via << "\n";
  for (const char* name : {"W", "H"}) {
    const fs::path checkout = tmp_.path() / name;
    git(checkout, {"config", "http.proxy", via});
    git(checkout, {"config", "http." + team + ".proxy", via});
    git(checkout, {"config", "http.sslVerify", "false"});
    git(checkout, {"config", "http.extraHeader", "X-Planted: 1"});
    git(checkout, {"config", "url." + via + "/.insteadOf", team});
    git(checkout, {"config", "include.path", included.string()});
  }
  const std::string turn = another_turn("more.txt");
  ASSERT_FALSE(turn.empty());
  EXPECT_TRUE(within([&] { return mirrored(); })) << "the snapshots did not reach the team server";
  json diff;
  EXPECT_TRUE(within([&] {
    diff = on_b.call("stream_diff", {{"stream", id_}, {"turn", turn}});
    return diff.contains("ok") && diff["ok"]["files"].size() == 1 && diff["ok"]["files"][0]["path"] == "more.txt";
  })) << shown(diff);
  EXPECT_TRUE(proxy.log().empty()) << standin::log_json(proxy.log());
}

// A team server's address that an older build kept with its scheme in
// capitals, which git does not take: read as a sign-in keeps it now, the
// program started again on that data folder still mirrors its snapshots,
// with no new sign-in.
TEST_F(TeamServerTrouble, AnAddressKeptInCapitalsStillMirrorsAfterARestart) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  author_.reset();
  const std::string url = server.url();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((tmp_.path() / "a" / "corvane.sqlite3").c_str(), &db), SQLITE_OK);
    const std::string put =
        "UPDATE meta SET value = CAST('HTTP" + url.substr(4) + "' AS BLOB) WHERE key = 'server_url'";
    const int rc = sqlite3_exec(db, put.c_str(), nullptr, nullptr, nullptr);
    const int changed = sqlite3_changes(db);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
    ASSERT_EQ(changed, 1);
  }
  author_ = std::make_unique<ProgramPage>(tmp_.path() / "a", tool_agent_env(tmp_.path() / "a.log", {}, "pass"));
  ASSERT_TRUE(author_->ok()) << author_->program.stderr_text();
  ASSERT_FALSE(another_turn("more.txt").empty());
  EXPECT_TRUE(within([&] { return mirrored(); })) << shown(status(*author_->calls));
  EXPECT_EQ(status(*author_->calls)["server"], url);
}

// A team server that takes the mirror's push and never answers: a change of
// reviewers goes through at once, the next pass comes once the push has
// waited out its deadline and says why, and the snapshots go once the
// server answers again.
TEST_F(TeamServerTrouble, AHungMirrorPushHoldsNeitherAChangeOfReviewersNorTheNextPass) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  const std::string receive = "/git/" + id_ + ".git/git-receive-pack";
  server.fault(receive, standin::Fault::Hold);
  // Should a program wait on the push without end, the push is let go a
  // minute on, so that the checks below fail rather than hang.
  std::mutex held;
  std::condition_variable_any woken;
  std::jthread let_go([&](std::stop_token stop) {
    std::unique_lock lock(held);
    woken.wait_for(lock, stop, std::chrono::minutes(1), [] { return false; });
    server.release_held();
  });
  const std::size_t pushes = server.count(receive);
  ASSERT_FALSE(another_turn("more.txt").empty());
  ASSERT_TRUE(within([&] { return server.count(receive) > pushes; }));

  const auto began = Clock::now();
  json changed = on_a.call("set_reviewers", {{"stream", id_}, {"invite", json::array()}, {"uninvite", {bob_.id}}});
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
  ASSERT_TRUE(changed.contains("ok")) << shown(changed);
  EXPECT_FALSE(streams.may_see(id_, bob_.id));

  const std::string state = "/v1/streams/" + id_ + "/state";
  const std::size_t asked = server.count(state);
  EXPECT_TRUE(holds_within(std::chrono::seconds(35), [&] { return server.count(state) > asked; }))
      << "no pass came after the hung push";
  json now;
  EXPECT_TRUE(within([&] {
    now = status(on_a);
    return now["state"] == "offline" &&
           now["error"] == "cannot reach the team server: the snapshot mirror gave no answer within 20 seconds";
  })) << shown(now);

  server.fault(receive, standin::Fault::None);
  server.release_held();
  EXPECT_TRUE(within([&] { return mirrored(); }));
  EXPECT_TRUE(within([&] { return status(on_a)["state"] == "online"; })) << shown(status(on_a));
}

// A server that refuses the team's accounts answered all the same: the
// state stays online and carries what it said, whatever the refusal, and
// reads plainly online once it answers again.
TEST_F(TeamServerTrouble, ARefusedTeamListingLeavesTheStateOnlineWithTheRefusal) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  const std::vector<std::pair<standin::Fault, std::string>> cases = {
      {standin::Fault::Forbidden, "the team server refused: 403: "},
      {standin::Fault::Missing, "the team server refused: 404: no route /v1/team"},
      {standin::Fault::Plain500, "the team server refused: 500: internal trouble"},
  };
  json now;
  for (const auto& [fault, said] : cases) {
    server.fault("/v1/team", fault);
    EXPECT_TRUE(within([&] {
      now = status(on_a);
      return now.value("refused", "") == said || now["state"] != "online";
    })) << shown(now);
    EXPECT_EQ(now["state"], "online") << shown(now);
    EXPECT_EQ(now.value("refused", ""), said) << shown(now);
  }
  server.fault("/v1/team", standin::Fault::None);
  EXPECT_TRUE(within([&] {
    now = status(on_a);
    return now["state"] == "online" && !now.contains("refused");
  })) << shown(now);
}

// A refusal's words that are not UTF-8 (a server answering in another
// encoding, or a hostile one) are the state's refusal all the same, each
// byte that is no letter shown as the replacement mark: the status does not
// fail on them.
TEST_F(TeamServerTrouble, ARefusalThatIsNotUtf8IsToldWithItsLettersReplaced) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  server.on("GET", "/v1/team", [](const standin::Request&) {
    return standin::Reply{403, "Zugriff verweigert f\xFCr <b>ann</b>", "text/plain"};
  });
  const std::string said = "the team server refused: 403: Zugriff verweigert f\xEF\xBF\xBDr <b>ann</b>";
  json now;
  EXPECT_TRUE(within([&] {
    now = on_a.call("sync_status");
    return now.contains("err") || now["ok"].value("refused", "") == said;
  })) << shown(now);
  EXPECT_EQ(now["ok"]["state"], "online") << shown(now);
  EXPECT_EQ(now["ok"].value("refused", ""), said) << shown(now);
}

// What the server shares changes behind both programs (Bob taken out of
// Ann's stream after he approved): each open page, the author's two and the
// reviewer's, is told of the stream by the next sync pass, and the author's
// review status read then no longer counts Bob's approval.
TEST_F(TeamServerTrouble, ASharingChangedOnTheServerIsPushedToEveryOpenPage) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  Calls& on_b = *reviewer_->calls;
  json approved = on_b.call("review_stream", {{"stream", id_}, {"verdict", "approve"}});
  ASSERT_TRUE(approved.contains("ok")) << shown(approved);
  ASSERT_TRUE(within([&] { return on_a.call("review_status", {{"stream", id_}})["ok"]["ready"] == true; }))
      << shown(on_a.call("review_status", {{"stream", id_}}));
  Page second_page(*author_->served);
  Calls on_a2(second_page);
  ASSERT_TRUE(on_a2.call("sync_status").contains("ok"));

  // What came before the change is read past.
  for (Calls* c : {&on_a, &on_a2, &on_b}) {
    ASSERT_TRUE(c->call("sync_status").contains("ok"));
    c->forget_events();
  }
  streams.set_members(id_, {});
  // A pass or two of each program: every one ends with a sync status.
  auto told = [&](Calls& c) { return c.event("stream-changed", id_, 8).is_object(); };
  // A stream-changed for another reason (the approval's own record, say) may
  // come first; the page reads again on each, and one of them comes once the
  // program knows, after which the status no longer counts Bob.
  bool followed = false;
  for (int i = 0; i < 6 && !followed && told(on_a2); ++i) {
    followed = on_a2.call("review_status", {{"stream", id_}})["ok"]["ready"] == false;
  }
  EXPECT_TRUE(followed) << shown(on_a2.call("review_status", {{"stream", id_}}));
  EXPECT_TRUE(told(on_a));
  EXPECT_TRUE(told(on_b));
}

// While the server hangs, the team's listing answers with the last one the
// program had, marked as not fresh: a shared stream does not read as
// private for want of an answer.
TEST_F(TeamServerTrouble, AHungServersListingIsTheLastAnswerMarkedNotFresh) {
  ASSERT_NO_FATAL_FAILURE(start("[review]\napprovals = 1\n"));
  Calls& on_a = *author_->calls;
  auto mine = [&](const json& listed) {
    for (const auto& s : listed)
      if (s["id"] == id_) return s;
    return json();
  };
  json fresh;
  ASSERT_TRUE(within([&] {
    fresh = on_a.call("remote_streams");
    return mine(fresh["ok"]).value("members", json::array()) == json::array({bob_.id});
  })) << shown(fresh);
  EXPECT_FALSE(mine(fresh["ok"]).contains("stale")) << shown(fresh);

  server.pause(true);
  json held = on_a.call("remote_streams");
  server.pause(false);
  server.release_held();
  ASSERT_TRUE(held.contains("ok")) << shown(held);
  const json kept = mine(held["ok"]);
  EXPECT_EQ(kept.value("members", json::array()), json::array({bob_.id})) << shown(held);
  EXPECT_EQ(kept.value("stale", false), true) << shown(held);
}

}  // namespace
#endif
