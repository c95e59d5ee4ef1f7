// The CMake reader's output step: foreign folders and shared .cmake files
// cleaned out of the recorded targets, names resolved to the nearest target,
// source paths found among the state's files, and the modules, owners,
// include folders and dependencies of the reading.
#include <cctype>
#include <algorithm>
#include <map>
#include <utility>

#include "cv/arch/code/language.h"
#include "cv/arch/path/path.h"
#include "cv/arch/readers/cmake/reader.h"
#include "../lines.h"

namespace cv::arch::cmake {

namespace {

using SV = std::string_view;

// Bounds the walk up folder_parents, so that a cycle there cannot loop forever.
constexpr std::size_t kMaxParentHops = 64;

// Used to keep build files out of the source paths a target is given.
bool is_cmake_file(SV p) { return path::file_name(p) == "CMakeLists.txt" || p.ends_with(".cmake"); }

bool in_folder(SV p, SV folder) {
  // The slash test keeps src2/a.cc from counting as inside src.
  return p == folder || (p.size() > folder.size() && p.starts_with(folder) && p[folder.size()] == '/');
}

// Calls f with each part between slashes until f returns false. An empty text still gives one
// call, with an empty part.
template <class F>
void for_each_part(SV text, F&& f) {
  std::size_t start = 0;
  while (true) {
    const auto at = text.find('/', start);
    if (!f(text.substr(start, at == SV::npos ? SV::npos : at - start))) return;
    if (at == SV::npos) return;
    start = at + 1;
  }
}

// The shape of a section keyword such as PUBLIC_DEPS. A single letter does not qualify.
bool is_caps_word(SV s) {
  return s.size() >= 2 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::string lower(SV s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Counts distinct ids rather than targets, so one target recorded twice is still a single answer.
// No target, or two different ids, gives nothing.
std::optional<std::string> single_id(const std::vector<const CmakeTarget*>& targets) {
  std::set<std::string> ids;
  for (const auto* t : targets) ids.insert(target_id(*t));
  if (ids.size() != 1) return std::nullopt;
  return *ids.begin();
}

// Picks the target of that name whose folder shares the most leading parts with the given one.
// From a/b/c, a target in a/b (2 parts) beats one in a/x (1 part).
std::optional<std::string> nearest_target(const TargetIndex& index, SV name, SV folder) {
  const auto it = index.find(std::string(name));
  if (it == index.end() || it->second.empty()) return std::nullopt;
  std::size_t best = 0;
  for (const auto* t : it->second) best = std::max(best, shared_depth(folder, t->folder));
  std::vector<const CmakeTarget*> nearest;
  for (const auto* t : it->second) {
    if (shared_depth(folder, t->folder) == best) nearest.push_back(t);
  }
  if (auto id = single_id(nearest)) return id;
  // On a tie, targets that stand in the same folder as their build file are preferred. If that
  // still leaves several ids the name stays unresolved rather than guessed.
  std::erase_if(nearest, [](const CmakeTarget* t) { return t->folder != path::parent(t->file); });
  return single_id(nearest);
}

// Foreign targets out, one target per shared .cmake file and name, and a
// target of a .cmake file moved to the folder its sources share.
void clean_targets(CmakeState& state, const ReaderInput& input, const FileNameIndex& names) {
  std::erase_if(state.targets, [&](const CmakeTarget& t) { return is_foreign_folder(state, t.folder); });

  std::map<std::pair<std::string, std::string>, std::string> chosen;
  for (const auto& t : state.targets) {
    if (!t.file.ends_with(".cmake")) continue;
    // The first folder seen is kept unless a later record stands in the .cmake file's own folder,
    // which then takes its place.
    auto [it, fresh] = chosen.emplace(std::pair(t.name, t.file), t.folder);
    if (t.folder == path::parent(t.file)) it->second = t.folder;
  }
  std::erase_if(state.targets, [&](const CmakeTarget& t) {
    return t.file.ends_with(".cmake") && chosen.at({t.name, t.file}) != t.folder;
  });

  // Moves are gathered first and applied after the loop, so every check for a taken folder sees
  // the folders as they were before any move.
  std::vector<std::pair<std::size_t, std::string>> moves;
  for (std::size_t k = 0; k < state.targets.size(); ++k) {
    const auto& t = state.targets[k];
    // A target already in its .cmake file's own folder stays there.
    if (!t.file.ends_with(".cmake") || t.folder == path::parent(t.file)) continue;
    std::vector<std::string> files;
    for (const auto& call : state.target_calls) {
      if (call.name != t.name || call.file != t.file) continue;
      for (auto& p : source_paths(input, names, call.folder, call.args)) {
        if (code::is_source(p)) files.push_back(std::move(p));
      }
    }
    if (files.empty()) continue;
    // Starts at the first file's folder and climbs until it holds all of them: src/a/x.cc and
    // src/b/y.cc meet at src. Reaching the root means no shared folder, and the target stays put.
    std::string common(path::parent(files[0]));
    for (const auto& f : files) {
      while (!common.empty() && !in_folder(f, common)) common = std::string(path::parent(common));
    }
    if (common.empty()) continue;
    bool taken = false;
    for (std::size_t o = 0; o < state.targets.size() && !taken; ++o) {
      // A folder that holds another target, at it or below it, is not taken over.
      taken = o != k && in_folder(state.targets[o].folder, common);
    }
    if (!taken) moves.emplace_back(k, std::move(common));
  }
  for (auto& [k, folder] : moves) state.targets[k].folder = std::move(folder);

  std::erase_if(state.links, [&](const LinkItem& l) { return is_foreign_folder(state, l.folder); });
  std::erase_if(state.target_calls, [&](const TargetCall& c) { return is_foreign_folder(state, c.folder); });
}

struct Sections {
  // Per argument: the section keyword it is a value of, null for keywords and
  // arguments before the first one.
  std::vector<const std::string*> keyword;
};

// A word is a keyword if the call's function declares it or if it is in capitals and names no
// known target or alias. With a target named BAR, the arguments SRCS a.cc DEPENDS BAR get null,
// SRCS, null, DEPENDS.
Sections sections_of(const TargetCall& call, const TargetIndex& index, const CmakeState& state) {
  Sections s;
  const std::string* current = nullptr;
  for (const auto& a : call.args) {
    const bool kw = call.keywords.count(a) ||
                    (is_caps_word(a) && !index.count(a) && !state.aliases.count(a));
    if (kw) {
      // Points into call.args, so the call must outlive the Sections and its arguments must not
      // change.
      current = &a;
      s.keyword.push_back(nullptr);
    } else {
      s.keyword.push_back(current);
    }
  }
  return s;
}

bool contains(const std::string& s, SV part) { return s.find(part) != std::string::npos; }

// Matches parts of the keyword, so TEST_DEPENDS and PUBLIC_LINK_LIBS both count. It can afford to
// be broad, because a value that resolves to no target makes no edge.
bool is_dependency_section(const std::string& kw) {
  return contains(kw, "DEPENDS") || contains(kw, "LIBS") || contains(kw, "LIBRARIES") || contains(kw, "LINK") ||
         contains(kw, "RECOMMENDS");
}

// Builds the Reading from a state it owns. The order in run() matters: the index and the cached
// lookups rely on cleaned targets, and each later step adds to out_ or to lists that a following
// step reads.
class Output {
 public:
  Output(CmakeState&& state, const ReaderInput& input) : state_(std::move(state)), input_(input) {}

  Reading run() {
    names_ = file_name_index(input_);
    // Has to come before the index, which keeps pointers into state_.targets; removing or moving a
    // target afterwards would invalidate them or change its id.
    clean_targets(state_, input_, names_);
    for (const auto& t : state_.targets) index_[t.name].push_back(&t);
    owners();
    // Entries from built_includes onwards are passed as ruled out. They come after the others, so
    // the folders of the built targets are already claimed when they are checked.
    for (std::size_t k = 0; k < state_.include_lists.size(); ++k)
      include_folders(state_.include_lists[k], k >= state_.built_includes);
    directory_include_folders();
    interface_modules();
    section_dependencies();
    exporting_modules();
    // Needs the sections_ filled by section_dependencies(), and adds to state_.links, so it must
    // run before resolve_links().
    section_links();
    resolve_links();
    std::set<std::string> seen;
    for (const auto& t : state_.targets) {
      auto m = module_of(t);
      // Targets that share an id give one module, the first in the list.
      if (seen.insert(m.id).second) out_.modules.push_back(std::move(m));
    }
    return std::move(out_);
  }

 private:
  // Each name is looked up once per folder: calls that name a target
  // defined many times over made the reading quadratic.
  std::optional<std::string> resolve(SV name, SV folder) {
    auto key = std::pair(std::string(name), std::string(folder));
    if (const auto it = resolved_.find(key); it != resolved_.end()) return it->second;
    auto id = resolve_target(index_, state_, name, folder);
    // Failed lookups are stored as well, so an unknown name is also searched once per folder.
    resolved_.emplace(std::move(key), id);
    return id;
  }

  void owners() {
    // Records every source path found in the arguments as owned by the target; a name that
    // resolves to no target adds nothing.
    auto own = [&](const std::string& target, const std::string& folder, const std::vector<std::string>& args) {
      const auto id = resolve(target, folder);
      if (!id) return;
      for (auto& p : source_paths(input_, names_, folder, args)) out_.owners.emplace_back(std::move(p), *id);
    };
    for (const auto& c : state_.target_calls) own(c.name, c.folder, c.args);
    for (const auto& l : state_.source_lists) own(l.target, l.folder, l.args);
  }

  // A folder's include_directories() reach the targets of the folder and
  // those below it: the headers there are theirs to use, though they claim
  // none of them.
  void directory_include_folders() {
    std::set<std::pair<std::string, std::string>> done;  // (target, folder of the call)
    for (const auto& d : state_.directory_includes)
      for (const auto& t : state_.target_calls)
        if (in_folder(t.folder, d.folder) && done.emplace(t.name, d.folder).second)
          include_folders({t.name, d.folder, d.args}, false, t.folder);
  }

  // `from`: the folder of a directory's include_directories() target.
  void include_folders(const ArgList& list, bool ruled_out, std::optional<std::string> from = std::nullopt) {
    // For a directory's call the target is looked up from its own folder, while the paths are
    // still joined to list.folder, where the call stands.
    const auto id = resolve(list.target, from.value_or(list.folder));
    if (!id) return;
    // Folders before any keyword count as public, and a keyword holds until the next one: in inc
    // PRIVATE src, inc is exported and src is not.
    bool is_public = true;
    for (const auto& arg : list.args) {
      if (arg == "PRIVATE") {
        is_public = false;
        continue;
      }
      if (arg == "PUBLIC" || arg == "INTERFACE") {
        is_public = true;
        continue;
      }
      SV word = arg;
      // Read before the loop below, whose own from hides the parameter.
      const bool directory = from.has_value();
      constexpr SV kBuild = "$<BUILD_INTERFACE:";
      const bool wrapped = word.starts_with(kBuild);
      if (wrapped) {
        word.remove_prefix(kBuild.size());
        while (word.ends_with('>')) word.remove_suffix(1);
      }
      // Inside the wrapper a list is written with $<SEMICOLON> between its
      // folders (GoogleTest's own include folders).
      constexpr SV kSemicolon = "$<SEMICOLON>";
      // A wrapped a$<SEMICOLON>b is handed on as a and then b; an unwrapped word goes through
      // once, whole.
      for (std::size_t from = 0; from <= word.size();) {
        const std::size_t at = wrapped ? word.find(kSemicolon, from) : SV::npos;
        include_folder(*id, word.substr(from, at == SV::npos ? SV::npos : at - from), list.folder, is_public, ruled_out,
                       directory);
        if (at == SV::npos) break;
        from = at + kSemicolon.size();
      }
    }
  }

  void include_folder(const std::string& id, SV word, const std::string& base, bool is_public, bool ruled_out,
                      bool directory) {
    if (is_link_keyword(word) || word == "SYSTEM" || word == "BEFORE" || word == "AFTER") return;
    std::string folder;
    constexpr SV kProject = "${PROJECT_SOURCE_DIR}", kSource = "${CMAKE_SOURCE_DIR}";
    if ((word.size() >= 21 && word.starts_with(kProject)) || (word.size() >= 19 && word.starts_with(kSource))) {
      // Both variables are taken as the root of the tree, so ${PROJECT_SOURCE_DIR}/include becomes
      // include and the base folder plays no part.
      SV rest = word.substr(word.starts_with(kProject) ? kProject.size() : kSource.size());
      while (rest.starts_with('/')) rest.remove_prefix(1);
      folder = std::string(rest);
    } else {
      // Current-folder references peeled off until none is left.
      SV reduced = word;
      // Repeats because references can be stacked. Each pass shortens the word or turns it into
      // ".", which no pass changes, so the loop ends.
      while (true) {
        SV next = reduced;
        if (next == "${CMAKE_CURRENT_SOURCE_DIR}" || next == "${CMAKE_CURRENT_LIST_DIR}") {
          next = ".";
        } else {
          for (const SV prefix : {SV("${CMAKE_CURRENT_SOURCE_DIR}/"), SV("${CMAKE_CURRENT_LIST_DIR}/")}) {
            if (next.starts_with(prefix)) next.remove_prefix(prefix.size());
          }
        }
        if (next == reduced) break;
        reduced = next;
      }
      auto joined = path::join(base, reduced);
      if (!joined) return;
      folder = std::move(*joined);
    }
    // A folder that still holds a variable or a generator expression is not a known path, so it is
    // left out.
    if (contains(folder, "${") || contains(folder, "<") || contains(folder, ">")) return;
    while (folder.ends_with('/')) folder.pop_back();
    // A folder the default build's target claims is not also claimed by one
    // only an option's other value builds (pugixml's shared library beside
    // its static one): its headers are the built one's.
    if (ruled_out && std::any_of(out_.claimed_folders.begin(), out_.claimed_folders.end(),
                                 [&](const auto& c) { return c.second == folder && c.first != id; }))
      return;
    // Every accepted folder can be searched; those of a directory's call stop here, neither
    // exported nor claimed. The string is moved in the last of the three steps, after the copies
    // are made.
    out_.search_folders.emplace_back(id, folder);
    if (directory) return;
    if (is_public) out_.exported_folders.emplace_back(id, folder);
    out_.claimed_folders.emplace_back(id, std::move(folder));
  }

  // Lists the interface libraries for which no source list and no include list was recorded under
  // the same id.
  void interface_modules() {
    std::set<std::string> declared;
    for (const auto* lists : {&state_.source_lists, &state_.include_lists}) {
      for (const auto& l : *lists) {
        if (auto id = resolve(l.target, l.folder)) declared.insert(std::move(*id));
      }
    }
    for (const auto& ref : state_.interface_libraries) {
      auto id = resolve(ref.target, ref.folder);
      if (id && !declared.count(*id)) out_.listed_only.push_back(std::move(*id));
    }
  }

  // Test sections' values become test edges, recommended ones optional
  // edges.
  void section_dependencies() {
    sections_.reserve(state_.target_calls.size());
    // Entry k belongs to target_calls[k], and section_links() relies on the same numbering.
    for (const auto& c : state_.target_calls) sections_.push_back(sections_of(c, index_, state_));
    for (const bool tests : {true, false}) {
      for (std::size_t k = 0; k < state_.target_calls.size(); ++k) {
        const auto& call = state_.target_calls[k];
        for (std::size_t i = 0; i < call.args.size(); ++i) {
          const auto* kw = sections_[k].keyword[i];
          if (!kw || is_link_keyword(call.args[i])) continue;
          // A keyword with both TEST and RECOMMENDS in it is wanted in both passes and yields an
          // edge of each kind.
          const bool wanted = tests ? is_dependency_section(*kw) && contains(*kw, "TEST") : contains(*kw, "RECOMMENDS");
          if (!wanted) continue;
          auto from = resolve(call.name, call.folder);
          auto to = resolve(call.args[i], call.folder);
          // Values that are not targets, and a target naming itself, make no edge.
          if (!from || !to || *from == *to) continue;
          (tests ? out_.test_edges : out_.optional_edges).push_back({std::move(*from), std::move(*to)});
        }
      }
    }
  }

  void exporting_modules() {
    for (const auto& call : state_.target_calls) {
      // Stops one short of the end, because a definitions keyword needs a value after it to count.
      for (std::size_t i = 0; i + 1 < call.args.size(); ++i) {
        const auto& a = call.args[i];
        if (!is_caps_word(a) || !contains(a, "DEFINE") || !(contains(a, "PUBLIC") || contains(a, "INTERFACE"))) {
          continue;
        }
        const auto& next = call.args[i + 1];
        // Another keyword straight after means that the section is empty.
        if (call.keywords.count(next) || is_link_keyword(next)) continue;
        if (auto id = resolve(call.name, call.folder)) out_.definition_exporters.push_back(std::move(*id));
        // One filled section is enough to mark the target, so the rest of the call is not read.
        break;
      }
    }
    for (const auto& ref : state_.public_definitions) {
      if (auto id = resolve(ref.target, ref.folder)) out_.definition_exporters.push_back(std::move(*id));
    }
  }

  void section_links() {
    const std::size_t calls = state_.target_calls.size();
    for (std::size_t k = 0; k < calls; ++k) {
      const auto& call = state_.target_calls[k];
      for (std::size_t i = 0; i < call.args.size(); ++i) {
        const auto* kw = sections_[k].keyword[i];
        // Test sections were already turned into test edges and are kept out of the ordinary
        // links. Recommended ones pass, so they give a link besides their optional edge.
        if (!kw || is_link_keyword(call.args[i]) || !is_dependency_section(*kw) || contains(*kw, "TEST")) continue;
        state_.links.push_back(
            {call.name, call.args[i], call.folder, call.file, call.arg_lines[i], contains(*kw, "PUBLIC")});
      }
    }
  }

  void resolve_links() {
    readers::PlaceTexts texts(input_);
    for (const auto& l : state_.links) {
      auto from = resolve(l.target, l.folder);
      auto to = resolve(l.item, l.folder);
      if (!from || !to || *from == *to) continue;
      // Recorded before the check for repeats, so a public link still counts when an earlier
      // private one has already made the edge.
      if (l.is_public) out_.api_edges.push_back({*from, *to});
      auto key = edge_key(*from, *to);
      // The first link between two modules supplies the place shown for the edge; later ones add
      // neither a place nor an edge.
      if (out_.places.count(key)) continue;
      out_.places.emplace(std::move(key), Place{l.file, static_cast<std::uint32_t>(l.line), texts.text(l.file, l.line)});
      out_.edges.push_back({std::move(*from), std::move(*to)});
    }
  }

  // Whether the "test" that ends a target's name stands as a word of it. A
  // library's name may end in those letters as a word of its own does
  // (gtest, doctest: the test frameworks themselves), so for a library the
  // letters must follow a mark, begin the name or start a word in capitals
  // (unit_test, FooTest); a program's name counts as it is.
  static bool test_word(const CmakeTarget& t) {
    if (t.kind != ModuleKind::library) return true;
    // Needs a name of at least four characters, or the subtraction wraps around. module_of()
    // checks the length and the ending before it calls this.
    const std::size_t at = t.name.size() - 4;
    if (at == 0) return true;
    // The character functions of <cctype> are undefined for negative values, which a plain char
    // can hold for bytes beyond ASCII.
    const auto before = static_cast<unsigned char>(t.name[at - 1]);
    // unit_test passes by its underscore and FooTest by the T after a small letter; gtest fails,
    // and so does GTest, whose T follows a capital.
    return !std::isalpha(before) || (t.name[at] == 'T' && std::islower(before));
  }

  Module module_of(const CmakeTarget& t) const {
    ModuleKind kind = t.kind;
    const std::string low = lower(t.name);
    bool test = state_.test_names.count(t.name) || (low.size() >= 4 && low.ends_with("test") && test_word(t)) ||
                (low.size() >= 5 && (low.ends_with("tests") || low.starts_with("test_")));
    // A test or tests folder anywhere on the path marks the target too. The walk stops as soon as
    // the answer is yes.
    for_each_part(t.folder, [&](SV part) {
      if (part == "test" || part == "tests") test = true;
      return !test;
    });
    // Overrides the recorded kind, so a library or program found to be a test is reported as a
    // test.
    if (test) kind = ModuleKind::test;
    return Module{target_id(t), t.name, t.folder, t.file, kind, Ecosystem::cmake};
  }

  CmakeState state_;
  // Held by reference, so the input must outlive this object.
  const ReaderInput& input_;
  FileNameIndex names_;
  TargetIndex index_;
  // Keyed by name and folder, since the nearest target depends on where the name is used.
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> resolved_;
  std::vector<Sections> sections_;
  Reading out_;
};

}  // namespace

// Groups the paths by their last part, so resolve_source() compares just the files that share a
// name.
FileNameIndex file_name_index(const ReaderInput& input) {
  FileNameIndex index;
  for (const auto& p : input.paths) index[path::file_name(p)].push_back(p);
  return index;
}

bool is_folder(const ReaderInput& input, std::string_view p) {
  const std::string prefix = std::string(p) + "/";
  // Relies on input.paths being sorted: the first path not below "src/" is inside src if any path
  // is. A folder without files is therefore not seen as one, and the slash keeps src2 from
  // matching.
  const auto it = std::lower_bound(input.paths.begin(), input.paths.end(), prefix);
  return it != input.paths.end() && it->starts_with(prefix);
}

std::optional<std::string> resolve_source(const ReaderInput& input, const FileNameIndex& index,
                                          std::string_view base, std::string_view arg) {
  // The path as written, with the current folder filled in, wins over any match by its ending.
  if (auto candidate = expand_current_dir(base, arg); candidate && input.has_path(*candidate)) return candidate;
  if (!arg.starts_with("${")) return std::nullopt;
  // For another leading variable its value is not needed: the text after "}/" is matched against
  // the ends of known paths.
  const auto close = arg.find("}/", 2);
  if (close == SV::npos) return std::nullopt;
  const SV tail = arg.substr(close + 2);
  if (tail.find("${") != SV::npos) return std::nullopt;
  const auto it = index.find(path::file_name(tail));
  if (it == index.end()) return std::nullopt;
  std::optional<std::string> found;
  for (const SV p : it->second) {
    // The match has to begin at a folder boundary: lib/a.cc fits src/lib/a.cc but not mylib/a.cc.
    if (p == tail || (p.size() > tail.size() && p.ends_with(tail) && p[p.size() - tail.size() - 1] == '/')) {
      // Two files that fit leave the argument unresolved, as nothing tells which one is meant.
      if (found) return std::nullopt;
      found = std::string(p);
    }
  }
  return found;
}

std::vector<std::string> source_paths(const ReaderInput& input, const FileNameIndex& index, std::string_view folder,
                                      const std::vector<std::string>& args) {
  // A folder given right after an argument with PREFIX in it, searched first for the arguments
  // that follow. Other folders among the arguments go into seen.
  std::optional<std::string> prefix;
  std::vector<std::string> seen;
  std::vector<std::string> out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    // A source the build takes from the tree may stand in a build wrapper
    // (snappy's $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/snappy.h>).
    constexpr SV kBuild = "$<BUILD_INTERFACE:";
    if (SV arg = args[k]; arg.starts_with(kBuild) && arg.ends_with('>')) {
      arg.remove_prefix(kBuild.size());
      arg.remove_suffix(1);
      // The inner text is resolved as a list of its own, so prefix and the folders in seen do not
      // apply to it.
      std::vector<std::string> inner = source_paths(input, index, folder, {std::string(arg)});
      for (auto& p : inner) out.push_back(std::move(p));
      continue;
    }
    auto candidate = expand_current_dir(folder, args[k]);
    if (candidate && !input.has_path(*candidate) && is_folder(input, *candidate)) {
      if (k > 0 && args[k - 1].find("PREFIX") != std::string::npos) {
        prefix = std::move(candidate);
      } else {
        seen.push_back(std::move(*candidate));
      }
      continue;
    }
    std::optional<std::string> found;
    // Tries the prefix folder, then the call's folder, then the folders seen so far with the
    // latest first; the first hit is used.
    if (prefix) found = resolve_source(input, index, *prefix, args[k]);
    if (!found) found = resolve_source(input, index, folder, args[k]);
    for (auto it = seen.rbegin(); !found && it != seen.rend(); ++it) found = resolve_source(input, index, *it, args[k]);
    if (found && !is_cmake_file(*found)) out.push_back(std::move(*found));
  }
  return out;
}

// Joins folder and name, as in cmake:src/foo#foo, with "." for the root: cmake:.#app. Changing a
// target's folder changes its id, so ids are taken after clean_targets().
std::string target_id(const CmakeTarget& t) {
  std::string id = "cmake:";
  id.append(t.folder.empty() ? SV(".") : SV(t.folder));
  id.push_back('#');
  id.append(t.name);
  return id;
}

bool is_foreign_folder(const CmakeState& state, std::string_view folder) {
  std::string at(folder);
  // Climbs from folder to recorded parent. The names tested below are those of the last folder
  // reached, not of the one passed in.
  for (std::size_t hops = 0; hops < kMaxParentHops; ++hops) {
    const auto it = state.folder_parents.find(at);
    if (it == state.folder_parents.end()) break;
    at = it->second;
  }
  bool foreign = false;
  // Whole parts are compared, with case, except that anything beginning with testdata counts.
  for_each_part(at, [&](SV name) {
    foreign = name == "wizards" || name == "3rdparty" || name == "testcases" || name == "templates" ||
              name == "test-data" || name == "test_data" || name == "thirdparty" || name == "third-party" ||
              name.starts_with("testdata");
    return !foreign;
  });
  return foreign;
}

// Counts equal leading parts, not characters: a/b/c and a/b give 2, a/b and a/bc give 1.
std::size_t shared_depth(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (true) {
    const auto ea = a.find('/'), eb = b.find('/');
    if (a.substr(0, ea) != b.substr(0, eb)) return n;
    ++n;
    if (ea == SV::npos || eb == SV::npos) return n;
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

std::optional<std::string> resolve_target(const TargetIndex& index, const CmakeState& state, std::string_view name,
                                          std::string_view folder) {
  // A target of exactly this name goes before an alias, and an alias before a namespace. An alias
  // is followed one step; what it stands for is not looked up as an alias again.
  if (auto id = nearest_target(index, name, folder)) return id;
  if (const auto alias = state.aliases.find(std::string(name)); alias != state.aliases.end()) {
    if (auto id = nearest_target(index, alias->second, folder)) return id;
  }
  if (const auto sep = name.find("::"); sep != SV::npos) {
    // With Foo among the namespaces, Foo::bar is looked up as bar; a prefix not known there leaves
    // the name unresolved.
    if (state.namespaces.count(std::string(name.substr(0, sep)))) {
      return nearest_target(index, name.substr(sep + 2), folder);
    }
  }
  return std::nullopt;
}

// Takes the state by value because the cleaning and link steps change it; a caller that still
// needs its own state passes a copy.
Reading build_output(CmakeState state, const ReaderInput& input) { return Output(std::move(state), input).run(); }

}  // namespace cv::arch::cmake
