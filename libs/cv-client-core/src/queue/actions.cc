#include "cv/core/queue/actions.h"

#include "cv/core/account/account.h"
#include "cv/core/agent/agent_engine.h"
#include "cv/core/landing/land_items.h"
#include "cv/core/queue/step.h"
#include "cv/core/review/status.h"
#include "cv/core/tracking/submodules.h"
#include "cv/platform/named_mutex.h"
#include "errors.h"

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

// The readiness the queue asks of a stream before it may join, as the
// sentence that refuses it; the reviewed head's commit when it may.
Result<std::string, sync::SyncError> queue_head(const review::ReviewStatus& status) {
  // Without a recorded head, or with a policy that fails to validate, no
  // policy was read to say how the stream lands: what the review waits for
  // is the reason then.
  const bool policy_read = status.head && !status.policy_error;
  if (policy_read && !status.uses_queue)
    return cv::err(refusal("the policy lands this stream directly, not through the queue"));
  if (!status.ready) {
    std::string open;
    for (const auto& gate : status.gates) {
      if (gate.state == "pass") continue;
      open += (open.empty() ? "" : ", ") + gate.label;
    }
    return cv::err(refusal("not ready for the queue: " + open));
  }
  if (status.approvals_needed == 0) {
    return cv::err(refusal(
        "nobody reviews it in Corvane (the policy asks for no approvals), so the queue cannot land it; ask for "
        "approvals, or set up how the project lands ([land])"));
  }
  if (!status.head) return cv::err(refusal("the branch has no commits yet"));
  return status.head->head;
}

}  // namespace

Result<std::optional<std::string>, CoreError> submodule_refusal(const cv::git::Repo& checkout, std::string_view from,
                                                                std::string_view to) {
  auto rows = submodules::land_submodules(checkout, from, to, true);
  if (!rows) return cv::err(CoreError::git(rows.error().message()));
  for (const auto& row : *rows) {
    if (row.state == "rebase") continue;
    if (auto blocker = submodules::land_blocker(row)) return blocker;
  }
  std::string local;
  for (const auto& row : *rows) {
    if (row.state != "landed" && !row.pushed) local += (local.empty() ? "" : ", ") + row.path;
  }
  if (local.empty()) return std::optional<std::string>();
  return std::optional<std::string>("the commits it records in " + local +
                                    " are only on this computer, so its builds could not fetch them; push them first "
                                    "(Push all on the Git page)");
}

Result<void, sync::SyncError> QueueServices::share_stream(std::string_view stream) const {
  if (!share) return {};
  return share(stream);
}

Result<sync::QueueListing, sync::SyncError> enqueue(EngineAccess access, const QueueServices& services,
                                                    std::string_view stream) {
  const std::uint64_t now = agent::now_ms();
  Result<review::ReviewStatus, CoreError> status = [&] {
    auto guard = platform::lock_named(access.lock);
    return review::review_status(access.engine, stream, now);
  }();
  if (!status) return cv::err(account::from_core(status.error()));
  CV_TRY_ASSIGN(std::string head, queue_head(*status));
  CV_TRY_ASSIGN(QueueFacts facts, stream_facts(access, stream, services.fetch));
  {
    auto refused = services.submodule_refusal ? services.submodule_refusal(facts.checkout, facts.target_ref, head)
                                              : submodule_refusal(facts.checkout, facts.target_ref, head);
    if (!refused) return cv::err(account::from_core(refused.error()));
    if (*refused) return cv::err(refusal(std::move(**refused)));
  }
  CV_TRY_ASSIGN(sync::TeamClient client, server(access));
  auto joined = send(client, stream, {QueueAction::Enqueue{facts.project, facts.target_ref, head}});
  if (!joined) return cv::err(without_queue(std::move(joined).error()));
  sync::QueueListing listed = std::move(*joined);
  // The server took the stream: a push that fails now is the sync worker's
  // to repeat, not a failure of joining.
  (void)services.share_stream(stream);
  return listed;
}

Result<sync::QueueListing, sync::SyncError> leave(EngineAccess access, const QueueServices& services,
                                                  std::string_view stream, std::string_view reason) {
  CV_TRY_ASSIGN(QueueFacts facts, stream_facts(access, stream, services.fetch));
  CV_TRY_ASSIGN(sync::TeamClient client, server(access));
  CV_TRY_ASSIGN(sync::QueueListing listed,
                send(client, stream, {QueueAction::Leave{std::string(reason), std::nullopt}}));
  drop_candidate(facts);
  (void)services.share_stream(stream);
  return listed;
}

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
