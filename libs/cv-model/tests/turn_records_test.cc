// TurnStart, TurnEnd and the frontier: defaults, exact bytes, refusals.
#include "cv/model/turn_records.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace cv::model {
namespace {

using namespace testing;

// Sets all ten fields by position, with none left at its default, so the round trip covers each
// key with a real value. The order must follow the declaration of TurnStart.
TurnStart full_start() {
  return {"t1",
          "agent",
          "1.0",
          std::string(40, 'a'),
          {{"model", "Model", "m1", "M One"}, {"fast", "Fast", "true", "on"}},
          "s1",
          true,
          {{"dev", 5}, {"dev2", 1}},
          std::string(40, 'b'),
          "main"};
}

TEST(TurnRecords, RoundTrips) {
  expect_round_trip(full_start());
  expect_round_trip(TurnStart{"t", "agent"});
  // One usage count is left out among filled ones, to show that a gap does not shift its
  // neighbours. 0.25 has an exact binary form, so the cost can be compared for equality after
  // decoding.
  TurnEnd end{"t1",         "snap",    "end_turn",
              std::nullopt, {"a.txt"}, TurnUsage{1, 2, 3, std::nullopt, 10, 100, 0.25, "USD"},
              "m9"};
  expect_round_trip(end);
  expect_round_trip(TurnEnd{"t1", {}, {}, std::string(kInterruptedTurnError)});
  // An unknown stop reason is kept as text. TurnUsage{} makes the usage present but empty, which
  // must not come back as absent.
  expect_round_trip(TurnEnd{"t1", {}, "some_new_reason", {}, {}, TurnUsage{}});
}

TEST(TurnRecords, MinimalStartReadsWithDefaultsAndIsWrittenWhole) {
  auto got =
      event::decode_payload<TurnStart>(map_of({{"turn_id", txt("t")}, {"agent", txt("agent")}}));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (TurnStart{"t", "agent"}));
  // Two keys are enough to read a start, but all ten are written (aa): absent texts as null, empty
  // lists as 80 and resumed as f4. A false resumed is not left out, unlike some booleans in other
  // records.
  EXPECT_EQ(event::encode_payload(*got),
            cat({hex("aa"),    txt("turn_id"),       txt("t"),  txt("agent"),
                 txt("agent"), txt("agent_version"), hex("f6"), txt("snapshot_before"),
                 hex("f6"),    txt("config"),        hex("80"), txt("session"),
                 hex("f6"),    txt("resumed"),       hex("f4"), txt("context_through"),
                 hex("80"),    txt("head"),          hex("f6"), txt("branch"),
                 hex("f6")}));
}

TEST(TurnRecords, FrontierEntryBytes) {
  // A device text of 36 characters is too long for a one-byte head, which holds lengths up to 23.
  // Its length follows as a byte of its own: 78 24, where 24 is hexadecimal for 36.
  const std::string device = "01234567-89ab-cdef-0123-456789abcdef";
  TurnStart s{"t", "a"};
  s.context_through = {{device, 5}};
  const Bytes b = event::encode_payload(s);
  // The expected run is the 15-letter key (6f), an array of one (81) and a map of two (a2) with
  // device before seq. The letters are spelled out so that the check does not depend on txt().
  const Bytes field = cat(
      {hex("6f"), Bytes{'c', 'o', 'n', 't', 'e', 'x', 't', '_', 't', 'h', 'r', 'o', 'u', 'g', 'h'},
       hex("81 a2 66"), Bytes{'d', 'e', 'v', 'i', 'c', 'e'}, hex("78 24"),
       Bytes(device.begin(), device.end()), hex("63"), Bytes{'s', 'e', 'q'}, hex("05")});
  EXPECT_NE(std::search(b.begin(), b.end(), field.begin(), field.end()), b.end());
}

TEST(TurnRecords, Refusals) {
  // The smallest maps that read without error. A case below adds, replaces or removes one key, so
  // the expected error can come from that change alone.
  const Entries start = {{"turn_id", txt("t")}, {"agent", txt("a")}};
  const Entries end = {{"turn_id", txt("t")}, {"skipped", hex("80")}};
  struct Case {
    std::string got;
    std::string want;
  };
  // Lists may be missing but not null, and a byte string in place of a list fails on its first
  // byte as an integer. A cost must be a CBOR float: the integer 00 is refused, while f9 00 00,
  // the half-precision zero, is accepted. A missing usage is fine, but a missing skipped is not.
  const std::vector<Case> cases = {
      {decode_text<TurnStart>(map_of(with(start, "agent", std::nullopt))),
       semantic("missing field `agent`")},
      {decode_text<TurnStart>(map_of(with(start, "resumed", hex("f6")))),
       bool_error_at_end(map_of(with(start, "resumed", hex("f6"))))},
      {decode_text<TurnStart>(map_of(with(start, "config", hex("f6")))),
       semantic("invalid type: null, expected array")},
      {decode_text<TurnStart>(map_of(with(start, "context_through", hex("f6")))),
       semantic("invalid type: null, expected array")},
      {decode_text<TurnStart>(map_of(with(start, "config", hex("41 01")))),
       semantic("invalid type: integer `1`, expected struct ConfigChoice")},
      {decode_text<TurnStart>(map_of(with(start, "context_through", hex("41 07")))),
       semantic("invalid type: integer `7`, expected struct CursorEntry")},
      {decode_text<TurnStart>(
           map_of(with(start, "config", cat({hex("81"), map_of({{"id", txt("x")}})})))),
       semantic("missing field `name`")},
      {decode_text<TurnStart>(map_of(
           with(start, "context_through", cat({hex("81"), map_of({{"device", txt("d")}})})))),
       semantic("missing field `seq`")},
      {decode_text<TurnEnd>(map_of(with(end, "skipped", std::nullopt))),
       semantic("missing field `skipped`")},
      {decode_text<TurnEnd>(map_of(with(end, "usage", std::nullopt))), "ok"},
      {decode_text<TurnEnd>(map_of(with(end, "usage", map_of({{"cost", hex("00")}})))),
       semantic("invalid type: integer `0`, expected float")},
      {decode_text<TurnEnd>(map_of(with(end, "usage", map_of({{"cost", hex("f9 00 00")}})))), "ok"},
      {decode_text<TurnEnd>(map_of(with(end, "usage", map_of({{"input_tokens", hex("20")}})))),
       semantic("unexpected negative integer")},
      {decode_text<TurnEnd>(map_of(with(end, "usage", txt("x")))),
       semantic("invalid type: string, expected map")},
      {decode_text<TurnEnd>(map_of(with(end, "turn_id", hex("41 61")))),
       semantic("invalid type: bytes, expected string")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

TEST(TurnRecords, UsageOfNullsDiffersFromNoUsage) {
  // The names stand in the order the encoder writes them, because the same map is searched for in
  // the encoded bytes further down.
  Entries nulls;
  for (const char* k : {"input_tokens", "output_tokens", "total_tokens", "cached_read_tokens",
                        "context_used", "context_size", "cost", "currency"})
    nulls.emplace_back(k, hex("f6"));
  auto got = event::decode_payload<TurnEnd>(
      map_of({{"turn_id", txt("t")}, {"skipped", hex("80")}, {"usage", map_of(nulls)}}));
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->usage.has_value());
  // A usage map full of nulls stays a present, empty usage. Turning it into no usage would lose
  // the map when the record is written again.
  EXPECT_EQ(*got->usage, TurnUsage{});
  const Bytes again = event::encode_payload(*got);
  const Bytes usage = cat({txt("usage"), map_of(nulls)});
  EXPECT_NE(std::search(again.begin(), again.end(), usage.begin(), usage.end()), again.end());
}

TEST(Frontier, MadeFromCountsInDeviceOrder) {
  DeviceId a, b;
  a.bytes[0] = 1;
  b.bytes[0] = 2;
  // The counts are passed with the higher device first, and the result has to be sorted. The
  // all-zero device with count 0 gives no entry.
  const Frontier made = make_frontier({{b, 2}, {a, 5}, {DeviceId{}, 0}});
  EXPECT_EQ(made, (Frontier{{a.to_text(), 5}, {b.to_text(), 2}}));
}

TEST(TurnEnd, SkippedTexts) {
  std::vector<SkippedPath> paths;
  // 25 paths are more than are listed: the first 20 get a line each and one closing line counts
  // the remaining 5, which makes 21.
  for (int i = 0; i < 25; ++i) paths.push_back({"p" + std::to_string(i), std::nullopt});
  paths[1].git_error = "bad object";
  const auto texts = skipped_texts(std::nullopt, paths);
  ASSERT_EQ(texts.size(), 21u);
  EXPECT_EQ(texts[1], "p1, as git failed: bad object");
  EXPECT_EQ(texts[20], "\xe2\x80\xa6 and 5 more");
  // An error for the turn as a whole gives a line of its own, even with no paths.
  EXPECT_EQ(skipped_texts("fatal: x", {}),
            std::vector<std::string>{"the turn's files, as git failed: fatal: x"});
  // Exactly 20 paths fit, so no closing line is added.
  EXPECT_EQ(skipped_texts(std::nullopt, std::vector<SkippedPath>(20, {"p", {}})).size(), 20u);

  // Only the first line of a git error is told, without its carriage return.
  struct Case {
    std::string error;
    std::string line;
  } cases[] = {{"fatal: bad tree\nhint: run git fsck\n", "fatal: bad tree"},
               {"error: x\r\nfatal: y", "error: x"},
               {"\nfatal: after a blank line", ""},
               {"", ""}};
  for (const auto& c : cases) {
    // The same error is given for the turn and for the path, so both lines must be cut alike. An
    // empty error is still an error: the line is written with nothing after the colon, where
    // nullopt would give none. A leading line break also yields empty text, as later lines are not
    // searched for something to say.
    EXPECT_EQ(skipped_texts(c.error, {{"a.bin", c.error}}),
              (std::vector<std::string>{"the turn's files, as git failed: " + c.line, "a.bin, as git failed: " + c.line}))
        << c.error;
  }
}

}  // namespace
}  // namespace cv::model
