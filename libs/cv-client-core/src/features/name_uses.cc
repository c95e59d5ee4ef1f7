#include "cv/core/features/name_uses.h"

#include <algorithm>

#include "cv/git/repo.h"

namespace cv::core::edit {

cv::git::GitResult<std::vector<NameUse>> uses_outside(const std::string& folder, const std::string& name,
                                                      const std::vector<std::string>& except) {
  if (name.empty()) return std::vector<NameUse>{};
  CV_TRY_ASSIGN(auto repo, cv::git::Repo::open(folder));
  CV_TRY_ASSIGN(auto counts, repo.grep_count(name));
  std::vector<NameUse> out;
  for (auto& [path, count] : counts) {
    if (std::find(except.begin(), except.end(), path) != except.end()) continue;
    out.push_back(NameUse{std::move(path), count});
  }
  std::stable_sort(out.begin(), out.end(), [](const NameUse& a, const NameUse& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.path < b.path;
  });
  return out;
}

}  // namespace cv::core::edit
