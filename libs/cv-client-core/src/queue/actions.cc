#include "cv/core/queue/actions.h"

#include "cv/core/queue/step.h"
#include "cv/core/tracking/submodules.h"

namespace cv::core::queue {

namespace {

nlohmann::ordered_json or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

struct Writer {
  nlohmann::ordered_json operator()(const QueueAction::Enqueue& a) const {
    return {{"action", "enqueue"}, {"project", a.project}, {"target", a.target}, {"head", a.head}};
  }
  nlohmann::ordered_json operator()(const QueueAction::Candidate& a) const {
    return {{"action", "candidate"}, {"candidate", a.candidate}, {"base", a.base}, {"after", or_null(a.after)},
            {"branch", a.branch}};
  }
  nlohmann::ordered_json operator()(const QueueAction::Green& a) const {
    return {{"action", "green"}, {"candidate", a.candidate}};
  }
  nlohmann::ordered_json operator()(const QueueAction::Leave& a) const {
    nlohmann::ordered_json out{{"action", "leave"}, {"reason", a.reason}};
    out["conflict"] = a.conflict ? resolve::to_json(*a.conflict) : nlohmann::ordered_json();
    return out;
  }
  nlohmann::ordered_json operator()(const QueueAction::Landed& a) const {
    return {{"action", "landed"}, {"sha", a.sha}};
  }
};

// The branch on the repository's remote when it has one, else its local ref.
void delete_branch(const cv::git::Repo& repo, const std::string& remote, const std::string& name) {
  if (!remote.empty()) {
    (void)repo.delete_remote_branch(remote, name);
  } else {
    (void)repo.delete_ref("refs/heads/" + name);
  }
}

}  // namespace

nlohmann::ordered_json to_json(const QueueAction& action) { return std::visit(Writer{}, action.value); }

Result<sync::QueueListing, sync::SyncError> send(const sync::TeamClient& server, std::string_view stream,
                                                 const QueueAction& action) {
  // Written here, not by the sorted body writer, to keep the members' order.
  return sync::post_json<sync::QueueListing>(server, "/v1/streams/" + sync::percent_encode(stream) + "/queue",
                                             to_json(action).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void drop_candidate(const QueueFacts& facts, const std::optional<std::string>& candidate) {
  const std::string name = candidate_branch(facts);
  delete_branch(facts.checkout, facts.remote, name);
  const std::string revision = candidate.value_or("refs/heads/" + facts.branch);
  auto base = facts.checkout.merge_base(facts.target_ref, revision);
  if (!base || !*base) return;
  auto moved = facts.checkout.changed_gitlinks((*base)->str(), revision);
  if (!moved) return;
  for (const auto& [path, commit] : *moved) {
    auto sub = git::open_submodule(facts.checkout, path);
    if (!sub) continue;
    auto remote = sub->preferred_remote();
    delete_branch(*sub, remote && *remote ? (*remote)->name : std::string(), name);
  }
}

}  // namespace cv::core::queue
