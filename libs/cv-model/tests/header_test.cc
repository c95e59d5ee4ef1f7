// The header's exact bytes (the worked example), its tolerant decoding, the
// id over the bytes as given, and the payload check.
#include "cv/model/header.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "header_read.h"
#include "test_util.h"

namespace cv::model {
namespace {

using testing::cat;
using testing::Entries;
using testing::hex;
using testing::map_of;
using testing::txt;
using testing::with;

// `prev` stays unset and is written as null. The numbers take different CBOR widths: device_seq 1
// fits in the head byte, payload_len 42 needs one byte after it (18 2a), and wall_ms 4294967296,
// which is 2^32, needs eight (1b 00 00 00 01 00 00 00 00).
Header example() {
  Header h;
  h.v = 1;
  // The three ids run on from one another, 01 to 10, 11 to 20 and 21 to 30 in hex, so a swapped
  // field or a shifted byte shows up at once in the bytes.
  for (int i = 0; i < 16; ++i) {
    h.stream.bytes[i] = static_cast<std::uint8_t>(0x01 + i);
    h.device.bytes[i] = static_cast<std::uint8_t>(0x11 + i);
    h.txn.bytes[i] = static_cast<std::uint8_t>(0x21 + i);
  }
  h.device_seq = 1;
  h.hlc = {4294967296ull, 0};
  h.author = "me";
  h.kind = KnownKind::TurnStart;
  h.payload_hash.bytes.fill(0xaa);
  h.payload_len = 42;
  return h;
}

// The head 0xab is a map of eleven entries. After it comes one key and its value per line, in the
// order encode writes them; another order would give another id. A text key starts with 0x60 plus
// its length, so `stream` starts with 0x66, and a 16-byte id starts with 0x50. The 32-byte hash is
// too long for that short form and takes 58 20.
const Bytes kExampleBytes = cat({
    hex("ab"),
    hex("61 76 01"),
    hex("66 73 74 72 65 61 6d 50 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"),
    hex("66 64 65 76 69 63 65 50 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20"),
    hex("6a 64 65 76 69 63 65 5f 73 65 71 01"),
    hex("64 70 72 65 76 f6"),
    hex("63 68 6c 63 a2 67 77 61 6c 6c 5f 6d 73 1b 00 00 00 01 00 00 00 00 67 63 6f 75 6e 74 65 72 "
        "00"),
    hex("66 61 75 74 68 6f 72 62 6d 65"),
    hex("64 6b 69 6e 64 6a 74 75 72 6e 5f 73 74 61 72 74"),
    hex("63 74 78 6e 50 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30"),
    cat({hex("6c 70 61 79 6c 6f 61 64 5f 68 61 73 68 58 20"), Bytes(32, 0xaa)}),
    hex("6b 70 61 79 6c 6f 61 64 5f 6c 65 6e 18 2a"),
});

// The same header as separate entries, so a test can swap, drop or add one through `with` and let
// `map_of` count the head anew. The order must stay that of the written form, since the worked
// example test compares the joined result with the literal bytes.
Entries example_entries() {
  return {
      {"v", hex("01")},
      {"stream", hex("50 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10")},
      {"device", hex("50 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20")},
      {"device_seq", hex("01")},
      {"prev", hex("f6")},
      {"hlc", cat({hex("a2"), txt("wall_ms"), hex("1b 00 00 00 01 00 00 00 00"), txt("counter"),
                   hex("00")})},
      {"author", txt("me")},
      {"kind", txt("turn_start")},
      {"txn", hex("50 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30")},
      {"payload_hash", cat({hex("58 20"), Bytes(32, 0xaa)})},
      {"payload_len", hex("18 2a")},
  };
}

std::string decode_text(const Bytes& b) {
  auto r = Header::decode(b);
  return r.ok() ? "ok" : r.error().to_string();
}

// The literal, the encoder and the entry list are tied together here. The tests below build their
// inputs from the entry list and rely on it matching the written form.
TEST(Header, WorkedExampleHasExactBytesAndId) {
  ASSERT_EQ(kExampleBytes.size(), 209u);
  const Event built = Header::encode(example());
  EXPECT_EQ(built.bytes(), kExampleBytes);
  // The id is the BLAKE3 hash of the whole encoded header, so one changed byte in any field gives
  // a different event.
  EXPECT_EQ(built.id(), EventId{blake3(kExampleBytes).bytes});
  EXPECT_EQ(map_of(example_entries()), kExampleBytes);

  auto read = Header::decode(kExampleBytes);
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  EXPECT_EQ(read->header(), example());
  EXPECT_EQ(read->id(), built.id());
  EXPECT_EQ(read->bytes(), kExampleBytes);
}

// The worked example covers only a null `prev`; this covers a set one, which has to come back with
// the same value and the same id.
TEST(Header, PrevIsWrittenAsThirtyTwoBytes) {
  Header h = example();
  EventId prev;
  prev.bytes.fill(0x5a);
  h.prev = prev;
  const Event e = Header::encode(h);
  auto back = Header::decode(e.bytes());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->header().prev, prev);
  EXPECT_EQ(back->id(), e.id());
}

TEST(Header, OtherEncodingsDecodeToTheSameHeaderButKeepTheirOwnId) {
  Entries reversed = example_entries();
  std::reverse(reversed.begin(), reversed.end());
  // The variants are an undefined `prev`, a missing one, reversed keys, an unknown key with a
  // nested value that must be skipped whole, a stray byte after the map, and 42 written in eight
  // bytes where one would do.
  const std::vector<Bytes> variants = {
      map_of(with(example_entries(), "prev", hex("f7"))),
      map_of(with(example_entries(), "prev", std::nullopt)),
      map_of(reversed),
      map_of(with(example_entries(), "extra", hex("a1 61 61 81 f6"))),
      cat({kExampleBytes, hex("00")}),
      map_of(with(example_entries(), "payload_len", hex("1b 00 00 00 00 00 00 00 2a"))),
  };
  const EventId canonical = Header::encode(example()).id();
  for (std::size_t i = 0; i < variants.size(); ++i) {
    auto got = Header::decode(variants[i]);
    ASSERT_TRUE(got.ok()) << i << ": " << got.error().to_string();
    EXPECT_EQ(got->header(), example()) << i;
    EXPECT_EQ(got->bytes(), variants[i]);
    // The id covers the bytes as received, including the stray trailing byte of the fifth variant.
    // Hashing a re-encoded header would give these inputs the canonical id instead.
    EXPECT_EQ(got->id(), EventId{blake3(variants[i]).bytes});
    if (i >= 2) {
      EXPECT_NE(got->id(), canonical) << i;
    }
  }
}

TEST(Header, VersionsAndDecodeErrors) {
  const std::string prefix = "header decode failed: ";
  struct Case {
    Bytes input;
    std::string text;
  };
  // Several cases fix which error wins. Version 70000 does not fit in 16 bits, so it is a decode
  // error and not an unsupported version. With both `author` and `kind` gone, `author` is
  // reported. Version 2 with an integer `kind` reports the type, so the version is judged only
  // after the fields have been read. A second `v` after the map is ignored, because the head
  // counted eleven entries and reading stops there.
  const std::vector<Case> cases = {
      {map_of(with(example_entries(), "v", hex("00"))), "ok"},
      {map_of(with(example_entries(), "v", hex("02"))), "unsupported header version 2"},
      {map_of(with(example_entries(), "v", hex("1a 00 01 11 70"))),
       prefix + "Semantic(None, \"invalid value: integer `70000`, expected u16\")"},
      {map_of(with(with(example_entries(), "author", std::nullopt), "kind", std::nullopt)),
       prefix + "Semantic(None, \"missing field `author`\")"},
      {map_of(with(example_entries(), "stream", cat({hex("4f"), Bytes(15, 1)}))),
       prefix +
           "Semantic(None, \"UUID parsing failed: invalid length: expected 16 bytes, found 15\")"},
      {map_of(with(example_entries(), "payload_hash", cat({hex("58 1f"), Bytes(31, 1)}))),
       prefix + "Semantic(None, \"invalid length 31, expected 32 bytes\")"},
      {map_of(with(example_entries(), "device_seq", hex("20"))),
       prefix + "Semantic(None, \"unexpected negative integer\")"},
      {map_of(with(with(example_entries(), "v", hex("02")), "kind", hex("01"))),
       prefix + "Semantic(None, \"invalid type: integer `1`, expected string\")"},
      {cat({kExampleBytes, txt("v"), hex("01")}), "ok"},
      {Bytes(kExampleBytes.begin(), kExampleBytes.end() - 1),
       prefix + "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })"},
      {{}, prefix + "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })"},
      {hex("80"), prefix + "Semantic(None, \"invalid type: sequence, expected map\")"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(decode_text(cases[i].input), cases[i].text) << "case " << i;
  }
  // The unsupported version is also compared as an error value, not just as text. This uses the
  // case at index 1, so a case put in front of it would break the check.
  auto v2 = Header::decode(cases[1].input);
  ASSERT_FALSE(v2.ok());
  EXPECT_EQ(v2.error(), HeaderError::unsupported_version(2));
}

// Stored headers are read by a quick reader of the exact written form and
// everything else by the tolerant one; the quick one must take what encode
// writes, and must never read a header the tolerant one reads otherwise or
// refuses.
TEST(Header, TheQuickReaderTakesWrittenHeadersAndAgreesWithTheTolerantOne) {
  // These values push the quick reader past the short heads of the example: a set `prev`, an
  // author over 23 bytes that needs a separate length byte, a kind with no known name, 2^40 in
  // eight bytes and 70000 in four.
  Header other = example();
  EventId prev;
  prev.bytes.fill(0x5a);
  other.prev = prev;
  other.author = "Ådne Sørensen, a name longer than twenty-four bytes";
  other.kind = Kind::from_name("future_thing");
  other.device_seq = 1ull << 40;
  other.hlc.counter = 70000;
  for (const Header& h : {example(), other}) {
    Header quick;
    EXPECT_TRUE(detail::read_canonical_header(Header::encode(h).bytes(), quick));
    EXPECT_EQ(quick, h);
  }

  // Every byte of two written headers changed to values that matter to
  // CBOR, every truncation, and a byte appended.
  std::vector<Bytes> inputs;
  for (const Header& h : {example(), other}) {
    const Bytes written = Header::encode(h).bytes();
    for (std::size_t i = 0; i < written.size(); ++i) {
      // The values are mostly CBOR heads at the edge of a meaning: 0x17 is the largest integer
      // held in the head and 0x18 the first with a byte after it, 0x1c is reserved, 0x5f, 0x7f and
      // 0xbf open items of indefinite length, and 0xff ends them. Where a value equals the byte
      // already there, the input is simply the written header again.
      for (std::uint8_t b : {0x00, 0x01, 0x17, 0x18, 0x1b, 0x1c, 0x20, 0x3f, 0x40, 0x4f, 0x50, 0x58, 0x5f, 0x60,
                             0x61, 0x78, 0x7f, 0x80, 0xa2, 0xab, 0xbf, 0xc0, 0xc2, 0xf6, 0xf7, 0xff}) {
        Bytes m = written;
        m[i] = b;
        inputs.push_back(std::move(m));
      }
      // Flipping the top bit turns a head into another major type and an ASCII letter into a byte
      // above 0x7f, which the fixed list covers only in part.
      Bytes flipped = written;
      flipped[i] ^= 0x80;
      inputs.push_back(std::move(flipped));
      // The prefix stops before byte i, so the first one is empty and the longest lacks just the
      // last byte.
      inputs.emplace_back(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(i));
    }
    inputs.push_back(cat({written, hex("00")}));
  }
  // The last integer (payload_len) in a head one width wider than it needs:
  // read quickly, yet encoding the header again would not give these bytes.
  Bytes wide = Header::encode(example()).bytes();
  ASSERT_EQ(wide[wide.size() - 2], 0x18);  // 42 in one byte
  // The ending 18 2a becomes 19 00 2a: 0x19 announces two bytes, and the zero goes in before the
  // 42. The value is unchanged, but encode would write the shorter form, so the event must keep
  // the input bytes and not encode the header again.
  wide[wide.size() - 2] = 0x19;
  wide.insert(wide.end() - 1, 0x00);
  {
    Header quick;
    ASSERT_TRUE(detail::read_canonical_header(wide, quick));
    EXPECT_EQ(quick, example());
  }
  inputs.push_back(wide);
  // Inputs the quick reader refuses skip the comparison, so without this count a reader that
  // refused everything would pass the loop.
  std::size_t quick_reads = 0;
  for (const Bytes& in : inputs) {
    // Whatever form was read, the event's bytes are the input.
    if (auto event = Header::decode(in); event.ok()) {
      EXPECT_EQ(event->bytes(), in) << to_hex(in);
    }
    Header quick, tolerant;
    if (!detail::read_canonical_header(in, quick)) {
      // A refusal has to leave the output at its defaults, with no fields half filled in from the
      // part that was read.
      EXPECT_EQ(quick, Header{});
      continue;
    }
    ++quick_reads;
    // The check runs one way only. What the quick reader accepts, the tolerant one must accept
    // with an equal result, while a refusal by the quick one says nothing about the input being
    // bad.
    auto res = detail::read_any_header(in, tolerant);
    ASSERT_TRUE(res.ok()) << to_hex(in) << ": " << res.error().to_string();
    EXPECT_EQ(quick, tolerant) << to_hex(in);
  }
  // Most changes of an id's or a hash's bytes still read quickly.
  EXPECT_GT(quick_reads, inputs.size() / 4);
}

// A kind this build does not know keeps its name, so the header encodes back to the same bytes and
// the id holds.
TEST(Header, UnknownKindsSurviveDecodeAndEncode) {
  const Bytes b = map_of(with(example_entries(), "kind", txt("future_thing")));
  auto got = Header::decode(b);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->header().kind.name(), "future_thing");
  EXPECT_EQ(Header::encode(got->header()).bytes(), b);
}

TEST(Header, MatchesPayloadComparesLengthThenHash) {
  const Bytes payload = {1, 2, 3, 4};
  Header h = example();
  h.payload_hash = event::payload_hash(payload);
  h.payload_len = payload.size();
  EXPECT_TRUE(h.matches_payload(payload));
  // The extra byte changes the length from 4 to 5, so the stored length no longer fits.
  Bytes longer = payload;
  longer.push_back(0);
  EXPECT_FALSE(h.matches_payload(longer));
  // A step of 31 visits index 0 and index 31, the first and last byte of the hash. The length
  // still matches here, so the hash comparison alone has to refuse, and a comparison that stopped
  // short at either end would be caught.
  for (std::size_t i = 0; i < 32; i += 31) {
    Header bad = h;
    bad.payload_hash.bytes[i] ^= 1;
    EXPECT_FALSE(bad.matches_payload(payload));
  }
}

// The factories take the bare detail, and the prefix is added when the text is made. The decode
// cases above depend on that prefix.
TEST(HeaderError, DisplayTexts) {
  EXPECT_EQ(HeaderError::encode("x").to_string(), "header encode failed: x");
  EXPECT_EQ(HeaderError::decode("y").to_string(), "header decode failed: y");
  EXPECT_EQ(HeaderError::unsupported_version(7).to_string(), "unsupported header version 7");
}

}  // namespace
}  // namespace cv::model
