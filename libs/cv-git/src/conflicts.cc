#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "ops_support.h"
#include "sequencer_run.h"

namespace cv::git {

namespace {
std::vector<std::string> paths_of(const std::vector<ConflictFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& f : files) paths.push_back(f.path);
  return paths;
}

std::vector<std::string> with_revisions(std::vector<std::string> args,
                                        const std::vector<std::string>& revisions) {
  args.emplace_back(kEndOfOptions);
  args.insert(args.end(), revisions.begin(), revisions.end());
  return args;
}

// What a diff from one tree to another adds.
struct Added {
  std::vector<std::string> paths;
  std::vector<std::string> submodules_made_files;  // a submodule's place becomes a file or symlink
};

GitResult<Added> added_between(const Repo& repo, const std::string& from, const std::string& to) {
  CV_TRY_ASSIGN(auto listing, output(command(repo.root, {"diff", "--raw", "-z", "--no-renames", "--no-abbrev",
                                                         "--diff-filter=AT", from, to, "--"})));
  const auto fields = Repo::collect_untracked(listing);
  Added a;
  // Each entry is ":<mode> <mode> <id> <id> <status>" and the path.
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    const std::string& meta = fields[i];
    const char status = meta.empty() ? '\0' : meta.back();
    if (status == 'A') a.paths.push_back(fields[i + 1]);
    else if (meta.starts_with(":160000 ")) a.submodules_made_files.push_back(fields[i + 1]);
  }
  return a;
}

// A submodule whose place becomes a file or symlink: git deletes its folder
// with all that is in it, saying nothing. That loses nothing only where the
// folder is empty, or is a checkout with nothing uncommitted, untracked or
// ignored whose repository lives elsewhere (its .git a file).
bool submodule_holds_work(const Repo& repo, const std::string& path) {
  const std::filesystem::path folder = repo.root / path;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return false;
  if (std::filesystem::is_empty(folder, ec) && !ec) return false;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / ".git", ec))) return true;
  auto said = capture(command(folder, {"status", "--porcelain", "-z", "--untracked-files=all", "--ignored"}));
  return !said || !said->success() || !said->out.empty();
}

// Whether HEAD's commit holds the path: git keeps what a commit holds, and
// refuses on its own to write over a change to it.
bool committed_at_head(const Repo& repo, const std::string& path) {
  auto held = repo.rev_parse_verify("HEAD:" + path);
  return held.ok() && held->has_value();
}

// Whether a folder holds anything HEAD's commit does not: an untracked or
// ignored file, or a repository of its own. A folder of committed files
// alone, which git replaces by a file, loses nothing.
bool folder_holds_more(const Repo& repo, const std::string& folder) {
  auto others = output(command(repo.root, {"ls-files", "-z", "--others", "--directory", "--", ":(literal)" + folder + "/"}));
  return !others.ok() || !others->empty();
}

// Of the paths a step writes that HEAD does not have (`added.paths`), those
// where this checkout has something git would write over: an untracked or
// ignored file at the path itself, a folder there holding such files, or an
// untracked or ignored file or symlink where one of the path's folders goes.
// Added to `found`, each once.
void note_in_the_way(const Repo& repo, const Added& added, std::vector<std::string>& found) {
  auto note = [&](std::string path) {
    if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(std::move(path));
  };
  for (const auto& path : added.paths) {
    std::error_code ec;
    bool below = true;  // every folder of the path is one here, or not there yet
    for (size_t slash = path.find('/'); below && slash != std::string::npos; slash = path.find('/', slash + 1)) {
      std::string folder = path.substr(0, slash);
      const auto st = std::filesystem::symlink_status(repo.root / folder, ec);
      if (std::filesystem::is_directory(st)) continue;
      below = false;
      if (std::filesystem::exists(st) && !committed_at_head(repo, folder)) note(std::move(folder));
    }
    if (!below) continue;
    const auto st = std::filesystem::symlink_status(repo.root / path, ec);
    if (std::filesystem::is_directory(st) ? folder_holds_more(repo, path) : std::filesystem::exists(st)) note(path);
  }
}

// The paths `tree` has and HEAD does not that are in the way here, and the
// submodules `tree` makes a file of while their folders hold work.
GitResult<std::vector<std::string>> added_in_the_way(const Repo& repo, const std::string& tree) {
  CV_TRY_ASSIGN(auto added, added_between(repo, "HEAD", tree));
  std::vector<std::string> found;
  for (const auto& sub : added.submodules_made_files)
    if (submodule_holds_work(repo, sub)) found.push_back(sub);
  note_in_the_way(repo, added, found);
  return found;
}

std::string in_the_way_text(const std::vector<std::string>& in_way, std::string_view doing) {
  return fmt::format("{} would overwrite {}, which {} not committed here, so nothing moved; move {} aside first",
                     doing, fmt::join(in_way, ", "), in_way.size() == 1 ? "is" : "are",
                     in_way.size() == 1 ? "it" : "them");
}

// The paths a change from `from` to `to` leaves holding something: those it
// adds, changes or changes the kind of. A change to a path the tip lacks
// conflicts, and git writes the changed side into the working folder.
GitResult<std::vector<std::string>> written_between(const Repo& repo, const std::string& from, const std::string& to) {
  CV_TRY_ASSIGN(auto listing, output(command(repo.root, {"diff", "--name-only", "-z", "--no-renames",
                                                         "--diff-filter=AMT", from, to, "--"})));
  return Repo::collect_untracked(listing);
}

// One step a pick, a revert or a rebase applies: the change from `from` (none
// for a first commit) to `to`.
struct Step {
  std::optional<std::string> from;
  std::string to;
};

// Every path a step writes and HEAD does not hold is in the way where this
// checkout has something there that git would write over; a later step
// deleting it again loses the user's file all the same.
GitResult<void> note_steps_in_the_way(const Repo& repo, const std::vector<Step>& steps,
                                      std::vector<std::string>& found) {
  for (const auto& step : steps) {
    CV_TRY_ASSIGN(auto here, added_between(repo, "HEAD", step.to));
    if (!step.from) {
      note_in_the_way(repo, here, found);
      continue;
    }
    CV_TRY_ASSIGN(auto written, written_between(repo, *step.from, step.to));
    const std::set<std::string> missing(here.paths.begin(), here.paths.end());
    Added kept;
    for (auto& path : written)
      if (missing.count(path)) kept.paths.push_back(std::move(path));
    note_in_the_way(repo, kept, found);
  }
  return cv::Ok{};
}

// A cherry-pick applies each commit's change from its parent, a revert the
// change back to the parent.
GitResult<void> refuse_picks_in_the_way(const Repo& repo, const std::vector<std::string>& commits, bool revert,
                                        std::string_view doing) {
  std::vector<Step> steps;
  for (const auto& given : commits) {
    CV_TRY_ASSIGN(auto oid, repo.rev_parse_verify(given + "^{commit}"));
    // git's own pick names what it cannot read.
    if (!oid) continue;
    const std::string commit = oid->str();
    CV_TRY_ASSIGN(auto parent, repo.rev_parse_verify(commit + "^"));
    // A first commit's change adds all it has; taking it back adds nothing.
    if (!parent && revert) continue;
    if (!parent) steps.push_back({std::nullopt, commit});
    else if (revert) steps.push_back({commit, parent->str()});
    else steps.push_back({parent->str(), commit});
  }
  std::vector<std::string> found;
  CV_TRY(note_steps_in_the_way(repo, steps, found));
  if (found.empty()) return cv::Ok{};
  return cv::err(GitError::other(in_the_way_text(found, doing)));
}

// The commits a rebase onto `upstream` replays, oldest first, as git picks
// them: the branch's own, merges left out, none whose change `upstream`
// already has.
GitResult<std::vector<Step>> replayed_steps(const Repo& repo, const std::string& upstream) {
  CV_TRY_ASSIGN(auto listing, output(command(repo.root, {"rev-list", "--reverse", "--no-merges", "--cherry-pick",
                                                         "--right-only", upstream + "...HEAD", "--"})));
  std::vector<Step> steps;
  for (auto& commit : Repo::collect_lines(listing)) {
    CV_TRY_ASSIGN(auto parent, repo.rev_parse_verify(commit + "^"));
    steps.push_back({parent ? std::optional(parent->str()) : std::nullopt, std::move(commit)});
  }
  return steps;
}
}  // namespace

GitResult<std::vector<std::string>> Repo::run_sequencer(std::vector<std::string> args) const {
  CV_TRY_ASSIGN(Sequenced run, run_to_completion(root, std::move(args), true));
  if (run.success()) return std::vector<std::string>{};
  CV_TRY_ASSIGN(std::vector<ConflictFile> files, conflicted_paths());
  if (!files.empty()) return paths_of(files);
  return cv::err(GitError(GitError::Failed{run.command, std::string(trim(run.text)), run.code}));
}

GitResult<std::vector<std::string>> Repo::revert(std::string_view commit) const {
  CV_TRY_ASSIGN(std::optional<Oid> second_parent, rev_parse_verify(std::string(commit) + "^2"));
  if (second_parent) return cv::err(GitError::other("a merge commit cannot be reverted here"));
  CV_TRY(refuse_picks_in_the_way(*this, {std::string(commit)}, true, "reverting"));
  return run_sequencer(with_revisions({"revert", "--no-edit"}, {std::string(commit)}));
}

GitResult<std::vector<std::string>> Repo::cherry_pick(const std::vector<std::string>& commits) const {
  if (commits.empty()) return std::vector<std::string>{};
  CV_TRY(refuse_picks_in_the_way(*this, commits, false, "cherry-picking"));
  CV_TRY_ASSIGN(std::optional<Oid> before, head_oid());
  auto started = run_sequencer(with_revisions({"cherry-pick"}, commits));
  if (started) return started;
  CV_TRY_ASSIGN(std::optional<InProgress> kind, in_progress());
  if (kind != InProgress::CherryPick) return started;
  CV_TRY_ASSIGN(std::vector<ConflictFile> files, conflicted_paths());
  if (!files.empty()) return started;
  // git stops on a pick whose change is already on the branch: skip it, and
  // each such pick after it, at most one skip for each commit asked.
  for (std::size_t left = commits.size(); left > 0; --left) {
    const auto at = read_git_file("CHERRY_PICK_HEAD");
    auto skipped = skip_step();
    CV_TRY_ASSIGN(std::optional<InProgress> now_kind, in_progress());
    CV_TRY_ASSIGN(std::vector<ConflictFile> stopped, conflicted_paths());
    if (now_kind != InProgress::CherryPick || !stopped.empty()) {
      if (!skipped && now_kind == InProgress::CherryPick) return cv::err(std::move(skipped).error());
      break;
    }
    // Stopped again with nothing to commit: the next pick is on the branch
    // too, unless git stayed where it was.
    if (read_git_file("CHERRY_PICK_HEAD") == at) {
      if (!skipped) return cv::err(std::move(skipped).error());
      break;
    }
  }
  CV_TRY_ASSIGN(std::vector<ConflictFile> after, conflicted_paths());
  // Every pick skipped so, nothing was taken: not a cherry-pick to report.
  CV_TRY_ASSIGN(std::optional<InProgress> still, in_progress());
  CV_TRY_ASSIGN(std::optional<Oid> now, head_oid());
  if (after.empty() && !still && now == before)
    return cv::err(GitError::other(commits.size() == 1
                                       ? "its change is already on this branch, so nothing was cherry-picked"
                                       : "their changes are already on this branch, so nothing was cherry-picked"));
  return paths_of(after);
}

GitResult<std::vector<std::string>> Repo::merge(std::string_view revision) const {
  // A revision git cannot read fails as the merge itself.
  CV_TRY_ASSIGN(auto oid, rev_parse_verify(revision));
  if (oid) CV_TRY(ops::refuse_in_the_way(*this, oid->str(), "merging"));
  return run_sequencer(with_revisions({"merge", "--no-edit"}, {std::string(revision)}));
}

GitResult<std::vector<std::string>> Repo::merge_as(std::string_view commit, std::string_view message) const {
  return run_sequencer(with_revisions({"merge", "--no-edit", "--no-overwrite-ignore", "-m", std::string(message)},
                                      {std::string(commit)}));
}

GitResult<Repo::MergedTree> Repo::merged_tree(std::string_view onto, std::string_view commit) const {
  CV_TRY(refuse_option_like("a commit", onto));
  CV_TRY(refuse_option_like("a commit", commit));
  CV_TRY_ASSIGN(auto merged, capture(command(root, {"merge-tree", "--write-tree", "--no-messages", kEndOfOptions,
                                                    onto, commit})));
  const bool clean = merged.success();
  if (!clean && !(merged.code && *merged.code == 1)) return cv::err(ops::failed_as("merge-tree", merged));
  const auto lines = collect_lines(lossy(merged.out));
  CV_TRY_ASSIGN(auto tree, Oid::parse(lines.empty() ? std::string() : lines.front()));
  return MergedTree{tree, clean};
}

GitResult<std::vector<std::string>> Repo::merge_in_the_way(std::string_view commit) const {
  // A merge that conflicts still writes its tree, with the files it adds.
  CV_TRY_ASSIGN(auto merged, merged_tree("HEAD", commit));
  return added_in_the_way(*this, merged.tree.str());
}

GitResult<bool> Repo::stands_as_merged(std::string_view onto, std::string_view commit) const {
  CV_TRY_ASSIGN(auto merged, merged_tree(onto, commit));
  if (!merged.clean) return false;
  // write-tree fails on an index with unmerged paths: no clean merge's.
  CV_TRY_ASSIGN(auto index, capture(command(root, {"write-tree"})));
  if (!index.success() || trim(lossy(index.out)) != merged.tree.str()) return false;
  CV_TRY_ASSIGN(auto files, capture(command(root, {"diff", "--quiet", "--no-ext-diff", "--no-textconv",
                                                   "--ignore-submodules=dirty"})));
  if (files.code && *files.code == 1) return false;
  if (!files.success()) return cv::err(ops::failed_as("diff", files));
  return true;
}

GitResult<std::vector<std::string>> Repo::checkout_in_the_way(std::string_view to) const {
  CV_TRY(refuse_option_like("a commit", to));
  CV_TRY_ASSIGN(auto oid, resolve_commit(to));
  if (!oid) return std::vector<std::string>{};
  return added_in_the_way(*this, oid->str());
}

GitResult<std::vector<std::string>> Repo::rebase_in_the_way(std::string_view onto, std::string_view upstream) const {
  CV_TRY(refuse_option_like("a commit", onto));
  CV_TRY(refuse_option_like("a commit", upstream));
  CV_TRY_ASSIGN(auto oid, resolve_commit(onto));
  if (!oid) return std::vector<std::string>{};
  CV_TRY_ASSIGN(auto found, added_in_the_way(*this, oid->str()));
  CV_TRY_ASSIGN(auto from, upstream.empty() ? GitResult<std::optional<Oid>>(oid) : resolve_commit(upstream));
  if (!from) return found;
  CV_TRY_ASSIGN(auto steps, replayed_steps(*this, from->str()));
  CV_TRY(note_steps_in_the_way(*this, steps, found));
  return found;
}

GitResult<void> ops::refuse_in_the_way(const Repo& repo, std::string_view commit, std::string_view doing) {
  CV_TRY_ASSIGN(auto in_way, repo.merge_in_the_way(commit));
  if (in_way.empty()) return cv::Ok{};
  return cv::err(GitError::other(in_the_way_text(in_way, doing)));
}

GitResult<void> Repo::refuse_checkout_in_the_way(std::string_view to, std::string_view doing) const {
  CV_TRY_ASSIGN(auto in_way, checkout_in_the_way(to));
  if (in_way.empty()) return cv::Ok{};
  return cv::err(GitError::other(in_the_way_text(in_way, doing)));
}

GitResult<void> Repo::refuse_rebase_in_the_way(std::string_view onto, std::string_view doing,
                                               std::string_view upstream) const {
  CV_TRY_ASSIGN(auto in_way, rebase_in_the_way(onto, upstream));
  if (in_way.empty()) return cv::Ok{};
  return cv::err(GitError::other(in_the_way_text(in_way, doing)));
}

GitResult<std::vector<std::string>> Repo::rebase(std::string_view revision) const {
  CV_TRY(refuse_rebase_in_the_way(revision));
  return run_sequencer(with_revisions({"rebase", std::string(ops::kRebaseMerge)}, {std::string(revision)}));
}

GitResult<void> Repo::resolve_conflict(std::string_view path, bool mine) const {
  CV_TRY_ASSIGN(std::optional<InProgress> kind, in_progress());
  bool rebase = kind == InProgress::Rebase;
  std::string spec = ":(literal)" + std::string(path);
  CV_TRY_ASSIGN(std::string stages, output(command(root, {"ls-files", "-u", "-z", "--", spec})));
  if (stages.empty()) return cv::err(GitError::other(fmt::format("{} is not in conflict", path)));
  // In a rebase git's "ours" is the side being rebased onto; the user's own
  // commit is "theirs".
  bool ours = mine != rebase;
  char wanted = ours ? '2' : '3';
  bool present = false;
  size_t start = 0;
  while (start < stages.size()) {
    size_t end = stages.find('\0', start);
    if (end == std::string::npos) end = stages.size();
    std::string_view rec(stages.data() + start, end - start);
    size_t tab = rec.find('\t');
    if (tab != std::string_view::npos && tab > 0 && rec[tab - 1] == wanted) present = true;
    start = end + 1;
  }
  if (present) {
    CV_TRY(output(command(root, {"checkout", ours ? "--ours" : "--theirs", "--", spec})));
    CV_TRY(output(command(root, {"add", "--", spec})));
  } else {
    // The kept side deleted the file.
    CV_TRY(output(command(root, {"rm", "-q", "-f", "--", spec})));
  }
  return cv::Ok{};
}

GitResult<void> Repo::stage_resolved() const {
  CV_TRY_ASSIGN(std::vector<ConflictFile> files, conflicted_paths());
  if (!pathspec_lines(files).empty()) return cv::err(unresolved_error(files));
  if (files.empty()) return cv::Ok{};
  std::string specs = literal_pathspecs(paths_of(files));
  CV_TRY(run_args_with_input(root, {"add", "--pathspec-from-file=-", "--pathspec-file-nul"}, specs));
  CV_TRY_ASSIGN(std::optional<Oid> head, rev_parse_verify("HEAD"));
  if (head) {
    CV_TRY(run_args_with_input(root, {"reset", "-q", "--pathspec-from-file=-", "--pathspec-file-nul"},
                               specs));
  }
  return cv::Ok{};
}

}  // namespace cv::git
