// The commands of CMake files as the reader runs them: the fixed set that
// makes targets, links and include folders, foreach loops, the test-branch
// flags of if blocks, includes, find modules and add_subdirectory. Every
// branch of a file runs; one an option's default rules out sets no
// variables. Function bodies evaluate their simple conditions.
#include <algorithm>
#include <charconv>

#include "cv/arch/path/path.h"
#include "cv/arch/readers/cmake/reader.h"
#include "cv/arch/readers/table.h"

namespace cv::arch::cmake {

namespace {

using SV = std::string_view;

// An outer test branch marks everything nested in it, because open blocks are searched at every
// depth and not just the innermost. With no open block the answer is false.
bool any_flag(const std::vector<FileBlock>& blocks) {
  return std::any_of(blocks.begin(), blocks.end(), [](const FileBlock& b) { return b.test; });
}

// One ruled-out block at any depth is enough. For blocks {no, yes} the inner branch is passed over
// too, whatever its own condition says.
bool passed_over(const std::vector<FileBlock>& blocks) {
  return std::any_of(blocks.begin(), blocks.end(), [](const FileBlock& b) { return b.runs == Truth::no; });
}

// A branch that rests on a text the reading does not hold, or one a text
// rules out: no target of it is drawn.
bool doubtful(const std::vector<FileBlock>& blocks) {
  return std::any_of(blocks.begin(), blocks.end(),
                     [](const FileBlock& b) { return b.doubtful || (b.by_text && b.runs == Truth::no); });
}

// An if, elseif or else whose arguments mention TEST, unless one is NOT.
bool test_flag(const Command& c) {
  // The match is on a substring, so BUILD_TESTING and a longer name holding TEST both count. A
  // separate NOT argument anywhere in the list overrides it, even one that comes after the match.
  bool mentions = false;
  for (const auto& a : c.args) {
    if (a == "NOT") return false;
    if (a.find("TEST") != std::string::npos) mentions = true;
  }
  return mentions;
}

// Whether every variable the condition reads, as ${NAME} or by its bare
// name, holds the default build's value.
bool reads_known_values(const Command& c, const DirContext& ctx) {
  // A bare word that has no value passes this check, which lets operators such as STREQUAL
  // through. A misspelt or unset variable passes as well; condition() later answers unknown for
  // it.
  for (const auto& a : c.args) {
    if (const auto value = lookup(ctx.scope, a);
        value && (!ctx.known_names.count(a) || value->find("${") != std::string::npos)) {
      return false;
    }
    // Each reference ends at the first closing brace. In ${A_${B}} the name cut out is "A_${B",
    // whose '$' makes the result false, so nested references count as not known.
    for (auto at = a.find("${"); at != std::string::npos; at = a.find("${", at + 2)) {
      const auto close = a.find('}', at);
      if (close == std::string::npos) return false;
      const std::string name = a.substr(at + 2, close - at - 2);
      const auto value = lookup(ctx.scope, name);
      if (name.find('$') != std::string::npos || !value || !ctx.known_names.count(name) ||
          value->find("${") != std::string::npos) {
        return false;
      }
    }
  }
  return true;
}

// A condition on variables whose values are the default build's (if(OPT),
// if(NOT OPT), if("${LIST}" STREQUAL "")) is known; every other runs both
// ways. A test branch always runs: its targets are read whatever the default.
Truth file_condition(const Command& c, const DirContext& ctx, bool test) {
  // Returning before condition() matters for test branches: a default of OFF would otherwise give
  // Truth::no and send their targets to the later_ lists.
  if (test || c.args.empty() || !reads_known_values(c, ctx)) return Truth::unknown;
  return condition(c.args, ctx.scope);
}

// Whether the run certainly passes here: every open branch is one the
// default build takes.
bool surely_runs(const std::vector<FileBlock>& blocks) {
  // With no open block this is true, so commands at the top level of a file count as certain to
  // run.
  return std::all_of(blocks.begin(), blocks.end(), [](const FileBlock& b) { return b.runs == Truth::yes; });
}

// Keeps ctx.blocks in step with if, elseif, else and endif. `taken` records that some branch so
// far is certain to run, `unknown_seen` that an earlier condition could not be decided; together
// they settle the later branches. A known-off if() followed by else() gives no, then yes; an
// undecided if() followed by else() gives unknown for both.
void update_blocks(DirContext& ctx, const Command& c) {
  auto& blocks = ctx.blocks;
  if (c.name == "if") {
    const bool test = test_flag(c);
    const Truth t = file_condition(c, ctx, test);
    // The values follow the field order: test, runs, taken, unknown_seen, doubtful, by_text. A
    // change to the order of FileBlock's fields has to be made here too.
    blocks.push_back({test, t, t == Truth::yes, t == Truth::unknown, mentions(ctx.scope.unread, c.args, true),
                      mentions(ctx.scope.from_text, c.args, true)});
    return;
  }
  // An elseif, else or endif with no open if is ignored, which also keeps back() and pop_back()
  // off an empty list.
  if (blocks.empty()) return;
  FileBlock& top = blocks.back();
  // Every branch after one whose condition rests on a file's text rests on
  // it too.
  top.doubtful = top.doubtful || mentions(ctx.scope.unread, c.args, true);
  top.by_text = top.by_text || mentions(ctx.scope.from_text, c.args, true);
  if (c.name == "elseif") {
    top.test = test_flag(c);
    // Once a branch is certain to run, the conditions after it are not evaluated; CMake would not
    // reach them either.
    if (top.taken) {
      top.runs = Truth::no;
    } else {
      top.runs = file_condition(c, ctx, top.test);
      top.taken = top.runs == Truth::yes;
      top.unknown_seen = top.unknown_seen || top.runs == Truth::unknown;
    }
  } else if (c.name == "else") {
    top.test = false;
    // The else runs for certain when every condition before it was a known no. One undecided
    // condition is enough to make it undecided.
    top.runs = top.taken ? Truth::no : (top.unknown_seen ? Truth::unknown : Truth::yes);
  } else {
    blocks.pop_back();
  }
}

// option(NAME "help" DEFAULT): the default, unless the name has a value
// already, which then stands.
void declare_option(const Command& c, DirContext& ctx) {
  if (c.args.empty()) return;
  const std::string name = expand(ctx.scope, c.args[0]);
  // lookup reports a hidden name as absent. Without this check the default would be stored, and
  // set_var would make the name visible again.
  if (ctx.scope.hidden.count(name)) return;
  const auto held = lookup(ctx.scope, name);
  // option(X "help" ON) gives ON and option(X "help") gives OFF. A value already held wins over
  // both.
  const std::string value =
      held ? *held : (c.args.size() >= 3 ? expand(ctx.scope, c.args[2]) : std::string("OFF"));
  // A default that still holds an unresolved reference is neither stored nor marked known, so
  // conditions on the name stay undecided.
  if (value.find("${") != std::string::npos) return;
  if (!held) set_var(ctx.scope, name, value);
  ctx.known_names.insert(name);
}

// Applies a set-like command under the rules of the open blocks. Names first set in a test or
// passed-over branch are kept in side_names, which lets such branches go on changing them while
// names set by the rest of the file stay as they are.
void apply_assignment(const Command& c, DirContext& ctx) {
  const auto a = assignment(ctx.scope, c);
  if (!a) return;
  std::string name = expand(ctx.scope, a->name);
  if (any_flag(ctx.blocks) || passed_over(ctx.blocks)) {
    // A test branch's own names stand (its test's target name, the list its
    // loop makes a test per item of), and so do those of a branch an
    // option's default rules out (the name of the library it makes); one the
    // rest of the file sets keeps the value of the branches the default
    // build takes.
    if (!ctx.side_names.count(name) && (ctx.scope.values.count(name) || ctx.scope.hidden.count(name))) return;
    ctx.side_names.insert(std::move(name));
  } else {
    // The name now belongs to the main run, so later test or passed-over branches can no longer
    // replace its value. note_known comes before the early return below: a dropped emptying
    // assignment inside an if still makes the name's value uncertain.
    ctx.side_names.erase(name);
    note_known(ctx, name);
    // Inside an if block an emptying assignment is kept out: the branch may
    // not be the one that runs.
    if (!surely_runs(ctx.blocks) && a->values.empty()) return;
  }
  assign(ctx.scope, c, false);
}

// A file name pattern's * and ? within one folder level.
bool wildcard_match(SV pattern, SV name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (std::size_t k = 0; k <= name.size(); ++k) {
      if (wildcard_match(pattern.substr(1), name.substr(k))) return true;
      if (k < name.size() && name[k] == '/') return false;
    }
    return false;
  }
  // The second test stops '?' from standing for a '/'; a literal '/' in the pattern still matches
  // one.
  if (name.empty() || (name[0] == '/' && pattern[0] != '/')) return false;
  if (pattern[0] != '?' && pattern[0] != name[0]) return false;
  return wildcard_match(pattern.substr(1), name.substr(1));
}

// file(GLOB var patterns...): the tree's files the patterns match, as paths
// from the current folder (a test per file of a folder, looped over).
void file_glob(CmakeState& state, const Command& c, DirContext& ctx) {
  const auto items = expand_args(ctx.scope, c).first;
  if (items.size() < 3 || items[0] != "GLOB") return;
  // The matches are gathered into a made-up set command, so that the result can go through
  // apply_assignment. args, arg_lines and quoted run in parallel and must grow together.
  Command set{"set", {items[1]}, {c.line}, {0}, c.line};
  for (std::size_t k = 2; k < items.size(); ++k) {
    // These options change what the following words mean or which paths come back, so the whole
    // glob is dropped and the variable keeps its earlier state.
    if (items[k] == "RELATIVE" || items[k] == "LIST_DIRECTORIES" || items[k] == "CONFIGURE_DEPENDS") return;
    const auto pattern = expand_current_dir(ctx.folder, items[k]);
    if (!pattern || pattern->find("${") != std::string::npos) return;
    // The text before the first wildcard narrows the search. For tests/tst_*.cpp it is
    // "tests/tst_": lower_bound jumps to the first such path and the loop ends at the first path
    // without that start. This needs input->paths to be sorted. A pattern with no wildcard is its
    // own prefix.
    const auto fixed = pattern->substr(0, pattern->find_first_of("*?"));
    const std::size_t from = ctx.folder.empty() ? 0 : ctx.folder.size() + 1;
    for (auto it = std::lower_bound(state.input->paths.begin(), state.input->paths.end(), fixed);
         it != state.input->paths.end() && it->starts_with(fixed); ++it) {
      if (!wildcard_match(*pattern, *it)) continue;
      set.args.push_back(it->substr(from));
      set.arg_lines.push_back(c.line);
      set.quoted.push_back(0);
    }
  }
  // A glob inside a test, passed-over or undecided branch is thereby held to the same rules as a
  // written set().
  apply_assignment(set, ctx);
}

}  // namespace

// file(READ): a text the reading holds, read from the current folder, or
// the top folder through ${CMAKE_SOURCE_DIR}; a path that leaves the
// repository, a file it does not hold, or a piece of one (OFFSET, LIMIT,
// HEX) leaves the variable unread.
void read_file(const ReaderInput& input, std::string_view folder, Scope& scope, const Command& c) {
  // Leaves the variable in one of two states: in `unread` with no value, or in `from_text` with
  // the file's text. update_blocks looks the names of conditions up in both sets to decide whether
  // a branch is doubtful.
  if (c.args.size() < 3 || c.args[0] != "READ") return;
  const std::string name = expand(scope, c.args[2]);
  const std::string written = expand(scope, c.args[1]);
  std::optional<std::string> p;
  constexpr SV kTop = "${CMAKE_SOURCE_DIR}/";
  // Two spellings give a path: one with no reference left after expansion, and one whose sole
  // reference is the leading ${CMAKE_SOURCE_DIR}/. Anything else leaves p empty and ends as
  // unread.
  if (c.args.size() == 3 && written.find("${") == std::string::npos) {
    p = expand_current_dir(folder, written);
  } else if (c.args.size() == 3 && written.starts_with(kTop) && written.find("${", kTop.size()) == std::string::npos) {
    p = path::join("", SV(written).substr(kTop.size()));
  }
  const std::string* text = p && !readers::is_ignored(*p) ? input.text(*p) : nullptr;
  // CMake would set the variable here, so it stops being hidden whether or not the text is held.
  scope.hidden.erase(name);
  // A text larger than kMaxValueBytes is treated like one that is absent. The old value has to go
  // as well, or later conditions would be decided by a value the READ has replaced.
  if (!text || text->size() > kMaxValueBytes) {
    scope.values.erase(name);
    scope.from_text.erase(name);
    scope.unread.insert(name);
    return;
  }
  scope.unread.erase(name);
  scope.from_text.insert(name);
  set_var(scope, name, *text);
}

namespace {

// Collects what a test runs, not what the test is called. add_test(NAME t COMMAND runner x)
// records "runner", and the short form add_test(t runner) records items[1], again "runner". NAME
// without COMMAND records nothing.
void add_test_names(CmakeState& state, const std::vector<std::string>& items) {
  const auto cmd = std::find(items.begin(), items.end(), "COMMAND");
  if (cmd != items.end()) {
    if (cmd + 1 != items.end()) state.test_names.insert(*(cmd + 1));
    return;
  }
  if (!items.empty() && items[0] == "NAME") return;
  if (items.size() >= 2) state.test_names.insert(items[1]);
}

void target_link_libraries(CmakeState& state, const std::vector<std::string>& items,
                           const std::vector<std::uint64_t>& lines, const DirContext& ctx) {
  // A visibility keyword holds for every item after it until the next one. For (app PUBLIC a
  // PRIVATE b) the link to a is public and the one to b is not. Items before any keyword count as
  // not public.
  bool is_public = false;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const auto& it = items[i];
    if (it == "PUBLIC" || it == "INTERFACE" || it == "LINK_PUBLIC") is_public = true;
    if (it == "PRIVATE" || it == "LINK_PRIVATE") is_public = false;
    // Keywords yield no names here, so they add no link. One item can yield several, and all of
    // them share that item's line.
    for (auto& name : link_names(it)) {
      add_link(state, items[0], std::move(name), lines[i], ctx);
      // add_link appends exactly one entry with is_public false, so back() is the link just made.
      state.links.back().is_public = is_public;
    }
  }
}

// Takes every command run_item_command did not handle. Those that are no target command, and ALIAS
// or IMPORTED targets, go on to call_function.
void make_target(CmakeState& state, const Command& c, const std::vector<std::string>& items,
                 const std::vector<std::uint64_t>& lines, DirContext& ctx) {
  const auto kind = items.empty() ? std::nullopt : target_kind(c.name);
  // `!kind` has to come first: it is also true for empty items, where begin() + 1 would be out of
  // range.
  if (!kind || std::any_of(items.begin() + 1, items.end(), [](const std::string& s) {
        return s == "ALIAS" || s == "IMPORTED";
      })) {
    call_function(state, c, items, lines, ctx);
    return;
  }
  if (c.name == "add_library" && items.size() == 2 && items[1] == "INTERFACE") {
    state.interface_libraries.push_back({items[0], ctx.folder});
  }
  add_target(state, items[0], *kind, ctx);
  add_target_call(state, items[0], items, lines, {}, ctx);
}

// Arguments are expanded before the command is chosen, so the counts tested below are of expanded
// items. items and lines are parallel. The n >= 1 checks guard begin() + 1, since a command's
// arguments can expand to nothing.
void run_item_command(CmakeState& state, const Command& c, DirContext& ctx) {
  auto [items, lines] = expand_args(ctx.scope, c);
  const std::size_t n = items.size();
  if (c.name == "add_test") {
    add_test_names(state, items);
  } else if (c.name == "add_library" && n >= 3 && items[1] == "ALIAS") {
    if (is_target_name(items[0]) && is_target_name(items[2])) state.aliases.emplace(items[0], items[2]);
  } else if (c.name == "target_sources") {
    if (n >= 1) add_sources(state, {items[0], ctx.folder, {items.begin() + 1, items.end()}}, ctx);
  } else if (c.name == "target_link_libraries") {
    if (n >= 1) target_link_libraries(state, items, lines, ctx);
  } else if (c.name == "target_include_directories") {
    if (n >= 1) add_includes(state, {items[0], ctx.folder, {items.begin() + 1, items.end()}}, ctx);
  } else if (c.name == "include_directories") {
    // This command has no target, hence the empty name. Unlike the target commands it has no
    // later_ list, so a passed-over or doubtful branch contributes nothing.
    if (!passed_over(ctx.blocks) && !doubtful(ctx.blocks)) state.directory_includes.push_back({"", ctx.folder, items});
  } else if (c.name == "target_compile_definitions" && n >= 2 &&
             std::any_of(items.begin() + 1, items.end(),
                         [](const std::string& s) { return s == "PUBLIC" || s == "INTERFACE"; })) {
    state.public_definitions.push_back({items[0], ctx.folder});
  } else {
    make_target(state, c, items, lines, ctx);
  }
}

// Records just the child's parent folder; the child's own commands are not run from here. A path
// join refuses, or one that leads back to the current folder, is ignored, so no folder becomes its
// own parent.
void add_subdirectory(CmakeState& state, const std::string& first, const DirContext& ctx) {
  const auto child = expand_current_dir(ctx.folder, first);
  if (!child || *child == ctx.folder) return;
  state.folder_parents.emplace(*child, ctx.folder);
}

// The module folders of the current folder and its ancestors, deepest first.
std::vector<const ModuleFolder*> fallback_folders(const CmakeState& state, const std::string& folder) {
  // The '/' test keeps src/a from counting as an ancestor of src/ab, while it is one of src/a/b.
  // An empty scope folder applies everywhere. The pointers refer into state.module_folders, so
  // they must be used before that list changes.
  std::vector<const ModuleFolder*> out;
  for (const auto& m : state.module_folders) {
    const auto& f = m.scope_folder;
    if (f.empty() || f == folder || (folder.size() > f.size() && folder.starts_with(f) && folder[f.size()] == '/')) {
      out.push_back(&m);
    }
  }
  // A stable sort keeps folders of equal depth in the order they were registered.
  std::stable_sort(out.begin(), out.end(), [](const ModuleFolder* a, const ModuleFolder* b) {
    return a->scope_folder.size() > b->scope_folder.size();
  });
  return out;
}

// Follows the module form of find_package: looks for Find<name>.cmake and runs it like an include.
// CONFIG and NO_MODULE ask for the other form, which reads no such file.
void find_package(CmakeState& state, const Command& c, DirContext& ctx) {
  const auto items = expand_args(ctx.scope, c).first;
  if (items.empty() || std::any_of(items.begin(), items.end(), [](const std::string& s) {
        return s == "NO_MODULE" || s == "CONFIG";
      })) {
    return;
  }
  const auto entries = expand_list(ctx.scope, "${CMAKE_MODULE_PATH}");
  const auto found = find_module(entries, fallback_folders(state, ctx.folder), ctx.folder, state.input->texts,
                                 "Find" + items[0] + ".cmake");
  // find_module answers with a path from the repository's root, while include resolves against
  // ctx.folder, so the path is rewritten first.
  if (found) include(state, relative_to(ctx.folder, *found), ctx);
}

// Runs commands [from, to) of `commands`.
void run_range(CmakeState& state, const std::vector<Command>& commands, std::size_t from, std::size_t to,
               DirContext& ctx) {
  // All branches of an if are walked, and each handler decides from ctx.blocks what to keep. Each
  // command, including each one in a loop's pass, costs budget, and the range stops as soon as
  // spend refuses.
  for (std::size_t i = from; i < to; ++i) {
    if (!spend(state.budget)) return;
    const Command& c = commands[i];
    if (c.name == "function" || c.name == "macro") {
      // A definition is stepped over, not run. The loop's ++i then moves past its closing command;
      // min keeps i within the range when the closer lies beyond `to`.
      i = std::min(definition_end(commands, i), to);
    } else if (c.name == "if" || c.name == "elseif" || c.name == "else" || c.name == "endif") {
      update_blocks(ctx, c);
    } else if (c.name == "file") {
      if (!c.args.empty() && c.args[0] == "READ") {
        // A READ in a passed-over branch must not touch the variable, as it would overwrite or
        // erase the value the default build uses. file_glob needs no such check, since
        // apply_assignment makes it.
        if (!passed_over(ctx.blocks)) read_file(*state.input, ctx.folder, ctx.scope, c);
      } else {
        file_glob(state, c, ctx);
      }
    } else if (c.name == "option") {
      if (!passed_over(ctx.blocks)) declare_option(c, ctx);
    } else if (c.name == "foreach") {
      const auto end = std::min(foreach_end(commands, i), to);
      // The body runs over the same commands once per pass and with the same ctx, so what one pass
      // sets is there for the next. `end` itself is left out of the body and stepped over
      // afterwards.
      run_loop(c, ctx.scope, state.budget, [&] {
        run_range(state, commands, i + 1, end, ctx);
        return true;
      });
      i = end;
    } else if (is_assignment(c.name)) {
      apply_assignment(c, ctx);
    } else if (c.name == "project") {
      if (!c.args.empty()) {
        const std::string name = expand(ctx.scope, c.args[0]);
        // Set directly and not through apply_assignment, so project() takes effect in whichever
        // branch it stands.
        set_var(ctx.scope, "PROJECT_NAME", name);
        // CMake names the project's folder <name>_SOURCE_DIR; written from
        // the repository's root, so that it means that folder wherever the
        // project's files use it.
        if (is_target_name(name))
          set_var(ctx.scope, name + "_SOURCE_DIR",
                  ctx.folder.empty() ? std::string("${CMAKE_SOURCE_DIR}") : "${CMAKE_SOURCE_DIR}/" + ctx.folder);
      }
    } else if (c.name == "include") {
      if (!c.args.empty()) include(state, expand(ctx.scope, c.args[0]), ctx);
    } else if (c.name == "add_subdirectory") {
      if (!c.args.empty()) add_subdirectory(state, expand(ctx.scope, c.args[0]), ctx);
    } else if (c.name == "find_package") {
      find_package(state, c, ctx);
    } else {
      run_item_command(state, c, ctx);
    }
  }
}

}  // namespace

std::size_t definition_end(const std::vector<Command>& commands, std::size_t start) {
  static const std::vector<SV> kOpeners = {"function", "macro"}, kClosers = {"endfunction", "endmacro"};
  return block_end(commands, start, kOpeners, kClosers);
}

std::size_t foreach_end(const std::vector<Command>& commands, std::size_t start) {
  static const std::vector<SV> kOpeners = {"foreach"}, kClosers = {"endforeach"};
  return block_end(commands, start, kOpeners, kClosers);
}

void run_commands(CmakeState& state, const std::vector<Command>& commands, DirContext& context) {
  run_range(state, commands, 0, commands.size(), context);
}

// Each path is parsed once and then served from `parsed`. A path with no text is cached as an
// empty list, so running it does nothing.
const std::vector<Command>& CmakeState::commands_of(const std::string& path) {
  auto& slot = parsed[path];
  if (!slot) {
    const std::string* text = input->text(path);
    slot = std::make_shared<const std::vector<Command>>(parse(text ? SV(*text) : SV()));
  }
  return *slot;
}

void run_file(CmakeState& state, const std::string& path, DirContext& context) {
  // The list lives behind its own pointer: entries added by includes while
  // it runs do not move it.
  run_commands(state, state.commands_of(path), context);
}

// Gives a path from the repository's root, or nothing when join refuses it. In folder src, both
// a.cc and ${CMAKE_CURRENT_SOURCE_DIR}/a.cc mean src/a.cc. Other references stay in the text, so a
// caller that needs a plain path has to look for "${" itself.
std::optional<std::string> expand_current_dir(std::string_view folder, std::string_view item) {
  constexpr SV kSource = "${CMAKE_CURRENT_SOURCE_DIR}", kList = "${CMAKE_CURRENT_LIST_DIR}";
  if (item == kSource || item == kList) return path::join(folder, ".");
  // The '/' is required, so a variable with text glued straight to it is not stripped.
  if (item.starts_with(kSource) && item.substr(kSource.size()).starts_with('/')) item.remove_prefix(kSource.size() + 1);
  if (item.starts_with(kList) && item.substr(kList.size()).starts_with('/')) item.remove_prefix(kList.size() + 1);
  return path::join(folder, item);
}

// A hidden name counts as unset even while `values` still holds an entry for it.
std::optional<std::string> lookup(const Scope& scope, const std::string& name) {
  if (scope.hidden.count(name)) return std::nullopt;
  const auto it = scope.values.find(name);
  if (it == scope.values.end()) return std::nullopt;
  return it->second;
}

// Makes the name visible and hands back the stored value it replaces, which include uses to
// restore CMAKE_CURRENT_LIST_DIR. `unread` and `from_text` are left alone, so callers that care
// update them themselves.
std::optional<std::string> set_var(Scope& scope, const std::string& name, std::string value) {
  scope.hidden.erase(name);
  std::optional<std::string> previous;
  auto it = scope.values.find(name);
  if (it != scope.values.end()) {
    previous = std::move(it->second);
    it->second = std::move(value);
  } else {
    scope.values.emplace(name, std::move(value));
  }
  return previous;
}

// With no value in scope the reference stays unexpanded, and expand_current_dir then reads it as
// the current folder.
void clear_list_dir(Scope& scope) { scope.values.erase("CMAKE_CURRENT_LIST_DIR"); }

std::optional<ModuleKind> target_kind(std::string_view name) {
  if (name == "add_executable" || name == "qt_add_executable" || name == "qt6_add_executable") return ModuleKind::app;
  if (name == "add_library" || name == "qt_add_library" || name == "qt6_add_library" || name == "qt_add_plugin" ||
      name == "qt6_add_plugin") {
    return ModuleKind::library;
  }
  return std::nullopt;
}

bool is_target_name(std::string_view text) {
  static const std::set<SV> kFileExtensions = {"c",   "h",   "cc",  "hh",  "ui",  "py",   "md",    "in",
                                               "cpp", "cxx", "hpp", "hxx", "pri", "pro",  "prf",   "txt",
                                               "qrc", "exe", "qml", "json", "cmake", "qdocconf"};
  // Words ending in a known file extension are files: main.cpp and README.MD are refused, while
  // Foo.Core passes because "core" is not in the set. Only the part after the last dot counts.
  if (const auto dot = text.rfind('.'); dot != SV::npos) {
    std::string ext(text.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) {
      return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    });
    if (kFileExtensions.count(ext)) return false;
  }
  if (text.empty() || text[0] == '-') return false;
  // Refuses paths, generator expressions and unresolved references. A colon is allowed, so
  // Foo::Bar is a valid name.
  return text.find_first_of("@/\\ <>\"*$%") == SV::npos;
}

// The last two tests cover any generator expression and any linker flag such as -lm, neither of
// which names a target.
bool is_link_keyword(std::string_view t) {
  return t == "PUBLIC" || t == "PRIVATE" || t == "INTERFACE" || t == "LINK_PUBLIC" || t == "LINK_PRIVATE" ||
         t == "LINK_INTERFACE_LIBRARIES" || t.starts_with("$<") || t.starts_with("-");
}

// Unwraps the generator expressions that merely wrap library names; another item stands for
// itself. Whatever is left that is empty, a keyword, a flag or a nested expression is dropped at
// the end, so the result may be empty.
std::vector<std::string> link_names(std::string_view item) {
  std::vector<SV> pieces;
  auto wrapped = [&](SV prefix) {
    return item.size() > prefix.size() && item.starts_with(prefix) && item.ends_with('>');
  };
  auto after_feature = [&](SV prefix) {
    // For $<LINK_LIBRARY:F,a,b> the prefix is 15 characters of 21, so inner is the 5 characters
    // "F,a,b". The first piece is the feature and is skipped, leaving a and b. With no comma there
    // are no libraries.
    const SV inner = item.substr(prefix.size(), item.size() - prefix.size() - 1);
    std::size_t start = 0;
    bool first = true;
    while (true) {
      const auto comma = inner.find(',', start);
      if (!first) pieces.push_back(inner.substr(start, comma == SV::npos ? SV::npos : comma - start));
      first = false;
      if (comma == SV::npos) break;
      start = comma + 1;
    }
  };
  constexpr SV kLinkLibrary = "$<LINK_LIBRARY:", kLinkGroup = "$<LINK_GROUP:", kBuild = "$<BUILD_INTERFACE:";
  if (wrapped(kLinkLibrary)) {
    after_feature(kLinkLibrary);
  } else if (wrapped(kLinkGroup)) {
    after_feature(kLinkGroup);
  } else if (item.size() > 18 && item.starts_with(kBuild) && item.ends_with('>')) {
    // The prefix is 18 characters long, the number tested above. $<BUILD_INTERFACE:foo> has 22, so
    // 22 - 18 - 1 = 3 characters remain: "foo".
    pieces.push_back(item.substr(kBuild.size(), item.size() - kBuild.size() - 1));
  } else {
    pieces.push_back(item);
  }
  std::vector<std::string> out;
  for (const auto p : pieces) {
    if (!p.empty() && !is_link_keyword(p)) out.emplace_back(p);
  }
  return out;
}

// An option's default and a file's text are treated differently here: a branch the default rules
// out puts its target in later_targets, one a text rules out loses it altogether.
void add_target(CmakeState& state, const std::string& name, ModuleKind kind, const DirContext& ctx) {
  // A target that a text the reading does not hold decides on is left out:
  // drawn, it may be one the build never makes.
  if (!is_target_name(name) || doubtful(ctx.blocks)) return;
  (passed_over(ctx.blocks) ? state.later_targets : state.targets).push_back({name, ctx.folder, ctx.file, kind});
}

// An assignment inside any open if, even one certain to run, takes away the known status.
// Conditions that read the name afterwards are then undecided and both of their branches run.
void note_known(DirContext& ctx, const std::string& name) {
  if (ctx.blocks.empty()) {
    ctx.known_names.insert(name);
  } else {
    ctx.known_names.erase(name);
  }
}

void add_sources(CmakeState& state, ArgList list, const DirContext& ctx) {
  (passed_over(ctx.blocks) ? state.later_sources : state.source_lists).push_back(std::move(list));
}

void add_includes(CmakeState& state, ArgList list, const DirContext& ctx) {
  (passed_over(ctx.blocks) ? state.later_includes : state.include_lists).push_back(std::move(list));
}

// Links have no later_ list: one from a passed-over branch lands beside the others.
void add_link(CmakeState& state, const std::string& target, std::string item, std::uint64_t line,
              const DirContext& ctx) {
  state.links.push_back({target, std::move(item), ctx.folder, ctx.file, line, false});
}

// items[0] is the target itself and is left out of the call's arguments. item_lines must be as
// long as items, or the lines no longer belong to their arguments.
void add_target_call(CmakeState& state, const std::string& name, const std::vector<std::string>& items,
                     const std::vector<std::uint64_t>& item_lines, std::set<std::string> keywords,
                     const DirContext& ctx) {
  TargetCall call{name, ctx.folder, ctx.file, {}, {}, std::move(keywords)};
  if (!items.empty()) {
    call.args.assign(items.begin() + 1, items.end());
    call.arg_lines.assign(item_lines.begin() + 1, item_lines.end());
  }
  (passed_over(ctx.blocks) ? state.later_calls : state.target_calls).push_back(std::move(call));
}

// Words before any keyword are plain items, as after ITEMS. After LISTS each word names a variable
// and its value is expanded. RANGE and ZIP_LISTS give no items at all, so such a loop has nothing
// to go over.
std::vector<std::string> foreach_items(const std::vector<std::string>& args, const Scope& scope) {
  bool lists = false;
  std::vector<std::string> items;
  for (const auto& a : args) {
    if (a == "RANGE" || a == "ZIP_LISTS") return {};
    if (a == "IN" || a == "ITEMS") {
      lists = false;
    } else if (a == "LISTS") {
      lists = true;
    } else {
      auto more = lists ? expand_list(scope, "${" + a + "}") : expand_list(scope, a);
      for (auto& m : more) items.push_back(std::move(m));
    }
  }
  // Drops items that still hold an unresolved reference, apart from the two current-folder
  // variables, which expand_current_dir can resolve later. ${CMAKE_CURRENT_LIST_DIR}/a.cc stays
  // and ${X}/a.cc goes.
  std::erase_if(items, [](const std::string& item) {
    if (item.find("${") == std::string::npos) return false;
    std::string rest = item;
    for (const SV var : {SV("${CMAKE_CURRENT_SOURCE_DIR}"), SV("${CMAKE_CURRENT_LIST_DIR}")}) {
      for (auto at = rest.find(var); at != std::string::npos; at = rest.find(var, at)) rest.erase(at, var.size());
    }
    return rest.find("${") != std::string::npos;
  });
  return items;
}

// One side of a STREQUAL: a reference expanded, a variable's value, or a
// word that names none (a number, ""); a name the scope does not hold may
// be a variable set where the reader cannot see, so it is not known.
std::optional<std::string> compared_side(const std::string& side, const Scope& scope) {
  if (side.find("${") != std::string::npos) {
    std::string value = expand(scope, side);
    if (value.find("${") != std::string::npos) return std::nullopt;
    return value;
  }
  if (auto value = lookup(scope, side)) return value;
  // One letter or underscore makes a word a possible variable. So 42 and "" stand for themselves,
  // while an unset v1 is not known.
  const bool name_like = std::any_of(side.begin(), side.end(), [](unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_';
  });
  if (name_like || scope.hidden.count(side)) return std::nullopt;
  return side;
}

namespace {

// A known no settles an AND even beside an unknown, which lets a branch be ruled out when just one
// of its operands can be read.
Truth both(Truth a, Truth b) {
  if (a == Truth::no || b == Truth::no) return Truth::no;
  return a == Truth::yes && b == Truth::yes ? Truth::yes : Truth::unknown;
}

// The mirror of both(): one known yes settles an OR, and a no needs both sides known.
Truth either(Truth a, Truth b) {
  if (a == Truth::yes || b == Truth::yes) return Truth::yes;
  return a == Truth::no && b == Truth::no ? Truth::no : Truth::unknown;
}

Truth negate(Truth t) { return t == Truth::unknown ? t : (t == Truth::yes ? Truth::no : Truth::yes); }

std::optional<long long> number(const std::string& text) {
  long long v = 0;
  const auto* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, v);
  // The whole text must be one integer: "12a" stops before the end, and a value too large for long
  // long sets ec. Both count as no number.
  if (ec != std::errc() || at != end || text.empty()) return std::nullopt;
  return v;
}

// An if() condition read as CMake groups it: parentheses, then the
// comparisons, then NOT, AND and OR; a word the reader cannot place, or a
// test it does not make (EXISTS, TARGET, MATCHES, ...), is not known.
class ConditionReader {
 public:
  // Holds references to the arguments and the scope, so both must outlive the reader. at_ only
  // moves forward, so one reader serves one run.
  ConditionReader(const std::vector<std::string>& args, const Scope& scope) : a_(args), scope_(scope) {}

  Truth run() {
    const Truth t = any();
    // Words left over mean the condition was not understood in full, so even a definite answer
    // from its first part is given up.
    return at_ == a_.size() ? t : Truth::unknown;
  }

 private:
  // Each level calls the next tighter one: OR joins ANDs, AND joins NOTs, and NOT applies to a
  // whole comparison. A OR B AND C is therefore read as A OR (B AND C).
  Truth any() { return joined("OR", &ConditionReader::all, either); }
  Truth all() { return joined("AND", &ConditionReader::inverted, both); }

  // Operands read by `next`, as many as `word` joins.
  Truth joined(SV word, Truth (ConditionReader::*next)(), Truth (*join)(Truth, Truth)) {
    Truth t = (this->*next)();
    while (at_ < a_.size() && a_[at_] == word) {
      ++at_;
      // The right operand is read even when the left already decides the result, because at_ has
      // to move past its words.
      t = join(t, (this->*next)());
    }
    return t;
  }

  Truth inverted() {
    if (at_ < a_.size() && a_[at_] == "NOT") {
      ++at_;
      return negate(inverted());
    }
    return compared();
  }

  Truth compared() {
    if (at_ >= a_.size()) return Truth::unknown;
    if (a_[at_] == "(") {
      ++at_;
      const Truth t = any();
      // An unclosed parenthesis makes the group undecided, whatever was read inside it.
      if (at_ >= a_.size() || a_[at_] != ")") return Truth::unknown;
      ++at_;
      return t;
    }
    static const std::set<SV> kUnary = {"EXISTS", "COMMAND", "DEFINED", "TARGET", "TEST", "POLICY",
                                        "IS_DIRECTORY", "IS_SYMLINK", "IS_ABSOLUTE"};
    if (kUnary.count(a_[at_]) && at_ + 1 < a_.size()) {
      // The test and its operand are consumed together, so that the words after them, such as AND,
      // are still read in their proper place.
      at_ += 2;
      return Truth::unknown;
    }
    const std::string& left = a_[at_++];
    // An operator needs a word after it. For "A STREQUAL" alone, A is read as a plain word, the
    // operator is left over, and run() answers unknown.
    if (at_ + 1 < a_.size() && is_binary(a_[at_])) {
      const std::string& op = a_[at_];
      const std::string& right = a_[at_ + 1];
      at_ += 2;
      return binary(left, op, right);
    }
    return word(left);
  }

  static bool is_binary(SV op) {
    // Lists more operators than binary() can work out. They must still be recognised so that all
    // three words are consumed and the rest of the condition is read correctly.
    static const std::set<SV> kBinary = {"STREQUAL", "EQUAL", "LESS", "GREATER", "LESS_EQUAL", "GREATER_EQUAL",
                                         "STRLESS", "STRGREATER", "STRLESS_EQUAL", "STRGREATER_EQUAL",
                                         "MATCHES", "VERSION_LESS", "VERSION_GREATER", "VERSION_EQUAL",
                                         "VERSION_LESS_EQUAL", "VERSION_GREATER_EQUAL", "IN_LIST",
                                         "IS_NEWER_THAN", "PATH_EQUAL"};
    return kBinary.count(op) > 0;
  }

  Truth binary(const std::string& left, const std::string& op, const std::string& right) const {
    const bool numeric = op == "EQUAL" || op == "LESS" || op == "GREATER" || op == "LESS_EQUAL" ||
                         op == "GREATER_EQUAL";
    if (op != "STREQUAL" && !numeric) return Truth::unknown;
    const auto l = compared_side(left, scope_), r = compared_side(right, scope_);
    if (!l || !r) return Truth::unknown;
    if (op == "STREQUAL") return *l == *r ? Truth::yes : Truth::no;
    // A side that is no number makes the comparison false, as in CMake.
    const auto x = number(*l), y = number(*r);
    if (!x || !y) return Truth::no;
    const bool holds = op == "EQUAL" ? *x == *y
                       : op == "LESS" ? *x < *y
                       : op == "GREATER" ? *x > *y
                       : op == "LESS_EQUAL" ? *x <= *y
                                            : *x >= *y;
    return holds ? Truth::yes : Truth::no;
  }

  // A variable's value, as before a comparison; a name the scope does not
  // hold is not known (it may be set where the reader cannot see).
  Truth word(const std::string& w) const {
    // Expansion comes first, so ${X} with X holding OPT asks for the value of OPT.
    const std::string name = expand(scope_, w);
    if (name.find("${") != std::string::npos) return Truth::unknown;
    const auto value = lookup(scope_, name);
    if (!value) return Truth::unknown;
    return is_true(*value) ? Truth::yes : Truth::no;
  }

  const std::vector<std::string>& a_;
  const Scope& scope_;
  std::size_t at_ = 0;
};

}  // namespace

Truth condition(const std::vector<std::string>& args, const Scope& scope) {
  if (args.empty()) return Truth::unknown;
  return ConditionReader(args, scope).run();
}

bool is_true(std::string_view value) {
  std::string v(value);
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) {
    return static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  });
  // Every value outside this list is true, in any letter case: "off" and "Foo-NOTFOUND" are false,
  // "2" and "yes" are true.
  return !(v.empty() || v == "0" || v == "N" || v == "NO" || v == "OFF" || v == "FALSE" || v == "IGNORE" ||
           v == "NOTFOUND" || v.ends_with("-NOTFOUND"));
}

// Climbs to the root with one ../ per folder level, then appends the path. From src/app,
// cmake/x.cmake becomes ../../cmake/x.cmake. Shared leading folders are not shortened, and an
// empty folder leaves the path as it is.
std::string relative_to(std::string_view folder, std::string_view p) {
  std::string out;
  std::size_t start = 0;
  while (start <= folder.size()) {
    const auto at = folder.find('/', start);
    const auto part = folder.substr(start, at == SV::npos ? SV::npos : at - start);
    if (!part.empty()) out += "../";
    if (at == SV::npos) break;
    start = at + 1;
  }
  return out + std::string(p);
}

std::optional<std::string> find_module(const std::vector<std::string>& entries,
                                       const std::vector<const ModuleFolder*>& fallback, std::string_view folder,
                                       const std::unordered_map<std::string, std::string>& texts,
                                       std::string_view file_name) {
  // The entries of the module path are tried in order and win over the fallback folders. An entry
  // that is the root itself yields an empty folder, where adding "/" would give a key `texts` does
  // not hold.
  for (const auto& e : entries) {
    const auto d = expand_current_dir(folder, e);
    if (!d) continue;
    std::string candidate = d->empty() ? std::string(file_name) : *d + "/" + std::string(file_name);
    if (texts.count(candidate)) return candidate;
  }
  return find_in_module_folders(fallback, file_name, texts);
}

void include(CmakeState& state, const std::optional<std::string>& written, DirContext& ctx) {
  if (!written) return;
  const auto resolved = expand_current_dir(ctx.folder, *written);
  // An include that cannot be followed is skipped without a trace in ctx. A file that includes
  // itself directly is stopped by the comparison with ctx.file; longer cycles end at
  // kMaxIncludeDepth.
  if (!resolved || resolved->size() <= 5 || !resolved->ends_with(".cmake") || readers::is_ignored(*resolved) ||
      !state.input->texts.count(*resolved) || ctx.depth >= kMaxIncludeDepth || *resolved == ctx.file) {
    return;
  }
  // Targets and links made by the included file carry its path, while ctx.folder stays that of the
  // including file, as in CMake.
  std::string kept_file = std::exchange(ctx.file, *resolved);
  const std::string parent(path::parent(*resolved));
  const bool moves = parent != ctx.folder;
  std::optional<std::string> previous;
  // Written relative to ctx.folder because expand_current_dir joins it to that folder. From src, a
  // file in cmake sees ../cmake, so ${CMAKE_CURRENT_LIST_DIR}/b.cmake resolves to cmake/b.cmake.
  if (moves) previous = set_var(ctx.scope, "CMAKE_CURRENT_LIST_DIR", relative_to(ctx.folder, parent));
  ++ctx.depth;
  // The same ctx is passed on: the included file sees and changes the includer's variables, and
  // the open blocks around the include still govern its commands.
  run_file(state, *resolved, ctx);
  --ctx.depth;
  if (moves) {
    // Puts back the value an outer include had set, or removes the variable when there was none.
    // The depth, this variable and ctx.file all have to be restored before the includer's next
    // command runs.
    if (previous) {
      set_var(ctx.scope, "CMAKE_CURRENT_LIST_DIR", std::move(*previous));
    } else {
      clear_list_dir(ctx.scope);
    }
  }
  ctx.file = std::move(kept_file);
}

}  // namespace cv::arch::cmake
