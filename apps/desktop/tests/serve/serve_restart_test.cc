// A first run killed while its agent's turn is open, then a second start on
// the same data folder: the store reopens, the turn is closed as
// interrupted, and the stream takes prompts again.
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cv/core/engine.h"
#include "cv/model/turn_records.h"
#include "cv/store/connection.h"
#include "cv/store/store.h"
#include "support/held_payloads.h"
#include "serve_calls.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

std::vector<std::string> kinds_of(const json& events) {
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["kind"]);
  return kinds;
}

// The records of one kind that the stream holds, read from the store file
// itself while no program has it open.
template <class T>
std::vector<T> stored(const fs::path& file, const std::string& stream, cv::model::KnownKind kind) {
  auto connection = cv::store::Connection::open(file.string());
  if (!connection) return {};
  auto store = cv::store::Store::open(std::move(connection).value());
  if (!store) return {};
  auto engine = cv::core::Engine::open(std::move(store).value(), "test");
  if (!engine) return {};
  auto log = engine->stream(stream);
  if (!log) return {};
  return cv::desktop::held_payloads<T>(**log, kind);
}

TEST(ServeRestart, ATurnLeftOpenByAKilledRunIsClosedAtTheNextStart) {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  std::string id;
  json open_events;
  {
    ProgramPage first(data);
    ASSERT_TRUE(first.ok()) << first.program.stderr_text();
    Page& page = *first.page;
    id = page.call(1, "create_stream", {{"title", "left open"}})["ok"]["id"];
    // The scripted agent says a word and then never ends its turn.
    page.send_text(json{{"id", 2}, {"cmd", "prompt_agent"}, {"args", {{"stream", id}, {"prompt", "hang"}}}}.dump());
    ASSERT_FALSE(page.until_event("agent-delta").is_null());
    EXPECT_EQ(page.call(3, "stream_busy", {{"stream", id}}), (json{{"id", 3}, {"ok", true}}));
    open_events = page.call(4, "stream_events", {{"stream", id}})["ok"];
    auto kinds = kinds_of(open_events);
    ASSERT_NE(std::find(kinds.begin(), kinds.end(), "turn_start"), kinds.end()) << json(kinds).dump();
    ASSERT_EQ(std::find(kinds.begin(), kinds.end(), "turn_end"), kinds.end()) << json(kinds).dump();
    auto status = first.program.child().kill_and_wait();
    ASSERT_EQ(status.signal, SIGKILL);
  }
  fs::path file = data / "corvane.sqlite3";
  auto starts = stored<cv::model::TurnStart>(file, id, cv::model::KnownKind::TurnStart);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(stored<cv::model::TurnEnd>(file, id, cv::model::KnownKind::TurnEnd).empty());

  ProgramPage second(data);
  ASSERT_TRUE(second.ok()) << second.program.stderr_text();
  Page& page = *second.page;
  json events = page.call(1, "stream_events", {{"stream", id}})["ok"];
  ASSERT_EQ(events.size(), open_events.size() + 1) << events.dump();
  for (std::size_t i = 0; i < open_events.size(); ++i) EXPECT_EQ(events[i]["id"], open_events[i]["id"]) << i;
  EXPECT_EQ(events.back()["kind"], "turn_end");
  EXPECT_EQ(page.call(2, "stream_busy", {{"stream", id}}), (json{{"id", 2}, {"ok", false}}));

  // The stream goes on: a new prompt runs a whole turn.
  page.send_text(json{{"id", 3}, {"cmd", "prompt_agent"}, {"args", {{"stream", id}, {"prompt", "hello"}}}}.dump());
  json finished = page.until_event("turn-finished");
  ASSERT_TRUE(finished.is_object());
  EXPECT_EQ(finished["error"], nullptr) << finished.dump();
  second.program.child().kill_and_wait();

  auto ends = stored<cv::model::TurnEnd>(file, id, cv::model::KnownKind::TurnEnd);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].turn_id, starts[0].turn_id);
  EXPECT_EQ(ends[0].error, std::string(cv::core::kInterruptedError));
  EXPECT_EQ(ends[1].error, std::nullopt);
}

}  // namespace
#endif
