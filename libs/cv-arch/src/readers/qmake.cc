// The qmake reader: every .pro file that is a real project is evaluated,
// those that build something become modules, and what they link (LIBS,
// PRE_TARGETDEPS, variables of their own, CONFIG features, a test's
// include folders, a subdirs project's .depends) becomes dependencies on the
// projects those names stand for.
#include <algorithm>

#include "cv/arch/code/item_helpers.h"
#include "cv/arch/path/path.h"
#include "cv/arch/readers/qmake/eval.h"
#include "cv/arch/readers/readers.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/regex.h"
#include "cv/arch/unicode.h"
#include "lines.h"

namespace cv::arch::qmake {

namespace {

using SV = std::string_view;

// Matches either an assignment such as "TARGET = x" or "LIBS += y", or the start of an include( or
// load( call; one such line is enough for is_project to accept a text.
const Regex& project_line_pattern() {
  static const Regex re(R"((?:\b[A-Za-z_][A-Za-z0-9_.]*\s*[+\-*~]?=|\b(?:include|load)\s*\())");
  return re;
}
// Accepts a bare name such as "core" or "my-lib.2" and turns away flags, paths and anything
// holding "$$", so such values are not looked up as project names.
const Regex& library_name_pattern() {
  static const Regex re(R"(^[A-Za-z_][\w.+-]*$)", {.dollar_endonly = true});
  return re;
}

// Points at the Evaluation instead of copying it, so the list that holds the evaluations must
// neither grow nor move while modules are in use.
struct ProjectModule {
  Module module;
  const Evaluation* evaluation = nullptr;
};

bool has_values(const Evaluation& ev, const std::string& name) {
  const auto* v = ev.values(name).first;
  return v && !v->empty();
}

// Compares whole values, and a variable that was never set holds nothing.
bool holds(const std::map<std::string, Values>& vars, const std::string& name, SV value) {
  const auto it = vars.find(name);
  return it != vars.end() && std::find(it->second.begin(), it->second.end(), value) != it->second.end();
}

template <class F>
void for_each_line(SV text, F&& f) {
  // The loop runs once even for empty text, and a text ending in a line feed yields a last empty
  // line. A callback that returns false ends the walk early.
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto lf = text.find('\n', start);
    SV line = text.substr(start, lf == SV::npos ? SV::npos : lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!f(line) || lf == SV::npos) return;
    start = lf + 1;
  }
}

bool is_project(const ReaderInput& input, const std::string& p) {
  const std::string* text = input.text(p);
  // A text with "%{" or with a line beginning "@if" has placeholders still to be filled in, so it
  // is no project however many assignments it holds. That is why the whole text is checked before
  // any project line is looked for.
  if (!text || text->find("%{") != std::string::npos) return false;
  bool wizard = false;
  for_each_line(*text, [&](SV line) {
    wizard = unicode::trim_start(line).starts_with("@if");
    return !wizard;
  });
  if (wizard) return false;
  bool found = false;
  for_each_line(*text, [&](SV line) {
    // Only the part before "#" is searched, so a commented-out "#TARGET = x" does not make a file
    // a project.
    found = project_line_pattern().search(line.substr(0, line.find('#')));
    return !found;
  });
  return found;
}

std::string_view last_part(SV p) { return path::file_name(p); }

std::optional<ProjectModule> project_module(const std::string& p, const Evaluation& ev) {
  bool app = true;
  if (!ev.vars.empty()) {
    const auto* tmpl = ev.values("TEMPLATE").first;
    // The last value of TEMPLATE decides and "app" stands in when there is none. Any value outside
    // the two pairs tested here, "subdirs" among them, yields no module; subdirs_rule handles
    // those projects from their evaluation.
    const std::string t = tmpl && !tmpl->empty() ? tmpl->back() : "app";
    if (t == "lib" || t == "vclib") {
      app = false;
    } else if (t != "app" && t != "vcapp") {
      return std::nullopt;
    }
    bool files = false;
    for (const char* v : {"SOURCES", "HEADERS", "FORMS", "RESOURCES", "OBJECTIVE_SOURCES"}) files = files || has_values(ev, v);
    // Without a single listed file, a project that has its own link command, extra targets or
    // extra compilers runs commands and builds no code of its own, so it gives no module.
    if (!files && (has_values(ev, "QMAKE_LINK") || has_values(ev, "QMAKE_EXTRA_TARGETS") ||
                   has_values(ev, "QMAKE_EXTRA_COMPILERS"))) {
      return std::nullopt;
    }
  }
  const std::string file(path::file_name(p));
  const std::string folder(path::parent(p));
  std::string name;
  // The text is cut at the first "$$" before the folder is dropped: "../bin/core$$SUFFIX" gives
  // "../bin/core" and then "core". A target that begins with "$$" leaves nothing, and the file
  // name without ".pro" is used instead.
  if (!ev.targets.empty()) name = std::string(last_part(before_expansion(ev.targets.back())));
  if (name.empty()) {
    name = file;
    while (name.ends_with(".pro")) name.resize(name.size() - 4);
  }
  ModuleKind kind = app ? ModuleKind::app : ModuleKind::library;
  bool test = false;
  std::size_t start = 0;
  // Walks the folder part by part and compares whole lower-case parts, so "src/Tests/gui" makes a
  // test while "src/testing" does not.
  while (!test) {
    const auto at = folder.find('/', start);
    const std::string part = unicode::to_lower(SV(folder).substr(start, at == std::string::npos ? SV::npos : at - start));
    test = part == "unittest" || part == "autotest" || part == "tests" || part == "test";
    if (at == std::string::npos) break;
    start = at + 1;
  }
  const std::string low = unicode::to_lower(name);
  // Only CONFIG and QT values that were certainly assigned count here, so a testcase set under an
  // undecided condition does not turn an app into a test. A library that uses testlib stays a
  // library, because it may only offer helpers to tests.
  test = test || low.starts_with("tst_") || low.ends_with("test") || low.ends_with("tests") ||
         holds(ev.certain_vars, "CONFIG", "testcase") || (app && holds(ev.certain_vars, "QT", "testlib"));
  if (test) kind = ModuleKind::test;
  // The id holds both folder and file, which keeps two projects in one folder apart:
  // "src/core/core.pro" becomes "qmake:src/core#core.pro", and a project at the root gets "." as
  // its folder.
  Module m{"qmake:" + (folder.empty() ? std::string(".") : folder) + "#" + file, name, folder, p, kind,
           Ecosystem::qmake};
  return ProjectModule{std::move(m), &ev};
}

// True for "src/core/core.pro", where the folder name can stand for the project.
bool named_after_folder(const ProjectModule& p) {
  return last_part(p.module.build_file) == std::string(last_part(p.module.dir)) + ".pro";
}

// For the folder "src/core" and the suffix "_dependencies.pri" this asks for
// "src/core/core_dependencies.pri".
bool has_folder_file(const ReaderInput& input, const ProjectModule& p, SV suffix) {
  const auto& dir = p.module.dir;
  const std::string f = dir.empty() ? std::string(suffix) : dir + "/" + std::string(last_part(dir)) + std::string(suffix);
  return input.has_path(f);
}

// The origin points into an Evaluation and is null when no place was recorded for the value.
struct Target {
  const ProjectModule* project;
  const Origin* origin;
};

class Reader {
  using Output = ::cv::arch::Reading;

 public:
  explicit Reader(const ReaderInput& input) : input_(input), reading_(Reading::make(input)), texts_(input) {}

  // The phases depend on each other: all projects are evaluated, then turned into modules, then
  // indexed, and only then linked, since a project may name one that comes later in the paths.
  Output run() {
    for (const auto& p : input_.paths) {
      if (p.size() >= 4 && p.ends_with(".pro") && !readers::is_ignored(p) && is_project(input_, p)) {
        evaluated_.emplace_back(p, evaluate(reading_, p));
      }
    }
    for (const auto& [p, ev] : evaluated_) {
      if (auto m = project_module(p, ev)) projects_.push_back(std::move(*m));
    }
    // The indexes store addresses of elements of projects_, so they are filled only once that list
    // is complete.
    for (const auto& p : projects_) {
      // Apps are left out because a name in LIBS cannot mean a program. They can still be reached
      // through their folder name below or through their file.
      if (p.module.kind != ModuleKind::app) by_name_[p.module.name].push_back(&p);
      if (named_after_folder(p) || has_folder_file(input_, p, ".pri") || has_folder_file(input_, p, "_dependencies.pri")) {
        by_folder_name_[std::string(last_part(p.module.dir))].push_back(&p);
      }
      by_file_.emplace(p.module.build_file, &p);
      if (!p.module.dir.empty()) nested_.push_back(&p);
    }
    // dependencies_of stops at the first folder that contains an include path, so nested projects
    // must come before those around them. The stable sort keeps path order among equals.
    std::stable_sort(nested_.begin(), nested_.end(), [](const ProjectModule* a, const ProjectModule* b) {
      return deeper_first(a->module.dir, b->module.dir);
    });
    for (const auto& p : projects_) {
      for (const auto& t : dependencies_of(p)) add_dependency(p, *t.project, t.origin);
      own(p);
    }
    // The two rules run after the direct dependencies because add_dependency keeps the first place
    // recorded for a pair; a line in the project itself therefore wins over one in a feature or a
    // subdirs project.
    feature_rule();
    subdirs_rule();
    for (const auto& p : projects_) out_.modules.push_back(p.module);
    return std::move(out_);
  }

 private:
  std::tuple<bool, bool, std::size_t> key(const ProjectModule& from, const ProjectModule& c) const {
    return project_rank(from.module.dir, Candidate{c.module.build_file, c.module.dir,
                                                   static_cast<std::uint8_t>(c.module.kind)});
  }

  // Needs a list with at least one entry. The highest rank wins, and on a tie the later entry
  // does, because the comparison is ">=".
  const ProjectModule* best_candidate(const ProjectModule& from, const std::vector<const ProjectModule*>& list) const {
    const ProjectModule* best = list.front();
    auto best_key = key(from, *best);
    for (std::size_t i = 1; i < list.size(); ++i) {
      auto k = key(from, *list[i]);
      if (k >= best_key) {
        best = list[i];
        best_key = k;
      }
    }
    return best;
  }

  const ProjectModule* resolve_library(const ProjectModule& from, SV name) const {
    auto it = by_name_.find(std::string(name));
    // A trailing "d" is the usual mark of a debug library, so "cored" falls back to "core". The
    // full name is tried first, which lets a library really called "cored" be found.
    if (it == by_name_.end() && !name.empty() && name.ends_with('d')) {
      it = by_name_.find(std::string(name.substr(0, name.size() - 1)));
    }
    if (it == by_name_.end() || it->second.empty()) return nullptr;
    return best_candidate(from, it->second);
  }

  // Gathers targets without removing duplicates or the project itself. PRE_TARGETDEPS comes first
  // and LIBS next, and that order decides which place is kept when several variables name the same
  // project.
  std::vector<Target> dependencies_of(const ProjectModule& p) {
    std::vector<Target> out;
    const Evaluation& ev = *p.evaluation;
    auto each_value = [&](const std::string& var, auto&& f) {
      const auto [values, origins] = ev.values(var);
      if (!values) return;
      for (const auto& v : *values) {
        const Origin* o = nullptr;
        if (origins) {
          const auto it = origins->find(v);
          if (it != origins->end()) o = &it->second;
        }
        f(v, o);
      }
    };
    each_value("PRE_TARGETDEPS", [&](const std::string& v, const Origin* o) {
      // Turns a built file back into a library name: "../core/libcore.a" becomes "libcore.a", then
      // "core.a", then "core".
      SV name = last_part(v);
      if (name.size() >= 3 && name.starts_with("lib")) name.remove_prefix(3);
      name = name.substr(0, name.find('.'));
      if (const auto* t = resolve_library(p, before_expansion(name))) out.push_back({t, o});
    });
    std::vector<std::string> vars = {"LIBS"};
    for (const auto& [name, values] : ev.vars) {
      // Derived variables are skipped because their values came from a list of another kind, such
      // as one filled from $$HEADERS, and a word in it is no sign of linking.
      if (name != "LIBS" && ((variable_kind(name) && !ev.derived.count(name)) || name == "CONFIG")) vars.push_back(name);
    }
    for (const auto& var : vars) {
      each_value(var, [&](const std::string& v, const Origin* o) {
        // "-lcore$$SUFFIX" is looked up as "core". Such a flag can name nothing but a library, so
        // the feature and folder lookups are passed over.
        if (v.size() >= 2 && v.starts_with("-l")) {
          if (const auto* t = resolve_library(p, before_expansion(SV(v).substr(2)))) out.push_back({t, o});
          return;
        }
        bool found = false;
        if (const auto info = feature(reading_, v)) {
          for (const auto& lib : info->libraries) {
            if (const auto* t = resolve_library(p, lib)) {
              out.push_back({t, o});
              found = true;
            }
          }
        }
        // A CONFIG word counts only when it is a feature whose library is a known project;
        // otherwise "debug" or "release" could hit a project of that name. In the other variables
        // a value must look like a name before it is tried as a folder, then as a library.
        if (found || var == "CONFIG" || !library_name_pattern().search(v)) return;
        if (const auto it = by_folder_name_.find(v); it != by_folder_name_.end()) {
          out.push_back({best_candidate(p, it->second), o});
        } else if (const auto* t = resolve_library(p, v)) {
          out.push_back({t, o});
        }
      });
    }
    // A test often compiles against a project's folder without linking it, so its include folders
    // count as well. With the test in "tests/core", the path "../../src/core" leads to the project
    // whose folder is or contains "src/core".
    if (p.module.kind == ModuleKind::test && !p.module.dir.empty()) {
      const std::string& dir = p.module.dir;
      each_value("INCLUDEPATH", [&](const std::string& v, const Origin* o) {
        if (v.find("$$") != std::string::npos) return;
        const auto resolved = resolve_path("/" + dir, v);
        if (!resolved) return;
        const std::string folder = without_root(*resolved);
        // Include paths within the test's own folder say nothing about other projects.
        if (folder == dir || folder.starts_with(dir + "/")) return;
        for (const auto* owner : nested_) {
          const auto& od = owner->module.dir;
          if (folder == od || folder.starts_with(od + "/")) {
            out.push_back({owner, o});
            break;
          }
        }
      });
    }
    return out;
  }

  // Adds an edge on each call, so a pair may appear more than once in edges, while places holds
  // one entry for it. An edge without an origin is still added, only without a place.
  void add_dependency(const ProjectModule& from, const ProjectModule& to, const Origin* origin) {
    if (from.module.id == to.module.id) return;
    out_.edges.push_back({from.module.id, to.module.id});
    if (!origin || origin->empty()) return;
    const auto& dir = to.module.dir;
    auto inside = [&](const OriginPlace& place) {
      const SV folder = path::parent(*place.path);
      return dir.empty() || folder == dir || (folder.size() > dir.size() && folder.starts_with(dir) &&
                                              folder[dir.size()] == '/');
    };
    // The origin runs from the project file at the front to the innermost include at the back. The
    // search goes from the back to the first file outside the target's folder: if app/app.pro
    // includes core/core.pri, which adds -lcore, the place is the include line in app.pro. When
    // all files lie inside, the front one stays.
    const OriginPlace* chosen = &origin->front();
    for (auto it = origin->rbegin(); it != origin->rend(); ++it) {
      if (!inside(*it)) {
        chosen = &*it;
        break;
      }
    }
    auto key = edge_key(from.module.id, to.module.id);
    if (out_.places.count(key)) return;
    out_.places.emplace(std::move(key), Place{*chosen->path, static_cast<std::uint32_t>(chosen->line),
                                              texts_.text(*chosen->path, chosen->line)});
  }

  // Values that resolve to no known file are passed over. A file listed by two projects gets an
  // owner entry for each.
  void own(const ProjectModule& p) {
    const std::string base = "/" + p.module.dir;
    for (const char* var : {"SOURCES", "HEADERS", "FORMS", "OBJECTIVE_SOURCES"}) {
      const auto* values = p.evaluation->values(var).first;
      if (!values) continue;
      for (const auto& v : *values) {
        if (auto f = known_file(base, v, input_)) out_.owners.emplace_back(std::move(*f), p.module.id);
      }
    }
  }

  // A feature that itself uses other features tells what its libraries need: if feature "gui"
  // stands for library gui and uses feature "core", each project named gui depends on the library
  // of core, chosen by its rank as seen from that project.
  void feature_rule() {
    for (const auto& info : all_features(reading_)) {
      std::vector<std::pair<std::string, const Origin*>> used;
      for (const auto& [name, origin] : info.features) {
        const auto other = feature(reading_, name);
        if (!other) continue;
        // These pointers reach into info, so the list is built and used up within one round of the
        // loop.
        for (const auto& lib : other->libraries) used.emplace_back(lib, origin ? &*origin : nullptr);
      }
      for (const auto& n : info.libraries) {
        const auto it = by_name_.find(n);
        if (it == by_name_.end()) continue;
        for (const auto* x : it->second) {
          for (const auto& [lib, origin] : used) {
            if (const auto* t = resolve_library(*x, lib)) add_dependency(*x, *t, origin);
          }
        }
      }
    }
  }

  const ProjectModule* project_of(const std::string& file) const {
    const auto it = by_file_.find(file);
    return it == by_file_.end() ? nullptr : it->second;
  }

  // An entry's .file decides first, even when it leads nowhere; then its .subdir or, failing that,
  // the entry's own text is taken as a path. A path ending in ".pro" is the project itself, and
  // any other path is a folder: "core" listed in src/src.pro means src/core/core.pro.
  const ProjectModule* subdirs_target(const std::string& p, const Evaluation& ev, const std::string& e) const {
    const std::string base = "/" + std::string(path::parent(p));
    if (const auto* file = ev.values(e + ".file").first; file && !file->empty()) {
      const auto resolved = resolve_path(base, file->front());
      return resolved ? project_of(without_root(*resolved)) : nullptr;
    }
    const auto* subdir = ev.values(e + ".subdir").first;
    const std::string name = subdir && !subdir->empty() ? subdir->front() : e;
    const auto resolved = resolve_path(base, name);
    if (!resolved) return nullptr;
    const std::string q = without_root(*resolved);
    if (name.size() >= 4 && name.ends_with(".pro")) return project_of(q);
    const std::string f = q.empty() ? std::string(last_part(q)) + ".pro" : q + "/" + std::string(last_part(q)) + ".pro";
    // When the folder has no project file of its own name, the only .pro directly in it is taken;
    // with two or more the choice would be arbitrary, so there is no target.
    if (input_.has_path(f)) return project_of(f);
    const std::string* only = nullptr;
    for (const auto& candidate : input_.paths) {
      if (path::parent(candidate) != q || candidate.size() < 4 || !candidate.ends_with(".pro")) continue;
      if (only) return nullptr;
      only = &candidate;
    }
    return only ? project_of(*only) : nullptr;
  }

  // Goes through the evaluations and not the modules, because a subdirs project never becomes a
  // module. Both ends of .depends are entries of the same project, so they are resolved against
  // the same file.
  void subdirs_rule() {
    for (const auto& [p, ev] : evaluated_) {
      if (ev.vars.empty()) continue;
      const auto* tmpl = ev.values("TEMPLATE").first;
      if (!tmpl || tmpl->empty() || tmpl->back() != "subdirs") continue;
      const auto* subdirs = ev.values("SUBDIRS").first;
      if (!subdirs) continue;
      for (const auto& e : *subdirs) {
        const auto* t = subdirs_target(p, ev, e);
        if (!t) continue;
        const std::string depends = e + ".depends";
        const auto [values, origins] = ev.values(depends);
        if (!values) continue;
        for (const auto& d : *values) {
          const auto* u = subdirs_target(p, ev, d);
          if (!u) continue;
          add_dependency(*t, *u, ev.origin(depends, d));
        }
      }
    }
  }

  const ReaderInput& input_;
  Reading reading_;
  readers::PlaceTexts texts_;
  // projects_ points into this list and the indexes below point into projects_, so neither may
  // change once the next phase of run has begun.
  std::vector<std::pair<std::string, Evaluation>> evaluated_;
  std::vector<ProjectModule> projects_;
  std::unordered_map<std::string, std::vector<const ProjectModule*>> by_name_;
  std::unordered_map<std::string, std::vector<const ProjectModule*>> by_folder_name_;
  std::unordered_map<std::string, const ProjectModule*> by_file_;
  std::vector<const ProjectModule*> nested_;
  Output out_;
};

}  // namespace

// The .pri files are needed for include() and the .prf and .prf.in files for the features, though
// only .pro files are evaluated as projects.
bool wants(std::string_view p) {
  return (p.size() >= 4 && (p.ends_with(".pro") || p.ends_with(".pri") || p.ends_with(".prf"))) ||
         (p.size() >= 7 && p.ends_with(".prf.in"));
}

::cv::arch::Reading read(const ReaderInput& input) { return Reader(input).run(); }

}  // namespace cv::arch::qmake
