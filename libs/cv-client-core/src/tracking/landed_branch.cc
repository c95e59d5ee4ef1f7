/*
 * Deletes a local or a remote branch once git finds nothing on it that its destination lacks. Both
 * paths resolve the tip, compare it with the destination, and delete only if the branch still
 * stands at that tip. A local branch is measured against HEAD, a remote one against the branch
 * where work lands. Refusals come back as errors worded for the user, and success as a sentence
 * that names the old tip.
 */
#include "cv/core/tracking/landed_branch.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "cv/core/timeline/entry_text.h"
#include "cv/core/tracking/branch_start.h"
#include "cv/git/runner.h"

namespace cv::core::git {
namespace {

using cv::git::GitError;
using cv::git::GitResult;

// Used for ids in messages only; the deletions themselves pass the full id.
constexpr std::size_t kShortChars = 7;

// The commits of `revision` that `on` lacks, by ancestry and by change:
// "git cherry" marks with "+" those whose change `on` has not.
GitResult<std::vector<std::string>> missing_from(const cv::git::Repo& repo, const std::string& on,
                                                 const std::string& revision) {
  // A commit that was rebased or cherry-picked onto `on` has another sha but the same change, so
  // git marks it "-" and it does not count as missing.
  CV_TRY_ASSIGN(auto out, cv::git::run(repo.root, {"cherry", on, revision}));
  std::vector<std::string> missing;
  std::string_view rest(out);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A last line without a newline is still read, and then leaves `rest` empty to end the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Skips the two marker characters and keeps seven of the id: "+ 1234567890ab" gives "1234567".
    if (line.starts_with("+ ")) missing.emplace_back(line.substr(2, kShortChars));
  }
  return missing;
}

std::string lacks(std::size_t n, std::string_view on) {
  return fmt::format("{} that {} lacks", render::counted(n, "commit", "commits"), on);
}

// What becomes of the branch's remote branch, when it has one.
GitResult<std::string> remote_words(const cv::git::Repo& repo, const std::string& upstream, std::string_view on) {
  // An empty text means there is nothing to say, and the final message then ends without a remote
  // part.
  if (upstream.empty()) return std::string();
  auto resolved = repo.rev_parse_verify("refs/remotes/" + upstream);
  // An upstream that is not a known remote-tracking ref is passed over, even on error, because the
  // answer only shapes the message.
  if (!resolved || !*resolved) return std::string();
  // Takes the part before the first slash: "origin/feature/x" gives "origin".
  const std::string remote = upstream.substr(0, upstream.find('/'));
  CV_TRY_ASSIGN(auto missing, missing_from(repo, "HEAD", upstream));
  if (missing.empty())
    return fmt::format(" {} stays on {}: it holds nothing {} lacks, so deleting it there loses nothing.", upstream,
                       remote, on);
  return fmt::format(" {} stays on {}, with {}.", upstream, remote, lacks(missing.size(), on));
}

}  // namespace

// Every check that can refuse runs before the ref is deleted. Dropping the branch's config comes
// last and its failure is ignored, since a branch with no settings has no section to remove.
GitResult<std::string> delete_landed_branch(const cv::git::Repo& repo, const std::string& branch) {
  CV_TRY(cv::git::check_branch_name(repo.root, branch));
  const std::string ref = "refs/heads/" + branch;
  CV_TRY_ASSIGN(auto tip, repo.rev_parse_verify(ref));
  if (!tip) return cv::err(GitError::other(fmt::format("there is no branch {}", branch)));
  CV_TRY_ASSIGN(auto current, repo.current_branch());
  // `current` is empty on a detached HEAD; no branch is checked out here then, and the messages
  // say "HEAD" instead of a name.
  if (current && *current == branch)
    return cv::err(GitError::other(fmt::format("{} is checked out; switch to another branch first", branch)));
  // As "branch -d" does: a linked worktree standing on the branch keeps it.
  CV_TRY_ASSIGN(auto held, held_elsewhere(repo, branch));
  if (held) return cv::err(GitError::other(*held));
  const std::string on = current ? *current : std::string("HEAD");
  // Compares the resolved id, not the name, so the commit checked is the very one the deletion
  // below expects.
  CV_TRY_ASSIGN(auto missing, missing_from(repo, "HEAD", tip->str()));
  if (!missing.empty())
    return cv::err(GitError::other(fmt::format("{} has {} ({}), so it stays", branch, lacks(missing.size(), on),
                                               render::join(missing, render::kListSeparator))));
  // Has to be read while the ref and its config exist; after the deletion git would have no
  // upstream to report.
  CV_TRY_ASSIGN(auto upstream, cv::git::run(repo.root, {"for-each-ref", "--format=%(upstream:short)", ref}));
  CV_TRY_ASSIGN(auto remote, remote_words(repo, std::string(cv::git::trim(upstream)), on));
  // Given the old id, git refuses if the branch has moved since it was read, so a commit added
  // meanwhile is not lost.
  CV_TRY(cv::git::run(repo.root, {"update-ref", "-d", ref, tip->str()}));
  // What "branch -D" also drops; a branch made later under this name starts
  // without the old upstream.
  (void)cv::git::run(repo.root, {"config", "--remove-section", "branch." + branch});
  return fmt::format("Deleted {} (it was at {}); its commits are on {}.{}", branch, tip->str().substr(0, kShortChars),
                     on, remote);
}

// With target "origin/main", the name "origin/feature/x" passes the remote test and gives the
// branch "feature/x". A missing target, or one without a slash, leaves `remote` empty and is
// refused.
GitResult<std::string> delete_landed_remote_branch(const cv::git::Repo& repo, const std::string& name) {
  CV_TRY_ASSIGN(auto target, cv::core::track::target_of(repo));
  const auto slash = target ? target->find('/') : std::string::npos;
  const std::string remote = slash == std::string::npos ? std::string() : target->substr(0, slash);
  if (remote.empty() || !name.starts_with(remote + "/"))
    return cv::err(GitError::other(fmt::format("{} is not a branch of the remote where work lands", name)));
  // The target lacks nothing of itself, so the check for missing commits would let it through; it
  // has to be refused by name.
  if (name == *target) return cv::err(GitError::other(fmt::format("{} is where work lands, so it stays", name)));
  const std::string branch = name.substr(remote.size() + 1);
  CV_TRY(cv::git::check_branch_name(repo.root, branch));
  CV_TRY_ASSIGN(auto tip, repo.rev_parse_verify("refs/remotes/" + name));
  // The tip is what the local tracking ref last saw, as nothing is fetched here; the push
  // therefore has to name it as the expected value.
  if (!tip) return cv::err(GitError::other(fmt::format("there is no branch {}", name)));
  CV_TRY_ASSIGN(auto missing, missing_from(repo, *target, tip->str()));
  if (!missing.empty())
    return cv::err(GitError::other(fmt::format("{} has {} ({}), so it stays", name, lacks(missing.size(), *target),
                                               render::join(missing, render::kListSeparator))));
  // Only from the commit that was checked: one pushed there since stays.
  CV_TRY(repo.push_with_lease(remote, "", branch, tip->str()));
  return fmt::format("Deleted {} on {} (it was at {}); its commits are on {}.", branch, remote,
                     tip->str().substr(0, kShortChars), *target);
}

// Three outcomes: an error when git fails, an empty value when no other checkout holds the branch,
// or a text with the reason it must stay.
GitResult<std::optional<std::string>> held_elsewhere(const cv::git::Repo& repo, const std::string& branch) {
  CV_TRY_ASSIGN(auto holder, repo.checkout_of(branch));
  if (!holder) return std::optional<std::string>();
  std::error_code ec;
  // With an error code, a missing folder does not throw but compares as different, which leads on
  // to the check for a deleted worktree.
  if (std::filesystem::equivalent(*holder, repo.root, ec)) return std::optional<std::string>();
  // A worktree whose folder was deleted holds its branch until git forgets it.
  CV_TRY_ASSIGN(bool gone, repo.worktree_prunable(*holder));
  // A deleted folder cannot be switched to another branch, so this case gets its own advice.
  if (gone)
    return std::optional<std::string>(fmt::format(
        "{} is held by a checkout at {} that no longer exists; run git worktree prune in this checkout to let it go",
        branch, *holder));
  return std::optional<std::string>(
      fmt::format("{} is checked out in {}; switch that checkout to another branch first", branch, *holder));
}

}  // namespace cv::core::git
