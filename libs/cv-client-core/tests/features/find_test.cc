// Searching stored events over a real store: the catch-up's passes over the
// pending list, a failed batch that keeps searches scanning, and what the
// scan finds that the index does not.
#include "cv/core/features/find.h"

#include "cv/core/features/comments.h"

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

// A comment is found by the words its thread shows: not once deleted, and
// after an edit by its new words only, in the scan, in the index built as
// comments were written, after a restart and in an index built anew; an
// edit under another name changes neither the thread nor what is found.
TEST_F(FindTest, CommentsAreFoundByTheWordsTheirThreadsShow) {
  const std::string s = new_stream("reviewed");
  const model::CommentAnchor at{"a.txt", "new", 1, "x", std::nullopt, std::nullopt, std::nullopt};
  auto gone = ok(comments::add_comment(*engine, s, at, "a zebra here", 2000));
  auto kept = ok(comments::add_comment(*engine, s, at, "a giraffe there", 2100));
  ASSERT_TRUE(comments::delete_comment(*engine, s, gone.id, 2200));
  ok(comments::edit_comment(*engine, s, kept.id, "an okapi there", 2300));
  model::Comment theirs = comments::op_payload(kept.id, "edit");
  theirs.body = "a gnu there";
  foreign_record(s, theirs, 2400);
  const std::vector<std::string> list{s};
  auto expect_threads_words = [&](const char* when) {
    EXPECT_TRUE(found("zebra", list).empty()) << when;
    EXPECT_TRUE(found("giraffe", list).empty()) << when;
    EXPECT_TRUE(found("gnu", list).empty()) << when;
    EXPECT_EQ(found("okapi", list), (std::vector<std::string>{"an okapi there"})) << when;
  };
  auto catch_up = [&] {
    while (ok(find::search_index(*engine, find::kSearchBatch)) != 0) {
    }
  };
  reopen();
  expect_threads_words("scanning");
  catch_up();
  expect_threads_words("through the index kept while writing");
  forget_index();
  expect_threads_words("scanning before a new index");
  catch_up();
  expect_threads_words("through an index built anew");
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
