// The notices of a stream over a real store: gathered under the engine lock
// from the shown list, each new event once.
#include <gtest/gtest.h>

#include "../engine/engine_fixture.h"
#include "cv/core/timeline/notices.h"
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

}  // namespace
}  // namespace cv::core::testing
