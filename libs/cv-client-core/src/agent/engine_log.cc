/*
 * Gives the agent engine its reads and writes of the shared engine, mostly as short locked calls
 * that turn engine errors into text. The locked methods take the lock through Held, which also
 * records the longest time it was kept. work_folder does the most: it settles which folder an
 * agent works in and creates it where needed, while location only reports what is known of the
 * stream's place. Both rely on scratch_dir, which takes no lock of its own and is called by them
 * with the lock held.
 */
#include "cv/core/agent/engine_log.h"

#include <system_error>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/diffs/change_query.h"
#include "cv/core/features/branch_steps.h"
#include "cv/core/features/stream_context.h"
#include "cv/core/projects/checkout.h"

namespace cv::core::agent {

// The engine lock, held from construction to destruction, with its hold time.
struct EngineLog::Held {
  explicit Held(EngineLog& log) : log_(log), guard_(lock_named(*log.lock_)) {}
  // The body runs before guard_ is destroyed, so the time is taken and stored while the lock is
  // still held.
  ~Held() {
    std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now() - began_)
                          .count();
    std::int64_t seen = log_.longest_hold_ns_.load();
    // Raises the maximum without losing a larger value: a failed exchange reloads seen. With ns at
    // 500 and seen at 300 it tries to store 500; if the value has become 700 meanwhile, seen turns
    // 700 and the loop ends.
    while (ns > seen && !log_.longest_hold_ns_.compare_exchange_weak(seen, ns)) {
    }
  }
  EngineLog& log_;
  NamedMutex::Guard guard_;
  // Members are initialised in the order they are declared, so the clock starts only once guard_
  // has the lock. Placed above guard_, it would count the wait as well.
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

Result<void, std::string> EngineLog::seal(const std::string& stream, const model::Kind& kind,
                                          model::Bytes payload, const model::TxnId& txn) {
  Held g(*this);
  auto r = engine_->seal_bytes(stream, kind, std::move(payload), txn, now_ms());
  if (!r) return err(r.error().text());
  return Ok{};
}

std::string EngineLog::author() {
  Held g(*this);
  return engine_->author;
}

std::filesystem::path EngineLog::scratch_dir(const std::string& stream) const {
  return checkout::scratch_dir(*engine_, stream);
}

std::optional<StreamLocation> EngineLog::location(const std::string& stream) {
  Held g(*this);
  for (const auto& s : engine_->list_streams()) {
    if (s.id != stream) continue;
    return StreamLocation{s.branch, s.target, s.repo, scratch_dir(stream).string()};
  }
  return std::nullopt;
}

// Without a repository the agent gets the scratch folder; with one and nothing pending, the
// repository itself. A pending checkout that can be claimed gives the claimed path, otherwise the
// folder chosen for it. Only the scratch folder and the chosen one reach the creation step below;
// the other two return early.
Result<std::filesystem::path, std::string> EngineLog::work_folder(const std::string& stream) {
  std::filesystem::path own;
  {
    // The lock covers only the choice of folder; the directories are made after this block, so a
    // slow disk does not hold up the engine.
    Held g(*this);
    auto repo = engine_->author_repo(stream);
    if (!repo) return err(repo.error().text());
    if (!*repo) {
      own = scratch_dir(stream);
    } else {
      auto pending = checkout::pending_checkout(*engine_, stream);
      if (!pending) return err(pending.error().text());
      if (!*pending) return std::filesystem::path(**repo);
      auto claimed = checkout::claim_pending(*engine_, stream, now_ms());
      if (!claimed) return err(claimed.error().text());
      if (*claimed) return std::filesystem::path(**claimed);
      // The checkout is still to be made: the agent works in the chosen
      // folder itself, made empty, and clones the project into it; its
      // parent may hold the user's other checkouts.
      own = (*pending)->path;
    }
  }
  std::error_code ec;
  // A folder that already exists is no error, so repeated calls give the same path.
  std::filesystem::create_directories(own, ec);
  if (ec) return err("workspace: " + ec.message());
  return own;
}

Result<bool, std::string> EngineLog::drives(const std::string& stream) {
  Held g(*this);
  auto own = engine_->is_author(stream);
  if (!own) return err(own.error().text());
  return *own;
}

Result<std::filesystem::path, std::string> EngineLog::project_checkout(const std::string& stream) {
  Held g(*this);
  auto folder = diff::project_checkout(*engine_, stream);
  if (!folder) return err(folder.error().text());
  return std::filesystem::path(*folder);
}

Result<std::optional<std::string>, std::string> EngineLog::adopt_pending_checkout(const std::string& stream) {
  Held g(*this);
  auto claimed = checkout::claim_pending(*engine_, stream, now_ms());
  if (!claimed) return err(claimed.error().text());
  return std::move(*claimed);
}

Result<std::optional<model::TurnStart>, std::string> EngineLog::last_turn_start(const std::string& stream) {
  Held g(*this);
  auto last = context::last_turn_start(*engine_, stream);
  if (!last) return err(last.error().text());
  return std::move(*last);
}

Result<std::optional<SessionUsage>, std::string> EngineLog::last_turn_usage(const std::string& stream) {
  Held g(*this);
  auto r = engine_->last_turn_usage(stream);
  if (!r) return err(r.error().text());
  return std::move(*r);
}

Result<std::optional<std::string>, std::string> EngineLog::branch_taken_by(const std::string& stream) {
  Held g(*this);
  auto holder = branch_steps::branch_holder(*engine_, stream);
  // No holder gives an empty optional. A holder whose title cannot be read gives an empty string
  // instead, so the caller still learns that the branch is taken.
  if (!holder) return std::optional<std::string>();
  std::string title;
  if (auto meta = engine_->stream_meta(*holder)) title = meta->title;
  return std::optional<std::string>(std::move(title));
}

Result<std::vector<std::string>, std::string> EngineLog::stale_sessions(const std::string& stream) {
  Held g(*this);
  auto r = engine_->stale_sessions(stream);
  if (!r) return err(r.error().text());
  return std::vector<std::string>(r->begin(), r->end());
}

Result<std::optional<std::string>, std::string> EngineLog::meta_get(const std::string& key) {
  Held g(*this);
  auto r = engine_->store.meta_get(key);
  if (!r) return err(CoreError(r.error()).text());
  return std::move(*r);
}

Result<void, std::string> EngineLog::meta_set(const std::string& key, const std::optional<std::string>& value) {
  Held g(*this);
  // The view borrows from value, which outlives the call. An absent value is passed on as absent,
  // not as an empty string.
  auto r = engine_->store.meta_set(key, value ? std::optional<std::string_view>(*value) : std::nullopt);
  if (!r) return err(CoreError(r.error()).text());
  return Ok{};
}

}  // namespace cv::core::agent
