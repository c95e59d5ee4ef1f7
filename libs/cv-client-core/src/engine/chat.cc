/*
 * Writes chat notes into a stream's log and keeps its branch state up to date. A note is
 * validated, sealed as an event and rendered back, while a branch change sets a stored flag or
 * records new stream meta. retire_gone_stream applies a batch of branch changes by way of the two
 * setters and the removal service.
 */
#include "cv/core/account/sign_in_first.h"
#include "cv/core/background/leftovers.h"
#include "cv/core/background/task.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/timeline/shown.h"
#include "cv/log/id.h"

namespace cv::core {

namespace mk = model;

Result<EventView, CoreError> Engine::post_chat(std::string_view stream, std::string_view message,
                                               std::uint64_t now_ms) {
  // The message is checked before the stream is looked up.
  const auto body = trim_white_space(message);
  if (body.empty()) return err(CoreError::empty_message());
  CV_TRY_ASSIGN(const log::Stream* s, this->stream(stream));
  if (auto refused = lib::sign_in_first(*this, *s, "write a note", "a note goes to the team only under your team account"))
    return err(std::move(*refused));
  mk::Chat chat{std::string(body), std::nullopt};
  const auto txn = id::new_txn();
  CV_TRY_ASSIGN(auto* target, stream_mut(stream));
  // Signed out on the computer that created the stream, the note can still carry the last
  // account's handle, which note_author picks.
  CV_TRY_ASSIGN(const auto event, seal_into(*target, mk::KnownKind::Chat, mk::event::encode_payload(chat),
                                            lib::note_author(*this, *s), txn, now_ms));
  EventView view = render(*target, event);
  // Just sealed, no team server holds it yet: the answer reads as the note
  // read back does.
  shown::mark_unsent_note(view);
  return view;
}

// The key's presence is the flag: gone stores "1", and back removes the key. It is built from the
// stream's own id, so the spelling passed in does not matter.
Result<void, CoreError> Engine::set_branch_gone(std::string_view stream, bool gone) {
  CV_TRY_ASSIGN(const auto* s, this->stream(stream));
  const auto key = "branch_gone:" + id::to_text(s->id());
  if (gone) {
    CV_TRY(store.meta_set(key, std::string_view("1")));
  } else {
    CV_TRY(store.meta_set(key, std::nullopt));
  }
  return Ok{};
}

// Starts from the current meta, so fields not named here are kept; without a target the old one
// stays.
Result<StreamSummary, CoreError> Engine::set_branch(std::string_view stream, std::string_view branch,
                                                    std::optional<std::string_view> target, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto meta, stream_meta(stream));
  meta.branch = std::string(branch);
  if (target) meta.target = std::string(*target);
  return record_stream_meta(stream, std::move(meta), now_ms);
}

// Stops at the first error. Items before it stay applied and are already listed in changed.
Result<void, CoreError> Engine::retire_gone_stream(std::vector<std::pair<std::string, BranchChange>> items,
                                                   std::uint64_t now_ms, std::vector<std::string>& changed) {
  for (auto& [given, change] : items) {
    // Recorded keys and lists use the canonical id text.
    CV_TRY_ASSIGN(const auto* s, this->stream(given));
    // Held as a separate text because it is still needed after the stream may have been forgotten.
    const auto id = id::to_text(s->id());
    switch (change.type) {
      case BranchChange::Type::Gone: {
        CV_TRY_ASSIGN(bool on_server, services.removal->on_server(*this, id));
        if (on_server) {
          // Read before the stream is forgotten, as its tasks are ended only once the removal has
          // succeeded.
          auto tasks = background::saved_tasks(store, id);
          CV_TRY(services.removal->forget_stream(*this, id));
          background::end_leftovers(tasks);
        } else {
          CV_TRY(set_branch_gone(id, true));
        }
        break;
      }
      case BranchChange::Type::Back:
        CV_TRY(set_branch_gone(id, false));
        break;
      case BranchChange::Type::Moved:
        // A branch that moved exists again under another name, so the flag is cleared before the
        // new name is recorded.
        CV_TRY(set_branch_gone(id, false));
        CV_TRY(set_branch(id, change.branch, std::nullopt, now_ms));
        break;
    }
    lib::add_changed(changed, id);
  }
  return Ok{};
}

}  // namespace cv::core
