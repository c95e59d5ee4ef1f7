// Undo of a stream's last finished turn: the files the turn left as they
// were are put back from its start snapshot, the others are kept, the new
// state is snapshotted onto the stream's ref, TurnReverted is sealed and the
// agent's session ends so that the next prompt starts without the turn.
#include "cv/core/agent/undo.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "cv/core/agent/agent_engine.h"
#include "cv/core/agent/engine_log.h"
#include "cv/core/turn_queries.h"
#include "cv/git/overlay.h"
#include "cv/git/overlay_diff.h"
#include "cv/git/runner.h"
#include "cv/log/id.h"
#include "cv/model/prompt_records.h"

namespace cv::core::agent {

namespace fs = std::filesystem;

nlohmann::ordered_json TurnUndone::to_json() const {
  nlohmann::ordered_json j;
  j["turn"] = turn;
  j["restored"] = restored;
  j["kept"] = kept;
  return j;
}

namespace {

// A recorded path names a file inside the work tree only when it is
// relative, has no "." or ".." parts, and its folder does not lead outside
// through a link. Records may come from other devices, so they are checked
// before anything is deleted.
bool inside_tree(const fs::path& root, const std::string& path) {
  if (path.empty()) return false;
  fs::path rel(path);
  if (rel.is_absolute() || rel.has_root_name()) return false;
  for (const auto& part : rel)
    if (part.empty() || part == "." || part == "..") return false;
  std::error_code ec;
  fs::path top = fs::canonical(root, ec);
  if (ec) return false;
  fs::path folder = fs::weakly_canonical(root / rel.parent_path(), ec);
  if (ec) return false;
  auto [a, b] = std::mismatch(top.begin(), top.end(), folder.begin(), folder.end());
  return a == top.end();
}

// The blob id git would store for the work tree entry at `path`, none when
// nothing is there.
git::GitResult<std::optional<std::string>> work_tree_hash(const git::Repo& repo, const std::string& path) {
  fs::path full = repo.root / path;
  std::error_code ec;
  auto st = fs::symlink_status(full, ec);
  if (ec || !fs::exists(st)) return std::optional<std::string>();
  if (fs::is_symlink(st)) {
    auto target = fs::read_symlink(full, ec);
    if (ec) return err(git::GitError::io(ec.value()));
    auto cmd = git::command(repo.root, {"hash-object", "--stdin"});
    auto c = git::capture_input(cmd, target.string());
    if (!c) return err(c.error());
    if (c->code != 0) return err(git::failed(cmd, *c));
    std::string out = c->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return std::optional(std::move(out));
  }
  auto out = git::run(repo.root, std::vector<std::string>{"hash-object", "--path=" + path, "--", full.string()});
  if (!out) return err(out.error());
  return std::optional(std::move(*out));
}

// The blob entries (mode, id) at `paths` in `rev`; none when git cannot
// list it (a snapshot or commit no longer there).
std::optional<std::map<std::string, git::overlay::BlobEntry>> entries_at(
    const git::Repo& repo, const std::optional<std::string>& rev, const std::vector<std::string>& paths) {
  if (!rev) return std::nullopt;
  auto listed = git::overlay::tree_blobs(repo, *rev, paths);
  if (!listed) return std::nullopt;
  return std::move(*listed);
}

// The changes of the turn that the checkout's HEAD holds now although it
// did not when the turn started: committed since (on this branch, or
// carried to another and landed here), so no longer the work tree's own to
// take back. Each path the turn touched counts (both names of a rename):
// the file made or removed, its content, its mode. A commit that left the
// path as it was at the start, or put something else there, is not the
// turn's change.
git::GitResult<std::vector<std::string>> committed_since(const git::Repo& repo, const UndoableTurn& turn) {
  std::vector<std::string> named;
  auto head = repo.head_oid();
  if (!head) return err(head.error());
  if (!*head) return named;  // nothing committed yet

  struct Touched {
    std::size_t change;  // its index in the turn's changes
    std::string path;
    std::optional<std::string> before, after;  // blob ids; none: no file
  };
  std::vector<Touched> touched;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < turn.changes.size(); ++i) {
    const auto& c = turn.changes[i];
    // A path outside the work tree is never touched by the undo, nor asked.
    if (!inside_tree(repo.root, c.path) || (c.old_path && !inside_tree(repo.root, *c.old_path))) continue;
    if (c.old_path) {
      touched.push_back({i, *c.old_path, c.old_blob, std::nullopt});
      touched.push_back({i, c.path, std::nullopt, c.new_blob});
    } else {
      touched.push_back({i, c.path, c.old_blob, c.new_blob});
    }
  }
  for (const auto& t : touched) paths.push_back(t.path);

  auto at_head = git::overlay::tree_blobs(repo, (*head)->str(), paths);
  if (!at_head) return err(at_head.error());
  using Entries = std::optional<std::map<std::string, git::overlay::BlobEntry>>;
  const Entries listed(std::move(*at_head));
  // Without the start's commit every match with HEAD counts; with none
  // recorded the branch had no commit then.
  const Entries start = turn.head ? entries_at(repo, turn.head, paths) : Entries(std::in_place);
  const auto before = entries_at(repo, turn.snapshot_before, paths);
  const auto after = entries_at(repo, turn.snapshot_after, paths);
  auto find = [](const Entries& map, const std::string& path) -> const git::overlay::BlobEntry* {
    if (!map) return nullptr;
    auto it = map->find(path);
    return it == map->end() ? nullptr : &it->second;
  };

  std::vector<bool> counted(turn.changes.size(), false);
  for (const auto& t : touched) {
    const git::overlay::BlobEntry* now = find(listed, t.path);
    if (start) {
      const git::overlay::BlobEntry* then = find(start, t.path);
      if ((!now && !then) || (now && then && *now == *then)) continue;
    }
    const bool made_or_removed = t.before.has_value() != t.after.has_value() && (now != nullptr) == t.after.has_value();
    const bool content = t.before && t.after && *t.before != *t.after && now && now->second.str() == *t.after;
    const auto* mode_before = find(before, t.path);
    const auto* mode_after = find(after, t.path);
    const bool mode = t.before && t.after && mode_before && mode_after && mode_before->first != mode_after->first &&
                      now && now->first == mode_after->first;
    if ((made_or_removed || content || mode) && !counted[t.change]) {
      counted[t.change] = true;
      named.push_back(turn.changes[t.change].path);
    }
  }
  return named;
}

}  // namespace

Result<std::optional<git::Repo>, AgentRunError> AgentEngine::undo_checkout(const std::string& stream) {
  // The stream's own checkout (refused for another user's stream), its
  // branch and whether it landed.
  auto place = features_->edit_place(stream);
  if (!place) return err(AgentRunError::core(place.error()));
  std::optional<git::Repo> opened;
  if (place->repo) {
    auto r = git::Repo::open(*place->repo);
    if (!r) return err(AgentRunError::git(r.error()));
    opened.emplace(std::move(*r));
  }
  // Once landed, the turn's files are the target's too: putting them back
  // would delete or rewind landed work in whatever the checkout holds now.
  CV_TRY(checkout_may_change(*place, opened ? &*opened : nullptr,
                              "undoing its turn would take the landed work out of the checkout",
                              "undo the stream's turn"));
  return opened;
}

Result<TurnUndone, AgentRunError> AgentEngine::undo_turn(const std::string& stream) {
  if (is_busy(stream)) return err(AgentRunError::plain(AgentRunError::Kind::Busy));
  if (auto n = working_subagents(stream)) return err(AgentRunError::subagents_working(n));
  auto* core = dynamic_cast<EngineLog*>(log_.get());
  if (!core) return err(AgentRunError::core("undo needs the engine's record of the stream"));

  UndoableTurn turn;
  {
    auto g = lock_named(*core->engine_lock());
    auto last = core->engine()->last_undoable_turn(stream);
    if (!last) return err(AgentRunError::core(last.error().text()));
    if (!*last) return err(AgentRunError::core(CoreError::nothing_to_undo().text()));
    turn = std::move(**last);
  }
  CV_TRY_ASSIGN(std::optional<git::Repo> opened, undo_checkout(stream));

  TurnUndone done;
  done.turn = turn.turn_id;
  std::vector<std::string> removed;
  if (opened) {
    const git::Repo& repo = *opened;
    // Without a start snapshot that git can read, nothing the turn touched
    // can be put back, so every file stays as it is (and is listed as kept)
    // rather than being deleted with no way back.
    std::optional<git::Oid> before;
    if (turn.snapshot_before)
      if (auto id = git::Oid::parse(*turn.snapshot_before); id && repo.commit_exists(id->str())) before = *id;

    // Putting such files back would delete or rewind committed work without
    // a word, so the whole undo is refused before any file is touched.
    auto committed = committed_since(repo, turn);
    if (!committed) return err(AgentRunError::git(committed.error()));
    if (!committed->empty()) {
      std::string list;
      for (const auto& p : *committed) list += (list.empty() ? "" : ", ") + p;
      return err(AgentRunError::core("the turn's changes were committed since (" + list +
                                     "); undoing it would take committed work out of the checkout"));
    }

    for (const auto& change : turn.changes) {
      const bool safe = inside_tree(repo.root, change.path) &&
                        (!change.old_path || inside_tree(repo.root, *change.old_path));
      std::error_code ec;
      fs::path p = repo.root / change.path;
      if (!before || !safe || fs::is_directory(fs::symlink_status(p, ec))) {
        done.kept.push_back(change.path);
        continue;
      }
      auto hash = work_tree_hash(repo, change.path);
      if (!hash) return err(AgentRunError::git(hash.error()));
      const bool as_left = (*hash && change.new_blob && **hash == *change.new_blob) ||
                           (!*hash && !change.new_blob);
      if (!as_left) {
        done.kept.push_back(change.path);
        continue;
      }
      if (change.old_blob) {
        // A renamed file goes back to its old name; otherwise the file is
        // rewritten in place from the snapshot, never left missing between.
        if (change.old_path && change.op != "D") fs::remove(p, ec);
        const std::string& target = change.old_path ? *change.old_path : change.path;
        if (auto r = git::overlay::restore(repo, before->str(), target); !r)
          return err(AgentRunError::git(r.error()));
      } else if (change.op != "D") {
        fs::remove(p, ec);  // a failed deletion is passed over
        if (!ec) removed.push_back(change.path);
      }
      done.restored.push_back(change.path);
    }

    const std::string ref = "refs/corvane/streams/" + stream;
    auto old = repo.rev_parse_verify(ref);
    if (!old) return err(AgentRunError::git(old.error()));
    auto snap = git::snapshot::take(repo, snapshot_options_, *old, "undo " + turn.turn_id);
    if (!snap) return err(AgentRunError::git(snap.error()));
    if (auto moved = repo.update_ref(ref, snap->commit, *old); !moved)
      return err(AgentRunError::git(moved.error()));
  }

  model::TurnReverted reverted{turn.turn_id, done.restored, done.kept, std::move(removed)};
  CV_TRY(seal_now(stream, model::KnownKind::TurnReverted, model::event::encode_payload(reverted), cv::id::new_txn()));
  (void)take_slot(stream);
  events_->stream_changed(stream);
  return done;
}

}  // namespace cv::core::agent
