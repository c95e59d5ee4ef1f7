// Kind names, numbers and CBOR reading.
#include "cv/model/kind.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace cv::model {
namespace {

using testing::hex;
using testing::txt;

// Decodes one kind from the front of the bytes. Whether the reader stopped at their end is not
// checked.
cbor::ReadResult<Kind> read(const Bytes& b) {
  cbor::Reader r(b);
  return Kind::decode(r);
}

TEST(Kind, EveryKnownKindRoundTripsByName) {
  // The casts need the enumerators to run from 0 without gaps, with kKindNames in the same order.
  for (std::size_t i = 0; i < kKnownKindCount; ++i) {
    const Kind k(static_cast<KnownKind>(i));
    EXPECT_EQ(k.number(), i);
    Bytes out;
    cbor::Writer w(out);
    k.encode(w);
    EXPECT_EQ(out, txt(kKindNames[i]));
    auto back = read(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, k);
  }
  EXPECT_EQ(Kind(KnownKind::TurnStart).name(), "turn_start");
  EXPECT_EQ(Kind(KnownKind::AgentQuestion).number(), 35u);
  EXPECT_EQ(Kind(KnownKind::Merge).name(), "merge");
  std::size_t with_record = 0;
  for (std::size_t i = 0; i < kKnownKindCount; ++i)
    with_record += Kind(static_cast<KnownKind>(i)).has_record();
  EXPECT_EQ(with_record, 32u);
  EXPECT_FALSE(Kind(KnownKind::Lock).has_record());
  EXPECT_FALSE(Kind::from_name("future").has_record());
}

TEST(Kind, OtherNamesKeepTheirTextExactly) {
  // Near misses of turn_start (a capital, a trailing blank, a lost underscore) stay unknown, so
  // names are matched without folding or trimming.
  for (std::string_view name : {"Turn_start", "turn_start ", "turnstart", "", "future_kind"}) {
    auto k = read(txt(name));
    ASSERT_TRUE(k.ok());
    EXPECT_FALSE(k->is_known()) << name;
    EXPECT_EQ(k->name(), name);
    Bytes out;
    cbor::Writer w(out);
    k->encode(w);
    EXPECT_EQ(out, txt(name));
    EXPECT_EQ(Kind(*k).clone().name(), name);
    // This comes last because to_text is called on an rvalue, after which k's text may be gone.
    EXPECT_EQ(std::move(*k).to_text(), name);
  }
}

TEST(Kind, ReadsChunkedTextAndRefusesBytes) {
  // 7f opens a text in chunks, 64 holds "turn", 66 holds "_start" and ff closes it.
  auto chunked = read(hex("7f 64 74 75 72 6e 66 5f 73 74 61 72 74 ff"));
  ASSERT_TRUE(chunked.ok());
  EXPECT_EQ(*chunked, KnownKind::TurnStart);
  auto bytes = read(hex("42 61 62"));
  ASSERT_FALSE(bytes.ok());
  // The kind is decoded directly, so the text lacks the "header decode failed:" prefix that
  // semantic() adds.
  EXPECT_EQ(bytes.error().to_string(), "Semantic(None, \"invalid type: bytes, expected string\")");
}

}  // namespace
}  // namespace cv::model
