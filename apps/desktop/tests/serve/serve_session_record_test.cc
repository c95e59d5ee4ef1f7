// The session record every page holds of a stream, read again after the
// program changed it under them: a compressed context and a move to another
// checkout push "session-changed" to every open page, through the real
// program, its agent engine and the scripted agent.
#include <string>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using cv::desktop::testing_git::make_repo;
using namespace cv::desktop::serve;

class ServeSessionRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.ok()) << served_.program.stderr_text();
    other_page_.emplace(*served_.served);
    other_.emplace(*other_page_);
    repo_ = make_repo(tmp_.path() / "repo");
    json started = call("start_stream_in_folder", {{"path", repo_.string()}, {"title", "Record"}});
    ASSERT_TRUE(started.contains("ok")) << shown(started);
    stream_ = started["ok"]["stream"]["id"];
  }
  json call(const std::string& cmd, json args) { return served_.calls->call(cmd, std::move(args)); }
  // A turn of `prompt`, to its end.
  void turn(const std::string& prompt) {
    ASSERT_EQ(call("prompt_agent", {{"stream", stream_}, {"prompt", prompt}})["ok"], nullptr);
    ASSERT_FALSE(served_.calls->event("turn-finished", stream_).is_null());
  }
  // Forgets what both pages were sent so far: the other one's reply comes
  // after every event sent before it.
  void settle() {
    (void)call("app_version", json::object());
    (void)other_->call("app_version");
    served_.calls->forget_events();
    other_->forget_events();
  }
  // The next record of the stream each page is sent; both the same.
  json pushed() {
    json first = served_.calls->event("session-changed", stream_);
    EXPECT_EQ(other_->event("session-changed", stream_), first);
    return first;
  }

  TempDir tmp_;
  // Summaries on: the scripted agent writes the compression's summary.
  ProgramPage served_{tmp_.path() / "data", kSummariesOn};
  std::optional<Page> other_page_;
  std::optional<Calls> other_;
  std::filesystem::path repo_;
  std::string stream_;
};

TEST_F(ServeSessionRecord, ACompressedContextEmptiesTheMeterOnEveryPage) {
  turn("tokens 160000");
  turn("hello");
  json before = call("session_preview", {{"stream", stream_}})["ok"];
  ASSERT_EQ(before["usage"]["contextUsed"], 160000) << shown(before);
  EXPECT_EQ(before["started"], true);
  settle();

  json compressed = call("compress_stream", {{"stream", stream_}});
  ASSERT_TRUE(compressed.contains("ok")) << shown(compressed);
  // The session that carried the long history has ended: the record is the
  // one a fresh session starts from, with no meter until its first turn.
  json after = pushed();
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(after, call("session_preview", {{"stream", stream_}})["ok"]);
  EXPECT_EQ(after["started"], false);
  EXPECT_TRUE(!after.contains("usage") || after["usage"].is_null()) << shown(after);
  EXPECT_EQ(after["agentId"], "fake");

  // The next turn fills it again, in a fresh agent: its first turn reports
  // a thousand tokens.
  turn("hello");
  json again = call("session_preview", {{"stream", stream_}})["ok"];
  EXPECT_EQ(again["started"], true);
  EXPECT_EQ(again["usage"]["contextUsed"], 1000) << shown(again);
}

TEST_F(ServeSessionRecord, ARefusedCompressionPushesNothing) {
  // No history to compress yet: refused, and the pages keep their record.
  json refused = call("compress_stream", {{"stream", stream_}});
  ASSERT_TRUE(refused.contains("err")) << shown(refused);
  call("rename_stream", {{"stream", stream_}, {"title", "Renamed"}});
  EXPECT_FALSE(served_.calls->kept("session-changed", stream_));
}

TEST_F(ServeSessionRecord, AMoveToAnotherCheckoutPushesTheRecord) {
  turn("hello");
  const std::filesystem::path second = tmp_.path() / "second";
  cv::desktop::testing_git::git(tmp_.path(), {"clone", "-q", repo_.string(), second.string()});
  ASSERT_TRUE(call("open_workspace", {{"path", second.string()}}).contains("ok"));
  settle();
  json moved = call("move_stream", {{"stream", stream_}, {"workspace", second.string()}});
  ASSERT_TRUE(moved.contains("ok")) << shown(moved);
  json record = pushed();
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record, call("session_preview", {{"stream", stream_}})["ok"]);

  // A refused move (no such checkout) tells the pages nothing.
  settle();
  json refused = call("move_stream", {{"stream", stream_}, {"workspace", (tmp_.path() / "none").string()}});
  ASSERT_TRUE(refused.contains("err")) << shown(refused);
  call("rename_stream", {{"stream", stream_}, {"title", "Renamed"}});
  EXPECT_FALSE(served_.calls->kept("session-changed", stream_));
}

}  // namespace
#endif
