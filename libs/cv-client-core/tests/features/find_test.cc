// Searching stored events over a real store: the catch-up's passes over the
// pending list, a failed batch that keeps searches scanning, and what the
// scan finds that the index does not.
#include "cv/core/features/find.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "../engine/engine_fixture.h"

namespace cv::core::testing {
namespace {

struct FindTest : EngineTest {
  // The index forgets everything, as a store from before it would be, and
  // the engine is opened again with nothing pending yet.
  void forget_index() {
    ASSERT_EQ(sqlite3_exec(engine->store.raw_connection(), "DELETE FROM search_seen; DELETE FROM search;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    reopen();
  }
  std::vector<std::string> found(std::string_view query, const std::vector<std::string>& streams,
                                 std::size_t limit = 20) {
    std::vector<std::string> out;
    auto hits = find::search_streams(*engine, query, streams, limit);
    for (const auto& f : ok(hits)) out.push_back(f.snippet);
    return out;
  }
  void chat(const std::string& s, const std::string& text, std::uint64_t ms) { ok(engine->post_chat(s, text, ms)); }
};

TEST_F(FindTest, TheScanServesUntilTheIndexIsCompleteAndFindsTermsInsideWords) {
  const std::string s = new_stream("plain");
  chat(s, "the carpenter builds", 2000);
  chat(s, "a carp swims", 2100);
  forget_index();
  const std::vector<std::string> list{s};
  // Pending: the scan finds "arp" inside both words, newest first.
  EXPECT_EQ(found("arp", list), (std::vector<std::string>{"a carp swims", "the carpenter builds"}));
  EXPECT_EQ(found("CARP swims!", list), (std::vector<std::string>{"a carp swims"}));
  EXPECT_TRUE(found("?!.", list).empty());
  EXPECT_TRUE(found("carp", {}).empty()) << "an empty list is no list of every stream";
  std::string upper = s;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(found("carp", {upper}).empty());

  while (ok(find::search_index(*engine, find::kSearchBatch)) != 0) {
  }
  // Complete: the index needs a word that begins with the term.
  EXPECT_TRUE(found("arp", list).empty());
  EXPECT_EQ(found("carp", list), (std::vector<std::string>{"a carp swims", "the carpenter builds"}));
  EXPECT_TRUE(found("carp", {upper}).empty());
  EXPECT_TRUE(found("carp", {}).empty());
  EXPECT_EQ(found("carp", list, 1).size(), 1u);
}

TEST_F(FindTest, PassesTakeFourHundredAtATimeAndAFailedBatchGoesBack) {
  const std::string s = new_stream("long");  // its meta is the first event
  for (int i = 1; i < 1000; ++i) chat(s, fmt::format("note number{}", i), 2000 + static_cast<std::uint64_t>(i));
  forget_index();
  // A disk that refuses writes: the batch is not indexed and stays pending.
  ASSERT_EQ(sqlite3_exec(engine->store.raw_connection(),
                         "CREATE TEMP TRIGGER refuse BEFORE INSERT ON search_seen BEGIN SELECT RAISE(ABORT, 'disk "
                         "full'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_FALSE(find::search_index(*engine, find::kSearchBatch));
  ASSERT_TRUE(engine->search_backlog);
  EXPECT_EQ(engine->search_backlog->size(), 1000u);
  EXPECT_EQ(found("number999", {s}), (std::vector<std::string>{"note number999"})) << "still scanning";
  ASSERT_EQ(sqlite3_exec(engine->store.raw_connection(), "DROP TRIGGER refuse;", nullptr, nullptr, nullptr), SQLITE_OK);

  EXPECT_EQ(ok(find::search_index(*engine, find::kSearchBatch)), 600u);
  EXPECT_EQ(ok(find::search_index(*engine, find::kSearchBatch)), 200u);
  EXPECT_EQ(ok(find::search_index(*engine, find::kSearchBatch)), 0u);
  EXPECT_EQ(ok(find::search_index(*engine, find::kSearchBatch)), 0u);
  auto hits = ok(find::search_streams(*engine, "number1", {s}, 5));
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].snippet, "note number199") << "the newest words starting with the term";
  EXPECT_EQ(hits[0].kind, "chat");
  EXPECT_EQ(hits[0].stream, s);
  EXPECT_EQ(hits[0].event.size(), 64u);
  EXPECT_GT(hits[0].at_ms, hits[4].at_ms);
}

}  // namespace
}  // namespace cv::core::testing
