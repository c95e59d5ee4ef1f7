/*
 * Checks that turn_summaries turns a stream's annotations into a map from target to text, in which
 * the last readable one for a target wins.
 */
#include "cv/core/background/turn_summaries.h"

#include <gtest/gtest.h>

#include "../../../cv-store-sqlite/tests/store_fixture.h"
#include "cv/model/payload.h"
#include "cv/model/stream_records.h"

namespace cv::core::summarizer {
namespace {

using store::testing::Sealer;

TEST(TurnSummaries, LaterAnnotationsReplaceEarlierOnesAndBadOnesArePassedOver) {
  Sealer s(store::testing::stream_id(1), model::DeviceId::from_bytes(model::Uuid{2}));
  auto note = [](std::string target, std::string text) {
    return model::event::encode_payload(model::Annotation{std::move(target), std::move(text), "m"});
  };
  s.next(model::KnownKind::Annotation, note("turn:a", "first"));
  s.next(model::KnownKind::Annotation, note("turn:b", "other"));
  // Placed between the two notes for turn:a on purpose: if reading stopped at this payload,
  // "first" would remain as the summary.
  s.next(model::KnownKind::Annotation, store::testing::bytes_of("not cbor"));
  s.next(model::KnownKind::Annotation, note("turn:a", "second"));
  EXPECT_EQ(turn_summaries(s.log), (std::map<std::string, std::string>{{"turn:a", "second"}, {"turn:b", "other"}}));
  EXPECT_TRUE(turn_summaries(log::Stream(store::testing::stream_id(3))).empty());
}

}  // namespace
}  // namespace cv::core::summarizer
