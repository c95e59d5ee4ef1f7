#include "cv/git/checkout_counts.h"

#include "cv/git/runner.h"
#include "cv/git/status.h"

namespace cv::git {

namespace {
constexpr size_t kNamedFolders = 32;
}  // namespace

GitResult<std::unordered_map<std::string, std::vector<std::string>>> untracked_in(
    const Repo& repo, const std::vector<std::string>& folders) {
  std::unordered_map<std::string, std::vector<std::string>> counts;
  if (folders.empty()) return counts;
  std::vector<std::string> args{"ls-files", "--others", "--exclude-standard", "-z", "--"};
  for (const auto& folder : folders) counts.emplace(folder, std::vector<std::string>{});
  // git matches every file against every pathspec, so thousands of folders
  // took seconds on each status read (and overran the command line); past a
  // few, one listing of the whole checkout is cheaper, and what it adds
  // outside the folders is no more than status already listed.
  if (folders.size() <= kNamedFolders)
    for (const auto& folder : folders) args.push_back(":(literal)" + folder);
  CV_TRY_ASSIGN(std::string out, output(command(repo.root, std::move(args))));
  // Status reports a folder whole only when nothing in it is tracked, so
  // no two of them nest: a file counts for the first along its path.
  RecordCursor cursor(out);
  while (auto path = cursor.next()) {
    for (size_t slash = path->find('/'); slash != std::string_view::npos; slash = path->find('/', slash + 1)) {
      if (auto it = counts.find(std::string(path->substr(0, slash + 1))); it != counts.end()) {
        it->second.emplace_back(*path);
        break;
      }
    }
  }
  return counts;
}

bool has_a_commit(const std::filesystem::path& folder) {
  return run(folder, {"rev-parse", "-q", "--verify", "HEAD^{commit}"}).ok();
}

std::pair<std::string, std::string> bisect_terms(const Repo& repo) {
  if (auto terms = repo.read_git_file("BISECT_TERMS")) {
    std::vector<std::string> lines = Repo::collect_lines(*terms);
    if (lines.size() >= 2 && !lines[0].empty() && !lines[1].empty()) return {lines[0], lines[1]};
  }
  return {"bad", "good"};
}

GitResult<BisectMarks> bisect_marks(const Repo& repo) {
  // Started with --term-new/--term-old (or new/old), its refs carry those words.
  auto [bad, good] = bisect_terms(repo);
  CV_TRY_ASSIGN(std::string out, run(repo.root, {"for-each-ref", "--format=%(refname)", "refs/bisect/"}));
  BisectMarks marks;
  marks.bad_term = bad;
  marks.good_term = good;
  for (const auto& ref : Repo::collect_lines(out)) {
    if (ref == "refs/bisect/" + bad) marks.bad = true;
    else if (ref.starts_with("refs/bisect/" + good + "-")) ++marks.good;
  }
  return marks;
}

}  // namespace cv::git
