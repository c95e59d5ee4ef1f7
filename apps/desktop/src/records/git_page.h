// The records of the Git page's commit commands: the amend plan and the
// per-repository selections it reads, the amend and commit results it
// writes. Readers are ArgReader specialisations; writers are pure.
#pragma once

#include "cv/core/tracking/branch_actions.h"
#include "cv/core/tracking/change_actions.h"
#include "cv/core/tracking/commits.h"
#include "frame/args.h"

namespace cv::desktop {

template <>
struct ArgReader<core::git::AmendPlan> {
  static Result<core::git::AmendPlan, std::string> read(const Json& v);
};
template <>
struct ArgReader<core::git::RepoPaths> {
  static Result<core::git::RepoPaths, std::string> read(const Json& v);
};

// Object form {"kind": ..., fields} or array form [kind, fields in order].
template <>
struct ArgReader<core::git::GitChange> {
  static Result<core::git::GitChange, std::string> read(const Json& v);
};
template <>
struct ArgReader<core::git::GitUndo> {
  static Result<core::git::GitUndo, std::string> read(const Json& v);
};

Json to_json(const core::git::Amended& a);
Json to_json(const core::git::SubmoduleBranch& b);
Json to_json(const core::git::GitChangeResult& r);
Json to_json(const core::git::RepoCommit& c);

}  // namespace cv::desktop
