// The agents a stream can choose.
#include "cv/agent/catalog/catalog.h"
#include "cv/core/agent/agent_engine.h"

namespace cv::core::agent {

std::vector<cv::agent::AgentSummary> AgentLauncher::readiness() { return cv::agent::client::readiness(); }

std::vector<cv::agent::AgentSummary> CatalogLauncher::readiness() {
  std::optional<std::filesystem::path> catalog;
  {
    std::lock_guard<std::mutex> l(lock_);
    catalog = catalog_;
  }
  if (catalog) return cv::agent::catalog::readiness_for(*catalog);
  return cv::agent::client::readiness();
}

std::vector<cv::agent::AgentSummary> AgentEngine::known_agents() {
  if (test_mode_) return {{"fake", "Test agent", "built-in", true, std::nullopt}};
  if (launcher_) return launcher_->readiness();
  return cv::agent::client::readiness();
}

}  // namespace cv::core::agent
