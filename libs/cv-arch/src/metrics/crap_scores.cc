/*
 * Scores the functions of files outside the tests, flags those that stand out among all of them,
 * and sums the result up by node and by module. scores gets the flat list from changed_functions,
 * groups pointers into it and hands each group to score; to_json writes out the outcome. The list
 * must stay unchanged while the groups are in use.
 */
#include "cv/arch/metrics/crap_scores.h"

#include <cmath>
#include <compare>
#include <stdexcept>

namespace cv::arch::crap {

std::vector<CrapFunction> changed_functions(const Code& code, const coverage::Coverage& coverage,
                                            const std::set<std::string>& stale, const CrapLimit& limit) {
  std::vector<CrapFunction> out;
  for (const auto& [path, entries] : code.functions) {
    const auto module = code.module_of_file.find(path);
    // Files skipped here are also missing from the values that over ranks, so they don't shift the
    // flags of others.
    if (module == code.module_of_file.end() || code.test_files.contains(path)) continue;
    std::vector<FunctionFact> facts;
    facts.reserve(entries.size());
    for (const FunctionEntry& e : entries) facts.push_back(e.fact);
    const auto scored = coverage.function_scores(path, facts);
    // function_scores returns one score per fact in the same order, or none for a file without
    // coverage data, so index i fits both lists and such a file adds nothing.
    for (std::size_t i = 0; i < scored.size(); ++i) {
      const coverage::FunctionScore& s = scored[i];
      out.push_back({s, path, module->second, entries[i].owner, stale.contains(path), false});
    }
  }
  std::vector<double> values;
  values.reserve(out.size());
  for (const CrapFunction& f : out) values.push_back(f.crap);
  // Flags depend on rank and on the number of values, so over runs once on the complete list and
  // not file by file.
  const std::vector<bool> flags = over(limit, values);
  for (std::size_t i = 0; i < out.size(); ++i) out[i].over = flags[i];
  return out;
}

CrapScore score(const std::vector<const CrapFunction*>& group, double free_up_to) {
  // worst starts at the first element, so a group must not be empty.
  if (group.empty()) throw std::logic_error("a function");
  CrapScore s;
  const CrapFunction* worst = group.front();
  double weighted = 0.0, lines = 0.0;
  for (const CrapFunction* f : group) {
    // On a tie the later function becomes the worst one.
    if (std::strong_order(f->crap, worst->crap) != std::strong_ordering::less) worst = f;
    // Both end lines count, so 10 to 14 weighs 5, and a reversed range weighs 1. Nine covered
    // lines and one uncovered line in two functions average 0.9.
    const double n = static_cast<double>((f->end > f->start ? f->end - f->start : 0) + 1);
    weighted += n * f->coverage;
    lines += n;
    s.high += f->crap > free_up_to;
    s.over += f->over;
    s.stale = s.stale || f->stale;
    const std::size_t dot = f->name.rfind('.');
    const std::string short_name = dot == std::string::npos ? f->name : f->name.substr(dot + 1);
    // Anonymous functions get no member entry, but they have already been counted in the totals
    // above.
    if (short_name == "(anonymous)") continue;
    auto [it, fresh] = s.members.try_emplace(short_name, 0.0);
    // Functions with the same short name share an entry that keeps the larger value; a NaN gives
    // way to a number.
    it->second = std::isnan(it->second) ? f->crap : std::isnan(f->crap) ? it->second : std::max(it->second, f->crap);
  }
  s.worst = worst->crap;
  s.worst_name = worst->name;
  s.worst_file = worst->file;
  s.worst_line = worst->start;
  s.functions = static_cast<std::uint32_t>(group.size());
  s.coverage = lines > 0 ? weighted / lines : 0.0;
  return s;
}

CrapScores scores(const Code& code, const coverage::Coverage& coverage, const std::set<std::string>& stale,
                  const CrapLimit& limit) {
  const auto functions = changed_functions(code, coverage, stale, limit);
  CrapScores out;
  out.functions = static_cast<std::uint32_t>(functions.size());
  std::map<std::string, std::vector<const CrapFunction*>> by_node, by_module;
  for (const CrapFunction& f : functions) {
    out.over += f.over;
    // A function without a node counts only towards its module.
    if (f.node) by_node[*f.node].push_back(&f);
    by_module[f.module].push_back(&f);
  }
  for (const auto& [node, group] : by_node) out.nodes.emplace(node, score(group, limit.free_up_to));
  for (const auto& [module, group] : by_module) out.modules.emplace(module, score(group, limit.free_up_to));
  return out;
}

nlohmann::ordered_json to_json(const CrapScore& s) {
  nlohmann::ordered_json j;
  j["worst"] = s.worst;
  j["worstName"] = s.worst_name;
  j["worstFile"] = s.worst_file;
  j["worstLine"] = s.worst_line;
  j["functions"] = s.functions;
  j["high"] = s.high;
  j["over"] = s.over;
  j["coverage"] = s.coverage;
  j["stale"] = s.stale;
  // Set up front so that a score without members is written as an empty object, not as null.
  j["members"] = nlohmann::ordered_json::object();
  for (const auto& [name, value] : s.members) j["members"][name] = value;
  return j;
}

nlohmann::ordered_json to_json(const CrapScores& s) {
  nlohmann::ordered_json j;
  j["nodes"] = nlohmann::ordered_json::object();
  for (const auto& [id, score] : s.nodes) j["nodes"][id] = to_json(score);
  j["modules"] = nlohmann::ordered_json::object();
  for (const auto& [id, score] : s.modules) j["modules"][id] = to_json(score);
  j["functions"] = s.functions;
  j["over"] = s.over;
  return j;
}

}  // namespace cv::arch::crap
