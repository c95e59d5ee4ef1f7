// The program's start on a store of many streams: it serves at once, tells
// the page how far it has read the record, and answers the calls that need
// the engine only once every stream is read and verified; a stream that does
// not verify stops the start without any of it served.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cv/core/engine.h"
#include "cv/log/id.h"
#include "cv/model/agent_records.h"
#include "cv/store/connection.h"
#include "cv/store/store.h"
#include "serve_calls.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

constexpr int kStreams = 60;
constexpr int kEvents = 40;

struct Filled {
  std::vector<std::string> ids;  // in the order they were made
  std::size_t events = 0;        // held by each stream
};

// A data folder whose store holds kStreams titled streams of kEvents
// messages each, no two alike.
Filled fill_store(const fs::path& data) {
  fs::create_directories(data);
  auto connection = cv::store::Connection::open((data / "corvane.sqlite3").string());
  auto store = cv::store::Store::open(std::move(connection).value());
  auto engine = cv::core::Engine::open(std::move(store).value(), "tester").value();
  Filled out;
  const auto txn = cv::id::new_txn();
  for (int s = 0; s < kStreams; ++s) {
    auto made = engine.insert_stream("stream " + std::to_string(s), std::nullopt, std::nullopt, std::nullopt, 1000 + s);
    EXPECT_TRUE(made.ok());
    out.ids.push_back(made->id);
    for (int e = 0; e < kEvents; ++e) {
      cv::model::AgentMessage m{"turn-1", static_cast<std::uint32_t>(e),
                                "message " + std::to_string(s) + "." + std::to_string(e)};
      EXPECT_TRUE(engine.seal(made->id, m, txn, 2000 + e).ok());
    }
    out.events = (*engine.stream(made->id))->size();
  }
  return out;
}

TEST(ServeStartup, CallsMadeWhileTheRecordIsReadAreAnsweredOnceEveryStreamIsVerified) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const Filled filled = fill_store(data);
  ProgramPage served(data);
  ASSERT_TRUE(served.ok()) << served.program.stderr_text();
  Page& page = *served.page;
  // As a page does at once: what needs the engine, and what does not.
  page.send_text(json{{"id", 1}, {"cmd", "list_streams"}, {"args", json::object()}}.dump());
  page.send_text(json{{"id", 2}, {"cmd", "startup_progress"}, {"args", json::object()}}.dump());
  page.send_text(json{{"id", 3}, {"cmd", "app_version"}, {"args", json::object()}}.dump());
  std::vector<json> progress;
  json listed, early;
  while (listed.is_null()) {
    auto m = page.next();
    ASSERT_TRUE(m) << served.program.stderr_text();
    json j = json::parse(*m);
    if (j.value("event", "") == "startup-progress") progress.push_back(j["payload"]);
    if (j.value("id", 0) == 1) listed = j;
    if (j.value("id", 0) == 2) early = j;
  }
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_EQ(listed["ok"].size(), filled.ids.size()) << "never a part of the streams";
  for (const auto& s : listed["ok"]) EXPECT_EQ(s["eventCount"], filled.events) << s.dump();

  // Whenever it answered, the progress never claimed more than it had read.
  if (!early.is_null()) {
    const json& p = early["ok"];
    EXPECT_LE(p["done"].get<int>(), p["total"].get<int>()) << p.dump();
    if (p["ready"] == true) {
      EXPECT_EQ(p["done"], kStreams) << p.dump();
    }
  }
  std::size_t last = 0;
  for (const json& p : progress) {
    EXPECT_TRUE(p["total"] == 0 || p["total"] == kStreams) << p.dump();
    EXPECT_GE(p["done"].get<std::size_t>(), last) << p.dump();
    last = p["done"].get<std::size_t>();
    if (p["ready"] == true) {
      EXPECT_EQ(p["done"], kStreams) << p.dump();
    }
  }
  EXPECT_EQ(page.call(4, "startup_progress")["ok"], (json{{"done", kStreams}, {"total", kStreams}, {"ready", true}}));
}

TEST(ServeStartup, AStreamThatDoesNotVerifyStopsTheStartWithoutServingAnyStream) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const Filled filled = fill_store(data);
  {
    // One message of the last stream loses its first byte.
    auto connection = cv::store::Connection::open((data / "corvane.sqlite3").string());
    auto store = cv::store::Store::open(std::move(connection).value());
    ASSERT_TRUE(store.ok());
    sqlite3* db = store->raw_connection();
    const std::string sql =
        "UPDATE payloads SET data = substr(data, 2) WHERE hash = (SELECT payload_hash FROM events "
        "ORDER BY stream DESC, device_seq DESC LIMIT 1)";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  Program program(data, {{"CORVANE_SUMMARIES", "off"}});
  auto served = program.served();
  if (served) {
    // The page may connect before the start stops: its call gets no list.
    try {
      Page page(*served);
      page.send_text(json{{"id", 1}, {"cmd", "list_streams"}, {"args", json::object()}}.dump());
      while (auto m = page.next()) {
        EXPECT_FALSE(json::parse(*m).contains("id")) << *m;
      }
    } catch (const std::exception&) {
      // It stopped before the page could connect.
    }
  }
  EXPECT_EQ(program.child().wait().code, 1);
  const std::string err = program.stderr_text();
  EXPECT_NE(err.find("Corvane failed to start: cannot load " + (data / "corvane.sqlite3").string() +
                     ": stored stream " + filled.ids.back() + " failed verification: payload does not match its header"),
            std::string::npos)
      << err;
}

}  // namespace
#endif
