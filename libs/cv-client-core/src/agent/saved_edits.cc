// The user's edits of a stream's files, saved into its checkout and
// recorded as a human edit under the snapshot "edited in the diff".
#include "cv/core/agent/agent_engine.h"
#include "cv/log/id.h"

namespace cv::core::agent {

Result<std::vector<edit::DiskFile>, AgentRunError> AgentEngine::save_edits(const std::string& stream,
                                                                           const std::vector<edit::FileWrite>& writes) {
  auto place = features_->edit_place(stream);
  if (!place) return err(AgentRunError::core(place.error()));
  if (!place->repo) return err(AgentRunError::plain(AgentRunError::Kind::NoRepository));
  auto opened = git::Repo::open(*place->repo);
  if (!opened) return err(AgentRunError::git(opened.error()));
  const git::Repo& repo = *opened;
  CV_TRY(checkout_may_change(*place, &repo,
                              "its diff shows what landed and no longer changes the checkout",
                              "edit the stream's files"));
  // A turn and a save of the same stream keep apart through the slot's flag.
  auto s = slot(stream);
  if (s && s->working.exchange(true)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  struct Clear {
    Slot* s;
    ~Clear() {
      if (s) s->working = false;
    }
  } clear{s.get()};

  auto saved = edit::save_edits(*place->repo, writes);
  if (!saved) return err(AgentRunError::edit(saved.error().text()));
  const std::string ref = "refs/corvane/streams/" + stream;
  auto previous = repo.rev_parse_verify(ref);
  if (!previous) return err(AgentRunError::git(previous.error()));
  if (!*previous) return std::move(*saved);

  model::TxnId txn = id::new_txn();
  auto snap = git::snapshot::take(repo, snapshot_options_, *previous, "edited in the diff");
  if (!snap) return err(AgentRunError::git(snap.error()));
  if (auto moved = repo.update_ref(ref, snap->commit, *previous); !moved) return err(AgentRunError::git(moved.error()));
  auto last = log_->last_turn_start(stream);
  if (!last) return err(AgentRunError::core(last.error()));
  std::optional<git::Oid> from;
  if (*last && (*last)->head)
    if (auto parsed = git::Oid::parse(*(*last)->head)) from = *parsed;
  auto head = repo.head_oid();
  if (!head) return err(AgentRunError::git(head.error()));
  std::optional<git::Oid> to;
  if (from && *head && *from != **head) {
    to = **head;
  } else {
    from.reset();
  }
  std::vector<std::string> paths;
  for (const auto& w : writes) paths.push_back(w.path);
  CV_TRY(record_human_edit(stream, repo, **previous, *snap, from, to, txn, paths));
  // The stream is free again before the page hears of the change: one that
  // reads the activity then must not find it still working.
  if (s) s->working = false;
  clear.s = nullptr;
  events_->stream_changed(stream);
  return std::move(*saved);
}

}  // namespace cv::core::agent
