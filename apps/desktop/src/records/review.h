// The review records of the interface's commands: ReviewStatus with its
// nested views, in declaration order, the personal policy's summary and the
// question asked before a check's own command runs by a click. Pure.
#pragma once

#include "cv/core/checks/hand_runs.h"
#include "cv/core/review/personal_policy.h"
#include "cv/core/review/status_json.h"
#include "frame/app_handle.h"

namespace cv::desktop {

inline Json to_json(const core::review::ReviewStatus& status) { return core::review::direct_json(status); }

inline Json to_json(const core::personal::PersonalPolicy& p) {
  Json j = Json::object();
  j["folder"] = p.folder;
  j["exists"] = p.exists;
  j["skills"] = p.skills;
  j["ignored"] = p.ignored;
  return j;
}

inline Json to_json(const core::checks::CommandQuestion& q) {
  auto text = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
  Json source = Json::object();
  source["personal"] = q.source.personal;
  source["file"] = q.source.file;
  source["target"] = text(q.source.target);
  source["commit"] = text(q.source.commit);
  source["subject"] = text(q.source.subject);
  source["author"] = text(q.source.author);
  Json j = Json::object();
  j["check"] = q.check;
  j["command"] = q.command;
  j["source"] = std::move(source);
  j["allowed"] = q.allowed;
  j["changed"] = q.changed;
  j["head"] = q.head.empty() ? Json(nullptr) : Json(q.head);
  j["files"] = q.files;
  j["changedFiles"] = q.changed_files;
  j["content"] = q.content;
  return j;
}

}  // namespace cv::desktop
