#include "store_fixture.h"

namespace cv::store {
namespace {

using model::KnownKind;
using testing::RawDb;
using testing::stream_id;

struct SearchIndex : testing::StoreTest {
  std::uint8_t next_id = 1;

  // A row for a fresh event id.
  SearchRow row(std::optional<std::string> text, std::uint64_t at, std::uint8_t stream = 1) {
    SearchRow r;
    r.kind = "agent_message";
    r.text = std::move(text);
    r.stream = stream_id(stream);
    r.event.bytes.fill(next_id++);
    r.at = at;
    r.payload.bytes.fill(0xAB);
    return r;
  }
  void index(std::vector<SearchRow> rows) { ASSERT_TRUE(store.index_events(rows).ok()); }
  std::vector<IndexHit> find(const std::vector<std::string>& terms,
                             std::optional<std::vector<std::string>> streams = std::nullopt, std::int64_t limit = 50) {
    auto hits = store.search(terms, streams, limit);
    EXPECT_TRUE(hits.ok()) << hits.error().text();
    return hits.ok() ? *hits : std::vector<IndexHit>{};
  }
  std::int64_t rows_in_search() { return RawDb(path).scalar("SELECT count(*) FROM search"); }
};

TEST_F(SearchIndex, AnEventIsLookedAtOnceEver) {
  SearchRow without = row(std::nullopt, 1);
  SearchRow blank = row(std::string(" \t\u00A0\u3000\n"), 2);
  SearchRow with = row(std::string("fixed the build"), 3);
  index({without, blank, with, with});
  EXPECT_EQ(rows_in_search(), 1);
  // The same event again, now with text: it was seen, so no row comes.
  without.text = "late text";
  index({without});
  EXPECT_EQ(rows_in_search(), 1);
  auto seen = store.indexed_events();
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(seen->size(), 3u);
  EXPECT_TRUE(seen->count(without.event));
  EXPECT_TRUE(seen->count(blank.event));
  // Values in search_seen that are not 32-byte blobs are skipped.
  RawDb(path).exec("INSERT INTO search_seen VALUES (x'01'), ('text')");
  EXPECT_EQ(store.indexed_events()->size(), 3u);
}

TEST_F(SearchIndex, TermsArePrefixPhrasesThatMustAllOccur) {
  index({row(std::string("the config of the build"), 10), row(std::string("and or not near"), 20),
         row(std::string("say \"quoted\" words"), 30), row(std::string("Ärger im Büro"), 40)});
  struct Case {
    std::vector<std::string> terms;
    std::size_t hits;
  };
  const Case cases[] = {
      {{"conf"}, 1},          // a prefix of config
      {{"conf", "build"}, 1},
      {{"conf", "missing"}, 0},
      {{"and"}, 1},  // FTS5 operators are searched as words
      {{"or"}, 1},
      {{"not", "near"}, 1},
      {{"quoted\""}, 1},  // a quote inside a term is no syntax error; the tokenizer drops it
      {{"\"quoted"}, 1},
      {{"arger"}, 1},  // remove_diacritics
      {{"büro"}, 1},
      {{"confi", "the"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.terms).size(), c.hits) << c.terms[0];
  EXPECT_TRUE(find({}).empty());
}

TEST_F(SearchIndex, NewestFirstWithinLimitAndStreams) {
  index({row(std::string("match one"), 100, 1), row(std::string("match two"), 300, 2),
         row(std::string("match three"), 200, 1)});
  std::vector<std::int64_t> at;
  for (const IndexHit& h : find({"match"})) at.push_back(h.at);
  EXPECT_EQ(at, (std::vector<std::int64_t>{300, 200, 100}));
  EXPECT_EQ(find({"match"}, std::nullopt, 2).size(), 2u);

  const std::string one = id::to_text(stream_id(1));
  const auto only_one = find({"match"}, std::vector<std::string>{one});
  ASSERT_EQ(only_one.size(), 2u);
  for (const IndexHit& h : only_one) EXPECT_EQ(h.stream, one);
  EXPECT_TRUE(find({"match"}, std::vector<std::string>{}).empty());
  // A stream list holding odd characters is data, not SQL or JSON syntax.
  EXPECT_TRUE(find({"match"}, std::vector<std::string>{"x\"]' OR 1=1 --", "\xff"}).empty());

  const IndexHit& hit = only_one[0];
  EXPECT_EQ(hit.kind, "agent_message");
  EXPECT_EQ(hit.event.size(), 64u);
  EXPECT_EQ(hit.snippet, "match three");

  // A later batch of an earlier time, and one of a time already held.
  index({row(std::string("match four"), 300, 1), row(std::string("match five"), 50, 1)});
  at.clear();
  for (const IndexHit& h : find({"match"})) at.push_back(h.at);
  EXPECT_EQ(at, (std::vector<std::int64_t>{300, 300, 200, 100, 50}));
  EXPECT_EQ(find({"match"}, std::nullopt, 1)[0].snippet, "match four") << "the later of one millisecond first";
}

// A plain word of four or more letters that begins no longer word of the
// index is searched as itself; the matches stay every prefix's either way.
TEST_F(SearchIndex, WordsFindTheLongerWordsTheyBegin) {
  std::vector<SearchRow> rows{row(std::string("configure the build"), 10), row(std::string("config files"), 20),
                              row(std::string("CONFIGURATION"), 30), row(std::string("confident"), 40),
                              row(std::string("un résumé"), 60), row(std::string("v2024rc1 out"), 70)};
  for (int i = 1; i <= 12; ++i) rows.push_back(row("logx" + std::to_string(i), 100 + static_cast<std::uint64_t>(i)));
  index(rows);
  auto at_of = [&](const std::vector<std::string>& terms) {
    std::vector<std::int64_t> at;
    for (const IndexHit& h : find(terms)) at.push_back(h.at);
    return at;
  };
  struct Case {
    std::vector<std::string> terms;
    std::vector<std::int64_t> at;
  };
  const Case cases[] = {
      {{"config"}, {30, 20, 10}},
      {{"conf"}, {40, 30, 20, 10}},
      {{"CONFIGU"}, {30, 10}},
      {{"configure", "build"}, {10}},
      {{"config", "missing"}, {}},
      {{"files", "conf"}, {20}},
      {{"logx"}, {112, 111, 110, 109, 108, 107, 106, 105, 104, 103, 102, 101}},
      {{"logx12"}, {112}},
      {{"files"}, {20}},
      {{"logx1"}, {112, 111, 110, 101}},
      {{"resum"}, {60}},  // the diacritics are gone in the index's word
      {{"v2024"}, {70}},
      {{"missing"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(at_of(c.terms), c.at) << c.terms[0];
  // A word indexed later is among them at once.
  index({row(std::string("configs"), 50)});
  EXPECT_EQ(at_of({"config"}), (std::vector<std::int64_t>{50, 30, 20, 10}));
  EXPECT_EQ(find({"configs"})[0].snippet, "configs");
}

TEST_F(SearchIndex, SnippetsAreCutToTwentyFourTokens) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "w" + std::to_string(i) + " ";
  text += "needle";
  for (int i = 0; i < 60; ++i) text += " v" + std::to_string(i);
  index({row(text, 1)});
  const auto hits = find({"needle"});
  ASSERT_EQ(hits.size(), 1u);
  const std::string& s = hits[0].snippet;
  EXPECT_NE(s.find("needle"), std::string::npos);
  EXPECT_EQ(s.rfind("\u2026", 0), 0u);
  EXPECT_EQ(s.substr(s.size() - 3), "\u2026");
  EXPECT_LT(s.size(), 24u * 4 + 6);
}

}  // namespace
}  // namespace cv::store
