// The records of the project and checkout commands: a started project, the
// place of a new checkout, a stream's project source and a fetched project.
#pragma once

#include "cv/core/projects/checkout.h"
#include "cv/core/projects/projects.h"
#include "frame/app_handle.h"
#include "records/write.h"

namespace cv::desktop {

Json to_json(const core::projects::ProjectView& p);

// ProjectStart: {project, leftOut}.
inline Json project_start_json(const core::projects::ProjectView& project, const std::vector<std::string>& left_out) {
  Json j = Json::object();
  j["project"] = to_json(project);
  j["leftOut"] = left_out;
  return j;
}

inline Json to_json(const core::checkout::CheckoutPlace& p) {
  Json j = Json::object();
  j["suggested"] = p.suggested;
  j["projectsDir"] = p.projects_dir;
  j["remote"] = or_null(p.remote);
  return j;
}

inline Json to_json(const core::checkout::ProjectSource& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["remote"] = or_null(s.remote);
  j["suggested"] = s.suggested;
  j["projectsDir"] = s.projects_dir;
  j["branch"] = or_null(s.branch);
  j["hasCheckout"] = s.has_checkout;
  return j;
}

inline Json to_json(const core::checkout::ProjectFetched& f) {
  Json j = Json::object();
  j["root"] = f.root;
  j["branch"] = or_null(f.branch);
  return j;
}

}  // namespace cv::desktop
