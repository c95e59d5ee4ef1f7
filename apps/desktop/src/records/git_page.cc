#include "records/git_page.h"

#include "records/write.h"

namespace cv::desktop {

Result<core::git::AmendPlan, std::string> ArgReader<core::git::AmendPlan>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "AmendPlan"));
  core::git::AmendPlan plan;
  CV_TRY_ASSIGN(plan.add, f.nullable<std::vector<std::string>>("add"));
  CV_TRY_ASSIGN(plan.message, f.nullable<std::string>("message"));
  CV_TRY_ASSIGN(auto take_out, f.nullable<std::vector<std::string>>("takeOut"));
  plan.take_out = std::move(take_out).value_or(std::vector<std::string>{});
  return plan;
}

Result<core::git::RepoPaths, std::string> ArgReader<core::git::RepoPaths>::read(const Json& v) {
  CV_TRY_ASSIGN(RecordFields f, RecordFields::open(v, "RepoPaths"));
  CV_TRY_ASSIGN(auto submodule, f.get<std::string>("submodule"));
  CV_TRY_ASSIGN(auto paths, f.get<std::vector<std::string>>("paths"));
  CV_TRY(f.require({"submodule", "paths"}));
  return core::git::RepoPaths{std::move(*submodule), std::move(*paths)};
}

Json to_json(const core::git::Amended& a) { return Json{{"sha", a.sha}, {"was", a.was}}; }

Json to_json(const core::git::RepoCommit& c) {
  return Json{{"submodule", c.submodule}, {"sha", c.sha}, {"branch", or_null(c.branch)}};
}

}  // namespace cv::desktop
