/*
 * Writes stream and timeline records as JSON objects. The to_json forms give each key a value,
 * null through or_null when absent, and lists go item by item through list_of; event_view leaves
 * keys out instead. A StreamPage uses both: its events in full, its outline in the reduced form.
 */
#include "records_streams.h"

namespace cv::desktop {
namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <class T>
Json list_of(const std::vector<T>& items) {
  // Starting from an array makes an empty list come out as an empty array, not null.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

Json to_json(const StreamWait& w) {
  Json j = Json::object();
  j["kind"] = w.kind;
  j["count"] = w.count;
  j["detail"] = or_null(w.detail);
  return j;
}

Json to_json(const StreamSummary& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["title"] = s.title;
  j["project"] = or_null(s.project);
  j["repo"] = or_null(s.repo);
  j["eventCount"] = s.event_count;
  j["updatedMs"] = s.updated_ms;
  j["own"] = s.own;
  j["branch"] = or_null(s.branch);
  j["target"] = or_null(s.target);
  j["landed"] = s.landed;
  j["landWhenReady"] = s.land_when_ready;
  j["branchGone"] = s.branch_gone;
  j["hidden"] = s.hidden;
  j["review"] = or_null(s.review);
  j["checkout"] = or_null(s.checkout);
  j["lastResultMs"] = or_null(s.last_result_ms);
  j["lastPeerMs"] = or_null(s.last_peer_ms);
  j["createdMs"] = s.created_ms;
  j["continues"] = or_null(s.continues);
  j["steps"] = s.steps;
  j["earlier"] = s.earlier;
  j["unlinked"] = s.unlinked;
  j["waits"] = list_of(s.waits);
  return j;
}

Json to_json(const std::vector<StreamSummary>& list) { return list_of(list); }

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
  return j;
}

Json to_json(const std::vector<TimelineEvent>& list) { return list_of(list); }

// Kind and time are the only keys sure to be there: a gate_result with no turn, data or marks
// gives just those two. Text is kept for three kinds and detail for detours, and readers must take
// a missing mark as false. The id and the dropped mark are not carried over at all.
Json event_view(const TimelineEvent& e) {
  Json j = Json::object();
  j["kind"] = e.kind;
  j["wallMs"] = e.wall_ms;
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
  if (page.earlier) {
    Json views = Json::array();
    for (const auto& e : *page.earlier) views.push_back(event_view(e));
    j["earlier"] = std::move(views);
  } else {
    // Null tells the caller that its known outline still holds; an empty array means no landmark
    // precedes the page.
    j["earlier"] = nullptr;
  }
  j["earlierKey"] = page.earlier_key;
  j["from"] = page.from;
  j["total"] = page.total;
  return j;
}

}  // namespace cv::desktop
