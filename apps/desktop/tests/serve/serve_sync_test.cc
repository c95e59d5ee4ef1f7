// Two programs in serve mode, two data folders, one account: a stream made
// and written on the first reaches the team server by the sync thread and
// appears on the second by itself (the listing follows the account's
// streams made elsewhere), its events in the first program's order. The
// team stream commands' refusals while signed out. A next step made through
// the program gets the earlier step's members on the server.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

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

// Asks `ask` until it holds or 30 s passed.
template <class F>
bool eventually(F&& ask) {
  for (int i = 0; i < 300; ++i) {
    if (ask()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::string> event_ids(Calls& calls, const std::string& stream) {
  std::vector<std::string> ids;
  auto events = calls.call("stream_events", {{"stream", stream}});
  if (!events.contains("ok")) return ids;
  for (const auto& e : events["ok"]) ids.push_back(e.value("id", ""));
  return ids;
}

TEST(ServeSync, TwoProgramsOfOneAccountKeepAStreamInStep) {
  TempDir tmp;
  standin::StandIn server;
  standin::Team team(server);
  standin::Streams streams(server, [&](const standin::Request& r) { return team.who(r); });
  team.add("ann@example.org", "ann", "Ann", "pw-ann-1");
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"CORVANE_SUMMARIES", "off"}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  Program a(tmp.path() / "a", env);
  Program b(tmp.path() / "b", env);
  auto served_a = a.served();
  auto served_b = b.served();
  ASSERT_TRUE(served_a) << a.stderr_text();
  ASSERT_TRUE(served_b) << b.stderr_text();
  Page page_a(*served_a);
  Page page_b(*served_b);
  Calls on_a(page_a);
  Calls on_b(page_b);

  EXPECT_EQ(on_b.call("remote_streams")["err"], "the team server is not set up");
  EXPECT_EQ(on_b.call("browse_streams", {{"query", ""}, {"section", "review"}, {"offset", 0}})["err"],
            "the team server is not set up");
  EXPECT_EQ(on_b.call("follow_stream", {{"stream", "not-a-stream"}})["err"], "unknown stream not-a-stream");
  EXPECT_EQ(on_b.call("sync_status")["ok"]["state"], "local");
  EXPECT_TRUE(server.log().empty());

  for (Calls* c : {&on_a, &on_b})
    ASSERT_TRUE(c->call("sign_in", {{"url", server.url()}, {"login", "ann"}, {"password", "pw-ann-1"}})
                    .contains("ok"));
  auto made = on_a.call("create_stream", {{"title", "Shared work"}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  const std::string id = made["ok"]["id"];
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(on_a.call("post_chat", {{"stream", id}, {"body", "message " + std::to_string(i)}}).contains("ok"));
  const auto on_a_ids = event_ids(on_a, id);
  ASSERT_FALSE(on_a_ids.empty());

  EXPECT_TRUE(eventually([&] { return streams.events(id).size() >= on_a_ids.size(); }));
  EXPECT_TRUE(eventually([&] { return event_ids(on_b, id) == on_a_ids; })) << event_ids(on_b, id).size();
  EXPECT_TRUE(eventually([&] { return on_b.call("sync_status")["ok"]["state"] == "online"; }));
  auto listed = on_b.call("remote_streams");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_EQ(listed["ok"].size(), 1u);
  EXPECT_EQ(listed["ok"][0]["id"], id);
  EXPECT_EQ(listed["ok"][0]["title"], "Shared work");
  EXPECT_EQ(on_b.call("follow_stream", {{"stream", id}})["ok"], nullptr);
}

TEST(ServeSync, ANextStepGetsTheEarlierStepsMembers) {
  TempDir tmp;
  standin::StandIn server;
  standin::Team team(server);
  standin::Streams streams(server, [&](const standin::Request& r) { return team.who(r); });
  const std::string ann = team.add("ann@example.org", "ann", "Ann", "pw-ann-1").id;
  const std::string bo = team.add("bo@example.org", "bo", "Bo", "pw-bo-12").id;
  Program a(tmp.path() / "a", {{"CORVANE_SUMMARIES", "off"}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  auto served = a.served();
  ASSERT_TRUE(served) << a.stderr_text();
  Page page(*served);
  Calls on_a(page);
  ASSERT_TRUE(on_a.call("sign_in", {{"url", server.url()}, {"login", "ann"}, {"password", "pw-ann-1"}}).contains("ok"));
  const auto repo = cv::desktop::testing_git::make_repo(tmp.path() / "repo");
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
