#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cv/git/checkout_counts.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "cv/git/status.h"
#include "cv/git/temp_folder.h"
#include "ops_support.h"

namespace cv::git {

namespace {

constexpr uint32_t kSquashListLimit = 10000;
constexpr uint32_t kUndoReflogDepth = 200;
// What the undo of a commit calls itself in the branch's reflog, which
// every worktree of the repository shares.
constexpr std::string_view kUncommitAction = "Corvane undo";

// A command that takes its paths as a literal pathspec list on stdin.
std::vector<std::string> with_pathspec_input(std::vector<std::string> args) {
  args.emplace_back("--pathspec-from-file=-");
  args.emplace_back("--pathspec-file-nul");
  return args;
}

GitResult<Oid> read_head(const Repo& repo, std::string_view missing) {
  CV_TRY_ASSIGN(auto head, repo.head_oid());
  if (!head) return cv::err(GitError(GitError::Unexpected{missing}));
  return std::move(*head);
}

// Removes the private index folder however the amend ends.
struct FolderRemover {
  std::filesystem::path path;
  ~FolderRemover() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::optional<std::string> trimmed_message(std::optional<std::string_view> message) {
  if (!message) return std::nullopt;
  std::string_view t = trim(*message);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Runs a commit. Git says why it made none ("nothing to commit", "no
// changes added to commit") on its standard output, so a failure carries
// both outputs: with standard error alone the user would read no reason.
GitResult<void> run_commit(const Command& cmd, std::optional<std::string_view> input = std::nullopt) {
  CV_TRY_ASSIGN(Captured c, input ? capture_input(cmd, *input) : capture(cmd));
  if (c.success()) return {};
  return cv::err(GitError(GitError::Failed{cmd.command_text(), std::string(trim(lossy(c.out) + lossy(c.err))), c.code}));
}

// Whether `chosen` (literal paths; a folder takes what is in it, "." the
// whole checkout) takes in `folder`, a path ending in "/".
bool takes_in(const std::vector<std::string>& chosen, std::string_view folder) {
  for (std::string_view p : chosen) {
    while (p.ends_with('/')) p.remove_suffix(1);
    if (p.empty() || p == "." || folder.starts_with(std::string(p) + "/") || p.starts_with(folder)) return true;
  }
  return false;
}

// git takes in a repository of its own as a link to the commit checked out
// in it, and with none its add fails the whole commit with its own words:
// said first, naming them. `chosen` absent: every untracked path.
GitResult<void> refuse_repositories_without_commit(const Repo& repo, const std::vector<std::string>* chosen) {
  return ops::refuse_repositories_without_commit(
      repo, chosen,
      {", and a commit here takes in only the commit checked out in it",
       ", and a commit here takes in only the commit checked out in each"},
      {"it", "them"});
}

}  // namespace

namespace ops {

GitResult<void> refuse_repositories_without_commit(const Repo& repo, const std::vector<std::string>* chosen,
                                                   OneOrSeveral why, OneOrSeveral commit_in) {
  CV_TRY_ASSIGN(std::string out, output(command(repo.root, {"ls-files", "--others", "--exclude-standard", "-z"})));
  std::vector<std::string> empty;
  RecordCursor cursor(out);
  while (auto path = cursor.next()) {
    // Listed as a folder only when it holds a repository of its own.
    if (!path->ends_with('/') || (chosen && !takes_in(*chosen, *path))) continue;
    if (!has_a_commit(repo.root / std::string(*path))) empty.emplace_back(*path);
  }
  if (empty.empty()) return {};
  const bool one = empty.size() == 1;
  return cv::err(GitError::refused(fmt::format(
      "{} {} a git repository of {} own with no commit yet{}: commit in {} first, or leave {} out",
      fmt::join(empty, ", "), one ? "is" : "are each", one ? "its" : "their", one ? why.one : why.several,
      one ? commit_in.one : commit_in.several, one ? "it" : "them")));
}

}  // namespace ops

GitResult<Oid> Repo::commit_all(std::string_view message, bool add_all) const {
  if (add_all) {
    CV_TRY(refuse_repositories_without_commit(*this, nullptr));
    CV_TRY(output(command(root, {"add", "-A"})));
  }
  CV_TRY(run_commit(command(root, {"commit", "-m", message})));
  return read_head(*this, "commit left no HEAD");
}

GitResult<Oid> Repo::commit_paths(std::string_view message,
                                  const std::vector<std::string>& paths) const {
  // An empty pathspec list would make git add and commit everything.
  if (paths.empty()) return cv::err(GitError::other("there are no files chosen to commit"));
  CV_TRY(refuse_repositories_without_commit(*this, &paths));
  CV_TRY(run_with_input(command(root, with_pathspec_input({"add", "-A"})),
                        literal_pathspecs(paths)));
  CV_TRY_ASSIGN(auto expanded, with_rename_sources(paths));
  CV_TRY(run_commit(command(root, with_pathspec_input({"commit", "-m", std::string(message)})),
                    literal_pathspecs(expanded)));
  return read_head(*this, "commit left no HEAD");
}

GitResult<Oid> Repo::amend_all(std::optional<std::string_view> message) const {
  CV_TRY_ASSIGN(auto head, head_oid());
  if (!head) return cv::err(GitError::other("there is no commit to amend yet"));
  CV_TRY(refuse_repositories_without_commit(*this, nullptr));
  CV_TRY(output(command(root, {"add", "-A"})));
  if (auto m = trimmed_message(message))
    CV_TRY(output(command(root, {"commit", "--amend", "-m", *m})));
  else
    CV_TRY(output(command(root, {"commit", "--amend", "--no-edit"})));
  return read_head(*this, "amend left no HEAD");
}

GitResult<Oid> Repo::amend_paths(std::optional<std::string_view> message,
                                 const std::vector<std::string>& add,
                                 const std::vector<std::string>& take_out) const {
  CV_TRY_ASSIGN(auto head, head_oid());
  if (!head) return cv::err(GitError::other("there is no commit to amend yet"));
  CV_TRY_ASSIGN(auto parent, rev_parse_verify("HEAD^"));
  CV_TRY_ASSIGN(auto folder, temp_folder());
  FolderRemover remover{folder};
  const std::string index = (folder / "index").native();
  auto private_index = [&](std::vector<std::string> args) {
    Command c = command(root, std::move(args));
    c.set_env("GIT_INDEX_FILE", index);
    return c;
  };

  CV_TRY(output(private_index({"read-tree", "HEAD"})));
  CV_TRY_ASSIGN(auto expanded, with_rename_sources(add));
  if (!expanded.empty()) CV_TRY(refuse_repositories_without_commit(*this, &expanded));
  if (!expanded.empty())
    CV_TRY(run_with_input(private_index(with_pathspec_input({"add", "-A"})),
                          literal_pathspecs(expanded)));
  if (!take_out.empty()) {
    std::vector<std::string> args =
        parent ? std::vector<std::string>{"restore", "--staged", "--source", parent->str()}
               : std::vector<std::string>{"rm", "--cached", "--quiet", "-r"};
    CV_TRY(run_with_input(private_index(with_pathspec_input(std::move(args))),
                          literal_pathspecs(take_out)));
  }
  CV_TRY_ASSIGN(auto new_tree_bytes, output(private_index({"write-tree"})));
  const std::string new_tree_text = lossy_trim(new_tree_bytes);
  std::string parent_tree;
  if (parent) {
    CV_TRY_ASSIGN(parent_tree, run(root, {"rev-parse", parent->str() + "^{tree}"}));
  } else {
    CV_TRY_ASSIGN(parent_tree, run(root, {"hash-object", "-t", "tree", "/dev/null"}));
  }
  if (trim(new_tree_text) == trim(parent_tree))
    return cv::err(GitError::other("the commit would have no change left in it"));

  if (auto m = trimmed_message(message))
    CV_TRY(output(private_index({"commit", "--amend", "--quiet", "-m", *m})));
  else
    CV_TRY(output(private_index({"commit", "--amend", "--quiet", "--no-edit"})));

  std::vector<std::string> involved = expanded;
  involved.insert(involved.end(), take_out.begin(), take_out.end());
  if (!involved.empty())
    CV_TRY(run_with_input(command(root, with_pathspec_input({"reset", "-q"})),
                          literal_pathspecs(involved)));
  return read_head(*this, "amend left no HEAD");
}

GitResult<void> Repo::uncommit(std::string_view expected, std::string_view target) const {
  CV_TRY_ASSIGN(auto head, head_oid());
  if (!head || head->str() != expected)
    return cv::err(GitError::other("the branch has moved on since"));
  // reset reads no "--end-of-options": it gets the object id.
  CV_TRY_ASSIGN(auto to, ops::resolve_for_command(*this, target));
  CV_TRY_ASSIGN(auto changed, output(command(root, {"diff", "--name-only", "--no-ext-diff", "--no-textconv", "--no-renames", "-z",
                                                    kEndOfOptions, to.str(), head->str(), "--"})));
  CV_TRY(output(command(root, {"reset", "--soft", "-q", to.str()})
                    .set_env("GIT_REFLOG_ACTION", std::string(kUncommitAction))));
  auto paths = collect_untracked(changed);
  if (!paths.empty())
    CV_TRY(run_with_input(command(root, {"reset", "-q", "--pathspec-from-file=-",
                                         "--pathspec-file-nul", to.str()}),
                          literal_pathspecs(paths)));
  return cv::Ok{};
}

bool Repo::uncommitted_from(std::string_view branch, std::string_view commit) const {
  auto out = run(root, {"reflog", "show", "--format=%H %gs", "-n", std::to_string(kUndoReflogDepth),
                        kEndOfOptions, fmt::format("refs/heads/{}", branch)});
  if (!out.ok()) return false;
  const auto lines = collect_lines(*out);  // newest first: each entry moved the branch from the next one's commit
  const std::string undo = fmt::format("{}: ", kUncommitAction);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    std::string_view before(lines[i + 1]);
    std::string_view entry(lines[i]);
    if (!before.starts_with(commit) || before.size() <= commit.size() || before[commit.size()] != ' ') continue;
    if (entry.starts_with(commit)) continue;
    const auto space = entry.find(' ');
    if (space == std::string_view::npos || !entry.substr(space + 1).starts_with(undo)) return false;
    // Back to an ancestor only: an undo of a reword or a fold puts older
    // commits back and leaves nothing uncommitted.
    return is_ancestor_of(entry.substr(0, space), commit);
  }
  return false;
}

GitResult<void> Repo::uncommit_head(std::string_view expected, std::string_view target) const {
  return uncommit(expected, target);
}

GitResult<SquashResult> Repo::squash_branch(std::string_view target,
                                            std::string_view message) const {
  CV_TRY(refuse_mid_operation());
  CV_TRY_ASSIGN(auto staged, capture(command(root, {"diff", "--cached", "--quiet", "--no-ext-diff", "--no-textconv"})));
  if (!staged.success())
    return cv::err(GitError::other("unstage or commit the staged changes first"));
  CV_TRY_ASSIGN(auto base, merge_base(target, "HEAD"));
  if (!base) return cv::err(GitError::other(fmt::format("no common history with {}", target)));
  CV_TRY_ASSIGN(auto folded, head_commits_since_fork(target, kSquashListLimit));
  if (folded.size() < 2)
    return cv::err(
        GitError::other("there is nothing to squash: the branch has fewer than two commits"));
  CV_TRY(output(command(root, {"reset", "--soft", base->str()})));
  CV_TRY_ASSIGN(auto head, commit_all(message, false));
  return SquashResult{std::move(head), std::move(folded)};
}

}  // namespace cv::git
