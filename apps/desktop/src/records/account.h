// The argument record of the team's account listing: TeamQuery (team_accounts),
// read by an ArgReader specialisation. Pure; any thread.
#pragma once

#include "cv/core/account/account.h"
#include "frame/args.h"

namespace cv::desktop {

template <>
struct ArgReader<core::account::TeamQuery> {
  static Result<core::account::TeamQuery, std::string> read(const Json& v);
};

}  // namespace cv::desktop
