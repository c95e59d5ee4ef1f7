// The CMake reader's interpreter: one reading's shared state, the runs of
// CMakeLists.txt files with their includes, user functions and loops, and
// the output step that turns what they recorded into modules, owners, include
// folders and dependencies. CMake itself never runs. Pure functions of one
// ReaderInput; a reading shares nothing with another, so any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cv/arch/readers/cmake/language.h"
#include "cv/arch/readers/helpers.h"
#include "cv/arch/readers/records.h"

namespace cv::arch::cmake {

// Commands run per reading, every function call and foreach item counted:
// past it a hostile repository's reading ends silently with what it has.
constexpr std::uint64_t kCommandBudget = 1'000'000;
// Includes open at once, and nested calls from function bodies.
constexpr unsigned kMaxIncludeDepth = 4;
constexpr unsigned kMaxCallDepth = 6;

struct FunctionDef {
  std::vector<std::string> params;
  std::vector<Command> body;
};
// Lower-case name -> definition; the first definition met wins.
using FunctionTable = std::unordered_map<std::string, FunctionDef>;

struct CmakeTarget {
  std::string name;
  std::string folder;
  std::string file;
  ModuleKind kind = ModuleKind::library;
};

struct LinkItem {
  std::string target;
  std::string item;
  std::string folder;
  std::string file;
  std::uint64_t line = 0;
  bool is_public = false;
};

struct TargetCall {
  std::string name;
  std::string folder;
  std::string file;
  std::vector<std::string> args;
  std::vector<std::uint64_t> arg_lines;
  std::set<std::string> keywords;
};

struct ArgList {
  std::string target;
  std::string folder;
  std::vector<std::string> args;
};

struct TargetRef {
  std::string target;
  std::string folder;
};

// Everything one reading records, shared by every file that runs in it.
struct CmakeState {
  std::vector<ModuleFolder> module_folders;
  const ReaderInput* input = nullptr;
  FunctionTable functions;
  std::set<std::string> namespaces;

  std::vector<CmakeTarget> targets;
  std::vector<LinkItem> links;
  std::vector<TargetCall> target_calls;
  // Targets made in branches an option's default rules out, with their
  // calls, sources and include folders: read all the same, after those the
  // default build makes, so that a file both claim is first the built one's.
  std::vector<CmakeTarget> later_targets;
  std::vector<TargetCall> later_calls;
  std::vector<ArgList> later_sources;
  std::vector<ArgList> later_includes;
  // How many of include_lists the default build's branches made; the later
  // ones follow them.
  std::size_t built_includes = 0;
  std::vector<ArgList> source_lists;
  std::vector<ArgList> include_lists;
  // include_directories() of a folder (no target): every target the folder
  // or one below it makes searches them.
  std::vector<ArgList> directory_includes;
  std::vector<TargetRef> interface_libraries;
  std::vector<TargetRef> public_definitions;
  std::map<std::string, std::string> aliases;
  std::set<std::string> test_names;
  std::map<std::string, std::string> folder_parents;

  std::uint64_t budget = kCommandBudget;
  // Each file's commands, parsed once per reading.
  std::unordered_map<std::string, std::shared_ptr<const std::vector<Command>>> parsed;
  const std::vector<Command>& commands_of(const std::string& path);
};

// Takes one unit of a reading's command budget; false once it is spent.
inline bool spend(std::uint64_t& budget) {
  if (budget == 0) return false;
  --budget;
  return true;
}

enum class Truth : std::uint8_t { no, yes, unknown };

// An open if block of a file's run.
struct FileBlock {
  // The current branch is a test branch.
  bool test = false;
  // Whether the current branch runs, as far as option() defaults tell.
  Truth runs = Truth::unknown;
  bool taken = false;
  bool unknown_seen = false;
  // The branch's condition, or an earlier one's, rests on an unread value,
  // or on a value from a file's text.
  bool doubtful = false;
  bool by_text = false;
};

// The run of one CMakeLists.txt, its includes with it.
struct DirContext {
  std::string file;
  std::string folder;
  std::vector<FileBlock> blocks;
  // The variables whose value is the default build's: options with their
  // defaults, and those set outside every if block.
  std::set<std::string> known_names;
  Scope scope;
  // The variables first set inside a test branch or one an option's
  // default rules out.
  std::set<std::string> side_names;
  unsigned depth = 0;
};

// What a user function or macro call hands back to its caller.
struct CallResult {
  std::vector<std::pair<std::string, ModuleKind>> made_targets;
  std::optional<std::pair<std::string, ModuleKind>> target;
  // The arguments after the name that the body made `target` with, as the
  // body's scope expands them: its sources when the body names them itself
  // (add_executable(${name} test/${name}.cc)).
  std::vector<std::string> target_items;
  bool linked = false;
  std::vector<std::string> link_items;
  std::vector<std::string> include_items;
  std::vector<std::pair<std::string, std::string>> parent_sets;
  std::set<std::string> keywords;
  // The targets that calls in the body made besides `target`, each with its
  // own items and links (a loop that calls a helper per test).
  std::vector<CallResult> others;
};

bool wants(std::string_view path);
Reading read(const ReaderInput& input);

// The closing command of the function or macro, or foreach, opened at
// `start`; commands.size() when none closes it.
std::size_t definition_end(const std::vector<Command>& commands, std::size_t start);
std::size_t foreach_end(const std::vector<Command>& commands, std::size_t start);

void run_file(CmakeState& state, const std::string& path, DirContext& context);
void run_commands(CmakeState& state, const std::vector<Command>& commands, DirContext& context);

// Follows an include of an already expanded path into a .cmake file of the
// repository, in the same context, while fewer than four are open.
void include(CmakeState& state, const std::optional<std::string>& path, DirContext& context);
// A command that names no built-in rule: runs the user function or macro of
// that name, if any, and records what it made and linked.
void call_function(CmakeState& state, const Command& command, const std::vector<std::string>& items,
                   const std::vector<std::uint64_t>& item_lines, DirContext& context);
// An assignment of `name` where the run stands: outside every if block
// the value is known, inside one no more.
void note_known(DirContext& ctx, const std::string& name);
// target_sources and target_include_directories lists.
void add_sources(CmakeState& state, ArgList list, const DirContext& ctx);
void add_includes(CmakeState& state, ArgList list, const DirContext& ctx);
void add_target(CmakeState& state, const std::string& name, ModuleKind kind, const DirContext& context);
void add_link(CmakeState& state, const std::string& target, std::string item, std::uint64_t line,
              const DirContext& context);
void add_target_call(CmakeState& state, const std::string& name, const std::vector<std::string>& items,
                     const std::vector<std::uint64_t>& item_lines, std::set<std::string> keywords,
                     const DirContext& context);

// The item as a path relative to `folder`, the current-folder variables
// read as that folder; nothing for an absolute path or one above the root.
std::optional<std::string> expand_current_dir(std::string_view folder, std::string_view item);

std::optional<std::string> lookup(const Scope& scope, const std::string& name);
std::optional<std::string> set_var(Scope& scope, const std::string& name, std::string value);
void clear_list_dir(Scope& scope);

std::optional<ModuleKind> target_kind(std::string_view command_name);
bool is_target_name(std::string_view text);
std::vector<std::string> link_names(std::string_view item);
bool is_link_keyword(std::string_view text);

// The foreach items of the arguments as written; RANGE and ZIP_LISTS loops
// give none.
std::vector<std::string> foreach_items(const std::vector<std::string>& args, const Scope& scope);

// Runs `body` once per foreach item of the command, the loop variable set to
// the item and put back afterwards; stops when `body` returns false or the
// budget is spent.
template <class Body>
void run_loop(const Command& foreach, Scope& scope, std::uint64_t& budget, Body&& body) {
  if (foreach.args.empty()) return;
  const std::string& var = foreach.args[0];
  for (auto& item : foreach_items({foreach.args.begin() + 1, foreach.args.end()}, scope)) {
    if (!spend(budget)) return;
    auto previous = set_var(scope, var, std::move(item));
    const bool more = body();
    if (previous) {
      set_var(scope, var, std::move(*previous));
    } else {
      scope.values.erase(var);
    }
    if (!more) return;
  }
}
// A single variable, NOT and a variable, or two texts compared with
// STREQUAL; anything else is unknown.
Truth condition(const std::vector<std::string>& args, const Scope& scope);
bool is_true(std::string_view value);

// Where a call runs: the reading's texts, and the folder of the file that
// calls, which a body's relative paths are read from.
struct CallPlace {
  const ReaderInput* input = nullptr;
  std::string folder;
};

CallResult invoke(const FunctionTable& functions, const FunctionDef& definition, std::vector<std::string> args,
                  unsigned depth, const Scope& caller, std::uint64_t& budget, const CallPlace& place);

// file(READ path var) into `scope`, the path read from `folder`.
void read_file(const ReaderInput& input, std::string_view folder, Scope& scope, const Command& c);

// "../" once per part of `folder`, then `path`: `path` seen from `folder`.
std::string relative_to(std::string_view folder, std::string_view path);
std::optional<std::string> find_module(const std::vector<std::string>& entries,
                                       const std::vector<const ModuleFolder*>& fallback, std::string_view folder,
                                       const std::unordered_map<std::string, std::string>& texts,
                                       std::string_view file_name);

// File name -> every path of the state with it, in path order.
using FileNameIndex = std::unordered_map<std::string_view, std::vector<std::string_view>>;
FileNameIndex file_name_index(const ReaderInput& input);
bool is_folder(const ReaderInput& input, std::string_view path);
std::optional<std::string> resolve_source(const ReaderInput& input, const FileNameIndex& index,
                                          std::string_view base, std::string_view arg);
// The source files an argument list names, read from the run's folder.
std::vector<std::string> source_paths(const ReaderInput& input, const FileNameIndex& index, std::string_view folder,
                                      const std::vector<std::string>& args);

// "cmake:" + folder ("." for the root) + "#" + name.
std::string target_id(const CmakeTarget& t);
bool is_foreign_folder(const CmakeState& state, std::string_view folder);
std::size_t shared_depth(std::string_view a, std::string_view b);

// Name -> the targets of that name, in target order.
using TargetIndex = std::unordered_map<std::string, std::vector<const CmakeTarget*>>;
std::optional<std::string> resolve_target(const TargetIndex& index, const CmakeState& state, std::string_view name,
                                          std::string_view folder);

// The whole output step; consumes the state.
Reading build_output(CmakeState state, const ReaderInput& input);

}  // namespace cv::arch::cmake
