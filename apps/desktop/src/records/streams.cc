/*
 * Writes timeline events in two forms: the full record, and a shorter outline that leaves out what
 * does not apply. A stream page uses both, the full form for events and the outline for earlier.
 */
#include "records/streams.h"

#include "records/write.h"

namespace cv::desktop {

Json to_json(const TimelineEvent& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["kind"] = e.kind;
  j["author"] = e.author;
  j["device"] = e.device;
  j["seq"] = e.seq;
  j["wallMs"] = e.wall_ms;
  j["text"] = or_null(e.text);
  j["detail"] = or_null(e.detail);
  j["turn"] = or_null(e.turn);
  j["block"] = or_null(e.block);
  j["context"] = or_null(e.context);
  j["reverted"] = e.reverted;
  j["withheld"] = e.withheld;
  j["dropped"] = e.dropped;
  j["data"] = e.data;
  // Only for old work under a handle someone else wears now.
  if (!e.author_was.is_null()) j["authorWas"] = e.author_was;
  return j;
}

Json to_json(const std::vector<TimelineEvent>& list) {
  return list_of(list, [](const TimelineEvent& e) { return to_json(e); });
}

Json event_view(const TimelineEvent& e) {
  Json j = Json::object();
  j["kind"] = e.kind;
  j["wallMs"] = e.wall_ms;
  // Text is kept for these three kinds only: a prompt with text "hi" keeps it, while an event of
  // another kind loses its text in the outline.
  if (e.text && (e.kind == "prompt" || e.kind == "stream_meta" || e.kind == "file_change")) j["text"] = *e.text;
  if (e.detail && e.kind == "detour") j["detail"] = *e.detail;
  if (e.turn) j["turn"] = *e.turn;
  if (!e.data.is_null()) j["data"] = e.data;
  if (e.reverted) j["reverted"] = true;
  if (e.withheld) j["withheld"] = true;
  return j;
}

Json to_json(const StreamPage& page) {
  Json j = Json::object();
  j["events"] = to_json(page.events);
  // Null means that no outline was sent, while [] means that there are no earlier events.
  if (page.earlier) {
    j["earlier"] = list_of(*page.earlier, event_view);
  } else {
    j["earlier"] = nullptr;
  }
  j["earlierKey"] = page.earlier_key;
  j["from"] = page.from;
  j["total"] = page.total;
  return j;
}

}  // namespace cv::desktop
