// Shared folds over a stream's events: the redactions of its payloads and the
// views a timeline page shows. Pure; call with the engine lock held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cv/core/event_view.h"
#include "cv/log/stream.h"
#include "cv/model/tool_records.h"

namespace cv::core::lib {

// For each held, decodable Redact among `events`, in the order given, puts
// payload_hash -> record into `out` (a later one replaces an earlier one).
void redactions(const log::Stream& stream, const log::Stream::KindRange& events,
                std::unordered_map<std::string, model::Redact>& out);

// The view an item carries; items of other shapes add their own overload
// beside their type, where the call below finds it.
inline const EventView& view_of(const EventView& view) { return view; }

// The items of a group, held in place or shared.
template <class Group>
const Group& items_of(const Group& group) { return group; }
template <class Group>
const Group& items_of(const std::shared_ptr<Group>& group) { return *group; }

// The views to show: items numbered from 0 across the groups in order; an
// override with a view replaces the item's own, one holding nothing drops it.
template <class Groups, class View>
std::vector<const View*> shown_views(const Groups& groups,
                                     const std::unordered_map<std::uint64_t, std::optional<View>>& overrides) {
  std::vector<const View*> out;
  std::uint64_t n = 0;
  for (const auto& group : groups) {
    for (const auto& item : items_of(group)) {
      auto it = overrides.empty() ? overrides.end() : overrides.find(n);
      if (it == overrides.end()) {
        const View& own = view_of(item);
        out.push_back(&own);
      } else if (it->second) {
        out.push_back(&*it->second);
      }
      ++n;
    }
  }
  return out;
}

}  // namespace cv::core::lib
