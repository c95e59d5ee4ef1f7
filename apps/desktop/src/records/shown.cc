/*
 * Converts the engine's timeline views into the records that the commands write, and the page
 * query the other way. Views are taken by value and their strings moved out, so a caller that is
 * done with a view should move it in.
 */
#include "records/shown.h"

namespace cv::desktop {

TimelineEvent timeline_event(core::EventView v, bool dropped) {
  TimelineEvent e;
  e.id = std::move(v.id);
  e.kind = std::move(v.kind);
  e.author = std::move(v.author);
  e.device = std::move(v.device);
  e.seq = v.device_seq;
  e.wall_ms = v.wall_ms;
  e.text = std::move(v.text);
  e.detail = std::move(v.detail);
  e.turn = std::move(v.turn);
  e.block = v.block;
  e.context = std::move(v.context);
  e.reverted = v.reverted;
  e.withheld = v.withheld;
  // The engine names the turn by the event's transaction exactly when the
  // payload of a turn's event was not kept.
  e.dropped = dropped || v.turn_is_txn;
  // Without details, data stays a null Json, which the writers test for.
  if (v.data) e.data = Json(std::move(*v.data));
  if (v.author_was) e.author_was = Json(std::move(*v.author_was));
  return e;
}

std::vector<TimelineEvent> timeline_events(std::vector<core::EventView> views) {
  std::vector<TimelineEvent> out;
  out.reserve(views.size());
  for (auto& v : views) out.push_back(timeline_event(std::move(v)));
  return out;
}

StreamPage timeline_page(core::shown::StreamPage page) {
  StreamPage out;
  out.events = timeline_events(std::move(page.events));
  // An absent outline stays absent, distinct from an outline with no events.
  if (page.earlier) out.earlier = timeline_events(std::move(*page.earlier));
  out.earlier_key = std::move(page.earlier_key);
  out.from = page.from;
  out.total = page.total;
  return out;
}

// Filled by position, so the order must match the members of the engine's PageQuery.
core::shown::PageQuery shown_query(const PageQuery& query) {
  return {query.since, query.turn, query.earlier, query.count, query.known};
}

}  // namespace cv::desktop
