#include <fmt/format.h>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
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

}  // namespace

GitResult<bool> Repo::stash_push_paths(const std::optional<std::vector<std::string>>& paths) const {
  CV_TRY_ASSIGN(auto before, stash_tip(*this));
  if (!paths) {
    CV_TRY(output(command(root, {"stash", "push", "--quiet", "--include-untracked"})));
  } else {
    if (paths->empty()) return false;
    CV_TRY_ASSIGN(auto expanded, rename_pairs_unstaged(*this, *paths));
    CV_TRY(run_with_input(
        command(root, with_pathspec_input({"stash", "push", "--quiet", "--include-untracked"})),
        literal_pathspecs(expanded)));
  }
  CV_TRY_ASSIGN(auto after, stash_tip(*this));
  return after != before;
}

GitResult<std::optional<std::string>> Repo::discard_paths(
    const std::vector<std::string>& paths) const {
  if (paths.empty()) return std::optional<std::string>{};
  CV_TRY_ASSIGN(auto before, stash_tip(*this));
  CV_TRY_ASSIGN(auto expanded, rename_pairs_unstaged(*this, paths));
  CV_TRY(run_with_input(command(root, with_pathspec_input({"stash", "push", "--quiet",
                                                           "--include-untracked", "-m",
                                                           std::string(kDiscardMessage)})),
                        literal_pathspecs(expanded)));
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

GitResult<std::vector<std::string>> Repo::stash_restore(std::string_view id, bool keep) const {
  CV_TRY_ASSIGN(auto selector, stash_selector(id));
  // NUL-separated, so that non-ASCII names compare as themselves.
  CV_TRY_ASSIGN(auto names, output(command(root, {"stash", "show", "--name-only",
                                                  "--include-untracked", "-z", kEndOfOptions,
                                                  selector})));
  CV_TRY_ASSIGN(auto st, status());
  std::vector<std::string> blocked;
  for (const auto& file : collect_untracked(names)) {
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
  return run_sequencer({"stash", keep ? "apply" : "pop", "--quiet", selector});
}

}  // namespace cv::git
