// The process-wide cache of the last diffs between fixed revisions.
#include <algorithm>
#include <deque>

#include "cv/core/diffs/file_list.h"
#include "cv/core/diffs/resolve.h"
#include "cv/platform/named_mutex.h"

namespace cv::core::diff {
namespace {

// The mutex guards entries; cached_changes and forget_recent_diffs take it before touching the
// deque.
struct RecentDiffs {
  platform::NamedMutex mutex{"recent diffs"};
  std::deque<std::pair<std::string, Diff>> entries;  // oldest first
};

RecentDiffs& recent() {
  static RecentDiffs* cache = new RecentDiffs();  // lives to the end of the process
  return *cache;
}

// Accepts full hex ids only. A branch name or shortened id is refused because it could later name
// another commit, leaving a stale diff under the same key.
bool fixed_id(const std::string& s) {
  if (s.size() != 40 && s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

// The NUL keeps pairs apart, since a path cannot contain one: "a" with "bc" and "ab" with "c"
// would otherwise both become "abc".
std::vector<std::string> source_keys(const std::map<std::string, std::string>& sources) {
  std::vector<std::string> out;
  out.reserve(sources.size());
  for (const auto& [path, source] : sources) out.push_back(path + std::string(1, '\0') + source);
  return out;
}

// An empty result means the query is neither looked up nor stored.
std::optional<std::string> recent_key(const ChangeQuery& q) {
  bool kind_ok = q.plain() || std::holds_alternative<QueryKind::Turn>(q.kind.value);
  if (!kind_ok || q.rebase || !fixed_id(q.from) || !fixed_id(q.to)) return std::nullopt;
  auto keys = source_keys(q.sources);
  std::sort(keys.begin(), keys.end());
  std::string key = q.repo + "\n" + q.from + "\n" + q.to + "\n";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) key += "\n";
    key += keys[i];
  }
  return key;
}

// The lock is released while git runs, so two threads missing on one key may both compute and
// store it; lookup takes the older entry. A failure returns before the store and is not
// remembered.
cv::git::GitResult<Diff> cached_changes(const ChangeQuery& query) {
  auto key = recent_key(query);
  auto& cache = recent();
  if (key) {
    auto guard = platform::lock_named(cache.mutex);
    for (const auto& [k, d] : cache.entries) {
      if (k == *key) return d;
    }
  }
  CV_TRY_ASSIGN(auto repo, cv::git::Repo::open_top(query.repo));
  std::optional<EndTrees> trees;
  CV_TRY_ASSIGN(auto resolved, changes(query, trees));
  CV_TRY_ASSIGN(auto diff, file_list(repo, resolved, true, trees));
  if (key) {
    auto guard = platform::lock_named(cache.mutex);
    // Eviction follows insertion order, because a hit does not move its entry.
    if (cache.entries.size() >= kRecentDiffs) cache.entries.pop_front();
    cache.entries.emplace_back(*key, diff);
  }
  return diff;
}

void forget_recent_diffs() {
  auto& cache = recent();
  auto guard = platform::lock_named(cache.mutex);
  cache.entries.clear();
}

}  // namespace cv::core::diff
