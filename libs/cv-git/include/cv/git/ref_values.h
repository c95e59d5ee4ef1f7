// Several refs read in one git run, for callers that look at many refs of
// one repository at once (the snapshot mirror).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cv/git/repo.h"

namespace cv::git {

// The object ids of those of the full ref names `refs` that exist
// ("for-each-ref"); a missing ref is left out.
GitResult<std::map<std::string, Oid>> ref_values(const Repo& repo, const std::vector<std::string>& refs);

}  // namespace cv::git
