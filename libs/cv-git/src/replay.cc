/*
 * Rebuilds the commits of a range one at a time on top of another commit, working on git objects
 * and running no checkout. For each commit, replay merges its change into the current tip, lets
 * the gitlink rules adjust the merged tree, and writes a new commit whose parent is that tip. The
 * new commit then becomes the tip for the next round, so the commits must be taken oldest first.
 * No ref is moved here: the caller gets the new tip with old-to-new pairs, or the first conflict.
 */
#include "cv/git/replay.h"

#include <algorithm>

#include <fmt/format.h>

#include "cv/git/refs_corvane.h"
#include "cv/git/runner.h"
#include "cv/git/snapshot.h"

namespace cv::git::queue {

namespace {

// A field left unset sets no GIT_AUTHOR_* variable in commit_like, so this code then leaves that
// value to git.
struct Author {
  std::optional<std::string> name, email, date;
};

// The author and the message bytes exactly as stored ("cat-file commit"):
// show's %B would add a line feed at every replay.
GitResult<std::pair<Author, std::string>> read_commit(const Repo& repo, std::string_view commit) {
  CV_TRY(refuse_option_like("a commit", commit));
  CV_TRY_ASSIGN(std::string raw, output(command(repo.root, {"cat-file", "commit", commit})));
  // The first empty line ends the headers. Continuation lines of a multi-line header start with a
  // space, so they can't end them early.
  size_t end = raw.find("\n\n");
  std::string_view headers = std::string_view(raw).substr(0, end);
  std::string message = end == std::string::npos ? std::string() : raw.substr(end + 2);
  Author a;
  for (const auto& line_text : Repo::collect_lines(headers)) {
    std::string_view line = line_text;
    if (line.substr(0, 7) != "author ") continue;
    line.remove_prefix(7);
    size_t lt = line.find('<');
    // A missing '<' carries npos into gt, so the one check below covers both brackets and leaves
    // all three fields unset.
    size_t gt = lt == std::string_view::npos ? lt : line.find('>', lt);
    if (gt == std::string_view::npos) break;
    std::string_view name = line.substr(0, lt);
    if (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    a.name = std::string(name);
    a.email = std::string(line.substr(lt + 1, gt - lt - 1));
    std::string_view date = trim(line.substr(gt + 1));
    // The "@" makes git read the number as epoch seconds: "author Ann <ann> 1700000000 +0100"
    // gives the date "@1700000000 +0100".
    if (!date.empty()) a.date = "@" + std::string(date);
    break;
  }
  return std::pair<Author, std::string>{std::move(a), std::move(message)};
}

// merge-tree of c's own change into tip: tip's tree becomes a child of c's
// parent (an empty-tree root for a root commit), so that this parent is the
// merge base by structure; "merge-tree --merge-base=" needs git 2.40.
GitResult<Captured> merge_change(const Repo& repo, const Oid& tip, const std::string& c) {
  CV_TRY_ASSIGN(std::optional<Oid> parent, repo.rev_parse_verify(c + "^"));
  std::string theirs = c;
  // A root commit has no c^, so a parent with the empty tree is made and c's tree is committed
  // again as its child.
  if (!parent) {
    CV_TRY_ASSIGN(Oid empty, repo.empty_tree());
    CV_TRY_ASSIGN(Oid root, review::product_commit(repo, empty, {}, "replay base"));
    CV_TRY_ASSIGN(Oid change_tree, repo.tree_of(c));
    CV_TRY_ASSIGN(Oid rerooted, review::product_commit(repo, change_tree, {root}, "replay change"));
    parent = root;
    theirs = rerooted.str();
  }
  CV_TRY_ASSIGN(Oid tip_tree, repo.tree_of(tip.str()));
  CV_TRY_ASSIGN(Oid ours, review::product_commit(repo, tip_tree, {*parent}, "replay onto"));
  // Uses capture, not output, because exit status 1 means conflicts here and replay has to read
  // the printed paths.
  return capture(command(repo.root, {"merge-tree", "--write-tree", "--name-only", "--no-messages",
                                     ours.str(), theirs}));
}

}  // namespace

GitResult<Oid> commit_like(const Repo& repo, std::string_view source, std::string_view tree,
                           const std::optional<Oid>& parent,
                           const std::optional<std::string>& message) {
  CV_TRY_ASSIGN(auto commit, read_commit(repo, source));
  // A given message gets a closing line feed; the stored one already has its exact bytes and goes
  // in as it is.
  std::string text = message ? *message + "\n" : std::move(commit.second);
  // The library's other commit writer adds a line feed to every message; a
  // replay must write the stored bytes unchanged, so it runs its own.
  Command cmd = command(repo.root, {"commit-tree", tree});
  if (parent) cmd.argv.insert(cmd.argv.end(), {"-p", parent->str()});
  cmd.argv.insert(cmd.argv.end(), {"-F", "-"});
  const Author& a = commit.first;
  if (a.name) cmd.set_env("GIT_AUTHOR_NAME", *a.name);
  if (a.email) cmd.set_env("GIT_AUTHOR_EMAIL", *a.email);
  if (a.date) cmd.set_env("GIT_AUTHOR_DATE", *a.date);
  auto r = capture_input(cmd, text);
  if (!r) {
    if (auto* io = r.error().as<GitError::Io>()) return cv::err(GitError(GitError::Spawn{io->message}));
    return cv::err(std::move(r).error());
  }
  if (!r->success())
    return cv::err(GitError(GitError::Failed{"commit-tree", lossy_trim(r->err), r->code}));
  return Oid::parse(lossy(r->out));
}

// Loads the tree into a temporary index, overwrites the gitlink entries and writes the result as a
// new tree. A tree loads without conflict stages, so write-tree would accept leftover conflict
// content; replay therefore stops at uncovered conflicts before calling this.
GitResult<Oid> fix_gitlinks(const Repo& repo, std::string_view tree,
                            const std::vector<GitlinkFix>& fixes) {
  CV_TRY_ASSIGN(TempIndex index, TempIndex::create(repo));
  auto in_index = [&](std::vector<std::string> args) {
    Command cmd = command(repo.root, std::move(args));
    // Keeps the repository's own index out of all three commands, which must share this one file.
    cmd.set_env("GIT_INDEX_FILE", index.path.string());
    return output(cmd);
  };
  CV_TRY(refuse_option_like("a tree", tree));
  CV_TRY(in_index({"read-tree", std::string(tree)}));
  // 160000 is git's mode for a gitlink; --add also admits a path the tree doesn't have yet.
  for (const auto& [path, commit] : fixes)
    CV_TRY(in_index({"update-index", "--add", "--cacheinfo",
                     fmt::format("160000,{},{}", commit, path)}));
  CV_TRY_ASSIGN(std::string out, in_index({"write-tree"}));
  return Oid::parse(lossy(out));
}

GitResult<ReplayOutcome> replay(const Repo& repo, std::string_view base, std::string_view head,
                                std::string_view onto, const GitlinkRules& rules) {
  const std::string range = fmt::format("{}..{}", base, head);
  CV_TRY_ASSIGN(bool merges, repo.has_merges(range));
  // merge_change compares a commit with c^, its first parent only, so a merge commit can't be
  // replayed faithfully.
  if (merges)
    return cv::err(GitError(GitError::Failed{
        "replay", fmt::format("{} has merge commits; the queue lands linear history", range),
        std::nullopt}));
  CV_TRY_ASSIGN(auto commits, repo.commits_oldest_first(range));
  CV_TRY(refuse_option_like("a revision", onto));
  CV_TRY_ASSIGN(std::string tip_text, run(repo.root, {"rev-parse", "--verify", kEndOfOptions,
                                                      fmt::format("{}^{{commit}}", onto)}));
  CV_TRY_ASSIGN(Oid tip, Oid::parse(tip_text));
  // With an empty range the loop adds nothing, and the result is onto's commit with no
  // replacements.
  ReplayOutcome::Replayed done{std::move(tip), {}};
  for (const auto& c : commits) {
    if (c.empty()) continue;
    CV_TRY_ASSIGN(Captured merged, merge_change(repo, done.tip, c));
    std::string out = lossy(merged.out);
    auto lines = Repo::collect_lines(out);
    std::vector<std::string> conflicted;
    // merge-tree exits with 0 for a clean merge and 1 for conflicts; other statuses are real
    // failures.
    if (merged.code && *merged.code == 1) {
      conflicted = Repo::parse_merge_conflicts(out);
      if (!conflicted.empty()) {
        // One path without a rule stops the replay: with a rule for "a" only, a conflict in "a"
        // goes on, but conflicts in "a" and "b" return both paths.
        bool covered = !rules.empty() && std::all_of(conflicted.begin(), conflicted.end(),
                                                     [&](const std::string& p) {
                                                       return rules.count(p) != 0;
                                                     });
        if (!covered) return ReplayOutcome{ReplayOutcome::Conflict{c, std::move(conflicted)}};
      }
    } else if (!merged.success()) {
      return cv::err(GitError(GitError::Failed{"merge-tree", lossy_trim(merged.err), merged.code}));
    }
    std::vector<GitlinkFix> fixes;
    for (const auto& [path, rule] : rules) {
      CV_TRY_ASSIGN(auto mine, repo.tree_gitlink(c, path));
      CV_TRY_ASSIGN(auto before, repo.tree_gitlink(c + "^", path));
      if (!mine) continue;
      bool in_conflict =
          std::find(conflicted.begin(), conflicted.end(), path) != conflicted.end();
      // If c left the gitlink alone and it didn't conflict, the merged tree already holds the
      // tip's value and must keep it.
      if (before != mine || in_conflict) {
        std::string to = *mine;
        // The remap entry wins over the fixed target, and c's own value is the last resort. With
        // remap A to B and target C, A becomes B and X becomes C; without a target X stays X.
        if (auto it = rule.remap.find(*mine); !rule.remap.empty() && it != rule.remap.end()) {
          to = it->second;
        } else if (rule.to) {
          to = *rule.to;
        }
        fixes.emplace_back(path, std::move(to));
      }
    }
    // Only a starting value; both branches replace it with a tree id, taken from the first line
    // merge-tree prints.
    Oid tree_id = done.tip;
    if (!fixes.empty()) {
      CV_TRY_ASSIGN(tree_id, fix_gitlinks(repo, lines.empty() ? std::string() : lines.front(), fixes));
    } else {
      CV_TRY_ASSIGN(tree_id, Oid::parse(lines.empty() ? std::string() : lines.front()));
    }
    // A commit whose change is already in the tip isn't dropped; it is written with an unchanged
    // tree.
    CV_TRY_ASSIGN(Oid made, commit_like(repo, c, tree_id.str(), done.tip, std::nullopt));
    // Must copy made before the next line moves it away.
    done.replaced.emplace_back(c, made);
    done.tip = std::move(made);
  }
  return ReplayOutcome{std::move(done)};
}

GitResult<ReplayOutcome> replay_with_defaults(const Repo& repo, std::string_view base,
                                              std::string_view head, std::string_view onto) {
  // Without rules no conflicting path is covered, so the first one reported ends the replay, and
  // gitlinks stay as the merge left them.
  return replay(repo, base, head, onto, {});
}

}  // namespace cv::git::queue
