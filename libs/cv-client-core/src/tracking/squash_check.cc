/*
 * Finds out which of a branch's commits already sit on a target, and whether watched branches were
 * renamed, disappeared or came back. The landing check goes from cheap to costly: identity keys
 * first, then patch ids for a few likely commits, then whole-change fingerprints for a squash.
 * Fingerprints are shared by the whole process in one cache behind a named lock. The branch check
 * asks git for local branches, then reflogs, then remote branches.
 */
#include "cv/core/tracking/squash_check.h"

#include <unordered_map>

#include <fmt/format.h>

#include "cv/platform/named_mutex.h"

namespace cv::core::track {
namespace {

// A commit's fingerprint against its parent never changes, so entries never
// go stale and the cache is kept for the process.
platform::NamedMutex& fingerprint_lock() {
  static platform::NamedMutex m("fingerprint cache");
  return m;
}
std::unordered_map<std::string, std::string>& fingerprint_cache() {
  static std::unordered_map<std::string, std::string> cache;
  return cache;
}

// Failures are not cached, so a commit whose fingerprint could not be made is tried again at the
// next call.
std::optional<std::string> cached_fingerprint(const cv::git::Repo& repo, const std::string& commit) {
  {
    platform::NamedMutex::Guard g(fingerprint_lock());
    auto& cache = fingerprint_cache();
    if (auto it = cache.find(commit); it != cache.end()) return it->second;
  }
  // The cache relies on a key meaning the same commit for good; a branch name, which can move,
  // must not become one.
  if (!cv::git::Oid::parse(commit)) return std::nullopt;
  auto parent = repo.rev_parse_verify(commit + "^");
  // A root commit has no parent to be compared with and so gets no fingerprint.
  if (!parent || !*parent) return std::nullopt;
  auto fp = cv::git::changes::fingerprint(repo, (*parent)->str(), commit);
  if (!fp) return std::nullopt;
  auto hex = fingerprint_hex(*fp);
  // The lock is not held while git works. Two threads may compute the same fingerprint, and the
  // later write then stores the same value again.
  platform::NamedMutex::Guard g(fingerprint_lock());
  fingerprint_cache()[commit] = hex;
  return hex;
}

cv::git::GitResult<std::vector<cv::git::LogEntry>> target_commits(const cv::git::Repo& repo, std::string_view target,
                                                          const std::optional<std::string>& base) {
  // With a base that resolves, only commits the target gained since then are read. A base that is
  // gone, or a range git cannot list, falls back to the target's own log instead of failing; both
  // are cut at the same limit.
  if (base) {
    auto resolved = repo.resolve_commit(*base);
    if (resolved && *resolved) {
      auto range = repo.log(fmt::format("{}..{}", *base, target), kTargetCommitsLimit);
      if (range) return range;
    }
  }
  return repo.log(target, kTargetCommitsLimit);
}

}  // namespace

std::string fingerprint_hex(const cv::git::Fingerprint& fingerprint) {
  std::string out;
  out.reserve(fingerprint.size() * 2);
  // Two digits per byte keep the leading zero: 10 becomes "0a", not "a". Without it different
  // fingerprints could read the same.
  for (auto b : fingerprint) fmt::format_to(std::back_inserter(out), "{:02x}", b);
  return out;
}

// A commit that landed by itself gives a "found" entry of its own, a squash gives one entry for
// the whole list. An empty result means no landing was seen among the target commits read, not
// that there was none further back.
cv::git::GitResult<std::vector<CommitChange>> squash_check(const cv::git::Repo& repo, const CommitFates& fates,
                                                       const std::vector<std::string>& shas,
                                                       std::string_view target,
                                                       const std::optional<std::string>& base,
                                                       const std::optional<std::string>& fingerprint) {
  std::vector<CommitChange> changes;
  if (shas.empty()) return changes;
  CV_TRY_ASSIGN(auto commits, target_commits(repo, target, base));
  std::unordered_map<std::string, const cv::git::LogEntry*> by_key;
  // The map and `chosen` below point into `commits`, which must not change after this. When two
  // target commits share a key, the one later in the log wins.
  for (const auto& c : commits) by_key[c.identity_key()] = &c;

  std::vector<std::string> unmatched;
  for (const auto& sha : shas) {
    auto id = fates.identities.find(sha);
    if (id != fates.identities.end()) {
      if (auto hit = by_key.find(id->second.key()); hit != by_key.end()) {
        changes.push_back(LandedAs{"found", {sha}, *hit->second});
        continue;
      }
    }
    unmatched.push_back(sha);
  }

  // Patch ids only of target commits that share author and time with a
  // commit still unmatched.
  std::vector<const cv::git::LogEntry*> chosen;
  for (const auto& c : commits) {
    for (const auto& sha : unmatched) {
      auto id = fates.identities.find(sha);
      if (id != fates.identities.end() && id->second.author == c.author_email && id->second.authored == c.author_time) {
        chosen.push_back(&c);
        break;
      }
    }
  }
  if (!chosen.empty()) {
    std::vector<std::string> chosen_shas;
    for (const auto* c : chosen) chosen_shas.push_back(c->sha);
    CV_TRY_ASSIGN(auto pairs, repo.patch_ids(chosen_shas));
    std::unordered_map<std::string, std::string> patch_of(pairs.begin(), pairs.end());
    // The test also records the match it finds. A commit without a known identity or patch id
    // stays unmatched.
    std::erase_if(unmatched, [&](const std::string& sha) {
      auto id = fates.identities.find(sha);
      if (id == fates.identities.end() || !id->second.patch) return false;
      for (const auto* c : chosen) {
        auto p = patch_of.find(c->sha);
        if (p != patch_of.end() && p->second == *id->second.patch) {
          changes.push_back(LandedAs{"found", {sha}, *c});
          return true;
        }
      }
      return false;
    });
  }

  // The costliest step runs only when no commit was found on its own. With shas a, b and c and a
  // target commit whose change equals the given fingerprint, one "squash" entry lists all three.
  // The given value must be in the form fingerprint_hex writes, as the texts are compared.
  if (fingerprint && changes.empty()) {
    for (const auto& c : commits) {
      auto fp = cached_fingerprint(repo, c.sha);
      if (fp && *fp == *fingerprint) {
        changes.push_back(LandedAs{"squash", shas, c});
        break;
      }
    }
  }
  return changes;
}

// Reports only differences from what the watch remembers: a branch that is present and not marked
// gone, or absent and already marked gone, yields nothing. A git error in any watch ends the whole
// check without partial results.
cv::git::GitResult<std::vector<std::pair<std::string, BranchChange>>> branch_check(const CheckoutFacts& facts,
                                                                               std::vector<BranchWatch> watches,
                                                                               bool no_stream_here) {
  const auto& repo = facts.repo;
  CV_TRY_ASSIGN(auto remotes, repo.remotes());
  std::vector<std::pair<std::string, BranchChange>> out;
  for (auto& w : watches) {
    CV_TRY_ASSIGN(auto local, repo.rev_parse_verify("refs/heads/" + w.branch));
    bool present = local.has_value();
    if (!present) {
      std::vector<std::string> candidates;
      // The checked-out branch is tried first as the new name, but only off the target and when
      // the caller says no stream is here.
      if (no_stream_here && facts.branch && !facts.on_target) candidates.push_back(*facts.branch);
      if (w.last_head_sha && !w.gone) {
        for (auto& b : repo.branches_containing(*w.last_head_sha)) candidates.push_back(std::move(b));
      }
      std::optional<std::string> renamed;
      for (const auto& c : candidates) {
        // git writes "Branch: renamed refs/heads/old to refs/heads/new":
        // the reflog subject is matched by its ending.
        if (c != w.branch && repo.reflog_subjects(c, w.branch)) {
          renamed = c;
          break;
        }
      }
      if (renamed) {
        // A rename settles the watch before the remotes are asked; otherwise a remote branch still
        // under the old name would make it look present.
        out.emplace_back(w.stream, BranchChange{BranchChange::Type::Moved, *renamed});
        continue;
      }
      for (const auto& r : remotes) {
        CV_TRY_ASSIGN(auto remote, repo.rev_parse_verify(fmt::format("refs/remotes/{}/{}", r, w.branch)));
        if (remote) {
          present = true;
          break;
        }
      }
    }
    if (present && w.gone) out.emplace_back(w.stream, BranchChange{BranchChange::Type::Back, {}});
    if (!present && !w.gone) out.emplace_back(w.stream, BranchChange{BranchChange::Type::Gone, {}});
  }
  return out;
}

}  // namespace cv::core::track
