/*
 * Turns a folder into a git repository whose first commit holds what the folder already contains,
 * minus the paths the untracked scan skips. The scan has to run before staging, because its
 * skipped paths become the exclusions handed to "git add". The first step that fails ends the work
 * with its error, and what earlier steps made on disk stays there. On success the caller gets the
 * open repository together with the skipped paths.
 */
#include <cerrno>
#include <system_error>

#include "cv/git/runner.h"
#include "cv/git/snapshot.h"
#include "cv/platform/process.h"

namespace cv::git::snapshot {

namespace fs = std::filesystem;

namespace {
// Each Unicode whitespace character of the name becomes "."; never a real
// mailbox.
std::string placeholder_email(std::string_view name) {
  std::string text = lossy(name), local;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 sequence, so U+3000 (E3 80 80) is tested whole
    // and gives one dot, not three.
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    len = std::min(len, text.size() - i);
    std::string_view cp = std::string_view(text).substr(i, len);
    if (trim(cp).empty()) {
      local += '.';
    } else {
      local.append(cp);
    }
    i += len;
  }
  return local + "@users.corvane.invalid";
}
}  // namespace

GitResult<std::pair<Repo, std::vector<SkippedPath>>> init_repository(
    const fs::path& folder, std::string_view message, std::string_view name,
    const SnapshotOptions& options) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return cv::err(GitError(GitError::Io{ec.message()}));
  cv::platform::SpawnOptions o;
  o.argv = {"git", "init", "-q", "-b", "main", folder.string()};
  o.env = {{"LC_ALL", "C"}};
  o.in = cv::platform::Stdio::Null;
  auto r = cv::platform::run(o);
  if (!r) return cv::err(GitError(GitError::Io{r.error()}));
  if (!r->status.success())
    return cv::err(GitError(GitError::Failed{"init", lossy_trim(r->err), r->status.code}));
  CV_TRY_ASSIGN(Repo repo, Repo::open(folder));
  CV_TRY_ASSIGN(UntrackedScan scan, untracked_and_ignore_files(repo, options));
  // The length is passed because the literal's NUL must be part of the string: it ends the
  // pathspec ".".
  std::string in(".\0", 2);
  for (const auto& s : scan.skipped) {
    in += ":(exclude,literal)";
    in += s.path;
    in += '\0';
  }
  CV_TRY(run_args_with_input(repo.root,
                             {"add", "-A", "--pathspec-from-file=-", "--pathspec-file-nul"}, in));
  // --allow-empty gives an empty folder its commit too.
  Command commit = command(repo.root, {"-c", "commit.gpgsign=false", "commit", "-q", "--no-verify",
                                       "--allow-empty", "-m", message});
  // Without a configured address the identity goes into the environment of this one commit, and no
  // configuration is written.
  if (!run(repo.root, {"config", "user.email"})) {
    std::string email = placeholder_email(name);
    commit.set_env("GIT_AUTHOR_NAME", std::string(name));
    commit.set_env("GIT_COMMITTER_NAME", std::string(name));
    commit.set_env("GIT_AUTHOR_EMAIL", email);
    commit.set_env("GIT_COMMITTER_EMAIL", email);
  }
  CV_TRY(output(commit));
  return std::pair<Repo, std::vector<SkippedPath>>{std::move(repo), std::move(scan.skipped)};
}

}  // namespace cv::git::snapshot
