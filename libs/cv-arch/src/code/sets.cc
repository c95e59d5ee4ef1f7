/*
 * Derives sets from graph and path data: the modules each module can reach, the language families
 * and names behind a list of paths, and the distinct or abstract members of a type. The functions
 * share no state, and sort_members is the one that changes its argument. Paths whose language is
 * unknown are dropped, so the language sets may come back empty.
 */
#include "cv/arch/code/sets.h"

#include <algorithm>

#include "cv/arch/code/language.h"

namespace cv::arch::resolve {

std::unordered_map<std::string, std::set<std::string>> module_reach(const Graph& graph) {
  std::unordered_map<std::string_view, std::vector<std::string_view>> deps;
  for (const auto& e : graph.edges) deps[e.from].push_back(e.to);
  std::unordered_map<std::string, std::set<std::string>> out;
  std::vector<std::string_view> stack;
  for (const auto& m : graph.modules) {
    // A module reaches itself even without edges; with edges a to b and b to a, both modules get
    // {a, b}.
    std::set<std::string> reach{m.id};
    stack.assign(1, m.id);
    while (!stack.empty()) {
      const std::string_view x = stack.back();
      stack.pop_back();
      const auto it = deps.find(x);
      if (it == deps.end()) continue;
      for (const std::string_view y : it->second) {
        // Only a first insertion is pushed, so a cycle ends the walk instead of looping.
        if (reach.emplace(y).second) stack.push_back(y);
      }
    }
    out.insert_or_assign(m.id, std::move(reach));
  }
  return out;
}

}  // namespace cv::arch::resolve

namespace cv::arch::code {
namespace {

template <class Label>
std::set<std::string> labels_of(const std::vector<std::string_view>& paths, Label label) {
  std::set<std::string> out;
  for (const auto p : paths) {
    if (const auto lang = language_of(p)) out.emplace(label(LANGUAGES[*lang]));
  }
  return out;
}

}  // namespace

std::set<std::string> families_of(const std::vector<std::string_view>& paths) {
  return labels_of(paths, [](const Language& l) { return l.family; });
}

std::set<std::string> language_names_of(const std::vector<std::string_view>& paths) {
  return labels_of(paths, [](const Language& l) { return l.name; });
}

void sort_members(std::vector<Member>& members) {
  auto key_less = [](const Member& a, const Member& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.name < b.name;
  };
  // The stable order lets the earliest listed of several members with equal kind and name survive
  // the erase below, with its line and visibility.
  std::stable_sort(members.begin(), members.end(), key_less);
  members.erase(std::unique(members.begin(), members.end(),
                            [](const Member& a, const Member& b) { return a.kind == b.kind && a.name == b.name; }),
                members.end());
}

std::set<std::string> abstract_method_names(const std::vector<Member>& members) {
  std::set<std::string> out;
  for (const Member& m : members)
    if (m.kind == MemberKind::method && m.abstract_) out.insert(m.name);
  return out;
}

}  // namespace cv::arch::code
