/*
 * Keeps line hits and reported function coverage by file path, and turns them into a score for
 * each function. function_scores takes the fraction reported for a function's start line if there
 * is one, and otherwise has line_coverage work it out from the hits. A path may have either kind
 * of data or both.
 */
#include "cv/arch/metrics/coverage.h"

#include <algorithm>

namespace cv::arch::coverage {

double line_coverage(const FunctionFact& fn, const std::vector<FunctionFact>& facts,
                     const std::map<std::uint64_t, std::uint64_t>* lines) {
  // Without line data, or with a reversed range, a function counts as uncovered.
  if (!lines || lines->empty() || fn.end < fn.start) return 0.0;
  std::uint64_t counted = 0, covered = 0;
  for (auto it = lines->lower_bound(fn.start); it != lines->end() && it->first <= fn.end; ++it) {
    const std::uint64_t line = it->first;
    const bool inner = std::any_of(facts.begin(), facts.end(), [&](const FunctionFact& g) {
      return g.start >= fn.start && g.end <= fn.end && !(g.start == fn.start && g.end == fn.end) && g.start < line &&
             line < g.end;
    });
    if (inner) continue;
    ++counted;
    if (it->second != 0) ++covered;
  }
  return counted == 0 ? 0.0 : static_cast<double>(covered) / static_cast<double>(counted);
}

std::vector<std::string_view> Coverage::files() const {
  std::vector<std::string_view> out;
  for (const auto& [path, map] : lines) out.push_back(path);
  for (const auto& [path, map] : functions)
    if (!lines.contains(path)) out.push_back(path);
  return out;
}

std::optional<std::string_view> Coverage::blob(std::string_view path) const {
  const auto it = blobs.find(std::string(path));
  if (it == blobs.end()) return std::nullopt;
  return std::string_view(it->second);
}

void Coverage::note_blob(std::string_view path, std::string_view blob) {
  const std::string key(path);
  // The first blob noted for a path stays, and a path without coverage data gets none.
  if ((lines.contains(key) || functions.contains(key)) && !blobs.contains(key)) blobs.emplace(key, blob);
}

std::optional<FileCoverage> Coverage::file(std::string_view path) const {
  const std::string key(path);
  const auto l = lines.find(key);
  const auto f = functions.find(key);
  if (l == lines.end() && f == functions.end()) return std::nullopt;
  FileCoverage out;
  if (l != lines.end()) out.lines = l->second;
  if (f != functions.end()) out.functions = f->second;
  return out;
}

void Coverage::put(std::string_view path, FileCoverage file) {
  const std::string key(path);
  // Both old entries go first, so an empty map in the new data removes that kind of coverage
  // instead of leaving the earlier one behind.
  lines.erase(key);
  functions.erase(key);
  if (!file.lines.empty()) lines.emplace(key, std::move(file.lines));
  if (!file.functions.empty()) functions.emplace(key, std::move(file.functions));
}

std::vector<FunctionScore> Coverage::function_scores(std::string_view path,
                                                     const std::vector<FunctionFact>& facts) const {
  const std::string key(path);
  const auto l = lines.find(key);
  const auto f = functions.find(key);
  if (l == lines.end() && f == functions.end()) return {};
  std::vector<FunctionScore> out;
  out.reserve(facts.size());
  for (const FunctionFact& fn : facts) {
    double covered;
    std::map<std::uint64_t, double>::const_iterator reported;
    if (f != functions.end() && (reported = f->second.find(fn.start)) != f->second.end()) covered = reported->second;
    else covered = line_coverage(fn, facts, l == lines.end() ? nullptr : &l->second);
    const double c = fn.complexity;
    const double miss = 1.0 - covered;
    // Complexity 4 at coverage 0.5 gives 16 * 0.125 + 4 = 6. Full coverage leaves just the
    // complexity, 4, and no coverage gives 16 + 4 = 20.
    out.push_back({fn.name, fn.start, fn.end, covered, c * c * miss * miss * miss + c, fn.complexity});
  }
  return out;
}

}  // namespace cv::arch::coverage
