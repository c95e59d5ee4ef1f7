// The shared JSON forms, names, advice, main-sequence readings and change
// counts of the architecture tools.
#include "cv/core/readings/arch_forms.h"

#include <algorithm>
#include <cmath>
#include <compare>

namespace cv::core::arch_tools {

using nlohmann::json;
using arch::judge::Finding;
using arch::judge::FindingKind;

json change_json(arch::judge::Change c) { return std::string(arch::judge::change_text(c)); }
json status_json(arch::judge::Status s) { return std::string(arch::judge::status_text(s)); }
json kind_json(FindingKind k) { return std::string(arch::judge::kind_text(k)); }
json kind_json(arch::ModuleKind k) { return std::string(arch::kind_text(k)); }

// JSON has no NaN or infinity, so a value that is not finite becomes null and a reader sees a
// missing number.
json number_json(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

// std::round takes halves away from zero: 0.125 gives 12.5, then 13, then 0.13.
double two_decimals(double x) { return std::round(x * 100.0) / 100.0; }

// The judgement's own forms list their keys in declared order; as json
// objects they come out sorted.
json counts_json(const arch::view::Counts& c) { return json(arch::view::to_json(c)); }
json place_json(const arch::Place& p) { return json(arch::judge::to_json(p)); }
std::string place_text(const arch::Place& p) { return p.path + ":" + std::to_string(p.line.value_or(1)); }
json finding_json(const Finding& f) { return json(arch::judge::to_json(f)); }
json summary_json(const arch::view::Summary& s) { return json(arch::view::to_json(s)); }

json layer_json(const arch::layers::Layer& l) { return json{{"modules", l.modules}, {"name", l.name}}; }

json layers_json(const std::vector<arch::layers::Layer>& layers) {
  json out = json::array();
  for (const auto& l : layers) out.push_back(layer_json(l));
  return out;
}

// Null as a whole when there are no metrics; with metrics, ca and ce are still given when
// instability alone is null.
json metrics_json(const std::optional<arch::metrics::Metrics>& m) {
  if (!m) return nullptr;
  return json{{"ca", m->ca}, {"ce", m->ce}, {"instability", number_json(m->instability)}};
}

json first_of(std::vector<json> items, std::size_t n) {
  // The total is read before the resize, since afterwards the items cut off could no longer be
  // counted.
  const auto total = items.size();
  if (total > n) items.resize(n);
  return first_of_total(std::move(items), total);
}

// The shape tells the reader whether the list is whole: a bare array when nothing was left out, an
// object with the true total otherwise. With 40 rows of 55 hits it is {"first": [40 rows],
// "total": 55}; with 0 of 0 it is an empty array.
json first_of_total(std::vector<json> first, std::size_t total) {
  if (first.size() >= total) return json(std::move(first));
  return json{{"first", std::move(first)}, {"total", total}};
}

// Arguments that are no object, a missing key and a value that is not a string all give nullopt.
// An empty string is returned as it is, so callers must test for blank text themselves, as find
// does for the name.
std::optional<std::string> text_of(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::size_t> whole_number(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::size_t>();
  // The library stores a parsed non-negative number as unsigned, but one built from a signed C++
  // integer as signed. This line accepts the second sort and turns negatives away before the cast
  // could wrap them.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::size_t>(it->get<std::int64_t>());
  return std::nullopt;  // as every tool argument: 2.0 is a float, not a count
}

// A linear search that returns the first row with the id, or null. The pointer leads into the
// caller's vector and holds only while that vector lives and is not resized.
const arch::view::ModuleRow* module_row(const std::vector<arch::view::ModuleRow>& modules, std::string_view id) {
  for (const auto& m : modules)
    if (m.id == id) return &m;
  return nullptr;
}

std::string module_name(const std::vector<arch::view::ModuleRow>& modules, std::string_view id) {
  const auto* row = module_row(modules, id);
  // An id without a row stands in for its own name, so module_names keeps one entry for each id,
  // in the same order.
  return row ? row->name : std::string(id);
}

std::vector<std::string> module_names(const std::vector<arch::view::ModuleRow>& modules,
                                      const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(module_name(modules, id));
  return out;
}

// The answer has two shapes: a type is given with id, name and what; any other id only with file
// and module, each null when the code does not know it.
json node_json(const arch::Code& code, const std::vector<arch::view::ModuleRow>& modules, std::string_view id) {
  if (const auto* t = code.find_type(id))
    return json{{"id", t->key}, {"module", module_name(modules, t->module)}, {"name", t->qualified}, {"what", t->word}};
  const auto* named = code.find_named(id);
  const auto module = code.module_of(id);
  return json{{"file", named ? json(named->file) : json(nullptr)},
              {"module", module ? json(module_name(modules, *module)) : json(nullptr)}};
}

std::vector<std::string> type_names(const std::vector<std::string>& ids, const arch::Code& after,
                                    const arch::Code& before) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    const auto* t = after.find_type(id);
    // A type the change removed is found only in the code before it; an id in neither is shown as
    // it stands.
    if (!t) t = before.find_type(id);
    out.push_back(t ? t->qualified : id);
  }
  return out;
}

std::string_view weight_text(FindingKind k) {
  switch (k) {
    case FindingKind::cycle:
    case FindingKind::against_layers:
    case FindingKind::cycle_through_code:
      return "high";
    case FindingKind::wider_than_used:
      return "low";
    // A kind not listed above, a newly added one included, gets medium without any warning.
    default:
      return "medium";
  }
}

namespace {

// The finding's own place comes first. Without one, only a finding of exactly two modules can be
// placed, by the edge from the first to the second; an edge the other way round does not match, so
// the order of f.modules matters.
json advice_at(const Finding& f, const arch::view::ArchitectureView& view) {
  if (f.at) return place_text(*f.at);
  if (f.modules.size() != 2) return nullptr;
  // The first edge between the two decides, with or without a place.
  for (const auto& e : view.edges)
    if (e.from == f.modules[0] && e.to == f.modules[1]) return e.at ? json(place_text(*e.at)) : json(nullptr);
  return nullptr;
}

// The finding's own fix wins over the general advice, which exists for two kinds only; the rest
// give null.
json advice_fix(const Finding& f) {
  if (f.fix) return *f.fix;
  if (f.kind == FindingKind::cycle)
    return "break the cycle at its weakest dependency: an interface one side owns, which the other implements; or "
           "move what they share into a module of its own below them";
  if (f.kind == FindingKind::unstable_dependency)
    return "depend on an interface the more stable module owns, which the less stable one implements; or move what "
           "both need into a module below them";
  return nullptr;
}

}  // namespace

json advice(const Finding& f, const AdviceContext& context) {
  return json{{"at", advice_at(f, context.view)},
              {"fix", advice_fix(f)},
              {"kind", kind_json(f.kind)},
              {"message", f.message},
              {"modules", module_names(context.view.modules, f.modules)},
              {"status", status_json(f.status)},
              {"types", type_names(f.nodes, context.after, context.before)},
              {"weight", std::string(weight_text(f.kind))}};
}

std::vector<json> advice_page(const std::vector<const Finding*>& selected, std::size_t offset, std::size_t limit,
                              const AdviceContext& context) {
  std::vector<json> out;
  if (offset >= selected.size() || limit == 0) return out;
  // The limit is held to what remains before it is added, so a huge limit cannot overflow the sum.
  // With 50 selected, offset 40 and limit 20, min(20, 10) gives an end of 50. The return above
  // keeps the subtraction from wrapping below zero.
  const auto end = offset + std::min(limit, selected.size() - offset);
  out.reserve(end - offset);
  for (auto i = offset; i < end; ++i) out.push_back(advice(*selected[i], context));
  return out;
}

json main_sequence(std::uint64_t abstracts, std::uint64_t types, std::optional<double> instability) {
  // Without types the share would be a division by zero, so a, d and zone are all null.
  if (types == 0)
    return json{{"a", nullptr}, {"abstracts", 0}, {"d", nullptr}, {"nonEnumTypes", 0}, {"zone", nullptr}};
  const double a = static_cast<double>(abstracts) / static_cast<double>(types);
  json out{{"a", two_decimals(a)}, {"abstracts", abstracts}, {"d", nullptr}, {"nonEnumTypes", types}, {"zone", nullptr}};
  // The share of abstracts is still reported when the instability is unknown; only d and zone stay
  // null.
  if (!instability || !std::isfinite(*instability)) return out;
  const double s = a + *instability;
  const double d = std::fabs(s - 1.0);
  // Only the reported value is rounded: a distance of 0.503 is shown as 0.5 and still gets a zone.
  out["d"] = two_decimals(d);
  // The zone goes by the raw distance: 0.5 exactly is on neither side.
  if (d > 0.5) out["zone"] = s < 1.0 ? "pain" : "uselessness";
  return out;
}

void sort_by_distance(std::vector<json>& rows) {
  // Real distances are never negative, so -1.0 puts rows without one last.
  auto key = [](const json& row) {
    if (!row.is_object()) return -1.0;
    auto ms = row.find("mainSequence");
    if (ms == row.end() || !ms->is_object()) return -1.0;
    auto d = ms->find("d");
    return d != ms->end() && d->is_number() ? d->get<double>() : -1.0;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const json& x, const json& y) {
    // strong_order ranks every double, NaN included, which keeps the comparison valid for the
    // sort. Rows with equal rounded distances keep their incoming order.
    return std::strong_order(key(x), key(y)) == std::strong_ordering::greater;
  });
}

// Gathers either the test entries or the others, never both, and either types or the named code
// outside them. The map is ordered by key, which makes the comparison's output repeatable; for a
// repeated key the first entry stays.
std::map<std::string, EntryMark> module_entries(const arch::Code& code, std::string_view module, bool test,
                                                bool outside_types) {
  std::map<std::string, EntryMark> out;
  if (!outside_types) {
    for (const auto& t : code.types)
      if (t.module == module && t.test == test) out.emplace(t.key, EntryMark{t.digest, t.name});
    return out;
  }
  for (const auto& n : code.named) {
    if (n.module != module || n.test != test) continue;
    const auto slash = n.file.rfind('/');
    out.emplace(n.key, EntryMark{n.digest, slash == std::string::npos ? n.file : n.file.substr(slash + 1)});
  }
  return out;
}

json category_change(const arch::Code& before, const arch::Code& after, std::string_view module, bool test,
                     bool outside_types) {
  const auto was = module_entries(before, module, test, outside_types);
  const auto now = module_entries(after, module, test, outside_types);
  std::uint64_t added = 0, removed = 0, changed = 0;
  std::vector<std::string> first;
  // Only the first 12 texts are kept, while the counts go on. Removals are noted last: 10 added
  // and 5 removed list just 2 of the removed.
  auto note = [&](const std::string& text) {
    if (first.size() < 12) first.push_back(text);
  };
  for (const auto& [id, mark] : now) {
    auto it = was.find(id);
    if (it == was.end()) {
      ++added;
      note(mark.label + " (added)");
    } else if (it->second.digest != mark.digest) {
      // The same key with another digest is a change; an entry whose key itself differs counts as
      // one removed and one added.
      ++changed;
      note(mark.label + " (changed)");
    }
  }
  for (const auto& [id, mark] : was)
    if (!now.contains(id)) {
      ++removed;
      note(mark.label + " (removed)");
    }
  return json{{"added", added}, {"changed", changed}, {"first", first}, {"removed", removed}};
}

// Counts that cannot be read, because a key is missing or is no whole number, are taken as a
// change, so that nothing is silently hidden. Even 0.0 counts as one.
bool changes_something(const json& counts) {
  for (const char* key : {"added", "removed", "changed"}) {
    auto it = counts.is_object() ? counts.find(key) : counts.end();
    if (!counts.is_object() || it == counts.end() || !it->is_number()) return true;
    if (it->is_number_float() || it->get<std::int64_t>() != 0) return true;
  }
  return false;
}

void types_change(const arch::Code& before, const arch::Code& after, std::string_view module, json& row) {
  auto types = category_change(before, after, module, false, false);
  auto outside = category_change(before, after, module, false, true);
  auto tests = category_change(before, after, module, true, false);
  // These answers are taken before the objects are moved into the row, as a moved-from json would
  // no longer hold its counts.
  const bool outside_tests = changes_something(types) || changes_something(outside);
  const bool in_tests = changes_something(tests);
  if (!outside_tests && !in_tests)
    types["note"] =
        "none: the change is in its files that hold no code Corvane reads (otherFilesChanged: build files, "
        "resources, others)";
  // The types are written even when nothing in them changed, so the note has a place; the other
  // two keys appear only with a change.
  row["types"] = std::move(types);
  if (changes_something(outside)) row["codeOutsideTypes"] = std::move(outside);
  if (in_tests) row["testTypes"] = std::move(tests);
  if (in_tests && !outside_tests) row["onlyTestsChanged"] = true;
}

std::optional<json> other_files_changed(const arch::Graph& before, const arch::Graph& after,
                                        const std::vector<std::string>& changed, std::string_view module,
                                        const std::set<std::string>& code_files) {
  // The module after the change holds the file, or, when none holds it
  // after, the one before: a moved file is listed under one module only.
  auto in_module = [&](const std::string& path) {
    const auto* m = after.module_of_path(path);
    if (!m) m = before.module_of_path(path);
    return m && m->id == module;
  };
  std::vector<json> kept;
  for (const auto& path : changed)
    if (!code_files.contains(path) && in_module(path)) kept.emplace_back(path);
  // Nullopt instead of an empty list lets the caller tell that there is nothing to report.
  if (kept.empty()) return std::nullopt;
  return first_of(std::move(kept), 12);
}

}  // namespace cv::core::arch_tools
