/*
 * Answers questions about branches, remotes and worktrees, and switches or deletes branches, by
 * running git and parsing what it prints. Local and remote branches are told apart by their full
 * ref prefix, which is cut off before a name is returned. worktrees() is the shared source for
 * which folder holds a branch; its callers each run it afresh, so no listing is kept between
 * calls. Where git has no answer, such as a detached HEAD or two histories without a common
 * commit, the optional comes back empty instead of an error.
 */
#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "cv/git/worktrees.h"
#include "ops_support.h"

namespace cv::git {

namespace {

constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kRemotes = "refs/remotes/";

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "symbolic-ref --short -q": the short target, none for another exit status
// or an empty answer.
GitResult<std::optional<std::string>> symbolic_ref(const Repo& repo, std::string_view ref) {
  // capture() hands back a non-zero exit as a result. With -q a detached HEAD is such an exit, so
  // it reads as none and not as an error.
  CV_TRY_ASSIGN(auto run, capture(command(repo.root, {"symbolic-ref", "--short", "-q",
                                                      kEndOfOptions, ref})));
  std::string out = lossy_trim(run.out);
  if (!run.success() || out.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(out)};
}

GitResult<bool> resolves(const Repo& repo, std::string_view rev) {
  CV_TRY_ASSIGN(auto oid, repo.rev_parse_verify(rev));
  return oid.has_value();
}

// The first two white-space separated counts; 0 where unreadable.
AheadBehind two_counts(std::string_view out) {
  // From "3\t5\n" come ahead 3 and behind 5. A single count such as "7\n" lands in `ahead`, which
  // the callers that want one number rely on.
  AheadBehind c;
  std::string_view tokens[2];
  size_t found = 0, i = 0;
  while (i < out.size() && found < 2) {
    while (i < out.size() && std::isspace(static_cast<unsigned char>(out[i]))) ++i;
    size_t j = i;
    while (j < out.size() && !std::isspace(static_cast<unsigned char>(out[j]))) ++j;
    // Trailing white space leaves j equal to i and is not taken as a token.
    if (j > i) tokens[found++] = out.substr(i, j - i);
    i = j;
  }
  c.ahead = ops::count_or_zero(tokens[0]);
  c.behind = ops::count_or_zero(tokens[1]);
  return c;
}

// The branch a rebase under way in `folder` started from: HEAD is detached
// meanwhile, yet git counts the branch as checked out there.
std::optional<std::string> rebasing_branch(const std::string& folder) {
  const std::filesystem::path at(folder);
  // git keeps the name in one of two folders, depending on how the rebase is carried out, so both
  // are tried.
  auto paths = run(at, {"rev-parse", "--git-path", "rebase-merge/head-name", "--git-path", "rebase-apply/head-name"});
  if (!paths) return std::nullopt;
  for (const auto& p : Repo::collect_lines(*paths)) {
    // git may print the path relative to the folder or absolute. The join takes both, as an
    // absolute right side replaces the left.
    std::ifstream in(at / p);
    std::string ref;
    // A rebase begun on a detached HEAD has no refs/heads/ name in the file and so gives none.
    if (in && std::getline(in, ref) && starts_with(ref, kHeads)) return ref.substr(kHeads.size());
  }
  return std::nullopt;
}

// Each worktree's folder by the local branch it stands on, read with
// NUL between fields: a folder's name may hold a line break, which would
// cut it in the line-by-line listing and could even read as a line of its own.
struct Listed {
  std::string folder;
  // Without refs/heads/. Empty when HEAD is detached and no rebase of a branch is under way there.
  std::optional<std::string> branch;
  bool prunable = false;  // its folder is gone and it is not locked
};

// The worktrees as git lists them, this checkout's first.
GitResult<std::vector<Listed>> worktrees(const Repo& repo) {
  CV_TRY_ASSIGN(auto listed, run(repo.root, {"worktree", "list", "--porcelain", "-z"}));
  std::vector<Listed> all;
  bool open = false;
  std::string_view rest = listed;
  // A worktree is a run of NUL-ended fields, say "worktree /a", then "branch refs/heads/x", closed
  // by an empty field. `open` is set only after a push, which keeps all.back() valid and stops a
  // stray field from landing on the worktree before.
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    const std::string_view field = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    if (field.empty()) open = false;
    else if (starts_with(field, "worktree ")) {
      all.push_back({std::string(field.substr(9)), std::nullopt, false});
      open = true;
    } else if (open && starts_with(field, "branch refs/heads/")) all.back().branch = std::string(field.substr(18));
    else if (open && (field == "prunable" || starts_with(field, "prunable "))) all.back().prunable = true;
    else if (open && field == "detached" && !all.back().branch)
      // git counts the branch a rebase there started from as checked out.
      all.back().branch = rebasing_branch(all.back().folder);
  }
  return all;
}

}  // namespace

GitResult<std::vector<BranchRef>> Repo::branches() const {
  // A NUL cannot occur in a ref name, so it parts the fields without doubt. %(HEAD) is "*" for the
  // branch checked out here and a space for the others.
  CV_TRY_ASSIGN(auto out, run(root, {"for-each-ref",
                                     "--format=%(refname)%00%(HEAD)%00%(upstream:short)",
                                     "refs/heads", "refs/remotes"}));
  // The list stands without the worktrees' folders where git cannot list them.
  auto held = worktrees(*this);
  std::vector<BranchRef> list;
  for (const auto& line : collect_lines(out)) {
    std::string_view fields[3];
    size_t n = 0;
    std::string_view rest = line;
    while (n < 3) {
      auto nul = rest.find('\0');
      fields[n++] = rest.substr(0, nul);
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
    // A branch without upstream still has a third field, an empty one; a line with fewer than two
    // fields is not in this format.
    if (n < 2) continue;
    BranchRef b;
    std::string_view ref = fields[0];
    if (starts_with(ref, kHeads)) {
      b.name = ref.substr(kHeads.size());
    } else if (starts_with(ref, kRemotes)) {
      std::string_view name = ref.substr(kRemotes.size());
      // "origin/HEAD" only points at the remote's default branch and is no branch itself.
      if (name.size() >= 5 && name.ends_with("/HEAD")) continue;
      b.name = name;
      b.remote = true;
    } else {
      continue;
    }
    // During a rebase here HEAD is detached and no branch is current, so the branch being rebased
    // gets this checkout's own folder as held_by.
    b.current = fields[1] == "*";
    if (n > 2 && !fields[2].empty()) b.upstream = std::string(fields[2]);
    // The worktree standing on a local branch; this checkout's own is "current".
    if (held && !b.current && !b.remote)
      for (const auto& w : *held)
        if (w.branch == b.name) {
          // A worktree whose folder is gone still holds its branch in git's eyes, so it is named
          // too, and held_gone tells the difference.
          b.held_by = w.folder;
          b.held_gone = w.prunable;
        }
    list.push_back(std::move(b));
  }
  return list;
}

// None while HEAD is detached, also during a rebase; checkout_of() does find the branch being
// rebased.
GitResult<std::optional<std::string>> Repo::current_branch() const {
  return symbolic_ref(*this, "HEAD");
}

// `branch` is the short local name. This checkout's own folder is returned too when it is the one
// on the branch.
GitResult<std::optional<std::string>> Repo::checkout_of(std::string_view branch) const {
  CV_TRY_ASSIGN(auto held, worktrees(*this));
  for (auto& w : held)
    if (w.branch == branch) return std::optional<std::string>(std::move(w.folder));
  return std::optional<std::string>();
}

GitResult<bool> Repo::worktree_prunable(std::string_view folder) const {
  CV_TRY_ASSIGN(auto all, worktrees(*this));
  // Folders are compared as text, so `folder` must be spelled as git lists it; a trailing slash is
  // enough to miss.
  return std::any_of(all.begin(), all.end(), [&](const Listed& w) { return w.prunable && w.folder == folder; });
}

// Prunable worktrees are included, so a folder returned here need not exist.
GitResult<std::vector<std::string>> worktree_folders(const Repo& repo) {
  CV_TRY_ASSIGN(auto all, worktrees(repo));
  std::vector<std::string> folders;
  for (auto& w : all) folders.push_back(std::move(w.folder));
  return folders;
}

GitResult<std::vector<std::string>> Repo::remotes() const {
  CV_TRY_ASSIGN(auto out, run(root, {"remote"}));
  return collect_lines(out);
}

// Picks the remote of the current branch's upstream, else "origin", else the only remote. With two
// remotes, neither called origin nor tracked, there is none.
GitResult<std::optional<RemoteInfo>> Repo::preferred_remote() const {
  CV_TRY_ASSIGN(auto names, remotes());
  // A failure here is ordinary, as a detached HEAD or a branch without upstream has no answer, and
  // only leads on to the fallbacks.
  auto upstream = run(root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  // Points into `names`, which must stay unchanged until the result is built. The remote from
  // upstream_parts has to be one of `names`, because the find result is dereferenced directly.
  const std::string* chosen = nullptr;
  if (upstream.ok())
    if (auto parts = ops::upstream_parts(names, *upstream))
      chosen = &*std::find(names.begin(), names.end(), parts->first);
  if (!chosen) {
    auto origin = std::find(names.begin(), names.end(), "origin");
    if (origin != names.end())
      chosen = &*origin;
    else if (names.size() == 1)
      chosen = &names.front();
  }
  if (!chosen) return std::optional<RemoteInfo>{};
  // A remote whose URL git cannot give is still returned, with an empty URL.
  auto url = run(root, {"remote", "get-url", kEndOfOptions, *chosen});
  return std::optional<RemoteInfo>{
      RemoteInfo{*chosen, url.ok() ? without_user_info(*url) : std::string()}};
}

// For a remote "origin" the order is what origin/HEAD points at, origin/main, origin/master, main,
// master. The result may thus be a remote name with its prefix or a plain local one.
GitResult<std::optional<std::string>> Repo::default_branch() const {
  CV_TRY_ASSIGN(auto remote, preferred_remote());
  std::vector<std::string> candidates;
  if (remote) {
    auto head = symbolic_ref(*this, fmt::format("{}{}/HEAD", kRemotes, remote->name));
    if (head.ok() && head->has_value()) return std::move(*head);
    candidates.push_back(remote->name + "/main");
    candidates.push_back(remote->name + "/master");
  }
  candidates.push_back("main");
  candidates.push_back("master");
  for (auto& c : candidates) {
    CV_TRY_ASSIGN(bool found, resolves(*this, c));
    if (found) return std::optional<std::string>{std::move(c)};
  }
  return std::optional<std::string>{};
}

// With `start` it creates a branch there. Without, an existing local branch comes first, then a
// remote one, and last whatever git makes of the name.
GitResult<std::string> Repo::switch_branch(std::string_view name,
                                           std::optional<std::string_view> start) const {
  CV_TRY(refuse_option_like("a branch name", name));
  CV_TRY(refuse_cut_branch_name(name));
  if (start) {
    // A new branch's name is judged first, so that a name git refuses is
    // said in a sentence of its own rather than in the switch's failure.
    CV_TRY(check_branch_name(root, name));
    CV_TRY(refuse_option_like("a start point", *start));
    // --no-track keeps a start point such as origin/main from becoming the new branch's upstream.
    return run_combined(root, {"switch", "--no-track", "-c", name, kEndOfOptions, *start});
  }
  // The full ref is asked for, so a tag or remote branch of the same name does not count as local.
  CV_TRY_ASSIGN(bool local, resolves(*this, fmt::format("{}{}", kHeads, name)));
  if (local) return run_combined(root, {"switch", kEndOfOptions, name});
  CV_TRY_ASSIGN(bool tracking, resolves(*this, fmt::format("{}{}", kRemotes, name)));
  if (tracking) {
    auto slash = name.find('/');
    // Only the first part is cut: "origin/feature/x" becomes "feature/x". If that local branch
    // exists it is used as it stands, since --track would try to create it again and fail.
    std::string_view local_name = slash == std::string_view::npos ? name : name.substr(slash + 1);
    CV_TRY_ASSIGN(bool has_local, resolves(*this, fmt::format("{}{}", kHeads, local_name)));
    if (has_local) return run_combined(root, {"switch", kEndOfOptions, local_name});
    return run_combined(root, {"switch", "--track", kEndOfOptions, name});
  }
  // git may still succeed, as switch by default sets up a tracking branch for a name found on just
  // one remote. Otherwise its own message is the answer.
  return run_combined(root, {"switch", kEndOfOptions, name});
}

GitResult<std::string> Repo::delete_branch(std::string_view name) const {
  CV_TRY(refuse_option_like("a branch name", name));
  // -d makes git refuse a branch whose commits are not merged, so the refusal reaches the caller
  // as a failure.
  return run_combined(root, {"branch", "-d", kEndOfOptions, name});
}

std::vector<std::string> Repo::branches_containing(std::string_view commit) const {
  auto out = run(root, {"for-each-ref", "--format=%(refname:short)", "--contains", commit,
                        "refs/heads"});
  // A failed run looks the same as no branch containing the commit.
  return out.ok() ? collect_lines(*out) : std::vector<std::string>{};
}

// The first branch git lists on this commit gives the label, so refs/remotes/origin/main reads
// "origin/main". With no branch there, or when git fails, it is the first seven characters of
// `commit` as passed in.
std::string Repo::commit_label(std::string_view commit) const {
  auto out = run(root, {"for-each-ref", "--points-at", commit, "--format=%(refname)",
                        "refs/remotes", "refs/heads"});
  if (out.ok()) {
    for (const auto& line : collect_lines(*out)) {
      if (line.size() <= 4 || line.ends_with("/HEAD")) continue;
      if (starts_with(line, kRemotes)) return line.substr(kRemotes.size());
      if (starts_with(line, kHeads)) return line.substr(kHeads.size());
    }
  }
  return std::string(commit.substr(0, 7));
}

GitResult<std::optional<Oid>> Repo::merge_base(std::string_view a, std::string_view b) const {
  CV_TRY(refuse_option_like("a revision", a));
  CV_TRY(refuse_option_like("a revision", b));
  CV_TRY_ASSIGN(auto r, capture(command(root, {"merge-base", kEndOfOptions, a, b})));
  // Any unsuccessful exit counts as no common commit, so an unknown revision also gives an empty
  // result.
  if (!r.success()) return std::optional<Oid>{};
  CV_TRY_ASSIGN(auto oid, Oid::parse(lossy(r.out)));
  return std::optional<Oid>{std::move(oid)};
}

GitResult<bool> Repo::is_ancestor(std::string_view a, std::string_view b) const {
  CV_TRY(refuse_option_like("a revision", a));
  CV_TRY(refuse_option_like("a revision", b));
  CV_TRY_ASSIGN(auto r,
                capture(command(root, {"merge-base", "--is-ancestor", kEndOfOptions, a, b})));
  // A commit counts as its own ancestor. False covers every unsuccessful exit, an unknown revision
  // included.
  return r.success();
}

namespace changes {
std::optional<std::string> is_ancestor(const Repo& repo, std::string_view excluded,
                                       std::string_view ancestor,
                                       std::optional<std::string_view> candidate) {
  // Gives back the candidate itself rather than a yes or no. The exclusion compares text, so
  // another spelling of the same commit is not excluded.
  if (!candidate || *candidate == excluded) return std::nullopt;
  if (!repo.is_ancestor_of(ancestor, *candidate)) return std::nullopt;
  return std::string(*candidate);
}
}  // namespace changes

GitResult<AheadBehind> Repo::ahead_behind(std::string_view a, std::string_view b) const {
  // Three dots take the commits only one side has. With 2 only in `a` and 5 only in `b`, git
  // prints "2\t5": ahead 2, behind 5. Checking the range also checks `a`, which stands at its
  // front.
  std::string range = fmt::format("{}...{}", a, b);
  CV_TRY(refuse_option_like("a range", range));
  CV_TRY_ASSIGN(auto out, run(root, {"rev-list", "--left-right", "--count", kEndOfOptions, range}));
  return two_counts(out);
}

GitResult<uint32_t> Repo::count_commits(std::string_view a, std::string_view b) const {
  // Two dots count the commits in `b` that `a` does not have; the single number arrives in
  // `ahead`.
  std::string range = fmt::format("{}..{}", a, b);
  CV_TRY(refuse_option_like("a range", range));
  CV_TRY_ASSIGN(auto out, run(root, {"rev-list", "--count", kEndOfOptions, range}));
  return two_counts(out).ahead;
}

GitResult<uint32_t> Repo::count_new_changes(std::string_view a, std::string_view b) const {
  std::string range = fmt::format("{}...{}", a, b);
  CV_TRY(refuse_option_like("a range", range));
  // --cherry-pick leaves out commits whose change is also on the other side, which needs the
  // three-dot range so that git sees both. If `b` has 4 own commits and one was picked into `a`,
  // the count is 3.
  CV_TRY_ASSIGN(auto out, run(root, {"rev-list", "--cherry-pick", "--right-only", "--count", kEndOfOptions, range}));
  return two_counts(out).ahead;
}

GitResult<std::vector<LogEntry>> Repo::commits_since_fork(std::string_view base,
                                                          std::string_view tip,
                                                          uint32_t limit) const {
  CV_TRY_ASSIGN(auto fork, merge_base(base, tip));
  // Histories without a common commit give an empty list, not an error.
  if (!fork) return std::vector<LogEntry>{};
  CV_TRY_ASSIGN(auto entries, log(fmt::format("{}..{}", fork->str(), tip), limit));
  // Turned round after the limit has been applied, so the limit cuts what log() lists last, which
  // would otherwise come first here.
  std::reverse(entries.begin(), entries.end());
  return entries;
}

GitResult<std::vector<LogEntry>> Repo::head_commits_since_fork(std::string_view base,
                                                               uint32_t limit) const {
  return commits_since_fork(base, "HEAD", limit);
}

}  // namespace cv::git
