// Agent output, chat, request, question and detour records.
#include "cv/model/agent_records.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace cv::model {
namespace {

using namespace testing;

// The block number 4294967295 is the largest a u32 holds, and the second question covers an empty
// list and an absent optional inside a nested record.
TEST(AgentRecords, RoundTrips) {
  EventId id;
  id.bytes.fill(3);
  expect_round_trip(AgentMessage{"t", 4294967295u, "text"});
  expect_round_trip(Chat{"hi", id});
  expect_round_trip(AgentRequest{"r", "ask", "feedback", "look", "c1"});
  expect_round_trip(
      AgentQuestion{"posted",
                    "t",
                    {{"q1", "why?", {"a", "b"}, "ctx"}, {"q2", "how?", {}, std::nullopt}},
                    {{"q0", "what?", "that"}}});
  expect_round_trip(Detour{"d", "fold", {"t1", "t2"}, "lesson", "me"});
}

// Pins the written form byte by byte, since any change to key order, key text or defaults would
// alter stored payloads. The first case opens with A3, a map of three pairs, and each text follows
// a head holding its length: 62 74 31 is "t1".
TEST(AgentRecords, ExactBytes) {
  EXPECT_EQ(
      event::encode_payload(AgentMessage{"t1", 2, "ok"}),
      hex("A3 67 74 75 72 6E 5F 69 64 62 74 31 65 62 6C 6F 63 6B 02 64 74 65 78 74 62 6F 6B"));
  // The two types share one form on the wire, so the payload bytes alone do not tell a thought
  // from a message.
  EXPECT_EQ(event::encode_payload(Thought{"t1", 2, "ok"}),
            event::encode_payload(AgentMessage{"t1", 2, "ok"}));
  // An absent `reply_to` is still written: the map counts two pairs and the last value is F6,
  // null.
  EXPECT_EQ(event::encode_payload(Chat{"hi", std::nullopt}),
            hex("A2 64 62 6F 64 79 62 68 69 68 72 65 70 6C 79 5F 74 6F F6"));
  // Only two members are set, yet five pairs are written: the empty list appears as 80 and the
  // empty texts as 60.
  EXPECT_EQ(
      event::encode_payload(Detour{"d1", "unfold"}),
      hex("A5 69 64 65 74 6F 75 72 5F 69 64 62 64 31 62 6F 70 66 75 6E 66 6F 6C 64 65 74 75 72 "
          "6E 73 80 66 6C 65 73 73 6F 6E 60 62 62 79 60"));
  EventId id;
  id.bytes.fill(9);
  const Bytes with_reply = event::encode_payload(Chat{"hi", id});
  // The id must be a byte string: the head 58 20 announces 32 bytes, which makes 34 bytes at the
  // end of the payload.
  EXPECT_EQ(Bytes(with_reply.end() - 34, with_reply.end()), cat({hex("58 20"), Bytes(32, 9)}));
}

TEST(AgentRecords, ReadingRules) {
  // Spells the id as an array of 32 integers instead of a byte string. 200 does not fit in a head
  // byte, so each element takes two bytes; the reader must go by values, not by raw bytes.
  Bytes array32 = hex("98 20");
  for (int i = 0; i < 32; ++i) cbor::Writer(array32).uint(200);
  auto chat = event::decode_payload<Chat>(map_of({{"body", txt("b")}, {"reply_to", array32}}));
  ASSERT_TRUE(chat.ok());
  EventId want;
  want.bytes.fill(200);
  EXPECT_EQ(chat->reply_to, want);

  // Keys left out of the map leave their members at the defaults, so the result equals a record
  // built from the two given values.
  auto request = event::decode_payload<AgentRequest>(
      map_of({{"request_id", txt("r")}, {"op", txt("decline")}}));
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(*request, (AgentRequest{"r", "decline"}));
  auto question =
      event::decode_payload<AgentQuestion>(map_of({{"op", txt("moved")}, {"turn_id", txt("t")}}));
  ASSERT_TRUE(question.ok());
  EXPECT_TRUE(question->questions.empty() && question->answers.empty());
  auto detour =
      event::decode_payload<Detour>(map_of({{"detour_id", txt("d")}, {"op", txt("fold")}}));
  ASSERT_TRUE(detour.ok());
  EXPECT_EQ(*detour, (Detour{"d", "fold"}));
  // an unknown key's nested value is skipped, in nested records too
  auto nested = event::decode_payload<AgentQuestion>(map_of(
      {{"op", txt("posted")},
       {"turn_id", txt("t")},
       {"questions",
        cat({hex("81"),
             map_of({{"id", txt("q")}, {"text", txt("x")}, {"zz", hex("a1 61 61 82 a0 80")}})})},
       {"extra", hex("9f a0 ff")}}));
  // Three things are skipped here: the map under `zz` inside the question, the indefinite array
  // under `extra`, and whatever they nest. If a skip stopped early, the keys after it would be
  // misread.
  ASSERT_TRUE(nested.ok()) << nested.error().to_string();
  EXPECT_EQ(nested->questions.at(0), (AskedQuestion{"q", "x"}));
}

// `msg` is a valid message that the first cases spoil in one place each, so the error can come
// only from that place.
TEST(AgentRecords, Refusals) {
  const Entries msg = {{"turn_id", txt("t")}, {"block", hex("02")}, {"text", txt("x")}};
  // The good answer stands before the bad one in its list, which shows that one bad element fails
  // the whole record.
  const Bytes answer_ok = map_of({{"id", txt("q")}, {"question", txt("?")}, {"answer", txt("!")}});
  const Bytes answer_bad = map_of({{"id", txt("q")}, {"answer", txt("!")}});
  struct Case {
    std::string got, want;
  };
  // The limits are tried just outside: 4294967296 is one above u32, and ids of 31 and 33 bytes
  // surround the right length. A null `text` is refused although a missing one is accepted. The
  // bytes 41 05 are a byte string of length one; where a list is expected its bytes are taken as
  // integer elements, so the message speaks of integer `5` rather than of bytes.
  const std::vector<Case> cases = {
      {decode_text<AgentMessage>(map_of(with(msg, "block", hex("1b 00 00 00 01 00 00 00 00")))),
       semantic("invalid value: integer `4294967296`, expected u32")},
      {decode_text<AgentMessage>(map_of(with(msg, "block", hex("20")))),
       semantic("unexpected negative integer")},
      {decode_text<AgentMessage>(map_of(with(msg, "block", std::nullopt))),
       semantic("missing field `block`")},
      {decode_text<Chat>(
           map_of({{"body", txt("b")}, {"reply_to", cat({hex("58 1f"), Bytes(31, 0)})}})),
       semantic("invalid length 31, expected 32 bytes")},
      {decode_text<Chat>(
           map_of({{"body", txt("b")}, {"reply_to", cat({hex("58 21"), Bytes(33, 0)})}})),
       semantic("invalid length 33, expected 32 bytes")},
      {decode_text<Chat>(map_of({{"body", txt("b")}, {"reply_to", txt("id")}})),
       semantic("invalid type: string, expected byte buffer")},
      {decode_text<AgentRequest>(map_of({{"request_id", txt("r")}})),
       semantic("missing field `op`")},
      {decode_text<AgentRequest>(
           map_of({{"request_id", txt("r")}, {"op", txt("ask")}, {"text", hex("f6")}})),
       semantic("invalid type: null, expected string")},
      {decode_text<AgentQuestion>(map_of({{"op", txt("answered")},
                                          {"turn_id", txt("t")},
                                          {"answers", cat({hex("82"), answer_ok, answer_bad})}})),
       semantic("missing field `question`")},
      {decode_text<AgentQuestion>(
           map_of({{"op", txt("posted")}, {"turn_id", txt("t")}, {"questions", hex("41 05")}})),
       semantic("invalid type: integer `5`, expected struct AskedQuestion")},
      {decode_text<AgentQuestion>(
           map_of({{"op", txt("x")}, {"turn_id", txt("t")}, {"answers", hex("41 05")}})),
       semantic("invalid type: integer `5`, expected struct QuestionAnswer")},
      {decode_text<Detour>(
           map_of({{"detour_id", txt("d")}, {"op", txt("fold")}, {"op", txt("fold")}})),
       semantic("duplicate field `op`")},
  };
  // The index is streamed so that a failure tells which row of the table it came from.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

}  // namespace
}  // namespace cv::model
