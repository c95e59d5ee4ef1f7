/*
 * Runs git commands for a Repo and turns their text output into values: gitlinks in the index, a
 * tree or a diff, branch and ancestry questions, and operations that move HEAD. Methods that take
 * caller text mostly refuse option-like values first, or resolve them to an object id, before git
 * is started. Yes-or-no listings read the answer from whether output is empty. Where a non-zero
 * exit is itself an answer, as for a conflicted rebase or a failed ancestry test, the raw result
 * is captured instead of being treated as an error.
 */
#include <fmt/format.h>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "ops_support.h"

namespace cv::git {

namespace {

constexpr std::string_view kGitlinkModeText = "160000";
// Unquoted paths in the line-based listings, so a non-ASCII name reads as
// itself.
constexpr std::string_view kNoQuote = "core.quotePath=false";

// One "<mode> <id> <stage>\t<path>" record of "ls-files -s".
std::optional<GitlinkPair> parse_ls_files_record(std::string_view line) {
  // The split is at the first tab, before looking for blanks, because the path after it may hold
  // blanks of its own.
  auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view front = line.substr(0, tab);
  auto b1 = front.find(' ');
  if (b1 == std::string_view::npos) return std::nullopt;
  auto b2 = front.find(' ', b1 + 1);
  if (b2 == std::string_view::npos) return std::nullopt;
  std::string_view stage = front.substr(b2 + 1);
  stage = stage.substr(0, stage.find(' '));
  // Unmerged paths appear at stages 1 to 3 and are dropped here, so a conflicted gitlink reads as
  // absent. "160000 1a2b 0<tab>libs/x" gives the pair ("libs/x", "1a2b").
  if (front.substr(0, b1) != kGitlinkModeText || stage != "0") return std::nullopt;
  return GitlinkPair{std::string(line.substr(tab + 1)),
                     std::string(front.substr(b1 + 1, b2 - b1 - 1))};
}

// With -z the records end in NUL and git leaves paths unquoted, so no kNoQuote is needed. The path
// goes after "--", where git cannot take it for an option; without one, the whole index is listed.
// Entries that are not gitlinks fail to parse and are skipped silently.
GitResult<std::vector<GitlinkPair>> staged_gitlinks(const Repo& repo,
                                                    std::optional<std::string_view> path) {
  std::vector<std::string> args{"ls-files", "-s", "-z"};
  if (path) {
    args.emplace_back("--");
    args.emplace_back(*path);
  }
  CV_TRY_ASSIGN(auto out, output(command(repo.root, std::move(args))));
  std::vector<GitlinkPair> pairs;
  for (const auto& record : Repo::collect_untracked(out))
    if (auto p = parse_ls_files_record(record)) pairs.push_back(std::move(*p));
  return pairs;
}

}  // namespace

GitResult<std::optional<std::string>> Repo::index_gitlink(std::string_view path) const {
  CV_TRY_ASSIGN(auto pairs, staged_gitlinks(*this, path));
  // git treats the path as a pathspec, so "libs" also lists "libs/x"; only an exact match counts.
  // No match is a successful empty result, distinct from a git error.
  for (auto& [p, id] : pairs)
    if (p == path) return std::optional<std::string>{std::move(id)};
  return std::optional<std::string>{};
}

GitResult<std::vector<GitlinkPair>> Repo::index_gitlinks() const {
  return staged_gitlinks(*this, std::nullopt);
}

// Unlike "ls-files -s", a record here is "<mode> <type> <id><tab><path>", so the id is the third
// field, not the second. A path that exists in the tree as a plain file or directory gives the
// same empty result as one that is absent.
GitResult<std::optional<std::string>> Repo::tree_gitlink(std::string_view tree,
                                                         std::string_view path) const {
  CV_TRY(refuse_option_like("a tree", tree));
  CV_TRY_ASSIGN(auto r, capture(command(root, {"ls-tree", "-z", kEndOfOptions, tree, "--", path})));
  for (const auto& record : collect_untracked(r.out)) {
    std::string_view rec = record;
    auto tab = rec.find('\t');
    if (tab == std::string_view::npos || rec.substr(tab + 1) != path) continue;
    std::string_view front = rec.substr(0, tab);
    auto b1 = front.find(' ');
    if (b1 == std::string_view::npos || front.substr(0, b1) != kGitlinkModeText) continue;
    auto b2 = front.find(' ', b1 + 1);
    if (b2 == std::string_view::npos) continue;
    std::string_view id = front.substr(b2 + 1);
    return std::optional<std::string>{std::string(id.substr(0, id.find(' ')))};
  }
  return std::optional<std::string>{};
}

// Takes a line such as ":100644 160000 aaa bbb M<tab>libs/x": old mode, new mode, old id, new id,
// status. The result carries the new side, here ("libs/x", "bbb").
std::optional<GitlinkPair> parse_raw_diff_line(std::string_view line) {
  auto tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view front = line.substr(0, tab);
  while (!front.empty() && front.front() == ':') front.remove_prefix(1);
  std::string_view fields[4];
  size_t n = 0;
  while (!front.empty() && n < 4) {
    auto b = front.find(' ');
    // A blank at position 0 means an empty field, which is skipped so that repeated blanks do not
    // shift the later ones.
    if (b != 0) fields[n++] = front.substr(0, b);
    if (b == std::string_view::npos) break;
    front.remove_prefix(b + 1);
  }
  // Only the new mode is tested, so a path that became a gitlink is kept while a removed one,
  // whose new mode is 000000, is left out.
  if (n < 4 || fields[1] != kGitlinkModeText) return std::nullopt;
  return GitlinkPair{std::string(line.substr(tab + 1)), std::string(fields[3])};
}

GitResult<std::vector<GitlinkPair>> Repo::changed_gitlinks(std::string_view from,
                                                           std::string_view to) const {
  CV_TRY(refuse_option_like("a revision", from));
  CV_TRY(refuse_option_like("a revision", to));
  // The parser relies on these options: --no-renames keeps a single path after the tab, and
  // --no-abbrev gives full ids that can be compared with those from the index.
  CV_TRY_ASSIGN(auto out, run(root, {"-c", kNoQuote, "diff", "--raw", "--no-ext-diff", "--no-textconv", "--no-renames",
                                     "--no-abbrev", kEndOfOptions, from, to}));
  std::vector<GitlinkPair> pairs;
  for (const auto& line : collect_lines(out))
    if (auto p = parse_raw_diff_line(line)) pairs.push_back(std::move(*p));
  return pairs;
}

// Replays the commits of the current HEAD that are not in old_base on top of new_base. An empty
// list means success; a non-empty one names the conflicted paths of a rebase that was then
// aborted; any other failure is an error carrying the rebase's own result.
GitResult<std::vector<std::string>> Repo::rebase_onto(std::string_view old_base,
                                                      std::string_view new_base) const {
  // rebase reads no "--end-of-options": option-like texts are refused instead.
  CV_TRY(refuse_option_like("a revision", old_base));
  CV_TRY(refuse_option_like("a revision", new_base));
  CV_TRY_ASSIGN(auto r, capture(command(root, {"rebase", ops::kRebaseMerge, "--onto", new_base, old_base})));
  if (r.success()) return std::vector<std::string>{};
  // The unmerged paths must be listed before the abort, which restores the index and would leave
  // nothing to list. The abort's own result is ignored, since the rebase failure is what gets
  // reported.
  auto names = run(root, {"-c", kNoQuote, "diff", "--name-only", "--no-ext-diff", "--no-textconv", "--diff-filter=U"});
  (void)output(command(root, {"rebase", "--abort"}));
  auto conflicted = names.ok() ? collect_lines(*names) : std::vector<std::string>{};
  if (!conflicted.empty()) return conflicted;
  return cv::err(ops::failed_as("rebase --onto", r));
}

// One ref is enough to answer, hence --count=1. Only remote-tracking refs already in this
// repository are looked at, with no fetch, and a failing git reads as false.
bool Repo::ref_on_remote(std::string_view commit) const {
  auto out = run(root, {"for-each-ref", "--count=1", "--contains", commit, "--format=%(refname)",
                        "refs/remotes"});
  return out.ok() && !out->empty();
}

GitResult<void> Repo::merge_ff_only_quiet(std::string_view revision) const {
  CV_TRY(refuse_option_like("a revision", revision));
  CV_TRY(output(command(root, {"merge", "-q", "--ff-only", kEndOfOptions, revision})));
  return cv::Ok{};
}

GitResult<void> Repo::checkout_detach(std::string_view revision) const {
  CV_TRY_ASSIGN(auto oid, ops::resolve_for_command(*this, revision));
  CV_TRY(output(command(root, {"checkout", "-q", "--detach", oid.str()})));
  return cv::Ok{};
}

// Discards uncommitted changes to tracked files. Resolving first means that a bad revision returns
// an error before anything is touched.
GitResult<void> Repo::reset_hard(std::string_view revision) const {
  CV_TRY_ASSIGN(auto oid, ops::resolve_for_command(*this, revision));
  CV_TRY(output(command(root, {"reset", "-q", "--hard", oid.str()})));
  return cv::Ok{};
}

GitResult<std::vector<std::string>> Repo::branches_at(std::string_view commit) const {
  CV_TRY_ASSIGN(auto out, run(root, {"for-each-ref", "--format=%(refname:short)", "--points-at",
                                     commit, "refs/heads"}));
  return collect_lines(out);
}

// The three-dot range compares b with the merge base of a and b, so only what b's side introduced
// is looked at. "diff --check" exits non-zero when it finds something, which is why the exit
// status is not treated as a failure.
GitResult<std::vector<std::string>> Repo::whitespace_check(std::string_view a,
                                                           std::string_view b) const {
  std::string range = fmt::format("{}...{}", a, b);
  CV_TRY(refuse_option_like("a range", range));
  CV_TRY_ASSIGN(auto r, capture(command(root, {"-c", kNoQuote, "diff", "--check", "--no-ext-diff", "--no-textconv", kEndOfOptions,
                                               range})));
  constexpr std::string_view kMarker = "leftover conflict marker";
  std::vector<std::string> paths;
  for (const auto& line : collect_lines(lossy(r.out))) {
    std::string_view l = line;
    // The marker is 24 characters long; shorter lines must go first, or the unsigned subtraction
    // would wrap. Other whitespace complaints do not end in the marker and are dropped.
    if (l.size() < 24 || l.substr(l.size() - kMarker.size()) != kMarker) continue;
    auto colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view path = l.substr(0, colon);
    // Comparing with the last path suffices because git reports file by file: markers at a.cc:3
    // and a.cc:9 give "a.cc" once.
    if (paths.empty() || paths.back() != path) paths.emplace_back(path);
  }
  return paths;
}

GitResult<bool> Repo::has_merges(std::string_view range) const {
  CV_TRY(refuse_option_like("a range", range));
  CV_TRY_ASSIGN(auto out, run(root, {"rev-list", "--merges", "--max-count=1", kEndOfOptions, range}));
  return !out.empty();
}

GitResult<std::vector<std::string>> Repo::commits_oldest_first(std::string_view range) const {
  CV_TRY(refuse_option_like("a range", range));
  CV_TRY_ASSIGN(auto out, run(root, {"rev-list", "--reverse", kEndOfOptions, range}));
  return collect_lines(out);
}

// Staged and unstaged changes both count, untracked files do not. With "dirty" ignored, a
// submodule counts when its checked-out commit differs from the recorded one, not when merely its
// work tree was edited.
GitResult<bool> Repo::has_tracked_changes() const {
  CV_TRY_ASSIGN(auto out, run(root, {"status", "--porcelain", "--untracked-files=no",
                                     "--ignore-submodules=dirty"}));
  return !out.empty();
}

// A commit counts as its own ancestor. False covers both a real "no", which git signals by exit
// status 1, and a refused text or failed command, so it does not prove that the commits are
// unrelated.
bool Repo::is_ancestor_of(std::string_view commit, std::string_view target) const {
  if (!refuse_option_like("a commit", commit).ok() || !refuse_option_like("a commit", target).ok())
    return false;
  auto r = capture(command(root, {"merge-base", "--is-ancestor", kEndOfOptions, commit, target}));
  return r.ok() && r->success();
}

}  // namespace cv::git
