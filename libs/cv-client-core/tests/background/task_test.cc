/*
 * Checks how a stream's background tasks are stored as JSON text under one key of the store and
 * read back. The fixture opens a store in a folder of its own for each test. Tests either save a
 * list through stored_text and compare the text, or put raw text under the key and see what
 * saved_tasks makes of it.
 */
#include "cv/core/background/task.h"

#include <gtest/gtest.h>

#include "background_fixture.h"
#include "cv/store/connection.h"

namespace cv::core::background {
namespace {

constexpr std::string_view kStream = "0190c8d2-0000-7000-8000-000000000001";

class TaskRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = store::Connection::open(dir_.file("store.db"));
    ASSERT_TRUE(conn.ok());
    auto s = store::Store::open(std::move(conn).value());
    ASSERT_TRUE(s.ok()) << s.error().text();
    store_.emplace(std::move(s).value());
  }
  std::optional<std::string> stored() {
    // The key is spelled out here instead of taken from meta_key, so a change to the key's form
    // shows up as a failure.
    auto v = store_->meta_get(std::string("background:") + std::string(kStream));
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : std::nullopt;
  }
  void store_text(std::string_view text) {
    ASSERT_TRUE(store_->meta_set(std::string("background:") + std::string(kStream), text).ok());
  }
  // Declared before store_, so that the store is destroyed first, while its folder's object still
  // exists.
  testing::TempDir dir_;
  std::optional<store::Store> store_;
};

TEST_F(TaskRecords, SaveAndReadBackInTheStoredForm) {
  // As the agent engine saves a list: its text under the stream's key.
  auto save_tasks = [&](const std::vector<BackgroundTask>& tasks) {
    EXPECT_EQ(meta_key(kStream), std::string("background:") + std::string(kStream));
    return store_->meta_set(meta_key(kStream), stored_text(tasks));
  };
  BackgroundTask t{4242, "npm run dev \"x\"", 1700000000123, "0190c8d2-aaaa-7000-8000-000000000002", std::nullopt};
  ASSERT_TRUE(save_tasks({t}).ok());
  // Compared byte for byte: the order of keys is fixed, quotes are escaped, and the unset started
  // field leaves no key behind.
  EXPECT_EQ(stored(),
            R"([{"pid":4242,"command":"npm run dev \"x\"","sinceMs":1700000000123,"turn":"0190c8d2-aaaa-7000-8000-000000000002"}])");
  EXPECT_EQ(saved_tasks(*store_, kStream), std::vector<BackgroundTask>{t});

  BackgroundTask marked = t;
  marked.turn.reset();
  marked.started = "boot/77";
  ASSERT_TRUE(save_tasks({t, marked}).ok());
  // Both tasks have pid 4242, yet both come back, in order: records are not merged by pid.
  EXPECT_EQ(saved_tasks(*store_, kStream), (std::vector<BackgroundTask>{t, marked}));

  ASSERT_TRUE(save_tasks({}).ok());
  // An empty list leaves no value under the key, rather than "[]".
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(saved_tasks(*store_, kStream).empty());
}

TEST_F(TaskRecords, TurnMayBeMissingOrNullAndKeysComeInAnyOrder) {
  // Unknown keys such as "extra" and blanks around the array are accepted.
  store_text(R"( [{"turn":null,"sinceMs":5,"command":"a","pid":1,"extra":[1]},{"pid":2,"command":"b","sinceMs":6}] )");
  auto tasks = saved_tasks(*store_, kStream);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].pid, 1u);
  EXPECT_FALSE(tasks[0].turn);
  EXPECT_EQ(tasks[1].command, "b");
  EXPECT_FALSE(tasks[1].turn);
}

TEST_F(TaskRecords, OneBadRecordMakesTheListUnreadable) {
  const char* bad[] = {
      R"([{"pid":1,"command":"a","sinceMs":5},{"pid":2,"command":"b"}])",
      R"([{"pid":1,"pid":3,"command":"a","sinceMs":5}])",
      R"([{"pid":1,"command":"a","sinceMs":5}] x)",
      R"({"pid":1,"command":"a","sinceMs":5})",
      R"([{"pid":-1,"command":"a","sinceMs":5}])",
      R"([{"pid":1,"command":7,"sinceMs":5}])",
      R"([{"pid":1,"command":"a","sinceMs":5,"turn":3}])",
      "not json",
  };
  for (const char* text : bad) {
    store_text(text);
    // The list is refused as a whole: in the first row the sound record for pid 1 is not returned
    // either, because the second lacks sinceMs. A repeated key or text after the array has the
    // same effect.
    EXPECT_TRUE(saved_tasks(*store_, kStream).empty()) << text;
  }
}

}  // namespace
}  // namespace cv::core::background
