/*
 * Sends session updates through acp::parse_update and checks which variant each becomes and what
 * it holds. The main test runs a table: it first asserts the index of the variant, then lets the
 * row look inside through as<T>. An update of an unknown kind, or a message chunk without readable
 * text, becomes Other and is no error. Tool calls are stricter, and the last test shows them
 * failing.
 */
#include "cv/agent/update.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

using namespace cv::agent;
using U = SessionUpdate;

// Each update kind and the variant it must read as; `check` looks inside.
struct Case {
  const char* update;
  // Index of the expected alternative in SessionUpdate::value.
  std::size_t variant;
  // May be null, in which case only the index is checked.
  std::function<void(const SessionUpdate&)> check;
};

// std::get throws when the variant holds another type, so the index must be checked first. The
// reference points into u and lives no longer than it.
template <class T>
const T& as(const SessionUpdate& u) {
  return std::get<T>(u.value);
}

// These follow the order of the alternatives in the variant. Adding or moving one there means
// changing the numbers here, or rows will be checked against the wrong kind.
constexpr std::size_t kMsg = 0, kThought = 1, kUser = 2, kCall = 3, kCallUpdate = 4, kPlan = 5,
                      kConfig = 6, kUsage = 7, kSpawned = 8, kState = 9, kOther = 10;

TEST(SessionUpdates, EveryKindParses) {
  // Kinds match exactly, so "Plan" and "plan " are both Other. A kind that is missing or not a
  // string is reported as empty. A messageId that is a number is ignored, and the one inside
  // content is not used in its place.
  const Case cases[] = {
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"},"messageId":"m1"})", kMsg,
       [](const U& u) {
         EXPECT_EQ(as<U::AgentMessageChunk>(u).text, "hi");
         EXPECT_EQ(as<U::AgentMessageChunk>(u).message_id, "m1");
       }},
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"","messageId":"in"},"messageId":7})",
       kMsg, [](const U& u) { EXPECT_FALSE(as<U::AgentMessageChunk>(u).message_id); }},
      {R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hmm"},"messageId":"m"})", kThought,
       [](const U& u) { EXPECT_EQ(as<U::AgentThoughtChunk>(u).text, "hmm"); }},
      {R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"u"}})", kUser,
       [](const U& u) { EXPECT_EQ(as<U::UserMessageChunk>(u).text, "u"); }},
      {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"x"}})", kOther,
       [](const U& u) { EXPECT_EQ(as<U::Other>(u).kind, "agent_message_chunk"); }},
      {R"({"sessionUpdate":"agent_message_chunk"})", kOther, nullptr},
      {R"({"sessionUpdate":"tool_call","toolCallId":"t","_meta":{"claudeCode":{"toolName":"Read"}}})", kCall,
       [](const U& u) {
         EXPECT_EQ(as<ToolCall>(u).title, "");
         // The tool name comes from toolName under claudeCode in _meta, not from the title, which
         // is empty here.
         EXPECT_EQ(acp::tool_name(as<ToolCall>(u)), "Read");
         EXPECT_FALSE(acp::parent_tool_use_id(as<ToolCall>(u)));
       }},
      {R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"completed","content":null})", kCallUpdate,
       [](const U& u) {
         EXPECT_EQ(as<ToolCallUpdate>(u).status, "completed");
         EXPECT_FALSE(as<ToolCallUpdate>(u).content);
       }},
      {R"({"sessionUpdate":"plan","entries":[{"content":"a"}]})", kPlan,
       [](const U& u) { EXPECT_EQ(as<U::Plan>(u).update.at("sessionUpdate"), "plan"); }},
      {R"({"sessionUpdate":"config_option_update","configOptions":[
           {"id":"a","name":"A","type":"boolean","currentValue":true},
           {"id":"b","name":"B","type":"boolean","currentValue":"true"},
           {"id":"c","name":"C","type":"select","currentValue":"x","options":[]}]})",
       kConfig,
       [](const U& u) {
         const auto& o = as<U::ConfigOptionUpdate>(u).options;
         // Option b says it is boolean but its value is the string "true", so it alone is dropped
         // and the others keep their order.
         ASSERT_EQ(o.size(), 2u);
         EXPECT_EQ(o[0].id, "a");
         EXPECT_EQ(o[1].id, "c");
       }},
      {R"({"sessionUpdate":"config_option_update","configOptions":{}})", kConfig,
       [](const U& u) { EXPECT_TRUE(as<U::ConfigOptionUpdate>(u).options.empty()); }},
      {R"({"sessionUpdate":"usage_update","used":42,"size":-1,"cost":{"amount":1,"currency":"USD"},
           "_meta":{"_claude/rateLimit":[1,2]}})",
       kUsage,
       [](const U& u) {
         const auto& x = as<U::UsageUpdate>(u);
         EXPECT_EQ(x.used, 42u);
         // A size of -1 cannot be a count and reads as 0, without spoiling the valid used value
         // beside it.
         EXPECT_EQ(x.size, 0u);
         ASSERT_TRUE(x.cost);
         EXPECT_EQ(x.cost->amount, 1.0);
         EXPECT_EQ(x.rate_limit, Json::parse("[1,2]"));
       }},
      {R"({"sessionUpdate":"usage_update","used":10.5,"size":1e3,"cost":{"amount":"1","currency":"USD"},
           "_meta":{"_claude":{"rateLimit":{}}}})",
       kUsage,
       [](const U& u) {
         const auto& x = as<U::UsageUpdate>(u);
         // 10.5 and 1e3 are both floating point to the parser, so both read as 0, even though 1e3
         // is a whole number.
         EXPECT_EQ(x.used, 0u);
         EXPECT_EQ(x.size, 0u);
         // The amount is a string, so the whole cost is left out, currency included.
         EXPECT_FALSE(x.cost);
         // The limit is read from the single key "_claude/rateLimit". The same words as nested
         // objects do not count.
         EXPECT_FALSE(x.rate_limit);
       }},
      {R"({"sessionUpdate":"subagent_spawned","subagentSessionId":"sub-1"})", kSpawned,
       [](const U& u) {
         EXPECT_EQ(as<U::SubagentSpawned>(u).subagent_session_id, "sub-1");
         // An absent name reads as empty text, while an absent prompt stays unset.
         EXPECT_EQ(as<U::SubagentSpawned>(u).name, "");
         EXPECT_FALSE(as<U::SubagentSpawned>(u).prompt);
       }},
      {R"({"sessionUpdate":"subagent_state_update","subagentSessionId":"sub-1"})", kState,
       [](const U& u) { EXPECT_EQ(as<U::SubagentStateUpdate>(u).state, ""); }},
      {R"({"sessionUpdate":"Plan"})", kOther, [](const U& u) { EXPECT_EQ(as<U::Other>(u).kind, "Plan"); }},
      {R"({"sessionUpdate":"plan "})", kOther, [](const U& u) { EXPECT_EQ(as<U::Other>(u).kind, "plan "); }},
      {R"({"sessionUpdate":"available_commands_update","x":1})", kOther,
       [](const U& u) { EXPECT_EQ(as<U::Other>(u).update.at("x"), 1); }},
      {R"({"sessionUpdate":5})", kOther, [](const U& u) { EXPECT_EQ(as<U::Other>(u).kind, ""); }},
      {R"({"content":{}})", kOther, [](const U& u) { EXPECT_EQ(as<U::Other>(u).kind, ""); }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas, so without this a failure would not show which row it came
    // from.
    SCOPED_TRACE(c.update);
    auto u = acp::parse_update(Json::parse(c.update));
    ASSERT_TRUE(u) << u.error();
    // Must stop the test on a mismatch, since the row's check would then ask for the wrong type
    // and throw.
    ASSERT_EQ(u->value.index(), c.variant);
    if (c.check) c.check(*u);
  }
}

TEST(SessionUpdates, UnreadableToolCallsFail) {
  // In turn: no id, null content in a new call, and an id that is a number. Null content would be
  // accepted in a tool_call_update, as the table shows.
  for (const char* bad : {R"({"sessionUpdate":"tool_call","title":"x"})",
                          R"({"sessionUpdate":"tool_call","toolCallId":"t","content":null})",
                          R"({"sessionUpdate":"tool_call_update","toolCallId":3})"}) {
    EXPECT_FALSE(acp::parse_update(Json::parse(bad))) << bad;
  }
}

}  // namespace
