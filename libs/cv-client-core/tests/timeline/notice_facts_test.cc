// The notices of a stream over a real store: gathered under the engine lock
// from the shown list, each new event once.
#include <gtest/gtest.h>

#include "../engine/engine_fixture.h"
#include "cv/core/sync/exchange.h"
#include "cv/core/timeline/notices.h"
#include "cv/log/id.h"
#include "cv/core/timeline/render.h"
#include "cv/model/records.h"

namespace cv::core::testing {
namespace {

class NoticeFactsTest : public EngineTest {
 protected:
  platform::NamedMutex lock{"engine lock"};
  notices::NoticeMemory memory;
  model::TxnId txn = new_txn();

  void SetUp() override {
    EngineTest::SetUp();
    engine->services.renderer = std::make_shared<render::TimelineRenderer>();
  }
  std::vector<notices::Notice> notify(const std::string& stream) {
    auto r = notices::notify(memory, lock, *engine, stream);
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(r).value() : std::vector<notices::Notice>{};
  }
  void end_turn(const std::string& stream, const std::string& turn, const std::string& reason, std::uint64_t at) {
    model::TurnEnd end;
    end.turn_id = turn;
    end.stop_reason = reason;
    ASSERT_TRUE(engine->seal(stream, end, txn, at));
  }
};

TEST_F(NoticeFactsTest, AFinishedOwnTurnGivesOneNoticeAndNothingNewGivesNone) {
  const std::string s = new_stream("Parser work", 1000);
  memory = notices::start_memory(engine->list_streams(), 1000);
  EXPECT_TRUE(notify(s).empty());  // its facts were there before

  end_turn(s, "t1", "end_turn", 2000);
  auto first = notify(s);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].stream, s);
  EXPECT_EQ(first[0].kind, "agent");
  EXPECT_EQ(first[0].title, "Your agent finished: Parser work");
  EXPECT_TRUE(notify(s).empty());

  end_turn(s, "t2", "cancelled", 3000);
  EXPECT_TRUE(notify(s).empty());
  // A stream the list does not hold gives nothing, not an error.
  EXPECT_TRUE(notify("0190a000-0000-7000-8000-00000000abcd").empty());
}

class AsksForReview : public Reviews {
 public:
  std::optional<std::string> review_word(const log::Stream&, std::string_view, const review::HandleHistory&) const override { return "needs_you"; }
};

// A colleague's stream that asks for this user's review names its author as
// the events do, not by the account id its StreamMeta records as owner.
TEST_F(NoticeFactsTest, AReviewAskNamesTheAuthorByName) {
  const std::string s = id::to_text(id::new_v7());
  ASSERT_TRUE(sync_exchange::follow_stream(*engine, s));
  memory = notices::start_memory(engine->list_streams(), 1000);
  engine->services.reviews = std::make_shared<AsksForReview>();
  foreign_record(s, model::StreamMeta{.title = "Their work", .owner = "acct-7f3a"}, 2000, other_device(), "ann");
  auto asked = notify(s);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, "reviewing");
  EXPECT_EQ(asked[0].title, "ann asks you to review Their work");
}

}  // namespace
}  // namespace cv::core::testing
