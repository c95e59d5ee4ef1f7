#include "cv/arch/code/read_all.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <latch>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "cv/arch/code/language.h"
#include "cv/arch/code/sets.h"
#include "cv/arch/path/path.h"
#include "cv/arch/python/read.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/siphash.h"
#include "cv/arch/unicode.h"

namespace cv::arch::parallel {

std::size_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw ? hw : 4;
}

void scoped(std::size_t count, const std::function<void(std::size_t)>& body, const char* fault) {
  std::vector<std::exception_ptr> faults(count);
  std::vector<std::thread> pool;
  bool spawn_failed = false;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      pool.emplace_back([&, i] {
        try {
          body(i);
        } catch (...) {
          faults[i] = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      spawn_failed = true;
      break;
    }
  }
  for (std::thread& t : pool) t.join();
  if (spawn_failed) throw code::ReadingFailed("failed to spawn thread");
  for (const auto& f : faults)
    if (f) throw code::ReadingFailed(fault);
}

void spread(std::size_t count, const std::function<void(std::size_t)>& body, const char* fault, std::size_t per_thread) {
  const std::size_t threads = std::min(processor_count(), (count + per_thread - 1) / per_thread);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  scoped(threads, [&](std::size_t) {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) body(i);
  }, fault);
}

}  // namespace cv::arch::parallel

namespace cv::arch::resolve {

void ResolutionContext::index_facts() {
  facts_by_index.assign(paths.size(), nullptr);
  if (!files) return;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (const auto it = files->find(paths[i]); it != files->end()) facts_by_index[i] = it->second.get();
}

const Facts* ResolutionContext::facts_of(std::uint32_t index) const {
  return index < facts_by_index.size() ? facts_by_index[index] : nullptr;
}

std::vector<std::string> language_resolver(std::size_t language, std::string_view from, std::string_view spec,
                                           const code::RepoView& view) {
  return code::LANGUAGES[language].resolve(from, spec, view);
}

ImportTargets resolve_imports(const ResolutionContext& ctx, const Resolver& resolver, std::size_t threads) {
  const std::size_t files = ctx.paths.size();
  ImportTargets out(files);
  if (files == 0) return out;
  const std::size_t n = threads ? threads : parallel::processor_count();
  // Small chunks taken in turn from a counter: files differ widely in how
  // many imports they have and in what each costs, and one chunk per
  // thread left most threads waiting for the slowest.
  const std::size_t chunk = std::max<std::size_t>(1, (files + 16 * n - 1) / (16 * n));
  const std::size_t chunks = (files + chunk - 1) / chunk;
  std::atomic<std::size_t> next{0};
  auto resolve_file = [&](std::size_t i) {
    const Facts* facts = ctx.facts_of(static_cast<std::uint32_t>(i));
    const auto language = code::language_of(ctx.paths[i]);
    if (!facts || !language) return;
    auto& lists = out[i];
    lists.reserve(facts->imports.size());
    for (const Import& imp : facts->imports) {
      std::vector<std::uint32_t> indices;
      for (const std::string& p : resolver(*language, ctx.paths[i], imp.spec, ctx.view))
        if (const auto it = ctx.path_index.find(p); it != ctx.path_index.end()) indices.push_back(it->second);
      lists.push_back(std::move(indices));
    }
  };
  // Each file's lists are written by the thread that resolves it alone.
  parallel::scoped(
      std::min(n, chunks),
      [&](std::size_t) {
        for (std::size_t c; (c = next.fetch_add(1)) < chunks;)
          for (std::size_t i = c * chunk; i < std::min(files, (c + 1) * chunk); ++i) resolve_file(i);
      },
      "resolving imports does not panic");
  return out;
}

std::optional<std::string> file_node(const ResolutionContext& ctx, std::string_view path) {
  if (const auto it = ctx.file_to_node.find(std::string(path)); it != ctx.file_to_node.end()) return it->second;
  std::string own = "file:" + std::string(path);
  if (ctx.file_nodes.contains(own)) return own;
  return std::nullopt;
}

void passed_names(const Import& imp, std::string_view name, const std::function<void(std::string_view)>& take) {
  if (!imp.exported) return;
  for (const Named& named : imp.names) {
    if (named.name == "*") {
      take(name);
      return;
    }
    if (name == "*") {
      take(named.name);
    } else if (named.alias == name) {
      take(named.name);
      return;
    }
  }
}

void follow_reexports(const ResolutionContext& ctx, std::set<std::uint32_t>& files, std::string_view name) {
  std::vector<std::pair<std::uint32_t, std::string>> work;
  for (std::uint32_t f : files) work.emplace_back(f, std::string(name));
  while (!work.empty()) {
    const auto [f, n] = std::move(work.back());
    work.pop_back();
    const Facts* facts = ctx.facts_of(f);
    if (!facts) continue;
    if (std::any_of(facts->types.begin(), facts->types.end(), [&, &n = n](const TypeFact& t) { return t.name == n; }))
      continue;
    for (std::size_t k = 0; k < facts->imports.size() && f < ctx.targets.size() && k < ctx.targets[f].size(); ++k)
      passed_names(facts->imports[k], n, [&](std::string_view passed) {
        for (std::uint32_t target : ctx.targets[f][k])
          if (files.insert(target).second) work.emplace_back(target, std::string(passed));
      });
  }
}

std::set<std::pair<std::uint32_t, std::string>> passed_on(const ResolutionContext& ctx, std::uint32_t file) {
  std::set<std::pair<std::uint32_t, std::string>> seen{{file, "*"}};
  std::vector<std::pair<std::uint32_t, std::string>> work{{file, "*"}};
  while (!work.empty()) {
    const auto [f, n] = std::move(work.back());
    work.pop_back();
    const Facts* facts = ctx.facts_of(f);
    if (!facts) continue;
    for (std::size_t k = 0; k < facts->imports.size() && f < ctx.targets.size() && k < ctx.targets[f].size(); ++k) {
      const Import& imp = facts->imports[k];
      auto pass = [&](std::string_view passed) {
        for (std::uint32_t target : ctx.targets[f][k])
          if (seen.emplace(target, std::string(passed)).second) work.emplace_back(target, std::string(passed));
      };
      passed_names(imp, n, pass);
      // export { default as Client } from "./client": the default export is
      // passed on under the name its users write, as they find it.
      if (imp.exported)
        for (const Named& named : imp.names)
          if (named.name == "default" && named.alias != "default" && (n == "*" || n == named.alias)) pass(named.alias);
    }
  }
  return seen;
}

long package_match(const TypeEntry& type, std::string_view dotted) {
  const std::size_t dot = type.qualified.rfind('.');
  if (dot == std::string::npos) return 0;
  const std::string_view package = std::string_view(type.qualified).substr(0, dot);
  if (dotted == package || (dotted.starts_with(package) && dotted.size() > package.size() && dotted[package.size()] == '.'))
    return static_cast<long>(package.size());
  return -1;
}

}  // namespace cv::arch::resolve

namespace cv::arch::code {
namespace {

using resolve::ResolutionContext;

std::string_view stem_of(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? last : last.substr(0, dot);
}

// The digest of one declaration of a file.
std::uint64_t part_digest(std::string_view path, std::uint64_t n) {
  SipHasher13 h;
  h.write(path);
  h.write_u8(0xFF);
  h.write_u64(n);
  return h.finish();
}

// An export macro's name as modules and macros are matched: without a final
// "_EXPORT" or "_API", ASCII letters and digits only, lower-cased.
std::string reduce_macro(std::string_view name) {
  if (name.ends_with("_EXPORT")) name.remove_suffix(7);
  else if (name.ends_with("_API")) name.remove_suffix(4);
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// The test folder of a path: "test" for one under test/, else the path up
// to the "test" of its first "/test/".
std::optional<std::string> test_folder(std::string_view path) {
  if (path.starts_with("test/")) return std::string("test");
  const std::size_t at = path.find("/test/");
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(0, at + 5));
}

// One use edge as linking builds it: the place of its first use of its
// highest kind, every way of use, and that kind.
struct UseEdge {
  Place place;
  std::set<How> hows;
  UseKind kind = UseKind::uses;
};
using EdgeMap = std::map<std::pair<std::string, std::string>, UseEdge>;

// The positions of the types by key, in open addressing, with each
// type's key hash; positions hold until the types' final sort.
class TypeIndex {
 public:
  static constexpr std::uint32_t kFree = UINT32_MAX;
  void reserve(std::size_t types) {
    std::size_t width = 16;
    while (width < 2 * types) width *= 2;
    slots_.assign(width, kFree);
    hashes_.reserve(types);
  }
  // The slot of `key`: its type's, or the free one where it would go.
  std::size_t slot(const std::vector<TypeEntry>& types, std::string_view key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at] != kFree && (hashes_[slots_[at]] != hash || types[slots_[at]].key != key)) at = (at + 1) & mask;
    return at;
  }
  std::uint32_t at(std::size_t slot) const { return slots_[slot]; }
  void put(std::size_t slot, std::uint32_t position, std::size_t hash) {
    slots_[slot] = position;
    hashes_.push_back(hash);
  }
  std::uint32_t find(const std::vector<TypeEntry>& types, std::string_view key) const {
    return slots_.empty() ? kFree : slots_[slot(types, key, std::hash<std::string_view>{}(key))];
  }

 private:
  std::vector<std::uint32_t> slots_;
  std::vector<std::size_t> hashes_;  // by position
};

struct Reading {
  const Graph& graph;
  const std::map<std::string, SharedFacts>& files;
  Code code;
  ResolutionContext ctx;
  std::set<std::string> test_folder_files;  // set A
  std::set<std::string> test_module_files;  // set B
  std::set<std::string> declared_tests;     // set C
  std::map<std::string, std::optional<std::string>> export_macros;
  std::map<std::string, NamedEntry> file_nodes;
  EdgeMap edges;
  // Path -> (first line, last line, type key) of its types.
  std::unordered_map<std::string, std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>> spans;
  // The types whose members were joined from more than one place: only
  // they are sorted again, as the parts come sorted.
  std::vector<bool> members_joined;
  TypeIndex type_index;
  // The linking results once folded: freed with the rest of the state.
  std::vector<resolve::LinkOutput> folded;
  // The positions of the types in ascending key order, for their final sort.
  std::vector<std::uint32_t> key_order;

  const Facts* facts(const std::string& path) const {
    const auto it = files.find(path);
    return it == files.end() || !it->second ? nullptr : it->second.get();
  }
};

void assign_modules(Reading& r) {
  std::map<Ecosystem, std::string_view> families;
  for (const readers::Reader& reader : readers::READERS)
    families.emplace(static_cast<Ecosystem>(reader.index), reader.family);
  for (const auto& [path, facts] : r.files) {
    if (!is_source(path)) continue;
    const Module* m = r.graph.module_of_path(path);
    if (!m) continue;
    const auto family = families.find(m->ecosystem);
    if (family != families.end() && family->second != LANGUAGES[*language_of(path)].family) continue;
    r.code.module_of_file.emplace(path, m->id);
  }
}

// The assemblies each module lets use its internal types: its build
// file's and its files' own.
void add_friends(Reading& r) {
  r.code.friends = r.graph.friends;
  for (const auto& [path, module] : r.code.module_of_file)
    if (const Facts* f = r.facts(path))
      for (const std::string& name : f->friends) r.code.friends[module].insert(unicode::to_lower(name));
}

void decide_test_sets(Reading& r) {
  std::map<std::string, std::pair<bool, std::vector<std::string>>> folders;
  for (const auto& [path, module] : r.code.module_of_file) {
    const Language& lang = LANGUAGES[*language_of(path)];
    if (!lang.is_test_name) continue;
    const Module* m = r.graph.module(module);
    if (m && m->kind == ModuleKind::test) continue;
    const auto folder = test_folder(path);
    if (!folder) continue;
    auto& [named, members] = folders[*folder];
    named = named || lang.is_test_name(path);
    members.push_back(path);
  }
  for (auto& [folder, entry] : folders)
    if (!entry.first) r.test_folder_files.insert(entry.second.begin(), entry.second.end());
  for (const auto& [path, module] : r.code.module_of_file) {
    if (r.test_folder_files.contains(path)) continue;
    const Module* m = r.graph.module(module);
    if (m && m->kind == ModuleKind::test) {
      r.test_module_files.insert(path);
      continue;
    }
    const std::string_view d = m ? std::string_view(m->dir) : std::string_view();
    std::string_view p = path::parent(path);
    const Language& lang = LANGUAGES[*language_of(path)];
    if (const Facts* f = r.facts(path))
      if (const auto root = lang.source_root(path, *f)) {
        p = std::string_view(path).substr(0, std::min(*root, path.size()));
        while (p.ends_with('/')) p.remove_suffix(1);
      }
    std::string_view rest;
    if (p.starts_with(d)) rest = p.substr(d.size());
    else if (p.size() > d.size()) rest = p;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    const auto kind = kind_of_path(rest);
    if (kind == ModuleKind::test || kind == ModuleKind::example) r.test_module_files.insert(path);
  }
  for (const auto& [path, module] : r.code.module_of_file)
    if (const Facts* f = r.facts(path)) r.declared_tests.insert(f->test_files.begin(), f->test_files.end());
}

bool is_test_file(const Reading& r, const std::string& path) {
  const Language& lang = LANGUAGES[*language_of(path)];
  return (lang.is_test(path) && !r.test_folder_files.contains(path)) || r.test_module_files.contains(path) ||
         r.declared_tests.contains(path);
}

// The context of name lookup but its repository view, made beside it.
void build_context(Reading& r) {
  r.ctx.files = &r.files;
  r.ctx.paths.reserve(r.code.module_of_file.size());
  for (const auto& [path, module] : r.code.module_of_file) r.ctx.paths.push_back(path);
  r.ctx.index_facts();
  for (std::uint32_t i = 0; i < r.ctx.paths.size(); ++i) {
    r.ctx.path_index.emplace(r.ctx.paths[i], i);
    r.ctx.folder_index.try_emplace(std::string(path::parent(r.ctx.paths[i])),
                                   static_cast<std::uint32_t>(r.ctx.folder_index.size()));
  }
  for (std::uint32_t i = 0; i < r.graph.modules.size(); ++i) r.ctx.module_index.emplace(r.graph.modules[i].id, i);
  const auto reach = resolve::module_reach(r.graph);
  for (const Module& m : r.graph.modules) {
    std::set<std::uint32_t> positions;
    if (const auto it = reach.find(m.id); it != reach.end())
      for (const std::string& id : it->second) positions.insert(r.ctx.module_index.at(id));
    r.ctx.module_reach.push_back(std::move(positions));
  }
  r.ctx.types = &r.code.types;
  r.ctx.test_files = &r.code.test_files;
  r.ctx.module_of_file = &r.code.module_of_file;
  // Export macros: library modules by name first, then what files declare.
  for (const Module& m : r.graph.modules) {
    if (m.kind != ModuleKind::library || m.ecosystem == Ecosystem::folders) continue;
    const std::string key = reduce_macro(m.name);
    const auto [it, fresh] = r.export_macros.emplace(key, m.id);
    if (!fresh) it->second.reset();
  }
  std::map<std::string, std::set<std::string>> declared;
  for (const auto& [path, module] : r.code.module_of_file)
    if (const Facts* f = r.facts(path))
      for (const std::string& macro : f->export_macros) declared[reduce_macro(macro)].insert(module);
  for (const auto& [key, modules] : declared)
    r.export_macros[key] = modules.size() == 1 ? std::optional<std::string>(*modules.begin()) : std::nullopt;
}

// The parts of the types of one file, made on any thread.
struct FileTypes {
  const std::string* path = nullptr;
  const std::string* module = nullptr;
  bool test = false;
  std::vector<std::pair<TypeEntry, resolve::TypePlace>> parts;
  std::vector<std::size_t> key_hashes;  // one a part
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> spans;
};

FileTypes file_types(const Reading& r, const std::string& path, const std::string& module, const Facts& f) {
  FileTypes out{&path, &module, is_test_file(r, path), {}, {}, {}};
  const std::size_t language = *language_of(path);
  const Language& lang = LANGUAGES[language];
  const resolve::TypePlace place = resolve::place_of(r.ctx, path, module);
  for (std::size_t i = 0; i < f.types.size(); ++i) {
    const TypeFact& t = f.types[i];
    TypeEntry e;
    e.qualified = t.scope.empty() ? t.name : t.scope + "." + t.name;
    e.valued = f.values.contains(e.qualified);
    e.module = module;
    if (const auto ex = f.exporters.find(t.name); ex != f.exporters.end())
      if (const auto m = r.export_macros.find(reduce_macro(ex->second)); m != r.export_macros.end() && m->second)
        e.module = *m->second;
    const bool by_file = lang.file_modules || t.visibility == Visibility::private_;
    e.key = "type:" + (by_file ? path : e.module) + "#" + e.qualified;
    e.name = t.name;
    e.file = path;
    e.members = t.members;
    sort_members(e.members);
    e.word = std::string(t.word.view());
    e.family = lang.family;
    e.line = t.span.line;
    e.digest = part_digest(path, i < f.digests.size() ? f.digests[i] : 0);
    e.language = static_cast<std::uint32_t>(language);
    e.abstract_ = t.abstract_;
    e.test = out.test;
    e.kind = t.kind;
    e.visibility = t.visibility;
    out.spans.emplace_back(t.span.line, t.span.end_line, e.key);
    out.key_hashes.push_back(std::hash<std::string_view>{}(e.key));
    out.parts.emplace_back(std::move(e), place);
  }
  return out;
}

// `side` on a thread of its own while `body` runs on this one (first on
// this one when no thread can start); a fault in `side` is raised once
// both have ended.
void beside(const std::function<void()>& side, const std::function<void()>& body) {
  std::exception_ptr fault;
  std::jthread thread;
  try {
    thread = std::jthread([&] {
      try {
        side();
      } catch (...) {
        fault = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    side();
  }
  body();
  if (thread.joinable()) thread.join();
  if (fault) throw ReadingFailed("a scoped thread panicked");
}

// Counts a latch down however its scope ends, so that no waiter is left.
struct CountDown {
  std::latch& latch;
  ~CountDown() { latch.count_down(); }
};

void make_nodes(Reading& r) {
  std::vector<std::pair<const std::string*, const std::string*>> sources;
  for (const auto& [path, module] : r.code.module_of_file)
    if (r.facts(path)) sources.emplace_back(&path, &module);
  std::vector<FileTypes> made(sources.size());
  parallel::spread(sources.size(), [&](std::size_t k) {
    made[k] = file_types(r, *sources[k].first, *sources[k].second, *r.facts(*sources[k].first));
  }, "a scoped thread panicked");
  // Parts of one key join the type met first, in file order. The types
  // are found by key with the hashes made on the threads above: the join
  // allocates nothing a part.
  std::size_t parts = 0;
  for (const FileTypes& file : made) parts += file.parts.size();
  r.type_index.reserve(parts);
  auto& types = r.code.types;
  types.reserve(parts);
  r.ctx.type_places.reserve(parts);
  r.members_joined.assign(parts, false);
  // The files' own records go in beside the types, on two threads: they
  // touch nothing the types' join reads or writes, nor each other.
  beside([&] {
    for (FileTypes& file : made) {
      if (file.test) r.code.test_files.insert(*file.path);
      if (!file.spans.empty()) r.spans[*file.path] = std::move(file.spans);
    }
  }, [&] {
    beside([&] {
      for (const FileTypes& file : made) {
        const std::string& path = *file.path;
        if (const Facts* f = r.facts(path); f->loose)
          r.file_nodes.insert_or_assign("file:" + path,
                                        NamedEntry{"file:" + path, path, *file.module, part_digest(path, f->outside), file.test});
      }
    }, [&] {
      for (FileTypes& file : made) {
        const std::string& path = *file.path;
        for (std::size_t k = 0; k < file.parts.size(); ++k) {
          auto& [part, place] = file.parts[k];
          const std::size_t hash = file.key_hashes[k];
          const std::size_t slot = r.type_index.slot(types, part.key, hash);
          const std::uint32_t at = r.type_index.at(slot);
          if (at == TypeIndex::kFree) {
            r.type_index.put(slot, static_cast<std::uint32_t>(types.size()), hash);
            r.ctx.type_places.push_back(place);
            types.push_back(std::move(part));
            continue;
          }
          TypeEntry& e = types[at];
          e.digest += part.digest;
          if (!part.members.empty()) r.members_joined[at] = true;
          e.members.insert(e.members.end(), part.members.begin(), part.members.end());
          e.abstract_ = e.abstract_ || part.abstract_;
          e.valued = e.valued || part.valued;
          if (stem_of(path) == part.name && stem_of(e.file) != part.name) {
            e.file = path;
            e.line = part.line;
            r.ctx.type_places[at] = place;
          }
        }
      }
    });
  });
}

// The types' positions by simple name, in position order.
void index_type_names(Reading& r) {
  const auto& types = r.code.types;
  r.ctx.types_by_name.reserve(types.size());
  for (std::uint32_t i = 0; i < types.size(); ++i) r.ctx.types_by_name[types[i].name].push_back(i);
}

void give_companions(Reading& r) {
  struct Gift {
    std::string owner, path;
    std::uint64_t digest;
  };
  std::vector<Gift> gifts;
  const auto exists = [&](std::string_view p) { return r.ctx.view.is_file(p); };
  // Each file's types in their order, made at the first file that asks:
  // a scan of all types a companion would grow with the square of a tree
  // of header and source pairs.
  std::optional<std::unordered_map<std::string_view, std::vector<const TypeEntry*>>> types_of_file;
  for (const auto& [path, module] : r.code.module_of_file) {
    const Facts* f = r.facts(path);
    if (!f) continue;
    const Language& lang = LANGUAGES[*language_of(path)];
    const auto companion = lang.companion(path, exists);
    if (!companion) continue;
    r.code.companions.emplace(path, *companion);
    if (!f->loose) continue;
    std::optional<std::string> owner;
    if (r.file_nodes.contains("file:" + *companion)) {
      owner = "file:" + *companion;
    } else {
      if (!types_of_file) {
        types_of_file.emplace();
        for (const TypeEntry& t : r.code.types) (*types_of_file)[t.file].push_back(&t);
      }
      std::vector<const TypeEntry*> mine;
      if (const auto in = types_of_file->find(*companion); in != types_of_file->end())
        for (const TypeEntry* t : in->second)
          if (t->module == module) mine.push_back(t);
      std::vector<const TypeEntry*> top;
      for (const TypeEntry* t : mine)
        if (std::none_of(mine.begin(), mine.end(), [&](const TypeEntry* o) {
              return o != t && t->qualified.size() > o->qualified.size() && t->qualified.starts_with(o->qualified) &&
                     t->qualified[o->qualified.size()] == '.';
            }))
          top.push_back(t);
      if (top.size() == 1) owner = top.front()->key;
    }
    if (owner) gifts.push_back({*owner, path, part_digest(path, f->outside)});
  }
  for (const Gift& g : gifts) {
    r.file_nodes.erase("file:" + g.path);
    if (const auto it = r.file_nodes.find(g.owner); it != r.file_nodes.end()) {
      it->second.digest += g.digest;
    } else if (const std::uint32_t at = r.type_index.find(r.code.types, g.owner); at != TypeIndex::kFree) {
      r.code.types[at].digest += g.digest;
    }
    r.ctx.file_to_node.insert_or_assign(g.path, g.owner);
  }
  for (const auto& [key, entry] : r.file_nodes) r.ctx.file_nodes.insert(key);
}

// A name a Python package passes on is its own: a type of a private module
// (concurrent/futures/_base.py, _pydecimal.py) is public when a public
// module takes all its names with "*" (decimal, collections.abc), or when
// one of its folder, or an __init__.py of its folder or one above, imports
// it by name under a name without a leading "_" (CancelledError of
// concurrent.futures). A name such a module lists in __all__ is its own
// too, whatever binds it: an import under a private name, an assignment
// from a private module it imports, an import inside a module __getattr__
// (concurrent.futures' executors), also from a private module of its own
// package above its folder (cryptography's serialization package passes on
// Encoding from primitives/_serialization.py). A name that starts with "_"
// stays hidden. A JavaScript or TypeScript type is its package's own when
// one of the package's entries passes it on, through chains of
// `export *` and `export { ... } from`, whatever tags it.
void publish_reexports(Reading& r) {
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_file;  // made on first need
  // `chained`: passed on by a JavaScript or TypeScript entry's chain, which
  // gives its names as they are, a leading "_" or not, and the types nested
  // in a namespace with the namespace.
  const auto publish = [&](std::string_view file, std::string_view name, bool chained = false) {
    if (by_file.empty())
      for (std::uint32_t i = 0; i < r.code.types.size(); ++i) by_file[r.code.types[i].file].push_back(i);
    const auto it = by_file.find(file);
    if (it == by_file.end()) return;
    for (const std::uint32_t i : it->second) {
      TypeEntry& t = r.code.types[i];
      if (t.visibility != Visibility::hidden) continue;
      if (!chained && (t.name.starts_with('_') || t.qualified != t.name)) continue;
      const std::string_view outer = std::string_view(t.qualified).substr(0, t.qualified.find('.'));
      if (name == "*" || name == outer) t.visibility = Visibility::public_;
    }
  };
  const auto same_module = [&](const std::string& a, const std::string& b) {
    const auto x = r.code.module_of_file.find(a), y = r.code.module_of_file.find(b);
    return x != r.code.module_of_file.end() && y != r.code.module_of_file.end() && x->second == y->second;
  };
  for (std::uint32_t g = 0; g < r.ctx.paths.size() && g < r.ctx.targets.size(); ++g) {
    const std::string& path = r.ctx.paths[g];
    const auto language = language_of(path);
    if (language && LANGUAGES[*language].family == "JavaScript and TypeScript" && r.graph.lists_file(path)) {
      for (const auto& [file, name] : resolve::passed_on(r.ctx, g)) publish(r.ctx.paths[file], name, true);
      continue;
    }
    if (!language || LANGUAGES[*language].name != "Python" || python::private_module(path)) continue;
    const Facts* f = r.ctx.facts_of(g);
    if (!f) continue;
    const std::string_view folder = path::parent(path);
    const bool init = path::file_name(path) == "__init__.py";
    for (std::size_t k = 0; k < f->imports.size() && k < r.ctx.targets[g].size(); ++k)
      for (const std::uint32_t t : r.ctx.targets[g][k]) {
        const std::string& target = r.ctx.paths[t];
        const std::string_view at = path::parent(target);
        if (!python::private_module(target)) continue;
        const bool below = at == folder || (init && !folder.empty() && at.starts_with(folder) &&
                                            at.size() > folder.size() && at[folder.size()] == '/');
        for (const Named& n : f->imports[k].names)
          if (n.name == "*" || (below && !n.alias.starts_with('_'))) publish(target, n.name);
        if (below || same_module(path, target))
          for (const std::string& name : f->listed) publish(target, name);
      }
  }
}

// Members and digests of additions join their type when it lies in the
// file's own module.
void add_additions(Reading& r) {
  std::vector<std::pair<const std::string*, const std::string*>> with;
  for (const auto& [path, module] : r.code.module_of_file)
    if (const Facts* f = r.facts(path); f && !f->additions.empty() && language_of(path)) with.emplace_back(&path, &module);
  // The types the additions name, looked up in chunks, each with a linker
  // of its own; joined in file order.
  std::vector<std::vector<std::optional<std::uint32_t>>> found(with.size());
  const std::size_t chunk = std::max<std::size_t>(64, with.size() / (4 * parallel::processor_count()) + 1);
  parallel::spread((with.size() + chunk - 1) / chunk, [&](std::size_t c) {
    resolve::Linker linker(r.ctx);
    for (std::size_t k = c * chunk; k < std::min(with.size(), (c + 1) * chunk); ++k)
      for (const Addition& a : r.facts(*with[k].first)->additions) found[k].push_back(linker.lookup(*with[k].first, a.to, ""));
  }, "a scoped thread panicked", 1);
  for (std::size_t k = 0; k < with.size(); ++k) {
    const std::string& path = *with[k].first;
    const Facts* f = r.facts(path);
    for (std::size_t i = 0; i < f->additions.size(); ++i) {
      const auto& u = found[k][i];
      if (!u || r.code.types[*u].module != *with[k].second) continue;
      const Addition& a = f->additions[i];
      TypeEntry& t = r.code.types[*u];
      const std::size_t at = f->types.size() + i;
      t.digest += part_digest(path, at < f->digests.size() ? f->digests[at] : 0);
      if (!a.members.empty()) r.members_joined[*u] = true;
      t.members.insert(t.members.end(), a.members.begin(), a.members.end());
      r.spans[path].emplace_back(a.span.line, a.span.end_line, t.key);
    }
  }
}

void index_loose_names(Reading& r) {
  struct Declaring {
    const Facts* facts;
    std::uint32_t file;
    // Each name's last segment with the part of the index it goes to.
    std::vector<std::pair<std::string_view, std::uint8_t>> lasts;
  };
  std::vector<Declaring> with;
  std::size_t names = 0;
  for (const auto& [path, module] : r.code.module_of_file) {
    const Facts* f = r.facts(path);
    const auto at = r.ctx.path_index.find(path);
    if (!f || at == r.ctx.path_index.end() || f->loose_names.empty()) continue;
    with.push_back({f, at->second, {}});
    names += f->loose_names.size();
  }
  r.ctx.sorted_loose_names.assign(r.ctx.paths.size(), {});
  // Each file's sorted names and segments on its own, then each part of the
  // index from every file in order: a part lists its files as one pass would.
  constexpr std::size_t kFilesPerChunk = 32;
  const std::size_t chunks = (with.size() + kFilesPerChunk - 1) / kFilesPerChunk;
  parallel::spread(chunks, [&](std::size_t c) {
    for (std::size_t i = c * kFilesPerChunk; i < std::min(with.size(), (c + 1) * kFilesPerChunk); ++i) {
      auto& [f, file, lasts] = with[i];
      lasts.reserve(f->loose_names.size());
      for (const std::string& name : f->loose_names) {
        const std::size_t dot = name.rfind('.');
        const std::string_view last = std::string_view(name).substr(dot == std::string::npos ? 0 : dot + 1);
        lasts.emplace_back(last, static_cast<std::uint8_t>(resolve::LooseNameIndex::part_of(last)));
      }
      if (file >= r.ctx.sorted_loose_names.size()) continue;
      auto& sorted = r.ctx.sorted_loose_names[file];
      sorted.assign(f->loose_names.begin(), f->loose_names.end());
      std::sort(sorted.begin(), sorted.end());
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    }
  }, "a scoped thread panicked", 1);
  parallel::spread(resolve::LooseNameIndex::kParts, [&](std::size_t p) {
    auto& part = r.ctx.loose_names.parts[p];
    part.reserve(names / resolve::LooseNameIndex::kParts);
    for (const auto& d : with)
      for (const auto& [last, at] : d.lasts)
        if (at == p) part[last].push_back(d.file);
  }, "a scoped thread panicked", 1);
}

void add_type_use(EdgeMap& edges, const std::vector<TypeEntry>& types, const resolve::TypeUse& u) {
  const std::string& target = types.at(u.target).key;
  if (u.user == target) return;
  const Place place{u.file, static_cast<std::uint32_t>(u.line), std::nullopt};
  const auto [it, fresh] = edges.try_emplace({u.user, target}, UseEdge{place, {}, u.kind});
  if (!fresh && it->second.kind < u.kind) {
    it->second.kind = u.kind;
    it->second.place = place;
  }
  if (u.how) it->second.hows.insert(*u.how);
}

// The entry of `key` in the map, remembering the last one: linking reports
// the records of one user or type one after another.
template <typename Map>
class LastEntry {
 public:
  explicit LastEntry(Map& map) : map_(map) {}
  typename Map::mapped_type& operator[](const std::string& key) {
    if (!last_ || *last_key_ != key) remember(map_.try_emplace(key).first);
    return *last_;
  }
  // The same, taking a key its caller no longer needs, where a new entry
  // would copy it.
  typename Map::mapped_type& operator[](std::string&& key) {
    if (!last_ || *last_key_ != key) remember(map_.try_emplace(std::move(key)).first);
    return *last_;
  }

 private:
  void remember(typename Map::iterator it) {
    last_key_ = &it->first;
    last_ = &it->second;
  }

  Map& map_;
  const std::string* last_key_ = nullptr;
  typename Map::mapped_type* last_ = nullptr;
};

// Frees a list on the thread that used it.
template <typename T>
void release(std::vector<T>& list) {
  std::vector<T>().swap(list);
}

// Maps made in parts of distinct keys, joined into `into` by moving their nodes.
template <typename Map, std::size_t N>
void join_parts(Map& into, std::array<Map, N>& parts) {
  for (auto& part : parts) {
    if (into.empty())
      into.swap(part);
    else
      into.merge(part);
  }
}

// Part `part` of the runs of `field` in every output: the keys whose hash
// falls to it, each key's items in its set. A run ascends, so each item
// goes in at the end but where runs of one key meet. Keys are copied, as
// the other parts read them; the items are this part's alone.
template <typename Runs, typename Map, std::size_t N>
void fold_runs(std::vector<resolve::LinkOutput>& outputs, Runs resolve::LinkOutput::*field, std::array<Map, N>& parts,
               std::size_t part) {
  LastEntry entries(parts[part]);
  const std::hash<std::string> hash;
  for (auto& out : outputs)
    for (auto& [key, run] : out.*field) {
      if (hash(key) % N != part) continue;
      auto& set = entries[key];
      for (auto& item : run) set.emplace_hint(set.end(), std::move(item));
    }
}

// Threads fold the linking results into the model, each writing one target
// no other touches; each walks the outputs in chunk order, so the model
// never depends on scheduling. The lists read by more than one are freed
// with the working state.
void merge(Reading& r, std::vector<resolve::LinkOutput> outputs) {
  // The calls, the largest fold, and the reached members, the next, go in
  // parts by their user or key (sets keep no order), joined into the
  // model's maps once every part is done.
  constexpr std::size_t kCallParts = 3;
  std::array<decltype(r.code.calls), kCallParts> call_parts;
  constexpr std::size_t kReachedParts = 2;
  std::array<decltype(r.code.reached), kReachedParts> reached_parts;
  const auto calls_part = [&](std::size_t part) { fold_runs(outputs, &resolve::LinkOutput::calls, call_parts, part); };
  const auto reached_part = [&](std::size_t part) {
    fold_runs(outputs, &resolve::LinkOutput::reached, reached_parts, part);
  };
  // The use edges too, in parts by their pair: each part sees its pairs'
  // records in the same order as one fold would.
  constexpr std::size_t kEdgeParts = 2;
  std::array<EdgeMap, kEdgeParts> edge_parts;
  const auto edges_part = [&](std::size_t part) {
    const std::hash<std::string> hash;
    const auto mine = [&](const std::string& user, const std::string& target) {
      return (hash(user) ^ (hash(target) * 31)) % kEdgeParts == part;
    };
    for (const auto& out : outputs)
      for (const auto& u : out.type_uses)
        if (mine(u.user, r.code.types.at(u.target).key)) add_type_use(edge_parts[part], r.code.types, u);
    for (const auto& out : outputs)
      for (const auto& t : out.throughs)
        if (t.user != t.target && mine(t.user, t.target))
          edge_parts[part].try_emplace({t.user, t.target}, UseEdge{Place{t.file, static_cast<std::uint32_t>(t.line), std::nullopt},
                                                                   {How::code},
                                                                   UseKind::uses});
  };
  const auto jobs = std::to_array<std::function<void()>>({
      [&] { edges_part(0); },
      [&] { edges_part(1); },
      [&] {
        // Each output's edges ascend and the outputs follow the path table.
        std::size_t n = 0;
        for (const auto& out : outputs) n += out.file_edges.size();
        std::vector<FileEdges::Positions> edges;
        edges.reserve(n);
        for (auto& out : outputs) {
          edges.insert(edges.end(), out.file_edges.begin(), out.file_edges.end());
          release(out.file_edges);
        }
        r.code.file_edges = FileEdges(r.ctx.paths, std::move(edges));
      },
      [&] { reached_part(0); },
      [&] { reached_part(1); },
      [&] {
        LastEntry bindings(r.code.bindings);
        for (auto& out : outputs) {
          for (auto& [user, binding] : out.bindings) bindings[std::move(user)].push_back(std::move(binding));
          release(out.bindings);
        }
      },
      [&] { calls_part(0); },
      [&] { calls_part(1); },
      [&] { calls_part(2); },
      [&] {
        LastEntry arities(r.code.arities);
        for (auto& out : outputs) {
          for (auto& [type, run] : out.arities) {
            auto& methods = arities[std::move(type)];
            for (auto& a : run) {
              const auto it = methods.find(a.method);
              if (it == methods.end()) {
                methods.emplace(std::move(a.method), ArityEntry{a.params, std::move(a.types), false});
                continue;
              }
              const ArityEntry& old = it->second;
              const bool conflict = old.conflict || old.params != a.params || old.types != a.types;
              it->second = ArityEntry{a.params, std::move(a.types), conflict};
            }
          }
          release(out.arities);
        }
      },
  });
  parallel::scoped(jobs.size(), [&](std::size_t i) { jobs[i](); }, "a scoped thread panicked");
  join_parts(r.code.calls, call_parts);
  join_parts(r.code.reached, reached_parts);
  join_parts(r.edges, edge_parts);
  r.folded = std::move(outputs);
}

// Concrete types of structurally typed languages implement the interfaces
// whose abstract methods they (or their bases) have, when they may see them
// and the arities agree.
void implement_structurally(Reading& r) {
  const auto& types = r.code.types;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> bases;
  for (const auto& [key, edge] : r.edges) {
    if (edge.kind != UseKind::inherits) continue;
    const std::uint32_t user = r.type_index.find(types, key.first);
    const std::uint32_t target = r.type_index.find(types, key.second);
    if (user != TypeIndex::kFree && target != TypeIndex::kFree) bases[user].push_back(target);
  }
  // The interfaces' abstract method names are numbered, so that a type's
  // method names are matched as numbers; names no interface asks for are
  // left out of a type's.
  struct Interface {
    std::uint32_t type;
    std::set<std::string> methods;
    std::vector<std::uint32_t> ids;  // ascending
  };
  std::vector<Interface> interfaces;
  std::unordered_map<std::string_view, std::uint32_t> method_ids;
  for (std::uint32_t i = 0; i < types.size(); ++i) {
    if (types[i].kind != TypeKind::interface || !LANGUAGES[types[i].language].structural) continue;
    std::set<std::string> methods = abstract_method_names(types[i].members);
    if (!methods.empty()) interfaces.push_back({i, std::move(methods), {}});
  }
  for (Interface& face : interfaces) {
    for (const std::string& m : face.methods)
      face.ids.push_back(method_ids.try_emplace(m, static_cast<std::uint32_t>(method_ids.size())).first->second);
    std::sort(face.ids.begin(), face.ids.end());
  }
  // The interfaces each module sees, in interface order, made once for the
  // modules of the types that may implement them.
  const auto module_of = [&](const std::string& id) {
    const auto it = r.ctx.module_index.find(id);
    return it == r.ctx.module_index.end() ? TypeIndex::kFree : it->second;
  };
  std::vector<std::uint32_t> face_module(interfaces.size());
  for (std::size_t k = 0; k < interfaces.size(); ++k) face_module[k] = module_of(types[interfaces[k].type].module);
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> seen_by;
  for (const TypeEntry& ct : types) {
    if (ct.abstract_ || !LANGUAGES[ct.language].structural) continue;
    const std::uint32_t m = module_of(ct.module);
    if (m == TypeIndex::kFree || m >= r.ctx.module_reach.size()) continue;
    const auto [at, fresh] = seen_by.try_emplace(m);
    if (!fresh) continue;
    const auto& visible = r.ctx.module_reach[m];
    for (std::uint32_t k = 0; k < interfaces.size(); ++k)
      if (face_module[k] != TypeIndex::kFree && visible.contains(face_module[k])) at->second.push_back(k);
  }
  // The interfaces each concrete type implements, found on worker threads
  // and taken in type order.
  std::vector<std::vector<std::uint32_t>> implemented(types.size());
  parallel::spread(types.size(), [&](std::size_t k) {
    const auto c = static_cast<std::uint32_t>(k);
    const TypeEntry& ct = types[c];
    if (ct.abstract_ || !LANGUAGES[ct.language].structural) return;
    const auto seen = seen_by.find(module_of(ct.module));
    if (seen == seen_by.end()) return;
    std::vector<std::uint32_t> met{c}, stack{c};
    while (!stack.empty()) {
      const std::uint32_t x = stack.back();
      stack.pop_back();
      if (const auto b = bases.find(x); b != bases.end())
        for (std::uint32_t y : b->second)
          if (std::find(met.begin(), met.end(), y) == met.end()) {
            met.push_back(y);
            stack.push_back(y);
          }
    }
    std::vector<std::uint32_t> names;
    for (std::uint32_t m : met)
      for (const Member& member : types[m].members)
        if (member.kind == MemberKind::method)
          if (const auto id = method_ids.find(member.name); id != method_ids.end()) names.push_back(id->second);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::uint32_t f : seen->second) {
      const auto& [i, methods, ids] = interfaces[f];
      const TypeEntry& it = types[i];
      if (it.family != ct.family) continue;
      if (!std::includes(names.begin(), names.end(), ids.begin(), ids.end())) continue;
      bool agree = true;
      if (const auto ia = r.code.arities.find(it.key); ia != r.code.arities.end())
        for (const std::string& m : methods) {
          const auto a = ia->second.find(m);
          if (a == ia->second.end()) continue;
          for (std::uint32_t x : met) {
            const auto xa = r.code.arities.find(types[x].key);
            if (xa == r.code.arities.end()) continue;
            const auto b = xa->second.find(m);
            if (b == xa->second.end()) continue;
            agree = agree && a->second.params == b->second.params &&
                    (!a->second.types || !b->second.types || *a->second.types == *b->second.types);
            break;
          }
        }
      if (agree) implemented[c].push_back(i);
    }
  }, "a scoped thread panicked", 256);
  for (std::uint32_t c = 0; c < types.size(); ++c)
    for (std::uint32_t i : implemented[c]) {
      const auto it = r.edges.find({types[c].key, types[i].key});
      if (it != r.edges.end() && it->second.kind != UseKind::uses) continue;
      add_type_use(r.edges, types, {types[c].key, types[c].file, i, UseKind::implements, std::nullopt, types[c].line});
    }
}

// A call on a name the same user binds reaches the member of that name on
// the binding's type; a member the type does not have is no access.
void add_accesses(Code& code) {
  // The users that both call and bind, found in one walk of the two maps,
  // which share their order.
  std::vector<std::pair<const decltype(code.calls)::value_type*, const std::vector<BindingEntry>*>> users;
  auto binding = code.bindings.begin();
  for (const auto& entry : code.calls) {
    while (binding != code.bindings.end() && binding->first < entry.first) ++binding;
    if (binding == code.bindings.end()) break;
    if (binding->first == entry.first) users.emplace_back(&entry, &binding->second);
  }
  std::vector<std::vector<AccessEntry>> found(users.size());
  parallel::spread(users.size(), [&](std::size_t k) {
    const auto& [user, calls] = *users[k].first;
    const auto& bound = *users[k].second;
    for (const auto& [on, member] : calls) {
      const auto b = std::find_if(bound.begin(), bound.end(), [&, &on = on](const BindingEntry& x) { return x.name == on; });
      if (b == bound.end()) continue;
      const TypeEntry* t = code.find_type(b->type);
      if (!t) continue;
      const auto m = std::find_if(t->members.begin(), t->members.end(), [&, &member = member](const Member& x) { return x.name == member; });
      if (m != t->members.end()) found[k].push_back({b->place, member, b->type, m->kind});
    }
  }, "a scoped thread panicked");
  for (std::size_t k = 0; k < users.size(); ++k)
    if (!found[k].empty()) code.accesses.emplace_hint(code.accesses.end(), users[k].first->first, std::move(found[k]));
}

// body(i) for every i below count, in chunks spread over the processors.
void in_chunks(std::size_t count, const std::function<void(std::size_t)>& body) {
  constexpr std::size_t kPerChunk = 512;
  parallel::spread((count + kPerChunk - 1) / kPerChunk, [&](std::size_t c) {
    for (std::size_t i = c * kPerChunk; i < std::min(count, (c + 1) * kPerChunk); ++i) body(i);
  }, "a scoped thread panicked", 1);
}

// The positions of the types ascending by their keys (one type per key).
// It reads the keys alone, which stay as they are once the types are made.
std::vector<std::uint32_t> key_order(const std::vector<TypeEntry>& types) {
  std::vector<std::uint32_t> order(types.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return types[a].key < types[b].key; });
  return order;
}

// Types in the order `key_order` found: each moved once, in chunks.
void sort_by_key(std::vector<TypeEntry>& types, const std::vector<std::uint32_t>& order) {
  std::vector<TypeEntry> sorted(types.size());
  in_chunks(order.size(), [&](std::size_t k) { sorted[k] = std::move(types[order[k]]); });
  types.swap(sorted);
}

// The working state is freed on a thread of its own, so that the answer
// does not wait for tens of milliseconds of frees; here when no thread can
// start. It holds nothing the answer points into.
void free_aside(std::unique_ptr<Reading> rest) {
  try {
    std::thread([rest = std::move(rest)]() mutable { rest.reset(); }).detach();
  } catch (const std::system_error&) {
  }
}

// Each file's functions with their owners: the narrowest type span
// around the function's start, else the file's node.
void add_functions(Reading& r) {
  std::vector<const std::string*> with_functions;
  for (const auto& [path, module] : r.code.module_of_file)
    if (const Facts* f = r.facts(path); f && !f->functions.empty()) with_functions.push_back(&path);
  std::vector<std::vector<FunctionEntry>> entries(with_functions.size());
  parallel::spread(with_functions.size(), [&](std::size_t k) {
    const std::string& path = *with_functions[k];
    const auto node = resolve::file_node(r.ctx, path);
    const auto spans = r.spans.find(path);
    const auto& functions = r.facts(path)->functions;
    entries[k].reserve(functions.size());
    for (const FunctionFact& fn : functions) {
      // The owner is copied once, when found, where each narrower span met
      // copied its key.
      const std::string* owner = nullptr;
      std::uint64_t narrowest = UINT64_MAX;
      if (spans != r.spans.end())
        for (const auto& [first, last, key] : spans->second)
          if (first <= fn.start && last >= fn.start && last - first < narrowest) {
            narrowest = last - first;
            owner = &key;
          }
      entries[k].push_back({fn, owner ? std::optional<std::string>(*owner) : node});
    }
  }, "a scoped thread panicked");
  for (std::size_t k = 0; k < with_functions.size(); ++k)
    r.code.functions.emplace_hint(r.code.functions.end(), *with_functions[k], std::move(entries[k]));
}

// Each chunk of the sorted types (one type per key) makes its own part of
// the map on a thread; the parts, ascending and apart, are joined in order
// by moving their nodes.
void add_member_names(Code& code) {
  // Small chunks: types differ widely in their number of members.
  constexpr std::size_t kTypesPerChunk = 256;
  const auto& types = code.types;
  std::vector<std::map<std::string, std::map<std::string, std::string>>> parts((types.size() + kTypesPerChunk - 1) /
                                                                              kTypesPerChunk);
  parallel::spread(parts.size(), [&](std::size_t c) {
    auto& part = parts[c];
    for (std::size_t i = c * kTypesPerChunk; i < std::min(types.size(), (c + 1) * kTypesPerChunk); ++i) {
      const TypeEntry& t = types[i];
      if (t.members.empty()) continue;
      auto& names = part.emplace_hint(part.end(), t.key, std::map<std::string, std::string>{})->second;
      // Members come by kind, then name: each kind's names ascend.
      for (const Member& m : t.members)
        if (names.empty() || names.rbegin()->first < m.name) names.emplace_hint(names.end(), m.name, m.name);
        else names.emplace(m.name, m.name);
    }
  }, "a scoped thread panicked", 1);
  for (auto& part : parts)
    while (!part.empty()) code.member_names.insert(code.member_names.end(), part.extract(part.begin()));
}

// The positions of the edges (in the map's order: by user, then target)
// ascending by target, then user. One target's edges come in the map by
// ascending user already, so only the targets are sorted, each counted and
// given its run, where sorting every edge by its two names took tens of
// milliseconds on one thread.
std::vector<std::uint32_t> by_target(
    const std::vector<std::pair<const std::pair<std::string, std::string>*, UseEdge*>>& edges) {
  std::unordered_map<std::string_view, std::uint32_t> group_of;
  std::vector<std::string_view> targets;
  std::vector<std::uint32_t> group(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const std::string_view target = edges[i].first->second;
    const auto [at, fresh] = group_of.try_emplace(target, static_cast<std::uint32_t>(targets.size()));
    if (fresh) targets.push_back(target);
    group[i] = at->second;
  }
  std::vector<std::uint32_t> order(targets.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return targets[a] < targets[b]; });
  // Where each target's run starts, in target order.
  std::vector<std::uint32_t> start(targets.size() + 1, 0);
  for (const std::uint32_t g : group) ++start[g + 1];
  std::vector<std::uint32_t> sizes(start.begin() + 1, start.end());
  std::uint32_t at = 0;
  for (const std::uint32_t g : order) {
    start[g] = at;
    at += sizes[g];
  }
  std::vector<std::uint32_t> out(edges.size());
  for (std::uint32_t i = 0; i < group.size(); ++i) out[start[group[i]]++] = i;
  return out;
}

// The use list from the edges, and its order by target.
void add_uses(Reading& r) {
  std::vector<std::pair<const std::pair<std::string, std::string>*, UseEdge*>> edges;
  edges.reserve(r.edges.size());
  for (auto& [key, edge] : r.edges) edges.emplace_back(&key, &edge);
  r.code.uses.resize(edges.size());
  in_chunks(edges.size(), [&](std::size_t i) {
    const auto& [key, edge] = edges[i];
    r.code.uses[i] = UseEntry{std::move(edge->place), key->first, key->second, std::move(edge->hows), edge->kind};
  });
  r.code.uses_by_target = by_target(edges);
}

void add_unresolved(Reading& r) {
  // Each module's unresolved names are gathered by one thread; the path
  // table is the files' order, so a file's position is its count.
  std::unordered_map<std::string_view, std::size_t> slot;
  std::vector<std::pair<std::set<std::string>*, std::vector<std::uint32_t>>> gather;
  std::uint32_t position = 0;
  for (const auto& [path, module] : r.code.module_of_file) {
    const auto [at, fresh] = slot.try_emplace(module, gather.size());
    if (fresh) gather.emplace_back(&r.code.unresolved[module], std::vector<std::uint32_t>{});
    gather[at->second].second.push_back(position++);
  }
  parallel::spread(gather.size(), [&](std::size_t m) {
    auto& unresolved = *gather[m].first;
    for (const std::uint32_t i : gather[m].second) {
      const Facts* f = r.ctx.facts_of(i);
      if (!f) continue;
      for (std::size_t k = 0; k < f->imports.size(); ++k)
        if (i >= r.ctx.targets.size() || k >= r.ctx.targets[i].size() || r.ctx.targets[i][k].empty())
          unresolved.insert(f->imports[k].spec);
      unresolved.insert(f->paths.begin(), f->paths.end());
    }
  }, "a scoped thread panicked", 1);
}

void finish(Reading& r) {
  // The use list is made beside the types' sort and what reads the sorted
  // types, and the member names beside the accesses: none touches what
  // another writes.
  beside([&] { add_uses(r); }, [&] {
    sort_by_key(r.code.types, r.key_order);
    beside([&] { add_member_names(r.code); }, [&] {
      for (auto& [key, entry] : r.file_nodes) r.code.named.push_back(std::move(entry));
      add_accesses(r.code);
    });
  });
}

// A file every build leaves out is no code of its folder's module: the
// model takes its functions alone, and its types, imports and uses make no
// finding. The map is copied only when it holds such a file.
std::optional<std::map<std::string, SharedFacts>> functions_only_where_apart(
    const std::map<std::string, SharedFacts>& files) {
  std::optional<std::map<std::string, SharedFacts>> out;
  for (const auto& [path, facts] : files) {
    if (!facts || !facts->apart) continue;
    if (!out) out.emplace(files);
    auto only = std::make_shared<Facts>();
    only->functions = facts->functions;
    out->insert_or_assign(path, std::move(only));
  }
  return out;
}

}  // namespace

Code read_all(const Graph& graph, const std::map<std::string, SharedFacts>& all_files,
              const std::vector<std::string>& include_folders, const Progress& progress) {
  const auto kept = functions_only_where_apart(all_files);
  const std::map<std::string, SharedFacts>& files = kept ? *kept : all_files;
  Reading r{graph, files};
  assign_modules(r);
  add_friends(r);
  // Names from here on: the folds before linking take a good part of the time.
  if (progress && !r.code.module_of_file.empty()) progress(0, r.code.module_of_file.size());
  // The repository view, the test sets and the context's indexes leave one
  // another alone. The imports wait for the view and the context; the types
  // read neither and are made beside the imports, and what follows them
  // waits for the imports. Only a side waits, and only for an outer side,
  // which has run or runs on a thread of its own.
  std::latch view_made(1);
  bool view_whole = false, imports_whole = false;
  std::exception_ptr imports_fault;
  beside([&] {
    const CountDown done{view_made};
    r.ctx.view = make_repo_view(r.graph, r.code.module_of_file, r.files, include_folders);
    view_whole = true;
  }, [&] {
    beside([&] { decide_test_sets(r); }, [&] { build_context(r); });
    // Only the linking asks for the loose names: they are indexed beside
    // the types, which touch nothing the index reads or writes.
    beside([&] { index_loose_names(r); }, [&] {
      beside([&] {
        view_made.wait();
        if (!view_whole) return;
        try {
          r.ctx.targets = resolve::resolve_imports(r.ctx);
          imports_whole = true;
        } catch (...) {
          imports_fault = std::current_exception();
        }
      }, [&] { make_nodes(r); });
      if (!imports_whole) return;
      // The key order, a sort on one thread that the final order waits for,
      // is found while the types' other fields are completed: the cores are
      // mostly idle then.
      beside([&] { r.key_order = key_order(r.code.types); }, [&] {
        // The companions look up no name.
        beside([&] { index_type_names(r); }, [&] { give_companions(r); });
        add_additions(r);
        publish_reexports(r);
        std::vector<std::uint32_t> joined;
        for (std::uint32_t i = 0; i < r.code.types.size(); ++i)
          if (r.members_joined[i]) joined.push_back(i);
        parallel::spread(joined.size(), [&](std::size_t k) { sort_members(r.code.types[joined[k]].members); },
                         "a scoped thread panicked", 256);
      });
    });
  });
  if (imports_fault) std::rethrow_exception(imports_fault);
  auto links = resolve::link_all(r.ctx, r.ctx.paths, progress);
  // The unresolved imports and the functions' owners read nothing linking
  // gives: they are made beside its fold, whose longest parts leave cores
  // idle once the others end.
  beside([&] {
    add_unresolved(r);
    add_functions(r);
  }, [&] { merge(r, std::move(links)); });
  implement_structurally(r);
  finish(r);
  Code code = std::move(r.code);
  for (const auto& [path, facts] : all_files)
    if (facts && facts->cut_short) code.cut_short.insert(path);
  free_aside(std::make_unique<Reading>(std::move(r)));
  return code;
}

}  // namespace cv::arch::code
