#include <algorithm>

#include <fmt/format.h>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "cv/git/snapshot.h"
#include "ops_support.h"

namespace cv::git {

namespace {

constexpr std::string_view kStashRef = "refs/stash";
constexpr std::string_view kDiscardMessage = "Corvane: discarded";

std::vector<std::string> with_pathspec_input(std::vector<std::string> args) {
  args.emplace_back("--pathspec-from-file=-");
  args.emplace_back("--pathspec-file-nul");
  return args;
}

GitResult<std::optional<Oid>> stash_tip(const Repo& repo) {
  return repo.rev_parse_verify(kStashRef);
}

// git stores a stash before it takes the files in, and with a repository of
// its own that has no commit it stops there, listing a stash that holds
// nothing of it: said first, naming them.
GitResult<void> refuse_repositories_without_commit(const Repo& repo, const std::vector<std::string>* chosen,
                                                   bool discarding) {
  const ops::OneOrSeveral why =
      discarding ? ops::OneOrSeveral{", which git cannot set aside, so Undo could not bring it back",
                                     ", which git cannot set aside, so Undo could not bring them back"}
                 : ops::OneOrSeveral{", which git cannot set aside", ", which git cannot set aside"};
  return ops::refuse_repositories_without_commit(repo, chosen, why, {"it", "each"});
}

// Whether the checkout still has every change the stash `id` holds of
// `paths` (absent: of all of it): its tracked files as the stash has them,
// in the work tree and in the index, and each new file it holds with the
// same bytes. No wherever git cannot tell.
bool still_holds(const Repo& repo, const std::string& id, const std::optional<std::vector<std::string>>& paths) {
  std::vector<std::string> spec{"--"};
  if (paths)
    for (const auto& p : *paths) spec.push_back(":(literal)" + p);
  auto same = [&](std::vector<std::string> args) {
    args.insert(args.end(), spec.begin(), spec.end());
    return run(repo.root, std::move(args)).ok();
  };
  if (!same({"diff", "--quiet", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty", id}) ||
      !same({"diff", "--quiet", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty", "--cached", id + "^2"}))
    return false;
  auto untracked = repo.rev_parse_verify(id + "^3");
  if (!untracked) return false;
  if (!*untracked) return true;
  // Its new files, as an index of their own, against the work tree.
  auto index = TempIndex::create(repo);
  if (!index) return false;
  auto with_index = [&](std::vector<std::string> args) {
    Command c = command(repo.root, std::move(args));
    c.set_env("GIT_INDEX_FILE", index->path.string());
    return c;
  };
  if (!output(with_index({"read-tree", (*untracked)->str()}))) return false;
  // Refreshed, entries whose files match carry their stat; a mismatch is
  // for diff-files to tell.
  (void)output(with_index({"update-index", "-q", "--refresh"}));
  return output(with_index({"diff-files", "--quiet"})).ok();
}

// A stash push; where git fails after storing the stash and the checkout
// still has all the stash holds, git took nothing away: the stash is
// dropped again.
GitResult<void> push_stash(const Repo& repo, const std::optional<Oid>& before, std::vector<std::string> args,
                           const std::optional<std::vector<std::string>>& paths) {
  auto pushed = paths ? run_with_input(command(repo.root, with_pathspec_input(std::move(args))),
                                       literal_pathspecs(*paths))
                      : output(command(repo.root, std::move(args)));
  if (pushed) return cv::Ok{};
  CV_TRY_ASSIGN(auto after, stash_tip(repo));
  if (after && after != before && still_holds(repo, after->str(), paths)) {
    CV_TRY(repo.stash_drop(after->str()));
  }
  return cv::err(std::move(pushed).error());
}

// The chosen paths with the sources of their renames; when that adds paths,
// both sides of each rename are unstaged first so the stash takes them as a
// pair.
GitResult<std::vector<std::string>> rename_pairs_unstaged(const Repo& repo,
                                                          const std::vector<std::string>& paths) {
  CV_TRY_ASSIGN(auto expanded, repo.with_rename_sources(paths));
  if (expanded.size() > paths.size())
    CV_TRY(run_with_input(command(repo.root, with_pathspec_input({"reset", "-q"})),
                          literal_pathspecs(expanded)));
  return expanded;
}

// Brings only some files of a stash back, the way "stash apply" would: the
// tracked ones merged three ways from the stash's base and left unstaged,
// the untracked ones written as untracked files. The stash stays listed, as
// it still holds the others. The paths left in conflict, empty when clean.
GitResult<std::vector<std::string>> restore_stash_files(const Repo& repo, std::string_view id,
                                                        const std::vector<std::string>& files) {
  const std::string stash(id);
  CV_TRY_ASSIGN(auto untracked_commit, repo.rev_parse_verify(stash + "^3"));
  std::vector<std::string> untracked_names;
  if (untracked_commit) {
    CV_TRY_ASSIGN(auto listed, output(command(repo.root, {"ls-tree", "-r", "-z", "--name-only",
                                                          untracked_commit->str()})));
    untracked_names = Repo::collect_untracked(listed);
  }
  std::vector<std::string> tracked, untracked;
  for (const auto& f : files) {
    bool is_untracked = std::find(untracked_names.begin(), untracked_names.end(), f) != untracked_names.end();
    (is_untracked ? untracked : tracked).push_back(f);
  }
  if (!untracked.empty())
    CV_TRY(run_with_input(command(repo.root, with_pathspec_input({"restore", "--worktree", "--source",
                                                                  untracked_commit->str()})),
                          literal_pathspecs(untracked)));
  if (tracked.empty()) return std::vector<std::string>{};
  std::vector<std::string> diff = {"diff", "--binary", "--full-index", "--no-color", "--no-ext-diff", "--no-textconv",
                                   stash + "^1", stash, "--"};
  for (const auto& f : tracked) diff.push_back(":(literal)" + f);
  CV_TRY_ASSIGN(auto patch, output(command(repo.root, std::move(diff))));
  if (patch.empty()) return std::vector<std::string>{};
  auto applied = run_args_with_input(repo.root, {"apply", "--3way", "--whitespace=nowarn"}, patch);
  CV_TRY_ASSIGN(std::vector<ConflictFile> conflicts, repo.conflicted_paths());
  if (!applied && conflicts.empty()) return cv::err(std::move(applied).error());
  std::vector<std::string> in_conflict;
  for (const auto& c : conflicts) in_conflict.push_back(c.path);
  // A three-way apply stages what went in cleanly; "stash apply" leaves it
  // in the work tree only.
  std::vector<std::string> clean;
  for (const auto& f : tracked)
    if (std::find(in_conflict.begin(), in_conflict.end(), f) == in_conflict.end()) clean.push_back(f);
  if (!clean.empty())
    CV_TRY(run_with_input(command(repo.root, with_pathspec_input({"reset", "-q"})), literal_pathspecs(clean)));
  return in_conflict;
}

}  // namespace

GitResult<bool> Repo::stash_push_paths(const std::optional<std::vector<std::string>>& paths) const {
  if (paths && paths->empty()) return false;
  // git stashes against the last commit, and before the first it fails with
  // no word of why.
  CV_TRY_ASSIGN(auto head, head_oid());
  if (!head) {
    return cv::err(GitError::refused("nothing is committed yet: changes can be set aside once there is a first commit"));
  }
  CV_TRY(refuse_repositories_without_commit(*this, paths ? &*paths : nullptr, false));
  CV_TRY_ASSIGN(auto before, stash_tip(*this));
  std::optional<std::vector<std::string>> expanded;
  if (paths) {
    CV_TRY_ASSIGN(expanded, rename_pairs_unstaged(*this, *paths));
  }
  CV_TRY(push_stash(*this, before, {"stash", "push", "--quiet", "--include-untracked"}, expanded));
  CV_TRY_ASSIGN(auto after, stash_tip(*this));
  return after != before;
}

GitResult<std::optional<std::string>> Repo::discard_paths(
    const std::vector<std::string>& paths) const {
  if (paths.empty()) return std::optional<std::string>{};
  CV_TRY(refuse_repositories_without_commit(*this, &paths, true));
  CV_TRY_ASSIGN(auto before, stash_tip(*this));
  CV_TRY_ASSIGN(auto expanded, rename_pairs_unstaged(*this, paths));
  CV_TRY(push_stash(*this, before, {"stash", "push", "--quiet", "--include-untracked", "-m", std::string(kDiscardMessage)},
                    expanded));
  CV_TRY_ASSIGN(auto after, stash_tip(*this));
  if (after == before || !after) return std::optional<std::string>{};
  // Kept only by its commit id: off the list, still in the object store.
  // Dropped by that id, so that a stash made meanwhile by another git stays.
  CV_TRY(stash_drop(after->str()));
  return std::optional<std::string>{after->str()};
}

GitResult<std::vector<StashEntry>> Repo::stash_list() const {
  CV_TRY_ASSIGN(auto tip, stash_tip(*this));
  if (!tip) return std::vector<StashEntry>{};
  CV_TRY_ASSIGN(auto out, run(root, {"stash", "list", kStashListFormat}));
  std::vector<StashEntry> list;
  for (const auto& line : collect_lines(trim(out)))
    if (auto e = parse_stash_list(line)) list.push_back(std::move(*e));
  return list;
}

GitResult<std::string> Repo::stash_selector(std::string_view id) const {
  CV_TRY_ASSIGN(auto list, stash_list());
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].sha == id) return fmt::format("stash@{{{}}}", i);
  return cv::err(GitError::other("that stash is gone"));
}

GitResult<void> Repo::stash_apply(std::string_view stash) const {
  CV_TRY(refuse_option_like("a stash", stash));
  CV_TRY(output(command(root, {"stash", "apply", "--quiet", kEndOfOptions, stash})));
  return cv::Ok{};
}

GitResult<void> Repo::stash_drop(std::string_view id) const {
  CV_TRY_ASSIGN(auto selector, stash_selector(id));
  CV_TRY(output(command(root, {"stash", "drop", "--quiet", kEndOfOptions, selector})));
  return cv::Ok{};
}

GitResult<std::vector<std::string>> Repo::stash_restore(
    std::string_view id, bool keep, const std::optional<std::vector<std::string>>& paths) const {
  CV_TRY_ASSIGN(auto selector, stash_selector(id));
  // Plain names for non-ASCII files, so that they compare as themselves.
  CV_TRY_ASSIGN(auto listing, output(command(root, {"-c", "core.quotePath=false", "stash", "show",
                                                    "--name-only", "--include-untracked",
                                                    kEndOfOptions, selector})));
  std::vector<std::string> all;
  for (std::string_view rest = listing; !rest.empty();) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty()) all.emplace_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  // A stash git stored before it failed holds no change: bringing it back
  // would bring nothing.
  if (all.empty()) return cv::err(GitError::other("that stash holds no changes, so there is nothing to bring back"));
  std::vector<std::string> chosen = paths ? parse_stash_names(listing, *paths) : all;
  // None of the stash's files asked for: nothing to bring back.
  if (chosen.empty()) return std::vector<std::string>{};
  CV_TRY_ASSIGN(auto st, status());
  std::vector<std::string> blocked;
  for (const auto& file : chosen) {
    for (const auto& e : st.entries) {
      const std::string& p = e.path;
      bool folder = !p.empty() && p.back() == '/';
      if (file == p || (folder && file.compare(0, p.size(), p) == 0)) {
        blocked.push_back(file);
        break;
      }
    }
  }
  if (!blocked.empty())
    return cv::err(GitError::other(fmt::format(
        "{} changed here since: commit, stash or discard that first", ops::join(blocked, ", "))));
  if (chosen.size() == all.size())
    return run_sequencer({"stash", keep ? "apply" : "pop", "--quiet", selector});
  return restore_stash_files(*this, id, chosen);
}

}  // namespace cv::git
