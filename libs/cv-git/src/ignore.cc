/*
 * Asks git which paths are ignored, appends patterns to the shared or the local ignore file, and
 * counts what patterns would catch. The preview writes each pattern to a file in a temporary
 * folder and passes that to git, so the repository's own ignore files stay unchanged until
 * add_ignore_patterns is called.
 */
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "cv/git/readers.h"
#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "cv/git/temp_folder.h"
#include "file_bytes.h"

namespace cv::git {

namespace {
uint64_t count_records(std::string_view bytes) {
  uint64_t n = 0;
  ops::for_each_nul_record(bytes, [&](std::string_view) { ++n; });
  return n;
}

GitError io_error(const std::error_code& ec) { return GitError::Io{ec.message()}; }
}  // namespace

GitResult<std::unordered_set<std::string>> Repo::check_ignore(
    const std::vector<std::string>& paths) const {
  if (paths.empty()) return std::unordered_set<std::string>{};
  std::string input;
  for (const auto& p : paths) {
    input += p;
    input += '\0';
  }
  // With --no-index a tracked path that matches a pattern is reported too. NUL separators let
  // paths contain newlines.
  auto c = capture_input(command(root, {"check-ignore", "--no-index", "-z", "--stdin"}), input);
  if (!c) {
    // Not being able to hand git the paths is a failure to run it.
    if (auto* io = c.error().as<GitError::Io>()) return cv::err(GitError(GitError::Spawn{io->message}));
    return cv::err(std::move(c).error());
  }
  // Exit status 1 only says that no path is ignored.
  return ops::collect_nul_set(c->out);
}

// Each accepted pattern also goes into existing, so repeats within one call are dropped as well: "
// build " and "build" give one line.
std::vector<std::string> Repo::exclude_lines(const std::vector<std::string>& patterns,
                                             std::unordered_set<std::string>& existing) {
  std::vector<std::string> lines;
  for (const auto& p : patterns) {
    std::string t(trim(p));
    if (t.empty() || !existing.insert(t).second) continue;
    lines.push_back(std::move(t));
  }
  return lines;
}

GitResult<std::filesystem::path> Repo::add_ignore_patterns(const std::vector<std::string>& patterns,
                                                           bool local) const {
  std::filesystem::path file;
  if (local) {
    CV_TRY_ASSIGN(std::string answer, run(root, {"rev-parse", "--git-path", "info/exclude"}));
    // git may answer with a relative or an absolute path; joining an absolute one to root yields
    // it unchanged.
    file = root / std::filesystem::path(answer);
  } else {
    file = root / ".gitignore";
  }
  std::error_code ec;
  std::string content;
  int read_error = 0;
  if (auto bytes = read_file_bytes(file, &read_error)) {
    // Content that is not UTF-8 is kept byte for byte.
    content = std::move(*bytes);
  } else if (read_error != ENOENT) {
    // A file that exists but cannot be read is reported, never replaced by
    // the new lines alone.
    return cv::err(GitError::io(read_error));
  }
  // The lossy text serves only to find duplicates; it is never written back.
  std::unordered_set<std::string> existing = ops::collect_trimmed_lines(lossy(content));
  std::vector<std::string> lines = exclude_lines(patterns, existing);
  // Nothing new to add: the file is neither touched nor created, but its path is still returned.
  if (lines.empty()) return file;
  std::string addition;
  // Without this, adding "b" to a file ending in "a" with no newline would make the single pattern
  // "ab".
  if (!content.empty() && content.back() != '\n') addition += '\n';
  for (const auto& l : lines) {
    addition += l;
    addition += '\n';
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return cv::err(io_error(ec));
  // Appending leaves the existing bytes untouched even if the write fails.
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(addition.data(), static_cast<std::streamsize>(addition.size()));
  // Closing flushes the buffer, so a late write error shows in the stream state tested next.
  out.close();
  if (!out) return cv::err(GitError(GitError::Io{fmt::format("cannot write {}", file.string())}));
  return file;
}

// Returns the untracked count first, then the tracked one. The index gives each pattern its own
// file name.
GitResult<std::pair<uint64_t, uint64_t>> Repo::pattern_matches(const std::filesystem::path& folder,
                                                               std::string_view pattern,
                                                               size_t index) const {
  std::filesystem::path file = folder / fmt::format("pattern-{}", index);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << pattern << '\n';
    out.close();
    if (!out) return cv::err(GitError(GitError::Io{fmt::format("cannot write {}", file.string())}));
  }
  // This is the only exclude source named, so matches of the repository's existing ignore rules
  // are not counted.
  std::string exclude = "--exclude-from=" + file.string();
  CV_TRY_ASSIGN(std::string untracked,
                output(command(root, {"ls-files", "--others", "--ignored", exclude, "-z"})));
  CV_TRY_ASSIGN(std::string tracked,
                output(command(root, {"ls-files", "--cached", "--ignored", exclude, "-z"})));
  return std::pair{count_records(untracked), count_records(tracked)};
}

GitResult<std::vector<std::pair<uint64_t, uint64_t>>> Repo::preview_ignore_patterns(
    const std::vector<std::string>& patterns) const {
  CV_TRY_ASSIGN(std::filesystem::path folder, temp_folder());
  std::vector<std::pair<uint64_t, uint64_t>> counts;
  // An error is held here instead of returned at once, so that the temporary folder is removed on
  // both ways out.
  GitResult<void> outcome = cv::Ok{};
  for (size_t i = 0; i < patterns.size(); ++i) {
    auto r = pattern_matches(folder, patterns[i], i);
    if (!r) {
      outcome = cv::err(std::move(r).error());
      break;
    }
    // Counts follow the input order: counts[i] belongs to patterns[i].
    counts.push_back(*r);
  }
  std::error_code ec;
  // A failed removal is ignored and does not spoil the counts.
  std::filesystem::remove_all(folder, ec);
  if (!outcome) return cv::err(std::move(outcome).error());
  return counts;
}

}  // namespace cv::git
