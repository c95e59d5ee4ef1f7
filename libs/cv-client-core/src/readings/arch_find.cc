// The answer of `architecture_find`. The names to match are lower-cased once
// per call; each search, and each shorter name the fallback tries, then only
// compares texts, and only the hits that are written become rows.
#include "cv/core/readings/arch_find.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "cv/arch/unicode.h"

namespace cv::core::arch_tools {

namespace {

using nlohmann::json;
using arch::view::ModuleRow;

constexpr std::string_view kNote =
    "Give a module's or folder's `at` to architecture_map, a file's too; a type's or a member's `type` to "
    "architecture_type. kind (module, folder, file, type, class, interface, ..., member) and module narrow it.";

constexpr std::size_t kFound = 40;
// The closest shorter name is looked for among the first characters of the
// name only, and in a bounded number of searches, however long the name.
constexpr std::size_t kClosestChars = 256;
constexpr std::size_t kClosestRuns = 32;

enum class Family : std::uint8_t { module, folder, type, file, member };

struct Candidate {
  std::string lowered;  // the name matched
  unsigned raise = 0;   // added to the match grade
  Family family = Family::module;
  const ModuleRow* module = nullptr;
  const arch::TypeEntry* type = nullptr;
  const arch::Member* member = nullptr;
  std::string path;       // a folder's or a file's
  std::string module_id;  // a file's
};

std::string last_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<unsigned> rank_lowered(std::string_view query, std::string_view lowered) {
  if (lowered == query) return 0;
  if (lowered.starts_with(query)) return 1;
  if (lowered.find(query) != std::string_view::npos) return 2;
  return std::nullopt;
}

struct Filters {
  std::optional<std::string> module;  // a module's id
  std::optional<std::string> kind;    // lower-cased
  bool admits(std::string_view k) const { return !kind || *kind == k; }
};

// Every thing of one end the search may find, in the order hits are
// gathered. At the other end only modules, types and files are looked at.
std::vector<Candidate> candidates(const std::vector<ModuleRow>& modules, const EndState& state,
                                  const Filters& filters, bool other_end) {
  std::vector<Candidate> out;
  const auto& code = *state.code;
  if (!filters.module && filters.admits("module"))
    for (const auto& m : modules)
      if (state.graph->module(m.id))
        out.push_back(Candidate{arch::unicode::to_lower(m.name), 0, Family::module, &m, nullptr, nullptr, {}, {}});
  if (!other_end && !filters.module && filters.admits("folder")) {
    std::set<std::string> folders;
    for (const auto& m : modules)
      for (std::string dir = m.dir; !dir.empty();) {
        folders.insert(dir);
        const auto slash = dir.rfind('/');
        if (slash == std::string::npos) break;
        dir.resize(slash);
      }
    for (const auto& f : folders)
      out.push_back(Candidate{arch::unicode::to_lower(last_part(f)), 1, Family::folder, nullptr, nullptr, nullptr, f, {}});
  }
  auto in_filter = [&](const std::string& module) { return !filters.module || module == *filters.module; };
  for (const auto& t : code.types) {
    if (!in_filter(t.module)) continue;
    if (filters.kind && *filters.kind != "type" && t.word != *filters.kind) continue;
    out.push_back(Candidate{arch::unicode::to_lower(t.name), 0, Family::type, nullptr, &t, nullptr, {}, {}});
  }
  if (filters.admits("file")) {
    std::set<std::pair<std::string, std::string>> files;
    auto add = [&](const std::string& file, const std::string& module) {
      if (!in_filter(module)) return;
      auto mapped = code.companions.find(file);
      files.emplace(mapped == code.companions.end() ? file : mapped->second, module);
    };
    for (const auto& t : code.types) add(t.file, t.module);
    for (const auto& n : code.named) add(n.file, n.module);
    for (const auto& [path, module] : files)
      out.push_back(
          Candidate{arch::unicode::to_lower(last_part(path)), 1, Family::file, nullptr, nullptr, nullptr, path, module});
  }
  if (!other_end && filters.admits("member"))
    for (const auto& t : code.types) {
      if (!in_filter(t.module)) continue;
      for (const auto& m : t.members)
        out.push_back(Candidate{arch::unicode::to_lower(m.name), 2, Family::member, nullptr, &t, &m, {}, {}});
    }
  return out;
}

json row(const Candidate& c, const std::vector<ModuleRow>& modules) {
  switch (c.family) {
    case Family::module:
      return json{{"at", c.module->id},
                  {"dir", c.module->dir},
                  {"kind", kind_json(c.module->kind)},
                  {"name", c.module->name},
                  {"what", "module"}};
    case Family::folder:
      return json{{"at", c.path}, {"name", c.path}, {"what", "folder"}};
    case Family::type:
      return json{{"file", c.type->file},
                  {"line", c.type->line},
                  {"module", module_name(modules, c.type->module)},
                  {"name", c.type->qualified},
                  {"type", c.type->key},
                  {"what", c.type->word}};
    case Family::file: {
      const auto* m = module_row(modules, c.module_id);
      const std::string name = module_name(modules, c.module_id);
      std::string inner = c.path;
      if (m && inner.size() > m->dir.size() && inner.starts_with(m->dir) && inner[m->dir.size()] == '/')
        inner.erase(0, m->dir.size() + 1);
      return json{{"at", name + "/" + inner}, {"module", name}, {"name", c.path}, {"what", "file"}};
    }
    case Family::member:
      return json{{"file", c.type->file},
                  {"kind", std::string(arch::name_of(c.member->kind))},
                  {"line", c.member->line},
                  {"module", module_name(modules, c.type->module)},
                  {"name", c.type->qualified + "." + c.member->name},
                  {"type", c.type->key},
                  {"what", "member"}};
  }
  return nullptr;
}

struct Hit {
  unsigned key;
  const Candidate* candidate;
};

std::vector<Hit> hits(const std::vector<Candidate>& all, std::string_view query, bool sorted) {
  std::vector<Hit> out;
  for (const auto& c : all)
    if (auto grade = rank_lowered(query, c.lowered)) out.push_back(Hit{*grade + c.raise, &c});
  if (sorted) std::stable_sort(out.begin(), out.end(), [](const Hit& x, const Hit& y) { return x.key < y.key; });
  return out;
}

std::vector<json> first_rows(const std::vector<Hit>& found, const std::vector<ModuleRow>& modules) {
  std::vector<json> out;
  out.reserve(std::min(found.size(), kFound));
  for (std::size_t i = 0; i < found.size() && i < kFound; ++i) out.push_back(row(*found[i].candidate, modules));
  return out;
}

json listing(const std::string& end, json found) {
  return json{{"end", end}, {"found", std::move(found)}, {"note", kNote}};
}

// The byte length of the first `n` characters of `s`.
std::size_t prefix_bytes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < s.size(); ++count) arch::unicode::next_scalar(s, i);
  return i;
}

// The hits of the longest shorter form of the query that has any, among at
// most kClosestRuns forms of its first kClosestChars characters, or none. A
// form of nothing but blanks ends the search.
std::optional<std::vector<Hit>> closest(const std::vector<Candidate>& all, const std::string& query) {
  const std::size_t n = arch::unicode::scalar_count(query);
  if (n <= 3) return std::nullopt;
  const std::size_t cut = std::min(n, kClosestChars);
  const std::size_t shortest = cut < 8 ? 3 : cut / 2;
  std::size_t length = n > kClosestChars ? kClosestChars : n - 1;
  for (std::size_t runs = 0; length >= shortest && runs < kClosestRuns; --length, ++runs) {
    const std::string_view prefix(query.data(), prefix_bytes(query, length));
    if (arch::unicode::is_blank(prefix)) return std::nullopt;
    auto found = hits(all, arch::unicode::to_lower(prefix), true);
    if (!found.empty()) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> match_rank(std::string_view query, std::string_view name) {
  return rank_lowered(query, arch::unicode::to_lower(name));
}

Answer find(const std::vector<ModuleRow>& modules, const ToolStates& states, const json& args) {
  CV_TRY_ASSIGN(auto state, end_state(states, args));
  const auto name = text_of(args, "name");
  if (!name || arch::unicode::is_blank(*name)) return err(std::string("give a name, or part of one"));
  Filters filters;
  if (auto module = text_of(args, "module")) {
    CV_TRY_ASSIGN(const ModuleRow* row, find_module(modules, *module));
    filters.module = row->id;
  }
  if (auto kind = text_of(args, "kind")) filters.kind = arch::unicode::to_lower(*kind);
  const std::string query = arch::unicode::to_lower(*name);

  const auto here = candidates(modules, state, filters, false);
  const auto found = hits(here, query, true);
  const bool fall_back = !(args.is_object() && args.value("closest", json()) == false);
  if (!found.empty() || !fall_back) return listing(state.label, first_of_total(first_rows(found, modules), found.size()));

  const bool after = state.label == "after";
  const EndState there_state{after ? &states.before : &states.after, after ? &states.before_code : &states.after_code,
                             after ? "before" : "after"};
  const auto there_candidates = candidates(modules, there_state, filters, true);
  const auto there = hits(there_candidates, query, false);
  if (!there.empty())
    return json{{"end", state.label},
                {"found", json::array()},
                {"foundThere", first_rows(there, modules)},
                {"nothingNamed", *name},
                {"thereAtTheOtherEnd", there_state.label}};

  if (auto close = closest(here, query))
    return json{{"closest", first_of_total(first_rows(*close, modules), close->size())},
                {"end", state.label},
                {"found", json::array()},
                {"nothingNamed", *name}};
  return listing(state.label, json::array());
}

}  // namespace cv::core::arch_tools
