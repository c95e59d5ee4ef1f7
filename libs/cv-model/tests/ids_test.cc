// Ids, their texts and CBOR forms, the clock order, and BLAKE3 against the
// published vectors (input bytes i % 251), with b3sum as the oracle.
#include "cv/model/ids.h"

#include <gtest/gtest.h>

#include "cv/model/hlc.h"
#include "cv/platform/process.h"
#include "test_util.h"

namespace cv::model {
namespace {

using testing::cat;
using testing::hex;
using testing::txt;

// Runs a reader over the bytes and gives "ok" or the error text, so that success and failure fit
// in one comparison. Bytes left over after the item are not looked at.
std::string read_error(const Bytes& b, auto reader) {
  cbor::Reader r(b);
  auto res = reader(r);
  return res.ok() ? "ok" : res.error().to_string();
}

TEST(EventId, HexTextIsSixtyFourLowerCaseDigits) {
  EventId zero;
  EXPECT_EQ(zero.to_hex(), std::string(64, '0'));
  // Byte 0 gives the first two digits and byte 31 the last two. The 0x01 checks that a small byte
  // keeps its leading zero.
  EventId id;
  id.bytes[0] = 0xab;
  id.bytes[1] = 0x01;
  id.bytes[31] = 0xff;
  EXPECT_EQ(id.to_hex().substr(0, 4), "ab01");
  EXPECT_EQ(id.to_hex().substr(60), "00ff");
  EXPECT_EQ(to_string(id), id.to_hex());
  EXPECT_EQ(EventId::from_hex(id.to_hex()), id);
  // With one digit cut off, 63 remain, and parsing yields nothing rather than a partly filled id.
  EXPECT_FALSE(EventId::from_hex(id.to_hex().substr(1)).has_value());
}

TEST(Uuid, TextFormsAndVersion7) {
  Uuid u;
  for (int i = 0; i < 16; ++i) u[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(uuid_text(u), "01020304-0506-0708-090a-0b0c0d0e0f10");
  EXPECT_EQ(to_string(StreamId{u}), "StreamId(01020304-0506-0708-090a-0b0c0d0e0f10)");
  EXPECT_EQ(to_string(DeviceId{u}), "DeviceId(01020304-0506-0708-090a-0b0c0d0e0f10)");
  EXPECT_EQ(parse_uuid(uuid_text(u)), u);
  // The 32 digits are right but the hyphens are missing, so only the hyphenated form is accepted.
  EXPECT_FALSE(parse_uuid("0102030405060708090a0b0c0d0e0f10").has_value());

  // The time in milliseconds fills the first 48 bits, twelve hex digits, and the version digit 7
  // follows. That makes 15 characters with the two hyphens.
  const Uuid a = uuid_v7_at(0x0123456789ab);
  EXPECT_EQ(uuid_text(a).substr(0, 15), "01234567-89ab-7");
  // The top two bits of byte 8 are the variant and must be 10, whatever the random bits beside
  // them are.
  EXPECT_EQ(a[8] & 0xc0, 0x80);
  EXPECT_NE(new_uuid_v7(), new_uuid_v7());
  // The time comes first with its high byte leading, so 1000 (0x3e8) sorts before 1001 (0x3e9)
  // before any random byte is reached.
  EXPECT_LT(uuid_v7_at(1000), uuid_v7_at(1001));  // time-ordered by bytes
}

TEST(Id16, CborFormAndReadErrors) {
  Uuid u{};
  u[15] = 7;
  Bytes out;
  cbor::Writer w(out);
  event::encode_id16(w, u);
  // The head 0x50 is a byte string of 16, so an id takes 17 bytes in all.
  EXPECT_EQ(out, cat({hex("50"), Bytes(15, 0), hex("07")}));
  cbor::Reader r(out);
  EXPECT_EQ(*event::decode_id16(r), u);

  auto id16 = [](cbor::Reader& rd) { return event::decode_id16(rd); };
  // 0xc1 is a tag in front of the byte string. It is skipped, and the id behind it is read as
  // usual.
  EXPECT_EQ(read_error(cat({hex("c1 50"), Bytes(16, 1)}), id16), "ok");
  EXPECT_EQ(read_error(cat({hex("4f"), Bytes(15, 1)}), id16),
            "Semantic(None, \"UUID parsing failed: invalid length: expected 16 bytes, found 15\")");
  EXPECT_EQ(read_error(hex("80"), id16),
            "Semantic(None, \"invalid type: sequence, expected bytes\")");
  // 0x5f opens a byte string sent in chunks. An id refuses that form, while the 32-byte reader
  // below accepts it; the odd wording of the error is part of the expected text.
  EXPECT_EQ(read_error(hex("5f 50 ff"), id16),
            "Semantic(None, \"invalid type: bytes, expected bytes\")");
  EXPECT_EQ(read_error(txt("x"), id16), "Semantic(None, \"invalid type: string, expected bytes\")");
}

TEST(Bytes32, ReadsByteStringsChunksAndArrays) {
  std::array<std::uint8_t, 32> want;
  // 98 20 is the head of an array of 32 items and 5f 50 opens a chunked string with a first chunk
  // of 16 bytes. The loop fills both along with the expected value.
  Bytes as_array = hex("98 20");
  Bytes chunked = hex("5f 50");
  for (int i = 0; i < 32; ++i) {
    want[i] = static_cast<std::uint8_t>(i * 7);
    // The writer appends to the buffer that already holds the array head. Values up to 23 take one
    // byte, and from 28 (i = 4) on they take two, so both integer widths are read back.
    cbor::Writer(as_array).uint(want[i]);
    // The second chunk needs its own head before byte 16, and the 0xff after the loop closes the
    // string.
    if (i == 16) chunked.push_back(0x50);
    chunked.push_back(want[i]);
  }
  chunked.push_back(0xff);
  Bytes plain;
  cbor::Writer w(plain);
  event::encode_bytes32(w, want);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 2), hex("58 20"));
  auto b32 = [](cbor::Reader& rd) { return event::decode_bytes32(rd); };
  for (const Bytes& b : {plain, as_array, chunked}) {
    cbor::Reader r(b);
    auto got = event::decode_bytes32(r);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(*got, want);
  }
  EXPECT_EQ(read_error(cat({hex("58 1f"), Bytes(31, 1)}), b32),
            "Semantic(None, \"invalid length 31, expected 32 bytes\")");
  // The second item is 256, one too large for a byte. That is reported although the array, with
  // two items, is also too short, because items are checked as they are read.
  EXPECT_EQ(read_error(hex("82 01 19 01 00"), b32),
            "Semantic(None, \"invalid value: integer `256`, expected u8\")");
  EXPECT_EQ(read_error(txt("x"), b32),
            "Semantic(None, \"invalid type: string, expected byte buffer\")");
}

TEST(Hlc, OrderAndMax) {
  EXPECT_EQ(Hlc::max({5, 9}, {6, 0}), (Hlc{6, 0}));
  EXPECT_EQ(Hlc::max({6, 1}, {6, 2}), (Hlc{6, 2}));
  EXPECT_EQ(Hlc::max({6, 2}, {6, 1}), (Hlc{6, 2}));
  EXPECT_EQ(Hlc::max({6, 2}, {6, 2}), (Hlc{6, 2}));
  // The counter decides only between equal wall times: even the largest 32-bit counter does not
  // lift time 1 above time 2.
  EXPECT_LT((Hlc{1, 0xffffffff}), (Hlc{2, 0}));
}

TEST(Hlc, CborFormAndTolerantReading) {
  Bytes out;
  cbor::Writer w(out);
  Hlc{1, 0}.encode(w);
  EXPECT_EQ(out, cat({hex("a2"), txt("wall_ms"), hex("01"), txt("counter"), hex("00")}));

  auto hlc = [](cbor::Reader& rd) { return Hlc::decode(rd); };
  struct Case {
    Bytes in;
    std::string text;
  };
  // Keys may come in any order, and unknown ones are skipped with their values. The counter may
  // reach ff ff ff ff but not 2^32. A repeated `wall_ms` is refused even when both values agree,
  // and 0x20 is -1, which an unsigned time cannot hold.
  for (const Case& c : std::vector<Case>{
           {cat({hex("a2"), txt("counter"), hex("03"), txt("wall_ms"), hex("05")}), "ok"},
           {cat({hex("a3"), txt("x"), hex("a0"), txt("wall_ms"), hex("05"), txt("counter"),
                 hex("1a ff ff ff ff")}),
            "ok"},
           {cat({hex("a2"), txt("wall_ms"), hex("05"), txt("counter"),
                 hex("1b 00 00 00 01 00 00 00 00")}),
            "Semantic(None, \"invalid value: integer `4294967296`, expected u32\")"},
           {cat({hex("a1"), txt("counter"), hex("05")}),
            "Semantic(None, \"missing field `wall_ms`\")"},
           {hex("a0"), "Semantic(None, \"missing field `wall_ms`\")"},
           {cat({hex("a2"), txt("wall_ms"), hex("05"), txt("wall_ms"), hex("05")}),
            "Semantic(None, \"duplicate field `wall_ms`\")"},
           {cat({hex("a1"), txt("wall_ms"), hex("20")}),
            "Semantic(None, \"unexpected negative integer\")"},
           {hex("80"), "Semantic(None, \"invalid type: sequence, expected map\")"},
       }) {
    EXPECT_EQ(read_error(c.in, hlc), c.text);
  }
  // The table above only sees "ok" for swapped keys. This checks that the values land by name and
  // not by position: wall time 5, counter 3.
  const Bytes reordered = cat({hex("a2"), txt("counter"), hex("03"), txt("wall_ms"), hex("05")});
  cbor::Reader r(reordered);
  EXPECT_EQ(*Hlc::decode(r), (Hlc{5, 3}));
}

// Pipes the input to the b3sum program and returns its hex digest. A failed run comes back as
// text, so the comparison in the test fails and shows the reason.
std::string b3sum_of(const Bytes& input) {
  platform::SpawnOptions opts;
  // Without the file name column the output is just the digest and a line end, which is stripped
  // below.
  opts.argv = {CV_B3SUM, "--no-names"};
  opts.in = platform::Stdio::Pipe;
  auto res = platform::run(
      opts, std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
  if (!res.ok()) return "b3sum failed: " + res.error();
  std::string out = res->out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(Blake3, MatchesPublishedVectorsAndB3sum) {
  // The empty input is checked against a fixed digest, so this one holds without the outside
  // program.
  EXPECT_EQ(blake3({}).to_hex(),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  // BLAKE3 works in chunks of 1024 bytes joined in a tree. The lengths fall on a chunk boundary
  // and one byte past it, where the shape of the tree changes, and the large ones give it more
  // levels.
  for (std::size_t len : {1,    1023, 1024, 1025, 2048, 2049, 3072, 3073,  4096,  4097,  5120,
                          5121, 6144, 6145, 7168, 7169, 8192, 8193, 16384, 31744, 102400}) {
    Bytes input(len);
    // Since 251 does not divide 1024, the chunks start at different points of the pattern: the
    // second begins with 1024 % 251 = 20. Chunks hashed in the wrong order would therefore change
    // the result.
    for (std::size_t i = 0; i < len; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    EXPECT_EQ(blake3(input).to_hex(), b3sum_of(input)) << len;
  }
}

}  // namespace
}  // namespace cv::model
