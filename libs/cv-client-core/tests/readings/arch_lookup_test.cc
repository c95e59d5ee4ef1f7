// architecture_find's ranking, filters and fallbacks, and the transitive
// reach of architecture_type, over small hand-made code models.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <tuple>

#include "cv/core/readings/arch_find.h"
#include "cv/core/readings/arch_type.h"

namespace cv::core::testing {
namespace {

using nlohmann::json;
namespace at = cv::core::arch_tools;
using V = std::vector<std::string>;

// Looks names up in hand-made code models and walks from a type to its direct and indirect users.
// Single entries are built in any order, then index sorts them and rebuilds the list of uses by
// target; it must run again after entries are added. The lookup fixture does that before each
// search, so its tests can add types between searches, while the reach test calls it once itself.
// Answers are compared as JSON or reduced to short labels, so their order is checked too.
arch::TypeEntry type(std::string module, std::string file, std::string qualified, std::string word = "struct") {
  arch::TypeEntry t;
  // A nested name keeps just its last part: graph.Core gives the name Core, and a name without a
  // dot is used whole.
  const auto dot = qualified.rfind('.');
  t.name = dot == std::string::npos ? qualified : qualified.substr(dot + 1);
  // Copies module and qualified into the key, so it must come before the moves below empty both
  // strings.
  t.key = "type:" + module + "#" + qualified;
  t.qualified = std::move(qualified);
  t.module = std::move(module);
  t.file = std::move(file);
  t.word = std::move(word);
  t.line = 1;
  return t;
}

// The user comes first and the target second: use(S, T) says that S uses T. The place is the same
// for every entry, as no test here depends on it.
arch::UseEntry use(std::string user, std::string target, arch::UseKind kind = arch::UseKind::uses) {
  arch::UseEntry u;
  u.place = arch::Place{"src/x.rs", 1, std::nullopt};
  u.user = std::move(user);
  u.target = std::move(target);
  u.kind = kind;
  return u;
}

// Sorts what the model keeps sorted and builds its index of users.
void index(arch::Code& code) {
  std::sort(code.types.begin(), code.types.end(), [](auto& a, auto& b) { return a.key < b.key; });
  std::sort(code.named.begin(), code.named.end(), [](auto& a, auto& b) { return a.key < b.key; });
  std::sort(code.uses.begin(), code.uses.end(),
            [](auto& a, auto& b) { return std::tie(a.user, a.target) < std::tie(b.user, b.target); });
  // Stores positions in code.uses, not copies, so uses must be sorted first. If uses holds S to T
  // at 0 and Y to S at 1, the order by target is S, then T, and the list is 1, 0. The users of one
  // target end up side by side. Refilling from 0 makes a repeated call start fresh.
  code.uses_by_target.resize(code.uses.size());
  std::iota(code.uses_by_target.begin(), code.uses_by_target.end(), 0u);
  std::stable_sort(code.uses_by_target.begin(), code.uses_by_target.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::tie(code.uses[a].target, code.uses[a].user) < std::tie(code.uses[b].target, code.uses[b].user);
  });
}

arch::view::ModuleRow row(std::string id, std::string name, std::string dir) {
  arch::view::ModuleRow r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.dir = std::move(dir);
  return r;
}

// Takes the same ids, names and folders as the view's rows, so the graph and the view agree; there
// are no edges.
arch::Graph graph_of(const std::vector<arch::view::ModuleRow>& rows) {
  std::vector<arch::Module> modules;
  for (const auto& r : rows) modules.push_back(arch::Module{r.id, r.name, r.dir, "", r.kind, {}});
  return arch::Graph::make(std::move(modules), {});
}

struct FindTest : ::testing::Test {
  // The names are chosen for a search for "core": Core matches exactly, core-utils begins with it
  // and libcore has it inside.
  std::vector<arch::view::ModuleRow> modules{row("cargo:core", "Core", "libs/core"),
                                             row("cargo:core-utils", "core-utils", "libs/core-utils"),
                                             row("cargo:libcore", "libcore", "x/libcore")};
  // Members are initialised in the order they are declared, so modules has to stand above the
  // graphs built from it.
  arch::Graph before_graph = graph_of(modules), after_graph = graph_of(modules);
  arch::Code before, after;
  json find(json args) {
    // Both models are indexed for every search, since a test may have added entries at either end
    // since the last one.
    index(before);
    index(after);
    auto got = at::find(modules, at::ToolStates{before_graph, before, after_graph, after}, args);
    // An error becomes a JSON string, so a failed comparison prints its text.
    return got ? *got : json("error: " + got.error());
  }
  // Reduces each hit to its "what" and name, so a whole answer can be compared in order. Kind
  // words such as struct or class fold into "type"; a member is told apart by its own "what".
  static V whats(const json& found) {
    V out;
    for (const auto& f : found) {
      // A type's "what" is its kind word.
      const std::string what = f.contains("type") && f["what"] != "member" ? "type" : f["what"].get<std::string>();
      out.push_back(what + " " + f["name"].get<std::string>());
    }
    return out;
  }
};

TEST_F(FindTest, ExactHitsComeFirstThenPrefixesThenInsidesFamilyByFamily) {
  auto core = type("cargo:core", "libs/core/src/lib.rs", "graph.Core");
  core.members = {arch::Member{"core", arch::MemberKind::field, arch::Visibility::public_, 4, false}};
  after.types = {core, type("cargo:libcore", "x/libcore/src/node.rs", "Node", "class"),
                 type("cargo:libcore", "x/libcore/src/node.rs", "Ärger")};
  after.named = {arch::NamedEntry{"file:libs/core-utils/src/core.rs", "libs/core-utils/src/core.rs",
                                  "cargo:core-utils", 0, false}};
  const auto all = find({{"name", "CORE"}});
  // The trailing numbers can be read as a sum: 0 for an exact match, 1 for a prefix, 2 for a match
  // inside, plus 0 for modules and types, 1 for folders, 2 for files and 3 for members. Folder
  // x/libcore is 2 + 1 = 3, and the member core, though exact, is 0 + 3 = 3.
  EXPECT_EQ(whats(all["found"]), (V{"module Core", "type graph.Core",                       // 0
                                    "module core-utils", "folder libs/core",                 // 1
                                    "module libcore", "folder libs/core-utils",              // 2
                                    "file libs/core-utils/src/core.rs", "member graph.Core.core",
                                    "folder x/libcore"}))                                    // 3
      << all.dump();
  EXPECT_EQ(all["end"], "after");
  // The whole answer is equal, so the case of the search word is not echoed when something is
  // found.
  EXPECT_EQ(find({{"name", "core"}}), all);
  EXPECT_EQ(all["found"][1], json({{"file", "libs/core/src/lib.rs"}, {"line", 1}, {"module", "Core"},
                                   {"name", "graph.Core"}, {"type", "type:cargo:core#graph.Core"},
                                   {"what", "struct"}}));
  // "at" puts the module's display name in place of its folder: libs/core-utils/src/core.rs
  // becomes core-utils/src/core.rs. "name" keeps the full path.
  EXPECT_EQ(all["found"][6], json({{"at", "core-utils/src/core.rs"}, {"module", "core-utils"},
                                   {"name", "libs/core-utils/src/core.rs"}, {"what", "file"}}));
  EXPECT_EQ(all["found"][7]["kind"], "field");

  // A kind is either a family such as type, member or folder, or a type's own kind word in any
  // case: CLASS finds Node, while "type" takes structs and classes alike. The module filter
  // compares the whole name, so Core does not let core-utils in.
  struct Case {
    json args;
    V found;
  } cases[] = {
      {{{"name", "core"}, {"kind", "Struct"}}, {"type graph.Core"}},
      {{{"name", "o"}, {"kind", "CLASS"}}, {"type Node"}},
      {{{"name", "o"}, {"kind", "type"}}, {"type graph.Core", "type Node"}},
      {{{"name", "core"}, {"kind", "member"}}, {"member graph.Core.core"}},
      {{{"name", "core"}, {"kind", "folder"}}, {"folder libs/core", "folder libs/core-utils", "folder x/libcore"}},
      // A module narrows to its files, types and members: no module or folder.
      {{{"name", "core"}, {"module", "Core"}}, {"type graph.Core", "member graph.Core.core"}},
      {{{"name", "core"}, {"module", "core-utils"}}, {"file libs/core-utils/src/core.rs"}},
      {{{"name", "ÄRG"}}, {"type Ärger"}},  // any case beyond ASCII too
  };
  for (const auto& c : cases) EXPECT_EQ(whats(find(c.args)["found"]), c.found) << c.args.dump();
  // A file whose module the view does not list is shown under the id.
  after.named.push_back(arch::NamedEntry{"file:top.rs", "top.rs", "cargo:gone", 0, false});
  EXPECT_EQ(find({{"name", "top"}})["found"][0]["at"], "cargo:gone/top.rs");
}

TEST_F(FindTest, FortyHitsAreAListAndMoreAreCut) {
  // Names run from T100 to T139, so all forty begin with "t1" and none equals it.
  for (int i = 0; i < 40; ++i) after.types.push_back(type("cargo:core", "a.rs", "T" + std::to_string(100 + i)));
  auto forty = find({{"name", "t1"}});
  ASSERT_TRUE(forty["found"].is_array()) << forty.dump();
  EXPECT_EQ(forty["found"].size(), 40u);
  // Exactly the searched name and one hit too many: it tests the limit and the ranking at once.
  after.types.push_back(type("cargo:core", "a.rs", "T1"));
  auto more = find({{"name", "t1"}});
  // Past forty, "found" turns from a list into an object. The total still counts the hit that was
  // cut.
  EXPECT_EQ(more["found"]["total"], 41);
  EXPECT_EQ(more["found"]["first"][0]["name"], "T1");  // the exact one first
  EXPECT_EQ(more["found"]["first"].size(), 40u);
}

TEST_F(FindTest, NothingHereLooksAtTheOtherEndThenForTheClosestShorterName) {
  before.types = {type("cargo:core", "libs/core/src/old.rs", "Old")};
  // The long names of 45 and 256 characters are there for the limits on how far and from where a
  // name is shortened.
  after.types = {type("cargo:core", "libs/core/src/mem.rs", "Mem"), type("cargo:core", "a.rs", "Abcd"),
                 type("cargo:core", "a.rs", "Abcdefg"), type("cargo:core", "a.rs", std::string(45, 'q')),
                 type("cargo:core", "a.rs", std::string(256, 'b'))};
  const auto empty = json({{"end", "after"}, {"found", json::array()}});
  // Drops the note so the rest can be compared whole. The answer is taken by value, so the
  // caller's copy keeps its note.
  auto bare = [](json answer) {
    answer.erase("note");
    return answer;
  };

  auto there = find({{"name", "OLD"}});
  EXPECT_EQ(there["found"], json::array());
  EXPECT_EQ(there["nothingNamed"], "OLD");
  EXPECT_EQ(there["thereAtTheOtherEnd"], "before");
  // The before model has no named entries; the file hit comes from the file that the type Old is
  // in.
  EXPECT_EQ(whats(there["foundThere"]), (V{"type Old", "file libs/core/src/old.rs"}));
  EXPECT_EQ(whats(find({{"name", "mem"}, {"end", "before"}})["foundThere"]),
            (V{"type Mem", "file libs/core/src/mem.rs"}));

  // A name is shortened from the end one character at a time. Memory goes through Memor and Memo
  // to Mem, the first with hits. abcdzzzzz stops at abcd, which is both the whole of Abcd and the
  // start of Abcdefg. The 76-character name needs 31 steps to reach its 45 and the 80-character
  // one 35, so just the first stays within 32.
  struct Case {
    std::string name;
    V closest;  // empty: nothing found at all
  } cases[] = {
      {"Memory", {"type Mem", "file libs/core/src/mem.rs"}},
      {"Memx", {"type Mem", "file libs/core/src/mem.rs"}},
      {"Mex", {}},  // three characters try no shorter name
      {"abcdefgzz", {"type Abcdefg"}},  // the longest shorter name that has hits
      {"abcdzzzzz", {"type Abcd", "type Abcdefg"}},
      // The shorter names tried stop after 32: 76 characters reach the
      // 45-character one, 80 do not.
      {std::string(45, 'q') + std::string(31, 'z'), {"type " + std::string(45, 'q')}},
      {std::string(45, 'q') + std::string(35, 'z'), {}},
      // Of a longer name only its first 256 characters are tried.
      {std::string(300, 'b'), {"type " + std::string(256, 'b')}},
      // A shorter name of blanks ends the search.
      {"   zzzz", {}},
  };
  for (const auto& c : cases) {
    auto got = find({{"name", c.name}});
    if (c.closest.empty()) {
      // A search that finds no closer name must answer just as if the fallback had been turned
      // off, note included.
      EXPECT_EQ(got, find({{"name", c.name}, {"closest", false}})) << c.name;
      EXPECT_EQ(bare(got), empty) << c.name << " " << got.dump();
      continue;
    }
    EXPECT_EQ(whats(got["closest"]), c.closest) << c.name << " " << got.dump();
    EXPECT_EQ(got["found"], json::array());
    // The name is echoed as given, uncut even for the 300-character case and in its own case.
    EXPECT_EQ(got["nothingNamed"], c.name);
  }
  // Without fallbacks nothing is looked for elsewhere.
  EXPECT_EQ(bare(find({{"name", "Memory"}, {"closest", false}})), empty);
  // Turning off closest also turns off the look at the other end: Old is in the before model, yet
  // the answer does not mention it.
  EXPECT_EQ(bare(find({{"name", "old"}, {"closest", false}})), empty);
}

TEST(TypeReach, WalksFollowUsesLevelByLevelEachThingOnce) {
  arch::Code code;
  code.types = {type("m", "a.rs", "T"), type("m", "a.rs", "S"), type("m", "a.rs", "X"), type("n", "b.rs", "Y"),
                type("n", "b.rs", "Z")};
  auto probe = type("m", "tests/t.rs", "Probe");
  // The flag marks Probe as a test, not its path, which this walk leaves aside; it is skipped
  // unless the walk asks for tests.
  probe.test = true;
  code.types.push_back(probe);
  code.named = {arch::NamedEntry{"file:c.rs", "c.rs", "o", 0, false}};
  const std::string T = "type:m#T", S = "type:m#S", X = "type:m#X", Y = "type:n#Y", Z = "type:n#Z";
  code.uses = {use(S, T, arch::UseKind::implements),
               use(X, T),
               use("type:m#Probe", T),
               use(Y, S),
               use(Z, Y),
               use(Y, Z),  // a cycle back
               use(T, Z),  // and one to the type itself
               use("file:c.rs", Z),
               use("type:q#Gone", X)};
  index(code);
  using Walk = std::vector<std::pair<std::string_view, std::uint64_t>>;
  // The walk's pairs hold string views, so this key needs a named string that outlives the
  // comparisons.
  const std::string gone = "type:q#Gone";
  // The result is in key order, not by depth. S and X use T directly, Y and Gone follow at 2, Z at
  // 3 and c.rs at 4. Y is met again through Z but keeps its first and smallest depth, and T is not
  // listed although it uses Z.
  EXPECT_EQ(at::walk_users(code, T, 12, false, false),
            (Walk{{"file:c.rs", 4}, {S, 1}, {X, 1}, {Y, 2}, {Z, 3}, {gone, 2}}));
  // The last flag follows just implements, so the walk ends at S.
  EXPECT_EQ(at::walk_users(code, T, 12, false, true), (Walk{{S, 1}}));
  EXPECT_EQ(at::walk_users(code, T, 1, false, false), (Walk{{S, 1}, {X, 1}}));
  // A depth of 0 is treated as 1, so direct users are always shown.
  EXPECT_EQ(at::walk_users(code, T, 0, false, false), at::walk_users(code, T, 1, false, false));
  // With tests let in, Probe appears. The limit of 2 keeps Y and Gone and drops Z and c.rs.
  EXPECT_EQ(at::walk_users(code, T, 2, true, false),
            (Walk{{"type:m#Probe", 1}, {S, 1}, {X, 1}, {Y, 2}, {gone, 2}}));

  const std::vector<arch::view::ModuleRow> modules{row("m", "em", "m"), row("n", "en", "n")};
  const auto summary = at::reach_summary(code, modules, T, at::walk_users(code, T, 12, false, false));
  // Gone is in no list of the model, so its module is unknown and counts under "?". Module o has
  // no row in the view and appears under its id.
  EXPECT_EQ(summary["byModule"], json({{"?", 1}, {"em", 2}, {"en", 2}, {"o", 1}}));
  EXPECT_EQ(summary["count"], 6);
  EXPECT_EQ(summary["types"], 4);
  // What is not a type of the model is counted here, so Gone joins c.rs: 4 types + 2 = 6.
  EXPECT_EQ(summary["files"], 2);
  EXPECT_EQ(summary["otherModules"], 2);  // en and o; not the unknown one
  // Nearest first, each level in the order of ids.
  EXPECT_EQ(summary["first"], json::parse(R"([{"depth":1,"module":"em","name":"S"},{"depth":1,"module":"em",)"
                                          R"("name":"X"},{"depth":2,"module":"en","name":"Y"},{"depth":2,)"
                                          R"("module":null,"name":"type:q#Gone"},{"depth":3,"module":"en",)"
                                          R"("name":"Z"},{"depth":4,"module":"o","name":"c.rs"}])"));
  // An empty walk gives zeros and empty containers, with every key still there.
  EXPECT_EQ(at::reach_summary(code, modules, X, {}),
            json::parse(R"({"byModule":{},"count":0,"files":0,"first":[],"otherModules":0,"types":0})"));
}

}  // namespace
}  // namespace cv::core::testing
