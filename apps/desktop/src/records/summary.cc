/*
 * Writes the engine's stream summaries as JSON, with each wait as a nested record. Optional values
 * become null, so a reader can rely on the keys being there, with elsewhere as the exception.
 */
#include "records/summary.h"

#include "records/write.h"

namespace cv::desktop {

Json to_json(const core::Wait& w) {
  Json j = Json::object();
  j["kind"] = w.kind;
  j["count"] = w.count;
  j["detail"] = or_null(w.detail);
  return j;
}

Json to_json(const core::StreamSummary& s) {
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
  j["waits"] = list_of(s.waits, [](const core::Wait& w) { return to_json(w); });
  j["landedMs"] = or_null(s.landed_ms);
  // Left out when absent, unlike the other optional values here, so a reader has to test for the
  // key and not for null.
  if (s.elsewhere) j["elsewhere"] = *s.elsewhere;
  return j;
}

// Keeps the order of the given list, and an empty one gives [].
Json to_json(const std::vector<core::StreamSummary>& list) {
  return list_of(list, [](const core::StreamSummary& s) { return to_json(s); });
}

}  // namespace cv::desktop
