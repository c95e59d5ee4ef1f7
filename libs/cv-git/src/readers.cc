#include "cv/git/readers.h"

#include <charconv>

#include "cv/git/repo.h"
#include "cv/git/runner.h"
#include "decimal.h"

namespace cv::git {

namespace {
// Lines at "\n" with one "\r" before it removed; no piece after a final "\n".
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}
}  // namespace

namespace ops {
std::unordered_set<std::string> collect_nul_set(std::string_view bytes) {
  std::unordered_set<std::string> set;
  ops::for_each_nul_record(bytes, [&](std::string_view p) { set.insert(lossy(p)); });
  return set;
}

std::unordered_set<std::string> collect_trimmed_lines(std::string_view text) {
  std::unordered_set<std::string> set;
  size_t start = 0;
  // Every piece between "\n" characters counts, blank ones included.
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    set.emplace(trim(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return set;
}
}  // namespace ops

std::vector<std::string> Repo::collect_lines(std::string_view text) {
  std::vector<std::string> lines;
  for_each_line(text, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

std::vector<std::string> Repo::collect_untracked(std::string_view bytes) {
  std::vector<std::string> paths;
  ops::for_each_nul_record(bytes, [&](std::string_view p) { paths.push_back(lossy(p)); });
  return paths;
}

std::optional<std::pair<std::string, std::string>> Repo::parse_patch_ids(std::string_view line) {
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(line.substr(blank + 1)), std::string(line.substr(0, blank))};
}

std::vector<std::pair<std::string, std::string>> Repo::collect_patch_ids(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for_each_line(text, [&](std::string_view l) {
    if (auto p = parse_patch_ids(l)) pairs.push_back(std::move(*p));
  });
  return pairs;
}

std::vector<std::pair<std::string, uint64_t>> Repo::parse_grep_counts(std::string_view text) {
  std::vector<std::pair<std::string, uint64_t>> counts;
  for_each_line(text, [&](std::string_view l) {
    size_t nul = l.find('\0');
    if (nul == std::string_view::npos) return;
    if (auto n = read_unsigned<uint64_t>(l.substr(nul + 1))) counts.emplace_back(l.substr(0, nul), *n);
  });
  return counts;
}

std::vector<std::string> Repo::parse_merge_conflicts(std::string_view text) {
  std::vector<std::string> paths;
  bool first = true, done = false;
  for_each_line(text, [&](std::string_view l) {
    if (done) return;
    if (first) {
      first = false;
      return;
    }
    if (l.empty()) {
      done = true;
      return;
    }
    paths.emplace_back(l);
  });
  return paths;
}

std::vector<std::string> Repo::parse_stash_names(std::string_view text,
                                                 const std::vector<std::string>& requested) {
  std::vector<std::string> names;
  for_each_line(text, [&](std::string_view name) {
    for (const auto& p : requested) {
      bool dir = !p.empty() && p.back() == '/';
      if (name == p || (dir && name.substr(0, p.size()) == p)) {
        names.emplace_back(name);
        return;
      }
    }
  });
  return names;
}

void Repo::numstat_map(std::unordered_map<std::string, std::pair<uint32_t, uint32_t>>& map,
                       std::string path, uint32_t added, uint32_t deleted) {
  map.insert_or_assign(std::move(path), std::pair{added, deleted});
}

std::vector<std::string> Repo::pathspec_lines(const std::vector<ConflictFile>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files)
    if (!f.resolved) paths.push_back(f.path);
  return paths;
}

std::optional<StashEntry> Repo::parse_stash_list(std::string_view line) {
  size_t a = line.find('\x1f');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = line.find('\x1f', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  auto secs = read_unsigned<uint64_t>(line.substr(a + 1, b - a - 1));
  if (!secs) return std::nullopt;
  StashEntry e;
  e.sha = std::string(line.substr(0, a));
  e.time_ms = *secs * 1000;
  std::string_view subject = line.substr(b + 1);
  std::string_view rest, message = subject;
  bool wip = false;
  bool known = false;
  if (subject.substr(0, 3) == "On ") {
    rest = subject.substr(3);
    known = true;
  } else if (subject.size() >= 7 && subject.substr(0, 7) == "WIP on ") {
    rest = subject.substr(7);
    known = wip = true;
  }
  if (known) {
    size_t colon = rest.find(": ");
    if (colon != std::string_view::npos) {
      e.branch = std::string(rest.substr(0, colon));
      message = rest.substr(colon + 2);
    }
  }
  if (e.branch && *e.branch == "(no branch)") e.branch.reset();
  if (!wip) e.message = std::string(message);
  return e;
}

}  // namespace cv::git
