// Tool call, result, permission and redaction records, and the byte limits.
#include "cv/model/tool_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cv/model/agent_records.h"
#include "test_util.h"

namespace cv::model {
namespace {

using namespace testing;

TEST(ToolRecords, RoundTrips) {
  // The input is JSON held as text, so it has to come back character for character. The empty
  // title is allowed, and the last value is the plan, which gets a key here but not in the shorter
  // call below.
  expect_round_trip(ToolCall{"t", "c", "", "edit", "{\"a\":1}", "Task", "c0", "the plan"});
  expect_round_trip(ToolCall{"t", "c", "title"});
  // The second diff has no old text and an empty new text. The two must not be confused: an absent
  // text has to come back as nullopt, an empty one as "".
  ToolResult r{"t",    "c",  "failed",
               "out",  true, "title",
               "read", "{}", {{"a.txt", "old", "new"}, {"b.txt", std::nullopt, ""}},
               "Read", "c0"};
  expect_round_trip(r);
  expect_round_trip(ToolResult{"t", "c", "completed"});
  expect_round_trip(Permission{"t", "c", "Run", "allow_once", "me", "Allow"});
  expect_round_trip(Permission{"t", "c", "Run", std::nullopt, "me"});
  expect_round_trip(Redact{std::string(64, 'a'), "private key", "t", "c", 4294967295u});
}

TEST(ToolRecords, LeftOutKeysAndMapSizes) {
  const Bytes call = event::encode_payload(ToolCall{"t", "c", "x"});
  // a7 counts the keys without plan. parent_call is written as null although it is absent, so it
  // ends the payload until a plan is appended after it.
  EXPECT_EQ(call[0], 0xa7);
  const Bytes last = cat({txt("parent_call"), hex("f6")});
  EXPECT_EQ(Bytes(call.end() - static_cast<long>(last.size()), call.end()), last);
  const Bytes planned = event::encode_payload(ToolCall{"t", "c", "x", {}, {}, {}, {}, "p"});
  EXPECT_EQ(planned[0], 0xa8);
  const Bytes plan = cat({txt("plan"), txt("p")});
  EXPECT_EQ(Bytes(planned.end() - static_cast<long>(plan.size()), planned.end()), plan);

  // The fourth value is absent but still written, which makes five keys with "by" last. The sixth
  // value, given as "Allow" further down, gets a key just when it is set, so the head then becomes
  // a6.
  const Bytes perm = event::encode_payload(Permission{"t", "c", "x", std::nullopt, "me"});
  EXPECT_EQ(perm[0], 0xa5);
  const Bytes by = cat({txt("by"), txt("me")});
  EXPECT_EQ(Bytes(perm.end() - static_cast<long>(by.size()), perm.end()), by);
  EXPECT_EQ(event::encode_payload(Permission{"t", "c", "x", "allow_once", "me", "Allow"})[0], 0xa6);

  const Bytes result = event::encode_payload(ToolResult{"t", "c", "completed"});
  // ab is eleven keys: a bare result writes all its fields, with absent ones as null and the empty
  // diffs list as 80.
  EXPECT_EQ(result[0], 0xab);
  const Bytes diffs = cat({txt("diffs"), hex("80")});
  EXPECT_NE(std::search(result.begin(), result.end(), diffs.begin(), diffs.end()), result.end());

  const Entries call_entries = {{"turn_id", txt("t")}, {"call_id", txt("c")}, {"title", txt("x")}};
  // A null plan reads as no plan, so encoding gives the very bytes of a call that had none.
  auto null_plan = event::decode_payload<ToolCall>(map_of(with(call_entries, "plan", hex("f6"))));
  ASSERT_TRUE(null_plan.ok());
  EXPECT_FALSE(null_plan->plan.has_value());
  EXPECT_EQ(event::encode_payload(*null_plan), call);
}

TEST(ToolRecords, Refusals) {
  // These are the keys a result cannot do without. truncated is among them, so a missing one is an
  // error and not read as false.
  const Entries result = {{"turn_id", txt("t")},
                          {"call_id", txt("c")},
                          {"status", txt("completed")},
                          {"truncated", hex("f4")}};
  const Entries redact = {{"payload_hash", txt("h")}, {"reason", txt("r")}};
  struct Case {
    std::string got, want;
  };
  // Where a list is expected, the byte string 41 01 is walked as a sequence of integers, so the
  // complaint is about integer 1 and not about bytes. For block, f7 (undefined) counts as absent.
  // The duplicate case lists its entries directly because with() would replace the first block; a
  // null there still counts as the key having been seen.
  const std::vector<Case> cases = {
      {decode_text<ToolResult>(map_of(result)), "ok"},
      {decode_text<ToolResult>(map_of(with(result, "truncated", std::nullopt))),
       semantic("missing field `truncated`")},
      {decode_text<ToolResult>(map_of(with(result, "diffs", hex("f6")))),
       semantic("invalid type: null, expected array")},
      {decode_text<ToolResult>(
           map_of(with(result, "diffs", cat({hex("81"), map_of({{"path", txt("p")}})})))),
       semantic("missing field `new_text`")},
      {decode_text<ToolResult>(map_of(with(result, "output", hex("41 61")))),
       semantic("invalid type: bytes, expected string")},
      {decode_text<ToolResult>(map_of(with(result, "diffs", hex("41 01")))),
       semantic("invalid type: integer `1`, expected struct ToolDiff")},
      {decode_text<ToolCall>(map_of({{"turn_id", txt("t")}, {"call_id", txt("c")}})),
       semantic("missing field `title`")},
      {decode_text<Permission>(
           map_of({{"turn_id", txt("t")}, {"call_id", txt("c")}, {"title", txt("x")}})),
       semantic("missing field `by`")},
      {decode_text<Redact>(map_of(with(redact, "block", hex("1b 00 00 00 01 00 00 00 00")))),
       semantic("invalid value: integer `4294967296`, expected u32")},
      {decode_text<Redact>(map_of(with(redact, "block", hex("20")))),
       semantic("unexpected negative integer")},
      {decode_text<Redact>(map_of(with(redact, "block", hex("f7")))), "ok"},
      {decode_text<Redact>(map_of({{"payload_hash", txt("h")},
                                   {"reason", txt("r")},
                                   {"block", hex("f6")},
                                   {"block", hex("01")}})),
       semantic("duplicate field `block`")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

TEST(ToolRecords, OutputIsCutOnACharacterBoundary) {
  ToolResult r;
  // The limit is inclusive: 16384 bytes stay whole and leave truncated false, while one byte more
  // is cut back to 16384 and sets the flag.
  r.set_output(std::string(16384, 'x'));
  EXPECT_EQ(r.output->size(), 16384u);
  EXPECT_FALSE(r.truncated);
  r.set_output(std::string(16385, 'x'));
  EXPECT_EQ(r.output->size(), 16384u);
  EXPECT_TRUE(r.truncated);
  // a four-byte character straddling the limit is dropped whole
  for (std::size_t pad : {16381u, 16382u, 16383u}) {
    // The character takes four bytes. After 16381 letters it would end at byte 16385, one past the
    // limit, and after 16383 just its first byte would fit. In these cases the cut falls back to
    // the end of the letters, so the size equals pad.
    r.set_output(std::string(pad, 'x') + "\xf0\x9f\x98\x80" + "tail");
    EXPECT_EQ(r.output->size(), pad);
    EXPECT_TRUE(r.truncated);
  }
  // A cut at two bytes would split the two-byte character after "h", so one byte is left. Text
  // that fits the limit exactly is returned whole.
  EXPECT_EQ(cut_to_bytes("h\xc3\xa9llo", 2), "h");
  EXPECT_EQ(cut_to_bytes("abc", 3), "abc");
}

TEST(ToolRecords, InputTextAndPlan) {
  using nlohmann::json;
  // Keys come out sorted at both levels and without blanks, while the array keeps its order, so
  // equal inputs give equal text.
  EXPECT_EQ(tool_input_text(json::parse(R"({"b": [1, 2], "a": {"z": 1, "c": "x"}})")),
            R"({"a":{"c":"x","z":1},"b":[1,2]})");
  // An empty object and a null input both give no text at all, not "{}" or "null".
  EXPECT_FALSE(tool_input_text(json::object()).has_value());
  EXPECT_FALSE(tool_input_text(json()).has_value());
  EXPECT_EQ(tool_input_text(json(std::string(20000, 'x')))->size(), kMaxToolTextBytes);

  // A plan that is text wins whatever the tool kind, and its outer blanks are kept. If plan is not
  // text, the content stands in, but for switch_mode and not for edit. A plan of nothing but
  // blanks gives no plan, even for switch_mode with content at hand.
  EXPECT_EQ(tool_plan(json{{"plan", "  do it  "}}, "edit", "content"), "  do it  ");
  EXPECT_EQ(tool_plan(json{{"plan", 5}}, std::string("switch_mode"), "the content"), "the content");
  EXPECT_FALSE(tool_plan(json{{"plan", " \n\t"}}, "switch_mode", "content").has_value());
  EXPECT_FALSE(tool_plan(json::object(), "edit", "content").has_value());
}

TEST(Redact, CopiesWhereTheWithheldPayloadBelonged) {
  // The redaction is built from encoded bytes, not from a record. The hash covers exactly those
  // bytes, and turn and block are picked out of them; a message has no call_id, so that stays
  // empty.
  const Bytes msg = event::encode_payload(AgentMessage{"t9", 7, "secret"});
  const Redact r = Redact::of_payload(msg, "private key");
  EXPECT_EQ(r.payload_hash, blake3(msg).to_hex());
  EXPECT_EQ(r.turn_id, "t9");
  EXPECT_FALSE(r.call_id.has_value());
  EXPECT_EQ(r.block, 7u);
  // The keys are judged one by one: a turn_id that is a number and a block past u32 are dropped,
  // yet the good call_id between them is kept.
  const Redact odd = Redact::of_payload(map_of({{"turn_id", hex("01")},
                                                {"call_id", txt("c")},
                                                {"block", hex("1b 00 00 00 01 00 00 00 00")}}),
                                        "x");
  EXPECT_FALSE(odd.turn_id.has_value());
  EXPECT_EQ(odd.call_id, "c");
  EXPECT_FALSE(odd.block.has_value());
  // The head promises two entries but the bytes end after the first key. Unreadable input leaves
  // the three places empty rather than making of_payload fail.
  const Redact junk = Redact::of_payload(hex("a2 61 61"), "x");
  EXPECT_FALSE(junk.turn_id || junk.call_id || junk.block);
}

}  // namespace
}  // namespace cv::model
