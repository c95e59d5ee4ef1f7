/*
 * Turns review views into JSON objects, with one builder template per view and status_json putting
 * a whole ReviewStatus together from them. The builders take the JSON type as J, so the ordered
 * and plain entry points at the end share keys and values. An absent optional is mostly written as
 * null, while a few keys are left out when there is nothing to carry.
 */
#include "cv/core/review/status_json.h"

namespace cv::core::review {

namespace {

// One writer serves both forms: the JSON type decides the member order.
template <class J, class T>
J opt(const std::optional<T>& v) {
  // Both arms are spelled as J so that the conditional has one type. A missing value becomes JSON
  // null and its key stays in the object.
  return v ? J(*v) : J(nullptr);
}

template <class J>
J head_json(const HeadView& h) {
  J j = J::object();
  j["branch"] = h.branch;
  j["target"] = h.target;
  j["head"] = h.head;
  j["base"] = h.base;
  j["fingerprint"] = h.fingerprint;
  j["hasPolicy"] = h.has_policy;
  j["personalPolicy"] = h.personal_policy;
  j["atMs"] = h.at_ms;
  return j;
}

template <class J>
J worn_json(const WornBefore& w) {
  J j = J::object();
  j["id"] = w.then.id;
  j["name"] = w.then.name;
  j["email"] = w.then.email;
  // The test is on the id, not the name: an empty id gives null, while a set id with an empty name
  // gives an empty string.
  j["nowName"] = w.now.id.empty() ? J(nullptr) : J(w.now.name);
  // Written only as true, so a reader has to take a missing key as false.
  if (w.mine) j["mine"] = true;
  return j;
}

template <class J>
J review_json(const ReviewView& r) {
  J j = J::object();
  j["by"] = r.by;
  j["verdict"] = r.verdict;
  j["current"] = r.current;
  j["onServer"] = r.on_server;
  j["note"] = opt<J>(r.note);
  j["head"] = r.head;
  j["atMs"] = r.at_ms;
  // Only for a verdict under a handle someone else wears now.
  if (r.by_was) j["byWas"] = worn_json<J>(*r.by_was);
  return j;
}

template <class J>
J check_json(const CheckView& c) {
  J j = J::object();
  j["name"] = c.name;
  j["skill"] = opt<J>(c.skill);
  j["run"] = c.run;
  j["required"] = c.required;
  j["fix"] = c.fix;
  j["state"] = c.state;
  j["summary"] = opt<J>(c.summary);
  j["url"] = opt<J>(c.url);
  j["atMs"] = opt<J>(c.at_ms);
  j["recheckMs"] = opt<J>(c.recheck_ms);
  j["turn"] = opt<J>(c.turn);
  j["needsAuthor"] = c.needs_author;
  return j;
}

template <class J>
J gate_json(const GateView& g) {
  J j = J::object();
  j["id"] = g.id;
  j["label"] = g.label;
  j["state"] = g.state;
  j["detail"] = opt<J>(g.detail);
  return j;
}

template <class J>
J queue_json(const QueueView& q) {
  J j = J::object();
  j["state"] = q.state;
  j["target"] = q.target;
  j["head"] = q.head;
  j["candidate"] = opt<J>(q.candidate);
  j["base"] = opt<J>(q.base);
  j["after"] = opt<J>(q.after);
  j["branch"] = opt<J>(q.branch);
  j["atMs"] = q.at_ms;
  return j;
}

template <class J>
J intent_json(const LandIntentView& l) {
  J j = J::object();
  j["state"] = l.state;
  j["target"] = l.target;
  j["queue"] = l.queue;
  j["switchAfter"] = l.switch_after;
  j["reason"] = opt<J>(l.reason);
  j["sinceMs"] = l.since_ms;
  j["by"] = l.by;
  j["note"] = opt<J>(l.note);
  return j;
}

// J appears in no parameter and has to be named at the call, while T and F are deduced. The items
// keep the order of the vector.
template <class J, class T, class F>
J list_json(const std::vector<T>& items, F f) {
  // Starting from an explicit array makes an empty vector come out as [] and not as null.
  J a = J::array();
  for (const auto& i : items) a.push_back(f(i));
  return a;
}

// Like opt, but for a value that needs its own builder; f runs only when there is a value, so it
// never has to deal with an absent one.
template <class J, class T, class F>
J opt_json(const std::optional<T>& v, F f) {
  return v ? f(*v) : J(nullptr);
}

template <class J>
J status_json(const ReviewStatus& s) {
  J j = J::object();
  j["head"] = opt_json<J>(s.head, head_json<J>);
  j["author"] = opt<J>(s.author);
  j["policyError"] = opt<J>(s.policy_error);
  j["approvalsNeeded"] = s.approvals_needed;
  j["reviews"] = list_json<J>(s.reviews, review_json<J>);
  j["unresolvedComments"] = s.unresolved_comments;
  j["checks"] = list_json<J>(s.checks, check_json<J>);
  j["gates"] = list_json<J>(s.gates, gate_json<J>);
  j["ready"] = s.ready;
  j["inReview"] = s.in_review;
  j["usesQueue"] = s.uses_queue;
  j["queue"] = opt_json<J>(s.queue, queue_json<J>);
  j["leftQueue"] = opt<J>(s.left_queue);
  j["landsByAgent"] = s.lands_by_agent;
  j["landSkill"] = opt<J>(s.land_skill);
  // The landing and the resolution go through the same builder as the entries of "checks", so a
  // key added to check_json shows up in all three places.
  j["landing"] = opt_json<J>(s.landing, check_json<J>);
  j["resolution"] = opt_json<J>(s.resolution, check_json<J>);
  j["resolutionWaiting"] = opt<J>(s.resolution_waiting);
  j["landIntent"] = opt_json<J>(s.land_intent, intent_json<J>);
  // Only when there is something to tell: the record's other keys stand as
  // they always have.
  if (s.access_lost) j["accessLost"] = *s.access_lost;
  // Tested for presence and then dereferenced, so this key never holds null, unlike the fields
  // written through opt.
  if (s.land_refused) j["landRefused"] = *s.land_refused;
  if (s.server_events_refused) j["serverEventsRefused"] = *s.server_events_refused;
  // Emptiness stands for absence here, so an empty value drops the key.
  if (!s.rebase_stopped.empty()) j["rebaseStopped"] = s.rebase_stopped;
  return j;
}

}  // namespace

nlohmann::ordered_json direct_json(const ReviewStatus& status) { return status_json<nlohmann::ordered_json>(status); }
// nlohmann::json sorts members by key, so moving an assignment in a builder changes the text of
// direct_json but not of this form.
nlohmann::json value_json(const ReviewStatus& status) { return status_json<nlohmann::json>(status); }
nlohmann::ordered_json direct_json(const CheckView& check) { return check_json<nlohmann::ordered_json>(check); }
nlohmann::ordered_json direct_json(const GateView& gate) { return gate_json<nlohmann::ordered_json>(gate); }
nlohmann::ordered_json direct_json(const WornBefore& worn) { return worn_json<nlohmann::ordered_json>(worn); }
nlohmann::json value_json(const WornBefore& worn) { return worn_json<nlohmann::json>(worn); }

}  // namespace cv::core::review
