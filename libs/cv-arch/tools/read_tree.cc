// Reads a folder from the disk as the readings read a repository state, for
// comparing them with a language's own tools (scripts/arch-compare):
//   cv-arch-read-tree functions FILE...  one line per function: path, first
//                                        line, last line and name, tab-separated
//   cv-arch-read-tree declarations FILE...
//                                        the types ("type", path, line, last
//                                        line, scope, name) and functions
//                                        ("function", path, first line, last
//                                        line, name), tab-separated
//   cv-arch-read-tree dump FILE...       one line per file: path and a digest
//                                        of its whole facts record (what a
//                                        change left as it was)
//   cv-arch-read-tree errors FILE...     the lines of the syntax errors left
//                                        (C and C++: in the masked text,
//                                        before repair; Kotlin: in the trees
//                                        after recovery): why a declaration
//                                        went missing
//   cv-arch-read-tree masked FILE        C and C++: the text the grammar is
//                                        given
//   cv-arch-read-tree graph FOLDER       the module graph's declared edges, its
//                                        edges for tests and tools (npm's
//                                        devDependencies) and the code model's
//                                        module edges, as "declared FROM TO",
//                                        "test FROM TO" and "code FROM TO"
//   cv-arch-read-tree modules FOLDER     the modules ("module ID KIND NAME"),
//                                        the module of each source file
//                                        ("file PATH ID") and every module a
//                                        build file lists it for ("claim PATH
//                                        ID")
//   cv-arch-read-tree findings FOLDER    the code view's findings and
//                                        undeclared uses of the folder judged
//                                        against itself
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "cv/arch/c/reader.h"
#include "cv/arch/code/language.h"
#include "cv/arch/code/read_all.h"
#include "cv/arch/code/read_file.h"
#include "cv/arch/judge/judge.h"
#include "cv/arch/kotlin/kotlin.h"
#include "cv/arch/readers/build_graph.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/siphash.h"
#include "cv/arch/syntax/grammars.h"
#include "cv/arch/syntax/syntax.h"

namespace {

namespace fs = std::filesystem;
namespace arch = cv::arch;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int functions(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    const arch::Facts facts = arch::code::read_file(path, slurp(path));
    for (const auto& f : facts.functions) std::cout << path << '\t' << f.start << '\t' << f.end << '\t' << f.name << '\n';
  }
  return 0;
}

int declarations(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    const arch::Facts facts = arch::code::read_file(path, slurp(path));
    for (const auto& t : facts.types)
      std::cout << "type\t" << path << '\t' << t.span.line << '\t' << t.span.end_line << '\t' << t.scope << '\t'
                << t.name << '\n';
    for (const auto& f : facts.functions)
      std::cout << "function\t" << path << '\t' << f.start << '\t' << f.end << '\t' << f.name << '\n';
  }
  return 0;
}

int dump(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    const cv::model::Bytes cbor = arch::Facts::to_cbor(arch::code::read_file(path, slurp(path)));
    std::cout << path << '\t' << std::hex
              << arch::siphash13(std::string_view(reinterpret_cast<const char*>(cbor.data()), cbor.size()))
              << std::dec << '\n';
  }
  return 0;
}

void print_errors(TSNode n, const std::string& path) {
  if (ts_node_is_error(n)) {
    std::cout << path << '\t' << ts_node_start_point(n).row + 1 << '\t' << ts_node_end_point(n).row + 1 << '\n';
    return;
  }
  if (!ts_node_has_error(n)) return;
  for (std::uint32_t i = 0; i < ts_node_child_count(n); ++i) print_errors(ts_node_child(n, i), path);
}

int errors(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    const std::string text = slurp(path);
    if (path.ends_with(".kt")) {
      if (const auto r = arch::kotlin::parse_with_recovery(text))
        for (const auto& t : r->trees) print_errors(ts_tree_root_node(t.get()), path);
      continue;
    }
    if (path.ends_with(".cs")) {
      if (const auto t = arch::syntax::parse(arch::syntax::grammar(arch::syntax::Grammar::c_sharp), text))
        print_errors(ts_tree_root_node(t.get()), path);
      continue;
    }
    std::string storage;
    const std::string_view masked = arch::c::mask(text, storage);
    const bool c = path.ends_with(".c");
    const auto tree = arch::syntax::parse(arch::syntax::grammar(c ? arch::syntax::Grammar::c : arch::syntax::Grammar::cpp),
                                          masked);
    if (tree) print_errors(ts_tree_root_node(tree.get()), path);
  }
  return 0;
}

bool wanted_by_a_reader(std::string_view path) {
  if (arch::readers::is_ignored(path)) return false;
  for (const auto& r : arch::readers::READERS)
    if (r.wants(path)) return true;
  return false;
}

// A folder read as one state: its module graph and its code model.
struct State {
  arch::Graph graph;
  arch::Code code;
};

State read_state(const fs::path& root) {
  std::vector<std::string> paths;
  std::unordered_map<std::string, std::string> texts;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (wanted_by_a_reader(rel)) texts.emplace(rel, slurp(it->path()));
    paths.push_back(std::move(rel));
  }
  arch::Graph g = arch::readers::build_graph(arch::ReaderInput::make(std::move(texts), paths));
  std::map<std::string, arch::SharedFacts> files;
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    if (!arch::code::is_source(p) || !g.module_of_path(p)) continue;
    files.emplace(p, std::make_shared<const arch::Facts>(arch::code::read_file(p, slurp(root / p))));
  }
  arch::Code code = arch::code::read_all(g, files, {});
  return {std::move(g), std::move(code)};
}

int graph(const fs::path& root) {
  const State s = read_state(root);
  for (const auto& e : s.graph.edges) std::cout << "declared " << e.from << ' ' << e.to << '\n';
  for (const auto& e : s.graph.test_edges) std::cout << "test " << e.from << ' ' << e.to << '\n';
  std::set<std::pair<std::string, std::string>> modules;
  for (const auto& [from, to] : s.code.file_edges) {
    const auto a = s.code.module_of_file.find(from), b = s.code.module_of_file.find(to);
    if (a == s.code.module_of_file.end() || b == s.code.module_of_file.end() || a->second == b->second) continue;
    modules.emplace(a->second, b->second);
  }
  for (const auto& [a, b] : modules) std::cout << "code " << a << ' ' << b << '\n';
  return 0;
}

int modules(const fs::path& root) {
  const State s = read_state(root);
  static constexpr const char* kKinds[] = {"app", "library", "test", "example"};
  for (const auto& m : s.graph.modules)
    std::cout << "module " << m.id << ' ' << kKinds[static_cast<int>(m.kind)] << ' ' << m.name << '\n';
  for (const auto& [path, module] : s.code.module_of_file) std::cout << "file " << path << ' ' << module << '\n';
  for (const auto& [path, ids] : s.graph.claims)
    for (const auto& id : ids) std::cout << "claim " << path << ' ' << id << '\n';
  return 0;
}

// The findings of the state judged against itself (so every one is kept),
// one line each: kind, modules, place and message, tab-separated.
int findings(const fs::path& root) {
  const State s = read_state(root);
  const auto view = arch::judge::judge(s.graph, s.graph, s.code, s.code);
  for (const auto& f : view.findings) {
    std::string modules;
    for (const auto& m : f.modules) modules += (modules.empty() ? "" : ",") + m;
    std::cout << arch::judge::kind_text(f.kind) << '\t' << modules << '\t'
              << (f.at ? f.at->path + ":" + (f.at->line ? std::to_string(*f.at->line) : "") : "") << '\t'
              << f.message << '\n';
  }
  for (const auto& u : view.undeclared)
    std::cout << "undeclared\t" << u.from << ',' << u.to << '\t' << u.at.path << ':'
              << (u.at.line ? std::to_string(*u.at.line) : "") << '\t' << u.uses << " uses\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "functions") return functions(argc, argv);
  if (mode == "declarations") return declarations(argc, argv);
  if (mode == "dump") return dump(argc, argv);
  if (mode == "errors") return errors(argc, argv);
  if (mode == "masked" && argc == 3) {
    const std::string text = slurp(argv[2]);
    std::string storage;
    std::cout << arch::c::mask(text, storage);
    return 0;
  }
  if (mode == "graph" && argc == 3) return graph(argv[2]);
  if (mode == "findings" && argc == 3) return findings(argv[2]);
  if (mode == "modules" && argc == 3) return modules(argv[2]);
  std::cerr << "usage: cv-arch-read-tree functions FILE... | declarations FILE... | dump FILE... | errors FILE... | masked FILE | graph FOLDER | modules FOLDER | findings FOLDER\n";
  return 2;
}
