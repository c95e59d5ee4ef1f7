// A colleague's events that reached this computer without their payload,
// through the real program: one whose redaction came with it reads that
// Corvane held it back as a secret and is marked withheld; one with no
// redaction reads only that its content did not reach this computer.
#include <string>

#include <gtest/gtest.h>

#include "cv/model/records.h"
#include "policy_origin.h"
#include "serve_calls.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using namespace cv::desktop::serve;

class ServePulledBare : public PolicyOriginTest {
 protected:
  std::string policy() const override { return "[review]\napprovals = 1\n"; }
};

TEST_F(ServePulledBare, OnlyAnEventItsAuthorsComputerRedactedReadsHeldBack) {
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  served_.reset();
  {
    ForeignWriter w(data_ / "corvane.sqlite3");
    cv::model::Prompt secret;
    secret.turn_id = "t1";
    secret.text = "token: hunter22";
    cv::model::Redact redact;
    redact.payload_hash = w.put_bare(id, cv::model::KnownKind::Prompt, secret, "bob", now_ms());
    redact.reason = "password or secret assignment";
    redact.turn_id = "t1";
    w.put(id, cv::model::KnownKind::Redact, redact, "bob", now_ms());
    w.put_bare(id, cv::model::KnownKind::Chat, cv::model::Chat{"see you", std::nullopt}, "bob", now_ms());
  }
  start();
  const json events = call("stream_events", {{"stream", id}});
  ASSERT_TRUE(events.contains("ok")) << events.dump();
  json prompt, chat;
  for (const auto& e : events["ok"]) {
    if (e["kind"] == "prompt") prompt = e;
    if (e["kind"] == "chat") chat = e;
  }
  ASSERT_TRUE(prompt.is_object() && chat.is_object()) << events.dump();
  EXPECT_EQ(prompt["text"], "(held back by Corvane: it looked like it held a secret)");
  EXPECT_EQ(prompt["withheld"], true);
  EXPECT_EQ(chat["text"], "(its content did not reach this computer)");
  EXPECT_EQ(chat["withheld"], false);
  EXPECT_EQ(chat["author"], "bob");
}

}  // namespace
#endif
