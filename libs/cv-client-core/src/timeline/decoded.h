// The step every renderer starts with: decode the payload as the kind's
// record; a payload that does not decode gives no entry.
#pragma once

#include <optional>
#include <utility>

#include "cv/core/timeline/render.h"
#include "cv/model/payload.h"

namespace cv::core::render {

template <class R, class Build>
std::optional<TimelineEntry> decoded(model::ByteView payload, Build&& build) {
  auto record = model::event::decode_payload<R>(payload);
  if (!record) return std::nullopt;
  return std::forward<Build>(build)(std::move(record).value());
}

// The least entry of a kind whose words are not made yet: an empty entry
// for every payload that decodes.
template <class R>
std::optional<TimelineEntry> bare(model::ByteView payload) {
  return decoded<R>(payload, [](R&&) { return TimelineEntry{}; });
}

// The least entry of a record that names its turn: the turn alone, so the
// event still sits in its turn and is marked with it when the turn is undone.
template <class R>
std::optional<TimelineEntry> in_turn(model::ByteView payload) {
  return decoded<R>(payload, [](R&& r) {
    TimelineEntry e;
    e.turn = std::move(r.turn_id);
    return e;
  });
}

}  // namespace cv::core::render
