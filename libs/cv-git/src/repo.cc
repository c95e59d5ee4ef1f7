/*
 * Locates the checkout or bare repository around a folder and works out a name and an id for it,
 * by running git and reading what it prints. Opening checks the git version first and yields a
 * Repo with its root, in which the later queries run git. The identity takes its name from the
 * origin remote and its id from a root commit, and falls back to the folder's name and path where
 * these are lacking.
 */
#include "cv/git/repo.h"

#include <algorithm>

#include "cv/git/readers.h"
#include "cv/git/runner.h"
#include "cv/git/version.h"
#include "repo_config.h"

namespace cv::git {

// After trimming, only a full id of 40 or 64 lower-case hex digits passes; an abbreviated or
// upper-case one is a NotAnObject error.
GitResult<Oid> Oid::parse(std::string_view text) {
  std::string_view t = trim(text);
  bool hex = (t.size() == 40 || t.size() == 64) &&
             std::all_of(t.begin(), t.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!hex) return cv::err(GitError(GitError::NotAnObject{std::string(t)}));
  Oid id;
  id.hex_ = std::string(t);
  return id;
}

std::string without_user_info(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  size_t host = scheme + 3;
  size_t end = url.find_first_of("/?#", host);
  std::string_view authority = url.substr(host, end == std::string_view::npos ? url.npos : end - host);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, host));
  out += url.substr(host + at + 1);
  return out;
}

namespace {
// The checkout that holds `folder` where git named a top that does not (a
// core.worktree of the repository's config pointing elsewhere): the nearest
// folder above it with a ".git" of its own, where git found the repository.
std::filesystem::path checkout_holding(const std::filesystem::path& folder, std::filesystem::path top) {
  std::error_code ec;
  const std::filesystem::path from = std::filesystem::canonical(folder, ec);
  if (ec) return top;
  const auto rel = from.lexically_relative(std::filesystem::weakly_canonical(top, ec));
  // Both paths have their symlinks resolved, so a leading ".." really means that the folder lies
  // outside the top. A folder that is the top gives "." and keeps it.
  if (!ec && !rel.empty() && *rel.begin() != "..") return top;
  for (std::filesystem::path p = from;; p = p.parent_path()) {
    if (repo_config::checkout_git_dir(p)) return p;
    if (p == p.root_path() || p.empty()) return top;
  }
}
}  // namespace

GitResult<Repo> Repo::open(const std::filesystem::path& folder) {
  CV_TRY(require_version());
  if (auto r = run(folder, {"rev-parse", "--is-bare-repository", "--show-toplevel"})) {
    size_t nl = r->find('\n');
    if (nl != std::string::npos && r->substr(0, nl) == "false") {
      return Repo{checkout_holding(folder, std::filesystem::path(std::string(trim_end(r->substr(nl + 1)))))};
    }
  }
  // A bare repository has no top, which makes the run above fail as a whole; bareness is therefore
  // asked for alone.
  if (auto r = run(folder, {"rev-parse", "--is-bare-repository"}); r && *r == "true") {
    return Repo{folder};
  }
  CV_TRY_ASSIGN(std::string top, run(folder, {"rev-parse", "--show-toplevel"}));
  return Repo{std::filesystem::path(std::string(trim_end(top)))};
}

GitResult<Repo> Repo::open_top(const std::filesystem::path& folder) {
  std::error_code ec;
  // An empty folder would turn the test into one for ".git" in the current directory. A ".git"
  // file counts as well as a folder.
  if (!folder.empty() && std::filesystem::exists(folder / ".git", ec)) {
    CV_TRY(require_version());
    return Repo{folder};
  }
  return open(folder);
}

namespace {
// The name a remote URL gives: its last component without ".git".
std::string name_from_remote(std::string_view remote) {
  while (!remote.empty() && remote.back() == '/') remote.remove_suffix(1);
  size_t cut = remote.find_last_of("/:");
  if (cut != std::string_view::npos) remote.remove_prefix(cut + 1);
  constexpr std::string_view kGit = ".git";
  // Repeated endings go too, so "app.git.git" gives "app"; a last component of just ".git" gives
  // an empty name, and identity() then uses the folder's.
  while (remote.size() >= kGit.size() && remote.substr(remote.size() - kGit.size()) == kGit)
    remote.remove_suffix(kGit.size());
  return std::string(remote);
}
}  // namespace

namespace {
// The name of the repository a checkout at `root` belongs to: its folder's,
// or for a linked worktree its main checkout's (that of a bare repository
// without ".git"), so that every worktree names the project alike.
std::string folder_name(const std::filesystem::path& root) {
  std::filesystem::path p = root;
  if (auto git_dir = repo_config::checkout_git_dir(root)) {
    if (auto shared = repo_config::shared_git_dir(*git_dir)) {
      p = *shared;
      if (!p.has_filename()) p = p.parent_path();
      // A shared folder "/w/app/.git" leads to "app" by way of its parent, while a bare
      // "/srv/app.git" is named by its own folder, less the ending.
      if (p.filename() == ".git") {
        p = p.parent_path();
      } else {
        std::string bare = lossy(p.filename().native());
        if (bare.size() > 4 && bare.ends_with(".git")) return bare.substr(0, bare.size() - 4);
        if (!bare.empty()) return bare;
        p = root;
      }
    }
  }
  if (!p.has_filename()) p = p.parent_path();
  return p.filename().empty() ? "repository" : lossy(p.filename().native());
}
}  // namespace

GitResult<RepoIdentity> Repo::identity() const {
  CV_TRY_ASSIGN(std::optional<Oid> head, head_oid());
  std::optional<std::string> root_commit;
  // Before the first commit there is no HEAD to list from, so the id falls back to the path.
  if (head) {
    CV_TRY_ASSIGN(std::string roots, run(root, {"rev-list", "--max-parents=0", "HEAD"}));
    for (auto& line : collect_lines(roots)) {
      if (line.empty()) continue;
      // Joined histories can have several roots; taking the smallest makes the choice independent
      // of the order git lists them in.
      if (!root_commit || line < *root_commit) root_commit = line;
    }
  }
  RepoIdentity id;
  // With capture, a missing origin is just an unsuccessful exit and leaves the remote unset,
  // rather than failing the whole identity.
  CV_TRY_ASSIGN(Captured remote, capture(command(root, {"remote", "get-url", "origin"})));
  if (remote.success()) {
    std::string url = lossy_trim(remote.out);
    if (!url.empty()) id.remote = without_user_info(url);
  }
  std::string from_remote = id.remote ? name_from_remote(*id.remote) : std::string();
  if (!from_remote.empty()) {
    id.name = from_remote;
  } else {
    id.name = folder_name(root);
  }
  id.id = root_commit ? "git:" + *root_commit : "path:" + root.string();
  return id;
}

GitResult<std::vector<std::string>> Repo::tracked_files() const {
  CV_TRY_ASSIGN(std::string out, output(command(root, {"ls-files", "-z"})));
  return collect_untracked(out);
}

}  // namespace cv::git
