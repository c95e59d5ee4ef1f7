// The canonical writer's exact bytes and the tolerant reader's rules and
// error texts, through a probe record that holds every value form.
#include "cv/model/cbor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "record_codec.h"
#include "test_util.h"

namespace cv::model {

// Members stand in the order that the positional initialisers in the tests rely on, such as
// `Probe{"ab", 7, true, ...}`. The initial value of `flag` and the empty containers are what a
// reader leaves when their keys are absent.
struct Probe {
  std::string name;
  std::optional<std::uint32_t> count;
  bool flag = false;
  std::vector<std::string> tags;
  std::optional<double> ratio;
  std::optional<std::int64_t> when;
  Bytes data;
  bool operator==(const Probe&) const = default;
};

namespace detail {
// One `req` field, three `opt` and three `def` cover the rules for missing keys. The order listed
// here is the order in which the writer is expected to emit the pairs.
CV_MODEL_SCHEMA(Probe, req("name", &Probe::name), opt("count", &Probe::count),
                def("flag", &Probe::flag), def("tags", &Probe::tags), opt("ratio", &Probe::ratio),
                opt("when", &Probe::when), def("data", &Probe::data));
}  // namespace detail

namespace {

using testing::cat;
using testing::hex;
using testing::txt;

// Gives "ok" on success so that accepted and refused inputs can share one table of expected texts.
std::string decode_error(const Bytes& b) {
  auto r = detail::decode_record<Probe>(b);
  if (r.ok()) return "ok";
  return r.error().text;
}

// The values sit on both sides of each change of width: up to 23 the number is in the head byte,
// then one, two, four or eight bytes follow it. Thus 255 is 18 ff and 256 is 19 01 00.
TEST(CborWriter, HeadsTakeTheirShortestForm) {
  struct Case {
    std::uint64_t n;
    const char* bytes;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, "00"},
           {23, "17"},
           {24, "18 18"},
           {255, "18 ff"},
           {256, "19 01 00"},
           {65535, "19 ff ff"},
           {65536, "1a 00 01 00 00"},
           {4294967295ull, "1a ff ff ff ff"},
           {4294967296ull, "1b 00 00 00 01 00 00 00 00"},
           {std::numeric_limits<std::uint64_t>::max(), "1b ff ff ff ff ff ff ff ff"},
       }) {
    Bytes out;
    cbor::Writer(out).uint(c.n);
    EXPECT_EQ(out, hex(c.bytes)) << c.n;
  }
  Bytes out;
  cbor::Writer w(out);
  // CBOR stores a negative v as -1 - v under its own major type, so -1 becomes 0 (byte 20), -25
  // becomes 24 (38 18), and the smallest int64 becomes 2^63 - 1, which still fits in eight bytes.
  w.sint(-1);
  w.sint(-25);
  w.sint(std::numeric_limits<std::int64_t>::min());
  w.map(3);
  w.array(0);
  w.text("");
  w.bytes({});
  w.text(std::string(30, 'x'));
  // The first 17 bytes end with 78, the head of the 30-character text; the byte after it, 1e, is
  // its length. 30 is above 23 and so cannot sit in the head itself.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 17),
            hex("20 38 18 3b 7f ff ff ff ff ff ff ff a3 80 60 40 78"));
  EXPECT_EQ(out[17], 0x1e);
}

TEST(CborWriter, TextLengthCountsUtf8Bytes) {
  Bytes out;
  cbor::Writer(out).text("\xc3\xbc");  // one character, two bytes
  EXPECT_EQ(out, hex("62 c3 bc"));
}

// A narrower width is taken only if it holds the value exactly. 65504 is the largest finite half,
// so 65505 moves to single width, while 0.1 has no exact single form and needs all eight bytes.
TEST(CborWriter, FloatsTakeTheShortestExactWidth) {
  struct Case {
    double v;
    const char* bytes;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : std::initializer_list<Case>{
           {0.0, "f9 00 00"},
           {-0.0, "f9 80 00"},
           {1.5, "f9 3e 00"},
           {65504.0, "f9 7b ff"},
           {5.960464477539063e-8, "f9 00 01"},  // smallest half subnormal
           {inf, "f9 7c 00"},
           {-inf, "f9 fc 00"},
           {std::numeric_limits<double>::quiet_NaN(), "f9 7e 00"},
           {100000.0, "fa 47 c3 50 00"},
           {65505.0, "fa 47 7f e1 00"},
           {0.1, "fb 3f b9 99 99 99 99 99 9a"},
           {1e300, "fb 7e 37 e4 3c 88 00 75 9c"},
       }) {
    Bytes out;
    cbor::Writer(out).f64(c.v);
    EXPECT_EQ(out, hex(c.bytes)) << c.v;
    // ...and reads back bit for bit.
    cbor::Reader r(out);
    auto back = r.f64();
    ASSERT_TRUE(back.ok());
    // Comparing bits rather than values matters for two rows: -0.0 equals 0.0 as a value, and NaN
    // does not equal itself.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(c.v));
  }
}

// Writing has one form but reading accepts many, so differently encoded inputs must give the same
// record. In the second variant -3 is the single byte 22; in the third it is 39 00 02, a wider
// head than needed, since -1 - 2 is -3.
TEST(CborReader, ReadsAnyValidEncodingOfTheSameRecord) {
  const Probe want{"ab", 7, true, {"x"}, 1.5, -3, {1, 2}};
  const Bytes canonical = detail::encode_record(want);
  const std::vector<Bytes> variants = {
      canonical,
      // keys in reverse order, as byte strings, with an unknown key
      cat({hex("a8"), hex("44"), Bytes{'d', 'a', 't', 'a'}, hex("42 01 02"),
           hex("44 77 68 65 6e 22"), hex("45 72 61 74 69 6f fa 3f c0 00 00"),
           hex("63 7a 7a 7a a1 61 61 82 01 02"), hex("44 74 61 67 73 81 61 78"),
           hex("44 66 6c 61 67 f5"), hex("45 63 6f 75 6e 74 07"), hex("44 6e 61 6d 65 62 61 62")}),
      // indefinite map, wide heads, tags, chunked strings, arrays for bytes
      cat({hex("c1 bf"), txt("name"), hex("7f 61 61 61 62 ff"), txt("count"),
           hex("1b 00 00 00 00 00 00 00 07"), txt("flag"), hex("c6 f5"), txt("tags"),
           hex("9f 78 01 78 ff"), txt("ratio"), hex("fb 3f f8 00 00 00 00 00 00"), txt("when"),
           hex("39 00 02"), txt("data"), hex("9f 01 18 02 ff"), hex("ff")}),
      // a big-number count and bytes after the map
      cat({hex("a3"), txt("name"), txt("ab"), txt("count"), hex("c2 43 00 00 07"), txt("flag"),
           hex("f5"), hex("ff ff")}),
  };
  for (std::size_t i = 0; i < variants.size(); ++i) {
    auto got = detail::decode_record<Probe>(variants[i]);
    ASSERT_TRUE(got.ok()) << i << ": " << got.error().to_string();
    // The last variant holds only `name`, `count` and `flag`, so it cannot equal `want`. Its count
    // is a tag 2 big number with two leading zero bytes, and the two ff bytes after the map must
    // not disturb the read.
    if (i == 3) {
      EXPECT_EQ(got->count, 7u);
      continue;
    }
    EXPECT_EQ(*got, want) << i;
  }
}

// Follows absent fields both ways: what the reader leaves in the record, and what the writer then
// puts out for it.
TEST(CborReader, AbsentAndDefaultedFields) {
  auto only_name = detail::decode_record<Probe>(cat({hex("a1"), txt("name"), txt("n")}));
  ASSERT_TRUE(only_name.ok());
  EXPECT_EQ(*only_name, Probe{"n"});
  // null and undefined read as absent for optional fields
  auto nulls = detail::decode_record<Probe>(
      cat({hex("a3"), txt("name"), txt("n"), txt("count"), hex("f6"), txt("ratio"), hex("f7")}));
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->count.has_value());
  EXPECT_FALSE(nulls->ratio.has_value());
  // an empty byte string stands for an empty list
  auto empty_list =
      detail::decode_record<Probe>(cat({hex("a2"), txt("name"), txt("n"), txt("tags"), hex("40")}));
  ASSERT_TRUE(empty_list.ok());
  EXPECT_TRUE(empty_list->tags.empty());
  // written again, absent optionals are null and defaults are written
  EXPECT_EQ(detail::encode_record(*only_name),
            cat({hex("a7"), txt("name"), txt("n"), txt("count"), hex("f6"), txt("flag"), hex("f4"),
                 txt("tags"), hex("80"), txt("ratio"), hex("f6"), txt("when"), hex("f6"),
                 txt("data"), hex("40")}));
}

// Pins the exact error texts. The number in `Syntax` is a byte offset into the input, and the
// semantic errors carry an offset only in the two `expected bool` cases.
TEST(CborReader, ErrorTexts) {
  const Bytes name = cat({txt("name"), txt("n")});
  Bytes deep = cat({hex("a2"), name, txt("zz")});
  Bytes too_deep = deep;
  // Each 0x81 opens an array of one element, so the loop nests 255 arrays around the final zero.
  // That depth under the key `zz` is accepted, and one array more exceeds the recursion limit,
  // even though the value is only being skipped.
  for (int i = 0; i < 255; ++i) deep.push_back(0x81);
  deep.push_back(0x00);
  for (int i = 0; i < 256; ++i) too_deep.push_back(0x81);
  too_deep.push_back(0x00);

  struct Case {
    Bytes input;
    std::string text;
  };
  // Empty input, a key cut short and a text whose length runs past the end all give this same
  // text.
  const std::string eof =
      "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })";
  // Offsets point at a head, not at the faulty byte inside. In the first bad UTF-8 case the map
  // head is byte 0 and the key takes bytes 1 to 5, so the text starts at 6 and the error is
  // `Syntax(6)`. In a chunked text it is the head of the bad chunk, at 9. A tag moves the offset
  // on to the tagged value: `flag` holding null reports 13, while c1 01 reports 14.
  const std::vector<Case> cases = {
      {{}, eof},
      {hex("a2 64 6e 61"), eof},
      {cat({hex("a1"), txt("name"), hex("78 05 61")}), eof},
      {hex("1c"), "Syntax(0)"},
      {cat({hex("a1"), txt("name"), hex("62 c3 28")}), "Syntax(6)"},
      {cat({hex("a1"), txt("name"), hex("7f 61 61 62 c3 28 ff")}), "Syntax(9)"},
      {cat({hex("a1"), txt("name"), hex("7f 41 61 ff")}), "Syntax(7)"},
      {hex("1f"), "Syntax(0)"},
      {hex("80"), "Semantic(None, \"invalid type: sequence, expected map\")"},
      {hex("a0"), "Semantic(None, \"missing field `name`\")"},
      {cat({hex("a2"), name, name}), "Semantic(None, \"duplicate field `name`\")"},
      {cat({hex("a2"), name, txt("flag"), hex("f6")}), "Semantic(Some(13), \"expected bool\")"},
      {cat({hex("a2"), name, txt("flag"), hex("c1 01")}), "Semantic(Some(14), \"expected bool\")"},
      {cat({hex("a2"), name, txt("count"), hex("1b 00 00 00 01 00 00 00 00")}),
       "Semantic(None, \"invalid value: integer `4294967296`, expected u32\")"},
      {cat({hex("a2"), name, txt("count"), hex("20")}),
       "Semantic(None, \"unexpected negative integer\")"},
      {cat({hex("a2"), name, txt("count"), hex("c2 49 01 00 00 00 00 00 00 00 00")}),
       "Semantic(None, \"integer too large\")"},
      {cat({hex("a2"), name, txt("count"), hex("c2 51 01"), Bytes(16, 0)}),
       "Semantic(None, \"bigint too large\")"},
      {cat({hex("a2"), name, txt("when"), hex("3b 80 00 00 00 00 00 00 00")}),
       "Semantic(None, \"integer too large\")"},
      {cat({hex("a2"), name, txt("count"), txt("7")}),
       "Semantic(None, \"invalid type: string, expected integer\")"},
      {cat({hex("a1"), txt("name"), hex("f9 3e 00")}),
       "Semantic(None, \"invalid type: floating point `1.5`, expected string\")"},
      {cat({hex("a1"), txt("name"), hex("fb 44 30 00 00 00 00 00 00")}),
       "Semantic(None, \"invalid type: floating point `295147905179352830000.0`, expected "
       "string\")"},
      {cat({hex("a1"), txt("name"), hex("41 61")}),
       "Semantic(None, \"invalid type: bytes, expected string\")"},
      {cat({hex("a1"), txt("name"), hex("38 63")}),
       "Semantic(None, \"invalid type: integer `-100`, expected string\")"},
      {cat({hex("a1"), txt("name"), hex("f5")}),
       "Semantic(None, \"invalid type: boolean `true`, expected string\")"},
      {cat({hex("a2"), name, txt("ratio"), hex("01")}),
       "Semantic(None, \"invalid type: integer `1`, expected float\")"},
      {cat({hex("a2"), name, txt("tags"), hex("f6")}),
       "Semantic(None, \"invalid type: null, expected array\")"},
      {cat({hex("a2"), name, txt("tags"), hex("41 01")}),
       "Semantic(None, \"invalid type: integer `1`, expected a string\")"},
      {cat({hex("a2"), name, txt("data"), hex("82 01 19 01 00")}),
       "Semantic(None, \"invalid value: integer `256`, expected u8\")"},
      {cat({hex("a2"), name, txt("data"), txt("ab")}),
       "Semantic(None, \"invalid type: string, expected byte buffer\")"},
      {cat({hex("a1 a0"), name}), "Semantic(None, \"invalid type: map, expected str or bytes\")"},
      {cat({hex("a1 7f 61 61 ff"), txt("n")}),
       "Semantic(None, \"invalid type: string, expected str or bytes\")"},
      {cat({hex("a1 f7"), txt("n")}),
       "Semantic(None, \"invalid type: undefined, expected str or bytes\")"},
      {cat({hex("a2"), name, txt("zz"), hex("ff")}), "Syntax(11)"},
      {cat({hex("a2"), name, hex("ff")}),
       "Semantic(None, \"invalid type: break, expected str or bytes\")"},
      {cat({hex("a1"), txt("name"), hex("e0")}),
       "Semantic(None, \"invalid type: simple, expected string\")"},
      {cat({hex("a2"), name, txt("count"), hex("c2 c1 41 01")}),
       "Semantic(None, \"invalid type: tag, expected bytes\")"},
      {deep, "ok"},
      {too_deep, "RecursionLimitExceeded"},
  };
  // Most rows put a valid `name` first, so that the error comes from the later field and not from
  // a missing one.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(decode_error(cases[i].input), cases[i].text) << "case " << i;
  }
}

// The reader has no use for the value of an unknown key but must still walk it to find the next
// key, so damage inside it fails the whole record.
TEST(CborReader, UnknownKeysAreSkippedWholeButMustBeWellFormed) {
  const Bytes name = cat({txt("name"), txt("n")});
  // The skipped value is an indefinite map holding an indefinite array with a tagged integer. The
  // two ff bytes close the array and then the map, and `name` must still be found after them.
  EXPECT_EQ(decode_error(cat({hex("a2"), txt("x"), hex("bf 61 61 9f c1 01 ff ff"), name})), "ok");
  // The map head and the key take bytes 0 to 2, so the bad text is reported at 3. In the next
  // check the byte string opens at 3 and its text chunk, which is the wrong kind, is reported at
  // 4.
  EXPECT_EQ(decode_error(cat({hex("a2"), txt("x"), hex("62 c3 28"), name})), "Syntax(3)");
  EXPECT_EQ(decode_error(cat({hex("a2"), txt("x"), hex("5f 61 61 ff"), name})), "Syntax(4)");
  // a key longer than the 4096-byte scratch area is refused
  Bytes long_key = cat({hex("a1 79 10 01"), Bytes(4097, 'k'), hex("00")});
  // The head 79 10 01 announces 4097 bytes, one above the scratch area. The refusal uses the
  // wrong-type message for keys and does not mention the length.
  EXPECT_EQ(decode_error(long_key),
            "Semantic(None, \"invalid type: string, expected str or bytes\")");
}

// The message is shown as a quoted string, so a quote and a backslash inside it each gain a
// backslash: a"b\c is printed as a\"b\\c.
TEST(CborReader, SemanticMessageEscapesQuotesAndBackslashes) {
  EXPECT_EQ(cbor::ReadError::semantic("a\"b\\c").to_string(), "Semantic(None, \"a\\\"b\\\\c\")");
}

}  // namespace
}  // namespace cv::model
