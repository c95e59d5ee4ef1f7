// The event sink and the notices thread: what each report emits, whom it
// wakes, and how bursts of changes become notices.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "frame/app_events.h"
#include "support/fake_app.h"
#include "workers/notices.h"

namespace cv::desktop {
namespace {

// The tests report to an AppEvents built over a FakeApp, then read the effects from three places:
// the events the FakeApp recorded, the wakes waiting in the channels held by Workers, and the
// calls logged by RecordingAgents. Workers fills the wake cells, so a test must build it before
// the first report whose wakes it checks. Reading wakes also removes them, so each check of
// woken() covers just the reports since the previous one. The notices loop is tested apart, on a
// thread of its own that ends after its sender is dropped.
struct RecordingAgents : AgentReactions {
  std::vector<std::string> calls;
  void pick_up_requests(std::string_view s) override { calls.push_back("pick_up " + std::string(s)); }
  void run_queued(std::string_view s) override { calls.push_back("run_queued " + std::string(s)); }
  void checkout_on_branch(std::string_view s) override { calls.push_back("on_branch " + std::string(s)); }
};

struct Workers {
  std::vector<std::pair<std::string, WakeReceiver>> receivers;
  // Fills the wake cells of the given AppEvents and keeps the receiving ends. Without the engine,
  // the order in which receivers is filled is the order woken() prints, so sync has to go in
  // before checks, queue and land.
  explicit Workers(AppEvents& e) {
#if !CV_DESKTOP_WITH_ENGINE
    {
      auto [tx, rx] = make_channel<std::monostate>();
      e.sync.set(std::move(tx));
      receivers.emplace_back("sync", std::move(rx));
    }
#endif
    auto channel = [&](const char* name, OnceCell<Wake>* cell) {
      auto [tx, rx] = make_channel<std::monostate>();
      cell->set(std::move(tx));
      receivers.emplace_back(name, std::move(rx));
    };
    channel("checks", &e.checks);
#if !CV_DESKTOP_WITH_ENGINE
    channel("queue", &e.queue);
#endif
    channel("land", &e.land);
#if CV_DESKTOP_WITH_ENGINE
    auto [tx, rx] = core::wake_channel();
    e.watch.set(std::move(tx));
    watch.emplace(std::move(rx));
    auto [sync_tx, sync_rx] = core::wake_channel();
    e.sync.set(std::move(sync_tx));
    sync.emplace(std::move(sync_rx));
    auto [queue_tx, queue_rx] = core::wake_channel();
    e.queue.set(std::move(queue_tx));
    queue.emplace(std::move(queue_rx));
#endif
  }
  // The woken workers in the order sync, watch, checks, queue, land.
  std::string woken() {
    // Reading consumes: a second call without a report in between gives an empty string.
    std::string out;
#if CV_DESKTOP_WITH_ENGINE
    if (taken(*sync)) out += "sync ";
#endif
    // With the engine, watch and queue are not in this list, so they are slotted in just before
    // checks and land to keep the fixed order. A listed worker is named once for each message
    // waiting in its channel, so a double wake would show up as a repeated name.
    for (auto& [name, rx] : receivers) {
      if (name == "checks" && watch_woken()) out += "watch ";
#if CV_DESKTOP_WITH_ENGINE
      if (name == "land" && taken(*queue)) out += "queue ";
#endif
      while (rx.try_recv()) out += name + " ";
    }
    return out;
  }
  bool watch_woken() {
#if CV_DESKTOP_WITH_ENGINE
    return taken(*watch);
#else
    return false;
#endif
  }
#if CV_DESKTOP_WITH_ENGINE
  // Takes the count of pending wakes and resets it to zero under the receiver's own mutex, without
  // waiting. Several pending wakes, say 3, still count as one, and the next call returns false.
  static bool taken(core::WakeReceiver& rx) {
    auto& st = rx.state();
    std::lock_guard lock(st.mutex);
    return std::exchange(st.pending, 0) > 0;
  }
  // These are optional because the constructor's body makes each receiver together with its
  // sender. woken() dereferences them unchecked, so the constructor must fill all three.
  std::optional<core::WakeReceiver> watch;
  std::optional<core::WakeReceiver> sync;
  std::optional<core::WakeReceiver> queue;
#endif
};

// No Workers, agents or notices channel is attached here, so both reports meet empty cells. They
// must still emit their two events, in the order reported.
TEST(AppEvents, AReportBeforeStartUpFilledTheCellsOnlyEmits) {
  auto app = std::make_shared<FakeApp>();
  AppEvents events(app);
  events.stream_changed("s1");
  events.turn_finished(TurnOutcome{"s1", "t1"});
  ASSERT_EQ(app->taken().size(), 2u);
  EXPECT_EQ(app->taken()[0].first, "stream-changed");
  EXPECT_EQ(app->taken()[0].second.dump(), R"({"stream":"s1"})");
}

TEST(AppEvents, ReportsWakeTheirWorkersAndAskTheAgentEngine) {
  auto app = std::make_shared<FakeApp>();
  AppEvents events(app);
  Workers workers(events);
  auto agents = std::make_shared<RecordingAgents>();
  events.agents.set(agents);
  // The notices cell carries stream ids rather than bare wakes, so its receiver is read directly
  // and not through woken().
  auto [notice_tx, notice_rx] = make_channel<std::string>();
  events.notices.set(std::move(notice_tx));

  events.stream_changed("s1");
  EXPECT_EQ(workers.woken(), "sync checks queue land ");
  EXPECT_EQ(notice_rx.try_recv(), "s1");

  // A finished turn wakes sync, watch and checks, but neither queue nor land. It also makes two
  // calls to the agents for s2, which are checked further down.
  events.turn_finished(TurnOutcome{"s2", "t9", "end_turn", std::nullopt, 3, {"big.bin"}});
  EXPECT_EQ(workers.woken(), "sync watch checks ");

  events.workspace_changed(WorkspaceState{"/w", "feature/x", std::nullopt, "s1", true, "d"});
  EXPECT_EQ(workers.woken(), "land ");
  // The whole log so far: stream_changed gave "pick_up s1", turn_finished gave "pick_up s2" and
  // then "run_queued s2", and the checkout, whose state names stream s1, gave "on_branch s1".
  EXPECT_EQ(agents->calls, (std::vector<std::string>{"pick_up s1", "pick_up s2", "run_queued s2", "on_branch s1"}));
  // A checkout on a branch no stream works on asks nothing.
  events.workspace_changed(WorkspaceState{"/w", "main", std::nullopt, std::nullopt, false, "d"});
  // Landing is woken by a checkout even when no stream belongs to the branch; just the call to the
  // agents depends on the stream.
  EXPECT_EQ(workers.woken(), "land ");
  EXPECT_EQ(agents->calls.size(), 4u);

  events.agent_delta(AgentDelta{"s2", "t9", 4, DeltaKind::Thought, "hm"});
  events.permission_closed("p1");
  EXPECT_EQ(workers.woken(), "");
  // Nothing has been read from this channel since "s1" was taken, so an empty channel also shows
  // that the finished turn and the two checkouts sent no notice.
  EXPECT_EQ(notice_rx.try_recv(), std::nullopt);
}

// The payloads are compared as dumped text, so the order of the keys is part of the check. An
// absent optional has to appear as null, as with "error", "target", "toolKind" and "plan", and may
// not be left out.
TEST(AppEvents, PayloadsCarryTheirKeysInOrderWithNulls) {
  auto app = std::make_shared<FakeApp>();
  AppEvents events(app);
  events.turn_finished(TurnOutcome{"s", "t", "end_turn", std::nullopt, 3, {"a"}});
  events.agent_delta(AgentDelta{"s", "t", 4, DeltaKind::Thought, "hm"});
  events.permission_request(PermissionView{"p", "s", "t", "c", "Run ls", std::nullopt,
                                           {{"allow", "Allow", "allow_once"}}, std::nullopt});
  events.workspace_changed(WorkspaceState{"/w", "main", std::nullopt, "s", true, "d"});
  events.checkout_progress("s", "Receiving objects");
  auto got = app->taken();
  std::vector<std::string> expected = {
      R"({"stream":"s","turn":"t","stopReason":"end_turn","error":null,"changedFiles":3,"skipped":["a"]})",
      R"({"stream":"s","turn":"t","block":4,"kind":"thought","text":"hm"})",
      R"({"id":"p","stream":"s","turn":"t","callId":"c","title":"Run ls","toolKind":null,"options":[{"optionId":"allow","name":"Allow","kind":"allow_once"}],"plan":null})",
      R"({"workspace":"/w","branch":"main","target":null,"stream":"s","branchTaken":true,"digest":"d"})",
      R"({"stream":"s","line":"Receiving objects"})",
  };
  // Stops the test on a wrong count, since the loop below indexes got by the length of expected.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i].second.dump(), expected[i]);
  EXPECT_EQ(got[0].first, "turn-finished");
  EXPECT_EQ(got[2].first, "permission-request");
}

TEST(AppEvents, TheLastSyncStatusIsKeptAndPushed) {
  auto app = std::make_shared<FakeApp>();
  AppEvents events(app);
  // Before any report the status is already "local", and asking for it emits nothing: two events
  // are counted at the end, one for each report.
  EXPECT_EQ(to_json(events.status()).dump(), R"({"state":"local"})");
  events.sync_status(sync_state::Online{"https://team.example", 4});
  events.sync_status(sync_state::SignedOut{"https://team.example", "signed out"});
  EXPECT_EQ(to_json(events.status()).dump(),
            R"({"state":"signedOut","server":"https://team.example","error":"signed out"})");
  auto got = app->taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second.dump(),
            R"({"state":"online","server":"https://team.example","streams":4})");
}

TEST(NoticesLoop, ABurstBecomesOneCallPerStreamInIdOrderAndOneEvent) {
  auto app = std::make_shared<FakeApp>();
  auto [tx, rx] = make_channel<std::string>();
  // The source is copied into the thread, so the list is shared through a pointer that the copies
  // have in common. It is read only after the join, which is why it needs no lock.
  auto asked = std::make_shared<std::vector<std::string>>();
  NoticeSource source = [asked](const std::string& stream) {
    asked->push_back(stream);
    if (stream == "c") return std::vector<Notice>{};
    return std::vector<Notice>{{stream, "agent", "Turn finished", "in " + stream}};
  };
  // The receiver is moved in because the loop takes it over. The last argument is the 100 ms over
  // which a burst is gathered.
  std::thread loop(notices_loop, app, source, std::move(rx), std::chrono::milliseconds(100));
  for (int i = 0; i < 10; ++i) tx.send("b");
  tx.send("a");
  // Three times the gathering time, so the pass for "a" and "b" is over before "c" arrives and "c"
  // gets a pass of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tx.send("c");  // a pass without notices pushes nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  { auto gone = std::move(tx); }
  // The join depends on the sender having been destroyed in the block above: that closes the
  // channel and lets the loop return.
  loop.join();
  // Ten sends of "b" led to one question, and "a" was asked first although it was sent last. "c"
  // was asked too but had no notices, so it added no event.
  EXPECT_EQ(*asked, (std::vector<std::string>{"a", "b", "c"}));
  auto got = app->taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "notices");
  EXPECT_EQ(got[0].second.dump(),
            R"([{"stream":"a","kind":"agent","title":"Turn finished","body":"in a"},)"
            R"({"stream":"b","kind":"agent","title":"Turn finished","body":"in b"}])");
}

}  // namespace
}  // namespace cv::desktop
