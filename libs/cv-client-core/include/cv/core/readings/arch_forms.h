// What every architecture tool writes the same way: the JSON forms of the
// judgement's values, the display names of modules and code, the advice
// object of a finding, the main-sequence reading of a module and the change
// counts of a touched module. Every object is an nlohmann::json, so its keys
// come out in byte order. Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/arch/code/model.h"
#include "cv/arch/judge/finding.h"
#include "cv/arch/layers/layers.h"
#include "cv/arch/metrics/modules.h"
#include "cv/arch/readers/graph.h"
#include "cv/arch/view/view.h"

namespace cv::core::arch_tools {

// ---- JSON forms

nlohmann::json change_json(arch::judge::Change c);
nlohmann::json status_json(arch::judge::Status s);
nlohmann::json kind_json(arch::judge::FindingKind k);
nlohmann::json kind_json(arch::ModuleKind k);
// A double as written in answers: null when not finite.
nlohmann::json number_json(double x);
// x rounded to two decimals, halves away from zero (1/3 gives 0.33).
double two_decimals(double x);
nlohmann::json counts_json(const arch::view::Counts& c);
// {"line"?, "path", "text"?}.
nlohmann::json place_json(const arch::Place& p);
// "path:line", line 1 when the place has none.
std::string place_text(const arch::Place& p);
// {"at"?, "fix"?, "kind", "message", "modules", "nodes"?, "status"}.
nlohmann::json finding_json(const arch::judge::Finding& f);
nlohmann::json summary_json(const arch::view::Summary& s);
nlohmann::json layer_json(const arch::layers::Layer& l);
nlohmann::json layers_json(const std::vector<arch::layers::Layer>& layers);
// {"ca", "ce", "instability"}; null when there is no reading.
nlohmann::json metrics_json(const std::optional<arch::metrics::Metrics>& m);

// A list itself when it holds at most n values, else {"first": the first n,
// "total": its length}.
nlohmann::json first_of(std::vector<nlohmann::json> items, std::size_t n);
// The same of a list of `total` values of which only the first ones were
// written (as many as the cut keeps).
nlohmann::json first_of_total(std::vector<nlohmann::json> first, std::size_t total);

// ---- Arguments

// A text argument; any other value counts as absent.
std::optional<std::string> text_of(const nlohmann::json& args, const char* key);
// A non-negative whole number; anything else (2.0, -1, "2") counts as absent.
std::optional<std::size_t> whole_number(const nlohmann::json& args, const char* key);

// ---- Display names

// The first row's name with the id, else the id itself.
std::string module_name(const std::vector<arch::view::ModuleRow>& modules, std::string_view id);
std::vector<std::string> module_names(const std::vector<arch::view::ModuleRow>& modules,
                                      const std::vector<std::string>& ids);
// The first row with the id, or null.
const arch::view::ModuleRow* module_row(const std::vector<arch::view::ModuleRow>& modules, std::string_view id);
// A type: {"id", "module", "name", "what"}; anything else:
// {"file": its file or null, "module": its module's name or null}.
nlohmann::json node_json(const arch::Code& code, const std::vector<arch::view::ModuleRow>& modules,
                         std::string_view id);
// Each node's type by its qualified name, in the code after, else before,
// else the id.
std::vector<std::string> type_names(const std::vector<std::string>& ids, const arch::Code& after,
                                    const arch::Code& before);

// ---- Advice

// "high", "medium" or "low".
std::string_view weight_text(arch::judge::FindingKind k);

struct AdviceContext {
  const arch::view::ArchitectureView& view;
  const arch::Code& after;
  const arch::Code& before;
};

// {"at", "fix", "kind", "message", "modules", "status", "types", "weight"},
// all eight always there.
nlohmann::json advice(const arch::judge::Finding& f, const AdviceContext& context);
// The advice of the selected findings from `offset` on, at most `limit`.
std::vector<nlohmann::json> advice_page(const std::vector<const arch::judge::Finding*>& selected, std::size_t offset,
                                        std::size_t limit, const AdviceContext& context);

// ---- Main sequence

// {"a", "abstracts", "d", "nonEnumTypes", "zone"} of `abstracts` abstract
// types out of `types` counted ones, at an instability when there is one.
nlohmann::json main_sequence(std::uint64_t abstracts, std::uint64_t types, std::optional<double> instability);
// Stable, the farthest from the main sequence first; rows without a
// "mainSequence"."d" number after every measured one.
void sort_by_distance(std::vector<nlohmann::json>& rows);

// ---- Change counts of a touched module

struct EntryMark {
  std::uint64_t digest = 0;
  std::string label;
};

// The module's types (or, with `outside_types`, its code outside types)
// whose test mark is `test`, by id.
std::map<std::string, EntryMark> module_entries(const arch::Code& code, std::string_view module, bool test,
                                                bool outside_types);
// {"added", "changed", "first", "removed"} of one category between the states.
nlohmann::json category_change(const arch::Code& before, const arch::Code& after, std::string_view module, bool test,
                               bool outside_types);
// False only when "added", "removed" and "changed" are all the integer 0.
bool changes_something(const nlohmann::json& counts);
// Adds "types", and when they change something "codeOutsideTypes",
// "testTypes" and "onlyTestsChanged", or the note of a change in no code.
void types_change(const arch::Code& before, const arch::Code& after, std::string_view module, nlohmann::json& row);
// The changed paths of the module that hold no code either state reads,
// cut to 12; none when there is no such path.
std::optional<nlohmann::json> other_files_changed(const arch::Graph& before, const arch::Graph& after,
                                                  const std::vector<std::string>& changed, std::string_view module,
                                                  const std::set<std::string>& code_files);

}  // namespace cv::core::arch_tools
