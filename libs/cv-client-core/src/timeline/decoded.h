// The step every renderer starts with: decode the payload as the kind's
// record; a payload that does not decode gives no entry.
#pragma once

#include <optional>
#include <utility>

#include "cv/core/timeline/render.h"
#include "cv/model/payload.h"

namespace cv::core::render {

// An entry's data object, each value moved into its place: the braced
// initializer form copies every value once more and checks its shape first,
// which made a renderer cost several decodes of its payload.
class Fields {
 public:
  Fields& add(const char* key, nlohmann::json value) {
    object_.emplace(key, std::move(value));
    return *this;
  }
  template <class T>
  Fields& add(const char* key, std::optional<T>&& value) {
    return add(key, value ? nlohmann::json(std::move(*value)) : nlohmann::json(nullptr));
  }
  nlohmann::json done() { return nlohmann::json(std::move(object_)); }

 private:
  nlohmann::json::object_t object_;
};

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
