// Teammates' requests recorded on a real store: their ids, intents and
// trimmed texts, and the states a prompt or a decline gives them.
#include <gtest/gtest.h>

#include "commands/requests.h"
#include "cv/core/agent/system_turns.h"
#include "cv/log/id.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace cv::desktop {
namespace {

TEST(Requests, StatesFollowTheirPromptsAndDeclines) {
  TempDir dir;
  auto hold = open_test_engine(dir.path());
  ASSERT_TRUE(hold);
  auto& engine = *hold->engine;
  const std::string s = engine.insert_stream("t", std::nullopt, std::nullopt, std::nullopt, 1).value().id;

  EXPECT_EQ(requests::post_request(engine, s, "feedback", " \t\n", 2).error().text(), "message is empty");
  EXPECT_EQ(requests::post_request(engine, "nope", "feedback", "x", 2).error().text(), "unknown stream nope");
  for (auto [intent, text] : {std::pair{"Feedback", "  why?  "}, std::pair{"feedback", "look"}, std::pair{"", "q"}}) {
    ASSERT_TRUE(requests::post_request(engine, s, intent, text, 3));
  }
  auto fold = [&] { return core::agent::fold_requests(*engine.stream(s).value()); };
  auto listed = fold();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].intent, "question");  // only the exact word is feedback
  EXPECT_EQ(listed[0].text, "why?");
  EXPECT_EQ(listed[1].intent, "feedback");
  EXPECT_EQ(listed[2].intent, "question");
  for (const auto& r : listed) {
    EXPECT_EQ(r.state, "pending");
    EXPECT_EQ(r.id.size(), 36u);
    EXPECT_EQ(r.id[14], '4') << r.id;  // a random id, version 4
  }
  EXPECT_NE(listed[0].id, listed[1].id);

  // A prompt that answers the first wins over its later decline; the second
  // is declined; a decline of an id nobody asked is recorded all the same.
  model::Prompt answer;
  answer.turn_id = "turn";
  answer.text = "why?";
  answer.request = listed[0].id;
  ASSERT_TRUE(engine.seal(s, answer, model::TxnId::from_bytes(id::new_v7()), 4));
  for (const auto& id : {listed[0].id, listed[1].id, std::string("not-asked")}) {
    ASSERT_TRUE(requests::decline_request(engine, s, id, 5));
  }
  auto states = fold();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].state, "answered");
  EXPECT_EQ(states[1].state, "declined");
  EXPECT_EQ(states[2].state, "pending");
  EXPECT_EQ(requests::decline_request(engine, "nope", "r", 6).error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace cv::desktop
