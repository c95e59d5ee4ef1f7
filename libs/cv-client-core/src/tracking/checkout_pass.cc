/*
 * Makes one watch pass over a checkout: it finds the branch, target and stream, compares each
 * stream's recorded commits with git, and records what changed. watch_checkout drives the pass and
 * takes the lock in short stretches, first to gather the streams and later to seal results;
 * checkout_pass does the git comparison in between without the engine. For each stream,
 * commit_changes sorts commits into merged, landed, rewritten, dropped and created, and
 * branch_head builds a new head record when one is due. watch_passes holds back a stream that
 * keeps reporting changes while nothing moves, and checkout_digest sums up the state for open
 * pages.
 */
#include "cv/core/tracking/checkout_pass.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "../projects/git_support.h"
#include "cv/core/engine.h"
#include "cv/core/landing/land.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/review/personal_policy.h"
#include "cv/core/tracking/branch_following.h"
#include "cv/core/tracking/squash_check.h"
#include "cv/git/changes.h"
#include "cv/git/refs_corvane.h"
#include "cv/model/bytes.h"
#include "cv/model/ids.h"

namespace cv::core::track {
namespace {

using project_support::or_git;

constexpr std::string_view kPolicyPath = ".corvane/policy.toml";
// Read only when the target has no file at the path above.
constexpr std::string_view kLegacyPolicyPath = ".morrowfell/policy.toml";

// The policy text that applies, and whether it is the personal one. No text means no policy.
struct Policy {
  std::optional<std::string> text;
  bool personal = false;
};

// A policy committed on the target beats the personal one. It is read at the target, not from the
// work tree, so an edit on a feature branch has no effect until it lands.
cv::git::GitResult<Policy> policy_in_force(const cv::git::Repo& repo, std::string_view target,
                                       std::optional<std::string> personal) {
  CV_TRY_ASSIGN(auto text, repo.read_file_at(target, kPolicyPath));
  if (!text) {
    CV_TRY_ASSIGN(text, repo.read_file_at(target, kLegacyPolicyPath));
  }
  if (text) return Policy{std::move(text), false};
  // Read before the move below, so that the flag does not rest on a moved-from optional.
  const bool has = personal.has_value();
  return Policy{std::move(personal), has};
}

std::vector<std::string> shas_of(const std::vector<cv::git::LogEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.sha);
  return out;
}

// The commit's first parent; none for a root commit or when git cannot tell.
std::optional<std::string> parent_of(const cv::git::Repo& repo, const std::string& sha) {
  auto parent = repo.rev_parse_verify(sha + "^");
  if (!parent || !*parent) return std::nullopt;
  return (*parent)->str();
}

// Gives the first line without its line ending, so a Windows ending leaves no stray carriage
// return. With no newline, find returns npos and the whole text is kept.
std::optional<std::string> subject_of(const cv::git::Repo& repo, const std::string& sha) {
  auto message = repo.last_message(sha);
  if (!message) return std::nullopt;
  std::string_view line(*message);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// Missing commits matched to the new ones by patch id, else by subject; the
// unmatched rest is folded into the oldest new commit that does not carry
// exactly the change of a missing commit (a fixup lands in the commit it
// fixes, not in a commit replayed unchanged below it). When every new commit
// carries such a change, nothing was folded anywhere and the rest left the
// branch (a drop below the top replays the commits above it unchanged).
std::vector<CommitChange> match_rewrites(const cv::git::Repo& repo, const std::vector<std::string>& missing,
                                         const std::vector<cv::git::LogEntry>& fresh) {
  auto missing_patch = patch_id_map(repo, missing);
  auto fresh_patch = patch_id_map(repo, shas_of(fresh));
  // One per new commit, at the same index as in fresh. old gathers the missing commits it
  // replaces, and same_patch marks one that carries exactly the change of a missing commit.
  struct Candidate {
    std::vector<std::string> old;
    bool rebase = true;
    bool same_patch = false;
  };
  std::vector<Candidate> candidates(fresh.size());
  std::vector<std::string> unmatched;
  for (const auto& m : missing) {
    std::optional<std::size_t> taker;
    if (auto mp = missing_patch.find(m); mp != missing_patch.end()) {
      for (std::size_t i = 0; i < fresh.size() && !taker; ++i) {
        auto fp = fresh_patch.find(fresh[i].sha);
        if (fp != fresh_patch.end() && fp->second == mp->second) {
          taker = i;
          candidates[i].same_patch = true;
        }
      }
    }
    // Tried only when no patch id matched, since a subject is the weaker sign: two different
    // changes can share one.
    if (!taker) {
      if (auto subject = subject_of(repo, m)) {
        for (std::size_t i = 0; i < fresh.size() && !taker; ++i) {
          if (fresh[i].subject == *subject) {
            taker = i;
            // Another change under the same message: an amend keeps the
            // commit's parent, a rebase that settled a clash gives it a new one.
            candidates[i].rebase = parent_of(repo, m) != parent_of(repo, fresh[i].sha);
          }
        }
      }
    }
    if (taker) {
      candidates[*taker].old.push_back(m);
    } else {
      unmatched.push_back(m);
    }
  }
  std::vector<CommitChange> out;
  if (!unmatched.empty()) {
    // fresh is newest first, so the search from the back finds the oldest. Say A and B are
    // missing, A' carries A's patch and B' is a new change under a new message: B goes to B' as an
    // amend. With A' alone, B is dropped and A' stays a rebase of A.
    auto folded = std::find_if(candidates.rbegin(), candidates.rend(), [](const Candidate& c) { return !c.same_patch; });
    if (folded == candidates.rend()) {
      for (auto& m : unmatched) out.push_back(Dropped{std::move(m)});
    } else {
      folded->old.insert(folded->old.end(), unmatched.begin(), unmatched.end());
      folded->rebase = false;
    }
  }
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    auto& c = candidates[i];
    if (c.old.empty()) {
      out.push_back(Created{fresh[i]});
      continue;
    }
    // Two or more old commits make a squash, whatever matched them. For a single one, a patch id
    // match leaves rebase true, and a leftover folded in has set it to false.
    std::string_view cause = c.old.size() >= 2 ? "squash" : c.rebase ? "rebase" : "amend";
    out.push_back(Rewritten{cause, std::move(c.old), fresh[i]});
  }
  return out;
}

// Commits the stream recorded before and lost come back as they were (an
// undo puts the old head back): each is recorded again, and a missing commit
// carrying the same change was only its stand-in, which left the branch.
void back_on_branch(const cv::git::Repo& repo, const CommitFates& fates, std::vector<std::string>& missing,
                    std::vector<cv::git::LogEntry>& fresh, std::vector<CommitChange>& changes) {
  std::vector<cv::git::LogEntry> back;
  std::erase_if(fresh, [&](cv::git::LogEntry& e) {
    if (!fates.known.contains(e.sha)) return false;
    back.push_back(std::move(e));
    return true;
  });
  if (back.empty()) return;
  std::vector<std::string> back_shas = shas_of(back);
  // Say A was reworded to A2 and that was undone: A is known and on the branch again, while A2 is
  // missing with the same patch. A2 is dropped and A created, so match_rewrites does not take A
  // for a rewrite of A2.
  auto back_patch = patch_id_map(repo, back_shas);
  std::unordered_set<std::string> patches;
  for (const auto& [sha, patch] : back_patch) patches.insert(patch);
  auto missing_patch = patch_id_map(repo, missing);
  std::erase_if(missing, [&](const std::string& m) {
    auto mp = missing_patch.find(m);
    if (mp == missing_patch.end() || !patches.contains(mp->second)) return false;
    changes.push_back(Dropped{m});
    return true;
  });
  for (auto& e : back) changes.push_back(Created{std::move(e)});
}

// Compares the branch's commits with those the stream holds as open. The order of steps matters:
// commits that reached the target, merged or squashed, leave missing before the rest is judged
// rewritten or dropped.
cv::git::GitResult<std::vector<CommitChange>> commit_changes(const cv::git::Repo& repo, const WatchedStream& w,
                                                             std::string_view target, std::string_view target_sha,
                                                             const cv::git::Oid& head) {
  CV_TRY_ASSIGN(auto commits, repo.commits_since_fork(target, "refs/heads/" + w.branch, kBranchCommitsLimit));
  // Newest first from here on, as git log lists them.
  std::reverse(commits.begin(), commits.end());
  std::unordered_map<std::string_view, bool> on_branch;
  // The keys are views into commits, so commits must stay as it is while on_branch is in use;
  // fresh takes copies.
  for (const auto& c : commits) on_branch[c.sha] = true;
  std::vector<cv::git::LogEntry> fresh;
  for (const auto& c : commits) {
    if (!w.fates.is_open(c.sha) && !w.fates.rewritten_landed.contains(c.sha)) fresh.push_back(c);
  }
  std::vector<CommitChange> changes;
  std::vector<std::string> missing;
  for (const auto& sha : w.fates.open) {
    if (on_branch.contains(sha)) continue;
    // An open commit that is off the branch's list but reachable from the target was merged as it
    // is. Only the others need matching.
    CV_TRY_ASSIGN(bool merged, repo.is_ancestor(sha, target));
    if (merged) {
      changes.push_back(Merged{sha});
    } else {
      missing.push_back(sha);
    }
  }
  if (!missing.empty()) {
    CV_TRY_ASSIGN(auto landed_as, squash_check(repo, w.fates, missing, target, std::nullopt, std::nullopt));
    for (const auto& change : landed_as) {
      // Each change returned here must be a LandedAs, since std::get throws on any other
      // alternative.
      for (const auto& o : std::get<LandedAs>(change).old) std::erase(missing, o);
      changes.push_back(change);
    }
  }
  if (!missing.empty()) back_on_branch(repo, w.fates, missing, fresh, changes);
  // With nothing missing, new commits are plain additions; with nothing new, missing ones were
  // dropped. Only when both remain can one have become the other.
  if (missing.empty()) {
    for (auto& e : fresh) changes.push_back(Created{std::move(e)});
  } else if (fresh.empty()) {
    for (auto& m : missing) changes.push_back(Dropped{std::move(m)});
  } else {
    for (auto& c : match_rewrites(repo, missing, fresh)) changes.push_back(std::move(c));
  }
  // Done once at the end because drops come from several of the steps above.
  for (auto& change : changes) {
    if (auto* d = std::get_if<Dropped>(&change)) d->undone = repo.uncommitted_from(w.branch, d->sha);
  }
  // Nothing changed on the branch, but its open commits may have landed as a squash while the
  // branch stayed where it was, so the target is searched for them.
  if (changes.empty() && !w.fates.open.empty()) {
    std::optional<std::string> base, fingerprint;
    if (w.last_head) {
      base = w.last_head->base;
      // The stored fingerprint belongs to the recorded head, so it is passed on only while the
      // branch still stands there.
      if (w.last_head->head == head.str()) fingerprint = w.last_head->fingerprint;
    }
    // The target has not moved past the recorded base: nothing can have
    // landed there since, and an idle pass runs no search.
    if (base && *base == target_sha) return std::vector<CommitChange>{};
    return squash_check(repo, w.fates, w.fates.open, target, base, fingerprint);
  }
  return changes;
}

// The batch carries the events value of the fates it was worked out from, since the lock is not
// held between reading those fates and recording the batch.
ChangeBatch found_against(const WatchedStream& w, ChangeBatch batch) {
  batch.seen_events = w.fates.events;
  return batch;
}

// Both the text and its source count: the same text moving from personal to repository is a
// change. If no policy was recorded, any text now is one.
bool policy_changed(const model::BranchHead& last, const Policy& now) {
  if (!last.policy) return now.text.has_value() || last.personal_policy;
  return !now.text || *now.text != *last.policy || now.personal != last.personal_policy;
}

cv::git::GitResult<std::optional<model::BranchHead>> branch_head(const cv::git::Repo& repo, const WatchedStream& w,
                                                             std::string_view stream_id, std::string_view target,
                                                             const cv::git::Oid& head, const Policy& policy) {
  CV_TRY_ASSIGN(auto base, repo.merge_base(target, head.str()));
  // With no common history, or a head that is itself the merge base, the branch has no commits of
  // its own to record.
  if (!base || *base == head) return std::optional<model::BranchHead>{};
  const auto& l = w.last_head;
  // The head alone is not enough: a new base, branch name, target or policy also calls for a new
  // record even if the commits stayed the same.
  const bool due = !l || l->head != head.str() || l->base != base->str() || l->branch != w.branch ||
                   l->target != target || policy_changed(*l, policy);
  if (!due) return std::optional<model::BranchHead>{};
  CV_TRY(cv::git::review::base_head_commit(repo, cv::git::review::heads_ref(stream_id), head.str(), base->str()));
  CV_TRY_ASSIGN(auto head_tree, repo.tree_of(head.str()));
  CV_TRY_ASSIGN(auto base_tree, repo.tree_of(base->str()));
  CV_TRY_ASSIGN(auto fp, cv::git::changes::fingerprint(repo, base->str(), head.str()));
  model::BranchHead out{w.branch,        std::string(target), head.str(),         base->str(),
                        head_tree.str(), base_tree.str(),     fingerprint_hex(fp), policy.text,
                        policy.text.has_value() && policy.personal};
  return std::optional<model::BranchHead>(std::move(out));
}

}  // namespace

// Without a target, main and master count as the landing branch. A detached HEAD is never on
// target.
bool on_target(const std::optional<std::string>& branch, const std::optional<std::string>& target) {
  if (!branch) return false;
  if (!target) {
    auto rest = short_branch(*branch);
    return rest == "main" || rest == "master";
  }
  return short_branch(*target) == *branch;
}

// Lets findings through twice for the same state, then holds them back. If every pass has findings
// at state X, the first two return true, the third logs once and returns false, and later ones
// return false without a message. A new state starts again at 1, and a pass with no findings
// erases the record.
bool watch_passes(std::string_view stream, std::string_view checkout, std::string_view state, std::size_t findings) {
  struct Record {
    std::string state;
    std::uint32_t count = 0;
  };
  static platform::NamedMutex lock("watch passes");
  // Shared by all calls in the process, hence the lock. The key is stream and checkout together,
  // so two checkouts that see the same stream do not reset each other's count.
  static std::map<std::pair<std::string, std::string>, Record, std::less<>> records;
  platform::NamedMutex::Guard g(lock);
  auto key = std::make_pair(std::string(stream), std::string(checkout));
  if (findings == 0) {
    records.erase(key);
    return false;
  }
  auto& r = records[key];
  if (r.state != state || r.count == 0) {
    r.state = std::string(state);
    r.count = 1;
    return true;
  }
  ++r.count;
  if (r.count == 3) {
    std::fprintf(stderr, "watch: stream %.*s keeps changing while its branch and target stand still at %.*s; left alone\n",
                 static_cast<int>(stream.size()), stream.data(), static_cast<int>(state.size()), state.data());
  }
  return r.count < 3;
}

cv::git::GitResult<CheckoutFindings> checkout_pass(const CheckoutFacts& facts, const std::vector<WatchedStream>& streams,
                                               std::optional<std::string> personal_policy) {
  CheckoutFindings out;
  // Every comparison below is made against the target, so without one there are no findings.
  if (!facts.target) return out;
  const auto& repo = facts.repo;
  const std::string& target = *facts.target;
  CV_TRY_ASSIGN(auto policy, policy_in_force(repo, target, std::move(personal_policy)));
  CV_TRY_ASSIGN(auto target_oid, repo.rev_parse_verify(target));
  const std::string target_sha = target_oid ? target_oid->str() : std::string();
  for (const auto& w : streams) {
    CV_TRY_ASSIGN(auto head, repo.rev_parse_verify("refs/heads/" + w.branch));
    // With the branch gone there are no commits to list. What remains is whether the open ones
    // landed on the target, searched for with the last recorded base and fingerprint.
    if (!head) {
      std::optional<std::string> base, fingerprint;
      if (w.last_head) {
        base = w.last_head->base;
        fingerprint = w.last_head->fingerprint;
      }
      CV_TRY_ASSIGN(auto changes, squash_check(repo, w.fates, w.fates.open, target, base, fingerprint));
      // The word gone keeps this state apart from the head and target pair used for a branch that
      // exists.
      if (watch_passes(w.stream, facts.workspace, "gone " + target_sha, changes.size())) {
        out.observations.emplace_back(w.stream, w.branch, found_against(w, with_patch_ids(repo, std::move(changes))));
      }
      continue;
    }
    CV_TRY_ASSIGN(auto changes, commit_changes(repo, w, target, target_sha, *head));
    if (watch_passes(w.stream, facts.workspace, head->str() + " " + target_sha, changes.size())) {
      out.observations.emplace_back(w.stream, w.branch, found_against(w, with_patch_ids(repo, std::move(changes))));
    }
    // Runs whatever watch_passes answered, so a stream whose findings are held back still gets its
    // new head recorded.
    CV_TRY_ASSIGN(auto bh, branch_head(repo, w, w.stream, target, *head, policy));
    if (bh) out.heads.emplace_back(w.stream, std::move(*bh));
  }
  return out;
}

cv::git::GitResult<std::string> checkout_digest(const cv::git::Repo& repo, const std::optional<std::string>& target) {
  CV_TRY_ASSIGN(std::string digest, repo.state_digest());
  // The target may move in another worktree of the repository, which leaves
  // this one as it was; what the pages tell of landing here changes all the
  // same (a fast-forward becomes a rebase). Folded in, the digest keeps its
  // length.
  if (target)
    if (auto tip = repo.rev_parse_verify(*target + "^{commit}"); tip && *tip)
      digest = model::blake3(model::as_bytes(digest + "@" + (*tip)->str())).to_hex().substr(0, 16);
  // A fetch, the program's or one in a terminal, changes what the pages tell
  // of the remote while the work tree stays the same (a new origin/main
  // behind a feature branch, or only how old the counts are): its time goes
  // into the digest, so that every open page reads the checkout again.
  CV_TRY_ASSIGN(auto fetched, repo.last_fetch_ms());
  // Added after the hash as a dot and the time; with no fetch time the digest stays as it is.
  if (fetched) digest += "." + std::to_string(*fetched);
  return digest;
}

Result<CheckoutWatch, CoreError> watch_checkout(Engine& engine, agent::NamedMutex& lock, std::string_view folder,
                                                std::uint64_t now_ms) {
  CV_TRY_ASSIGN(auto repo, or_git(cv::git::Repo::open(std::filesystem::path(std::string(folder)))));
  CheckoutFacts facts{repo, repo.root.string(), {}, {}, {}, false};
  CV_TRY_ASSIGN(facts.branch, or_git(repo.current_branch()));
  CV_TRY_ASSIGN(facts.target, or_git(target_of(repo)));
  CV_TRY_ASSIGN(facts.project, or_git(repo.identity()));
  facts.on_target = on_target(facts.branch, facts.target);

  CheckoutWatch watch;
  watch.state.workspace = facts.workspace;
  watch.state.branch = facts.branch;
  watch.state.target = facts.target;
  std::optional<std::string> personal;
  std::vector<WatchedStream> streams;
  std::vector<BranchWatch> checks;
  {
    // Streams are read and written under this lock. The results are moved out of the block so that
    // the git comparison below runs without it.
    agent::NamedMutex::Guard held(lock);
    personal = personal::policy_text(engine, facts.project.id);
    if (auto own = personal::folder(engine, facts.project.id)) watch.policy_files.push_back(*own / "policy.toml");
    // Read once, before checkout_branch_changed can clear the key, so that both calls below work
    // from the same pending stream.
    CV_TRY_ASSIGN(auto pending, pending_workspace_stream(engine, facts.workspace));
    CV_TRY_ASSIGN(watch.state.stream, checkout_branch_changed(engine, facts, pending, now_ms, watch.changed));
    CV_TRY_ASSIGN(auto followed, follow_stream_branch(engine, facts, pending, now_ms, watch.changed));
    streams = std::move(followed.first);
    checks = std::move(followed.second);
  }
  // The target may be a local or a remote branch, so a path is listed for each: origin/main gives
  // refs/heads/origin/main and refs/remotes/origin/main. Neither is checked for existence.
  if (facts.target)
    if (auto refs = repo.git_path("refs"))
      for (const char* kind : {"heads", "remotes"}) watch.policy_files.push_back(*refs / kind / *facts.target);
  CV_TRY_ASSIGN(auto findings, or_git(checkout_pass(facts, streams, std::move(personal))));
  // The lock is taken again only when there is something to seal, here and for the observations
  // below.
  if (!findings.heads.empty()) {
    agent::NamedMutex::Guard held(lock);
    for (auto& [stream, head] : findings.heads) {
      CV_TRY_ASSIGN(bool sealed, review::seal_branch_head(engine, stream, std::move(head), now_ms));
      if (sealed) note_changed(watch.changed, stream);
    }
  }
  if (!findings.observations.empty()) {
    agent::NamedMutex::Guard held(lock);
    for (auto& [stream, branch, batch] : findings.observations) {
      CV_TRY_ASSIGN(bool sealed, observe_commits(engine, stream, branch, facts.target, std::move(batch), now_ms));
      if (sealed) note_changed(watch.changed, stream);
    }
  }
  // No guard is held at this point, and drop_moved_rebase is handed the lock itself.
  for (const auto& followed : streams)
    if (land::drop_moved_rebase(engine, lock, repo, followed.stream)) note_changed(watch.changed, followed.stream);
  const bool no_stream_here = !watch.state.stream && facts.branch;
  CV_TRY_ASSIGN(auto branch_changes, or_git(branch_check(facts, std::move(checks), no_stream_here)));
  if (!branch_changes.empty()) {
    agent::NamedMutex::Guard held(lock);
    CV_TRY(engine.retire_gone_stream(std::move(branch_changes), now_ms, watch.changed));
  }
  // True on the landing branch, and also when the checkout has both a stream and a branch.
  watch.state.branch_taken = facts.on_target || (watch.state.stream && facts.branch);
  // Taken last, so that it reflects the repository after the steps above.
  CV_TRY_ASSIGN(watch.state.digest, or_git(checkout_digest(repo, facts.target)));
  return watch;
}

}  // namespace cv::core::track
