/*
 * Reads a commit log into change counts per file and shared-commit counts per pair of files, then
 * draws findings and hotspots from them. A History keeps paths and changes in step under one
 * index, and the pair counts use that same index. Pairs that often change together across modules
 * without a dependency become one finding per pair of modules, and those findings can be set
 * against an earlier run. Hotspots weigh a file's change count with the summed complexity of its
 * functions.
 */
#include "cv/arch/history/history.h"

#include <algorithm>
#include <set>

#include "cv/arch/unicode.h"

namespace cv::arch::history {

namespace {

constexpr std::string_view kRecordSeparator = "\x1e";
constexpr std::uint32_t kMinTogether = 3;  // more than this many commits

}  // namespace

// Gives a path its index, adding it with a change count of 0 when it is new. paths, changes and
// index have to grow together here, because the same number is used to look into both vectors.
std::uint32_t History::intern(std::string_view path) {
  const std::string key(path);
  if (const auto it = index.find(key); it != index.end()) return it->second;
  const auto at = static_cast<std::uint32_t>(paths.size());
  paths.push_back(key);
  changes.push_back(0);
  index.emplace(key, at);
  return at;
}

std::uint32_t index_of(History& h, std::string_view path) { return h.intern(path); }

History read(std::string_view log) {
  History h;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = log.find(kRecordSeparator, start);
    const std::string_view record = log.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A set, so a path listed twice in one record counts once and no file is paired with itself.
    std::set<std::string_view> paths;
    std::size_t line_start = 0;
    while (line_start <= record.size()) {
      const std::size_t nl = record.find('\n', line_start);
      const std::string_view line = unicode::trim(record.substr(line_start, nl == std::string_view::npos ? std::string_view::npos : nl - line_start));
      if (!line.empty()) paths.insert(line);
      if (nl == std::string_view::npos) break;
      line_start = nl + 1;
    }
    // A record without paths, such as the empty one before a leading separator, is not a commit.
    if (!paths.empty()) {
      ++h.commits;
      // A commit with too many paths still raises commits but adds no changes and no pairs; the
      // pair loop grows with the square of the path count.
      if (paths.size() <= kMaxPathsPerCommit) {
        std::vector<std::uint32_t> at;
        for (std::string_view p : paths) at.push_back(h.intern(p));
        for (std::uint32_t i : at) ++h.changes[i];
        // The smaller index goes first so that a pair has one key. The set runs in name order
        // while indexes follow first sight: if "b" came in an earlier commit, a commit of "a" and
        // "b" gives at = {1, 0}, and the key is {0, 1}.
        for (std::size_t i = 0; i < at.size(); ++i)
          for (std::size_t j = i + 1; j < at.size(); ++j) ++h.together[{std::min(at[i], at[j]), std::max(at[i], at[j])}];
      }
    }
    if (end == std::string_view::npos) break;
    start = end + kRecordSeparator.size();
  }
  return h;
}

judge::Finding describe_pair(const Graph& graph, const std::pair<std::string, std::string>& modules,
                             std::vector<FilePair> pairs) {
  // pairs must not be empty, since front() is read below. The strongest pair leads the message,
  // and ties fall back on the paths so that the wording does not depend on the input order.
  std::stable_sort(pairs.begin(), pairs.end(), [](const FilePair& a, const FilePair& b) {
    if (a.together != b.together) return a.together > b.together;
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });
  // A module id that the graph does not know stands in for its own name.
  const auto name = [&](const std::string& id) {
    const Module* m = graph.module(id);
    return m ? m->name : id;
  };
  const FilePair& top = pairs.front();
  const std::string a = name(modules.first), b = name(modules.second);
  std::string message = top.first + " and " + top.second + " changed together in " + std::to_string(top.together) +
                        " of " + std::to_string(top.of) + " commits, though " + a + " and " + b +
                        " do not depend on each other";
  if (pairs.size() == 2) message += ", and another pair of their files does too";
  else if (pairs.size() > 2) message += ", and " + std::to_string(pairs.size() - 1) + " other pairs of their files do too";
  return {judge::FindingKind::changes_together,
          judge::Status::kept,
          {modules.first, modules.second},
          std::move(message),
          {},
          Place{top.first, std::nullopt, std::nullopt},
          "keep what changes together in one module, or say in the build files the dependency between " + a + " and " +
              b + " that the changes follow"};
}

std::vector<judge::Finding> changes_together(const History& h, const Graph& graph, const Code& code) {
  // Dependencies from the graph's edges, from uses and from file edges are merged here with their
  // direction; the pair check below asks for both directions.
  std::set<std::pair<std::string_view, std::string_view>> depend;
  for (const Edge& e : graph.edges) depend.emplace(e.from, e.to);
  for (const UseEntry& u : code.uses) {
    const auto a = code.module_of(u.user), b = code.module_of(u.target);
    if (a && b) depend.emplace(*a, *b);
  }
  for (const auto& [from, to] : code.file_edges) {
    const auto a = code.module_of_file.find(from), b = code.module_of_file.find(to);
    if (a != code.module_of_file.end() && b != code.module_of_file.end()) depend.emplace(a->second, b->second);
  }
  // Null for a file outside the known modules, for a test file and for a module that is neither
  // app nor library; a pair with such a file is skipped.
  const auto module_of = [&](const std::string& path) -> const std::string* {
    const auto it = code.module_of_file.find(path);
    if (it == code.module_of_file.end() || code.test_files.contains(path)) return nullptr;
    const Module* m = graph.module(it->second);
    if (!m || (m->kind != ModuleKind::app && m->kind != ModuleKind::library)) return nullptr;
    return &it->second;
  };
  std::map<std::pair<std::string, std::string>, std::vector<FilePair>> groups;
  for (const auto& [pair, together] : h.together) {
    // The pair is measured against the file that changed less: at least three fifths of its
    // changes must be shared. With fewer = 10, together = 6 passes (30 against 30) and 5 does not
    // (25 against 30). The ull factors keep the products in 64 bits.
    const std::uint32_t fewer = std::min(h.changes[pair.first], h.changes[pair.second]);
    if (together <= kMinTogether || 5ull * together < 3ull * fewer) continue;
    const std::string& a = h.paths[pair.first];
    const std::string& b = h.paths[pair.second];
    const std::string* ma = module_of(a);
    const std::string* mb = module_of(b);
    if (!ma || !mb || *ma == *mb || depend.contains({*ma, *mb}) || depend.contains({*mb, *ma})) continue;
    // The modules are put in order and the files swapped along with them, so both directions land
    // in one group and the first file belongs to the first module.
    const bool a_first = *ma < *mb;
    auto& group = groups[a_first ? std::pair{*ma, *mb} : std::pair{*mb, *ma}];
    group.push_back(a_first ? FilePair{a, b, together, fewer} : FilePair{b, a, together, fewer});
  }
  std::vector<judge::Finding> out;
  for (auto& [modules, pairs] : groups) out.push_back(describe_pair(graph, modules, std::move(pairs)));
  return out;
}

std::vector<judge::Finding> zip_changes(const std::optional<std::vector<judge::Finding>>& before,
                                        std::vector<judge::Finding> after) {
  // Without an earlier run there is nothing to compare with, so no finding is marked as new.
  if (!before) {
    for (judge::Finding& f : after) f.status = judge::Status::kept;
    return after;
  }
  // Findings are matched by their module list alone: a changed message or count does not make one
  // new. Earlier findings with no match are appended as resolved.
  std::set<std::vector<std::string>> before_keys, after_keys;
  for (const judge::Finding& f : *before) before_keys.insert(f.modules);
  for (judge::Finding& f : after) {
    f.status = before_keys.contains(f.modules) ? judge::Status::kept : judge::Status::new_;
    after_keys.insert(f.modules);
  }
  for (const judge::Finding& f : *before)
    if (!after_keys.contains(f.modules)) after.push_back(judge::resolved(f));
  return after;
}

// Gives no value when the path has no function entry, when the score is 0, or when complexity is
// high for the lines covered: 100 on 24 lines is dropped (96 < 100), on 25 lines it stays.
std::optional<Hotspot> hotspot(const std::map<std::string, std::vector<FunctionEntry>>& functions, std::string_view path,
                               std::uint32_t churn) {
  const auto it = functions.find(std::string(path));
  if (it == functions.end()) return std::nullopt;
  std::uint64_t complexity = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  for (const FunctionEntry& f : it->second) {
    complexity += f.fact.complexity;
    spans.emplace_back(f.fact.start, f.fact.end);
  }
  std::stable_sort(spans.begin(), spans.end());
  // Functions may nest, so lines counts the union of their inclusive ranges. Spans 1-10 and 5-12
  // give 10 lines and then 2 more, from 11 on, so 12. This needs the spans sorted by start.
  std::uint64_t lines = 0, highest = 0;
  for (const auto& [start, end] : spans) {
    const std::uint64_t from = std::max(start, highest + 1);
    if (end >= from) lines += end - from + 1;
    highest = std::max(highest, end);
  }
  // Generated code: much complexity on few lines.
  if (complexity >= 100 && lines * 4 < complexity) return std::nullopt;
  const std::uint64_t score = static_cast<std::uint64_t>(churn) * complexity;
  if (score == 0) return std::nullopt;
  return Hotspot{std::string(path), churn, static_cast<std::uint32_t>(complexity), score};
}

std::vector<Hotspot> hotspots(const History& h, const Graph& graph, const Code& code) {
  std::vector<Hotspot> out;
  for (std::size_t k = 0; k < h.paths.size() && k < h.changes.size(); ++k) {
    const std::string& path = h.paths[k];
    const auto m = code.module_of_file.find(path);
    if (m == code.module_of_file.end() || code.test_files.contains(path)) continue;
    const Module* module = graph.module(m->second);
    if (!module || (module->kind != ModuleKind::app && module->kind != ModuleKind::library)) continue;
    if (auto spot = hotspot(code.functions, path, h.changes[k])) out.push_back(std::move(*spot));
  }
  // Highest score first, with the path as tie-breaker, so the cut to kMaxHotspots keeps the top
  // entries and a stable choice among equals.
  std::stable_sort(out.begin(), out.end(), [](const Hotspot& a, const Hotspot& b) {
    return a.score != b.score ? a.score > b.score : a.path < b.path;
  });
  if (out.size() > kMaxHotspots) out.resize(kMaxHotspots);
  return out;
}

nlohmann::ordered_json to_json(const Hotspot& h) {
  nlohmann::ordered_json j;
  j["path"] = h.path;
  j["churn"] = h.churn;
  j["complexity"] = h.complexity;
  j["score"] = h.score;
  return j;
}

}  // namespace cv::arch::history
