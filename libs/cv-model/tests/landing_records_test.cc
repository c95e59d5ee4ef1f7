// Branch head, gate, landing and queue records: left-out booleans, defaults
// and the read-only Queue and Landed.
#include "cv/model/landing_records.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace cv::model {
namespace {

using namespace testing;

TEST(LandingRecords, RoundTrips) {
  // The fields are given by position, so a new or moved field in a record changes what these
  // values mean. The closing true is personal_policy, which is written here and left out in the
  // shorter head below.
  expect_round_trip(
      BranchHead{"b", "main", "h", "base", "ht", "bt", std::string(64, '0'), "policy", true});
  expect_round_trip(BranchHead{"b", "main", "h", "base", "ht", "bt", "f"});
  expect_round_trip(
      GateResult{"lint", "h", "pending", "later", "http://x", 1700000000000ull, "t", true});
  // The verdict is kept as plain text: a word such as "whatever" must come back unchanged rather
  // than be refused.
  expect_round_trip(GateResult{"lint", "h", "whatever", "s"});
  expect_round_trip(LandIntent{"landed", "main", false, true, std::nullopt, "sha"});
  // Queue and Landed are read only: their bytes come from the team server.
  const Queue q{"left", "main", "h",        "c",   "b",
                "s0",   "cand", "conflict", "bob", Waiting{{"a.txt"}, "tw", "Other", "s9"}};
  // The map is put together by hand because there is no encoder to produce it. The 81 before
  // "a.txt" is the head of a one-element array, and the conflict value is a map nested in the
  // outer one.
  const Bytes bytes = map_of({{"action", txt("left")},
                              {"target", txt("main")},
                              {"head", txt("h")},
                              {"candidate", txt("c")},
                              {"base", txt("b")},
                              {"after", txt("s0")},
                              {"branch", txt("cand")},
                              {"reason", txt("conflict")},
                              {"by", txt("bob")},
                              {"conflict", map_of({{"files", cat({hex("81"), txt("a.txt")})},
                                                   {"target_was", txt("tw")},
                                                   {"with", txt("Other")},
                                                   {"with_stream", txt("s9")}})}});
  auto back = event::decode_payload<Queue>(bytes);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, q);
  auto landed = event::decode_payload<Landed>(map_of({{"target", txt("main")}, {"sha", txt("s")}}));
  ASSERT_TRUE(landed.ok());
  EXPECT_EQ(*landed, (Landed{"main", "s"}));
}

TEST(LandingRecords, LeftOutBooleans) {
  const BranchHead head{"b", "main", "h", "base", "ht", "bt", "f"};
  const Bytes plain = event::encode_payload(head);
  // A CBOR map head below 24 entries is 0xa0 plus the count, so a8 means eight keys: seven texts
  // and policy. The absent policy is still written as null, while the false personal_policy has no
  // key at all.
  EXPECT_EQ(plain[0], 0xa8);
  EXPECT_EQ(Bytes(plain.end() - 8, plain.end()), cat({txt("policy"), hex("f6")}));
  BranchHead personal = head;
  personal.personal_policy = true;
  const Bytes with = event::encode_payload(personal);
  EXPECT_EQ(with[0], 0xa9);
  // The tail is 17 bytes: one head byte, the 15 letters of personal_policy and f5 for true. The
  // optional key therefore comes last and raises the count from eight to nine.
  EXPECT_EQ(Bytes(with.end() - 17, with.end()), cat({txt("personal_policy"), hex("f5")}));

  EXPECT_EQ(event::encode_payload(GateResult{"g", "h", "pass", "s"})[0], 0xa7);
  // The three empty braces leave the optional fields unset so that true lands on needs_author. Its
  // tail is 1 + 12 + 1 = 14 bytes.
  const Bytes needs = event::encode_payload(GateResult{"g", "h", "pass", "s", {}, {}, {}, true});
  EXPECT_EQ(needs[0], 0xa8);
  EXPECT_EQ(Bytes(needs.end() - 14, needs.end()), cat({txt("needs_author"), hex("f5")}));

  const Bytes intent = event::encode_payload(LandIntent{"on", "main"});
  // Both booleans of a LandIntent are written as f4 when false, unlike personal_policy and
  // needs_author. Leaving them out would change the a6 head and the bytes.
  EXPECT_EQ(intent, cat({hex("a6"), txt("state"), txt("on"), txt("target"), txt("main"),
                         txt("queue"), hex("f4"), txt("switch_after"), hex("f4"), txt("reason"),
                         hex("f6"), txt("sha"), hex("f6")}));
}

TEST(LandingRecords, ReadingRules) {
  Entries head;
  for (const char* k :
       {"branch", "target", "head", "base", "head_tree", "base_tree", "fingerprint"})
    head.emplace_back(k, txt("x"));
  // A written false is accepted on reading, but encoding drops the key again, so these bytes do
  // not survive a round trip although the value does.
  auto explicit_false =
      event::decode_payload<BranchHead>(map_of(with(head, "personal_policy", hex("f4"))));
  ASSERT_TRUE(explicit_false.ok());
  EXPECT_FALSE(explicit_false->personal_policy);
  EXPECT_EQ(event::encode_payload(*explicit_false)[0], 0xa8);

  for (const char* key : {"personal_policy"}) {
    // with() appends a new key at the end, which makes the null the last byte of the map.
    // bool_error_at_end relies on that, as it expects the error at offset size - 1.
    const Bytes b = map_of(with(head, key, hex("f6")));
    EXPECT_EQ(decode_text<BranchHead>(b), bool_error_at_end(b));
  }
  const Entries gate = {
      {"gate", txt("g")}, {"head", txt("h")}, {"verdict", txt("v")}, {"summary", txt("s")}};
  const Bytes gate_null = map_of(with(gate, "needs_author", hex("f6")));
  EXPECT_EQ(decode_text<GateResult>(gate_null), bool_error_at_end(gate_null));
  // 20 is CBOR for -1, which an unsigned millisecond count cannot hold.
  EXPECT_EQ(decode_text<GateResult>(map_of(with(gate, "recheck_ms", hex("20")))),
            semantic("unexpected negative integer"));
  const Entries intent = {{"state", txt("on")}, {"target", txt("main")}};
  for (const char* key : {"queue", "switch_after"}) {
    const Bytes b = map_of(with(intent, key, hex("f6")));
    EXPECT_EQ(decode_text<LandIntent>(b), bool_error_at_end(b)) << key;
  }
  EXPECT_EQ(decode_text<LandIntent>(map_of({{"state", txt("on")}})),
            semantic("missing field `target`"));

  const Entries queue = {{"action", txt("enqueued")}, {"target", txt("main")}, {"head", txt("h")}};
  // A null conflict reads like a missing one, so the result equals a Queue built without it.
  auto q = event::decode_payload<Queue>(map_of(with(queue, "conflict", hex("f6"))));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(*q, (Queue{"enqueued", "main", "h"}));
  // Once a conflict map is there, files is required in it. An empty array is enough, and the other
  // three keys may be missing.
  EXPECT_EQ(decode_text<Queue>(map_of(with(queue, "conflict", map_of({{"with", txt("w")}})))),
            semantic("missing field `files`"));
  EXPECT_EQ(decode_text<Queue>(map_of(with(queue, "conflict", map_of({{"files", hex("80")}})))),
            "ok");
  EXPECT_EQ(decode_text<Landed>(map_of({{"target", txt("main")}})),
            semantic("missing field `sha`"));
  // Keys are matched by case, so "Target" counts as unknown. The value of x is a tagged map
  // holding an empty array, and it has to be skipped whole before the missing target can be
  // reported.
  EXPECT_EQ(decode_text<Landed>(
                map_of({{"Target", txt("main")}, {"sha", txt("s")}, {"x", hex("c1 a1 61 61 80")}})),
            semantic("missing field `target`"));
}

}  // namespace
}  // namespace cv::model
