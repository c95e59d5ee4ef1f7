/*
 * Pins the stored form of a Facts record: the CBOR that to_cbor writes, the zstd frame that encode
 * puts round it, and what from_cbor and decode accept or refuse. Broken input is built by hand
 * with Writer, so a case can hold counts, keys and types that to_cbor would not produce. from_cbor
 * reports an error text, while decode answers the same input with an empty result. The last tests
 * leave the format and check how share_names merges repeats, how heap_size counts memory and which
 * words are interned.
 */
#include "cv/arch/facts/facts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cbor_test_util.h"

namespace cv::arch {
namespace {

using model::Bytes;
using model::cbor::Writer;
using testing::hex;
using testing::zstd;

// The first byte ae opens a map of 14 entries, and each key is followed by its empty value: 80 for
// a list, f4 for false, 00 for the number. Key order is part of the fixed form, so moving a field
// or adding an always-written one changes these bytes.
const char* kEmptyFacts =
    "ae 65 74 79 70 65 73 80 69 61 64 64 69 74 69 6f 6e 73 80 67 69 6d 70 6f 72 74 73 80 64 75 73 "
    "65 73 80 67 72 65 61 63 68 65 64 80 65 6c 6f 6f 73 65 f4 68 62 69 6e 64 69 6e 67 73 80 65 63 "
    "61 6c 6c 73 80 67 61 72 69 74 69 65 73 80 66 76 61 6c 75 65 73 80 6a 74 65 73 74 5f 66 69 6c "
    "65 73 80 67 64 69 67 65 73 74 73 80 67 6f 75 74 73 69 64 65 00 69 66 75 6e 63 74 69 6f 6e 73 "
    "80";

// A Facts map built by hand: the fourteen always-written fields with their
// empty values, then `extra(w)` for more entries; `entries` is the head's
// count so that a test can add, drop or repeat keys.
Bytes facts_map(std::size_t entries, const std::function<void(Writer&)>& body) {
  // The head is written from `entries` alone and nothing here compares it with what `body` writes,
  // so the caller must keep the two equal.
  Bytes out;
  Writer w(out);
  w.map(entries);
  body(w);
  return out;
}

// `except` leaves one field out, so that a case can write its own version of it without repeating
// the key. The order is not the writer's: loose and outside come last.
void empty_fields(Writer& w, std::string_view except = {}) {
  for (std::string_view k : {"types", "additions", "imports", "uses", "reached", "bindings", "calls",
                             "arities", "values", "test_files", "digests", "functions"}) {
    if (k == except) continue;
    w.text(k);
    w.array(0);
  }
  if (except != "loose") {
    w.text("loose");
    w.boolean(false);
  }
  if (except != "outside") {
    w.text("outside");
    w.uint(0);
  }
}

std::string read_error(const Bytes& cbor) {
  auto r = Facts::from_cbor(cbor);
  return r.ok() ? std::string("ok") : r.error().to_string();
}

Facts full_facts() {
  Facts f;
  SharedText main("Main");
  TypeFact t;
  t.name = "Foo";
  t.scope = "pkg";
  t.kind = TypeKind::interface;
  t.word = Word::of_static("interface");
  t.abstract_ = true;
  t.visibility = Visibility::hidden;
  t.span = {3, 5, 17, 96};
  t.supers = {{"Base", 7, std::nullopt}, {"I", 8, true}};
  t.members = {{"run", MemberKind::method, Visibility::public_, 12, false}};
  f.types = {t};
  f.additions = {{"Foo", {}, {{"go", MemberKind::function, Visibility::private_, 20, false}},
                  {20, 22, 100, 150}}};
  f.imports = {{"fmt", 1, {{"Println", "p"}}, true}};
  f.uses = {{"Foo", main, 12, How::construct}};
  f.reached = {{SharedText(), "len"}};
  f.loose = true;
  f.bindings = {{main, "x", "Foo", How::signature, 4}};
  f.calls = {{main, "x", "run"}};
  f.arities = {{"Foo", "run", 2, "(A,B)"}, {"Foo", "go", 0, std::nullopt}};
  f.values = {"b", "a"};
  f.test_files = {"src/t.rs", "src/t/mod.rs"};
  f.digests = {1, 0xffffffffffffffffULL};
  f.outside = 300;
  f.exporters = {{"Widget", "MY_API"}};
  f.export_macros = {"MY_API"};
  f.paths = {"a/b"};
  f.functions = {{"Foo.bar", 3, 7, 2, 0x1234}};
  f.loose_names = {"main"};
  f.through = {{main, 0, "Println", 300}};
  f.package = "com.x";
  f.looked_in = {"std"};
  f.apart = true;
  f.listed = {"Error"};
  f.friends = {"Cli"};
  return f;
}

TEST(FactsEncoding, EmptyRecordIsTheFixed125Bytes) {
  const Bytes cbor = Facts::to_cbor(Facts{});
  EXPECT_EQ(cbor, hex(kEmptyFacts));
  EXPECT_EQ(cbor.size(), 125u);
  auto back = Facts::from_cbor(cbor);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, Facts{});
}

// Integers take the shortest CBOR head: 3 is 03, 96 needs 18 60, 300 needs 19 01 2c and 0x1234
// needs 19 12 34. Enums are written by name, and an empty `by` or `implements` is the null byte
// f6, not a missing key.
TEST(FactsEncoding, ElementRecordsAreByteExact) {
  struct Case {
    const char* what;
    std::function<void(Facts&)> fill;
    const char* bytes;  // the one element under its list's key
  };
  // The element's bytes are found inside the whole map, after its key.
  const Case cases[] = {
      {"span",
       [](Facts& f) { f.types.push_back({"T", "", TypeKind::class_, Word::of_static("class"), false,
                                         Visibility::public_, {3, 5, 17, 96}, {}, {}}); },
       "a4 64 6c 69 6e 65 03 68 65 6e 64 5f 6c 69 6e 65 05 65 73 74 61 72 74 11 63 65 6e 64 18 60"},
      {"super",
       [](Facts& f) { f.additions.push_back({"T", {{"Base", 7, std::nullopt}}, {}, {}}); },
       "a3 64 6e 61 6d 65 64 42 61 73 65 64 6c 69 6e 65 07 6a 69 6d 70 6c 65 6d 65 6e 74 73 f6"},
      {"member",
       [](Facts& f) {
         f.additions.push_back({"T", {}, {{"run", MemberKind::method, Visibility::public_, 12, false}}, {}});
       },
       "a5 64 6e 61 6d 65 63 72 75 6e 64 6b 69 6e 64 66 6d 65 74 68 6f 64 6a 76 69 73 69 62 69 6c 69 "
       "74 79 66 70 75 62 6c 69 63 64 6c 69 6e 65 0c 69 61 62 73 74 72 61 63 74 5f f4"},
      {"use", [](Facts& f) { f.uses.push_back({"Foo", SharedText(), 12, How::construct}); },
       "a4 64 6e 61 6d 65 63 46 6f 6f 62 62 79 f6 64 6c 69 6e 65 0c 63 68 6f 77 69 63 6f 6e 73 74 72 "
       "75 63 74"},
      {"through", [](Facts& f) { f.through.push_back({SharedText("Main"), 0, "Println", 300}); },
       "a4 62 62 79 64 4d 61 69 6e 66 69 6d 70 6f 72 74 00 64 6e 61 6d 65 67 50 72 69 6e 74 6c 6e 64 "
       "6c 69 6e 65 19 01 2c"},
      {"function", [](Facts& f) { f.functions.push_back({"Foo.bar", 3, 7, 2, 0x1234}); },
       "a5 64 6e 61 6d 65 67 46 6f 6f 2e 62 61 72 65 73 74 61 72 74 03 63 65 6e 64 07 6a 63 6f 6d 70 "
       "6c 65 78 69 74 79 02 66 64 69 67 65 73 74 19 12 34"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Facts f;
    c.fill(f);
    const Bytes cbor = Facts::to_cbor(f);
    const Bytes want = hex(c.bytes);
    // The search accepts a match anywhere in the map, so it pins the element's own bytes and not
    // their place; the round trip below checks that the element went into the right list.
    EXPECT_NE(std::search(cbor.begin(), cbor.end(), want.begin(), want.end()), cbor.end());
    auto back = Facts::from_cbor(cbor);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, f);
  }
}

TEST(FactsEncoding, OptionalFieldsAreWrittenOnlyWhenFilledInTableOrder) {
  Facts only_package;
  only_package.package = "p";
  // Up to 23 entries the count sits in the head byte itself, a0 + 15 = af. Twenty-four is the
  // first count that needs b8 and a byte of its own.
  const Bytes one = Facts::to_cbor(only_package);
  EXPECT_EQ(one[0], 0xaf);  // 15 entries
  const Bytes tail = hex("69 66 75 6e 63 74 69 6f 6e 73 80 67 70 61 63 6b 61 67 65 61 70");
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), one.end() - static_cast<long>(tail.size())));

  const Facts full = full_facts();
  const Bytes all = Facts::to_cbor(full);
  EXPECT_EQ(all[0], 0xb8);  // 24 entries, in the byte after
  EXPECT_EQ(all[1], 24);
  const Bytes last = hex("65 61 70 61 72 74 f5 66 6c 69 73 74 65 64 81 65 45 72 72 6f 72 "
                         "67 66 72 69 65 6e 64 73 81 63 43 6c 69");  // apart, listed, friends
  EXPECT_TRUE(std::equal(last.begin(), last.end(), all.end() - static_cast<long>(last.size())));
  auto back = Facts::from_cbor(all);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, full);
  // The set is written in byte order: "a" before "b".
  const Bytes values = hex("66 76 61 6c 75 65 73 82 61 61 61 62");
  EXPECT_NE(std::search(all.begin(), all.end(), values.begin(), values.end()), all.end());
}

TEST(FactsEncoding, CacheFormRoundTripsThroughZstd) {
  auto facts = std::make_shared<const Facts>(full_facts());
  auto stored = Facts::encode("blob-1", facts);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->first, "blob-1");
  EXPECT_EQ(ZSTD_getFrameContentSize(stored->second.data(), stored->second.size()),
            Facts::to_cbor(*facts).size());
  auto back = Facts::decode("blob-1", stored->second);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, "blob-1");
  EXPECT_EQ(*back->second, *facts);
}

TEST(FactsDecoding, AcceptsOtherFormsTheWriterNeverMakes) {
  // Keys in another order, indefinite lengths, tags before items, an unknown
  // key holding nested maps, two frames in a row, bytes after the item.
  Bytes cbor;
  // Writer appends to this same vector, so raw bytes pushed between its calls land where the
  // encoding needs them.
  Writer w(cbor);
  cbor.push_back(0xbf);  // indefinite map
  w.text("extra");
  w.array(1);
  w.map(1);
  w.text("k");
  w.array(0);
  w.text("outside");
  cbor.push_back(0xc1);  // a tag before the value
  w.uint(9);
  w.text("values");
  // An indefinite array, closed by the ff break below. The repeated "b" is no error and merges,
  // since values is a set.
  cbor.push_back(0x9f);
  for (const char* v : {"b", "a", "b"}) w.text(v);
  cbor.push_back(0xff);
  // `functions` is missing here and reads as an empty list, although the writer puts it in even
  // when empty; a missing `types` is an error.
  for (std::string_view k : {"types", "additions", "imports", "uses", "reached", "bindings", "calls",
                             "arities", "test_files", "digests"}) {
    w.text(k);
    w.array(0);
  }
  w.text("loose");
  w.boolean(true);
  cbor.push_back(0xff);
  const Bytes whole = zstd(cbor);
  // The cut falls at half the bytes without regard to item borders, so the frames must be joined
  // before the CBOR is parsed.
  const std::size_t cut = cbor.size() / 2;
  Bytes two = zstd(Bytes(cbor.begin(), cbor.begin() + static_cast<long>(cut)));
  const Bytes second = zstd(Bytes(cbor.begin() + static_cast<long>(cut), cbor.end()));
  two.insert(two.end(), second.begin(), second.end());
  for (const Bytes* stored : {&whole, static_cast<const Bytes*>(&two)}) {
    auto back = Facts::decode("k", *stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->second->outside, 9u);
    EXPECT_TRUE(back->second->loose);
    EXPECT_EQ(back->second->values, (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(back->second->functions.empty());
  }
  Bytes trailing = cbor;
  trailing.push_back(0x01);
  EXPECT_TRUE(Facts::decode("k", zstd(trailing)));
}

TEST(FactsDecoding, RefusesBrokenValues) {
  struct Case {
    const char* what;
    Bytes cbor;
    const char* error;
  };
  // `n` must be the number of keys left after `except` is taken out and `more` has run: 14 - 1 for
  // no types, 14 + 1 for calls twice, 14 - 1 + 1 when a field is replaced.
  auto with = [](std::size_t n, const std::function<void(Writer&)>& more, std::string_view except = {}) {
    return facts_map(n, [&](Writer& w) {
      empty_fields(w, except);
      more(w);
    });
  };
  auto none = [](Writer&) {};
  // The expected text is searched for within the message, so the wording around it may change. A
  // use's `how` must be one of the lower-case names: `Field` and the number 2 both fail.
  // 4294967296 is one more than a u32 holds.
  const Case cases[] = {
      {"no types", with(13, none, "types"), "missing field `types`"},
      {"calls twice", with(15, [](Writer& w) { w.text("calls"); w.array(0); }),
       "duplicate field `calls`"},
      {"loose as 1", with(14, [](Writer& w) { w.text("loose"); w.uint(1); }, "loose"), "expected bool"},
      {"negative outside", with(14, [](Writer& w) { w.text("outside"); w.sint(-1); }, "outside"),
       "unexpected negative integer"},
      {"unknown how",
       with(14, [](Writer& w) {
         w.text("uses");
         w.array(1);
         w.map(3);
         w.text("name"); w.text("A");
         w.text("line"); w.uint(1);
         w.text("how"); w.text("Field");
       }, "uses"),
       "unknown variant `Field`, expected one of `field`, `signature`, `construct`, `code`, `test`"},
      {"how as number",
       with(14, [](Writer& w) {
         w.text("uses"); w.array(1); w.map(3);
         w.text("name"); w.text("A"); w.text("line"); w.uint(1); w.text("how"); w.uint(2);
       }, "uses"),
       "invalid type"},
      {"complexity 2^32",
       with(14, [](Writer& w) {
         w.text("functions"); w.array(1); w.map(4);
         w.text("name"); w.text("f"); w.text("start"); w.uint(1); w.text("end"); w.uint(1);
         w.text("complexity"); w.uint(4294967296ULL);
       }, "functions"),
       "u32"},
      {"function without complexity",
       with(14, [](Writer& w) {
         w.text("functions"); w.array(1); w.map(3);
         w.text("name"); w.text("f"); w.text("start"); w.uint(1); w.text("end"); w.uint(1);
       }, "functions"),
       "missing field `complexity`"},
      {"not a map", [] { Bytes b; Writer(b).array(0); return b; }(), "invalid type"},
      {"4097-byte key", with(15, [](Writer& w) { w.text(std::string(4097, 'k')); w.uint(0); }),
       "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string e = read_error(c.cbor);
    EXPECT_NE(e.find(c.error), std::string::npos) << e;
    EXPECT_FALSE(Facts::decode("k", zstd(c.cbor)));
  }
  // A 4096-byte unknown key is still a key.
  EXPECT_EQ(read_error(with(15, [](Writer& w) { w.text(std::string(4096, 'k')); w.uint(0); })), "ok");
  // A key that merely starts with a known name is unknown too, so names must be compared in full.
  EXPECT_EQ(read_error(with(15, [](Writer& w) {
              w.text("functions2");
              w.uint(0);
            })),
            "ok");
}

TEST(FactsDecoding, NestingPast256LevelsIsRefused) {
  // Depth 255 plus the map makes 256 levels, the most allowed; depth 256 makes 257. The arrays sit
  // under an unknown key, so the limit holds for values that are skipped as well.
  auto nested = [](int depth) {
    return facts_map(15, [&](Writer& w) {
      empty_fields(w);
      w.text("deep");
      for (int i = 0; i < depth; ++i) w.array(1);
      w.uint(0);
    });
  };
  // The Facts map itself is the first level.
  EXPECT_EQ(read_error(nested(255)), "ok");
  EXPECT_NE(read_error(nested(256)), "ok");
}

TEST(FactsDecoding, NotZstdOrInflatingPast256MiBIsUnreadable) {
  // Valid CBOR that was never compressed, no bytes at all, and a frame short of its last byte:
  // each gives an empty result, not a partial record.
  EXPECT_FALSE(Facts::decode("k", hex(kEmptyFacts)));
  EXPECT_FALSE(Facts::decode("k", {}));
  Bytes cut = zstd(hex(kEmptyFacts));
  cut.pop_back();
  EXPECT_FALSE(Facts::decode("k", cut));
  // A valid map followed by 256 MiB of padding in the same frame.
  Bytes bomb = hex(kEmptyFacts);
  // The resize sets the whole length to 2^28 = 268435456 bytes, map included, which is still
  // accepted; one more byte passes the limit. The zeros behind the map are ignored like other
  // bytes after the item.
  bomb.resize(std::size_t{256} << 20, 0);
  EXPECT_TRUE(Facts::decode("k", zstd(bomb)));
  bomb.push_back(0);
  EXPECT_FALSE(Facts::decode("k", zstd(bomb)));
}

TEST(FactsNormalizing, SharesNamesAndDropsRepeats) {
  Facts f;
  SharedText a1("A"), a2("A");
  f.uses = {{"T", a1, 1, How::code}, {"T", a2, 9, How::code}, {"T", a2, 9, How::field},
            {"T", SharedText(), 3, How::code}};
  f.reached = {{a1, "m"}, {a2, "m"}, {SharedText(), "m"}};
  f.calls = {{a1, "x", "run"}, {a2, "x", "run"}, {SharedText("B"), "x", "run"}};
  f.bindings = {{a2, "x", "T", How::code, 1}, {a2, "x", "T", How::code, 1}};
  f.through = {{a1, 0, "P", 1}, {a1, 0, "P", 2}, {a1, 1, "P", 3}, {a1, std::nullopt, "P", 4}};
  f.share_names();
  ASSERT_EQ(f.uses.size(), 3u);
  EXPECT_EQ(f.uses[0].line, 1u);
  EXPECT_EQ(f.uses[1].how, How::field);
  EXPECT_FALSE(f.uses[2].by);
  EXPECT_EQ(f.reached.size(), 2u);
  EXPECT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.bindings.size(), 2u);  // bindings keep every entry
  ASSERT_EQ(f.through.size(), 3u);   // one per import
  EXPECT_EQ(f.through[1].import, 1u);
  EXPECT_TRUE(f.bindings[0].by.same_copy(f.uses[0].by));
  EXPECT_TRUE(f.through[0].by.same_copy(f.calls[0].by));
}

TEST(FactsWeight, CountsTextsByLengthAndIgnoresTheUncountedFields) {
  Facts f;
  EXPECT_EQ(f.weight(), 472u);
  f.package = "a package";
  f.functions.push_back({"f", 1, 2, 1, 0});
  f.loose_names = {"x"};
  f.looked_in = {"y"};
  // package, functions, loose_names and looked_in are filled by now, yet none of them adds to the
  // heap size.
  EXPECT_EQ(f.heap_size(), 0u);
  f.test_files.reserve(4);
  f.test_files = {"0123456789", "", "x"};
  f.test_files.reserve(4);
  // A list costs its capacity times the element size plus 16. A text costs its length plus 16, so
  // ten characters give 26 and one gives 17, while an empty text costs nothing.
  const auto list = f.test_files.capacity() * sizeof(std::string) + 16;
  EXPECT_EQ(f.heap_size(), list + 26 + 0 + 17);
  Facts g;
  g.values = {"a", "b"};
  // A set is reckoned at one and a half slots per entry: 2 entries give 3 string sizes, plus 16
  // for the set and 17 for each one-letter text.
  EXPECT_EQ(g.heap_size(), (2 * 3 * sizeof(std::string)) / 2 + 16 + 17 + 17);
  Facts h;
  SharedText by("sevenby");
  h.uses = {{"", by, 1, How::code}, {"", by, 2, How::code}};
  // The shared text is counted again for each use that holds it, at its length of 7 without the
  // extra 16; the empty names add nothing.
  EXPECT_EQ(h.heap_size(), h.uses.capacity() * sizeof(Use) + 16 + 7 + 7);
}

TEST(Words, AnalyserWordsAreInternedOthersOwned) {
  EXPECT_TRUE(Word::of("class").interned());
  EXPECT_EQ(Word::of("class").view().data(), Word::of("class").view().data());
  const Word other = Word::of("frobnicator");
  EXPECT_FALSE(other.interned());
  EXPECT_EQ(other.view(), "frobnicator");
}

}  // namespace
}  // namespace cv::arch
