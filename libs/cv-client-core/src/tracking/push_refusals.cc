#include "cv/core/tracking/push_refusals.h"

#include <map>
#include <mutex>
#include <utility>

namespace cv::core::git {
namespace {

std::mutex refusals_lock;
std::map<std::pair<std::string, std::string>, std::string> refusals;

// The same checkout however its folder was written.
std::pair<std::string, std::string> key(const std::filesystem::path& checkout, const std::string& branch) {
  std::error_code ec;
  auto folder = std::filesystem::weakly_canonical(checkout, ec);
  return {(ec ? checkout : folder).string(), branch};
}

}  // namespace

void note_push_refused(const std::filesystem::path& checkout, const std::string& branch, std::string said) {
  auto k = key(checkout, branch);
  std::lock_guard held(refusals_lock);
  refusals[std::move(k)] = std::move(said);
}

void note_pushed(const std::filesystem::path& checkout, const std::string& branch) {
  auto k = key(checkout, branch);
  std::lock_guard held(refusals_lock);
  refusals.erase(k);
}

std::optional<std::string> push_refused(const std::filesystem::path& checkout, const std::string& branch) {
  auto k = key(checkout, branch);
  std::lock_guard held(refusals_lock);
  auto it = refusals.find(k);
  if (it == refusals.end()) return std::nullopt;
  return it->second;
}

}  // namespace cv::core::git
