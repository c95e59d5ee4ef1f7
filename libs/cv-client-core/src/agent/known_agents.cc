// The agents a stream can choose, and the removal of an added one.
#include <algorithm>

#include "cv/agent/catalog/catalog.h"
#include "cv/agent/catalog/commands.h"
#include "cv/core/agent/agent_engine.h"

namespace cv::core::agent {

namespace {
// The name a removed agent had, for the lists that still show it.
std::string removed_agent_key(const std::string& agent_id) { return "agent.removed:" + agent_id; }
}  // namespace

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

bool AgentEngine::agent_known(const std::string& agent_id) {
  auto agents = known_agents();
  return std::any_of(agents.begin(), agents.end(), [&](const auto& a) { return a.id == agent_id; });
}

std::string AgentEngine::agent_name_of(const std::string& agent_id) {
  for (const auto& a : known_agents())
    if (a.id == agent_id && !a.name.empty()) return a.name;
  if (auto kept = log_->meta_get(removed_agent_key(agent_id)); kept && *kept && !(*kept)->empty()) return **kept;
  return agent_id;
}

Result<void, std::string> AgentEngine::remove_agent(const std::filesystem::path& data_folder,
                                                    const std::string& agent_id) {
  // Not one to choose now: nothing runs it, and no name is kept for it.
  if (!agent_known(agent_id)) return cv::agent::catalog::remove_agent(data_folder, agent_id);
  const std::string name = agent_name_of(agent_id);
  std::vector<std::pair<std::string, std::shared_ptr<Slot>>> ended;
  std::vector<std::shared_ptr<Slot>> checks;
  {
    auto r = lock_named(removal_lock_);
    CV_TRY(cv::agent::catalog::remove_agent(data_folder, agent_id));
    if (agent_known(agent_id)) return Ok{};
    ++removals_;
    {
      auto g = lock_named(slots_lock_);
      for (auto it = slots_.begin(); it != slots_.end();) {
        if (it->second->agent != agent_id) {
          ++it;
          continue;
        }
        ended.emplace_back(it->first, std::move(it->second));
        it = slots_.erase(it);
      }
    }
    auto g = lock_named(checking_lock_);
    for (const auto& [stream, slot] : checking_)
      if (slot->agent == agent_id) checks.push_back(slot);
  }
  // At once, even mid-turn: the turn holds its slot too, and its call to the
  // agent fails now instead of being answered.
  for (const auto& [stream, slot] : ended)
    if (slot->client) slot->client->kill();
  for (const auto& slot : checks)
    if (slot->client) slot->client->kill();

  std::optional<std::string> failed;
  auto keep = [&](Result<void, std::string> r) {
    if (!r && !failed) failed = r.error();
  };
  keep(log_->meta_set(removed_agent_key(agent_id), name));
  // A stream that ran it as the agent chosen last asks for another agent
  // too, rather than going on with another one unasked.
  for (const auto& [stream, slot] : ended) {
    auto own = log_->meta_get("agent.stream:" + stream);
    if (!own) keep(err(own.error()));
    else if (!*own) keep(log_->meta_set("agent.stream:" + stream, agent_id));
  }
  if (auto last = log_->meta_get("agent.default"); !last) keep(err(last.error()));
  else if (*last && **last == agent_id) keep(log_->meta_set("agent.default", std::nullopt));

  std::vector<std::string> streams;
  for (auto& [stream, slot] : ended) streams.push_back(stream);
  ended.clear();  // waits for the agents' threads, outside every lock
  checks.clear();
  for (const auto& stream : streams) tell_session(stream);
  if (failed) return err(*failed);
  return Ok{};
}

}  // namespace cv::core::agent
