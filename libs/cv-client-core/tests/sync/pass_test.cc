// Sync passes on real engines against the stand-in team server: two
// computers of one account keeping a stream in step (batches of 200, pages
// of 2000, the follow from the listing), refused pushes, a failing stream
// that does not hold back the others, and the rules for streams the engine
// does not hold or the user removed, and a landed stream opened to the team.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"
#include "cv/core/features/removal.h"
#include "cv/core/features/requests.h"
#include "cv/core/queue/actions.h"
#include "cv/core/review/status.h"
#include "cv/core/review/status_json.h"
#include "cv/core/timeline/render.h"
#include "cv/core/timeline/shown.h"
#include "cv/core/review/acked.h"
#include "cv/core/review/access.h"
#include "cv/core/sync/exchange.h"
#include "cv/core/sync/listing.h"
#include "cv/core/sync/mirror.h"
#include "cv/core/sync/pass.h"
#include "cv/core/tracking/checkout_pass.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/git/refs_corvane.h"
#include "cv/model/prompt_records.h"
#include "cv/model/wire.h"
#include "cv/sync/wire/events.h"
#include "cv/sync/secret.h"
#include "git_mirror.h"
#include "queue.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace cv::core::sync_pass {
namespace {

using testing::ok;

std::string err_text(const sync::SyncError& e) { return e.to_string(); }

class PassTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The data folder, as the program makes it at its start.
    std::filesystem::create_directories(dir.file("data"));
    sync::install_token_vault(std::make_shared<sync::TokenVault>(dir.file("data"), sync::TokenVault::Keyring::Off));
    alice = team.add("alice@example.org", "alice", "Alice", "pw-alice-1");
  }
  Shared a() { return {*engine, lock}; }
  Shared b() { return {*other, other_lock}; }
  void sign_in_a() {
    auto r = account::sign_in(a(), server.url(), "alice", "pw-alice-1");
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // A second computer: its own store file, so its own device.
  void open_b() {
    auto conn = store::Connection::open(dir.file("b.sqlite3"));
    ASSERT_TRUE(conn.ok());
    auto s = store::Store::open(std::move(conn).value());
    ASSERT_TRUE(s.ok());
    auto e = Engine::open(std::move(s).value(), "b-user");
    ASSERT_TRUE(e.ok());
    other.emplace(std::move(e).value());
    auto r = account::sign_in(b(), server.url(), "alice", "pw-alice-1");
    ASSERT_TRUE(r) << r.error().to_string();
  }
  void prompt(Engine& e, const std::string& stream, const std::string& text, std::uint64_t at) {
    model::Prompt p;
    p.turn_id = "t-" + text;
    p.text = text;
    ok(e.seal(stream, p, testing::new_txn(), at));
  }
  std::vector<sync::standin::Request> requests(const std::string& method, const std::string& prefix) {
    std::vector<sync::standin::Request> out;
    for (auto& r : server.log())
      if (r.method == method && r.target.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  std::optional<std::string> acked(const std::string& stream) {
    return engine->store.meta_get("acked:" + stream).value();
  }

  platform::NamedMutex lock{"engine lock"};
  platform::NamedMutex other_lock{"engine lock"};
  std::optional<Engine> other;
  sync::standin::StandIn server;
  sync::standin::Team team{server};
  sync::standin::Streams streams{server, [this](const sync::standin::Request& r) { return team.who(r); }};
  sync::standin::GitMirror mirror{server, [this](const sync::standin::Request& r) { return team.who(r); },
                                  dir.file("mirror")};
  sync::standin::Member alice;
};

TEST_F(PassTest, TwoComputersOfOneAccountKeepAStreamInStep) {
  std::string s = new_stream();
  sign_in_a();  // claims the stream: a second StreamMeta
  for (int i = 0; i < 2000; ++i) prompt(*engine, s, "message " + std::to_string(i), 2000 + i);
  auto report = sync_all(a());
  ASSERT_TRUE(report) << err_text(report.error());
  EXPECT_TRUE(report->changed.empty());
  // 2002 events: ten batches of 200 and one of 2, in sequence order.
  auto posts = requests("POST", "/v1/streams/" + s + "/events");
  ASSERT_EQ(posts.size(), 11u);
  auto held = streams.events(s);
  ASSERT_EQ(held.size(), 2002u);
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i].device_seq, i + 1);
  EXPECT_NE(posts[0].body.find("{\n  \"events\": [\n    {\n      \"header\": "), std::string::npos);
  EXPECT_EQ(acked(s), "2002");

  // An idle pass pushes nothing more.
  server.clear_log();
  ASSERT_TRUE(sync_all(a()));
  EXPECT_TRUE(requests("POST", "/v1/streams/" + s + "/events").empty());

  open_b();
  server.clear_log();
  auto on_b = sync_all(b());
  ASSERT_TRUE(on_b) << err_text(on_b.error());
  EXPECT_EQ(on_b->changed, std::vector<std::string>{s});
  auto pulls = requests("GET", "/v1/streams/" + s + "/events");
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].target, "/v1/streams/" + s + "/events?since=0&limit=2000");
  EXPECT_EQ(pulls[1].target, "/v1/streams/" + s + "/events?since=" + std::to_string(held[1999].server_seq) +
                                 "&limit=2000");
  const log::Stream& copy = *other->stream(s).value();
  const log::Stream& mine = *engine->stream(s).value();
  ASSERT_EQ(copy.size(), mine.size());
  for (std::size_t i = 0; i < mine.size(); ++i) EXPECT_EQ(copy.nth(i)->id(), mine.nth(i)->id());
  auto rows = other->store.shared_streams().value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].second, held.back().server_seq);

  // A's next event reaches B; the pulled copies are not pushed back.
  prompt(*engine, s, "one more", 9000);
  ASSERT_TRUE(sync_all(a()));
  auto again = sync_all(b());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->changed, std::vector<std::string>{s});
  EXPECT_EQ(other->stream(s).value()->size(), 2003u);
  EXPECT_EQ(streams.events(s).size(), 2003u);
}

// A device of the account learnt by a pass changes whose work an event
// under its handle reads as on every shared stream: the pass tells them
// all changed, though none got an event.
TEST_F(PassTest, ADeviceOfTheAccountLearntByAPassTellsEverySharedStream) {
  std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  auto idle = sync_all(a());
  ASSERT_TRUE(idle) << err_text(idle.error());
  EXPECT_TRUE(idle->changed.empty());
  open_b();
  auto told = sync_all(a());
  ASSERT_TRUE(told) << err_text(told.error());
  EXPECT_EQ(told->changed, std::vector<std::string>{s});
  auto after = sync_all(a());
  ASSERT_TRUE(after) << err_text(after.error());
  EXPECT_TRUE(after->changed.empty());
}

// A pass asks the server only for what it lacks: a stream whose cursor
// stands at the head the state tells is not asked for a page beyond it,
// and once another computer's event moves the head, it is.
TEST_F(PassTest, AnIdlePassAsksForNoPageBeyondTheHeadItHolds) {
  const std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));  // pushes, and pulls its own events back past them
  auto asked = [&] {
    std::map<std::string, std::size_t> out;
    for (const auto& r : server.log()) ++out[r.method + " " + r.path];
    return out;
  };
  server.clear_log();
  ASSERT_TRUE(sync_all(a()));
  const std::map<std::string, std::size_t> idle{
      {"GET /v1/streams/" + s + "/state", 1}, {"GET /v1/streams", 1}, {"GET /v1/me/devices", 1}};
  EXPECT_EQ(asked(), idle);

  open_b();
  ASSERT_TRUE(sync_all(b()));
  prompt(*other, s, "from b", 9000);
  ASSERT_TRUE(sync_all(b()));
  server.clear_log();
  auto r = sync_all(a());
  ASSERT_TRUE(r) << err_text(r.error());
  EXPECT_EQ(r->changed, std::vector<std::string>{s});
  EXPECT_EQ(asked()["GET /v1/streams/" + s + "/events"], 1u);
  EXPECT_EQ(engine->stream(s).value()->size(), other->stream(s).value()->size());
}

// A note or a question reads "not sent yet" until the server takes it: the
// pass that sends one tells the stream as changed, so the page reads it
// again; one that sends only other work of this computer's does not.
TEST_F(PassTest, APassThatSendsANoteOrAQuestionTellsTheStreamChanged) {
  const std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  struct Case {
    const char* what;
    std::function<void()> write;
    bool changed;
  };
  const Case cases[] = {
      {"nothing new", [] {}, false},
      {"a prompt", [&] { prompt(*engine, s, "mine", 9000); }, false},
      {"a note", [&] { ok(engine->post_chat(s, "hi team", 9100)); }, true},
      {"a question", [&] { ok(requests::post_request(*engine, s, "question", "why?", 9200)); }, true},
  };
  for (const auto& c : cases) {
    c.write();
    auto r = sync_all(a());
    ASSERT_TRUE(r) << c.what << ": " << err_text(r.error());
    EXPECT_EQ(r->changed == std::vector<std::string>{s}, c.changed) << c.what;
  }
}

// One stream's pull on B against its cursor: events it holds already do
// not count, the cursor and A's acknowledged count never go down, an empty
// page asks nothing more, and a page with an undecodable event stores none
// of it and leaves the cursor for the next pull.
TEST_F(PassTest, PullsOnlyRiseAndAnUndecodablePageStoresNothing) {
  std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  open_b();
  ASSERT_TRUE(sync_all(b()));
  const std::uint64_t head = streams.events(s).back().server_seq;
  auto cursor = [&] { return other->store.shared_streams().value().at(0).second; };
  ASSERT_EQ(cursor(), head);
  auto client = sync::TeamClient::make(*account::team_server(*other).value());
  struct Case {
    const char* name;
    std::uint64_t since;
    std::optional<std::string> pull;  // none: the state's head says there is nothing to ask for
  };
  const std::vector<Case> cases = {
      {"all again", 0, "/v1/streams/" + s + "/events?since=0&limit=2000"},
      {"nothing after the head", head, std::nullopt},
  };
  for (const auto& c : cases) {
    server.clear_log();
    auto r = sync_stream(b(), client, s, c.since);
    ASSERT_TRUE(r) << c.name << ": " << err_text(r.error());
    EXPECT_FALSE(*r) << c.name;
    const auto pulls = requests("GET", "/v1/streams/" + s + "/events");
    EXPECT_EQ(pulls.size(), c.pull ? 1u : 0u) << c.name;
    if (c.pull && !pulls.empty()) {
      EXPECT_EQ(pulls[0].target, *c.pull) << c.name;
    }
    EXPECT_EQ(cursor(), head) << c.name;
  }
  ASSERT_TRUE(engine->store.meta_set("acked:" + s, std::string_view("99")));
  ASSERT_TRUE(share_stream(a(), s));
  EXPECT_EQ(acked(s), "99");

  for (int i = 0; i < 3; ++i) prompt(*engine, s, "later " + std::to_string(i), 3000 + i);
  ASSERT_TRUE(sync_all(a()));
  const std::size_t held = other->stream(s).value()->size();
  streams.garble_next_page(2);
  auto garbled = sync_stream(b(), client, s, cursor());
  ASSERT_FALSE(garbled);
  EXPECT_EQ(err_text(garbled.error()).rfind("the team server refused: undecodable event header: ", 0), 0u)
      << err_text(garbled.error());
  EXPECT_EQ(other->stream(s).value()->size(), held);
  EXPECT_EQ(cursor(), head);
  auto again = sync_stream(b(), client, s, cursor());
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(other->stream(s).value()->size(), held + 3);
  EXPECT_EQ(cursor(), streams.events(s).back().server_seq);
}

// A server that answers a pull with a full page bringing nothing new (its
// numbers not past the cursor, events held here already, or this
// computer's own again, more of them than it ever sealed) ends the pull
// with an error instead of being asked page after page without end. One
// whose head is below the cursor is pulled from the start, where pages of
// events held already are taken up to that head, as they are by a pass
// that finds the cursor set back by an earlier one, and only while they
// could be the stream's events given once more: a head far past every
// page does not keep the pull going.
TEST_F(PassTest, AFullPageThatBringsNothingNewEndsThePull) {
  std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  open_b();
  ASSERT_TRUE(sync_all(b()));
  const auto held = streams.events(s);
  bool renumber = false;
  std::uint64_t told_head = 0;
  server.on("GET", "/v1/streams/" + s + "/state", [&](const sync::standin::Request&) {
    nlohmann::json devices = nlohmann::json::object();
    for (const auto& e : held) devices[e.device] = e.device_seq;
    return sync::standin::Reply::json(200, nlohmann::json{{"head", told_head}, {"devices", devices}}.dump());
  });
  int served = 0;
  server.on("GET", "/v1/streams/" + s + "/events", [&](const sync::standin::Request& r) {
    const std::uint64_t since = std::stoull(r.param("since").value_or("0"));
    nlohmann::json events = nlohmann::json::array();
    // A pull still going after this many pages would go on for good.
    for (std::uint64_t i = 0; i < kPullPage && ++served < 100 * static_cast<int>(kPullPage); ++i) {
      nlohmann::json one = held[i % held.size()].wire.to_json();
      one["serverSeq"] = (renumber ? since : 0) + i + 1;
      events.push_back(std::move(one));
    }
    return sync::standin::Reply::json(200, nlohmann::json{{"events", events}, {"head", told_head}}.dump());
  });
  const auto pull = [&](std::uint64_t since) {
    return "/v1/streams/" + s + "/events?since=" + std::to_string(since) + "&limit=2000";
  };
  struct Case {
    const char* name;
    bool on_a;
    std::uint64_t since;
    std::uint64_t head;
    bool renumber;
    std::vector<std::string> pulls;
  } cases[] = {
      {"numbers not past the cursor", false, 5000, 9000, false, {pull(5000)}},
      {"events held here already", false, 5000, 9001, true, {pull(5000)}},
      {"this computer's own, again and again", true, 5000, 9000, true, {pull(5000)}},
      {"a cursor set back before, held events up to the head", false, 0, 2000, true, {pull(0), pull(2000)}},
      {"a cursor set back before, held events again and again", false, 0, 1ull << 62, true, {pull(0), pull(2000)}},
      {"a head below the cursor, numbers past that head", false, 5000, 3, true, {pull(0)}},
      {"a head below the cursor, held events up to it", false, 5000, 2000, true, {pull(0), pull(2000)}},
      {"a head below the cursor, held events again and again", false, 1ull << 62, 1ull << 61, true,
       {pull(0), pull(2000)}},
  };
  for (const auto& c : cases) {
    renumber = c.renumber;
    told_head = c.head;
    served = 0;
    server.clear_log();
    auto client = sync::TeamClient::make(*account::team_server(c.on_a ? *engine : *other).value());
    auto r = sync_stream(c.on_a ? a() : b(), client, s, c.since);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(err_text(r.error()), "the team server sends events this computer holds already, page after page: "
                                   "the pull of stream " + s + " stopped")
        << c.name;
    std::vector<std::string> pulls;
    for (const auto& asked : requests("GET", "/v1/streams/" + s + "/events")) pulls.push_back(asked.target);
    EXPECT_EQ(pulls, c.pulls) << c.name;
  }
}

// A stream longer than one pass takes comes over several: each pass pulls
// at most its bound of pages of new events and the next goes on from there.
TEST_F(PassTest, APullTakesItsBoundOfPagesAPassAndTheNextPassGoesOn) {
  const std::string s = new_stream();
  sign_in_a();
  const std::uint64_t bound = kPullPagesPerPass * kPullPage;
  for (std::uint64_t i = 0; i <= bound; ++i) prompt(*engine, s, "m" + std::to_string(i), 2000 + i);
  ASSERT_TRUE(sync_all(a()));
  const std::size_t whole = streams.events(s).size();
  ASSERT_GT(whole, bound);
  open_b();
  server.clear_log();
  auto first = sync_all(b());
  ASSERT_TRUE(first) << err_text(first.error());
  EXPECT_EQ(requests("GET", "/v1/streams/" + s + "/events").size(), kPullPagesPerPass);
  EXPECT_EQ(other->stream(s).value()->size(), bound);
  EXPECT_NE(std::find(first->changed.begin(), first->changed.end(), s), first->changed.end());
  auto second = sync_all(b());
  ASSERT_TRUE(second) << err_text(second.error());
  EXPECT_EQ(other->stream(s).value()->size(), whole);
}

// A server that tells a head far past every page and answers each page of
// a stream with that stream's events again, numbered upward: the pull of
// it ends after a page or two with a hold that the status tells, the
// account's other stream is followed and synced all the same, and the next
// pass does not ask for those pages again while the head stands.
TEST_F(PassTest, AStreamWhosePagesNeverReachItsHeadHoldsBackNoOtherStream) {
  const std::string looping = new_stream("looping");
  const std::string fine = new_stream("fine");
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  const auto real = streams.events(looping);
  ASSERT_FALSE(real.empty());
  server.on("GET", "/v1/streams/" + looping + "/state", [&](const sync::standin::Request&) {
    nlohmann::json devices = nlohmann::json::object();
    for (const auto& e : real) devices[e.device] = e.device_seq;
    return sync::standin::Reply::json(200, nlohmann::json{{"head", 1ull << 62}, {"devices", devices}}.dump());
  });
  std::atomic<int> pages{0};
  server.on("GET", "/v1/streams/" + looping + "/events", [&](const sync::standin::Request& r) {
    const std::uint64_t since = std::stoull(r.param("since").value_or("0"));
    nlohmann::json events = nlohmann::json::array();
    // A pull still going after this many pages would go on for good.
    if (++pages < 100)
      for (std::uint64_t i = 0; i < kPullPage; ++i) {
        nlohmann::json one = real[i % real.size()].wire.to_json();
        one["serverSeq"] = since + i + 1;
        events.push_back(std::move(one));
      }
    return sync::standin::Reply::json(200, nlohmann::json{{"events", events}, {"head", 1ull << 62}}.dump());
  });
  open_b();
  SyncReport partial;
  auto first = sync_all(b(), &partial);
  ASSERT_FALSE(first) << pages << " pages";
  EXPECT_EQ(first.error().kind, sync::SyncError::Kind::Held);
  EXPECT_EQ(err_text(first.error()), "the team server sends events this computer holds already, page after page: "
                                     "the pull of stream " + looping + " stopped");
  EXPECT_LE(pages, 2);
  ASSERT_TRUE(other->stream(fine));
  EXPECT_EQ(other->stream(fine).value()->size(), streams.events(fine).size());
  EXPECT_NE(std::find(partial.changed.begin(), partial.changed.end(), fine), partial.changed.end());

  server.clear_log();
  auto again = sync_all(b());
  ASSERT_FALSE(again);
  EXPECT_EQ(err_text(again.error()), err_text(first.error()));
  EXPECT_TRUE(requests("GET", "/v1/streams/" + looping + "/events").empty());
  EXPECT_FALSE(requests("GET", "/v1/streams/" + fine + "/state").empty());
}

// The snapshot refs travel through the stand-in's git mirror: pushed by the
// computer that made the stream, not again while they stand still, never by
// a second computer of the account (which holds the stream's repository
// path too), and fetched from the mirror into that computer's checkout.
TEST_F(PassTest, SnapshotRefsTravelThroughTheMirror) {
  namespace fs = std::filesystem;
  using cv::git::testing::git;
  cv::git::testing::isolate_git();
  const fs::path work = fs::canonical(cv::git::testing::init_repo(fs::path(dir.file("work"))));
  cv::git::testing::commit_file(work, "a.txt", "a\n", "a");
  const std::string project = cv::git::Repo::open(work.string()).value().identity().value().id;
  const std::string s = engine->insert_stream("S", work.string(), project, std::nullopt, 1000).value().id;
  const std::string snapshots = cv::git::review::streams_ref(s);
  const std::string heads = cv::git::review::heads_ref(s);
  git(work, {"update-ref", snapshots, "HEAD"});
  cv::git::testing::commit_file(work, "a.txt", "b\n", "b");
  git(work, {"update-ref", heads, "HEAD"});
  auto at = [](const fs::path& repo, const std::string& ref) {
    std::string out = cv::git::testing::git_raw(repo, {"rev-parse", "--verify", "--quiet", ref}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  auto mirror_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : server.log()) n += r.path.rfind("/git/", 0) == 0;
    return n;
  };
  sign_in_a();
  auto pushed = sync_all(a());
  ASSERT_TRUE(pushed) << err_text(pushed.error());
  EXPECT_GT(mirror_requests(), 0u);
  EXPECT_EQ(at(mirror.repo(s), snapshots), at(work, snapshots));
  EXPECT_EQ(at(mirror.repo(s), heads), at(work, heads));
  EXPECT_EQ(engine->store.meta_get("mirror.pushed.corvane:" + s).value(),
            server.url() + " " + at(work, snapshots) + " " + at(work, heads));

  server.clear_log();
  ASSERT_TRUE(sync_all(a()));
  EXPECT_EQ(mirror_requests(), 0u);

  open_b();
  server.clear_log();
  auto on_b = sync_all(b());
  ASSERT_TRUE(on_b) << err_text(on_b.error());
  ASSERT_TRUE(other->stream(s));
  EXPECT_EQ(mirror_requests(), 0u);

  const fs::path there = dir.file("there");
  git(work, {"clone", "-q", work.string(), there.string()});
  const std::string checkout = fs::canonical(there).string();
  ASSERT_TRUE(other->store.remember_workspace(project, "work", std::nullopt, checkout, 3000));
  auto fetched = fetch_snapshots(b(), s);
  ASSERT_TRUE(fetched) << err_text(fetched.error());
  EXPECT_EQ(*fetched, checkout);
  EXPECT_EQ(at(there, snapshots), at(work, snapshots));
  EXPECT_EQ(at(there, heads), at(work, heads));
}

TEST_F(PassTest, RefusedPushesAndUnreadableCodes) {
  std::string s = new_stream();
  sign_in_a();
  struct Case {
    std::string code;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bad_prev", "the team server refused: BadPrev: m"},
      {"wrong_device", "the team server refused: WrongDevice: m"},
      {"Gap", "cannot reach the team server: json: unknown variant `Gap`, expected one of `gap`"},
  };
  for (const auto& c : cases) {
    streams.reject_next(c.code, "m");
    auto r = share_stream(a(), s);
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(err_text(r.error()).rfind(c.error, 0), 0u) << err_text(r.error());
    EXPECT_TRUE(streams.events(s).empty());
    EXPECT_EQ(acked(s).value_or("0"), "0");
  }
  // Refusals are not kept: the next push goes through.
  auto r = share_stream(a(), s);
  ASSERT_TRUE(r) << err_text(r.error());
  EXPECT_FALSE(*r);  // nothing new pulled: the server's copies are this computer's own
  EXPECT_EQ(streams.events(s).size(), 2u);
  EXPECT_EQ(acked(s), "2");
}

TEST_F(PassTest, AFailingStreamHoldsBackNeitherTheOthersNorTheListing) {
  std::string first = new_stream("first");
  std::string second = new_stream("second", 1100);
  sign_in_a();
  // Only the first push is refused; the pass goes on with the second stream.
  streams.reject_next("fork", "taken");
  auto r = sync_all(a());
  ASSERT_FALSE(r);
  EXPECT_EQ(err_text(r.error()), "the team server refused: Fork: taken");
  auto rows = engine->store.shared_streams().value();
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(streams.events(first).size() + streams.events(second).size(), 2u);
  EXPECT_FALSE(requests("GET", "/v1/streams").empty());
  ASSERT_TRUE(sync_all(a()));
  EXPECT_EQ(streams.events(first).size(), 2u);
  EXPECT_EQ(streams.events(second).size(), 2u);
}

// A server that cannot be reached ends the pass at its first request: a
// server that hangs makes each request wait out its limit, and a pass that
// went on through every stream, the mirror and the listing kept the sync
// status online for minutes.
TEST_F(PassTest, AServerThatCannotBeReachedEndsThePassAtOnce) {
  new_stream("first");
  new_stream("second", 1100);
  sign_in_a();
  server.clear_log();
  server.fault("*", sync::standin::Fault::Cut);
  auto r = sync_all(a());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, sync::SyncError::Kind::Unreachable) << err_text(r.error());
  // The client tries a request again before it gives up; nothing after it.
  std::set<std::string> asked;
  for (const auto& q : server.log()) asked.insert(q.method + " " + q.target);
  ASSERT_EQ(asked.size(), 1u) << "no request after the one that got no answer: " << server.log().back().target;
  EXPECT_TRUE(asked.begin()->ends_with("/state")) << *asked.begin();
  server.fault("*", sync::standin::Fault::None);
  ASSERT_TRUE(sync_all(a()));
  EXPECT_FALSE(requests("GET", "/v1/streams").empty());
}

// A pass asked for while another runs (set_reviewers' beside the sync
// thread's) begins once that one has ended: side by side, both pushed the
// same mirror refs and the server refused the second creation of each.
TEST_F(PassTest, APassWaitsForTheOneUnderWay) {
  const std::string s = new_stream();
  sign_in_a();
  server.clear_log();
  const std::string state = "/v1/streams/" + s + "/state";
  // The first pass is held at the listing, its last request.
  server.fault("/v1/streams", sync::standin::Fault::Hold, 1);
  std::optional<Result<SyncReport, sync::SyncError>> first, second;
  std::thread under_way([&] { first.emplace(sync_all(a())); });
  auto listed = [&] { return server.count("/v1/streams") > 0; };
  for (int i = 0; i < 3000 && !listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(listed());
  EXPECT_EQ(server.count(state), 1u);
  std::thread asked([&] { second.emplace(sync_all(a())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.count(state), 1u) << "the second pass began beside the first";
  server.release_held();
  under_way.join();
  asked.join();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(*first) << "the held listing was answered with null";
  EXPECT_TRUE(*second) << err_text(second->error());
  EXPECT_EQ(server.count(state), 2u);
}

TEST_F(PassTest, NoServerSharesNothing) {
  new_stream();
  auto r = sync_all(a());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, sync::SyncError::Kind::NotSetUp);
  EXPECT_TRUE(engine->store.shared_streams().value().empty());
  EXPECT_EQ(share_stream(a(), "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b").error().kind,
            sync::SyncError::Kind::NotSetUp);
  EXPECT_TRUE(server.log().empty());
}

TEST_F(PassTest, UnheldAndRemovedStreams) {
  std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  open_b();
  // With no signed-in account the listing follows nothing.
  other->account.reset();
  auto unsigned_pass = sync_all(b());
  ASSERT_TRUE(unsigned_pass) << err_text(unsigned_pass.error());
  EXPECT_TRUE(unsigned_pass->changed.empty());
  EXPECT_FALSE(other->stream(s));
  other->account = alice.id;
  // A stream B does not hold: the state request alone, nothing stored.
  server.clear_log();
  auto unheld = sync_stream(b(), sync::TeamClient::make(*account::team_server(*other).value()), s, 0);
  ASSERT_TRUE(unheld);
  EXPECT_FALSE(*unheld);
  ASSERT_EQ(server.log().size(), 1u);
  EXPECT_EQ(server.log()[0].target, "/v1/streams/" + s + "/state");
  // Removed on B (its mark under the canonical id): the listing does not
  // follow it again, whatever the case of the id the server sends.
  ASSERT_TRUE(other->store.meta_set("removed:" + s, std::string_view("1")));
  auto r = sync_all(b());
  ASSERT_TRUE(r) << err_text(r.error());
  EXPECT_TRUE(r->changed.empty());
  EXPECT_FALSE(other->stream(s));
}

TEST_F(PassTest, PulledEventsNamingThisComputerAreNotTakenIn) {
  std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  // The server holds an event in this computer's name that it never sealed.
  model::Prompt p;
  p.turn_id = "t";
  p.text = "not mine";
  auto built = log_of(s).next_header(engine->store.device(), {model::event::encode_payload(p),
                                                              model::KnownKind::Prompt, "alice", testing::new_txn(), 5000});
  ASSERT_TRUE(built.ok());
  auto client = sync::TeamClient::make(*account::team_server(*engine).value());
  auto pushed = sync::post_json<sync::PushResponse>(
      client, "/v1/streams/" + s + "/events",
      sync::push_request_body({model::WireEvent::from_event(built.value().first, model::ByteView(built.value().second))}));
  ASSERT_TRUE(pushed && pushed->rejected.empty());
  const std::size_t before = engine->stream(s).value()->size();
  server.clear_log();
  auto r = share_stream(a(), s);
  ASSERT_TRUE(r) << err_text(r.error());
  EXPECT_FALSE(*r);
  EXPECT_EQ(engine->stream(s).value()->size(), before);
  // The server holds more of this computer's events than it has: the
  // acknowledged count rises to the server's and nothing is pushed.
  EXPECT_EQ(acked(s), std::to_string(before + 1));
  EXPECT_TRUE(requests("POST", "/v1/streams/" + s + "/events").empty());
}

// The team server writes the queue's history into the stream under its own
// device; a pass pulls those events like any other computer's, and they are
// stored, read and shown.
TEST_F(PassTest, TheServersQueueAndLandedEventsArePulledStoredAndShown) {
  sync::standin::Queue queue{server, team, streams};
  std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  auto client = sync::TeamClient::make(*account::team_server(*engine).value());
  const std::string head(40, 'a'), candidate(40, 'c'), base(40, 'b');
  using core::queue::QueueAction;
  const QueueAction actions[] = {
      {QueueAction::Enqueue{"p-1", "origin/main", head}},
      {QueueAction::Enqueue{"p-1", "origin/main", head}},  // already queued: nothing to record
      {QueueAction::Candidate{candidate, base, std::nullopt, "corvane/queue/feat"}},
      {QueueAction::Green{candidate}},
      {QueueAction::Landed{candidate}},
      {QueueAction::Enqueue{"p-1", "origin/main", head}},
      {QueueAction::Leave{"Its commits conflict.", resolve::Waiting{{"a.c"}, base, "Fix parser", "s-2"}}},
  };
  for (const auto& action : actions) ASSERT_TRUE(core::queue::send(client, s, action));
  // A device may not write what only the server writes.
  auto forged = log_of(s).next_header(testing::other_device(), {sync::standin::landed_payload({"origin/main", head}),
                                                                model::KnownKind::Landed, "x", testing::new_txn(), 9});
  ASSERT_TRUE(forged.ok());
  auto refused = sync::post_json<sync::PushResponse>(
      client, "/v1/streams/" + s + "/events",
      sync::push_request_body({model::WireEvent::from_event(forged.value().first, model::ByteView(forged.value().second))}));
  ASSERT_TRUE(refused);
  ASSERT_EQ(refused->rejected.size(), 1u);
  EXPECT_EQ(refused->rejected[0].code, sync::RejectCode::ServerOnly);

  auto pulled = sync_all(a());
  ASSERT_TRUE(pulled) << err_text(pulled.error());
  EXPECT_EQ(pulled->changed, std::vector<std::string>{s});
  const log::Stream& log = *engine->stream(s).value();
  auto chain = log.device_events(sync::standin::Streams::server_device());
  ASSERT_EQ(chain.size(), 6u);
  EXPECT_FALSE(chain[0].header().prev);
  for (std::size_t i = 1; i < chain.size(); ++i) EXPECT_EQ(chain[i].header().prev, chain[i - 1].id()) << i;

  auto left = review::left_queue(log);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->second, chain.back().id().to_hex());
  EXPECT_EQ(left->first.action, "left");
  EXPECT_EQ(left->first.reason, "Its commits conflict.");
  EXPECT_EQ(left->first.by, "alice");
  EXPECT_EQ(left->first.conflict, (model::Waiting{{"a.c"}, base, "Fix parser", "s-2"}));
  auto built = model::event::decode_payload<model::Queue>(*log.payload(chain[1].header().payload_hash));
  ASSERT_TRUE(built);
  EXPECT_EQ(*built, (model::Queue{"candidate", "origin/main", head, candidate, base, std::nullopt,
                                  "corvane/queue/feat", std::nullopt, "alice", std::nullopt}));

  engine->services.renderer = std::make_shared<render::TimelineRenderer>();
  auto page = shown::stream_page(*engine, s, {});
  ASSERT_TRUE(page) << page.error().text();
  std::vector<std::string> texts;
  for (const auto& e : page->events)
    if (e.device == sync::standin::Streams::server_device().to_text()) texts.push_back(e.kind + ": " + e.text.value_or(""));
  EXPECT_EQ(texts, (std::vector<std::string>{"queue: Queued to land on main", "queue: Candidate built for main",
                                             "queue: The queue checks passed", "landed: Landed on origin/main",
                                             "queue: Queued to land on main", "queue: Left the queue"}));
  EXPECT_TRUE(sync_all(a())) << "the pulled events are not pushed back";
  EXPECT_EQ(streams.events(s).size(), log.size());
}

// The landing is read from a real history: a clone on feat with one commit,
// its stream's commits found by the watch pass, then feat pushed onto main.
// How often the accounts the server no longer knew are looked for is the
// engine's: one opened again on the same store looks at once, as a program
// started again does, whatever the engine before it in the process paced.
TEST_F(PassTest, AnEngineOpenedAgainLooksForTheUnknownAccountsAtOnce) {
  std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  const std::string url = account::team_server(*engine).value()->url;
  ASSERT_TRUE(review::set_lost_access(engine->store, s, url, std::string("lost"),
                                      {{"acct-gone", std::nullopt, std::nullopt}}, "rest"));
  // The look-ups for the unknown account (an engine opened looks up once
  // who wears the handles it knows, beside them).
  auto looks = [&] {
    std::size_t n = 0;
    for (const auto& r : server.log())
      n += r.path == "/v1/team" && r.param("ids").value_or("").find("acct-gone") != std::string::npos;
    return n;
  };
  server.clear_log();
  // The first pass looks, the second too, the third waits a pass.
  ASSERT_TRUE(sync_all(a()));
  ASSERT_TRUE(sync_all(a()));
  ASSERT_EQ(looks(), 2u);
  reopen();
  ASSERT_TRUE(sync_all(a()));
  EXPECT_EQ(looks(), 3u);
  ASSERT_TRUE(sync_all(a()));
  EXPECT_EQ(looks(), 4u) << "the second pass of the engine opened again looks too";
  ASSERT_TRUE(sync_all(a()));
  EXPECT_EQ(looks(), 4u) << "and its third waits";
}

TEST_F(PassTest, ALandedStreamIsOpenedToTheTeamOnce) {
  namespace fs = std::filesystem;
  using cv::git::testing::git;
  cv::git::testing::isolate_git();
  fs::path seed = cv::git::testing::init_repo(fs::path(dir.file("seed")));
  cv::git::testing::commit_file(seed, "base.txt", "base\n", "base");
  const fs::path remote = dir.file("remote.git");
  git(seed, {"clone", "-q", "--bare", seed.string(), remote.string()});
  const fs::path work = dir.file("work");
  git(seed, {"clone", "-q", remote.string(), work.string()});
  git(work, {"switch", "-q", "-c", "feat"});
  cv::git::testing::commit_file(work, "a.txt", "a\n", "a");
  const std::string canonical_work = fs::canonical(work).string();
  auto project = cv::git::Repo::open(canonical_work).value().identity().value().id;
  auto made = engine->insert_stream("S", canonical_work, project, std::nullopt, 1000);
  ASSERT_TRUE(made);
  const std::string s = made->id;
  ASSERT_TRUE(engine->set_branch(s, "feat", std::string_view("origin/main"), 1000));
  std::uint64_t now = 2000;
  auto watch = [&] { ASSERT_TRUE(track::watch_checkout(*engine, lock, canonical_work, ++now)); };
  sign_in_a();
  watch();
  ASSERT_TRUE(sync_all(a()));
  EXPECT_TRUE(streams.access_changes().empty());  // its commit is still open

  git(work, {"push", "-q", "origin", "feat:main"});
  git(work, {"fetch", "-q"});
  watch();
  ASSERT_TRUE(track::has_landed(*engine, s).value());
  ASSERT_TRUE(sync_all(a()));
  const std::vector<std::string> opened = {s + " {\n  \"visibility\": \"team\",\n  \"invite\": [],\n  \"uninvite\": []\n}"};
  EXPECT_EQ(streams.access_changes(), opened);
  // The listing now says "team": not asked again.
  ASSERT_TRUE(sync_all(a()));
  EXPECT_EQ(streams.access_changes(), opened);
}

// Ann's stream s, shared with Bob, on a server that also holds two events
// of a computer that does not come back (Carol's), pulled by Bob's
// computer (`other`); then the server starts again empty and Ann's pass
// sends her events again, numbered anew. Gives Bob's cursor from before.
class RebuiltServerTest : public PassTest {
 protected:
  std::uint64_t rebuilt_under_bob(const std::string& s) {
    sign_in_a();
    prompt(*engine, s, "first", 1100);
    EXPECT_TRUE(sync_all(a()));
    for (const char* text : {"carol's first", "carol's second"}) {
      model::Prompt p;
      p.turn_id = std::string("t-") + text;
      p.text = text;
      streams.seal_as(s, model::KnownKind::Prompt, model::event::encode_payload(p), testing::other_device(), "carol");
    }
    bob_follows(s);
    const std::uint64_t before = bob_cursor();

    streams.forget_all();
    EXPECT_TRUE(sync_all(a()));
    streams.set_members(s, {bob.id});  // as Ann's program invites him again
    return before;
  }
  // Bob's computer, invited to s, follows it and pulls it whole.
  void bob_follows(const std::string& s) {
    streams.set_members(s, {bob.id});
    auto conn = store::Connection::open(dir.file("bob.sqlite3"));
    EXPECT_TRUE(conn.ok());
    auto opened = Engine::open(store::Store::open(std::move(conn).value()).value(), "bob");
    EXPECT_TRUE(opened.ok());
    other.emplace(std::move(opened).value());
    EXPECT_TRUE(account::sign_in(b(), server.url(), "bob", "pw-bob-1"));
    EXPECT_TRUE(sync_exchange::follow_stream(*other, s));
    EXPECT_TRUE(sync_all(b()));
    EXPECT_EQ(other->stream(s).value()->size(), streams.events(s).size());
  }
  std::uint64_t bob_cursor() { return other->store.shared_streams().value().at(0).second; }
  std::vector<std::string> bob_pulls(const std::string& s) {
    std::vector<std::string> out;
    for (const auto& r : requests("GET", "/v1/streams/" + s + "/events")) out.push_back(r.target);
    return out;
  }
  static std::string pull(const std::string& s, std::uint64_t since) {
    return "/v1/streams/" + s + "/events?since=" + std::to_string(since) + "&limit=2000";
  }

  const std::string head = std::string(40, 'a');
  sync::standin::Member bob = team.add("bob@example.org", "bob", "Bob", "pw-bob-1");
};

// The rebuilt server's head is below Bob's cursor: the landing it writes
// is numbered at or below it. Bob's pass pulls the stream from the start
// once, takes in only what he lacks, and goes on from the new numbers.
TEST_F(RebuiltServerTest, AHeadBelowTheCursorIsPulledFromTheStart) {
  const std::string s = new_stream();
  const std::uint64_t before = rebuilt_under_bob(s);
  streams.seal(s, model::KnownKind::Landed, sync::standin::landed_payload({"origin/main", head}));
  ASSERT_LT(streams.events(s).back().server_seq, before);
  const std::size_t held = other->stream(s).value()->size();
  server.clear_log();
  auto r = sync_all(b());
  ASSERT_TRUE(r) << err_text(r.error());
  ASSERT_FALSE(r->changed.empty());
  EXPECT_EQ(r->changed.front(), s);  // then again, as its listing no longer asks for a review
  EXPECT_EQ(bob_pulls(s), std::vector<std::string>{pull(s, 0)});
  const log::Stream& log = *other->stream(s).value();
  ASSERT_EQ(log.size(), held + 1) << "the events held already are not taken twice";
  EXPECT_EQ(log.nth(log.size() - 1)->header().kind, model::Kind(model::KnownKind::Landed));
  EXPECT_EQ(bob_cursor(), streams.events(s).back().server_seq);

  // The next pass goes on from there, and takes Ann's next event.
  prompt(*engine, s, "after the landing", 9000);
  ASSERT_TRUE(sync_all(a()));
  const auto now_held = streams.events(s);
  server.clear_log();
  ASSERT_TRUE(sync_all(b()));
  EXPECT_EQ(bob_pulls(s), std::vector<std::string>{pull(s, now_held[now_held.size() - 2].server_seq)});
  EXPECT_EQ(other->stream(s).value()->size(), held + 2);
}

// Ann worked on while Bob was away, and the new numbers passed his cursor:
// what he pulls after it leaves a gap in her events, which the server's
// state counts. His pass pulls the stream from the start once.
TEST_F(RebuiltServerTest, AHeadPastTheCursorAgainWithEventsMissingHereIsPulledFromTheStart) {
  const std::string s = new_stream();
  const std::uint64_t before = rebuilt_under_bob(s);
  for (int i = 0; streams.events(s).back().server_seq <= before; ++i) {
    prompt(*engine, s, "later " + std::to_string(i), 3000 + i);
    ASSERT_TRUE(sync_all(a()));
  }
  server.clear_log();
  auto r = sync_all(b());
  ASSERT_TRUE(r) << err_text(r.error());
  EXPECT_EQ(r->changed, std::vector<std::string>{s});
  EXPECT_EQ(bob_pulls(s), (std::vector<std::string>{pull(s, before), pull(s, 0)}));
  EXPECT_EQ(other->stream(s).value()->size(), streams.events(s).size() + 2) << "Ann's events and Carol's";
  EXPECT_EQ(bob_cursor(), streams.events(s).back().server_seq);
  // Held whole now, the cursor at the head: the next pass asks for no page.
  server.clear_log();
  ASSERT_TRUE(sync_all(b()));
  EXPECT_EQ(bob_pulls(s), std::vector<std::string>{});
}

// Ann's stream runs over a page; the server starts again empty, and Bob's
// pass meets it before Ann's sends her events again: his cursor goes back
// to the start with nothing there to pull yet. His next pass pulls the
// stream whole once, past the pages he holds already, and takes her new
// events.
TEST_F(RebuiltServerTest, AStreamOverAPageMetEmptyBeforeItsAuthorIsBackIsPulledWholeOnce) {
  const std::string s = new_stream();
  sign_in_a();
  for (std::uint64_t i = 0; i <= kPullPage; ++i) prompt(*engine, s, "message " + std::to_string(i), 2000 + i);
  ASSERT_TRUE(sync_all(a()));
  bob_follows(s);
  const std::size_t held = other->stream(s).value()->size();
  ASSERT_GT(held, kPullPage);

  streams.forget_all();
  (void)sync_all(b());
  ASSERT_EQ(bob_cursor(), 0u) << "the server's head below the cursor sets it back";
  ASSERT_TRUE(sync_all(a()));
  streams.set_members(s, {bob.id});
  for (int i = 0; i < 5; ++i) prompt(*engine, s, "back " + std::to_string(i), 9000 + i);
  ASSERT_TRUE(sync_all(a()));
  const auto now_held = streams.events(s);
  server.clear_log();
  auto r = sync_all(b());
  ASSERT_TRUE(r) << err_text(r.error());
  EXPECT_EQ(bob_pulls(s), (std::vector<std::string>{pull(s, 0), pull(s, now_held[kPullPage - 1].server_seq)}));
  EXPECT_EQ(other->stream(s).value()->size(), held + 5);
  EXPECT_EQ(bob_cursor(), now_held.back().server_seq);
}

// A server whose state counts an event it never gives: the pull from the
// start that the count asks for brings nothing, and is not asked for again
// while the count stands that much above what is held here, new events
// and all; a count that rises past that asks for it once more.
TEST_F(RebuiltServerTest, EventsCountedButNeverGivenAreNotPulledWholeOnEveryPass) {
  const std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  open_b();
  ASSERT_TRUE(sync_all(b()));
  const std::uint64_t at = bob_cursor();
  ASSERT_GT(at, 0u);
  // What the server tells Bob's computer; Ann's is told the counts it sent.
  std::uint64_t never_given = 1;
  bool to_bob = true;
  server.on("GET", "/v1/streams/" + s + "/state", [&](const sync::standin::Request&) {
    nlohmann::json devices = nlohmann::json::object();
    std::uint64_t head = 0;
    for (const auto& e : streams.events(s)) {
      devices[e.device] = e.device_seq + (to_bob ? never_given : 0);
      head = e.server_seq;
    }
    return sync::standin::Reply::json(200, nlohmann::json{{"head", head}, {"devices", devices}}.dump());
  });
  struct Step {
    const char* name;
    bool new_event;  // Ann's computer seals one and sends it first
    std::uint64_t never_given;
    bool whole;  // pulled from the start again
  } steps[] = {
      {"counted one above", false, 1, true},
      {"standing still", false, 1, false},
      {"a new event", true, 1, false},
      {"another", true, 1, false},
      {"counted two above", false, 2, true},
      {"still two above", false, 2, false},
  };
  std::size_t held = other->stream(s).value()->size();
  int sealed = 0;
  for (const auto& step : steps) {
    if (step.new_event) {
      ++sealed;
      prompt(*engine, s, "busy " + std::to_string(sealed), 9000 + sealed);
      to_bob = false;
      ASSERT_TRUE(sync_all(a()));
      to_bob = true;
      ++held;
    }
    never_given = step.never_given;
    const std::uint64_t cursor = bob_cursor();
    std::vector<std::string> pulls;
    if (step.new_event) pulls.push_back(pull(s, cursor));
    if (step.whole) pulls.push_back(pull(s, 0));
    server.clear_log();
    auto r = sync_all(b());
    ASSERT_TRUE(r) << step.name << ": " << err_text(r.error());
    EXPECT_EQ(bob_pulls(s), pulls) << step.name;
    EXPECT_EQ(other->stream(s).value()->size(), held) << step.name;
    EXPECT_EQ(bob_cursor(), streams.events(s).back().server_seq) << step.name;
  }
  EXPECT_GT(bob_cursor(), at);
}

// The server writes its queue's events under its own device. Started again
// empty between two landings, it starts that chain anew: Ann's computer,
// which holds the first landing's chain, keeps it and refuses the new one,
// and her stream tells her so, once; a chain that follows on tells nothing.
TEST_F(RebuiltServerTest, AServerThatStartsItsOwnChainAnewIsToldRefusedOnce) {
  sync::standin::Queue queue{server, team, streams};
  const std::string s = new_stream();
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  auto client = sync::TeamClient::make(*account::team_server(*engine).value());
  using core::queue::QueueAction;
  const auto land = [&] {
    for (const auto& action : {QueueAction{QueueAction::Enqueue{"p-1", "origin/main", head}},
                               QueueAction{QueueAction::Landed{head}}})
      ASSERT_TRUE(core::queue::send(client, s, action));
  };
  const auto server_chain = [&] {
    return engine->stream(s).value()->device_events(sync::standin::Streams::server_device()).size();
  };
  const auto told = [&] { return review::review_status(*engine, s, 10000).value().server_events_refused; };
  const auto changed = [&] {
    auto r = sync_all(a());
    EXPECT_TRUE(r) << err_text(r.error());
    return r ? r->changed : std::vector<std::string>{};
  };

  land();
  land();
  EXPECT_EQ(changed(), std::vector<std::string>{s});
  ASSERT_EQ(server_chain(), 4u);
  EXPECT_EQ(told(), std::nullopt);

  streams.forget_all();
  ASSERT_TRUE(sync_all(a()));
  land();
  EXPECT_EQ(changed(), std::vector<std::string>{s}) << "the page reads the stream again";
  EXPECT_EQ(server_chain(), 4u) << "the earlier chain is kept, and nothing of the new one is taken in";
  EXPECT_EQ(told(), std::string(review::kServerEventsRefused));
  const auto json = review::value_json(review::review_status(*engine, s, 10000).value());
  EXPECT_EQ(json.value("serverEventsRefused", ""), std::string(review::kServerEventsRefused));

  // Once: the next landing the server writes anew is refused as well, and
  // the stream reads as it did.
  land();
  EXPECT_EQ(changed(), std::vector<std::string>{});
  EXPECT_EQ(server_chain(), 4u);
  EXPECT_EQ(told(), std::string(review::kServerEventsRefused));
}

// The page reads the team's listing after each pass: it gets the one the
// pass has just read, once, without asking again; a change sent since (an
// invitation) or a second read asks the server.
TEST_F(PassTest, ThePageGetsTheListingThePassHasJustRead) {
  const std::string s = new_stream("listed");
  sign_in_a();
  const auto listings = [&] {
    std::size_t n = 0;
    for (const auto& r : server.log()) n += r.method == "GET" && r.target == "/v1/streams";
    return n;
  };
  const sync::standin::Member bob = team.add("bob@example.org", "bob", "Bob", "pw-bob-1");
  struct Step {
    const char* name;
    bool pass;    // a pass first
    bool invite;  // then Bob invited
    std::size_t asked;
    std::size_t members;
  } steps[] = {
      {"after a pass", true, false, 0, 0},
      {"read again", false, false, 1, 0},
      {"after an invitation", true, true, 1, 1},
      {"after a pass again", true, false, 0, 1},
  };
  for (const auto& step : steps) {
    if (step.pass) {
      ASSERT_TRUE(sync_all(a())) << step.name;
    }
    if (step.invite) {
      ASSERT_TRUE(account::set_access(a(), s, account::AccessChange{std::nullopt, {bob.id}, {}}));
    }
    server.clear_log();
    auto read = known_remote_streams(a());
    ASSERT_TRUE(read) << step.name << ": " << err_text(read.error());
    EXPECT_EQ(listings(), step.asked) << step.name;
    EXPECT_TRUE(read->fresh) << step.name;
    ASSERT_EQ(read->streams.size(), 1u) << step.name;
    EXPECT_EQ(read->streams[0].id, s) << step.name;
    EXPECT_EQ(read->streams[0].members.size(), step.members) << step.name;
  }
}

// Two computers of one account in one program (as tests run them) each
// tell their pages of a stream the listing holds no more: what one pass
// listed before is that computer's own.
TEST_F(PassTest, EachComputerOfAnAccountIsToldOfAStreamListedNoMore) {
  const std::string s = new_stream("shared with bob");
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  const sync::standin::Member bob = team.add("bob@example.org", "bob", "Bob", "pw-bob-1");
  streams.set_members(s, {bob.id});
  struct Computer {
    platform::NamedMutex lock{"engine lock"};
    std::optional<Engine> engine;
    Shared shared() { return {*engine, lock}; }
  };
  std::vector<std::unique_ptr<Computer>> bobs;
  for (const char* file : {"bob-1.sqlite3", "bob-2.sqlite3"}) {
    auto conn = store::Connection::open(dir.file(file));
    ASSERT_TRUE(conn.ok());
    auto st = store::Store::open(std::move(conn).value());
    ASSERT_TRUE(st.ok());
    auto e = Engine::open(std::move(st).value(), "bob");
    ASSERT_TRUE(e.ok());
    auto& c = *bobs.emplace_back(std::make_unique<Computer>());
    c.engine.emplace(std::move(e).value());
    auto in = account::sign_in(c.shared(), server.url(), "bob", "pw-bob-1");
    ASSERT_TRUE(in) << in.error().to_string();
    ASSERT_TRUE(sync_exchange::follow_stream(*c.engine, s));
    ASSERT_TRUE(sync_all(c.shared()));
    ASSERT_TRUE(c.engine->stream(s)) << file;
  }
  streams.set_members(s, {});
  for (auto& c : bobs) {
    // The pull of a stream no longer shared with him is refused; the
    // listing is read all the same.
    SyncReport told;
    auto r = sync_all(c->shared(), &told);
    if (r) told = std::move(*r);
    EXPECT_EQ(told.changed, std::vector<std::string>{s}) << (r ? std::string() : err_text(r.error()));
  }
}

TEST_F(PassTest, AStreamRemovedHereAndFollowedAgainComesBackWhole) {
  std::string s = new_stream("brought back");
  prompt(*engine, s, "first", 1100);
  prompt(*engine, s, "second", 1200);
  sign_in_a();
  ASSERT_TRUE(sync_all(a()));
  const std::size_t held = engine->stream(s).value()->size();
  ASSERT_TRUE(remove::forget_stream(*engine, s));
  ASSERT_TRUE(sync_exchange::follow_stream(*engine, s));
  auto r = sync_all(a());
  ASSERT_TRUE(r) << err_text(r.error());
  ASSERT_EQ(engine->stream(s).value()->size(), held);
  EXPECT_EQ(engine->list_streams().front().title, "brought back");
  EXPECT_FALSE(engine->store.meta_get("restoring:" + s).value());
  // It goes on from where this computer left it: the next event is taken.
  prompt(*engine, s, "third", 1300);
  ASSERT_TRUE(sync_all(a()));
  EXPECT_EQ(streams.events(s).size(), held + 1);
  // Following a stream that was never removed here takes nothing back.
  ASSERT_TRUE(sync_exchange::follow_stream(*engine, s));
  EXPECT_FALSE(engine->store.meta_get("restoring:" + s).value());
}

}  // namespace
}  // namespace cv::core::sync_pass
