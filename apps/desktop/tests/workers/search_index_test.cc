// The search index's catch-up over a real store whose index lost its rows:
// batches from the end of the pending list, the count still pending, the
// words found afterwards, and the thread's end.
#include <string>
#include <vector>

#include <fmt/format.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "support/engine_fixture.h"
#include "support/temp_dir.h"
#include "workers/search_index.h"

namespace cv::desktop {
namespace {

class SearchIndexTest : public ::testing::Test {
 protected:
  // Three streams of a title and three chat messages each, stored and then
  // taken out of the index, as a store from before the index would be.
  void SetUp() override {
    {
      auto hold = open();
      auto engine = hold->locked();
      for (int s = 0; s < 3; ++s) {
        auto made = engine->insert_stream(fmt::format("stream {}", s), std::nullopt, std::nullopt, std::nullopt, 1);
        ASSERT_TRUE(made) << made.error().text();
        for (int m = 0; m < 3; ++m) {
          ASSERT_TRUE(engine->post_chat(made->id, fmt::format("word{}x{}", s, m), 10 + m));
        }
      }
      ASSERT_EQ(sqlite3_exec(engine->store.raw_connection(), "DELETE FROM search_seen; DELETE FROM search;",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    hold_ = open();
  }

  std::shared_ptr<EngineHold> open() { return open_test_engine(dir_.path()); }

  std::size_t hits(const std::string& word) {
    auto engine = hold_->locked();
    std::vector<std::string> terms{word};
    auto found = engine->store.search(terms, std::nullopt, 50);
    EXPECT_TRUE(found);
    return found ? found->size() : 0;
  }

  TempDir dir_;
  std::shared_ptr<EngineHold> hold_;
};

TEST_F(SearchIndexTest, PassesTakeBatchesFromTheEndUntilNothingIsPending) {
  auto engine = hold_->locked();
  ASSERT_TRUE(engine->store.search_available());
  EXPECT_FALSE(engine->search_backlog);
  auto all = find::unindexed_events(engine->streams, store::EventIdSet{});
  ASSERT_EQ(all.size(), 12u);

  auto first = find::search_index(*engine, 5);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, 7u);
  auto seen = engine->store.indexed_events();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->size(), 5u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(seen->contains(all[i].second), i >= 7) << i;
  // The pending list is made once: an event sealed now is indexed by its
  // sealing, not by a pass.
  auto late = engine->post_chat(all.front().first.to_text(), "lateword", 99);
  ASSERT_TRUE(late);
  EXPECT_EQ(engine->search_backlog->size(), 7u);

  EXPECT_EQ(*find::search_index(*engine, 5), 2u);
  EXPECT_EQ(*find::search_index(*engine, 5), 0u);
  EXPECT_EQ(*find::search_index(*engine, 5), 0u);
  EXPECT_EQ(engine->store.indexed_events()->size(), 13u);
}

TEST_F(SearchIndexTest, AStreamForgottenMeanwhileIsLeftOutAndTheRestIsFound) {
  {
    auto engine = hold_->locked();
    ASSERT_EQ(*find::search_index(*engine, 1), 11u);
    // The stream with the lowest id sits at the start of the list.
    engine->streams.erase(engine->streams.begin());
  }
  search_index_loop(hold_, std::chrono::milliseconds(0));
  // Six chat messages of the two streams still held.
  EXPECT_EQ(hits("word"), 6u);
  auto engine = hold_->locked();
  EXPECT_EQ(engine->search_backlog->size(), 0u);
  EXPECT_EQ(engine->store.indexed_events()->size(), 8u);
}

TEST_F(SearchIndexTest, TheThreadIndexesEveryHeldEventAndEnds) {
  EXPECT_EQ(hits("word2x1"), 0u);
  search_index_loop(hold_, std::chrono::milliseconds(0));
  for (int s = 0; s < 3; ++s) {
    for (int m = 0; m < 3; ++m) EXPECT_EQ(hits(fmt::format("word{}x{}", s, m)), 1u) << s << " " << m;
  }
  EXPECT_EQ(hits("stream"), 3u);
  // A later run finds the index complete at its first pass.
  hold_.reset();
  hold_ = open();
  auto engine = hold_->locked();
  EXPECT_EQ(*find::search_index(*engine, find::kSearchBatch), 0u);
  EXPECT_TRUE(engine->search_backlog->empty());
}

}  // namespace
}  // namespace cv::desktop
