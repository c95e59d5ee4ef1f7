// Two programs in serve mode, two data folders, one account: a stream made
// and written on the first reaches the team server by the sync thread and
// appears on the second by itself (the listing follows the account's
// streams made elsewhere), its events in the first program's order. The
// team stream commands' refusals while signed out. A next step made through
// the program gets the earlier step's members on the server. A deleted data
// folder is not made again. A server that sends only known events ends the
// pass with an error. A server back from an outage without its sessions
// signs the program out within seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "cv/model/wire.h"
#include "serve_calls.h"
#include "standin.h"
#include "streams.h"
#include "support/git_work.h"
#include "support/temp_dir.h"
#include "team.h"

namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
namespace standin = cv::sync::standin;

// Asks `ask` until it holds, 300 times 100 ms apart.
template <class F>
bool eventually(F&& ask) {
  return holds_within(std::chrono::seconds(30), ask);
}

std::vector<std::string> event_ids(Calls& calls, const std::string& stream) {
  std::vector<std::string> ids;
  auto events = calls.call("stream_events", {{"stream", stream}});
  if (!events.contains("ok")) return ids;
  for (const auto& e : events["ok"]) ids.push_back(e.value("id", ""));
  return ids;
}

// The ids of a stream's shown events, in the order the program shows them.
std::vector<std::string> shown_ids(Calls& calls, const std::string& stream) {
  std::vector<std::string> ids;
  auto page = calls.call("stream_page", {{"stream", stream}, {"query", json::object()}});
  if (!page.contains("ok")) return ids;
  for (const auto& e : page["ok"]["events"]) ids.push_back(e.value("id", ""));
  return ids;
}

// The stream's state as the stand-in tells it: {head, devices}.
json state_of(const standin::Streams& streams, const std::string& id) {
  json devices = json::object();
  std::uint64_t head = 0;
  for (const auto& e : streams.events(id)) {
    devices[e.device] = e.device_seq;
    head = e.server_seq;
  }
  return json{{"head", head}, {"devices", devices}};
}

// The team server's stand-in with Ann's account, which the tests' programs
// sign in to.
class ServeSync : public ::testing::Test {
 protected:
  bool sign_in(ProgramPage& p) { return p.sign_in(server.url(), "ann", "pw-ann-1").contains("ok"); }

  TempDir tmp;
  standin::StandIn server;
  standin::Team team{server};
  standin::Streams streams{server, [this](const standin::Request& r) { return team.who(r); }};
  const std::string ann = team.add("ann@example.org", "ann", "Ann", "pw-ann-1").id;
};

TEST_F(ServeSync, TwoProgramsOfOneAccountKeepAStreamInStep) {
  ProgramPage a(tmp.path() / "a", without_session_bus());
  ProgramPage b(tmp.path() / "b", without_session_bus());
  ASSERT_TRUE(a.ok()) << a.program.stderr_text();
  ASSERT_TRUE(b.ok()) << b.program.stderr_text();
  Calls& on_a = *a.calls;
  Calls& on_b = *b.calls;

  EXPECT_EQ(on_b.call("remote_streams")["err"], "the team server is not set up");
  EXPECT_EQ(on_b.call("browse_streams", {{"query", ""}, {"section", "review"}, {"offset", 0}})["err"],
            "the team server is not set up");
  EXPECT_EQ(on_b.call("follow_stream", {{"stream", "not-a-stream"}})["err"], "unknown stream not-a-stream");
  EXPECT_EQ(on_b.call("sync_status")["ok"]["state"], "local");
  EXPECT_TRUE(server.log().empty());

  ASSERT_TRUE(sign_in(a));
  const auto repo = cv::desktop::testing_git::make_repo(tmp.path() / "repo");
  json started = on_a.call("start_stream_in_folder", {{"path", repo.string()}, {"title", "Shared work"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["stream"]["id"];
  ASSERT_EQ(on_a.call("prompt_agent", {{"stream", id}, {"prompt", "write a.txt some notes"}})["ok"], nullptr);
  ASSERT_TRUE(on_a.event("turn-finished", id).is_object());
  ASSERT_TRUE(eventually([&] { return streams.events(id).size() == event_ids(on_a, id).size(); }));
  const std::size_t held = streams.events(id).size();

  // While the server holds its answers, A's sync thread waits on a request;
  // the 205 messages written meanwhile go out as one push of 200 and 5.
  server.clear_log();
  server.pause(true);
  ASSERT_EQ(on_a.call("follow_stream", {{"stream", id}})["ok"], nullptr);  // wakes the sync thread
  ASSERT_TRUE(eventually([&] { return !server.log().empty(); }));
  for (int i = 0; i < 205; ++i)
    ASSERT_TRUE(on_a.call("post_chat", {{"stream", id}, {"body", "message " + std::to_string(i)}}).contains("ok"));
  server.pause(false);
  const auto on_a_ids = event_ids(on_a, id);
  ASSERT_EQ(on_a_ids.size(), held + 205);
  ASSERT_TRUE(eventually([&] { return streams.events(id).size() == on_a_ids.size(); }));
  std::vector<std::size_t> batches;
  std::uint64_t last_seq = 0;
  bool in_order = true;
  for (const auto& r : server.log()) {
    if (r.method != "POST" || r.path != "/v1/streams/" + id + "/events") continue;
    EXPECT_EQ(r.body.rfind("{\n  \"events\": [\n    {\n      \"header\": ", 0), 0u);
    const json body = json::parse(r.body);
    batches.push_back(body["events"].size());
    for (const auto& item : body["events"]) {
      auto wire = cv::model::WireEvent::from_json(item);
      ASSERT_TRUE(wire);
      auto decoded = wire->decode();
      ASSERT_TRUE(decoded.ok());
      in_order = in_order && decoded->event.header().device_seq > last_seq;
      last_seq = decoded->event.header().device_seq;
    }
  }
  EXPECT_EQ(batches, (std::vector<std::size_t>{200, 5}));
  EXPECT_TRUE(in_order);

  // B, signed in as the same account, follows the stream from the listing.
  server.clear_log();
  ASSERT_TRUE(sign_in(b));
  const auto on_a_shown = shown_ids(on_a, id);
  ASSERT_FALSE(on_a_shown.empty());
  EXPECT_TRUE(eventually([&] { return shown_ids(on_b, id) == on_a_shown; })) << shown_ids(on_b, id).size();
  bool pulled_from_start = false;
  for (const auto& r : server.log())
    pulled_from_start |= r.method == "GET" && r.target == "/v1/streams/" + id + "/events?since=0&limit=2000";
  EXPECT_TRUE(pulled_from_start);
  EXPECT_EQ(event_ids(on_b, id), on_a_ids);
  EXPECT_TRUE(eventually([&] { return on_b.call("sync_status")["ok"]["state"] == "online"; }));
  auto listed = on_b.call("remote_streams");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_EQ(listed["ok"].size(), 1u);
  EXPECT_EQ(listed["ok"][0]["id"], id);
  EXPECT_EQ(listed["ok"][0]["title"], "Shared work");
  EXPECT_EQ(on_b.call("follow_stream", {{"stream", id}})["ok"], nullptr);
}

// A note and each change of a line comment reach the team server at once,
// not at the quiet pass up to 10 s later, so a teammate's open page shows
// them within seconds.
TEST_F(ServeSync, ANoteAndACommentGoToTheServerAtOnce) {
  ProgramPage a(tmp.path() / "a", without_session_bus());
  ASSERT_TRUE(a.ok()) << a.program.stderr_text();
  Calls& on_a = *a.calls;
  ASSERT_TRUE(sign_in(a));
  const auto repo = cv::desktop::testing_git::make_repo(tmp.path() / "repo");
  json started = on_a.call("start_stream_in_folder", {{"path", repo.string()}, {"title", "Shared work"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["stream"]["id"];
  ASSERT_TRUE(eventually([&] { return streams.events(id).size() == event_ids(on_a, id).size(); }));

  const json anchor = {{"path", "a.txt"}, {"side", "new"}, {"line", 1}, {"lineText", "some notes"},
                       {"turn", nullptr}, {"fromSnapshot", nullptr}, {"toSnapshot", nullptr}};
  std::string comment;
  const std::vector<std::pair<std::string, std::function<json()>>> changes = {
      {"a note", [&] { return on_a.call("post_chat", {{"stream", id}, {"body", "a note"}}); }},
      {"a comment",
       [&] {
         json added = on_a.call("add_comment", {{"stream", id}, {"anchor", anchor}, {"body", "why notes?"}});
         if (added.contains("ok")) comment = added["ok"]["id"];
         return added;
       }},
      {"an edit", [&] { return on_a.call("edit_comment", {{"stream", id}, {"id", comment}, {"body", "why?"}}); }},
      {"a delete", [&] { return on_a.call("delete_comment", {{"stream", id}, {"id", comment}}); }},
  };
  for (const auto& [what, change] : changes) {
    // Right after the pass that carried the last change: the quiet one is
    // 10 s away, and passes stand at least 500 ms apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::size_t before = streams.events(id).size();
    json done = change();
    ASSERT_TRUE(done.contains("ok")) << what << ": " << done.dump();
    EXPECT_TRUE(holds_within(std::chrono::seconds(5), [&] { return streams.events(id).size() == before + 1; }))
        << what << " waited for the quiet pass";
  }
}

// A data folder deleted under a running, signed-in program stays deleted:
// the token the sync thread reads again makes no key, and stopping the
// program writes nothing there.
TEST_F(ServeSync, ADataFolderDeletedUnderTheProgramIsNotMadeAgain) {
  const fs::path data = tmp.path() / "data";
  ProgramPage p(data, without_session_bus());
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;
  ASSERT_TRUE(sign_in(p));
  ASSERT_TRUE(fs::exists(data / "secret.key"));

  fs::remove_all(data);
  // A change wakes the sync thread, which reads the token for its next pass.
  (void)calls.call("create_stream", {{"title", "after the folder went"}});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(fs::exists(data));
  ASSERT_EQ(::kill(p.program.child().pid(), SIGTERM), 0);
  EXPECT_TRUE(p.program.child().wait_for(std::chrono::seconds(20)).has_value());
  EXPECT_FALSE(fs::exists(data));
}

// A hostile team server tells a head far past every page and answers every
// pull with a full page of events the program holds already: the pull of
// that stream is held back, which sync_status tells while the server reads
// online, instead of pulling page after page without end, and later passes
// do not ask for those pages again.
TEST_F(ServeSync, AServerSendingOnlyKnownEventsHasThatStreamsPullHeldBack) {
  ProgramPage a(tmp.path() / "a", without_session_bus());
  ASSERT_TRUE(a.ok()) << a.program.stderr_text();
  Calls& on_a = *a.calls;
  ASSERT_TRUE(sign_in(a));
  const auto repo = cv::desktop::testing_git::make_repo(tmp.path() / "repo");
  json started = on_a.call("start_stream_in_folder", {{"path", repo.string()}, {"title", "Loop"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["stream"]["id"];
  ASSERT_TRUE(eventually([&] { return !streams.events(id).empty() && streams.events(id).size() == event_ids(on_a, id).size(); }));

  std::atomic<int> pulls{0};
  server.on("GET", "/v1/streams/" + id + "/events", [&](const standin::Request& r) {
    ++pulls;
    const auto held = streams.events(id);
    const std::uint64_t since = std::stoull(r.param("since").value_or("0"));
    json events = json::array();
    for (std::size_t i = 0; i < 2000; ++i) {
      json one = held[i % held.size()].wire.to_json();
      one["serverSeq"] = since + i + 1;
      events.push_back(std::move(one));
    }
    return standin::Reply::json(200, json{{"events", events}, {"head", since + 2000}}.dump());
  });
  // It tells of events far past this computer's cursor, so that a pass asks for them.
  server.on("GET", "/v1/streams/" + id + "/state", [&](const standin::Request&) {
    json state = state_of(streams, id);
    state["head"] = 1ull << 62;
    return standin::Reply::json(200, state.dump());
  });
  ASSERT_EQ(on_a.call("follow_stream", {{"stream", id}})["ok"], nullptr);  // wakes the sync thread
  const std::string said = "the team server sends events this computer holds already, page after page: the pull "
                           "of stream " + id + " stopped";
  json status;
  EXPECT_TRUE(eventually([&] {
    status = on_a.call("sync_status")["ok"];
    return status.contains("refused");
  })) << status.dump() << " after " << pulls << " pulls";
  EXPECT_EQ(status["state"], "online") << status.dump();
  EXPECT_EQ(status["refused"], said) << status.dump();
  EXPECT_EQ(status["held"], true) << status.dump();
  EXPECT_LE(pulls, 2);
  // Passes after it, woken at once, ask for those pages no more.
  const int seen = pulls;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(on_a.call("follow_stream", {{"stream", id}})["ok"], nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  EXPECT_EQ(pulls, seen);
  EXPECT_EQ(on_a.call("sync_status")["ok"]["refused"], said);
}

// A server whose state counts an event of another computer that it never
// gives: the pull from the start that the count asks for brings nothing,
// and is not asked for again while the count stands, nor by the program
// started again on its data folder.
TEST_F(ServeSync, EventsCountedButNeverGivenAreNotPulledWholeAgainAfterARestart) {
  const fs::path data = tmp.path() / "a";
  auto a = std::make_unique<ProgramPage>(data, without_session_bus());
  ASSERT_TRUE(a->ok()) << a->program.stderr_text();
  ASSERT_TRUE(sign_in(*a));
  const auto repo = cv::desktop::testing_git::make_repo(tmp.path() / "repo");
  json started = a->calls->call("start_stream_in_folder", {{"path", repo.string()}, {"title", "Counted"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["stream"]["id"];
  ASSERT_TRUE(eventually([&] { return !streams.events(id).empty() && streams.events(id).size() == event_ids(*a->calls, id).size(); }));
  server.on("GET", "/v1/streams/" + id + "/state", [&](const standin::Request&) {
    json state = state_of(streams, id);
    state["devices"]["c0c0c0c0-c0c0-4c0c-8c0c-c0c0c0c0c0c0"] = 1;  // a computer whose event never comes
    return standin::Reply::json(200, state.dump());
  });
  const std::string whole = "/v1/streams/" + id + "/events?since=0&limit=2000";
  const auto pulled_whole = [&] {
    std::size_t n = 0;
    for (const auto& r : server.log()) n += r.method == "GET" && r.target == whole;
    return n;
  };
  // Two passes that began after this point ended.
  const auto two_passes = [](Calls& c) {
    c.call("sync_status");
    c.forget_events();
    return c.event("sync-status").is_object() && c.event("sync-status").is_object();
  };
  server.clear_log();
  ASSERT_TRUE(eventually([&] { return pulled_whole() > 0; }));
  ASSERT_TRUE(two_passes(*a->calls));
  EXPECT_EQ(pulled_whole(), 1u);

  a.reset();
  server.clear_log();
  a = std::make_unique<ProgramPage>(data, without_session_bus());
  ASSERT_TRUE(a->ok()) << a->program.stderr_text();
  ASSERT_TRUE(two_passes(*a->calls));
  EXPECT_EQ(pulled_whole(), 0u);
  EXPECT_EQ(a->calls->call("sync_status")["ok"]["state"], "online");
}

TEST_F(ServeSync, ANextStepGetsTheEarlierStepsMembers) {
  const std::string bo = team.add("bo@example.org", "bo", "Bo", "pw-bo-12").id;
  ProgramPage a(tmp.path() / "a", without_session_bus());
  ASSERT_TRUE(a.ok()) << a.program.stderr_text();
  Calls& on_a = *a.calls;
  ASSERT_TRUE(sign_in(a));
  const auto repo = cv::desktop::testing_git::make_repo(tmp.path() / "repo");
  cv::desktop::testing_git::git(repo, {"switch", "-q", "-c", "plan"});  // main is where work lands
  json started = on_a.call("start_stream_in_folder", {{"path", repo.string()}, {"title", "Plan"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string first = started["ok"]["stream"]["id"];
  ASSERT_TRUE(eventually([&] { return !streams.events(first).empty(); }));
  streams.set_members(first, {ann, bo});
  json next = on_a.call("next_step", {{"stream", first}, {"title", "step two"}, {"summary", false}});
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  const std::string second = next["ok"]["id"];
  const std::string invited = second + " {\n  \"visibility\": null,\n  \"invite\": [\n    \"" + bo +
                              "\"\n  ],\n  \"uninvite\": []\n}";
  EXPECT_TRUE(eventually([&] {
    auto changes = streams.access_changes();
    return std::find(changes.begin(), changes.end(), invited) != changes.end();
  }));
  EXPECT_FALSE(streams.events(second).empty());
}

}  // namespace

namespace {

// The server, its accounts and its streams, together: it is dropped and
// made again on the port it had.
struct Server {
  explicit Server(std::uint16_t port) : server(port) { team.add("ann@example.org", "ann", "Ann", "pw-ann-1"); }
  standin::StandIn server;
  standin::Team team{server};
  standin::Streams streams{server, [this](const standin::Request& r) { return team.who(r); }};
};

}  // namespace

// A team server that stops shows offline within seconds, however long the
// quiet pause after the last pass: one that is gone (its port refuses) at
// once, one that hangs (its port open, nothing answered) within that pause
// and a few seconds, where each request would wait out its whole limit.
TEST(ServeSyncAway, AServerThatStopsShowsOfflineWithinSeconds) {
  struct Case {
    bool hangs;
    std::chrono::seconds within;
    const char* said;  // after "cannot reach the team server: "
  };
  for (const Case& c : {Case{false, std::chrono::seconds(3), "nothing answers at "},
                        Case{true, std::chrono::seconds(20), "the transfer from "}}) {
    SCOPED_TRACE(c.hangs ? "hangs" : "gone");
    TempDir tmp;
    auto up = std::make_unique<Server>(0);
    ProgramPage p(tmp.path() / "a", without_session_bus());
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    Calls& calls = *p.calls;
    ASSERT_TRUE(p.sign_in(up->server.url(), "ann", "pw-ann-1").contains("ok"));
    json status;
    auto now = [&] {
      status = calls.call("sync_status")["ok"];
      return status.value("state", "");
    };
    ASSERT_TRUE(eventually([&] { return now() == "online" && up->server.live_opened() > 0; })) << status.dump();
    // Stopped right after a pass, with the whole quiet pause ahead.
    calls.forget_events();
    ASSERT_TRUE(calls.event("sync-status").is_object());
    if (c.hangs) up->server.pause(true);
    else up.reset();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return now() == "offline"; })) << status.dump();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
    std::printf("offline %lld ms after the server %s\n", static_cast<long long>(took.count()), c.hangs ? "hung" : "went");
    EXPECT_LT(took, c.within) << took.count() << " ms";
    EXPECT_EQ(status.value("error", "").rfind(std::string("cannot reach the team server: ") + c.said, 0), 0u)
        << status.dump();
  }
}

// The team server goes away for a while and comes back on the same address
// without its sessions, as one started again empty does: the program learns
// it was signed out within seconds of the server answering again, however
// long the server was away.
TEST(ServeSyncAway, ASignOutByAServerBackFromAnOutageShowsWithinSeconds) {
  TempDir tmp;
  auto up = std::make_unique<Server>(0);
  const std::uint16_t port = up->server.port();
  const std::string url = up->server.url();
  ProgramPage p(tmp.path() / "a", without_session_bus());
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;
  ASSERT_TRUE(p.sign_in(url, "ann", "pw-ann-1").contains("ok"));
  auto state = [&] { return calls.call("sync_status")["ok"].value("state", ""); };
  ASSERT_TRUE(eventually([&] { return state() == "online"; })) << state();

  up.reset();
  ASSERT_TRUE(eventually([&] { return state() == "offline"; })) << state();
  // Away past the second failed pass: a back-off doubling from the 10 s
  // after a success would wait 40 s more from there.
  const auto away_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - away_since < std::chrono::seconds(22)) {
    ASSERT_EQ(state(), "offline");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  up = std::make_unique<Server>(port);
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return state() == "signedOut"; })) << state();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back);
  EXPECT_LT(took, std::chrono::seconds(8)) << took.count() << " ms";
}
