// Prompt (nudged left out when false), Attachment data forms, and the
// session and undo records.
#include "cv/model/prompt_records.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace cv::model {
namespace {

using namespace testing;

TEST(PromptRecords, RoundTrips) {
  // All thirteen fields are set, so a key that is lost or swapped shows up in the comparison. The
  // two booleans side by side are steered and nudged.
  expect_round_trip(Prompt{"t",
                           "do it",
                           {"a.png"},
                           "ctx",
                           "r1",
                           "bob",
                           "lint",
                           "Zed",
                           true,
                           true,
                           "sleep 5",
                           "t0",
                           "d1"});
  expect_round_trip(Prompt{"t", ""});
  // 300 bytes need a length of two bytes in the CBOR head, which the short samples elsewhere do
  // not reach. The next attachment covers the other end, with no data and no mime type.
  expect_round_trip(Attachment{"t", "a.bin", "image/png", Bytes(300, 7)});
  expect_round_trip(Attachment{"t", "empty", std::nullopt, {}});
  expect_round_trip(SessionForked{"s2", "s1", "t3", "m3", {{"d", 4}}});
  expect_round_trip(ContextSummary{"summary", {}, "m"});
  expect_round_trip(TurnReverted{"t", {}, {"kept.txt"}});
  // The fourth list is filled here and empty in the record before it, so both its written and its
  // left-out form are read back.
  expect_round_trip(TurnReverted{"t", {"made.txt", "a.txt"}, {}, {"made.txt"}});
}

TEST(PromptRecords, NudgedIsLeftOutWhenFalse) {
  Prompt p{"t", "x"};
  const Bytes plain = event::encode_payload(p);
  // ac is a map of twelve keys. Setting steered does not change the count, as it is written even
  // when false, so the later ad comes from nudged alone.
  EXPECT_EQ(plain[0], 0xac);
  p.nudged = p.steered = true;
  const Bytes nudged = event::encode_payload(p);
  EXPECT_EQ(nudged[0], 0xad);
  // nudged is written between steered and woken_by rather than at the end, so the test searches
  // for this run of keys instead of comparing the tail.
  const Bytes run =
      cat({txt("steered"), hex("f5"), txt("nudged"), hex("f5"), txt("woken_by"), hex("f6")});
  EXPECT_NE(std::search(nudged.begin(), nudged.end(), run.begin(), run.end()), nudged.end());

  // An explicit false reads, and is left out again when written.
  auto read = event::decode_payload<Prompt>(
      map_of({{"turn_id", txt("t")}, {"text", txt("x")}, {"nudged", hex("f4")}}));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(event::encode_payload(*read), plain);
  // Spelling out the whole payload fixes the key order and shows that absent texts are written as
  // null and the empty attachments list as 80.
  EXPECT_EQ(
      plain,
      cat({hex("ac"),          txt("turn_id"),      txt("t"),       txt("text"),    txt("x"),
           txt("attachments"), hex("80"),           txt("context"), hex("f6"),      txt("request"),
           hex("f6"),          txt("requested_by"), hex("f6"),      txt("check"),   hex("f6"),
           txt("via"),         hex("f6"),           txt("steered"), hex("f4"),      txt("woken_by"),
           hex("f6"),          txt("woken_from"),   hex("f6"),      txt("redo_of"), hex("f6")}));
}

TEST(PromptRecords, AttachmentDataForms) {
  const Entries base = {{"turn_id", txt("t")}, {"name", txt("n")}};
  // The same three bytes come as a plain byte string (43), as an array of integers (83) and as a
  // chunked byte string (5f to ff) with chunks of one and two bytes.
  for (const Bytes& data : {hex("43 01 02 03"), hex("83 01 02 03"), hex("5f 41 01 42 02 03 ff")}) {
    auto got = event::decode_payload<Attachment>(map_of(with(base, "data", data)));
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(got->data, (Bytes{1, 2, 3}));
    EXPECT_FALSE(got->mime.has_value());
    const Bytes again = event::encode_payload(*got);
    // Whatever form was read, a plain byte string is written. The tail is five bytes for the key
    // "data" plus four for 43 01 02 03, nine in all.
    EXPECT_EQ(Bytes(again.end() - 9, again.end()), hex("64 64 61 74 61 43 01 02 03"));
  }
  EXPECT_EQ(decode_text<Attachment>(map_of(with(base, "data", txt("abc")))),
            semantic("invalid type: string, expected byte buffer"));
  // 19 01 00 is the integer 256, one more than an array element may hold as a byte.
  EXPECT_EQ(decode_text<Attachment>(map_of(with(base, "data", hex("81 19 01 00")))),
            semantic("invalid value: integer `256`, expected u8"));
  EXPECT_EQ(decode_text<Attachment>(map_of(base)), semantic("missing field `data`"));
}

TEST(PromptRecords, Refusals) {
  const Entries prompt = {{"turn_id", txt("t")}, {"text", txt("x")}};
  const Entries forked = {{"session", txt("s")},
                          {"from_session", txt("f")},
                          {"after_turn", txt("a")},
                          {"message_id", txt("m")},
                          {"through", hex("80")}};
  for (const char* key : {"steered", "nudged"}) {
    // Neither null (f6) nor undefined (f7) passes for false. Both are one byte long and appended
    // last, which bool_error_at_end needs to name the right offset.
    for (const Bytes& value : {hex("f6"), hex("f7")}) {
      const Bytes b = map_of(with(prompt, key, value));
      EXPECT_EQ(decode_text<Prompt>(b), bool_error_at_end(b)) << key;
    }
  }
  // A list may be missing but not null: the next check leaves attachments out and reads fine.
  EXPECT_EQ(decode_text<Prompt>(map_of(with(prompt, "attachments", hex("f6")))),
            semantic("invalid type: null, expected array"));
  EXPECT_EQ(decode_text<Prompt>(map_of(with(prompt, "request", txt("r")))), "ok");
  EXPECT_EQ(decode_text<SessionForked>(map_of(forked)), "ok");
  // Passing nullopt to with() removes the key, so the frontier of a fork is required even though
  // an empty one is accepted.
  EXPECT_EQ(decode_text<SessionForked>(map_of(with(forked, "through", std::nullopt))),
            semantic("missing field `through`"));
  EXPECT_EQ(decode_text<ContextSummary>(map_of({{"text", txt("x")}, {"through", hex("f6")}})),
            semantic("invalid type: null, expected array"));
  EXPECT_EQ(decode_text<TurnReverted>(map_of({{"turn_id", txt("t")}, {"restored", hex("80")}})),
            semantic("missing field `kept`"));
  // byte-string keys read like text keys
  EXPECT_EQ(decode_text<TurnReverted>(
                cat({hex("a3 47"), Bytes{'t', 'u', 'r', 'n', '_', 'i', 'd'}, txt("t"), hex("44"),
                     Bytes{'k', 'e', 'p', 't'}, hex("80"), hex("48"),
                     Bytes{'r', 'e', 's', 't', 'o', 'r', 'e', 'd'}, hex("80")})),
            "ok");
}

TEST(PromptRecords, TurnRevertedBytes) {
  // The head a3 counts turn_id, restored and kept. The fourth list is empty and gets no key,
  // whereas an empty restored is written as 80.
  const Bytes b = event::encode_payload(TurnReverted{"t", {}, {"k"}});
  EXPECT_EQ(b, cat({hex("a3"), txt("turn_id"), txt("t"), txt("restored"), hex("80"), txt("kept"),
                    hex("81"), txt("k")}));
}

}  // namespace
}  // namespace cv::model
