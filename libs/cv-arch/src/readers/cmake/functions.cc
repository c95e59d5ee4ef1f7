// User functions and macros, followed far enough to learn which target a
// call makes and what it links: a body runs on a copy of the caller's
// variables, evaluates its simple conditions in three values, and hands a
// CallResult back.
#include <algorithm>
#include <iterator>

#include "cv/arch/readers/cmake/reader.h"

namespace cv::arch::cmake {

namespace {

using SV = std::string_view;

struct Block {
  bool taken = false;
  bool unknown_seen = false;
  Truth state = Truth::unknown;
  // This branch or an earlier one rests on an unread value.
  bool doubtful = false;
};

// A continue() or break() taken inside a loop of the body.
enum class Jump : std::uint8_t { none, next, out };

struct Invocation {
  std::vector<std::string> args;
  unsigned depth = 0;
  unsigned skip_depth = 0;
  bool returned = false;
  Jump jump = Jump::none;
  // How many foreach loops of the body the run is inside.
  unsigned loops = 0;
  std::vector<Block> blocks;
  Scope scope;
  const FunctionTable* functions = nullptr;
  std::uint64_t* budget = nullptr;
  const CallPlace* place = nullptr;
  CallResult result;
};

// A quoted argument passes as one item, an unquoted one as its list items.
std::vector<std::string> call_arguments(const Scope& scope, const Command& c) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    if (c.quoted[i]) {
      out.push_back(expand(scope, c.args[i]));
    } else {
      for (auto& item : expand_list(scope, c.args[i])) out.push_back(std::move(item));
    }
  }
  return out;
}

bool is_call_target(const Invocation& inv, const std::string& name) {
  return (!inv.args.empty() && name == inv.args[0]) || (inv.result.target && name == inv.result.target->first);
}

// Another target a loop of the body made by that name (one per language
// standard), or null.
CallResult* loop_target(Invocation& inv, const std::string& name) {
  for (auto& other : inv.result.others)
    if (other.target && other.target->first == name) return &other;
  return nullptr;
}

void parse_arguments(Invocation& inv, const Command& c) {
  const auto& a = c.args;
  const std::size_t start = !a.empty() && a[0] == "PARSE_ARGV" ? 2 : 0;
  if (start >= a.size()) return;
  const std::string& prefix = a[start];
  std::vector<std::string> groups[3];
  std::set<std::string> all;
  for (std::size_t g = 0; g < 3 && start + 1 + g < a.size(); ++g) {
    groups[g] = expand_list(inv.scope, a[start + 1 + g]);
    all.insert(groups[g].begin(), groups[g].end());
  }
  const auto& args = inv.args;
  for (std::size_t g = 0; g < 3; ++g) {
    for (const auto& kw : groups[g]) {
      std::string value;
      const auto at = std::find(args.begin(), args.end(), kw);
      if (g == 0) {
        value = at != args.end() ? "TRUE" : "FALSE";
      } else if (at != args.end() && kw.find("TEST") == std::string::npos) {
        for (auto it = at + 1; it != args.end() && !all.count(*it); ++it) {
          if (!value.empty() || it != at + 1) value += ';';
          value += *it;
          if (g == 1) break;
        }
      }
      set_var(inv.scope, prefix + "_" + kw, std::move(value));
      inv.result.keywords.insert(kw);
    }
  }
}

void run_body(Invocation& inv, const std::vector<Command>& commands, std::size_t from, std::size_t to);

void nested_call(Invocation& inv, const Command& c) {
  const auto def = inv.functions->find(c.name);
  if (def == inv.functions->end() || inv.depth >= kMaxCallDepth) return;
  const auto items = expand_args(inv.scope, c).first;
  const bool argn = std::any_of(c.args.begin(), c.args.end(),
                                [](const std::string& s) { return s.find("${ARGN}") != std::string::npos; });
  const bool first_ref = !c.args.empty() && c.args[0].find("${") != std::string::npos;
  if (!argn && !first_ref && !(!items.empty() && is_call_target(inv, items[0]))) return;
  if (!spend(*inv.budget)) return;
  CallResult inner =
      invoke(*inv.functions, def->second, call_arguments(inv.scope, c), inv.depth + 1, inv.scope, *inv.budget,
             *inv.place);
  for (auto& [name, value] : inner.parent_sets) set_var(inv.scope, name, std::move(value));
  if (argn) inv.result.keywords.insert(inner.keywords.begin(), inner.keywords.end());
  for (auto& other : inner.others) inv.result.others.push_back(std::move(other));
  if (first_ref && !inv.result.target) {
    inv.result.target = inner.target;
    inv.result.target_items = std::move(inner.target_items);
  }
  if (!items.empty() && is_call_target(inv, items[0])) {
    if (inner.linked) inv.result.linked = true;
    for (auto& l : inner.link_items) inv.result.link_items.push_back(std::move(l));
    for (auto& i : inner.include_items) inv.result.include_items.push_back(std::move(i));
  } else if (inv.loops > 0 && inner.target && !is_call_target(inv, inner.target->first)) {
    // Another target, made by a call the body repeats once per item of a
    // loop: kept with what that call gave it.
    CallResult other;
    other.target = std::move(inner.target);
    other.target_items = std::move(inner.target_items);
    other.linked = inner.linked;
    other.link_items = std::move(inner.link_items);
    other.include_items = std::move(inner.include_items);
    inv.result.others.push_back(std::move(other));
  }
}

void body_command(Invocation& inv, const Command& c, bool unknown) {
  auto& r = inv.result;
  if (is_assignment(c.name)) {
    assign(inv.scope, c, unknown);
    if (std::find(c.args.begin(), c.args.end(), "PARENT_SCOPE") == c.args.end()) return;
    if (const auto a = assignment(inv.scope, c); a && !unknown) {
      std::string name = expand(inv.scope, a->name);
      const auto it = inv.scope.values.find(name);
      r.parent_sets.emplace_back(std::move(name), it == inv.scope.values.end() ? std::string() : it->second);
    }
  } else if (c.name == "file") {
    read_file(*inv.place->input, inv.place->folder, inv.scope, c);
  } else if (c.name == "target_include_directories" || c.name == "target_link_libraries") {
    const auto items = expand_args(inv.scope, c).first;
    if (items.empty()) return;
    CallResult* t = is_call_target(inv, items[0]) ? &r : loop_target(inv, items[0]);
    if (!t) return;
    t->linked = true;
    if (c.name == "target_include_directories") {
      t->include_items.emplace_back("PUBLIC");
      t->include_items.insert(t->include_items.end(), items.begin() + 1, items.end());
      return;
    }
    for (std::size_t i = 1; i < items.size(); ++i) {
      for (auto& name : link_names(items[i])) {
        if (name.find("${") == std::string::npos) t->link_items.push_back(std::move(name));
      }
    }
  } else if (c.name == "target_sources") {
    // A helper that makes its target empty and gives it sources afterwards
    // (leveldb's leveldb_test: add_executable("${name}" ""), then
    // target_sources("${name}" PRIVATE util/testutil.cc "${test_file}")).
    auto items = call_arguments(inv.scope, c);
    if (items.empty()) return;
    CallResult* t = r.target && items[0] == r.target->first ? &r : loop_target(inv, items[0]);
    if (!t) return;
    t->target_items.insert(t->target_items.end(), std::make_move_iterator(items.begin() + 1),
                           std::make_move_iterator(items.end()));
  } else if (c.name == "cmake_parse_arguments") {
    parse_arguments(inv, c);
  } else if (const auto kind = target_kind(c.name)) {
    if (c.args.empty()) return;
    // A name set apart in branches whose condition is not known holds each
    // branch's value: the last is the one that stands, as a file's own
    // branches leave it.
    std::string name = expand(inv.scope, c.args[0]);
    if (const auto semi = name.rfind(';'); semi != std::string::npos) name.erase(0, semi + 1);
    if (std::any_of(c.args.begin() + 1, c.args.end(),
                    [](const std::string& s) { return s == "ALIAS" || s == "IMPORTED"; }) ||
        !is_target_name(name)) {
      return;
    }
    // A target the body's loop makes again under another name (one per
    // language standard) is a target of its own, with what the body gives it.
    CallResult* made = nullptr;
    if (c.args[0].find("${") == std::string::npos) {
      r.made_targets.emplace_back(name, *kind);
    } else if (!r.target) {
      made = &r;
    } else if (inv.loops > 0 && name != r.target->first && !loop_target(inv, name)) {
      made = &r.others.emplace_back();
    }
    if (made) {
      made->target.emplace(name, *kind);
      made->target_items = call_arguments(inv.scope, c);
      const std::size_t named = c.quoted[0] ? 1 : std::max<std::size_t>(1, expand_list(inv.scope, c.args[0]).size());
      made->target_items.erase(made->target_items.begin(),
                               made->target_items.begin() + std::min(named, made->target_items.size()));
    }
  } else {
    nested_call(inv, c);
  }
}

void update_blocks(Invocation& inv, const Command& c) {
  auto& blocks = inv.blocks;
  const bool unread = mentions(inv.scope.unread, c.args, true);
  if (c.name == "if") {
    const Truth t = condition(c.args, inv.scope);
    blocks.push_back({t == Truth::yes, t == Truth::unknown, t, unread});
    return;
  }
  if (blocks.empty()) return;
  Block& top = blocks.back();
  top.doubtful = top.doubtful || unread;
  if (c.name == "elseif") {
    const Truth t = condition(c.args, inv.scope);
    if (top.taken) {
      top.state = Truth::no;
    } else {
      top.taken = t == Truth::yes;
      top.unknown_seen = top.unknown_seen || t == Truth::unknown;
      top.state = t;
    }
  } else if (c.name == "else") {
    top.state = top.taken ? Truth::no : (top.unknown_seen ? Truth::unknown : Truth::yes);
  } else {
    blocks.pop_back();
  }
}

void run_body(Invocation& inv, const std::vector<Command>& commands, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && !inv.returned && inv.jump == Jump::none; ++i) {
    if (!spend(*inv.budget)) return;
    const Command& c = commands[i];
    if (c.name == "function" || c.name == "macro") {
      ++inv.skip_depth;
      continue;
    }
    if (c.name == "endfunction" || c.name == "endmacro") {
      if (inv.skip_depth > 0) --inv.skip_depth;
      continue;
    }
    if (inv.skip_depth > 0) continue;
    if (c.name == "if" || c.name == "elseif" || c.name == "else" || c.name == "endif") {
      update_blocks(inv, c);
      continue;
    }
    bool unknown = false;
    bool passed_over = false;
    bool doubtful = false;
    for (const auto& b : inv.blocks) {
      if (b.state == Truth::no) passed_over = true;
      if (b.state == Truth::unknown) unknown = true;
      if (b.doubtful) doubtful = true;
    }
    if (passed_over) continue;
    // A jump whose condition is not known runs both ways, the rest of the
    // body with it, unless an unread text decides: then the rest is what
    // may not happen, and is left out, as is a target made under it.
    const bool jumps = !unknown || doubtful;
    if (c.name == "return") {
      if (jumps) inv.returned = true;
      continue;
    }
    if (c.name == "continue" || c.name == "break") {
      if (jumps && inv.loops > 0) inv.jump = c.name == "break" ? Jump::out : Jump::next;
      continue;
    }
    if (doubtful && (target_kind(c.name) || inv.functions->count(c.name))) continue;
    if (c.name == "foreach") {
      const auto end = std::min(foreach_end(commands, i), to);
      ++inv.loops;
      const std::size_t open = inv.blocks.size();
      run_loop(c, inv.scope, *inv.budget, [&] {
        run_body(inv, commands, i + 1, end);
        // A jump leaves the item's if blocks unclosed.
        inv.blocks.resize(open);
        const bool out = inv.jump == Jump::out;
        inv.jump = Jump::none;
        return !inv.returned && !out;
      });
      --inv.loops;
      i = end;
      continue;
    }
    body_command(inv, c, unknown);
  }
}

// The line of the call's item that names `link`: the first item itself, else
// the first later one not written after a condition word.
std::uint64_t link_line(const std::string& link, const std::vector<std::string>& items,
                        const std::vector<std::uint64_t>& lines, std::uint64_t command_line) {
  if (!items.empty() && items[0] == link) return lines[0];
  std::optional<std::uint64_t> first;
  for (std::size_t j = 1; j < items.size(); ++j) {
    if (items[j] != link) continue;
    const auto& before = items[j - 1];
    if (before != "OR" && before != "NOT" && before != "AND" && before != "TARGET" && before != "DEFINED") {
      return lines[j];
    }
    if (!first) first = lines[j];
  }
  return first.value_or(command_line);
}

// The targets that calls inside a call's body made besides its own (a loop
// that calls a helper per test): their links and sources stand at the
// call's line.
void add_others(CmakeState& state, const Command& c, CallResult& r, DirContext& ctx) {
  for (auto& other : r.others) {
    const std::string name = other.target->first;
    add_target(state, name, c.name.find("test") != std::string::npos ? ModuleKind::test : other.target->second, ctx);
    for (auto& link : other.link_items) add_link(state, name, std::move(link), c.line, ctx);
    if (!other.include_items.empty()) add_includes(state, {name, ctx.folder, std::move(other.include_items)}, ctx);
    std::vector<std::string> made{name};
    for (auto& item : other.target_items) made.push_back(std::move(item));
    add_target_call(state, name, made, std::vector<std::uint64_t>(made.size(), c.line), {}, ctx);
  }
}

}  // namespace

CallResult invoke(const FunctionTable& functions, const FunctionDef& definition, std::vector<std::string> args,
                  unsigned depth, const Scope& caller, std::uint64_t& budget, const CallPlace& place) {
  Invocation inv;
  inv.place = &place;
  inv.depth = depth;
  inv.scope = caller;
  inv.functions = &functions;
  inv.budget = &budget;
  for (std::size_t p = 0; p < definition.params.size(); ++p) {
    set_var(inv.scope, definition.params[p], p < args.size() ? args[p] : std::string());
  }
  std::string argn;
  for (std::size_t i = 0; i < args.size(); ++i) {
    set_var(inv.scope, "ARGV" + std::to_string(i), args[i]);
    if (i >= definition.params.size()) {
      if (!argn.empty() || i > definition.params.size()) argn += ';';
      argn += args[i];
    }
  }
  set_var(inv.scope, "ARGN", std::move(argn));
  inv.args = std::move(args);
  run_body(inv, definition.body, 0, definition.body.size());
  return std::move(inv.result);
}

void call_function(CmakeState& state, const Command& c, const std::vector<std::string>& items,
                   const std::vector<std::uint64_t>& item_lines, DirContext& ctx) {
  const auto def = state.functions.find(c.name);
  if (def == state.functions.end()) return;
  const CallPlace place{state.input, ctx.folder};
  CallResult r =
      invoke(state.functions, def->second, call_arguments(ctx.scope, c), 0, ctx.scope, state.budget, place);
  if (std::none_of(ctx.blocks.begin(), ctx.blocks.end(), [](const FileBlock& b) { return b.test; })) {
    for (auto& [name, value] : r.parent_sets) {
      note_known(ctx, name);
      set_var(ctx.scope, name, std::move(value));
    }
  }
  for (const auto& [name, kind] : r.made_targets) add_target(state, name, kind, ctx);
  std::string target;
  if (r.target) {
    target = r.target->first;
    add_target(state, target, c.name.find("test") != std::string::npos ? ModuleKind::test : r.target->second, ctx);
  } else if (r.linked && !items.empty()) {
    target = items[0];
  } else {
    add_others(state, c, r, ctx);
    return;
  }
  for (auto& link : r.link_items) {
    const auto line = link_line(link, items, item_lines, c.line);
    add_link(state, target, std::move(link), line, ctx);
  }
  if (!r.include_items.empty()) add_includes(state, {target, ctx.folder, std::move(r.include_items)}, ctx);
  add_target_call(state, target, items, item_lines, std::move(r.keywords), ctx);
  if (r.target && !r.target_items.empty()) {
    // The sources the body itself names, at the line of the call; those the
    // call hands on after the target's name are its own already (a first
    // argument the body makes the name from, as in leveldb_test("db/c_test.c"),
    // is not handed on).
    std::vector<std::string> made{target};
    const auto handed = items.empty() ? items.begin() : items.begin() + 1;
    for (auto& item : r.target_items)
      if (std::find(handed, items.end(), item) == items.end()) made.push_back(std::move(item));
    if (made.size() > 1) add_target_call(state, target, made, std::vector<std::uint64_t>(made.size(), c.line), {}, ctx);
  }
  add_others(state, c, r, ctx);
}

}  // namespace cv::arch::cmake
