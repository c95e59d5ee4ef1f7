// The landing records of the interface's commands: LandPlan with its
// submodule rows and landing check, and LandOutcome, keys in the order the
// page receives them. Pure.
#pragma once

#include "cv/core/landing/land.h"
#include "cv/core/review/status_json.h"
#include "frame/app_handle.h"

namespace cv::desktop {

// Writes one submodule row of a plan. It stands before the LandPlan writer because that function
// calls it for each row.
inline Json to_json(const core::submodules::LandItem& item) {
  Json j = Json::object();
  j["path"] = item.path;
  j["commit"] = item.commit;
  j["target"] = item.target;
  j["state"] = item.state;
  j["commits"] = item.commits;
  j["pushed"] = item.pushed;
  return j;
}

// Keys are assigned one by one in the order the page receives them, so a new field belongs at its
// place in that order. Optional values are written as null and their keys are never dropped.
inline Json to_json(const core::land::LandPlan& p) {
  Json j = Json::object();
  j["ready"] = p.ready;
  j["blockers"] = p.blockers;
  j["branch"] = p.branch;
  j["target"] = p.target;
  j["remote"] = p.remote;
  j["targetBranch"] = p.target_branch;
  j["local"] = p.local;
  j["head"] = p.head;
  j["commits"] = p.commits;
  j["behind"] = p.behind;
  j["onBranch"] = p.on_branch;
  j["checkoutOn"] = p.checkout_on;
  j["dirty"] = p.dirty;
  // A plan without submodules gives an empty array here, not null.
  Json rows = Json::array();
  for (const auto& row : p.submodules) rows.push_back(to_json(row));
  j["submodules"] = std::move(rows);
  j["byAgent"] = p.by_agent;
  j["skill"] = p.skill ? Json(*p.skill) : Json(nullptr);
  // The landing check is written by the review status's own writer. Wrapping its result in Json
  // gives both arms of the conditional the same type.
  j["landing"] = p.landing ? Json(core::review::direct_json(*p.landing)) : Json(nullptr);
  j["unreviewed"] = p.unreviewed;
  j["targetHeld"] = p.target_held ? Json(*p.target_held) : Json(nullptr);
  j["heldIn"] = p.held_in ? Json(*p.held_in) : Json(nullptr);
  j["heldDirty"] = p.held_dirty;
  j["heldInWay"] = p.held_in_way;
  j["heldInWaySaid"] = p.held_in_way_said ? Json(*p.held_in_way_said) : Json(nullptr);
  j["rebaseStopped"] = p.rebase_stopped;
  j["refusedPush"] = p.refused_push ? Json(*p.refused_push) : Json(nullptr);
  j["landRefused"] = p.land_refused ? Json(*p.land_refused) : Json(nullptr);
  j["cutShort"] = p.cut_short ? Json(*p.cut_short) : Json(nullptr);
  return j;
}

inline Json to_json(const core::land::LandOutcome& o) {
  Json j = Json::object();
  j["landed"] = o.landed;
  j["target"] = o.target;
  j["switched"] = o.switched;
  // As in the plan, stays is null when it holds no value, so the key is present either way.
  j["stays"] = o.stays ? Json(*o.stays) : Json(nullptr);
  j["again"] = o.again;
  return j;
}

}  // namespace cv::desktop
