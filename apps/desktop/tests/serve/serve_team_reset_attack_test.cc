// A team server that lost its data, tried as an unlucky user would, through
// the author's real program and the stand-in: the invitations it gives back
// go to the very accounts she invited and to nobody else. An account id the
// rebuilt server gave to another person is not invited, an invitation she
// withdrew before the loss is not sent again, a server that once lists fewer
// events than it took while it still holds the invitations gets none again,
// one that lists its accounts in pages gets them all, and another team's
// server gets none of the first one's.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cv/core/id_text.h"
#include "cv/log/id.h"
#include "cv/model/records.h"
#include "git_mirror.h"
#include "serve_calls.h"
#include "standin.h"
#include "streams.h"
#include "support/temp_dir.h"
#include "team.h"
#include "team_programs.h"
#include "tool_agent.h"

#if CV_DESKTOP_WITH_ENGINE && CV_DESKTOP_WITH_CATALOG
namespace {

namespace fs = std::filesystem;
namespace standin = cv::sync::standin;
using cv::desktop::TempDir;
using namespace cv::desktop::serve;

// A stand-in team server with Ann and Bob, its streams and snapshot mirror.
struct TeamServer {
  // The listing's review words are those of the handle a viewer wears now.
  explicit TeamServer(const fs::path& mirror_dir) : mirror{server, who(), mirror_dir} {
    streams.set_handles([this](const std::string& account) -> std::optional<std::string> {
      auto m = team.member(account);
      return m ? std::optional<std::string>(m->handle) : std::nullopt;
    });
  }
  standin::Streams::Who who() {
    return [this](const standin::Request& r) { return team.who(r); };
  }
  standin::StandIn server;
  standin::Team team{server};
  standin::Member ann = team.add("ann@example.org", "ann", "Ann", "pw-ann");
  standin::Member bob = team.add("bob@example.org", "bob", "Bob", "pw-bob");
  standin::Streams streams{server, who()};
  standin::GitMirror mirror;
};

class TeamResetAttack : public ::testing::Test {
 protected:
  // Ann's program signed in, her stream on the server with Bob invited, and
  // two listings read since (what the server holds of its sharing kept).
  void start() {
    make_team_origin(tmp_.path(), "[review]\napprovals = 1\n");
    write_tool_agent(script_);
    author_ = team_program(tmp_.path(), "a", script_);
    ASSERT_TRUE(author_->ok());
    ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), a_.server.url(), "ann"));
    json started = on_a().call("start_stream", {{"workspace", fs::canonical(tmp_.path() / "W").string()},
                                                {"title", "Private notes"}, {"start", "new-branch"},
                                                {"branch", "feat"}, {"from", "main"}});
    ASSERT_TRUE(started.contains("ok")) << shown(started);
    id_ = started["ok"]["id"];
    ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({a_.bob.id}), json::array()));
    ASSERT_TRUE(a_.streams.may_see(id_, a_.bob.id));
    ASSERT_TRUE(listings_read());
  }

  Calls& on_a() { return *author_->calls; }

  // Bob's own program, signed in, following Ann's stream.
  void bob_follows() {
    bob_ = team_program(tmp_.path(), "b", script_);
    ASSERT_TRUE(bob_->ok());
    ASSERT_NO_FATAL_FAILURE(sign_in_member(*bob_->calls, a_.server.url(), "bob"));
    ASSERT_NO_FATAL_FAILURE(follow_on(*bob_->calls));
  }

  // Ann's committed stream as Bob's program holds it, Bob then signed out
  // by hand.
  void bob_signs_out_following() {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(commit_notes());
    ASSERT_NO_FATAL_FAILURE(bob_follows());
    Calls& on_b = *bob_->calls;
    ASSERT_TRUE(within([&] { return on_b.call("review_status", {{"stream", id_}})["ok"]["head"].is_object(); }));
    ASSERT_TRUE(on_b.call("sign_out").contains("ok"));
  }

  // Bob's approval of the head Ann's program sees, sealed on his computer
  // and held by the server.
  void bob_approves() { approves_as(0xB0); }
  // An approval under "bob" sealed on the computer `device` fills.
  void approves_as(std::uint8_t device) {
    json st;
    ASSERT_TRUE(within([&] {
      st = on_a().call("review_status", {{"stream", id_}})["ok"];
      return st["head"].is_object();
    })) << shown(st);
    cv::model::Uuid u{};
    u.fill(device);
    const cv::model::Review approve{cv::id::to_text(cv::id::new_v7()), "approve", st["head"]["fingerprint"],
                                    st["head"]["head"], std::nullopt};
    a_.streams.seal_as(id_, cv::model::KnownKind::Review, cv::model::event::encode_payload(approve),
                       cv::model::DeviceId::from_bytes(u), "bob");
  }

  // Ann commits on the stream's branch: it has a head to review.
  void commit_notes() {
    const fs::path work = fs::canonical(tmp_.path() / "W");
    std::ofstream(work / "notes.txt") << "alpha\n";
    json committed = on_a().call("git_commit", {{"workspace", work.string()}, {"message", "Notes"}, {"stream", id_},
                                                {"paths", json::array({"notes.txt"})}});
    ASSERT_TRUE(committed.contains("ok")) << shown(committed);
  }

  // Ann's laptop, signed in, showing her stream.
  void laptop_follows() {
    laptop_ = team_program(tmp_.path(), "a2", script_);
    ASSERT_TRUE(laptop_->ok());
    Calls& on_l = *laptop_->calls;
    ASSERT_NO_FATAL_FAILURE(sign_in_member(on_l, a_.server.url(), "ann"));
    ASSERT_NO_FATAL_FAILURE(follow_on(on_l));
    ASSERT_TRUE(within([&] { return title_on(on_l) == "Private notes"; })) << shown(on_l.call("list_streams"));
    // The title comes with the pull, and the pass lists the account's
    // computers only after it: the laptop vouches for the stream once it has.
    ASSERT_TRUE(listings_read(on_l));
  }

  // Ann merges the stream's branch into main by hand and pushes it; her
  // program sees it landed and the listings after it are read.
  void land_by_hand() {
    ASSERT_NO_FATAL_FAILURE(commit_notes());
    using cv::desktop::testing_git::git;
    const fs::path work = fs::canonical(tmp_.path() / "W");
    git(work, {"switch", "-q", "main"});
    git(work, {"merge", "-q", "--no-ff", "-m", "Merge notes", "feat"});
    git(work, {"push", "-q", "origin", "main"});
    // Seen at the program's next look at the origin, up to a minute away.
    ASSERT_TRUE(holds_within(std::chrono::minutes(2), [&] {
      const json listed = on_a().call("list_streams")["ok"];
      for (const auto& s : listed)
        if (s["id"] == id_) return s.value("landed", false);
      return false;
    })) << shown(on_a().call("list_streams"));
    ASSERT_TRUE(listings_read());
  }

  // Another program follows Ann's stream once the server lists it there.
  void follow_on(Calls& c) {
    ASSERT_TRUE(within([&] {
      const json listed = c.call("remote_streams")["ok"];
      for (const auto& r : listed)
        if (r["id"] == id_) return true;
      return false;
    })) << shown(c.call("remote_streams"));
    EXPECT_EQ(c.call("follow_stream", {{"stream", id_}})["ok"], nullptr);
  }

  void set_reviewers(Calls& c, json invite, json uninvite) {
    json set = c.call("set_reviewers", {{"stream", id_}, {"invite", invite}, {"uninvite", uninvite}});
    ASSERT_TRUE(set.contains("ok")) << shown(set);
  }

  // Two more passes of Ann's program (or of `c`) ended: the second began
  // after the first ended, so it asked for the listing and read it whole
  // after this point. Counting listings on the server would not do: those of
  // her other program count there too, and may come two before hers does one.
  bool listings_read() { return listings_read(on_a()); }
  bool listings_read(Calls& c) {
    c.call("sync_status");  // the events sent before now are read past
    c.forget_events();
    for (int pass = 0; pass < 2; ++pass)
      if (!c.event("sync-status").is_object()) return false;
    return true;
  }

  // The server lost every stream and repository, and its sessions; Ann
  // signs in again and her program sends her stream back.
  // Unless asked for fresh ids, the server gives its ids from the first
  // again: whoever signs up in Bob's place gets his.
  void lose_the_streams(bool accounts_too = false, standin::Ids ids = standin::Ids::reused) {
    a_.streams.forget_all();
    a_.mirror.forget_all();
    if (accounts_too) {
      a_.team.forget_all(ids);
      ann_now_ = a_.team.add("ann@example.org", "ann", "Ann", "pw-ann");
    } else {
      for (const auto& s : a_.team.sessions()) a_.team.revoke(s.token);
    }
    ASSERT_TRUE(within([&] { return status()["state"] == "signedOut"; })) << shown(status());
    access_before_ = a_.server.count(access_path());
  }
  void sign_in_again() {
    ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), a_.server.url(), "ann"));
    // The listing of the pass that sent the stream again is read whole.
    ASSERT_TRUE(within([&] { return !a_.streams.events(id_).empty(); }));
    ASSERT_TRUE(listings_read());
  }

  // The stream's title in the program's stream list; empty while it lists none.
  std::string title_on(Calls& c) {
    const json listed = c.call("list_streams")["ok"];
    for (const auto& s : listed)
      if (s["id"] == id_) return s.value("title", std::string());
    return std::string();
  }
  // The newest StreamMeta the server holds of the stream.
  cv::model::StreamMeta held_meta() const {
    cv::model::StreamMeta out;
    for (const auto& e : a_.streams.events(id_)) {
      auto d = e.wire.decode();
      if (!d || !d->payload || d->event.header().kind != cv::model::Kind(cv::model::KnownKind::StreamMeta)) continue;
      if (auto m = cv::model::event::decode_payload<cv::model::StreamMeta>(cv::model::ByteView(*d->payload)))
        out = std::move(*m);
    }
    return out;
  }
  static constexpr const char* kNotTheAuthor =
      "this stream is driven from its author's machine; follow along, comment and chat here";

  std::string access_path() const { return "/v1/streams/" + id_ + "/access"; }
  std::size_t access_sent_since_loss() const { return a_.server.count(access_path()) - access_before_; }
  json told() { return on_a().call("review_status", {{"stream", id_}})["ok"].value("accessLost", json()); }
  // What Ann is told of the sharing once she is told anything.
  json told_once_said() {
    json lost;
    EXPECT_TRUE(within([&] {
      lost = told();
      return lost.is_string();
    })) << shown(lost);
    return lost;
  }
  // What Ann's approvals gate says.
  std::string approvals() {
    const json st = on_a().call("review_status", {{"stream", id_}})["ok"];
    for (const auto& g : st.value("gates", json::array()))
      if (g["id"] == "approvals" && g.value("detail", json()).is_string()) return g["detail"].get<std::string>();
    return std::string();
  }
  json status() { return on_a().call("sync_status")["ok"]; }

  template <class Ok>
  static bool within(Ok ok) {
    return holds_within(std::chrono::minutes(1), ok);
  }

  TempDir tmp_;
  fs::path script_ = tmp_.path() / "tool-agent";
  TeamServer a_{tmp_.path() / "mirror-a"};
  std::unique_ptr<ProgramPage> author_;
  std::unique_ptr<ProgramPage> bob_;
  std::unique_ptr<ProgramPage> laptop_;
  std::string id_;
  std::size_t access_before_ = 0;
  standin::Member ann_now_;  // Ann's account once the server lost its accounts
};

// The server started again with no accounts either; whoever signs up second
// gets the id Bob had, and is invited again only with Bob's handle, email and
// name, which Ann is told once.
struct Newcomer {
  const char* what;
  const char* email;
  const char* handle;
  const char* name;
  bool invited;  // the same account as Bob's: invited again
  friend void PrintTo(const Newcomer& n, std::ostream* os) { *os << n.what; }
};

class TeamResetNewcomer : public TeamResetAttack, public ::testing::WithParamInterface<Newcomer> {};

TEST_P(TeamResetNewcomer, OnlyTheSameAccountIsInvitedAgain) {
  const Newcomer& n = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  const standin::Member newcomer = a_.team.add(n.email, n.handle, n.name, "pw-new");
  ASSERT_EQ(newcomer.id, a_.bob.id) << "the rebuilt server gives the id again";
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  if (n.invited) {
    EXPECT_TRUE(within([&] { return a_.streams.may_see(id_, newcomer.id); }));
    const std::string again = "After the team server started again, bob was invited again as before.";
    EXPECT_TRUE(within([&] { return told() == again; })) << shown(told());
    ASSERT_TRUE(listings_read());
    EXPECT_EQ(told(), again) << "told once, not again at every pass";
    return;
  }
  const json lost = told_once_said();
  EXPECT_FALSE(a_.streams.may_see(id_, newcomer.id)) << "Ann's private stream was shared with " << n.name;
  EXPECT_EQ(access_sent_since_loss(), 0u);
  EXPECT_EQ(lost, std::string("The team server no longer holds the invitation of bob to this stream, and that "
                              "account is someone else's now (") +
                      n.name + ", " + n.handle + ", " + n.email + "): choose with Reviewers… whom to invite.");
  EXPECT_EQ(status()["state"], "online") << shown(status());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TeamResetNewcomer,
    ::testing::Values(Newcomer{"Stranger", "bo@elsewhere.org", "bob", "Bo Stranger", false},
                      Newcomer{"Other", "carol@example.org", "carol", "Carol", false},
                      // An email the server never checked is anyone's to give.
                      Newcomer{"StrangerWithBobsEmail", "bob@example.org", "mallory", "Mallory", false},
                      Newcomer{"Bob", "bob@example.org", "bob", "Bob", true}),
    [](const auto& info) { return std::string(info.param.what); });

// Bob approved Ann's stream; the server started again empty, and a stranger
// signs up first under his handle and email, another name and password,
// getting his id. She is not invited by herself: Ann is told what differs,
// Bob's approval reads as his and counts for nobody, and one the stranger
// seals under the handle counts neither.
TEST_F(TeamResetAttack, AStrangerUnderTheReviewersHandleAndEmailIsNotInvitedBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(commit_notes());
  ASSERT_NO_FATAL_FAILURE(bob_approves());
  ASSERT_TRUE(within([&] { return approvals() == "1 of 1: bob"; })) << approvals();

  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  const standin::Member stranger = a_.team.add("bob@example.org", "bob", "Bo Stranger", "pw-stranger");
  ASSERT_EQ(stranger.id, a_.bob.id) << "the rebuilt server gives the id again";
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  const json lost = told_once_said();
  EXPECT_EQ(lost, "The team server no longer holds the invitation of bob to this stream, and the account with that "
                  "id, handle and email goes by another name now (Bo Stranger, not Bob), so it may be someone "
                  "else's: choose with Reviewers… whom to invite.");
  EXPECT_FALSE(a_.streams.may_see(id_, stranger.id)) << "Ann's private stream was shared with the stranger";
  EXPECT_EQ(access_sent_since_loss(), 0u);
  const std::string not_counted = "none yet; not counted: bob (Bob then)";
  EXPECT_TRUE(within([&] { return approvals() == not_counted; })) << approvals();

  // Her own approval, from a computer of hers, under the handle.
  ASSERT_NO_FATAL_FAILURE(approves_as(0x5E));
  ASSERT_TRUE(within([&] {
    return on_a().call("review_status", {{"stream", id_}})["ok"].value("reviews", json::array()).size() == 2;
  })) << shown(on_a().call("review_status", {{"stream", id_}}));
  EXPECT_EQ(approvals().rfind("none yet", 0), 0u) << approvals();
  EXPECT_EQ(on_a().call("review_status", {{"stream", id_}})["ok"]["ready"], false);
}

// The server started again empty and did not know Bob when Ann's program
// gave her stream's invitations back: she is told so. Someone signing up
// later under his id or his handle makes that untrue; she is told whose it
// is now, or, for Bob himself made again (his handle and email), that he is
// there to invite again. Anyone else signing up changes nothing.
struct Later {
  const char* what;
  bool gets_bobs_id;
  const char* email;
  const char* handle;
  const char* name;
  const char* now_told;  // after "…of bob to this stream, and "; null: as before
  friend void PrintTo(const Later& l, std::ostream* os) { *os << l.what; }
};

class TeamResetLaterSignUp : public TeamResetAttack, public ::testing::WithParamInterface<Later> {};

TEST_P(TeamResetLaterSignUp, TheAuthorIsToldWhoseTheAccountOrHandleIsNow) {
  const Later& l = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  const std::string lost = "The team server no longer holds the invitation of bob to this stream, and ";
  const std::string unknown = lost + "no longer knows that account: invite again with Reviewers… once the team "
                                     "server has it again.";
  json said;
  ASSERT_TRUE(within([&] {
    said = told();
    return said == unknown;
  })) << shown(said);
  if (!l.gets_bobs_id) a_.team.remove(a_.team.add("filler@example.org", "filler", "Filler", "pw-f").id);
  const standin::Member later = a_.team.add(l.email, l.handle, l.name, "pw-later");
  ASSERT_EQ(later.id == a_.bob.id, l.gets_bobs_id);
  if (!l.now_told) {
    ASSERT_TRUE(listings_read());
    EXPECT_EQ(told(), unknown);
    return;
  }
  const std::string now = lost + l.now_told;
  // Told by the first pass that began after the sign-up.
  ASSERT_TRUE(listings_read());
  EXPECT_EQ(told(), now);
  EXPECT_TRUE(within([&] {
    said = told();
    return said == now;
  })) << shown(said);
  EXPECT_FALSE(a_.streams.may_see(id_, later.id));
  EXPECT_EQ(access_sent_since_loss(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TeamResetLaterSignUp,
    ::testing::Values(Later{"StrangerWithBobsIdAndHandle", true, "bo@elsewhere.org", "bob", "Bo Stranger",
                            "that account is someone else's now (Bo Stranger, bob, bo@elsewhere.org): choose with "
                            "Reviewers… whom to invite."},
                      Later{"StrangerWithBobsHandle", false, "bo@elsewhere.org", "bob", "Bo Stranger",
                            "that handle is someone else's now (Bo Stranger, bob, bo@elsewhere.org): choose with "
                            "Reviewers… whom to invite."},
                      Later{"BobMadeAgain", false, "bob@example.org", "bob", "Bob",
                            "has an account under that handle and email again (Bob, bob, bob@example.org): invite it "
                            "again with Reviewers…"},
                      Later{"BobMadeAgainUnderHisId", true, "bob@example.org", "bob", "Bob",
                            "has an account under that handle and email again (Bob, bob, bob@example.org): invite it "
                            "again with Reviewers…"},
                      Later{"SomeoneElseUnderAnotherHandle", false, "carol@example.org", "carol", "Carol", nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

// While Ann is told that the server no longer knows Bob and its team stays
// as it was, her program does not look for his id and handle on every pass.
TEST_F(TeamResetAttack, AnAccountNoLongerKnownIsNotLookedForOnEveryPass) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  ASSERT_TRUE(within([&] { return told().is_string(); })) << shown(told());
  ASSERT_TRUE(listings_read());
  const auto lookups = [&] {
    std::size_t n = 0;
    for (const auto& r : a_.server.log())
      n += r.path == "/v1/team" && (!r.param("ids").value_or("").empty() || !r.param("q").value_or("").empty());
    return n;
  };
  const std::size_t before = lookups();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(listings_read());
  EXPECT_LE(lookups() - before, 2u) << "look-ups in four passes";
  EXPECT_EQ(told(), "The team server no longer holds the invitation of bob to this stream, and no longer knows that "
                    "account: invite again with Reviewers… once the team server has it again.");
}

// Bob's comment, the thread he resolved and his verdict, written before the
// server was started again empty: a stranger signed up first with Bob's
// handle (getting his old id too), Bob came back under another. They still
// read "bob", and the comment listing and the timeline say they were Bob's,
// not the stranger's, who wears the handle now; Ann's own work says nothing.
// Bob's comment and verdict on Ann's stream, open or landed by then (a
// landed stream is shared with the whole team), the stranger signed up
// before Ann signs in again or only after it (her program then finds him
// under Bob's old id while it looks again for the account it could not
// invite back).
struct OldWork {
  bool landed;
  bool stranger_later;
};
class TeamResetOldWork : public TeamResetAttack, public ::testing::WithParamInterface<OldWork> {};

TEST_P(TeamResetOldWork, UnderAHandleSomeoneNewWearsNamesWhoWroteIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  cv::model::Uuid u{};
  u.fill(0xB0);
  auto as_bob = [&](const cv::model::Kind& kind, cv::model::Bytes payload) {
    a_.streams.seal_as(id_, kind, std::move(payload), cv::model::DeviceId::from_bytes(u), "bob");
  };
  const std::string comment_id = cv::id::to_text(cv::id::new_v7());
  const cv::model::Comment comment{comment_id, "add", "Why this line?",
                                   cv::model::CommentAnchor{"notes.txt", "new", 1, "x"}, std::nullopt, false,
                                   std::nullopt};
  as_bob(cv::model::KnownKind::Comment, cv::model::event::encode_payload(comment));
  cv::model::Comment resolve;
  resolve.comment_id = comment_id;
  resolve.op = "resolve";
  as_bob(cv::model::KnownKind::Comment, cv::model::event::encode_payload(resolve));
  const cv::model::Review verdict{cv::id::to_text(cv::id::new_v7()), "request_changes", std::string(64, 'f'),
                                  std::string(40, '0'), std::string("not yet")};
  as_bob(cv::model::KnownKind::Review, cv::model::event::encode_payload(verdict));
  auto comments = [&] { return on_a().call("list_comments", {{"stream", id_}})["ok"]; };
  // The timeline's entries of Bob's comment and verdict, and Ann's start.
  auto timeline = [&] {
    json shown_now = json::object();
    const json page = on_a().call("stream_page", {{"stream", id_}, {"query", json::object()}});
    for (const auto& e : page["ok"]["events"]) {
      const std::string kind = e["kind"];
      if (kind == "comment" || kind == "review" || kind == "stream_meta") shown_now[kind] = e;
    }
    if (shown_now.empty()) shown_now["page"] = page;
    return shown_now;
  };
  json listed, entries;
  ASSERT_TRUE(within([&] {
    listed = comments();
    entries = timeline();
    return listed.size() == 1 && !listed[0]["resolvedBy"].is_null() && entries.size() == 3;
  })) << shown(listed) << shown(entries);
  EXPECT_FALSE(listed[0].contains("authorWas")) << "Bob still wears his handle: " << shown(listed);
  EXPECT_FALSE(listed[0].contains("resolvedByWas")) << shown(listed);
  for (const auto& [kind, e] : entries.items()) EXPECT_FALSE(e.contains("authorWas")) << kind << ": " << shown(e);
  EXPECT_FALSE(entries["comment"]["data"].contains("resolvedByWas")) << shown(entries);

  if (GetParam().landed) {
    ASSERT_NO_FATAL_FAILURE(land_by_hand());
  }

  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  if (GetParam().stranger_later) {
    ASSERT_NO_FATAL_FAILURE(sign_in_again());
  }
  const standin::Member stranger = a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-new");
  ASSERT_EQ(stranger.id, a_.bob.id);
  a_.team.add("bob@example.org", "bob2", "Bob", "pw-bob");
  if (!GetParam().stranger_later) {
    ASSERT_NO_FATAL_FAILURE(sign_in_again());
  }
  // Told once the stranger is looked up; until then Bob's id, gone from the
  // server, says only that the handle is someone else's now.
  EXPECT_TRUE(within([&] {
    listed = comments();
    return listed.size() == 1 && listed[0].value("authorWas", json::object()).value("nowName", json()) == "Bo Stranger";
  })) << shown(listed);
  const json bob_then{{"id", a_.bob.id}, {"name", "Bob"}, {"email", "bob@example.org"}, {"nowName", "Bo Stranger"}};
  EXPECT_EQ(listed[0]["author"], "bob");
  EXPECT_EQ(listed[0]["authorWas"], bob_then);
  EXPECT_EQ(listed[0]["resolvedBy"], "bob");
  EXPECT_EQ(listed[0]["resolvedByWas"], bob_then);
  entries = timeline();
  for (const char* kind : {"comment", "review"}) {
    EXPECT_EQ(entries[kind]["author"], "bob") << kind;
    EXPECT_EQ(entries[kind]["authorWas"], bob_then) << kind << ": " << shown(entries[kind]);
  }
  EXPECT_EQ(entries["comment"]["data"]["resolvedBy"], "bob");
  EXPECT_EQ(entries["comment"]["data"]["resolvedByWas"], bob_then) << shown(entries["comment"]);
  EXPECT_EQ(entries["stream_meta"]["author"], "ann");
  EXPECT_FALSE(entries["stream_meta"].contains("authorWas")) << "Ann still wears her handle";
}
INSTANTIATE_TEST_SUITE_P(OpenOrLanded, TeamResetOldWork,
                         ::testing::Values(OldWork{false, false}, OldWork{true, false}, OldWork{false, true},
                                           OldWork{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.landed ? "Landed" : "Open") +
                                  (info.param.stranger_later ? "StrangerAfterSignIn" : "StrangerFirst");
                         });

// Carol, neither the stream's author nor invited to it, follows it once it
// landed (open to the whole team). The server starts again empty, giving
// its ids out again or anew; a stranger signs up first as "bob" and Bob
// comes back as "bob2". On Carol's computer Bob's comment and verdict still
// read as Bob's, not as the stranger's who wears the handle now.
class TeamResetThirdMember : public TeamResetAttack, public ::testing::WithParamInterface<standin::Ids> {
 protected:
  // Two more passes of `c`'s program ended, the second begun after now.
  static bool passes_read(Calls& c) {
    c.call("sync_status");
    c.forget_events();
    for (int pass = 0; pass < 2; ++pass)
      if (!c.event("sync-status").is_object()) return false;
    return true;
  }
};

TEST_P(TeamResetThirdMember, OldWorkReadsAsItsWritersOnAComputerNeverInvited) {
  a_.team.add("carol@example.org", "carol", "Carol", "pw-carol");
  ASSERT_NO_FATAL_FAILURE(start());
  cv::model::Uuid u{};
  u.fill(0xB0);
  const cv::model::Comment comment{cv::id::to_text(cv::id::new_v7()), "add", "Why this line?",
                                   cv::model::CommentAnchor{"notes.txt", "new", 1, "x"}, std::nullopt, false,
                                   std::nullopt};
  a_.streams.seal_as(id_, cv::model::KnownKind::Comment, cv::model::event::encode_payload(comment),
                     cv::model::DeviceId::from_bytes(u), "bob");
  ASSERT_NO_FATAL_FAILURE(land_by_hand());
  auto carol = team_program(tmp_.path(), "c", script_);
  ASSERT_TRUE(carol->ok());
  Calls& on_c = *carol->calls;
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_c, a_.server.url(), "carol"));
  ASSERT_NO_FATAL_FAILURE(follow_on(on_c));
  auto comments = [&] { return on_c.call("list_comments", {{"stream", id_}})["ok"]; };
  json listed;
  ASSERT_TRUE(within([&] {
    listed = comments();
    return listed.size() == 1;
  })) << shown(listed);
  ASSERT_TRUE(passes_read(on_c));
  EXPECT_FALSE(comments()[0].contains("authorWas")) << "Bob still wears his handle: " << shown(comments());

  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true, GetParam()));
  const standin::Member stranger = a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-new");
  ASSERT_EQ(stranger.id == a_.bob.id, GetParam() == standin::Ids::reused);
  a_.team.add("bob@example.org", "bob2", "Bob", "pw-bob");
  a_.team.add("carol@example.org", "carol", "Carol", "pw-carol");
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  ASSERT_TRUE(within([&] { return on_c.call("sync_status")["ok"]["state"] == "signedOut"; }));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_c, a_.server.url(), "carol"));
  // Bob's id names the stranger now, or nobody.
  const json now_name = GetParam() == standin::Ids::reused ? json("Bo Stranger") : json(nullptr);
  const json bob_then{{"id", a_.bob.id}, {"name", "Bob"}, {"email", "bob@example.org"}, {"nowName", now_name}};
  EXPECT_TRUE(within([&] {
    listed = comments();
    return listed.size() == 1 && listed[0].value("authorWas", json()) == bob_then;
  })) << shown(listed);
  EXPECT_EQ(listed[0]["author"], "bob");
}
INSTANTIATE_TEST_SUITE_P(Ids, TeamResetThirdMember, ::testing::Values(standin::Ids::reused, standin::Ids::fresh),
                         [](const auto& info) {
                           return std::string(info.param == standin::Ids::reused ? "IdsGivenAgain" : "FreshIds");
                         });

// The server started again empty gives Bob's id to Carol, and Ann's
// computer is told so; Bob does not come back, and a stranger signs up as
// "bob" and comments from a computer of hers before Ann's computer looks
// her up. The comment is not Bob's: his account was gone by then.
TEST_F(TeamResetAttack, WorkUnderAHandleAfterItsHoldersIdWentToSomeoneElseIsNotHis) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  const standin::Member carol = a_.team.add("carol@example.org", "carol", "Carol", "pw-carol");
  ASSERT_EQ(carol.id, a_.bob.id);
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  ASSERT_TRUE(within([&] { return told().is_string(); })) << shown(told());
  const standin::Member stranger = a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-new");
  cv::model::Uuid u{};
  u.fill(0xC0);
  const cv::model::Comment comment{cv::id::to_text(cv::id::new_v7()), "add", "Mine now",
                                   cv::model::CommentAnchor{"notes.txt", "new", 1, "x"}, std::nullopt, false,
                                   std::nullopt};
  a_.streams.seal_as(id_, cv::model::KnownKind::Comment, cv::model::event::encode_payload(comment),
                     cv::model::DeviceId::from_bytes(u), "bob");
  json listed;
  ASSERT_TRUE(within([&] {
    listed = on_a().call("list_comments", {{"stream", id_}})["ok"];
    return listed.size() == 1;
  })) << shown(listed);
  // Ann invites the account wearing "bob" now: her computer learns who it is.
  ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({stranger.id}), json::array()));
  const json someone_else{{"id", ""}, {"name", ""}, {"email", ""}, {"nowName", "Bo Stranger"}};
  EXPECT_TRUE(within([&] {
    listed = on_a().call("list_comments", {{"stream", id_}})["ok"];
    return listed.size() == 1 && listed[0].value("authorWas", json()) == someone_else;
  })) << shown(listed);
}

// Carol, invited beside Bob, signs up first on the server started again
// empty under Bob's handle (getting his old id), Bob comes back as "bob2",
// and Ann invites the account now named "bob". Bob's approval from before
// counts for nobody: Ann's gate waits and says why, and on Carol's
// computer, which knew Bob under the handle, it is not hers: her status
// names it Bob's and her stream list still asks for her review.
TEST_F(TeamResetAttack, AnApprovalUnderAHandleSomeoneNewWearsCountsForNobody) {
  ASSERT_NO_FATAL_FAILURE(start());
  const standin::Member carol = a_.team.add("carol@example.org", "carol", "Carol", "pw-carol");
  ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({carol.id}), json::array()));
  ASSERT_NO_FATAL_FAILURE(commit_notes());
  auto status_on = [&](Calls& c) { return c.call("review_status", {{"stream", id_}})["ok"]; };
  auto approvals = [](const json& st) {
    for (const auto& g : st.value("gates", json::array()))
      if (g["id"] == "approvals") return g.value("detail", json()).is_string() ? g["detail"].get<std::string>() : "";
    return std::string();
  };
  ASSERT_NO_FATAL_FAILURE(bob_approves());

  auto carols = team_program(tmp_.path(), "c", script_);
  ASSERT_TRUE(carols->ok());
  Calls& on_c = *carols->calls;
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_c, a_.server.url(), "carol"));
  auto listed_for = [&](Calls& c) {
    const json listed = c.call("remote_streams")["ok"];
    for (const auto& r : listed)
      if (r["id"] == id_) return r;
    return json();
  };
  ASSERT_TRUE(within([&] { return listed_for(on_c).is_object(); })) << shown(on_c.call("remote_streams"));
  EXPECT_EQ(on_c.call("follow_stream", {{"stream", id_}})["ok"], nullptr);
  // Both computers count Bob's approval while he wears the handle.
  ASSERT_TRUE(within([&] { return approvals(status_on(on_a())) == "1 of 1: bob" && approvals(status_on(on_c)) == "1 of 1: bob"; }))
      << shown(status_on(on_a())) << shown(status_on(on_c));
  EXPECT_EQ(status_on(on_a())["ready"], true);

  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  const standin::Member taken = a_.team.add("carol@example.org", "bob", "Carol", "pw-bob");
  ASSERT_EQ(taken.id, a_.bob.id);
  a_.team.add("bob@example.org", "bob2", "Bob", "pw-bob2");
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({taken.id}), json::array()));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_c, a_.server.url(), "bob"));

  const std::string not_counted = "none yet; not counted: bob (Bob then)";
  EXPECT_TRUE(within([&] { return approvals(status_on(on_a())) == not_counted; })) << shown(status_on(on_a()));
  EXPECT_EQ(status_on(on_a())["ready"], false);
  const json bob_then{{"id", a_.bob.id}, {"name", "Bob"}, {"email", "bob@example.org"}, {"nowName", "Carol"}};
  json hers;
  EXPECT_TRUE(within([&] {
    // Until her computer reads who wore the handle before, it knows only
    // that the verdict was sealed on a computer not hers.
    hers = status_on(on_c);
    return hers["reviews"].size() == 1 && hers["reviews"][0].value("byWas", json()) == bob_then;
  })) << shown(hers);
  EXPECT_EQ(hers["reviews"][0]["by"], "bob");
  EXPECT_EQ(hers["reviews"][0]["byWas"], bob_then) << "the verdict is Bob's, not that of Carol signed in as bob";
  EXPECT_EQ(approvals(hers), not_counted);
  // The server lists Bob's approval as that of whoever wears "bob" now.
  EXPECT_EQ(listed_for(on_c).value("review", json()), "needs_you") << shown(listed_for(on_c));
}

// The server signed Ann's computer out, so Bob's approval is not counted
// now; signing out by hand does not count it again (nor land on it), nor
// does a sign-in another team server answers, which knows nothing of the
// stream: only a sign-in the server that signed her out answers does.
TEST_F(TeamResetAttack, SigningOutByHandKeepsVerdictsUncountedUntilTheServerAnswersASignIn) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(commit_notes());
  ASSERT_NO_FATAL_FAILURE(bob_approves());
  auto ready = [&] { return on_a().call("review_status", {{"stream", id_}})["ok"].value("ready", false); };
  ASSERT_TRUE(within([&] { return approvals() == "1 of 1: bob"; })) << approvals();
  ASSERT_TRUE(ready());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams());
  const std::string unsure = "none yet; not counted now: bob (the team server has signed this computer out";
  ASSERT_TRUE(within([&] { return approvals().rfind(unsure, 0) == 0; })) << approvals();

  ASSERT_TRUE(on_a().call("sign_out").contains("ok"));
  // The pass after the sign-out has told its state.
  ASSERT_TRUE(within([&] { return status()["state"] == "local"; })) << shown(status());
  EXPECT_EQ(approvals().rfind(unsure, 0), 0u) << approvals();
  EXPECT_FALSE(ready());

  TeamServer other{tmp_.path() / "mirror-other"};
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), other.server.url(), "ann"));
  ASSERT_TRUE(listings_read());
  EXPECT_EQ(status()["server"], other.server.url()) << shown(status());
  EXPECT_EQ(approvals().rfind(unsure, 0), 0u) << approvals();
  EXPECT_FALSE(ready());
  ASSERT_TRUE(on_a().call("sign_out").contains("ok"));

  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  EXPECT_TRUE(within([&] { return approvals().find("not counted now") == std::string::npos; })) << approvals();
}

// Bob signs out by hand: no verdict on Ann's stream is taken then (it would
// count under no account), nothing goes to the team; signed in again, his
// one approval is the only one the stream holds.
TEST_F(TeamResetAttack, AVerdictOnATeammatesStreamWaitsForASignIn) {
  ASSERT_NO_FATAL_FAILURE(bob_signs_out_following());
  Calls& on_b = *bob_->calls;
  const std::size_t held = a_.streams.events(id_).size();
  for (const char* v : {"approve", "revoke"}) {
    const json refused = on_b.call("review_stream", {{"stream", id_}, {"verdict", v}});
    EXPECT_EQ(refused.value("err", json()),
              "sign in to give a verdict on ann's stream: a verdict counts only under your team account")
        << shown(refused);
  }
  EXPECT_TRUE(on_b.call("review_status", {{"stream", id_}})["ok"]["reviews"].empty());

  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob"));
  const json approved = on_b.call("review_stream", {{"stream", id_}, {"verdict", "approve"}});
  ASSERT_TRUE(approved.contains("ok")) << shown(approved);
  ASSERT_TRUE(within([&] { return a_.streams.events(id_).size() == held + 1; }));
  json reviews;
  EXPECT_TRUE(within([&] {
    reviews = on_a().call("review_status", {{"stream", id_}})["ok"]["reviews"];
    return reviews.size() == 1 && reviews[0].value("by", json()) == "bob";
  })) << shown(reviews);
}

// Signed out, Bob's question and note on Ann's stream are refused as his
// verdict is: sealed then, they would reach the team under this computer's
// user name. Signed in again, both go under his handle.
TEST_F(TeamResetAttack, AQuestionOrNoteOnATeammatesStreamWaitsForASignIn) {
  ASSERT_NO_FATAL_FAILURE(bob_signs_out_following());
  Calls& on_b = *bob_->calls;
  const std::size_t held = a_.streams.events(id_).size();
  const std::size_t shown_here = on_b.call("stream_events", {{"stream", id_}})["ok"].size();
  struct Case {
    const char* cmd;
    json args;
    const char* refused;
  } cases[] = {
      {"post_request", {{"stream", id_}, {"intent", "question"}, {"text", "Why notes.txt?"}},
       "sign in to ask the agent on ann's stream: a question goes to the team only under your team account"},
      {"post_chat", {{"stream", id_}, {"body", "Looks fine"}},
       "sign in to write a note on ann's stream: a note goes to the team only under your team account"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(on_b.call(c.cmd, c.args).value("err", json()), c.refused) << c.cmd;
  EXPECT_EQ(on_b.call("stream_events", {{"stream", id_}})["ok"].size(), shown_here);

  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob"));
  for (const auto& c : cases) ASSERT_TRUE(on_b.call(c.cmd, c.args).contains("ok")) << c.cmd;
  ASSERT_TRUE(within([&] { return a_.streams.events(id_).size() == held + 2; }));
  json events;
  EXPECT_TRUE(within([&] {
    events = on_a().call("stream_events", {{"stream", id_}})["ok"];
    int bobs = 0;
    for (const auto& e : events)
      if ((e["kind"] == "agent_request" || e["kind"] == "chat") && e["author"] == "bob") ++bobs;
    return bobs == 2;
  })) << shown(events);
}

// Signed out, Bob's comment, his reply to Ann's, and his question about it
// on her stream are refused as a note is: sealed then, they would reach the
// team under this computer's user name. Signed in again, they go under his
// handle.
TEST_F(TeamResetAttack, ACommentOrReplyOnATeammatesStreamWaitsForASignIn) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(commit_notes());
  const json anchor = {{"path", "notes.txt"}, {"side", "new"},       {"line", 1},           {"lineText", "alpha"},
                       {"turn", nullptr},     {"fromSnapshot", nullptr}, {"toSnapshot", nullptr}};
  const json hers = on_a().call("add_comment", {{"stream", id_}, {"anchor", anchor}, {"body", "Why alpha?"}});
  ASSERT_TRUE(hers.contains("ok")) << shown(hers);
  const std::string root = hers["ok"]["id"];
  ASSERT_NO_FATAL_FAILURE(bob_follows());
  Calls& on_b = *bob_->calls;
  ASSERT_TRUE(within([&] { return on_b.call("list_comments", {{"stream", id_}})["ok"].size() == 1; }));
  ASSERT_TRUE(on_b.call("sign_out").contains("ok"));
  struct Case {
    const char* cmd;
    json args;
    const char* refused;
  } cases[] = {
      {"add_comment", {{"stream", id_}, {"anchor", anchor}, {"body", "Looks odd"}},
       "sign in to comment on ann's stream: a comment goes to the team only under your team account"},
      {"reply_comment", {{"stream", id_}, {"parent", root}, {"body", "It reads well"}},
       "sign in to comment on ann's stream: a comment goes to the team only under your team account"},
      {"ask_about_comment", {{"stream", id_}, {"comment", root}, {"text", "Is alpha needed?"}},
       "sign in to ask the agent on ann's stream: a question goes to the team only under your team account"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(on_b.call(c.cmd, c.args).value("err", json()), c.refused) << c.cmd;
  EXPECT_EQ(on_b.call("list_comments", {{"stream", id_}})["ok"].size(), 1u);

  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob"));
  for (const auto& c : {cases[0], cases[1]}) ASSERT_TRUE(on_b.call(c.cmd, c.args).contains("ok")) << c.cmd;
  json listed;
  EXPECT_TRUE(within([&] {
    listed = on_a().call("list_comments", {{"stream", id_}})["ok"];
    int bobs = 0;
    for (const auto& t : listed)
      if (t.value("author", json()) == "bob") ++bobs;
    return bobs == 2;
  })) << shown(listed);
}

// Ann signs out and writes a note on her own stream, which names her account
// as its owner: it is sealed under her handle, so Bob's page reads it as
// hers and not as this computer's user name.
TEST_F(TeamResetAttack, ANoteSignedOutOnOnesOwnStreamIsUnderTheAccountsHandle) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(commit_notes());
  ASSERT_NO_FATAL_FAILURE(bob_follows());
  ASSERT_TRUE(on_a().call("sign_out").contains("ok"));
  const json note = on_a().call("post_chat", {{"stream", id_}, {"body", "Written on the train"}});
  ASSERT_TRUE(note.contains("ok")) << shown(note);
  EXPECT_EQ(note["ok"].value("author", json()), "ann") << shown(note);
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  json events;
  EXPECT_TRUE(within([&] {
    events = bob_->calls->call("stream_events", {{"stream", id_}})["ok"];
    for (const auto& e : events)
      if (e["kind"] == "chat") return e["author"] == "ann";
    return false;
  })) << shown(events);
}

// The team server's listing matches verdicts to handles: Bob's approval,
// sealed on his computer, and the stream as a program that holds none of it
// lists it, in the listing and in a browse page of streams in review.
class TeamResetListedVerdict : public TeamResetAttack {
 protected:
  json row_in(const json& listed) const {
    for (const auto& r : listed)
      if (r["id"] == id_) return r;
    return json::object();
  }
  json listed(Calls& c) const { return row_in(c.call("remote_streams")["ok"]); }
  json browsed(Calls& c) const {
    return row_in(c.call("browse_streams", {{"query", ""}, {"section", "review"}, {"offset", 0}})["ok"]["streams"]);
  }
  static json word(const json& row) { return row.value("review", json()); }
};

// Bob, invited, still wears his handle: the approval is his.
TEST_F(TeamResetListedVerdict, IsTheReviewersWhileHisHandleNeverChangedHands) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(commit_notes());
  ASSERT_NO_FATAL_FAILURE(bob_approves());
  bob_ = team_program(tmp_.path(), "b", script_);
  ASSERT_TRUE(bob_->ok());
  Calls& on_b = *bob_->calls;
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob"));
  EXPECT_TRUE(within([&] { return word(listed(on_b)) == "approved"; })) << shown(listed(on_b));
  EXPECT_EQ(word(browsed(on_b)), "approved") << shown(browsed(on_b));
}

// The server started again empty, a stranger signed up first as "bob"
// (Bob came back as "bob2") and signs in on the computer Bob used, which
// knew him under the handle; Bob's computer sends his approval back and
// Ann invites the stranger. The listed "approved" is Bob's: her computer,
// which holds none of the stream yet, reads it as still asking her review;
// once it holds the events, they decide.
TEST_F(TeamResetListedVerdict, IsNotTheNewHoldersOfAHandleSomeoneElseWore) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(commit_notes());
  bob_ = team_program(tmp_.path(), "b", script_);
  ASSERT_TRUE(bob_->ok());
  Calls& on_b = *bob_->calls;
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob"));
  ASSERT_TRUE(within([&] { return word(listed(on_b)) == "needs_you"; })) << shown(listed(on_b));

  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  const standin::Member stranger = a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-bob");
  ASSERT_EQ(stranger.id, a_.bob.id);
  a_.team.add("bob@example.org", "bob2", "Bob", "pw-bob2");
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  ASSERT_NO_FATAL_FAILURE(bob_approves());
  ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({stranger.id}), json::array()));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob"));
  ASSERT_TRUE(within([&] { return !word(listed(on_b)).is_null(); })) << shown(listed(on_b));
  EXPECT_EQ(word(listed(on_b)), "needs_you") << "Bob's approval read as hers: " << shown(listed(on_b));
  EXPECT_EQ(word(browsed(on_b)), "needs_you") << shown(browsed(on_b));

  // Held here with Bob's approval, the stream reads as its events say.
  EXPECT_EQ(on_b.call("follow_stream", {{"stream", id_}})["ok"], nullptr);
  auto summary = [&] { return row_in(on_b.call("list_streams")["ok"]); };
  EXPECT_TRUE(within([&] { return summary().value("eventCount", 0u) == a_.streams.events(id_).size(); }))
      << shown(summary());
  EXPECT_EQ(word(summary()), "needs_you") << shown(summary());
  EXPECT_EQ(word(listed(on_b)), "needs_you") << shown(listed(on_b));
}

// Bob asks for changes while his computer has not sent the verdict yet (the
// server holds the push): his own word reads at once, in his stream list
// and in the team's listing, and stays once the server has it.
TEST_F(TeamResetListedVerdict, IsTheReviewersOwnFromTheMomentHeGaveIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(commit_notes());
  ASSERT_NO_FATAL_FAILURE(bob_follows());
  Calls& on_b = *bob_->calls;
  auto summary = [&] { return row_in(on_b.call("list_streams")["ok"]); };
  ASSERT_TRUE(within([&] {
    return on_b.call("review_status", {{"stream", id_}})["ok"]["head"].is_object() && word(summary()) == "needs_you";
  })) << shown(summary());
  ASSERT_TRUE(within([&] { return word(listed(on_b)) == "needs_you"; })) << shown(listed(on_b));

  const std::string events = "/v1/streams/" + id_ + "/events";
  const std::size_t held_before = a_.streams.events(id_).size();
  a_.server.fault(events, standin::Fault::Hold);
  json asked = on_b.call("review_stream", {{"stream", id_}, {"verdict", "request_changes"}, {"note", "not yet"}});
  ASSERT_TRUE(asked.contains("ok")) << shown(asked);
  EXPECT_EQ(word(summary()), "changes_requested") << shown(summary());
  EXPECT_EQ(word(listed(on_b)), "changes_requested") << shown(listed(on_b));
  EXPECT_EQ(word(browsed(on_b)), "changes_requested") << shown(browsed(on_b));

  a_.server.fault(events, standin::Fault::None);
  a_.server.release_held();
  ASSERT_TRUE(within([&] { return a_.streams.events(id_).size() > held_before; }));
  EXPECT_TRUE(within([&] { return word(listed(on_b)) == "changes_requested"; })) << shown(listed(on_b));
  EXPECT_EQ(word(summary()), "changes_requested") << shown(summary());
}

// What a program holds of the stream: its comments, its reviews, and the
// timeline's entries of the comment and review events.
struct Seen {
  json comments, reviews, gate, entries = json::object();
};

// The stranger who signed up first with Bob's handle, on a computer of her
// own that never saw Bob wear it: Bob's comment and verdict are not hers.
// Sealed on his computer, not hers, they were written by whoever wore the
// handle before her; the verdict counts for nobody and the comment is not
// hers to change, here or, sent from his old computer, on Ann's.
class TeamResetAttackNewHolder : public TeamResetAttack {
 protected:
  void run(bool signs_up_again);
  void anns_computer_takes_no_change(const std::string& comment_id, const cv::model::DeviceId& bobs_device);
};

void TeamResetAttackNewHolder::run(bool signs_up_again) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Bob's work reaches the server after it started again empty (his
  // computer sends it back), before anyone else signed up as "bob".
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  ASSERT_NO_FATAL_FAILURE(commit_notes());
  cv::model::Uuid u{};
  u.fill(0xB0);
  const auto bobs_device = cv::model::DeviceId::from_bytes(u);
  const std::string comment_id = cv::id::to_text(cv::id::new_v7());
  const cv::model::Comment comment{comment_id, "add", "Why this line?",
                                   cv::model::CommentAnchor{"notes.txt", "new", 1, "x"}, std::nullopt, false,
                                   std::nullopt};
  a_.streams.seal_as(id_, cv::model::KnownKind::Comment, cv::model::event::encode_payload(comment), bobs_device, "bob");
  const cv::model::Review verdict{cv::id::to_text(cv::id::new_v7()), "request_changes", std::string(64, 'f'),
                                  std::string(40, '0'), std::string("not yet")};
  a_.streams.seal_as(id_, cv::model::KnownKind::Review, cv::model::event::encode_payload(verdict), bobs_device, "bob");
  ASSERT_TRUE(within([&] { return on_a().call("list_comments", {{"stream", id_}})["ok"].size() == 1; }));

  // Only then does the stranger sign up under the handle.
  const standin::Member stranger = a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-bob");
  a_.team.add("bob@example.org", "bob2", "Bob", "pw-bob2");
  ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({stranger.id}), json::array()));

  auto hers = team_program(tmp_.path(), "s", script_);
  ASSERT_TRUE(hers->ok());
  Calls& on_s = *hers->calls;
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_s, a_.server.url(), "bob"));
  ASSERT_NO_FATAL_FAILURE(follow_on(on_s));
  Seen seen;
  auto look = [&] {
    seen.comments = on_s.call("list_comments", {{"stream", id_}})["ok"];
    const json st = on_s.call("review_status", {{"stream", id_}})["ok"];
    seen.reviews = st.value("reviews", json());
    for (const auto& g : st.value("gates", json::array()))
      if (g["id"] == "requested_changes" || g["id"] == "approvals") seen.gate[g["id"].get<std::string>()] = g["detail"];
    const json page = on_s.call("stream_page", {{"stream", id_}, {"query", json::object()}})["ok"];
    for (const auto& e : page["events"])
      if (e["kind"] == "comment" || e["kind"] == "review") seen.entries[e["kind"].get<std::string>()] = e;
    return seen.comments.size() == 1 && seen.reviews.size() == 1 && seen.entries.size() == 2;
  };
  ASSERT_TRUE(within(look)) << shown(seen.comments) << shown(seen.reviews);
  // Someone not known to her computer wore the handle then.
  const json before_her{{"id", ""}, {"name", ""}, {"email", ""}, {"nowName", "Bo Stranger"}};
  EXPECT_EQ(seen.reviews[0]["by"], "bob");
  EXPECT_EQ(seen.reviews[0].value("byWas", json()), before_her) << "Bob's verdict read as hers: " << shown(seen.reviews);
  EXPECT_EQ(seen.comments[0].value("authorWas", json()), before_her) << shown(seen.comments);
  for (const auto& [kind, e] : seen.entries.items())
    EXPECT_EQ(e.value("authorWas", json()), before_her) << kind << ": " << shown(e);
  EXPECT_EQ(on_s.call("edit_comment", {{"stream", id_}, {"id", comment_id}, {"body", "mine now"}})["err"],
            "only its author can change a comment");
  EXPECT_EQ(on_s.call("delete_comment", {{"stream", id_}, {"id", comment_id}})["err"],
            "only its author can change a comment");
  json st = on_s.call("review_status", {{"stream", id_}})["ok"];
  for (const auto& g : st["gates"])
    EXPECT_EQ(g.value("detail", json()).dump().find("1 of"), std::string::npos) << "counted: " << shown(g);

  if (!signs_up_again) return anns_computer_takes_no_change(comment_id, bobs_device);
  // The server starts again empty once more and she signs up as "bob"
  // again, with a new id: her computer now knows two holders of the handle,
  // both her, and still neither wrote what was sealed on Bob's computer.
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  a_.team.add("bob@example.org", "bob2", "Bob", "pw-bob2");
  const standin::Member again = a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-bob");
  ASSERT_NE(again.id, stranger.id);
  ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({again.id}), json::array()));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_s, a_.server.url(), "bob"));
  ASSERT_TRUE(within([&] { return look() && on_s.call("sync_status")["ok"]["state"] == "online"; }));
  EXPECT_EQ(seen.reviews[0].value("byWas", json()), before_her) << "read as hers again: " << shown(seen.reviews);
  EXPECT_EQ(seen.comments[0].value("authorWas", json()), before_her) << shown(seen.comments);
  for (const auto& [kind, e] : seen.entries.items())
    EXPECT_EQ(e.value("authorWas", json()), before_her) << kind << ": " << shown(e);
  st = on_s.call("review_status", {{"stream", id_}})["ok"];
  for (const auto& g : st["gates"])
    EXPECT_EQ(g.value("detail", json()).dump().find("1 of"), std::string::npos) << "counted: " << shown(g);
}

void TeamResetAttackNewHolder::anns_computer_takes_no_change(const std::string& comment_id,
                                                       const cv::model::DeviceId& bobs_device) {
  // An edit and a delete under "bob" from Bob's old computer, after the
  // handle changed hands (the stranger at his desk, or another program than
  // this one): Ann's computer, which saw the handle change hands, takes
  // neither.
  cv::model::Comment change;
  change.comment_id = comment_id;
  change.op = "edit";
  change.body = "taken over";
  a_.streams.seal_as(id_, cv::model::KnownKind::Comment, cv::model::event::encode_payload(change), bobs_device, "bob");
  change.op = "delete";
  change.body.reset();
  a_.streams.seal_as(id_, cv::model::KnownKind::Comment, cv::model::event::encode_payload(change), bobs_device, "bob");
  // A comment sealed after them on that computer: once Ann's holds it, it
  // holds the edit and delete before it too.
  const cv::model::Comment later{cv::id::to_text(cv::id::new_v7()), "add", "And this one?",
                                 cv::model::CommentAnchor{"notes.txt", "new", 1, "x"}, std::nullopt, false, std::nullopt};
  a_.streams.seal_as(id_, cv::model::KnownKind::Comment, cv::model::event::encode_payload(later), bobs_device, "bob");
  json anns;
  ASSERT_TRUE(within([&] {
    anns = on_a().call("list_comments", {{"stream", id_}})["ok"];
    for (const auto& c : anns)
      if (c["id"] == later.comment_id) return true;
    return false;
  })) << shown(anns);
  ASSERT_EQ(anns.size(), 2u) << "the new holder deleted Bob's comment: " << shown(anns);
  EXPECT_EQ(anns[0]["body"], "Why this line?") << shown(anns);
  EXPECT_EQ(anns[0]["edited"], false);
}

TEST_F(TeamResetAttackNewHolder, OldWorkUnderTheHandleIsNotTheirs) { run(false); }

// Her computer knows since when it saw each holder, not since when the
// holder had the handle: the first holder it knows is not the writer of all
// that came before.
TEST_F(TeamResetAttackNewHolder, OldWorkIsNotTheirsAfterSheSignsUpAgainUnderTheHandle) { run(true); }

// The history Ann's agent is told names Bob's note as the pages do once the
// stranger wears his old handle: "bob (Bob then)", not bare "bob", which the
// agent would read as the stranger.
TEST_F(TeamResetAttack, TheAgentsHistoryNamesOldWorkAsThePagesDo) {
  ASSERT_NO_FATAL_FAILURE(start());
  cv::model::Uuid u{};
  u.fill(0xB0);
  const cv::model::Chat note{"A note from bob", std::nullopt};
  a_.streams.seal_as(id_, cv::model::KnownKind::Chat, cv::model::event::encode_payload(note),
                     cv::model::DeviceId::from_bytes(u), "bob");
  auto chat_on_a = [&] {
    const json page = on_a().call("stream_page", {{"stream", id_}, {"query", json::object()}})["ok"];
    for (const auto& e : page["events"])
      if (e["kind"] == "chat") return e;
    return json();
  };
  ASSERT_TRUE(within([&] { return chat_on_a().is_object(); }));

  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  const standin::Member stranger = a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-new");
  const standin::Member bob2 = a_.team.add("bob@example.org", "bob2", "Bob", "pw-bob2");
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({stranger.id, bob2.id}), json::array()));
  ASSERT_TRUE(within([&] { return chat_on_a().value("authorWas", json()).is_object(); })) << shown(chat_on_a());

  ASSERT_TRUE(on_a().call("set_agent", {{"stream", id_}, {"agent", "own-tools"}}).contains("ok"));
  ASSERT_EQ(on_a().call("prompt_agent", {{"stream", id_}, {"prompt", "hello"}})["ok"], nullptr);
  ASSERT_TRUE(on_a().event("turn-finished", id_).is_object());
  std::string told;
  std::ifstream log(tmp_.path() / "a.log");
  for (std::string line; std::getline(log, line);)
    if (json l = json::parse(line); l.contains("prompt")) told = l["prompt"];
  EXPECT_NE(told.find(" bob (Bob then) wrote: A note from bob\n"), std::string::npos) << told;
}

// A reviewer may comment on the stream, not rename it: the title is its
// author's, and a new one would reach every computer under nobody's name.
TEST_F(TeamResetAttack, AReviewersComputerDoesNotRenameTheAuthorsStream) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(bob_follows());
  Calls& on_b = *bob_->calls;
  ASSERT_TRUE(within([&] { return title_on(on_b) == "Private notes"; })) << shown(on_b.call("list_streams"));
  const json renamed = on_b.call("rename_stream", {{"stream", id_}, {"title", "Renamed by a reviewer"}});
  EXPECT_EQ(renamed.value("err", ""), kNotTheAuthor) << shown(renamed);
  EXPECT_EQ(title_on(on_b), "Private notes");
  EXPECT_EQ(title_on(on_a()), "Private notes");
  // The author renames it still.
  EXPECT_TRUE(on_a().call("rename_stream", {{"stream", id_}, {"title", "Notes"}}).contains("ok"));
  EXPECT_EQ(title_on(on_a()), "Notes");
}

// The server starts again empty and gives the ids out again, Bob signing up
// first: he now has the id Ann had, which her stream names as its owner.
// His computer neither takes her stream as his nor sends it to the server
// as his own; hers sends it back.
TEST_F(TeamResetAttack, AReviewerGivenTheAuthorsOldIdDoesNotTakeHerStream) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(bob_follows());
  Calls& on_b = *bob_->calls;
  ASSERT_TRUE(within([&] { return title_on(on_b) == "Private notes"; })) << shown(on_b.call("list_streams"));
  const std::string ann_was = a_.ann.id;
  a_.streams.forget_all();
  a_.mirror.forget_all();
  a_.team.forget_all(standin::Ids::reused);
  const standin::Member bob = a_.team.add("bob@example.org", "bob", "Bob", "pw-bob");
  const standin::Member ann = a_.team.add("ann@example.org", "ann", "Ann", "pw-ann");
  ASSERT_EQ(bob.id, ann_was);
  ASSERT_NE(ann.id, ann_was);

  ASSERT_TRUE(within([&] { return on_b.call("sync_status")["ok"]["state"] == "signedOut"; }));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob"));
  // Two of his passes end after the sign-in.
  on_b.call("sync_status");
  on_b.forget_events();
  for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(on_b.event("sync-status").is_object());
  auto own_on_b = [&] {
    const json listed = on_b.call("list_streams")["ok"];
    for (const auto& s : listed)
      if (s["id"] == id_) return s["own"];
    return json();
  };
  EXPECT_EQ(own_on_b(), false) << shown(on_b.call("list_streams"));
  const json renamed = on_b.call("rename_stream", {{"stream", id_}, {"title", "Renamed by Bob"}});
  EXPECT_EQ(renamed.value("err", ""), kNotTheAuthor) << shown(renamed);
  on_b.forget_events();
  for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(on_b.event("sync-status").is_object());
  EXPECT_TRUE(a_.streams.events(id_).empty());

  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  EXPECT_EQ(held_meta().title, "Private notes");
  EXPECT_EQ(title_on(on_a()), "Private notes");
}

// The stream's "own" in the program's stream list; null while it lists none.
json own_on(Calls& c, const std::string& id) {
  const json listed = c.call("list_streams")["ok"];
  for (const auto& s : listed)
    if (s["id"] == id) return s["own"];
  return json();
}

// The server lost its data twice, giving its ids out again each time: Bob
// signed up first before the first loss, and his computer saw him wear the
// first id; Ann signed up first after it and made her stream under that id,
// which Bob's computer follows (he signed in there again before she made it,
// or only after); Bob signed up first again after the second loss. The id
// is his again, the stream is not: his computer neither takes it as his nor
// sends it as his own, and Ann's still reads it hers.
class TeamResetTwice : public TeamResetAttack, public ::testing::WithParamInterface<bool> {
 protected:
  // The server as started again empty, handing its ids out from the first:
  // `first` signs up before `second`.
  void start_again(standin::Member& first, const char* first_login, standin::Member& second,
                   const char* second_login) {
    a_.streams.forget_all();
    a_.mirror.forget_all();
    a_.team.forget_all(standin::Ids::reused);
    first = a_.team.add(std::string(first_login) + "@example.org", first_login, first.name, std::string("pw-") + first_login);
    second = a_.team.add(std::string(second_login) + "@example.org", second_login, second.name,
                         std::string("pw-") + second_login);
  }
  // Bob's program signed in again, and two of its passes ended after it.
  void bob_back() {
    Calls& on_b = *bob_->calls;
    ASSERT_TRUE(within([&] { return on_b.call("sync_status")["ok"]["state"] == "signedOut"; }));
    ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob"));
    passes_on(on_b);
  }
  static void passes_on(Calls& c) {
    c.call("sync_status");
    c.forget_events();
    for (int pass = 0; pass < 2; ++pass) ASSERT_TRUE(c.event("sync-status").is_object());
  }
};

TEST_P(TeamResetTwice, TheReviewerBackUnderTheIdHeWoreBeforeDoesNotTakeTheAuthorsStream) {
  const bool back_before_named = GetParam();
  write_tool_agent(script_);
  start_again(a_.bob, "bob", a_.ann, "ann");
  const std::string first_id = a_.bob.id;
  bob_ = team_program(tmp_.path(), "b", script_);
  ASSERT_TRUE(bob_->ok());
  Calls& on_b = *bob_->calls;
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob"));
  ASSERT_NO_FATAL_FAILURE(passes_on(on_b));

  start_again(a_.ann, "ann", a_.bob, "bob");
  ASSERT_EQ(a_.ann.id, first_id);
  if (back_before_named) {
    ASSERT_NO_FATAL_FAILURE(bob_back());
  }
  ASSERT_NO_FATAL_FAILURE(start());
  if (!back_before_named) {
    ASSERT_NO_FATAL_FAILURE(bob_back());
  }
  ASSERT_NO_FATAL_FAILURE(follow_on(on_b));
  ASSERT_TRUE(within([&] { return title_on(on_b) == "Private notes"; })) << shown(on_b.call("list_streams"));
  EXPECT_EQ(own_on(on_b, id_), false);

  start_again(a_.bob, "bob", a_.ann, "ann");
  ASSERT_EQ(a_.bob.id, first_id);
  ASSERT_NO_FATAL_FAILURE(bob_back());
  EXPECT_EQ(own_on(on_b, id_), false) << shown(on_b.call("list_streams"));
  const json renamed = on_b.call("rename_stream", {{"stream", id_}, {"title", "Taken by Bob"}});
  EXPECT_EQ(renamed.value("err", ""), kNotTheAuthor) << shown(renamed);
  ASSERT_NO_FATAL_FAILURE(passes_on(on_b));
  EXPECT_TRUE(a_.streams.events(id_).empty()) << "sent as Bob's";

  ASSERT_TRUE(within([&] { return status()["state"] == "signedOut"; })) << shown(status());
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  EXPECT_EQ(own_on(on_a(), id_), true);
  EXPECT_TRUE(on_a().call("rename_stream", {{"stream", id_}, {"title", "Notes"}}).contains("ok"));
  EXPECT_TRUE(within([&] { auto on_server = a_.streams.shown(id_);
    return held_meta().title == "Notes" && on_server && on_server->owner == a_.ann.id; }));
}

INSTANTIATE_TEST_SUITE_P(BobBack, TeamResetTwice, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "BeforeTheStreamWasMade" : "AfterTheStreamWasMade");
});

// A modified program seals a new title into Ann's stream: under Ann's
// handle from a computer that is not hers, and from Bob's. Neither her
// computers nor Bob's take it or show it as a rename. Ann's rename from her
// laptop, which the server lists as hers, is taken on her desktop, and her
// desktop's on Bob's. Naming Bob the owner makes him no more the author.
TEST_F(TeamResetAttack, OnlyTheAuthorsOwnComputersRetitleTheStream) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(bob_follows());
  Calls& on_b = *bob_->calls;
  ASSERT_TRUE(within([&] { return title_on(on_b) == "Private notes"; })) << shown(on_b.call("list_streams"));
  // The titles the timeline tells of, a rename each after the first.
  auto timeline_titles = [&](Calls& c) {
    json titles = json::array();
    const json page = c.call("stream_page", {{"stream", id_}, {"query", json::object()}})["ok"];
    for (const auto& e : page.value("events", json::array()))
      if (e.value("kind", "") == "stream_meta" && (titles.empty() || titles.back() != e["text"]))
        titles.push_back(e["text"]);
    return titles;
  };
  // A new title sealed on `device` under `handle`, and a comment after it
  // there: a computer holding the comment holds the title before it too.
  auto forge = [&](std::uint8_t device, const std::string& handle, const std::string& title,
                   std::optional<std::string> owner, std::vector<Calls*> on) {
    cv::model::StreamMeta meta = held_meta();
    meta.title = title;
    if (owner) meta.owner = owner;
    cv::model::Uuid u{};
    u.fill(device);
    const auto from = cv::model::DeviceId::from_bytes(u);
    a_.streams.seal_as(id_, cv::model::KnownKind::StreamMeta, cv::model::event::encode_payload(meta), from, handle);
    const cv::model::Comment after{cv::id::to_text(cv::id::new_v7()), "add", "Renamed?",
                                   cv::model::CommentAnchor{"notes.txt", "new", 1, "x"}, std::nullopt, false,
                                   std::nullopt};
    a_.streams.seal_as(id_, cv::model::KnownKind::Comment, cv::model::event::encode_payload(after), from, handle);
    for (Calls* c : on)
      ASSERT_TRUE(within([&] {
        const json listed = c->call("list_comments", {{"stream", id_}})["ok"];
        for (const auto& comment : listed)
          if (comment["id"] == after.comment_id) return true;
        return false;
      })) << title;
  };
  struct Forged {
    const char* from;
    std::uint8_t device;
    const char* handle;
  };
  for (const Forged f : {Forged{"a computer not Ann's", 0xB1, "ann"}, Forged{"Bob's computer", 0xB0, "bob"}}) {
    ASSERT_NO_FATAL_FAILURE(forge(f.device, f.handle, std::string("Renamed on ") + f.from, std::nullopt, {&on_a(), &on_b}));
    for (Calls* c : {&on_a(), &on_b}) {
      EXPECT_EQ(title_on(*c), "Private notes") << "renamed on " << f.from;
      EXPECT_EQ(timeline_titles(*c), json::array({"Private notes"})) << f.from;
    }
  }

  ASSERT_NO_FATAL_FAILURE(laptop_follows());
  Calls& on_l = *laptop_->calls;
  const json from_laptop = on_l.call("rename_stream", {{"stream", id_}, {"title", "From the laptop"}});
  ASSERT_TRUE(from_laptop.contains("ok")) << shown(from_laptop);
  EXPECT_TRUE(within([&] { return title_on(on_a()) == "From the laptop"; })) << shown(on_a().call("list_streams"));
  EXPECT_EQ(timeline_titles(on_a()), json::array({"Private notes", "From the laptop"}));
  ASSERT_TRUE(on_a().call("rename_stream", {{"stream", id_}, {"title", "Notes"}}).contains("ok"));
  for (Calls* c : {&on_b, &on_l})
    EXPECT_TRUE(within([&] { return title_on(*c) == "Notes"; })) << shown(c->call("list_streams"));

  // The stand-in, as a server may, then serves the stream to Bob alone.
  ASSERT_NO_FATAL_FAILURE(forge(0xB0, "bob", "Bob's now", a_.bob.id, {&on_b}));
  EXPECT_EQ(title_on(on_b), "Notes");
  const json renamed = on_b.call("rename_stream", {{"stream", id_}, {"title", "Renamed by a reviewer"}});
  EXPECT_EQ(renamed.value("err", ""), kNotTheAuthor) << shown(renamed);
  EXPECT_EQ(on_b.call("review_status", {{"stream", id_}})["ok"].value("author", json()), "ann");
}

// Bob, back as "bob2" on the computer he wrote his comment from, finds it
// his: his page names it his own and he edits it, and Ann's computer takes
// the edit (the device that wrote the comment, and the email his old handle
// was worn with).
TEST_F(TeamResetAttack, OldWorkIsItsWritersOwnAfterTheHandleChangedHands) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(bob_follows());
  Calls& on_b = *bob_->calls;
  const json anchor = {{"path", "notes.txt"}, {"side", "new"}, {"line", 1}, {"lineText", "x"},
                       {"turn", nullptr}, {"fromSnapshot", nullptr}, {"toSnapshot", nullptr}};
  json added;
  ASSERT_TRUE(within([&] {
    added = on_b.call("add_comment", {{"stream", id_}, {"anchor", anchor}, {"body", "Why this line?"}});
    return added.contains("ok");
  })) << shown(added);
  const std::string comment_id = added["ok"]["id"];
  auto comments_on = [&](Calls& c) { return c.call("list_comments", {{"stream", id_}})["ok"]; };
  ASSERT_TRUE(within([&] { return comments_on(on_a()).size() == 1; }));

  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  const standin::Member stranger = a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-new");
  const standin::Member bob2 = a_.team.add("bob@example.org", "bob2", "Bob", "pw-bob2");
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({stranger.id, bob2.id}), json::array()));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob2"));
  json listed;
  ASSERT_TRUE(within([&] {
    listed = comments_on(on_b);
    return listed.size() == 1 && listed[0].contains("authorWas");
  })) << shown(listed);
  EXPECT_EQ(listed[0]["authorWas"].value("mine", false), true) << "his own comment: " << shown(listed);
  json page;
  ASSERT_TRUE(within([&] {
    page = on_b.call("stream_page", {{"stream", id_}, {"query", json::object()}})["ok"];
    for (const auto& e : page["events"])
      if (e["kind"] == "comment") return e.value("authorWas", json()).value("mine", false);
    return false;
  })) << shown(page);
  json edited;
  EXPECT_TRUE(within([&] {
    edited = on_b.call("edit_comment", {{"stream", id_}, {"id", comment_id}, {"body", "Why this line first?"}});
    return edited.contains("ok");
  })) << shown(edited);
  EXPECT_TRUE(within([&] {
    listed = comments_on(on_a());
    return listed.size() == 1 && listed[0]["body"] == "Why this line first?";
  })) << "Ann's computer took Bob's edit: " << shown(listed);
  EXPECT_EQ(listed[0].value("authorWas", json()).value("name", ""), "Bob") << shown(listed);

}

// Bob signs in again under his new handle before Ann invited it: his own
// request for changes and comment read as his from the first read after
// the sign-in (what his open page reads on the account's change), though
// no pass has yet asked the server anything (its device list held).
TEST_F(TeamResetAttack, OldWorkIsItsWritersOwnFromTheSignInUnderANewHandle) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(commit_notes());
  ASSERT_NO_FATAL_FAILURE(bob_follows());
  Calls& on_b = *bob_->calls;
  auto status_on_b = [&] { return on_b.call("review_status", {{"stream", id_}})["ok"]; };
  ASSERT_TRUE(within([&] { return status_on_b()["head"].is_object(); })) << shown(status_on_b());
  json asked = on_b.call("review_stream", {{"stream", id_}, {"verdict", "request_changes"}, {"note", "not yet"}});
  ASSERT_TRUE(asked.contains("ok")) << shown(asked);
  const json anchor = {{"path", "notes.txt"}, {"side", "new"}, {"line", 1}, {"lineText", "alpha"},
                       {"turn", nullptr}, {"fromSnapshot", nullptr}, {"toSnapshot", nullptr}};
  json added = on_b.call("add_comment", {{"stream", id_}, {"anchor", anchor}, {"body", "Why alpha?"}});
  ASSERT_TRUE(added.contains("ok")) << shown(added);
  ASSERT_TRUE(within([&] { return on_a().call("list_comments", {{"stream", id_}})["ok"].size() == 1; }));

  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-new");
  a_.team.add("bob@example.org", "bob2", "Bob", "pw-bob2");
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  ASSERT_TRUE(within([&] { return on_b.call("sync_status")["ok"]["state"] == "signedOut"; }));
  a_.server.fault("/v1/me/devices", standin::Fault::Hold);
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_b, a_.server.url(), "bob2"));
  const json st = status_on_b();
  const json comments = on_b.call("list_comments", {{"stream", id_}})["ok"];
  a_.server.release_held();
  a_.server.fault("/v1/me/devices", standin::Fault::None);
  auto mine = [](const json& j, const char* key) {
    const json was = j.value(key, json());
    return was.is_object() && was.value("mine", false);
  };
  ASSERT_EQ(st["reviews"].size(), 1u) << shown(st);
  EXPECT_EQ(st["reviews"][0]["by"], "bob");
  EXPECT_TRUE(mine(st["reviews"][0], "byWas")) << "read as someone else's: " << shown(st);
  ASSERT_EQ(comments.size(), 1u) << shown(comments);
  EXPECT_TRUE(mine(comments[0], "authorWas")) << shown(comments);
}

// A rebuilt server that will not list its accounts cannot say whose Bob's
// id is now: nothing is sent to it, and Ann is told so.
TEST_F(TeamResetAttack, AServerThatWillNotSayWhoseAnIdIsGetsNoInvitation) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-new");
  a_.server.fault("/v1/team", standin::Fault::Forbidden);
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  const json lost = told_once_said();
  EXPECT_EQ(lost, "The team server no longer holds the invitation of bob to this stream, and would not say whose "
                  "that account is now (the team server refused: 403: ): choose with Reviewers… whom to invite.");
  EXPECT_FALSE(a_.streams.may_see(id_, a_.bob.id));
  EXPECT_EQ(access_sent_since_loss(), 0u);
}

// Withdrawn on the server (another client of Ann's) or on her other
// computer, the invitation is not what the lost server is given back.
TEST_F(TeamResetAttack, AnInvitationWithdrawnBeforeTheLossIsNotSentAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  auto other = team_program(tmp_.path(), "a2", script_);
  ASSERT_TRUE(other->ok());
  ASSERT_NO_FATAL_FAILURE(sign_in_member(*other->calls, a_.server.url(), "ann"));
  ASSERT_TRUE(within([&] { return other->calls->call("review_status", {{"stream", id_}}).contains("ok"); }));
  ASSERT_NO_FATAL_FAILURE(set_reviewers(*other->calls, json::array(), json::array({a_.bob.id})));
  ASSERT_FALSE(a_.streams.may_see(id_, a_.bob.id));
  ASSERT_TRUE(listings_read());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams());
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  EXPECT_FALSE(a_.streams.may_see(id_, a_.bob.id));
  EXPECT_EQ(access_sent_since_loss(), 0u);
  EXPECT_EQ(told(), json());
}

// A server that answers once that it holds none of this computer's events,
// then the truth, still listing Bob: nothing is invited again, nothing told,
// and the passes go on online.
TEST_F(TeamResetAttack, AServerThatOnceListsFewerEventsGetsNoInvitationAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  int lies = 1;
  std::mutex guard;
  a_.server.on("GET", "/v1/streams/" + id_ + "/state", [&](const standin::Request&) {
    json devices = json::object();
    std::uint64_t head = 0;
    for (const auto& e : a_.streams.events(id_)) {
      devices[e.device] = e.device_seq;
      head = e.server_seq;
    }
    std::lock_guard lock(guard);
    if (lies > 0) {
      --lies;
      devices = json::object();
    }
    return standin::Reply::json(200, json{{"head", head}, {"devices", devices}}.dump());
  });
  access_before_ = a_.server.count(access_path());
  ASSERT_TRUE(within([&] {
    std::lock_guard lock(guard);
    return lies == 0;
  }));
  ASSERT_TRUE(listings_read());
  ASSERT_TRUE(listings_read());
  EXPECT_EQ(access_sent_since_loss(), 0u);
  EXPECT_EQ(told(), json());
  EXPECT_TRUE(a_.streams.may_see(id_, a_.bob.id));
  EXPECT_TRUE(within([&] { return status()["state"] == "online"; })) << shown(status());
}

// A server that answers the accounts one to a page: each invited account
// it still has is invited again, none is told as unknown.
TEST_F(TeamResetAttack, EveryAccountOfAPagedTeamListingIsInvitedAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  const standin::Member carol = a_.team.add("carol@example.org", "carol", "Carol", "pw-carol");
  ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({carol.id}), json::array()));
  // Carol by value: the program may ask after the test body ended.
  a_.server.on("GET", "/v1/team", [&, carol](const standin::Request& r) {
    if (!a_.team.who(r)) return standin::Reply::error(401, "sign in again");
    const std::string ids = r.param("ids").value_or("");
    const std::size_t offset = std::stoul(r.param("offset").value_or("0"));
    json accounts = json::array();
    std::size_t total = 0;
    for (const auto& m : {a_.ann, a_.bob, carol}) {
      if (!ids.empty() && ("," + ids + ",").find("," + m.id + ",") == std::string::npos) continue;
      if (total++ == offset)
        accounts.push_back({{"id", m.id}, {"email", m.email}, {"handle", m.handle}, {"name", m.name},
                            {"admin", false}, {"disabled", false}});
    }
    return standin::Reply::json(200, json{{"accounts", accounts}, {"total", total}}.dump());
  });
  ASSERT_TRUE(listings_read());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams());
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  EXPECT_TRUE(within([&] { return a_.streams.may_see(id_, a_.bob.id) && a_.streams.may_see(id_, carol.id); }));
  EXPECT_TRUE(within([&] { return told() == "After the team server started again, bob and carol were invited again as before."; }))
      << shown(told());
}

// The server lost its accounts too and gives fresh ids: Ann makes hers
// again with her email and gets another. Her stream still names her old id;
// signed in again, it is hers on the server once more, her reviewers are
// saved and the sync reads online.
TEST_F(TeamResetAttack, TheAuthorBackUnderANewIdOwnsHerStreamsAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true, standin::Ids::fresh));
  ASSERT_NE(ann_now_.id, a_.ann.id);
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  EXPECT_TRUE(within([&] {
    auto on_server = a_.streams.shown(id_);
    return on_server && on_server->owner == ann_now_.id;
  }));
  const standin::Member bob_now = a_.team.add("bob@example.org", "bob2", "Bob", "pw-bob");
  ASSERT_NO_FATAL_FAILURE(set_reviewers(on_a(), json::array({bob_now.id}), json::array()));
  EXPECT_TRUE(a_.streams.may_see(id_, bob_now.id));
  EXPECT_TRUE(within([&] { return status()["state"] == "online"; })) << shown(status());
}

// Ann's landed stream, sent again to a server that lost its accounts and
// gave her a new id: her records naming the old id go there bare. A
// stranger who signed up there with Bob's old handle follows it: his
// timeline starts with Ann's title as hers does and shows no rename nobody
// made, and his stream list has it landed when it landed, not when it was
// handed over.
TEST_F(TeamResetAttack, AStreamHandedOverReadsOnAStrangersComputerAsItsAuthorWroteIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(land_by_hand());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true, standin::Ids::fresh));
  a_.team.add("bo@elsewhere.org", "bob", "Bo Stranger", "pw-bob");
  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  ASSERT_TRUE(within([&] {
    auto on_server = a_.streams.shown(id_);
    return on_server && on_server->owner == ann_now_.id;
  }));
  bob_ = team_program(tmp_.path(), "b", script_);
  ASSERT_TRUE(bob_->ok());
  Calls& on_s = *bob_->calls;
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_s, a_.server.url(), "bob"));
  ASSERT_NO_FATAL_FAILURE(follow_on(on_s));
  // His computer holds every event the server does.
  json summary;
  ASSERT_TRUE(within([&] {
    const json listed = on_s.call("list_streams")["ok"];
    for (const auto& s : listed)
      if (s["id"] == id_) summary = s;
    return summary.is_object() && summary["eventCount"] == a_.streams.events(id_).size();
  })) << shown(summary);

  // The stream's entries as a page lists them, the earlier ones first.
  const auto metas = [&](Calls& c) {
    const json page = c.call("stream_page", {{"stream", id_}, {"query", json::object()}})["ok"];
    json out = json::array();
    for (const char* part : {"earlier", "events"})
      for (const auto& e : page.value(part, json::array()))
        if (e["kind"] == "stream_meta") out.push_back(e);
    return out;
  };
  const json hers = metas(on_a());
  const json his = metas(on_s);
  ASSERT_FALSE(hers.empty());
  ASSERT_EQ(hers[0]["text"], "Private notes") << shown(hers);
  ASSERT_FALSE(his.empty());
  EXPECT_EQ(his[0]["text"], hers[0]["text"]) << shown(his);
  EXPECT_EQ(his[0]["author"], "ann") << shown(his);
  EXPECT_FALSE(his[0].value("withheld", false)) << shown(his);
  for (const auto& m : his) EXPECT_EQ(m["text"], hers[0]["text"]) << "a rename nobody made: " << shown(his);

  std::uint64_t landing = 0, handed_over = 0;
  const json held = on_s.call("stream_events", {{"stream", id_}})["ok"];
  for (const auto& e : held) {
    if (e["kind"] == "commit_observed") landing = e["wallMs"];
    if (e["kind"] == "stream_meta") handed_over = e["wallMs"];
  }
  ASSERT_LT(landing, handed_over);
  EXPECT_EQ(summary["landed"], true) << shown(summary);
  EXPECT_EQ(summary["landedMs"], landing) << shown(summary);
}

// The server lost its accounts: it no longer knows the id Ann's computer
// holds and signed it out. Each pass after that asks it once, not once for
// every stream, the listing and the snapshots, and tells her to sign in
// again.
TEST_F(TeamResetAttack, AComputerSignedOutAsksTheServerOncePerPass) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true));
  // A pass asked for by a command, and one more once it ended.
  const auto wake_one_pass = [&] {
    on_a().call("sync_status");
    on_a().forget_events();
    EXPECT_EQ(on_a().call("follow_stream", {{"stream", id_}})["ok"], nullptr);
    return on_a().event("sync-status");
  };
  ASSERT_TRUE(wake_one_pass().is_object());
  a_.server.clear_log();
  const json st = wake_one_pass();
  std::vector<std::string> asked;
  for (const auto& r : a_.server.log())
    if (r.path != "/v1/live") asked.push_back(r.method + " " + r.target);
  EXPECT_EQ(asked, std::vector<std::string>{"GET /v1/streams/" + id_ + "/state"});
  EXPECT_EQ(st["state"], "signedOut") << shown(st);
  EXPECT_EQ(st["error"], "sign in again") << shown(st);
}

// The same with a stream longer than one push: the first batch sent again
// must not leave it on the server under her old id (which the server may
// give someone else, and which then keeps the rest from her). The server
// never reads that id in what she sends, and takes the whole stream.
TEST_F(TeamResetAttack, AStreamOverOnePushHandedOverNeverStandsUnderTheOldId) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (int i = 0; i < 210; ++i) {
    json renamed = on_a().call("rename_stream", {{"stream", id_}, {"title", "Notes " + std::to_string(i)}});
    ASSERT_TRUE(renamed.contains("ok")) << shown(renamed);
  }
  ASSERT_TRUE(within([&] { return a_.streams.events(id_).size() > 210; }));
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true, standin::Ids::fresh));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), a_.server.url(), "ann"));
  std::size_t sent = 0;
  std::size_t held = 0;
  EXPECT_TRUE(within([&] {
    auto on_server = a_.streams.shown(id_);
    sent = a_.streams.events(id_).size();
    held = on_a().call("stream_events", {{"stream", id_}})["ok"].size();
    return on_server && on_server->owner == ann_now_.id && sent == held;
  })) << sent << " of " << held << " events on the server";
  ASSERT_GT(sent, 210u) << "more than one push";
  for (const auto& e : a_.streams.events(id_)) {
    auto d = e.wire.decode();
    ASSERT_TRUE(d);
    if (!d->payload || d->event.header().kind != cv::model::Kind(cv::model::KnownKind::StreamMeta)) continue;
    auto m = cv::model::event::decode_payload<cv::model::StreamMeta>(cv::model::ByteView(*d->payload));
    ASSERT_TRUE(m);
    EXPECT_NE(m->owner, a_.ann.id) << "the server read her old id";
  }
  EXPECT_EQ(held_meta().title, "Notes 209");
  EXPECT_TRUE(within([&] { return status()["state"] == "online"; })) << shown(status());
}

// Ann took Bob off her stream, which his computer follows: the server
// refusing it to him fails neither the Save reviewers of his own stream
// nor names itself there.
TEST_F(TeamResetAttack, AStreamRefusedToThisComputerLeavesAnothersReviewersToSave) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(bob_follows());
  a_.streams.set_members(id_, {});
  Calls& on_b = *bob_->calls;
  json started = on_b.call("start_stream", {{"workspace", fs::canonical(tmp_.path() / "H").string()},
                                            {"title", "Bob's work"}, {"start", "new-branch"},
                                            {"branch", "bob-feat"}, {"from", "main"}});
  ASSERT_TRUE(started.contains("ok")) << shown(started);
  const std::string his = started["ok"]["id"];
  json set = on_b.call("set_reviewers", {{"stream", his}, {"invite", json::array({a_.ann.id})}, {"uninvite", json::array()}});
  ASSERT_TRUE(set.contains("ok")) << shown(set);
  EXPECT_TRUE(a_.streams.may_see(his, a_.ann.id));
  EXPECT_FALSE(a_.streams.may_see(id_, a_.bob.id));
}

// Signed in to another team's server, where Ann has the id she has on the
// first and the id Bob has there names Carol: her stream, made at the
// first, stays off it, and so does its invitation.
TEST_F(TeamResetAttack, AnotherTeamsServerGetsNoInvitationOfTheFirst) {
  ASSERT_NO_FATAL_FAILURE(start());
  TeamServer b{tmp_.path() / "mirror-b"};
  b.team.number_like(a_.team);
  b.team.forget_all(standin::Ids::reused);
  b.team.add("ann@example.org", "ann", "Ann", "pw-ann");
  const standin::Member carol = b.team.add("carol@example.org", "carol", "Carol", "pw-carol");
  ASSERT_EQ(carol.id, a_.bob.id);
  ASSERT_TRUE(on_a().call("sign_out").contains("ok"));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), b.server.url(), "ann"));
  ASSERT_TRUE(listings_read());
  ASSERT_TRUE(listings_read());
  // Held back: a pass that sent it would invite at the listing after.
  EXPECT_TRUE(b.streams.events(id_).empty());
  EXPECT_FALSE(b.streams.shown(id_).has_value());
  EXPECT_EQ(b.server.count(access_path()), 0u);
  EXPECT_EQ(told(), json());
}

// The server started again empty and Ann signs in again at another name of
// the same address: her streams come to her new id all the same.
struct SameServer {
  const char* what;
  std::string (*address)(const std::string& url);
  bool same;
  friend void PrintTo(const SameServer& s, std::ostream* os) { *os << s.what; }
};
class TeamResetSameServer : public TeamResetAttack, public ::testing::WithParamInterface<SameServer> {};

TEST_P(TeamResetSameServer, TheAuthorBackThereOwnsHerStreamsAgain) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true, standin::Ids::fresh));
  const std::string url = GetParam().address(a_.server.url());
  ASSERT_NE(url, a_.server.url());
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), url, "ann"));
  // Answered, the sign-in is what the status tells from then on.
  EXPECT_EQ(status()["state"], "online") << shown(status());
  if (GetParam().same) {
    EXPECT_TRUE(within([&] {
      auto on_server = a_.streams.shown(id_);
      return on_server && on_server->owner == ann_now_.id;
    }));
    // Kept as the server's plain address, which git (the snapshot mirror)
    // reads as well.
    EXPECT_EQ(status()["server"], a_.server.url()) << shown(status());
    ASSERT_TRUE(listings_read());
    EXPECT_EQ(status()["state"], "online") << shown(status());
    EXPECT_FALSE(status().contains("refused")) << shown(status());
    return;
  }
  // localhost is another socket than 127.0.0.1, which may be another server.
  EXPECT_TRUE(within([&] {
    return status().value("refused", "").find("does not sync: it was made here while signed in at " +
                                              a_.server.url()) != std::string::npos;
  })) << shown(status());
  EXPECT_FALSE(a_.streams.shown(id_).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, TeamResetSameServer,
    ::testing::Values(SameServer{"localhost",
                                 [](const std::string& url) {
                                   std::string out = url;
                                   return out.replace(out.find("127.0.0.1"), 9, "localhost");
                                 },
                                 false},
                      SameServer{"LocalHost",
                                 [](const std::string& url) {
                                   std::string out = url;
                                   return out.replace(out.find("127.0.0.1"), 9, "LocalHost");
                                 },
                                 false},
                      SameServer{"with a slash", [](const std::string& url) { return url + "/"; }, true},
                      SameServer{"in capitals",
                                 [](const std::string& url) {
                                   std::string out = url;
                                   return out.replace(0, 4, "HTTP");
                                 },
                                 true}),
    [](const auto& info) {
      return std::string(info.index == 0   ? "Localhost"
                         : info.index == 1 ? "LocalhostInCapitals"
                         : info.index == 2 ? "WithASlash"
                                           : "InCapitals");
    });

// A rebuilt server gives ids out again: Ann's id, worn by Bob now, does not
// make the private stream she started on this shared computer his. Once
// the next rebuild gives the id back to her, the stream is hers again.
TEST_F(TeamResetAttack, OnASharedComputerAnIdGivenAgainDoesNotMakeTheStreamTheNewHolders) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(on_a().call("sign_out").contains("ok"));
  a_.streams.forget_all();
  a_.mirror.forget_all();
  a_.team.forget_all(standin::Ids::reused);
  const standin::Member bob = a_.team.add("bob@example.org", "bob", "Bob", "pw-bob");
  ASSERT_EQ(bob.id, a_.ann.id);
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), a_.server.url(), "bob"));
  EXPECT_EQ(own_on(on_a(), id_), false);
  const json renamed = on_a().call("rename_stream", {{"stream", id_}, {"title", "Bob renamed"}});
  EXPECT_TRUE(renamed.contains("err")) << shown(renamed);
  ASSERT_TRUE(listings_read());
  EXPECT_FALSE(a_.streams.shown(id_).has_value());

  ASSERT_TRUE(on_a().call("sign_out").contains("ok"));
  a_.team.forget_all(standin::Ids::reused);
  const standin::Member ann = a_.team.add("ann@example.org", "ann", "Ann", "pw-ann");
  ASSERT_EQ(ann.id, a_.ann.id);
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), a_.server.url(), "ann"));
  EXPECT_EQ(own_on(on_a(), id_), true);
  EXPECT_TRUE(within([&] {
    auto on_server = a_.streams.shown(id_);
    return on_server && on_server->owner == ann.id;
  }));
  EXPECT_TRUE(within([&] { return status()["state"] == "online" && !status().contains("refused"); }))
      << shown(status());
}

// Another server that gives the id Ann has on the first to her, or to Bob,
// is still another server: her stream made at the first stays off it, even
// once renamed here. Ann is told why and still drives it here; Bob does not.
struct SameIdThere {
  const char* handle;
  const char* email;
  bool hers;
};
class TeamResetSameIdThere : public TeamResetAttack, public ::testing::WithParamInterface<SameIdThere> {};

TEST_P(TeamResetSameIdThere, AtAnotherAddressTheSameIdIsHeldBackToo) {
  ASSERT_NO_FATAL_FAILURE(start());
  TeamServer b{tmp_.path() / "mirror-b"};
  b.team.number_like(a_.team);
  b.team.forget_all(standin::Ids::reused);
  const std::string handle = GetParam().handle;
  const standin::Member there = b.team.add(GetParam().email, handle, handle, "pw-" + handle);
  ASSERT_EQ(there.id, a_.ann.id);
  ASSERT_TRUE(on_a().call("sign_out").contains("ok"));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), b.server.url(), handle));
  ASSERT_TRUE(listings_read());
  EXPECT_TRUE(b.streams.events(id_).empty());
  EXPECT_FALSE(b.streams.shown(id_).has_value());
  const std::string why = status().value("refused", "");
  EXPECT_EQ(why.find("does not sync: it was made here while signed in at " + a_.server.url()) != std::string::npos,
            GetParam().hers)
      << shown(status());
  EXPECT_EQ(own_on(on_a(), id_), GetParam().hers);
  EXPECT_EQ(on_a().call("rename_stream", {{"stream", id_}, {"title", "Renamed"}}).contains("ok"), GetParam().hers);
  // A rename there writes the owner again but does not name it there.
  ASSERT_TRUE(listings_read());
  EXPECT_TRUE(b.streams.events(id_).empty());
}

INSTANTIATE_TEST_SUITE_P(Holders, TeamResetSameIdThere,
                         ::testing::Values(SameIdThere{"ann", "ann@example.org", true},
                                           SameIdThere{"bob", "bob@example.org", false}),
                         [](const auto& info) { return std::string(info.param.hers ? "Ann" : "Bob"); });

// At another port, which may be another team's server (or the first one
// moved), the stream made under her earlier account is not sent: the sync
// status and Save reviewers say why and what to do, and she still drives it
// here.
TEST_F(TeamResetAttack, AtAnotherAddressAStreamOfAnEarlierAccountIsHeldBackAndToldWhy) {
  ASSERT_NO_FATAL_FAILURE(start());
  TeamServer b{tmp_.path() / "mirror-b"};
  const standin::Member ann = b.team.add("ann@example.org", "ann", "Ann", "pw-ann");
  ASSERT_NE(ann.id, a_.ann.id);
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), b.server.url(), "ann"));
  ASSERT_TRUE(listings_read());
  EXPECT_TRUE(b.streams.events(id_).empty());
  EXPECT_FALSE(b.streams.shown(id_).has_value());
  EXPECT_FALSE(fs::exists(b.mirror.repo(id_)));
  const std::string why = "\u201cPrivate notes\u201d does not sync: it was made here while signed in at " +
                          a_.server.url() + " with an earlier account of ann@example.org, and this computer gives a " +
                          "stream only to the server it was made with (" + b.server.url() +
                          " may be another server). Sign in at " + a_.server.url() + " to sync it";
  EXPECT_EQ(status().value("refused", ""), why) << shown(status());
  EXPECT_EQ(status().value("held", false), true) << shown(status());
  const json set = on_a().call("set_reviewers", {{"stream", id_}, {"invite", json::array()}, {"uninvite", json::array()}});
  EXPECT_EQ(set.value("err", ""), why) << shown(set);
  EXPECT_EQ(own_on(on_a(), id_), true);
  EXPECT_TRUE(on_a().call("rename_stream", {{"stream", id_}, {"title", "Private notes"}}).contains("ok"));
}

// Ann and Bob share one computer. Signed in there, Bob neither owns nor
// renames the stream Ann started on it, and it is not sent as his. After
// the server started again empty, Ann signs in there again (after Bob) and
// her stream goes to her new id.
TEST_F(TeamResetAttack, OnASharedComputerTheStreamStaysWithTheAccountThatStartedIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(on_a().call("sign_out").contains("ok"));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), a_.server.url(), "bob"));
  EXPECT_EQ(own_on(on_a(), id_), false);
  const json renamed = on_a().call("rename_stream", {{"stream", id_}, {"title", "Bob renamed"}});
  EXPECT_EQ(renamed.value("err", ""),
            "this stream is another account's, made on this computer: sign in here as that account to work on it; "
            "follow along, comment and chat meanwhile")
      << shown(renamed);
  ASSERT_TRUE(listings_read());
  EXPECT_EQ(a_.streams.shown(id_)->title, "Private notes");
  EXPECT_EQ(a_.streams.shown(id_)->owner, a_.ann.id);

  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true, standin::Ids::fresh));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_a(), a_.server.url(), "ann"));
  EXPECT_TRUE(within([&] {
    auto on_server = a_.streams.shown(id_);
    return on_server && on_server->owner == ann_now_.id;
  }));
  EXPECT_EQ(own_on(on_a(), id_), true);
}

// Ann's laptop is back on the emptied server before the computer that made
// her stream: it cannot vouch yet that the stream is hers, and says so in
// place of naming another author. Once that computer is back, it can.
TEST_F(TeamResetAttack, TheAuthorsOtherComputerSaysWhyItCannotRenameHerStreamYet) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(laptop_follows());
  Calls& on_l = *laptop_->calls;
  ASSERT_NO_FATAL_FAILURE(lose_the_streams(true, standin::Ids::fresh));
  ASSERT_TRUE(within([&] { return on_l.call("sync_status")["ok"]["state"] == "signedOut"; }));
  ASSERT_NO_FATAL_FAILURE(sign_in_member(on_l, a_.server.url(), "ann"));
  const json renamed = on_l.call("rename_stream", {{"stream", id_}, {"title", "From the laptop"}});
  EXPECT_EQ(renamed.value("err", ""),
            "this computer cannot tell yet that this stream is yours: the team server does not list the computer that "
            "made it as one of yours. Work on it there; once that computer has signed in to the team server again, "
            "this one can too")
      << shown(renamed);

  ASSERT_NO_FATAL_FAILURE(sign_in_again());
  EXPECT_TRUE(within([&] { return own_on(on_l, id_) == true; })) << shown(on_l.call("list_streams"));
  EXPECT_TRUE(on_l.call("rename_stream", {{"stream", id_}, {"title", "From the laptop"}}).contains("ok"));
}

}  // namespace
#endif
