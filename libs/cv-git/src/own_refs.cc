#include "own_refs.h"

#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "cv/git/runner.h"
#include "file_bytes.h"

namespace fs = std::filesystem;

namespace cv::git::own_refs {
namespace {

// The folder that holds the repository's refs: a linked worktree's ".git"
// file names its own git folder, whose "commondir" names the shared one.
fs::path common_dir(const fs::path& root) {
  std::error_code ec;
  fs::path dir = root / ".git";
  if (fs::is_regular_file(dir, ec)) {
    std::string text = read_file_bytes(dir).value_or("");
    std::string_view line = trim(text);
    constexpr std::string_view kGitdir = "gitdir: ";
    dir = line.starts_with(kGitdir) ? root / fs::path(std::string(line.substr(kGitdir.size()))) : root;
  } else if (!fs::is_directory(dir, ec)) {
    dir = root;  // a bare repository
  }
  if (auto common = read_file_bytes(dir / "commondir")) dir = dir / fs::path(std::string(trim(*common)));
  fs::path known = fs::weakly_canonical(dir, ec);
  return ec ? dir.lexically_normal() : known;
}

}  // namespace

bool is_own(std::string_view ref) { return ref.starts_with("refs/corvane/"); }

std::unique_lock<std::recursive_mutex> writer(const Repo& repo, std::string_view ref) {
  if (!is_own(ref)) return {};
  static std::mutex guard;
  // One per repository the program wrote in, kept for the process's life.
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> turns;
  std::recursive_mutex* turn = nullptr;
  {
    std::lock_guard held(guard);
    auto& slot = turns[common_dir(repo.root).string()];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    turn = slot.get();
  }
  return std::unique_lock(*turn);
}

bool lock_was_held(const GitError& error) {
  const auto* failed = std::get_if<GitError::Failed>(&error.detail);
  return failed && failed->stderr_text.find("cannot lock ref") != std::string::npos &&
         failed->stderr_text.find("File exists") != std::string::npos;
}

}  // namespace cv::git::own_refs
