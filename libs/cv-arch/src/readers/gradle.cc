// Gradle builds: one per settings file, its projects from include
// statements and build-script folders, and the project references between
// them.
#include <algorithm>
#include <map>
#include <set>

#include "cv/arch/path/path.h"
#include "cv/arch/readers/helpers.h"
#include "cv/arch/readers/gradle.h"
#include "cv/arch/readers/meta_inf.h"
#include "cv/arch/readers/readers.h"
#include "cv/arch/readers/table.h"
#include "cv/arch/unicode.h"
#include "lines.h"

namespace cv::arch::gradle {

// Picks the files this reader wants to see. A script below src/main counts because read() takes it
// as a plugin that build scripts apply by id; the files in resources/META-INF are for
// meta_inf_names(). Both folder tests need a slash in front, so "a/src/main/x.gradle" passes and
// "src/main/x.gradle" does not.
bool wants(std::string_view p) {
  const auto name = path::file_name(p);
  if (name == "build.gradle" || name == "settings.gradle" || name == "build.gradle.kts" ||
      name == "settings.gradle.kts" || name == "gradle.properties")
    return true;
  if (p.find("/src/main/") != std::string_view::npos && (p.ends_with(".gradle.kts") || p.ends_with(".gradle")))
    return true;
  return p.find("/resources/META-INF/") != std::string_view::npos && !readers::is_ignored(p);
}

namespace {

// Group 1 is the project's path and group 2 its folder, for both `project(":a").projectDir =
// file("x")` and `new File(settingsDir, "x")`. A folder given by a variable does not match, and
// the project then keeps the folder its path implies.
const Regex& re_project_dir() {
  static const Regex re(
      R"re(project\(\s*["']([^"']+)["']\s*\)\s*\.\s*projectDir\s*=\s*(?:file\s*\(|new\s+File\s*\(\s*(?:settingsDir|rootDir|rootProject\.projectDir)\s*,)\s*["']([^"']+)["'])re");
  return re;
}
// A project renamed in the settings: `project(":a").name = "b"` (also
// findProject(...)?.name). Its path becomes :b, which its type-safe accessor
// (projects.b) and project(":b") name, while its folder stays a.
const Regex& re_project_name() {
  static const Regex re(
      R"re((?:\bproject|\bfindProject)\(\s*["']([^"']+)["']\s*\)\s*(?:!!|\?)?\s*\.\s*name\s*=\s*["']([^"']+)["'])re");
  return re;
}
// Group 1 takes part only for includeFlat. The closing \b keeps out includeBuild, which names a
// whole build and has its own pattern.
const Regex& re_include() {
  static const Regex re(R"((?m)^\s*include(Flat)?\b)");
  return re;
}
const Regex& re_include_build() {
  static const Regex re(R"(\bincludeBuild\s*\(?\s*["']([^"']+)["'])");
  return re;
}
const Regex& re_quoted() {
  static const Regex re(R"(["']([^"']+)["'])");
  return re;
}
// A project reference whose argument is a name, as in project(target), instead of a quoted path.
// The text alone does not tell which project is meant, so module_of() reports the module as
// incomplete.
const Regex& re_project_expression() {
  static const Regex re(R"(\bproject\s*\(\s*(?:path\s*[:=]\s*)?[A-Za-z_$][\w.$]*\s*\))");
  return re;
}
// The group a build script gives its project (or, in an allprojects or
// subprojects block, those below it), and the one of gradle.properties.
const Regex& re_group_assignment() {
  // A value with a "$" in it does not match, so a group put together from variables counts as not
  // found here and group_of() goes on looking.
  static const Regex re(R"((?m)^\s*(?:project\s*\.\s*)?group\s*=\s*["']([^"'$]+)["'])");
  return re;
}
const Regex& re_group_property() {
  // The blanks are [ \t] and not \s, so that an empty "group=" can't run over the line end and
  // take the next line as its value.
  static const Regex re(R"((?m)^[ \t]*group[ \t]*[=:][ \t]*([^\s$]+))");
  return re;
}
// Group 1 is the first name of a dotted dependency: "libs" in implementation(libs.core),
// "projects" in api(projects.core). module_of() uses it to tell project accessors from the rest.
const Regex& re_catalog_dependency() {
  static const Regex re(R"((?i)(?:implementation|api|compileonly|runtimeonly)\s*\(\s*([A-Za-z]\w*)\.[A-Za-z])");
  return re;
}

// Drops the prefix as often as it repeats, so "::a" gives "a". An empty prefix would match
// forever, hence the test for it.
std::string_view drop_leading(std::string_view s, std::string_view prefix) {
  while (!prefix.empty() && s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// True only strictly below the folder: "a/b" is in "a", while "a" and "ab" are not. For the empty
// root folder it is false with any relative path, so callers test for that folder themselves.
bool starts_folder(std::string_view folder, std::string_view f) {
  return f.size() > folder.size() && f.compare(0, folder.size(), folder) == 0 && f[folder.size()] == '/';
}

// Turns one path part into its accessor name: "my-lib_core" gives "myLibCore" and "Data-api" gives
// "dataApi". Only ASCII letters change case, and empty pieces between doubled separators are
// dropped.
std::string camel_case(std::string_view part) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece, which no separator closes, is added too.
  for (std::size_t i = 0; i <= part.size(); ++i) {
    if (i < part.size() && part[i] != '_' && part[i] != '-') continue;
    std::string piece(part.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    if (first && piece[0] >= 'A' && piece[0] <= 'Z') piece[0] = static_cast<char>(piece[0] - 'A' + 'a');
    if (!first && piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
    first = false;
    out += piece;
  }
  return out;
}

// Joins the camel-cased parts with dots: ":libs:my-core" gives "libs.myCore", with or without the
// first colon. The path ":" gives an empty string.
std::string accessor(std::string_view project_path) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= project_path.size(); ++i) {
    if (i < project_path.size() && project_path[i] != ':') continue;
    const auto part = project_path.substr(start, i - start);
    start = i + 1;
    if (part.empty()) continue;
    if (!out.empty()) out += '.';
    out += camel_case(part);
  }
  return out;
}

std::string in_folder(std::string_view folder, std::string_view file) {
  return folder.empty() ? std::string(file) : std::string(folder) + "/" + std::string(file);
}

// The root folder is the empty string and gets "gradle:.". Modules and edges both take their ids
// from here, which is what makes them match.
std::string module_id(std::string_view folder) {
  return "gradle:" + (folder.empty() ? std::string(".") : std::string(folder));
}

// `path` holds the name after any rename, so the folder can't be worked out from it. It keeps the
// form written in the include, "a" or ":a", unless a rename rebuilds it, so code that reads it
// must allow for both.
struct Project {
  std::string folder;
  std::string path;
  bool renamed = false;
};

// "a", ":a" and "::a" all become ":a", the form in which renames are stored and looked up.
std::string normal_path(std::string_view p) { return ":" + std::string(drop_leading(p, ":")); }

// The path of a project once the renames of its own and its parents' paths
// are applied (":libs:a" with ":libs" renamed "lib" and ":libs:a" renamed
// "b" gives ":lib:b"); the path as it is when none applies.
std::string renamed_path(std::string_view p, const std::map<std::string, std::string>& renames, bool& any) {
  // `any` is set here but never cleared, so callers pass it in as false. old_prefix grows from the
  // old names, because the renames are keyed by them, while out collects the new ones.
  std::string old_prefix, out;
  std::size_t start = 0;
  const std::string n = normal_path(p);
  for (std::size_t i = 1; i <= n.size(); ++i) {
    if (i < n.size() && n[i] != ':') continue;
    const std::string part = n.substr(start + 1, i - start - 1);
    start = i;
    old_prefix += ":" + part;
    const auto it = renames.find(old_prefix);
    if (it != renames.end()) any = true;
    out += ":" + (it != renames.end() ? it->second : part);
  }
  return any ? out : std::string(p);
}

using Artifacts = std::map<std::string, std::pair<std::string, std::string>>;

// One build, made from one settings file. It keeps references to the input, the settings list and
// the plugins, so these must outlive it and the list must not change. read_projects() runs first
// and only once; read() also needs the artifacts that add_artifacts() has gathered from every
// build.
class Build {
 public:
  Build(const ReaderInput& input, const std::vector<std::string>& settings_files, const std::string& settings,
        const ScriptPlugins& plugins)
      : input_(input), all_settings_(settings_files), settings_(settings), folder_(path::parent(settings)),
        plugins_(plugins) {}

  // Reads the settings and finds the build's projects.
  void read_projects();
  // The artifacts the build's projects publish: "group:name" -> (folder,
  // the build's settings file).
  void add_artifacts(Artifacts& artifacts) const;
  // The modules and edges of the projects; `artifacts` are every build's.
  void read(Reading& out, const Artifacts& artifacts) const;

 private:
  std::string_view text_of(const std::string& p) const {
    const std::string* t = input_.text(p);
    return t ? std::string_view(*t) : std::string_view{};
  }
  std::optional<std::string> target_folder(std::string_view r) const;
  void module_of(const Project& p, Reading& out, const Artifacts& artifacts) const;
  // Whether this build takes the projects of the build of that settings
  // file as its own: it is this build, or one it includes (includeBuild).
  bool joins(const std::string& settings) const;
  std::optional<std::string> group_of(const std::string& folder) const;
  // The project's name: the last part of its path, else its folder's.
  static std::string name_of(const Project& p);

  const ReaderInput& input_;
  const std::vector<std::string>& all_settings_;
  const std::string& settings_;
  std::string folder_;
  const ScriptPlugins& plugins_;
  // Folders set through projectDir, keyed by the path with one leading colon.
  std::map<std::string, std::string> project_dirs_;
  // Included projects first, then those found by their scripts. base_names_ and accessors_ depend
  // on the positions, so the order must stay once they are filled.
  std::vector<Project> projects_;
  std::set<std::string> project_folders_;
  // The first projects_.size() entries match projects_ index by index; extra ones made from folder
  // names follow. target_folder() relies on this to see which entry belongs to a renamed project.
  std::vector<std::pair<std::string, std::string>> accessors_;
  // Last part of a folder -> indices in projects_, leaving out a project whose path is ":".
  std::map<std::string, std::vector<std::size_t>> base_names_;
  std::map<std::string, std::string> renamed_folders_;  // a renamed project's new path -> its folder
  // Whether another settings file lies in the same folder or in one above.
  bool nested_ = false;
  std::set<std::string> included_builds_;  // folders
};

void Build::read_projects() {
  // Comments are blanked first, so a commented-out include adds no project.
  const std::string stripped = strip_comments(text_of(settings_));
  for (const auto& m : re_include_build().find_all(stripped))
    if (auto f = path::join(folder_, m.text(1))) included_builds_.insert(std::move(*f));
  // A later assignment replaces an earlier one, as it would when the script runs. "$rootDir/" is
  // dropped because the join already starts from the build's folder: "$rootDir/libs/a" in build
  // "app" means app/libs/a.
  for (const auto& m : re_project_dir().find_all(stripped)) {
    const std::string key = ":" + std::string(drop_leading(m.text(1), ":"));
    const auto dir = drop_leading(drop_leading(m.text(2), "$rootDir/"), "${rootDir}/");
    if (auto f = path::join(folder_, dir)) project_dirs_.insert_or_assign(key, std::move(*f));
  }
  // A rename can stand after the include it concerns, so all of them are gathered before any
  // include becomes a project.
  std::map<std::string, std::string> renames;
  for (const auto& m : re_project_name().find_all(stripped)) renames.insert_or_assign(normal_path(m.text(1)), m.text(2));
  struct Include {
    std::string path;
    bool flat;
  };
  std::vector<Include> includes;
  for (const auto& m : re_include().find_all(stripped)) {
    const bool flat = m.took_part(1);
    const std::string_view rest = std::string_view(stripped).substr(m.end());
    const auto trimmed = unicode::trim_start(rest);
    std::string_view args;
    if (trimmed.starts_with("(")) {
      args = balanced(trimmed, '(', ')');
    } else {
      // Without parentheses the list goes on for as long as a line ends in a comma: `include "a",`
      // followed by a line with "b" takes both, and the line after that is left alone.
      std::size_t end = 0;
      while (end < rest.size()) {
        const auto nl = rest.find('\n', end);
        const std::size_t line_end = nl == std::string_view::npos ? rest.size() : nl;
        end = nl == std::string_view::npos ? rest.size() : nl + 1;
        if (!unicode::trim_end(rest.substr(0, line_end)).ends_with(",")) break;
      }
      args = rest.substr(0, end);
    }
    for (const auto& q : re_quoted().find_all(args)) includes.push_back({std::string(q.text(1)), flat});
  }
  // ":libs:a" lies in libs/a and a flat "a" in ../a, unless projectDir says otherwise. That is
  // looked up by the included path first and then by the renamed one, since the settings may use
  // either. An include for which no folder results is dropped.
  for (const auto& inc : includes) {
    const std::string t(drop_leading(inc.path, ":"));
    bool renamed = false;
    std::string path = renamed_path(inc.path, renames, renamed);
    std::optional<std::string> f;
    auto it = project_dirs_.find(":" + t);
    if (it == project_dirs_.end() && renamed) it = project_dirs_.find(path);
    if (it != project_dirs_.end()) {
      f = it->second;
    } else {
      std::string rel = t;
      std::replace(rel.begin(), rel.end(), ':', '/');
      if (inc.flat) rel = "../" + rel;
      f = path::join(folder_, rel);
    }
    if (f) projects_.push_back({std::move(*f), std::move(path), renamed});
  }
  // Folders with a build script that no include read above accounts for, such as projects included
  // in a loop. The set merges a folder that has both build.gradle and build.gradle.kts.
  std::set<std::string> unlisted;
  const std::size_t included = projects_.size();
  for (const auto& p : input_.paths) {
    const auto name = path::file_name(p);
    if (name != "build.gradle" && name != "build.gradle.kts") continue;
    const std::string f(path::parent(p));
    if (!folder_.empty() && f != folder_ && !starts_folder(folder_, f)) continue;
    // The owner is the deepest settings folder around the script: with settings in the root and in
    // "tools", tools/x belongs to "tools". Without this the outer build would also claim the
    // projects of the inner one.
    const std::string* owner = nullptr;
    std::size_t owner_len = 0;
    for (const auto& s : all_settings_) {
      const auto sf = path::parent(s);
      if (!(sf == f || sf.empty() || starts_folder(sf, f))) continue;
      if (!owner || sf.size() >= owner_len) {
        owner = &s;
        owner_len = sf.size();
      }
    }
    if (!owner || path::parent(*owner) != folder_) continue;
    bool build_src = false;
    // Compares whole path parts, so buildSrc is found at any depth but "buildSrcOld" is not. Such
    // a folder holds build logic and is no project of the build.
    for (std::size_t start = 0;;) {
      const auto at = f.find('/', start);
      if (std::string_view(f).substr(start, at == std::string::npos ? at : at - start) == "buildSrc") build_src = true;
      if (at == std::string::npos) break;
      start = at + 1;
    }
    // The build's own folder becomes a project here only when the settings include nothing, as in
    // a build with a single project.
    if (build_src || (f == folder_ && included > 0)) continue;
    if (std::any_of(projects_.begin(), projects_.begin() + static_cast<std::ptrdiff_t>(included),
                    [&](const Project& pr) { return pr.folder == f; }))
      continue;
    unlisted.insert(f);
  }
  // Makes a project path from the folder: in build "app", app/libs/a gives ":libs:a" and app
  // itself gives ":".
  for (const auto& f : unlisted) {
    std::string rest = folder_.empty() ? f : (f == folder_ ? std::string() : f.substr(folder_.size() + 1));
    std::replace(rest.begin(), rest.end(), '/', ':');
    bool renamed = false;
    std::string path = rest.empty() ? std::string(":") : renamed_path(":" + rest, renames, renamed);
    projects_.push_back({f, std::move(path), renamed});
  }
  for (std::size_t i = 0; i < projects_.size(); ++i) {
    project_folders_.insert(projects_[i].folder);
    if (projects_[i].renamed) renamed_folders_.emplace(projects_[i].path, projects_[i].folder);
    accessors_.emplace_back(accessor(projects_[i].path), projects_[i].folder);
    if (projects_[i].path != ":") base_names_[std::string(path::file_name(projects_[i].folder))].push_back(i);
  }
  // As a fallback, a folder's name alone serves as an accessor: projects.myCore can mean
  // libs/my-core. It is added only if a single project folder bears that name and no project's own
  // accessor equals it; `own` limits the check to those.
  const std::size_t own = accessors_.size();
  for (const auto& [base, list] : base_names_) {
    if (list.size() != 1) continue;
    auto a = accessor(base);
    const bool present = std::any_of(accessors_.begin(), accessors_.begin() + static_cast<std::ptrdiff_t>(own),
                                     [&](const auto& e) { return e.first == a; });
    if (!present) accessors_.emplace_back(std::move(a), projects_[list[0]].folder);
  }
  for (const auto& s : all_settings_) {
    if (s == settings_) continue;
    const auto sf = path::parent(s);
    if (sf == folder_ || sf.empty() || starts_folder(sf, folder_)) nested_ = true;
  }
}

bool Build::joins(const std::string& settings) const {
  return settings == settings_ || included_builds_.count(std::string(path::parent(settings)));
}

void Build::read(Reading& out, const Artifacts& artifacts) const {
  for (const auto& p : projects_) module_of(p, out, artifacts);
}

// The nearest group from the project's folder up to the build's: a build
// script's assignment first, then gradle.properties.
std::optional<std::string> Build::group_of(const std::string& folder) const {
  // For app/libs/a in build "app" this looks in app/libs/a, app/libs and app, then stops. The test
  // for an empty folder ends the walk for a project placed outside the build's folder, which never
  // meets folder_.
  for (std::string f = folder;; f = std::string(path::parent(f))) {
    for (const char* name : {"build.gradle", "build.gradle.kts"})
      if (const auto m = re_group_assignment().find(strip_comments(text_of(in_folder(f, name)))))
        return std::string(m->text(1));
    if (const auto m = re_group_property().find(text_of(in_folder(f, "gradle.properties")))) return std::string(m->text(1));
    if (f == folder_ || f.empty()) return std::nullopt;
  }
}

// try_emplace keeps the first project to claim a name, so the order of builds and projects decides
// between duplicates. A project without a group adds nothing.
void Build::add_artifacts(Artifacts& artifacts) const {
  for (const auto& p : projects_)
    if (const auto group = group_of(p.folder))
      artifacts.try_emplace(*group + ":" + name_of(p), p.folder, settings_);
}

std::string Build::name_of(const Project& p) {
  std::string name(drop_leading(p.path, ":"));
  if (const auto colon = name.rfind(':'); colon != std::string::npos) name = name.substr(colon + 1);
  // The path ":" leaves nothing, so the folder's name steps in. In the root folder that is empty
  // as well, and module_of() then writes "(root)".
  if (name.empty()) name = path::file_name(p.folder);
  return name;
}

// Goes from the surest match to the weakest: an accessor, a renamed path, the folder the path
// stands for, and last a folder name that only one project has. A reference that fits none gives
// nullopt, and module_of() makes no edge of it.
std::optional<std::string> Build::target_folder(std::string_view r) const {
  if (r.size() >= 9 && r.starts_with("projects.")) {
    const auto a = r.substr(9);
    const std::pair<std::string, std::string>* best = nullptr;
    bool best_renamed = false;
    for (std::size_t i = 0; i < accessors_.size(); ++i) {
      const auto& e = accessors_[i];
      // An accessor may fit up to a dot, because the scanned text can run on into a property. The
      // longest one wins: for projects.libs.core.x, "libs.core" beats "libs".
      const bool fits = e.first == a || (a.size() > e.first.size() && a.starts_with(e.first) && a[e.first.size()] == '.');
      if (!fits) continue;
      // The accessor Gradle makes for a renamed project is its new name's:
      // it wins over a folder that merely bears that name.
      const bool renamed = i < projects_.size() && projects_[i].renamed;
      if (!best || e.first.size() > best->first.size() ||
          (e.first.size() == best->first.size() && (renamed || !best_renamed))) {
        best = &e;
        best_renamed = renamed;
      }
    }
    if (!best) return std::nullopt;
    return best->second;
  }
  if (auto it = renamed_folders_.find(normal_path(r)); it != renamed_folders_.end()) return it->second;
  const std::string t(drop_leading(r, ":"));
  std::optional<std::string> candidate;
  if (auto it = project_dirs_.find(":" + t); it != project_dirs_.end()) {
    candidate = it->second;
  } else {
    std::string rel = t;
    std::replace(rel.begin(), rel.end(), ':', '/');
    candidate = path::join(folder_, rel);
  }
  // A folder counts only if a project of this build lives there; otherwise the search goes on by
  // name.
  if (candidate && project_folders_.count(*candidate)) return candidate;
  const auto colon = r.rfind(':');
  const std::string last(colon == std::string_view::npos ? r : r.substr(colon + 1));
  // ":x:core" still finds libs/core if that is the only project folder ending in "core". With two
  // of them the reference stays unresolved.
  if (auto it = base_names_.find(last); it != base_names_.end() && it->second.size() == 1) {
    return projects_[it->second[0]].folder;
  }
  return std::nullopt;
}

void Build::module_of(const Project& p, Reading& out, const Artifacts& artifacts) const {
  // A project without a build script still becomes a module: it points to the settings file, and
  // its empty text yields no references. If both scripts exist, build.gradle wins.
  std::string build_file = settings_;
  std::string_view text;
  for (const char* name : {"build.gradle", "build.gradle.kts"}) {
    const auto candidate = in_folder(p.folder, name);
    if (input_.has_path(candidate)) {
      build_file = candidate;
      text = text_of(candidate);
      break;
    }
  }
  const std::string id = module_id(p.folder);
  if (re_project_expression().search(text)) {
    out.incomplete_modules.push_back(id);
  } else if (nested_) {
    // With other settings around this build, a dotted name that doesn't start with "projects"
    // marks the module as incomplete. The break keeps its id from being added again for each
    // further match.
    for (const auto& m : re_catalog_dependency().find_all(text)) {
      if (m.text(1) != "projects") {
        out.incomplete_modules.push_back(id);
        break;
      }
    }
  }
  auto refs = references(text);
  // References from the build script get its path and text here, while those from plugins arrive
  // with their plugin's, so a place points into the script where the reference stands.
  for (auto& r : refs) {
    r.script_path = build_file;
    r.script_text = text;
  }
  // Starts empty for each project, so a plugin is read once per project and again for the next one
  // that applies it.
  std::unordered_set<std::string_view> visited;
  auto more = plugin_references(text, plugins_, visited);
  refs.insert(refs.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  for (const auto& r : refs) {
    std::optional<std::string> target;
    bool joined = true;
    // Coordinates that no build publishes get no target and so no edge. For the others, `joined`
    // tells whether the publishing build is this one or one it includes.
    if (!r.artifact) {
      target = target_folder(r.text);
    } else if (const auto a = artifacts.find(r.text); a != artifacts.end()) {
      target = a->second.first;
      joined = joins(a->second.second);
    }
    if (!target || *target == p.folder) continue;
    Edge e{id, module_id(*target)};
    // A test reference is still handed to add_package_dependency() but goes no further: it marks
    // no edge as optional or api and sets no place.
    if (!readers::add_package_dependency(out, e, joined, r.test) || r.test) continue;
    if (r.optional) out.optional_edges.push_back(e);
    if (r.api) out.api_edges.push_back(e);
    const auto key = edge_key(e);
    // The first reference of an edge gives its place, and those in the build script come before
    // those of plugins.
    if (!out.places.count(key)) {
      out.places.emplace(key, readers::Lines(r.script_text).place(std::string(r.script_path), r.line));
    }
  }
  std::string name = name_of(p);
  if (name.empty()) name = "(root)";
  const ModuleKind kind = applies_app_plugin(strip_comments(text)) ? ModuleKind::app : ModuleKind::library;
  out.modules.push_back({id, name, p.folder, build_file, kind, Ecosystem::gradle});
}

}  // namespace

Reading read(const ReaderInput& input) {
  ScriptPlugins plugins;
  std::vector<std::string> settings;
  for (const auto& p : input.paths) {
    if (p.find("/src/main/") != std::string::npos && (p.ends_with(".gradle.kts") || p.ends_with(".gradle"))) {
      if (const std::string* t = input.text(p)) {
        // The id is the file name without its suffix of 11 or 7 characters:
        // "my.conventions.gradle.kts" gives "my.conventions". If two scripts share an id, the
        // later path wins.
        std::string_view id = path::file_name(p);
        id.remove_suffix(id.ends_with(".gradle.kts") ? 11 : 7);
        plugins.insert_or_assign(std::string(id), std::make_pair(std::string_view(p), std::string_view(*t)));
      }
    }
    const auto name = path::file_name(p);
    if (name == "settings.gradle" || name == "settings.gradle.kts") settings.push_back(p);
  }
  Reading out;
  std::vector<Build> builds;
  // Each Build keeps references into `settings`, so the list has to be complete before the first
  // one is made.
  for (const auto& s : settings) builds.emplace_back(input, settings, s, plugins).read_projects();
  // All artifacts are gathered before any edge is read, because a project may depend on one that a
  // later build publishes.
  Artifacts artifacts;
  for (const Build& b : builds) b.add_artifacts(artifacts);
  for (const Build& b : builds) b.read(out, artifacts);
  if (!out.modules.empty()) out.named_uses = readers::meta_inf_names(input);
  return out;
}

}  // namespace cv::arch::gradle
