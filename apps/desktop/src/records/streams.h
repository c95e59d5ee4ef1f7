// The timeline records the commands answer: TimelineEvent (one shown
// event), EventView (an event reduced for a page's outline) and StreamPage
// (the answer of stream_page). Written with every key, in order, null for an
// absent value. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/app_handle.h"

namespace cv::desktop {

struct TimelineEvent {
  std::string id;
  std::string kind;
  std::string author;
  std::string device;
  std::uint64_t seq = 0;
  std::uint64_t wall_ms = 0;
  std::optional<std::string> text;
  std::optional<std::string> detail;
  std::optional<std::string> turn;
  std::optional<std::uint32_t> block;
  std::optional<std::string> context;
  bool reverted = false;
  bool withheld = false;
  bool dropped = false;
  Json data;  // null when the event has no details
  Json author_was;  // null unless someone else wears `author` now
};

// One page of a stream's shown events: `events` from index `from` to the
// end, the outline of the events before it (none when the caller's known key
// matches `earlier_key`), and the count of all shown events.
struct StreamPage {
  std::vector<TimelineEvent> events;
  std::optional<std::vector<TimelineEvent>> earlier;
  std::string earlier_key;
  std::uint64_t from = 0;
  std::uint64_t total = 0;
};

Json to_json(const TimelineEvent& e);
Json to_json(const std::vector<TimelineEvent>& list);
// The outline form of an event: keys that do not apply are left out.
Json event_view(const TimelineEvent& e);
Json to_json(const StreamPage& page);

}  // namespace cv::desktop
