// The merge queue's whole road through the real program and the stand-in
// team server: a bare origin whose main holds a queue policy asking for one
// approval, a clone on feat, the author's program signed in. A colleague's
// approval is given on the colleague's own program and reaches the author's
// by sync; enqueue_stream joins the queue, and the program's queue thread
// builds the candidate, reports it green, lands it by a leased push and
// records the landing, while the server's own Queue and Landed events come
// back by pull. Then the same road worked by the colleague's computer, with
// a clone of its own, while the author's is closed; and the approvals gate
// and the queue against a server that makes up approvals and entries.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cv/log/id.h"
#include "cv/model/records.h"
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

class ServeQueue : public QueueOriginTest {
 protected:
  std::string branch() const override { return "feat"; }
};

TEST_F(ServeQueue, AnApprovedStreamJoinsIsBuiltGreenAndLandedByTheQueue) {
  // Inviting a reviewer shares the stream's snapshots too.
  standin::GitMirror mirror{server, [this](const standin::Request& r) { return team.who(r); }, tmp_.path() / "mirror"};
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  const auto bob = team.add("bob@example.org", "bob", "Bob", "pw-bob-1");
  const std::string base = git(remote_, {"rev-parse", "main"});
  // What the remote held when the queue told the server of each step.
  std::mutex seen_lock;
  std::vector<std::pair<std::string, std::string>> seen;  // (action, remote ref of that step)
  queue.observe([&](const standin::QueueActionLog& a) {
    const std::string action = a.body.value("action", "");
    std::string ref;
    if (action == "candidate") ref = ref_of(remote_, "refs/heads/" + a.body.value("branch", ""));
    if (action == "landed") ref = ref_of(remote_, "refs/heads/main");
    std::lock_guard lock(seen_lock);
    seen.emplace_back(action, ref);
  });

  ASSERT_TRUE(call("sign_in", {{"url", server.url()}, {"login", "ann"}, {"password", "pw-ann-1"}}).contains("ok"));
  auto [id, st] = started_on(work_, "Feat");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(st["usesQueue"], true);
  const std::string head = st["head"]["head"];
  EXPECT_EQ(call("enqueue_stream", {{"stream", id}})["err"], "not ready for the queue: 1 approval");

  // The colleague's computer follows the stream and approves its head.
  ProgramPage helper(tmp_.path() / "helper");
  ASSERT_TRUE(helper.ok()) << helper.program.stderr_text();
  Calls& on_b = *helper.calls;
  ASSERT_TRUE(on_b.call("sign_in", {{"url", server.url()}, {"login", "bob"}, {"password", "pw-bob-1"}}).contains("ok"));
  // Invited first: the server shows a private stream to its members only.
  json invited = call("set_reviewers", {{"stream", id}, {"invite", {bob.id}}, {"uninvite", json::array()}});
  ASSERT_TRUE(invited.contains("ok")) << invited.dump();
  ASSERT_EQ(on_b.call("follow_stream", {{"stream", id}})["ok"], nullptr);
  json theirs;
  ASSERT_TRUE(within_a_minute([&] {
    theirs = on_b.call("review_status", {{"stream", id}})["ok"];
    return theirs["head"].is_object() && theirs["head"]["head"] == head;
  })) << theirs.dump();
  json approved = on_b.call("review_stream", {{"stream", id}, {"verdict", "approve"}});
  ASSERT_TRUE(approved.contains("ok")) << approved.dump();
  ASSERT_TRUE(within_a_minute([&] {
    st = call("review_status", {{"stream", id}})["ok"];
    return st["ready"] == true;
  })) << st.dump();
  json joined = call("enqueue_stream", {{"stream", id}});
  ASSERT_TRUE(joined.contains("ok")) << joined.dump();
  ASSERT_EQ(joined["ok"]["entries"].size(), 1u);
  EXPECT_EQ(joined["ok"]["entries"][0]["state"], "waiting");

  ASSERT_TRUE(within_a_minute([&] { return ref_of(remote_, "refs/heads/main") != base; }))
      << "the queue did not land it";
  ASSERT_TRUE(within_a_minute([&] {
    std::lock_guard lock(seen_lock);
    return !seen.empty() && seen.back().first == "landed";
  }));
  const std::string landed = ref_of(remote_, "refs/heads/main");

  // The server's log: the steps in order, the lease asked with null between.
  std::vector<std::string> steps;
  std::string enqueue_body;
  json candidate_body;
  for (const auto& r : server.log()) {
    std::string step;
    if (r.method != "POST") continue;
    if (r.path == "/v1/streams/" + id + "/queue/lease") {
      EXPECT_EQ(r.body, "null");
      step = "lease";
    } else if (r.path == "/v1/streams/" + id + "/queue") {
      const json body = json::parse(r.body);
      step = body["action"];
      if (step == "enqueue") enqueue_body = r.body;
      if (step == "candidate") candidate_body = body;
    } else {
      continue;
    }
    if (steps.empty() || steps.back() != step) steps.push_back(step);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"enqueue", "lease", "candidate", "lease", "green", "landed"}));
  const std::string project = queue.actions().at(0).body.value("project", "");
  EXPECT_FALSE(project.empty());
  EXPECT_EQ(enqueue_body, "{\n  \"action\": \"enqueue\",\n  \"project\": " + json(project).dump() +
                              ",\n  \"target\": \"origin/main\",\n  \"head\": \"" + head + "\"\n}");
  EXPECT_TRUE(candidate_body["after"].is_null());
  EXPECT_EQ(candidate_body["base"], base);
  EXPECT_EQ(candidate_body["branch"], "corvane/queue/feat");
  EXPECT_EQ(candidate_body["candidate"], landed);
  {
    std::lock_guard lock(seen_lock);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"candidate", landed}))
        << "the candidate branch is on the remote before the server hears of it";
    EXPECT_EQ(seen[3], (std::pair<std::string, std::string>{"landed", landed}));
  }
  EXPECT_TRUE(queue.entries().empty());
  // Taken away right after the landing was told.
  EXPECT_TRUE(within_a_minute([&] { return ref_of(remote_, "refs/heads/corvane/queue/feat").empty(); }));

  // The stream's own record of the landing, and the server's events pulled.
  const std::string server_device = standin::Streams::server_device().to_text();
  json page;
  auto shown = [&](const std::string& kind, const std::string& device = "") {
    std::vector<json> out;
    for (const auto& e : page["events"])
      if (e["kind"] == kind && (device.empty() || e["device"] == device)) out.push_back(e);
    return out;
  };
  ASSERT_TRUE(within_a_minute([&] {
    page = call("stream_page", {{"stream", id}, {"query", json::object()}})["ok"];
    return !shown("landed", server_device).empty() && !shown("rewrite").empty();
  })) << page.dump();
  std::vector<std::string> actions;
  for (const auto& e : shown("queue", server_device)) actions.push_back(e["data"]["action"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"enqueued", "candidate", "green"}));
  EXPECT_EQ(shown("landed", server_device)[0]["data"]["sha"], landed);
  const auto rewrites = shown("rewrite");
  ASSERT_EQ(rewrites.size(), 1u);
  EXPECT_EQ(rewrites[0]["data"]["cause"], "queue");
  EXPECT_EQ(rewrites[0]["data"]["old"], json::array({head}));
  EXPECT_EQ(rewrites[0]["data"]["new"], landed);
  bool merged = false;
  for (const auto& e : shown("commit_observed"))
    merged = merged || (e["data"]["relation"] == "merged" && e["data"]["sha"] == landed && e["detail"] == "main");
  EXPECT_TRUE(merged) << page.dump();

  // The checkout: on feat at what landed, nothing staged or changed.
  EXPECT_EQ(git(work_, {"rev-parse", "HEAD"}), landed);
  EXPECT_EQ(git(work_, {"symbolic-ref", "--short", "HEAD"}), "feat");
  EXPECT_EQ(git(work_, {"status", "--porcelain"}), "");
  git(work_, {"fsck", "--no-progress"});
  git(remote_, {"fsck", "--no-progress"});
}

// Event authors are texts that only the team server checks: a server that
// hands on an approval by a member the private stream is not shared with
// does not make it ready, and the approvals gate says whose approval it
// did not count; an invited member's counts, and once the stream is open
// to the team any member's does.
TEST_F(ServeQueue, AnApprovalCountsOnlyFromWhomTheStreamIsSharedWith) {
  standin::GitMirror mirror{server, [this](const standin::Request& r) { return team.who(r); }, tmp_.path() / "mirror"};
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  const auto bob = team.add("bob@example.org", "bob", "Bob", "pw-bob-1");
  team.add("cat@example.org", "cat", "Cat", "pw-cat-1");
  ASSERT_TRUE(call("sign_in", {{"url", server.url()}, {"login", "ann"}, {"password", "pw-ann-1"}}).contains("ok"));
  const auto feat = started_on(work_, "Feat");
  const std::string id = feat.first;
  json st = feat.second;
  ASSERT_TRUE(st["head"].is_object());
  json invited = call("set_reviewers", {{"stream", id}, {"invite", {bob.id}}, {"uninvite", json::array()}});
  ASSERT_TRUE(invited.contains("ok")) << invited.dump();
  auto approvals_read = [&](const std::string& detail) {
    return within_a_minute([&] {
      st = call("review_status", {{"stream", id}})["ok"];
      return st["gates"][0]["detail"] == detail;
    });
  };

  approve_as(id, st, "cat", 0xC0);
  ASSERT_TRUE(approvals_read("none yet; not counted: cat (not invited to the stream)")) << st.dump();
  EXPECT_EQ(st["gates"][0]["state"], "waiting");
  EXPECT_EQ(st["ready"], false);
  EXPECT_EQ(call("enqueue_stream", {{"stream", id}})["err"], "not ready for the queue: 1 approval");

  approve_as(id, st, "bob", 0xB0);
  ASSERT_TRUE(approvals_read("1 of 1: bob; not counted: cat (not invited to the stream)")) << st.dump();
  EXPECT_EQ(st["gates"][0]["state"], "pass");
  EXPECT_EQ(st["ready"], true);

  streams.set_visibility(id, "team");
  EXPECT_TRUE(approvals_read("2 of 1: cat, bob")) << st.dump();
}

// Until the program has read whom the stream is shared with, nobody's
// verdict counts: a server that will not list its streams leaves an
// approval uncounted and a request for changes neither blocking nor
// passing, and the gates say that who is invited is not known yet. Once
// read, a request counts only from whom the stream is shared with: the
// author takes a reviewer who asked for changes off the stream, and it is
// ready.
TEST_F(ServeQueue, AVerdictCountsOnlyOnceTheProgramKnowsWhoIsInvited) {
  standin::GitMirror mirror{server, [this](const standin::Request& r) { return team.who(r); }, tmp_.path() / "mirror"};
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  const auto bob = team.add("bob@example.org", "bob", "Bob", "pw-bob-1");
  const auto cat = team.add("cat@example.org", "cat", "Cat", "pw-cat-1");
  ASSERT_TRUE(call("sign_in", {{"url", server.url()}, {"login", "ann"}, {"password", "pw-ann-1"}}).contains("ok"));
  server.fault("/v1/streams", standin::Fault::Forbidden);
  const auto feat = started_on(work_, "Feat");
  const std::string id = feat.first;
  json st = feat.second;
  approve_as(id, st, "bob", 0xB0);
  approve_as(id, st, "cat", 0xC0, "request_changes", "Name it better");
  auto gates_read = [&](const json& approvals, const json& changes) {
    return within_a_minute([&] {
      st = call("review_status", {{"stream", id}})["ok"];
      return st["gates"][0] == approvals && st["gates"][1] == changes;
    });
  };
  const std::string unknown = "(who is invited to the stream is not known yet)";
  EXPECT_TRUE(gates_read(
      {{"id", "approvals"}, {"label", "1 approval"}, {"state", "waiting"}, {"detail", "none yet; not counted yet: bob " + unknown}},
      {{"id", "changes"}, {"label", "No changes requested"}, {"state", "waiting"},
       {"detail", "Not counted yet: cat " + unknown + "."}}))
      << st.dump();
  EXPECT_EQ(st["ready"], false);
  EXPECT_EQ(st["reviews"].size(), 2u) << st.dump();

  server.fault("/v1/streams", standin::Fault::None);
  json invited = call("set_reviewers", {{"stream", id}, {"invite", {bob.id, cat.id}}, {"uninvite", json::array()}});
  ASSERT_TRUE(invited.contains("ok")) << invited.dump();
  EXPECT_TRUE(gates_read({{"id", "approvals"}, {"label", "1 approval"}, {"state", "pass"}, {"detail", "1 of 1: bob"}},
                         {{"id", "changes"}, {"label", "No changes requested"}, {"state", "fail"},
                          {"detail", "Requested by cat."}}))
      << st.dump();
  EXPECT_EQ(st["ready"], false);

  json taken_off = call("set_reviewers", {{"stream", id}, {"invite", json::array()}, {"uninvite", {cat.id}}});
  ASSERT_TRUE(taken_off.contains("ok")) << taken_off.dump();
  EXPECT_TRUE(gates_read({{"id", "approvals"}, {"label", "1 approval"}, {"state", "pass"}, {"detail", "1 of 1: bob"}},
                         {{"id", "changes"}, {"label", "No changes requested"}, {"state", "pass"},
                          {"detail", "Not counted: cat (not invited to the stream)."}}))
      << st.dump();
  EXPECT_EQ(st["ready"], true);
  EXPECT_TRUE(call("enqueue_stream", {{"stream", id}}).contains("ok"));
}

// The team server's listing is not taken on its word. An entry it lists
// ahead that is a stream of the project approved here, its candidate the
// replay of its approved head onto main, is built upon. One of the project
// and target but of no stream known here, whose candidate is an unreviewed
// commit on a branch of the origin, is not: the stream is built on main
// again, reported green, waits while the entry is listed, and once it is
// gone lands without that commit.
TEST_F(ServeQueue, AnEntryAheadIsBuiltOnOnlyWhenItIsTheReplayOfAnApprovedHead) {
  standin::GitMirror mirror{server, [this](const standin::Request& r) { return team.who(r); }, tmp_.path() / "mirror"};
  const auto ann = team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  const auto bob = team.add("bob@example.org", "bob", "Bob", "pw-bob-1");
  const std::string base = git(remote_, {"rev-parse", "main"});
  ASSERT_TRUE(call("sign_in", {{"url", server.url()}, {"login", "ann"}, {"password", "pw-ann-1"}}).contains("ok"));

  // Another stream of the project, in a second clone, approved and not
  // queued, its branch on the origin; and an unreviewed commit pushed to
  // another branch of the origin.
  const std::filesystem::path other_work = tmp_.path() / "O";
  git(tmp_.path(), {"clone", "-q", remote_.string(), other_work.string()});
  auto commit = [&](const std::string& branch, const std::string& from, const std::string& file) {
    git(other_work, {"switch", "-q", "-c", branch, from});
    std::ofstream(other_work / file) << file << "\n";
    git(other_work, {"add", file});
    git(other_work, {"commit", "-q", "-m", file});
    git(other_work, {"push", "-q", "origin", branch});
    return git(other_work, {"rev-parse", "HEAD"});
  };
  const std::string sneaky = commit("sneaky", "main", "sneaky.txt");
  const std::string other_head = commit("other", "main", "other.txt");
  ASSERT_TRUE(call("open_workspace", {{"path", other_work.string()}}).contains("ok"));
  const auto started_other = started_on(other_work, "Other");
  const std::string other = started_other.first;
  const json other_st = started_other.second;
  const auto feat = started_on(work_, "Feat");
  const std::string id = feat.first;
  ASSERT_EQ(other_st["head"]["head"], other_head);
  for (const std::string& s : {other, id}) {
    json invited = call("set_reviewers", {{"stream", s}, {"invite", {bob.id}}, {"uninvite", json::array()}});
    ASSERT_TRUE(invited.contains("ok")) << invited.dump();
  }
  approve_as(other, other_st, "bob", 0xB0);
  approve_as(id, feat.second, "bob", 0xB0);
  ASSERT_TRUE(within_a_minute([&] {
    return call("review_status", {{"stream", id}})["ok"]["ready"] == true &&
           call("review_status", {{"stream", other}})["ok"]["ready"] == true;
  }));
  // The other stream's head replayed onto main, as its builder would.
  git(other_work, {"switch", "-q", "-c", "replayed", base});
  git(other_work, {"cherry-pick", other_head});
  const std::string replayed = git(other_work, {"rev-parse", "HEAD"});
  git(other_work, {"push", "-q", "origin", "replayed:corvane/queue/other"});
  git(other_work, {"switch", "-q", "other"});

  std::mutex told_lock;
  std::vector<json> told;  // the stream's queue actions as posted
  queue.observe([&](const standin::QueueActionLog& a) {
    std::lock_guard lock(told_lock);
    if (a.stream == id) told.push_back(a.body);
  });
  // The last candidate told, once its green followed.
  auto green_on = [&](json& built) {
    return within_a_minute([&] {
      std::lock_guard lock(told_lock);
      if (told.empty() || told.back().value("action", "") != "green") return false;
      for (const auto& b : told)
        if (b.value("action", "") == "candidate") built = b;
      return true;
    });
  };

  // Joined while the lease is refused, so that the listing is in place
  // before the queue works on it.
  const std::string lease = "/v1/streams/" + id + "/queue/lease";
  server.fault(lease, standin::Fault::Plain500);
  ASSERT_TRUE(call("enqueue_stream", {{"stream", id}}).contains("ok"));
  const std::string project = queue.actions().at(0).body.value("project", "");
  ASSERT_FALSE(project.empty());
  queue.list_first(standin::QueuedEntry{other, "Other", ann.id, project, "origin/main", other_head, "building",
                                        replayed, base, std::nullopt, "corvane/queue/other"});
  server.fault(lease, standin::Fault::None);
  json built;
  ASSERT_TRUE(green_on(built)) << "the queue did not build it";
  EXPECT_EQ(built["after"], other);
  EXPECT_EQ(built["base"], replayed);
  EXPECT_EQ(git(remote_, {"rev-parse", "corvane/queue/feat^"}), replayed);

  {
    std::lock_guard lock(told_lock);
    told.clear();
  }
  const std::string stranger = cv::model::StreamId::from_bytes(cv::id::new_v7()).to_text();
  queue.list_first(standin::QueuedEntry{stranger, "Sneaky", bob.id, project, "origin/main", sneaky, "green", sneaky,
                                        base, std::nullopt, "sneaky"});
  ASSERT_TRUE(green_on(built)) << "the queue did not build it again";
  EXPECT_TRUE(built["after"].is_null()) << built.dump();
  EXPECT_EQ(built["base"], base);
  EXPECT_EQ(git(remote_, {"rev-parse", "corvane/queue/feat^"}), base);
  // Green, it waits for the entry ahead: nothing lands while it is listed.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(ref_of(remote_, "refs/heads/main"), base);

  queue.list_first(std::nullopt);
  ASSERT_TRUE(within_a_minute([&] { return ref_of(remote_, "refs/heads/main") != base; })) << "it did not land";
  EXPECT_EQ(ref_of(remote_, "refs/heads/main"), built.value("candidate", ""));
  EXPECT_EQ(git(remote_, {"rev-parse", "main^"}), base);
}

// A colleague's computer with its own clone of the project helps the queue:
// while the author's program is closed, it holds the lease, builds, reports
// and lands the candidate, and records the landing in the stream, which the
// author's program pulls once it runs again. The author's branch stays.
TEST_F(ServeQueue, AColleaguesComputerLandsItWhileTheAuthorsIsClosed) {
  standin::GitMirror mirror{server, [this](const standin::Request& r) { return team.who(r); }, tmp_.path() / "mirror"};
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  const auto bob = team.add("bob@example.org", "bob", "Bob", "pw-bob-1");
  const std::string base = git(remote_, {"rev-parse", "main"});
  ASSERT_TRUE(call("sign_in", {{"url", server.url()}, {"login", "ann"}, {"password", "pw-ann-1"}}).contains("ok"));
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  std::string head;
  ASSERT_TRUE(within_a_minute([&] {
    json st = call("review_status", {{"stream", id}})["ok"];
    if (!st["head"].is_object()) return false;
    head = st["head"]["head"];
    return !ref_of(mirror.repo(id), head).empty();
  })) << "the stream's commits never reached the team's mirror";

  const std::filesystem::path clone = tmp_.path() / "H";
  git(tmp_.path(), {"clone", "-q", remote_.string(), clone.string()});
  ProgramPage helper(tmp_.path() / "helper");
  ASSERT_TRUE(helper.ok()) << helper.program.stderr_text();
  Calls& on_b = *helper.calls;
  ASSERT_TRUE(on_b.call("sign_in", {{"url", server.url()}, {"login", "bob"}, {"password", "pw-bob-1"}}).contains("ok"));
  json opened = on_b.call("open_workspace", {{"path", clone.string()}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  // Invited first: the server shows a private stream to its members only.
  json invited = call("set_reviewers", {{"stream", id}, {"invite", {bob.id}}, {"uninvite", json::array()}});
  ASSERT_TRUE(invited.contains("ok")) << invited.dump();
  ASSERT_EQ(on_b.call("follow_stream", {{"stream", id}})["ok"], nullptr);
  ASSERT_TRUE(within_a_minute([&] { return on_b.call("review_status", {{"stream", id}})["ok"]["head"].is_object(); }));
  ASSERT_TRUE(on_b.call("review_stream", {{"stream", id}, {"verdict", "approve"}}).contains("ok"));
  ASSERT_TRUE(within_a_minute([&] { return call("review_status", {{"stream", id}})["ok"]["ready"] == true; }));

  // The author's computer joins the queue and closes before it could take
  // the lease.
  const std::string lease = "/v1/streams/" + id + "/queue/lease";
  server.fault(lease, standin::Fault::Plain500);
  ASSERT_TRUE(call("enqueue_stream", {{"stream", id}}).contains("ok"));
  served_.reset();
  server.fault(lease, standin::Fault::None);

  ASSERT_TRUE(within_a_minute([&] { return ref_of(remote_, "refs/heads/main") != base; }))
      << "the helper did not land it";
  const std::string landed = ref_of(remote_, "refs/heads/main");
  // The server's record names the helper's member for its steps.
  std::vector<std::string> steps;
  for (const auto& held : streams.events(id)) {
    auto decoded = held.wire.decode();
    if (!decoded || decoded->event.header().kind != cv::model::Kind(cv::model::KnownKind::Queue)) continue;
    auto q = cv::model::event::decode_payload<cv::model::Queue>(cv::model::ByteView(*decoded->payload));
    ASSERT_TRUE(q);
    steps.push_back(q->action + " by " + q->by.value_or("?"));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"enqueued by ann", "candidate by bob", "green by bob"}));
  EXPECT_TRUE(within_a_minute([&] { return ref_of(remote_, "refs/heads/corvane/queue/feat").empty(); }));
  EXPECT_EQ(git(work_, {"rev-parse", "feat"}), head) << "a colleague's landing leaves the author's branch";

  // The author's program, started again, pulls the helper's record of it.
  start();
  json page;
  ASSERT_TRUE(within_a_minute([&] {
    page = call("stream_page", {{"stream", id}, {"query", json::object()}})["ok"];
    bool rewritten = false, merged = false, ended = false;
    for (const auto& e : page["events"]) {
      rewritten = rewritten || (e["kind"] == "rewrite" && e["data"]["cause"] == "queue" && e["data"]["new"] == landed);
      merged = merged || (e["kind"] == "commit_observed" && e["data"]["relation"] == "merged" && e["data"]["sha"] == landed);
      ended = ended || (e["kind"] == "landed" && e["data"]["sha"] == landed);
    }
    return rewritten && merged && ended;
  })) << page.dump();
  git(clone, {"fsck", "--no-progress"});
  git(remote_, {"fsck", "--no-progress"});
}

}  // namespace
#endif
