// The answer of `architecture_find`. The things to find are gathered once per
// call, ASCII names matched in place and the others lower-cased once; each
// search, and each shorter name the fallback tries, then only compares texts,
// and only the hits that are written become rows.
#include "cv/core/readings/arch_find.h"

#include <algorithm>
#include <deque>
#include <numeric>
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
  std::string_view text;  // the name matched; lower-cased already unless `ascii`
  bool ascii = false;     // matched without lower-casing a copy
  unsigned raise = 0;     // added to the match grade
  Family family = Family::module;
  const ModuleRow* module = nullptr;
  const arch::TypeEntry* type = nullptr;
  const arch::Member* member = nullptr;
  std::string_view path;       // a folder's or a file's
  std::string_view module_id;  // a file's
};

std::string_view last_part(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool folds_to_at(std::string_view name, std::size_t at, std::string_view query) {
  for (std::size_t i = 0; i < query.size(); ++i)
    if (lower(name[at + i]) != query[i]) return false;
  return true;
}

// An ASCII name lower-cases byte by byte, so it is matched in place.
std::optional<unsigned> rank_ascii(std::string_view query, std::string_view name) {
  if (query.size() > name.size()) return std::nullopt;
  if (folds_to_at(name, 0, query)) return query.size() == name.size() ? 0 : 1;
  for (std::size_t at = 1; at + query.size() <= name.size(); ++at)
    if (folds_to_at(name, at, query)) return 2;
  return std::nullopt;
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
// Built in place: the candidates point into its own sets and texts.
struct Search {
  std::set<std::string> folders;
  std::deque<std::string> lowered;  // of the names that are not ASCII
  std::vector<Candidate> all;
  // Positions in `all`, the longest text first: a query is looked for only
  // in texts at least as long.
  std::vector<std::uint32_t> by_length;

  Search(const std::vector<ModuleRow>& modules, const EndState& state, const Filters& filters, bool other_end) {
    const auto& code = *state.code;
    auto add = [&](std::string_view name, unsigned raise, Candidate c) {
      c.raise = raise;
      c.ascii = is_ascii(name);
      c.text = c.ascii ? name : std::string_view(lowered.emplace_back(arch::unicode::to_lower(name)));
      all.push_back(c);
    };
    if (!filters.module && filters.admits("module"))
      for (const auto& m : modules)
        if (state.graph->module(m.id)) add(m.name, 0, Candidate{.family = Family::module, .module = &m});
    if (!other_end && !filters.module && filters.admits("folder")) {
      for (const auto& m : modules)
        for (std::string dir = m.dir; !dir.empty();) {
          folders.insert(dir);
          const auto slash = dir.rfind('/');
          if (slash == std::string::npos) break;
          dir.resize(slash);
        }
      for (const auto& f : folders) add(last_part(f), 1, Candidate{.family = Family::folder, .path = f});
    }
    auto in_filter = [&](const std::string& module) { return !filters.module || module == *filters.module; };
    for (const auto& t : code.types) {
      if (!in_filter(t.module)) continue;
      if (filters.kind && *filters.kind != "type" && t.word != *filters.kind) continue;
      add(t.name, 0, Candidate{.family = Family::type, .type = &t});
    }
    if (filters.admits("file")) {
      // Views into the model, which outlives the call.
      std::vector<std::pair<std::string_view, std::string_view>> files;
      auto put = [&](const std::string& file, const std::string& module) {
        if (!in_filter(module)) return;
        auto mapped = code.companions.find(file);
        files.emplace_back(mapped == code.companions.end() ? file : mapped->second, module);
      };
      for (const auto& t : code.types) put(t.file, t.module);
      for (const auto& n : code.named) put(n.file, n.module);
      std::sort(files.begin(), files.end());
      files.erase(std::unique(files.begin(), files.end()), files.end());
      for (const auto& [path, module] : files)
        add(last_part(path), 1, Candidate{.family = Family::file, .path = path, .module_id = module});
    }
    if (!other_end && filters.admits("member"))
      for (const auto& t : code.types) {
        if (!in_filter(t.module)) continue;
        for (const auto& m : t.members) add(m.name, 2, Candidate{.family = Family::member, .type = &t, .member = &m});
      }
    by_length.resize(all.size());
    std::iota(by_length.begin(), by_length.end(), 0u);
    std::stable_sort(by_length.begin(), by_length.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return all[x].text.size() > all[y].text.size(); });
  }
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
};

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
      std::string inner(c.path);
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
  std::uint32_t at;  // in the order gathered
  const Candidate* candidate;
};

// The hits of the query, by key (equal keys in the order gathered) or only
// in the order gathered.
std::vector<Hit> hits(const Search& search, std::string_view query, bool by_key) {
  std::vector<Hit> out;
  for (const auto at : search.by_length) {
    const auto& c = search.all[at];
    if (c.text.size() < query.size()) break;
    if (auto grade = c.ascii ? rank_ascii(query, c.text) : rank_lowered(query, c.text))
      out.push_back(Hit{*grade + c.raise, at, &c});
  }
  std::sort(out.begin(), out.end(), [&](const Hit& x, const Hit& y) {
    return by_key && x.key != y.key ? x.key < y.key : x.at < y.at;
  });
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
std::optional<std::vector<Hit>> closest(const Search& all, const std::string& query) {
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
  return is_ascii(name) ? rank_ascii(query, name) : rank_lowered(query, arch::unicode::to_lower(name));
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

  const Search here(modules, state, filters, false);
  const auto found = hits(here, query, true);
  const bool fall_back = !(args.is_object() && args.value("closest", json()) == false);
  if (!found.empty() || !fall_back) return listing(state.label, first_of_total(first_rows(found, modules), found.size()));

  const bool after = state.label == "after";
  const EndState there_state{after ? &states.before : &states.after, after ? &states.before_code : &states.after_code,
                             after ? "before" : "after"};
  const Search there_search(modules, there_state, filters, true);
  const auto there = hits(there_search, query, false);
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
