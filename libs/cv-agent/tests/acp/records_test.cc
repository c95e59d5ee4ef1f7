/*
 * Checks how JSON from an agent is read into typed records, and how client values are written back
 * as JSON. The reading tests parse a literal, pass it to a from_json function and look at either
 * the record or the error text, which must match word for word. The last test turns to stop
 * reasons and to output, comparing dumped strings, so key order and explicit nulls count there.
 * The tests share no state.
 */
#include "cv/agent/records.h"

#include <gtest/gtest.h>

#include "cv/agent/config.h"

namespace {

using cv::agent::Json;
using namespace cv::agent;

// ToolCall fills absent fields with defaults but refuses an explicit null. ToolCallUpdate reads
// null as absent, so the same input can fail for one and pass for the other.
TEST(Records, ToolCallDefaultsAndNullRules) {
  auto call = ToolCall::from_json(Json::parse(R"({"toolCallId":"t1","sessionUpdate":"tool_call"})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->title, "");
  EXPECT_FALSE(call->kind);
  EXPECT_TRUE(call->content.empty());
  EXPECT_FALSE(call->raw_input);

  EXPECT_EQ(ToolCall::from_json(Json::parse(R"({"toolCallId":"t","content":null})")).error(),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(ToolCall::from_json(Json::parse(R"({"toolCallId":"t","title":null})")).error(),
            "invalid type: null, expected a string");
  auto upd = ToolCallUpdate::from_json(Json::parse(R"({"toolCallId":"t","content":null,"title":null})"));
  ASSERT_TRUE(upd);
  EXPECT_FALSE(upd->content);
  EXPECT_FALSE(upd->title);
  // An empty list is not the same as no list: content holds a value here, with size 0, while null
  // above left it unset.
  auto empty = ToolCallUpdate::from_json(Json::parse(R"({"toolCallId":"t","content":[]})"));
  ASSERT_TRUE(empty && empty->content);
  EXPECT_TRUE(empty->content->empty());
  EXPECT_EQ(ToolCallUpdate::from_json(Json::parse(R"({"title":"x"})")).error(), "missing field `toolCallId`");
  // A record may also be an array read by position. One element is enough, since the id comes
  // first and the other fields can be left out.
  auto arr = ToolCall::from_json(Json::parse(R"(["only-id"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->tool_call_id, "only-id");
}

struct ReadCase {
  const char* json;
  const char* error;  // nullptr: reads
};

// The line number is optional but must be an integer that fits u32. 4294967296 is 2^32, one past
// the largest value, so it is refused just as -1 is.
TEST(Records, ReadTextFileNumbers) {
  const ReadCase cases[] = {
      {R"({"sessionId":"s","path":"/a"})", nullptr},
      {R"({"sessionId":"s","path":"/a","line":null,"_meta":{}})", nullptr},
      {R"({"sessionId":"s","path":"/a","line":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"sessionId":"s","path":"/a","line":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"sessionId":"s","path":"/a","line":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"sessionId":"s"})", "missing field `path`"},
      {R"("text")", "invalid type: string \"text\", expected struct ReadTextFile"},
  };
  for (const auto& c : cases) {
    auto r = ReadTextFile::from_json(Json::parse(c.json));
    if (c.error) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    } else {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      // No row that reads gives a number: line is absent in one and null in the other, and both
      // must leave it unset.
      EXPECT_FALSE(r->line);
    }
  }
}

TEST(Records, TokenUsageAndArrays) {
  auto three = TokenUsage::from_json(Json::parse("[1,2,3]"));
  ASSERT_TRUE(three);
  EXPECT_EQ(three->output_tokens, 3u);
  EXPECT_FALSE(three->thought_tokens);
  EXPECT_EQ(TokenUsage::from_json(Json::parse("[1,2,3,4,5,6,7]")).error(),
            "invalid length 7, expected fewer elements in array");
  // The message names all 6 elements, though 3 are enough, as [1,2,3] shows.
  EXPECT_EQ(TokenUsage::from_json(Json::parse("[1,2]")).error(),
            "invalid length 2, expected struct TokenUsage with 6 elements");
  // 12.0 is whole, but the parser stores it as floating point, and a count must be a JSON integer.
  EXPECT_FALSE(TokenUsage::from_json(Json::parse(R"({"totalTokens":12.0,"inputTokens":1,"outputTokens":1})")));
  EXPECT_EQ(TokenUsage::from_json(Json::parse(R"({"totalTokens":1,"inputTokens":1})")).error(),
            "missing field `outputTokens`");
  auto nulls = TokenUsage::from_json(
      Json::parse(R"({"totalTokens":1,"inputTokens":1,"outputTokens":1,"thoughtTokens":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->thought_tokens);
}

TEST(Records, PermissionRequestReadsWhole) {
  auto ok = PermissionRequest::from_json(Json::parse(
      R"({"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[{"optionId":"a","name":"Allow","kind":"allow_once"}]})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->options.at(0).option_id, "a");
  // The nested call follows the rules of an update: an absent title is unset, not an empty string.
  EXPECT_FALSE(ok->tool_call.title);
  EXPECT_TRUE(PermissionRequest::from_json(Json::parse(R"({"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[]})")));
  EXPECT_EQ(PermissionRequest::from_json(Json::parse(R"({"sessionId":"s","toolCall":{"toolCallId":"t"}})")).error(),
            "missing field `options`");
  EXPECT_EQ(PermissionRequest::from_json(Json::parse(R"({"sessionId":"s","toolCall":{"toolCallId":"t"},"options":{}})")).error(),
            "invalid type: map, expected a sequence");
  // One bad option fails the whole request; it is not dropped from the list.
  EXPECT_EQ(PermissionRequest::from_json(
                Json::parse(R"({"sessionId":"s","toolCall":{"toolCallId":"t"},"options":[{"optionId":"a","name":"n"}]})"))
                .error(),
            "missing field `kind`");
  EXPECT_EQ(PermissionRequest::from_json(Json::parse(R"({"sessionId":"s","toolCall":{},"options":[]})")).error(),
            "missing field `toolCallId`");
}

TEST(Records, StopReasonsBlocksAndOutcomes) {
  EXPECT_EQ(acp::stop_reason("end_turn").kind, StopReason::Kind::EndTurn);
  EXPECT_EQ(acp::stop_reason("cancelled").kind, StopReason::Kind::Cancelled);
  // Names match exactly, case included. Any other text, even an empty one, becomes Other and is
  // kept as it came.
  for (const char* other : {"End_Turn", "", "paused"}) {
    auto r = acp::stop_reason(other);
    EXPECT_EQ(r.kind, StopReason::Kind::Other);
    EXPECT_EQ(r.other, other);
  }
  auto dump = [](PromptBlock b) { return b.to_json().dump(); };
  // A missing MIME type is written as null, not left out.
  EXPECT_EQ(dump({PromptBlock::TextResource{"file:///a", std::nullopt, "x"}}),
            R"({"resource":{"mimeType":null,"text":"x","uri":"file:///a"},"type":"resource"})");
  EXPECT_EQ(dump({PromptBlock::Image{"AAAA", "image/png"}}),
            R"({"data":"AAAA","mimeType":"image/png","type":"image"})");
  EXPECT_EQ(dump({PromptBlock::BlobResource{"u", "a/b", "Qg=="}}),
            R"({"resource":{"blob":"Qg==","mimeType":"a/b","uri":"u"},"type":"resource"})");
  EXPECT_EQ(acp::permission_outcome(std::nullopt).dump(), R"({"outcome":{"outcome":"cancelled"}})");
  EXPECT_EQ(acp::permission_outcome("allow").dump(), R"({"outcome":{"optionId":"allow","outcome":"selected"}})");
}

}  // namespace
