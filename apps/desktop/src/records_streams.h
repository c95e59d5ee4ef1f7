// The stream and timeline records the commands answer: StreamSummary (one
// line of the stream list, with its StreamWait list), TimelineEvent (one shown
// event), EventView (an event reduced for a page's outline) and StreamPage
// (the answer of stream_page). Written with every key, in order, null for an
// absent value. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.h"

namespace cv::desktop {

// What a stream waits for from the user: "landing", "questions", "reply",
// "feedback" or "review".
struct StreamWait {
  std::string kind;
  std::uint64_t count = 0;
  std::optional<std::string> detail;
};

struct StreamSummary {
  std::string id;
  std::string title;
  std::optional<std::string> project;
  std::optional<std::string> repo;
  std::uint64_t event_count = 0;
  std::uint64_t updated_ms = 0;
  bool own = true;
  std::optional<std::string> branch;
  std::optional<std::string> target;
  bool landed = false;
  bool land_when_ready = false;
  bool branch_gone = false;
  bool hidden = false;
  std::optional<std::string> review;
  std::optional<std::string> checkout;
  std::optional<std::uint64_t> last_result_ms;
  std::optional<std::uint64_t> last_peer_ms;
  std::uint64_t created_ms = 0;
  std::optional<std::string> continues;
  std::vector<std::string> steps;
  bool earlier = false;
  std::vector<std::string> unlinked;
  std::vector<StreamWait> waits;
};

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

Json to_json(const StreamWait& w);
Json to_json(const StreamSummary& s);
Json to_json(const std::vector<StreamSummary>& list);
Json to_json(const TimelineEvent& e);
Json to_json(const std::vector<TimelineEvent>& list);
// The outline form of an event: keys that do not apply are left out.
Json event_view(const TimelineEvent& e);
Json to_json(const StreamPage& page);

}  // namespace cv::desktop
