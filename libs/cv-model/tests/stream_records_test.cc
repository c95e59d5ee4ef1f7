// Stream metadata (three keys left out when absent), origin, comment,
// review and annotation records.
#include "cv/model/stream_records.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace cv::model {
namespace {

using namespace testing;

TEST(StreamRecords, RoundTrips) {
  // All eleven fields are set here. The last three (continues and the two times) are the ones that
  // get no key in the title-only record that follows.
  expect_round_trip(StreamMeta{"t", "/repo", "b", "main", "sha", "p", "o", "git@x", "s0", 5, 6});
  expect_round_trip(StreamMeta{"t"});
  expect_round_trip(StreamOrigin{"s", "T", "sum", "m"});
  // 4294967295 is the largest line number a u32 can hold. One more is refused in ReadingRules.
  expect_round_trip(Comment{"c", "add", "body",
                            CommentAnchor{"a.txt", "new", 4294967295u, "line", "t", "f", "to"},
                            "c0", true, "bob"});
  expect_round_trip(Comment{"c", "reply"});
  expect_round_trip(Review{"r", "approve", "f", "h", "fine"});
  expect_round_trip(Annotation{"changes:t", "did things", std::nullopt});
}

TEST(StreamRecords, ExactBytes) {
  // The bytes are spelled out raw, so this check does not lean on txt(), which uses the same CBOR
  // writer as the code under test. The closing f6 shows that an absent model is written as null.
  EXPECT_EQ(
      event::encode_payload(Annotation{"main", "ok", std::nullopt}),
      hex("a3 66 74 61 72 67 65 74 64 6d 61 69 6e 64 74 65 78 74 62 6f 6b 65 6d 6f 64 65 6c f6"));
  // a8 counts the title and the seven keys that the loop appends as null. The loop's order is the
  // order in which the encoder must write them.
  Bytes meta = cat({hex("a8"), txt("title"), hex("61 78")});
  for (const char* k : {"repo", "branch", "target", "base_sha", "project", "owner", "remote"})
    meta = cat({meta, txt(k), hex("f6")});
  EXPECT_EQ(event::encode_payload(StreamMeta{"x"}), meta);
  StreamMeta took{"x"};
  took.took_branch_ms = 1;
  const Bytes b = event::encode_payload(took);
  EXPECT_EQ(b[0], 0xa9);
  // The first byte is skipped because the count differs (a8 against a9). Apart from that, the
  // added key must leave the earlier bytes unchanged. The cut is 16 bytes: one head byte, 14
  // letters and the value 01.
  EXPECT_EQ(Bytes(b.begin() + 1, b.end() - 16), Bytes(meta.begin() + 1, meta.end()));
  EXPECT_EQ(Bytes(b.end() - 16, b.end()), cat({txt("took_branch_ms"), hex("01")}));
  StreamMeta asked{"x"};
  asked.review_asked_ms = 2;
  const Bytes a = event::encode_payload(asked);
  EXPECT_EQ(a[0], 0xa9);
  EXPECT_EQ(Bytes(a.end() - 17, a.end()), cat({txt("review_asked_ms"), hex("02")}));
  StreamMeta all{"x"};
  all.continues = "s";
  all.took_branch_ms = all.review_asked_ms = 3;
  // The three optional keys are counted independently: 8 + 3 = 11, which is ab.
  EXPECT_EQ(event::encode_payload(all)[0], 0xab);
}

TEST(StreamRecords, ReadingRules) {
  // A null continues reads as absent, so writing the record again drops the key and the map is
  // back to eight entries.
  auto meta =
      event::decode_payload<StreamMeta>(map_of({{"title", txt("x")}, {"continues", hex("f6")}}));
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(*meta, StreamMeta{"x"});
  EXPECT_EQ(event::encode_payload(*meta)[0], 0xa8);
  auto comment = event::decode_payload<Comment>(
      map_of({{"comment_id", txt("c")}, {"op", txt("resolve")}, {"anchor", hex("f6")}}));
  ASSERT_TRUE(comment.ok());
  EXPECT_EQ(*comment, (Comment{"c", "resolve"}));

  const Entries c = {{"comment_id", txt("c")}, {"op", txt("add")}};
  // The bytes are kept in a variable because the decoding and the expected error offset must both
  // use the same map, with the null as its last byte.
  const Bytes agent_null = map_of(with(c, "agent", hex("f6")));
  // A complete anchor, from which the cases below change or remove one key at a time so that a
  // single rule is at fault.
  const Entries anchor = {
      {"path", txt("p")}, {"side", txt("new")}, {"line", hex("01")}, {"line_text", txt("l")}};
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases = {
      {decode_text<StreamMeta>(map_of({{"repo", txt("r")}})), semantic("missing field `title`")},
      {decode_text<StreamMeta>(map_of({{"title", hex("f6")}})),
       semantic("invalid type: null, expected string")},
      {decode_text<StreamMeta>(map_of({{"title", txt("t")}, {"took_branch_ms", txt("1")}})),
       semantic("invalid type: string, expected integer")},
      {decode_text<Comment>(agent_null), bool_error_at_end(agent_null)},
      {decode_text<Comment>(map_of(
           with(c, "anchor", map_of(with(anchor, "line", hex("1b 00 00 00 01 00 00 00 00")))))),
       semantic("invalid value: integer `4294967296`, expected u32")},
      {decode_text<Comment>(map_of(with(c, "anchor", map_of(with(anchor, "line", hex("20")))))),
       semantic("unexpected negative integer")},
      {decode_text<Comment>(map_of(with(c, "anchor", map_of(with(anchor, "side", std::nullopt))))),
       semantic("missing field `side`")},
      {decode_text<Comment>(map_of(with(c, "anchor", hex("80")))),
       semantic("invalid type: sequence, expected map")},
      {decode_text<Review>(map_of({{"review_id", txt("r")},
                                   {"verdict", txt("meh")},
                                   {"fingerprint", txt("f")},
                                   {"head", txt("h")}})),
       "ok"},
      {decode_text<Review>(
           map_of({{"review_id", txt("r")}, {"verdict", txt("v")}, {"fingerprint", txt("f")}})),
       semantic("missing field `head`")},
      {decode_text<StreamOrigin>(map_of({{"from_stream", txt("s")}, {"from_title", txt("t")}})),
       semantic("missing field `summary`")},
      {decode_text<Annotation>(map_of({{"text", txt("t")}})), semantic("missing field `target`")},
  };
  // The index is printed on failure because the strings alone do not tell which entry failed.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

}  // namespace
}  // namespace cv::model
