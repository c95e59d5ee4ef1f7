/*
 * Makes commits in a checkout and its submodules, and replaces them by amend, undo and squash,
 * sealing what happened as events. A new commit is recorded in the stream the caller names, if
 * there is one; a rewrite goes to each stream credited with the commits it replaces. For a rewrite
 * the order is fixed: read the credits, let git change the branch, then seal. A seal that fails
 * returns an error but leaves the git change in place.
 */
#include "cv/core/tracking/commits.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "../projects/git_support.h"
#include "cv/core/engine.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/core/tracking/identity.h"
#include "cv/core/tracking/submodules.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "cv/log/id.h"
#include "cv/model/payload.h"

namespace cv::core::git {
namespace {

namespace fs = std::filesystem;
using project_support::or_git;

// The blanks are listed by hand, so the result does not depend on the locale.
std::string trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

Result<cv::git::Repo, CoreError> open_checkout(std::string_view folder) {
  return or_git(cv::git::Repo::open(fs::path(std::string(folder))));
}

// Records a commit made for `stream` as created.
Result<void, CoreError> record_created(Engine& engine, const cv::git::Repo& repo, std::string_view stream,
                                       const std::string& sha, const std::string& message,
                                       const std::optional<std::string>& submodule, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto branch, or_git(repo.current_branch()));
  model::CommitObserved o{sha, first_line(message), branch, "created", submodule, commit_identity(repo, sha)};
  CV_TRY(engine.seal(stream, o, id::new_txn(), now_ms));
  return Ok{};
}

// The streams credited with one commit.
std::vector<std::string> streams_of(Engine& engine, const cv::git::Repo& repo, std::string_view sha) {
  auto entries = repo.log(sha, 1);
  // A log that fails credits nobody: the rewrite still goes ahead, but it is sealed in no stream.
  if (!entries) return {};
  return credited_streams(engine, repo, *entries);
}

Result<model::Rewrite, CoreError> amend_rewrite(const cv::git::Repo& repo, std::string_view old_sha,
                                                std::string_view new_sha) {
  CV_TRY_ASSIGN(auto message, or_git(repo.last_message(new_sha)));
  return model::Rewrite{{std::string(old_sha)}, std::string(new_sha), first_line(message), "amend",
                        commit_identity(repo, new_sha)};
}

}  // namespace

std::string first_line(std::string_view message) {
  // Without a newline, find gives npos and substr takes the whole message. The message "tidy
  // up\r\nmore" gives "tidy up", as the carriage return is cut off next.
  std::string_view line = message.substr(0, message.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

std::vector<std::string> credited_streams(Engine& engine, const cv::git::Repo& repo,
                                          const std::vector<cv::git::LogEntry>& commits) {
  if (commits.empty()) return {};
  auto matches = identity::streams_of_commits(engine, commits);
  identity::match_patch_ids(repo, commits, matches);
  std::vector<std::string> out;
  for (const auto& list : matches.streams) out.insert(out.end(), list.begin(), list.end());
  // std::unique drops only neighbouring repeats, so the list is sorted first. A stream that
  // matches two of the commits is then listed once and gets a single rewrite event.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<void, CoreError> seal_rewrite(Engine& engine, const std::vector<std::string>& streams,
                                     const model::Rewrite& rewrite, std::uint64_t now_ms) {
  // One event per stream, each under its own transaction id; the first failure leaves the
  // remaining streams without theirs.
  for (const auto& s : streams) CV_TRY(engine.seal(s, rewrite, id::new_txn(), now_ms));
  return Ok{};
}

std::optional<model::CommitIdentity> commit_identity(const cv::git::Repo& repo, std::string_view sha) {
  auto entries = repo.log(sha, 1);
  // The identity is an optional part of the event, so a failed log leaves it out instead of
  // failing a commit that git has already made.
  if (!entries || entries->empty()) return std::nullopt;
  // Asks by the id that the log gave, because identity_of looks the patch id up by entry.sha;
  // another spelling of the same commit would find nothing.
  return track::identity_of(entries->front(), track::patch_id_map(repo, {entries->front().sha}));
}

Result<std::string, CoreError> commit(Engine& engine, std::string_view workspace, std::string_view message,
                                      const std::optional<std::vector<std::string>>& paths,
                                      const std::optional<std::string>& stream, std::uint64_t now_ms) {
  const std::string text = trimmed(message);
  if (text.empty()) return err(CoreError::empty_message());
  CV_TRY_ASSIGN(auto repo, open_checkout(workspace));
  // No list at all means commit everything. A list that is there but empty is refused, so that
  // choosing nothing is not taken for choosing everything.
  if (paths && paths->empty()) return err(CoreError::git("choose at least one file to commit"));
  CV_TRY_ASSIGN(auto made, or_git(paths ? repo.commit_paths(text, *paths) : repo.commit_all(text, true)));
  const std::string sha = made.str();
  if (stream) CV_TRY(record_created(engine, repo, *stream, sha, text, std::nullopt, now_ms));
  return sha;
}

Result<std::vector<RepoCommit>, CoreError> commit_repos(Engine& engine, std::string_view workspace,
                                                        std::string_view message,
                                                        const std::optional<std::string>& branch,
                                                        const std::vector<RepoPaths>& selections,
                                                        const std::optional<std::string>& stream,
                                                        std::uint64_t now_ms) {
  const std::string text = trimmed(message);
  if (text.empty()) return err(CoreError::empty_message());
  CV_TRY_ASSIGN(auto top, open_checkout(workspace));
  CV_TRY_ASSIGN(auto plan, group_selections(selections));
  const std::string name = branch ? trimmed(*branch) : std::string();

  // Every chosen submodule opens first, so a bad path commits nothing.
  std::map<std::string, cv::git::Repo> repos;
  std::vector<std::string> detached;
  for (const auto& key : plan.order) {
    CV_TRY_ASSIGN(auto sub, open_submodule(top, key));
    auto on = sub.current_branch();
    // A branch that cannot be read counts as none, so the caller is asked for a name.
    if (!on || !*on) detached.push_back(key);
    repos.emplace(key, std::move(sub));
  }
  if (!detached.empty() && name.empty()) {
    return err(CoreError::git(fmt::format("name a branch for the submodules on no branch: {}",
                                          fmt::join(detached, ", "))));
  }
  // Checked before the first commit, and even when no submodule turns out to need the name.
  if (!name.empty()) CV_TRY(or_git(cv::git::check_branch_name(top.root, name)));

  std::vector<RepoCommit> out;
  auto commit_one = [&](const cv::git::Repo& repo, const std::string& key) -> Result<void, CoreError> {
    // Only the submodules found on no branch get the named one, and before the commit, so that it
    // lands on that branch. The others commit where they are, even if a name was given.
    if (std::find(detached.begin(), detached.end(), key) != detached.end())
      CV_TRY(branch_submodule(repo, key, name));
    CV_TRY_ASSIGN(auto made, or_git(repo.commit_paths(text, plan.paths.at(key))));
    CV_TRY_ASSIGN(auto on, or_git(repo.current_branch()));
    const std::string sha = made.str();
    if (stream) {
      std::optional<std::string> sub = key.empty() ? std::nullopt : std::optional<std::string>(key);
      CV_TRY(record_created(engine, repo, *stream, sha, text, sub, now_ms));
    }
    out.push_back({key, sha, std::move(on)});
    return Ok{};
  };
  // Stops at the first failure, and commits already made in other submodules stay. The checkout
  // itself comes last, when the new submodule commits it may point to exist.
  for (const auto& key : plan.order) CV_TRY(commit_one(repos.at(key), key));
  if (plan.paths.contains("")) CV_TRY(commit_one(top, ""));
  return out;
}

Result<Amended, CoreError> amend(Engine& engine, std::string_view workspace, const AmendPlan& plan,
                                 std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto repo, open_checkout(workspace));
  CV_TRY_ASSIGN(auto head, or_git(repo.head_oid()));
  if (!head) return err(CoreError::git("there is no commit to amend"));
  CV_TRY(or_git(repo.refuse_bisect()));
  const std::string was = head->str();
  // Who made the commit is read before git replaces it.
  const auto credited = streams_of(engine, repo, was);
  // A view into the plan's text, which the caller keeps alive for the whole call.
  std::optional<std::string_view> message;
  if (plan.message) message = *plan.message;
  // The list in add decides the way: with it only the chosen paths are amended and take_out
  // applies; without it take_out is not looked at.
  CV_TRY_ASSIGN(auto made, or_git(plan.add ? repo.amend_paths(message, *plan.add, plan.take_out)
                                            : repo.amend_all(message)));
  const std::string sha = made.str();
  CV_TRY_ASSIGN(auto rewrite, amend_rewrite(repo, was, sha));
  CV_TRY(seal_rewrite(engine, credited, rewrite, now_ms));
  return Amended{sha, was};
}

Result<void, CoreError> undo_amend(Engine& engine, std::string_view workspace, std::string_view amended,
                                   std::string_view was, std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto repo, open_checkout(workspace));
  CV_TRY(or_git(cv::git::refuse_option_like("a commit", amended)));
  CV_TRY(or_git(cv::git::refuse_option_like("a commit", was)));
  // Credits come from the amended commit, since that is the one this rewrite replaces, and they
  // are read before it leaves the branch.
  const auto credited = streams_of(engine, repo, amended);
  CV_TRY(or_git(repo.uncommit_head(amended, was)));
  CV_TRY_ASSIGN(auto back, or_git(repo.head_oid()));
  // The id is read back from HEAD, so the event names the commit that the branch is really on; was
  // stands in only when there is no head.
  const std::string sha = back ? back->str() : std::string(was);
  // An undo is recorded as an amend in the other direction. If a was amended to b, this seals b to
  // a, and the fold in commit_fates puts a back in the slot that b had taken from it.
  CV_TRY_ASSIGN(auto rewrite, amend_rewrite(repo, amended, sha));
  return seal_rewrite(engine, credited, rewrite, now_ms);
}

Result<std::string, CoreError> squash(Engine& engine, std::string_view workspace, std::string_view target,
                                      std::string_view message, std::uint64_t now_ms) {
  const std::string text = trimmed(message);
  if (text.empty()) return err(CoreError::empty_message());
  CV_TRY_ASSIGN(auto repo, open_checkout(workspace));
  // The target comes from the page: resolved once, its id passed on.
  CV_TRY(or_git(cv::git::refuse_option_like("a target", target)));
  CV_TRY_ASSIGN(auto base, or_git(repo.resolve_commit(target)));
  if (!base) return err(CoreError::git(fmt::format("{} is no commit", target)));
  // Listed before the squash, while the branch still has the separate commits to take credits
  // from.
  CV_TRY_ASSIGN(auto commits, or_git(repo.head_commits_since_fork(base->str(), kSquashListLimit)));
  const auto credited = credited_streams(engine, repo, commits);

  CV_TRY_ASSIGN(auto squashed, or_git(repo.squash_branch(base->str(), text)));
  const std::string sha = squashed.head.str();
  // Newest first.
  model::Rewrite r{shas_reversed(squashed.folded), sha, first_line(text), "squash", commit_identity(repo, sha)};
  // Each credited stream gets the full list of folded commits, even those that were not its own.
  // The fold in commit_fates copes with this, as removing a commit that is not open does nothing.
  CV_TRY(seal_rewrite(engine, credited, r, now_ms));
  return sha;
}

Result<std::vector<std::string>, CoreError> submodule_branches(const Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  std::vector<std::string> out;
  for (const auto& e : s->of_kind(model::KnownKind::CommitObserved)) {
    const auto payload = s->payload(e.payload_hash());
    // An event whose payload is absent or does not decode is passed over, so it cannot fail the
    // whole answer.
    if (!payload) continue;
    auto o = model::event::decode_payload<model::CommitObserved>(*payload);
    if (!o || !o->submodule) continue;
    // Keeps the order in which the submodules were first seen and names each one once.
    if (std::find(out.begin(), out.end(), *o->submodule) == out.end()) out.push_back(*o->submodule);
  }
  return out;
}

}  // namespace cv::core::git
