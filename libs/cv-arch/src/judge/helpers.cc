/*
 * Answers small questions about a graph or the code, by path or id. Node lookups try types first
 * and named things second. The views and pointers returned refer to data of the graph or code
 * passed in, which must outlive them.
 */
#include "helpers.h"

#include "cv/arch/code/language.h"

namespace cv::arch::judge::detail {

std::set<std::string_view> owners_of(const Graph& graph, std::string_view path) {
  std::set<std::string_view> out;
  const std::string key(path);
  // Claims settle the answer alone: the owner by folder is not added to them.
  if (const auto c = graph.claims.find(key); c != graph.claims.end()) {
    for (const std::string& id : c->second) out.insert(id);
    return out;
  }
  if (const auto o = graph.owners.find(key); o != graph.owners.end()) out.insert(o->second);
  return out;
}

std::set<std::pair<std::string_view, std::string_view>> built_together(const Graph& graph) {
  std::set<std::pair<std::string_view, std::string_view>> out;
  for (const auto& [path, modules] : graph.claims) {
    // Only sources that are not headers count, so sharing a header does not pair two modules.
    // Three modules claiming one source give six ordered pairs.
    if (modules.size() < 2 || !code::is_source(path) || code::is_header(path)) continue;
    for (const std::string& a : modules)
      for (const std::string& b : modules)
        if (a != b) out.emplace(a, b);
  }
  return out;
}

const std::string* path_of(const Code& code, std::string_view id) {
  if (const TypeEntry* t = code.find_type(id)) return &t->file;
  if (const NamedEntry* n = code.find_named(id)) return &n->file;
  return nullptr;
}

// An unknown id answers false, so it passes for production code.
bool is_test_node(const Code& code, std::string_view id) {
  if (const TypeEntry* t = code.find_type(id)) return t->test;
  if (const NamedEntry* n = code.find_named(id)) return n->test;
  return false;
}

std::string name_in(const Graph& before, const Graph& after, std::string_view id) {
  if (const Module* m = after.module(id)) return m->name;
  if (const Module* m = before.module(id)) return m->name;
  return std::string(id);
}

std::string name_or(const Graph& graph, std::string_view id, std::string_view fallback) {
  if (const Module* m = graph.module(id)) return m->name;
  return std::string(fallback);
}

bool is_production(const Graph& graph, std::string_view id) {
  const Module* m = graph.module(id);
  return m && (m->kind == ModuleKind::app || m->kind == ModuleKind::library);
}

}  // namespace cv::arch::judge::detail
