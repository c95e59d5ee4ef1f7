/*
 * Tests the rules that compare what build files declare with what code uses, first one at a time
 * and then together through judge. The fixtures give each module one type and add uses between
 * them, and a graph of declared edges decides which uses count as declared, indirect or
 * undeclared. Undeclared uses feed the search for cycles, and declared edges without a use become
 * unused dependencies. The judge tests then compare two states to check statuses, counts, notes
 * and the JSON text.
 */
#include "cv/arch/judge/judge.h"

#include <gtest/gtest.h>

#include "builders.h"

namespace cv::arch::judge {
namespace {

using testing::CodeBuilder;
using testing::graph;
using testing::module;
using testing::type_key;

// One type per module named after it, "type:<m>#<m>.T".
std::string t(const std::string& m) { return type_key(m, m + ".T"); }

// The types are stored in the order of the given modules, so code.types[i] is the type of
// modules[i]; later tests rely on this to alter one of them.
CodeBuilder types_of(const std::vector<std::string>& modules) {
  CodeBuilder b;
  for (const auto& m : modules) b.type(m, m + ".T");
  return b;
}

TEST(UndeclaredUses, DeclaredIndirectAndUndeclared) {
  // b is reachable from a only by way of c, which makes a use of it indirect. No declared path
  // leads from d to f or from a to e, so uses there are undeclared.
  Graph g = graph({module("a"), module("b"), module("c"), module("d"), module("e"), module("f"),
                   module("x", ModuleKind::library, Ecosystem::folders), module("y", ModuleKind::library, Ecosystem::folders)},
                  {{"a", "c"}, {"c", "b"}, {"e", "b"}});
  CodeBuilder b = types_of({"a", "b", "c", "d", "e", "f", "x", "y"});
  b.type("a", "a.Test").test = true;
  b.type("a", "a.Shared");
  for (int i = 0; i < 5; ++i) {
    b.type("d", "d.U" + std::to_string(i));
    b.use(type_key("d", "d.U" + std::to_string(i)), t("f"), UseKind::uses, {How::code}, static_cast<std::uint32_t>(10 + i));
  }
  b.use(t("a"), t("b"));                    // through c: indirect
  b.use(t("a"), t("c"));                    // declared
  b.use(type_key("a", "a.Test"), t("d"));   // test code
  b.use(t("x"), t("y"));                    // folder modules
  b.use(type_key("a", "a.Shared"), t("e")); // undeclared from a
  const Code code = b.done();
  ModuleUses u = undeclared_uses(g, code);
  // The two entries are d to f and a to e. The test type's use of d and the use between the folder
  // modules leave no trace.
  ASSERT_EQ(u.undeclared.size(), 2u);
  EXPECT_EQ(u.undeclared.at({"d", "f"}), (PairUses{5, Place{"d/U0.java", 10, std::nullopt}}));
  EXPECT_EQ(u.undeclared.at({"a", "e"}).uses, 1u);
  ASSERT_EQ(u.indirect.size(), 1u);
  EXPECT_EQ(u.indirect.at({"a", "b"}).via, "c");

  // A file compiled into a and e: e declares b, so the use is declared.
  g.claims["a/T.java"] = {"a", "e"};
  u = undeclared_uses(g, code);
  EXPECT_FALSE(u.indirect.contains({"a", "b"}));
  // Modules whose uses are not judged.
  g.incomplete_modules = {"d"};
  EXPECT_FALSE(undeclared_uses(g, code).undeclared.contains({"d", "f"}));
}

TEST(UndeclaredUses, ReexportsPassDependenciesOn) {
  Graph g = graph({module("a"), module("b"), module("c")}, {{"a", "c"}, {"c", "b"}});
  // The api edge says that c hands b on to whoever depends on c. Without it the same use would be
  // indirect, as in the test above; with it the use counts as declared and appears in neither map.
  g.api_edges = {{"c", "b"}};
  CodeBuilder b = types_of({"a", "b", "c"});
  b.use(t("a"), t("b"));
  const auto u = undeclared_uses(g, b.done());
  EXPECT_TRUE(u.undeclared.empty() && u.indirect.empty());
  // The start is not part of its own result, so a module without dependencies gives an empty set.
  EXPECT_EQ(reachable(declared_links(g), "a"), (std::set<std::string>{"b", "c"}));
  EXPECT_EQ(reachable(declared_links(g), "b"), std::set<std::string>{});
}

TEST(CyclesThroughCode, OnlyCyclesTheCodeCloses) {
  // Declared cycle a <-> b; b uses c undeclared, c declares a: a, b, c is new.
  const Graph g = graph({module("a"), module("b"), module("c"), module("t", ModuleKind::test)},
                        {{"a", "b"}, {"b", "a"}, {"c", "a"}, {"t", "a"}});
  // The use of c by b closes the ring a to b to c to a. The use of t by a would close one with the
  // declared edge from t to a, but t is a test module.
  std::map<ModulePair, PairUses> undeclared = {{{"b", "c"}, {2, Place{"b/x", 1, std::nullopt}}},
                                               {{"a", "t"}, {1, Place{"a/x", 1, std::nullopt}}}};
  const auto cycles = declared_cycles(g, undeclared);
  ASSERT_EQ(cycles.size(), 1u);  // the test module never joins a cycle
  EXPECT_EQ(cycles[0].modules, (std::vector<std::string>{"a", "b", "c"}));
  // Only the undeclared use that closes the cycle is listed, not the declared edges that complete
  // it.
  ASSERT_EQ(cycles[0].uses.size(), 1u);
  EXPECT_EQ(cycles[0].uses[0].first, (ModulePair{"b", "c"}));
  // A declared cycle the code repeats is no finding here.
  EXPECT_TRUE(declared_cycles(g, {{{"a", "b"}, {1, {}}}}).empty());

  const Graph named = graph({module("a", ModuleKind::library, Ecosystem::cargo, "app"), module("b"), module("c")});
  // Built by hand with the modules first and then the uses between them, 2 one way and 1 the
  // other, so that the message shows both the plural and the singular.
  const CodeCycle two{{"a", "b"}, {{{"a", "b"}, {2, {}}}, {{"b", "a"}, {1, {}}}}};
  // The two functions take their lists in opposite order. cycle_through_code gets the present
  // cycles first and the earlier ones second, while resolved_cycles gets the earlier ones first.
  // Swapping them would turn new into resolved.
  const auto kept = cycle_through_code(named, named, {two}, {two});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].status, Status::kept);
  EXPECT_EQ(kept[0].message,
            "app, b depend on each other through code their build files do not declare: app uses b (2 uses); b uses app "
            "(1 use)");
  // This pins just the length of the advice, so a rewording that changes the length fails here.
  EXPECT_EQ(kept[0].fix->size(), 231u);
  const auto gone = resolved_cycles(named, named, {two}, {});
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].message, "app, b no longer depend on each other through their code");
  EXPECT_EQ(cycle_through_code(named, named, {two}, {})[0].status, Status::new_);
}

TEST(UnusedDependencies, TheCases) {
  std::vector<Module> ms = {module("a"),
                            module("b-lib", ModuleKind::library, Ecosystem::cargo, "b-lib", "crates/b-lib"),
                            module("c"),
                            module("d"),
                            module("t", ModuleKind::test),
                            module("empty")};
  // Each edge is one case. a uses c, so that edge is fine; b-lib and d are declared by a and never
  // named by its type; t and empty are there to be passed over.
  Graph g = graph(ms, {{"a", "b-lib"}, {"a", "c"}, {"a", "d"}, {"c", "d"}, {"t", "c"}, {"a", "empty"}});
  // The key is the two ids joined by ">", and the finding takes its place from this entry.
  g.places["a>d"] = Place{"a/Cargo.toml", 9, "d = \"1\""};
  CodeBuilder b = types_of({"a", "b-lib", "c", "d", "t"});
  b.use(t("a"), t("c"));
  b.use(t("c"), t("d"));
  Code code = b.done();
  auto unused = module_uses(g, code);
  // b-lib and d unused; d is reached through c anyway; t is a test module,
  // empty owns no file.
  ASSERT_EQ(unused.size(), 2u);
  // The value is the module through which the dependency is reached anyway, here c because a uses
  // c and c declares d. b-lib is reached through nothing, so its value is empty.
  EXPECT_EQ(unused.at({"a", "d"}), "c");
  EXPECT_EQ(unused.at({"a", "b-lib"}), std::nullopt);
  const Finding via = unused_dependencies(g, g, g, {"a", "d"}, "c", Status::new_);
  EXPECT_EQ(via.message, "a declares d, and its code names nothing of it; it reaches d through c anyway");
  EXPECT_EQ(via.at, g.places.at("a>d"));
  EXPECT_EQ(via.fix, "drop d from what a's build file declares, unless a needs it where its code does not say: plugin "
                     "metadata, data files, a lookup by name at run time");
  EXPECT_EQ(unused_dependencies(g, g, g, {"a", "b-lib"}, std::nullopt, Status::resolved).message,
            "a no longer declares b-lib without using it");

  // A path naming the crate with "_" for "-" counts as a use.
  code.unresolved["a"] = {"B_lib"};
  EXPECT_FALSE(module_uses(g, code).contains({"a", "b-lib"}));
  // A dependency that a passes on to its own dependents has a reason to be declared even if a
  // never names it, so the message is worded differently.
  g.api_edges = {{"a", "d"}};
  EXPECT_EQ(unused_dependencies(g, g, g, {"a", "d"}, std::nullopt, Status::kept).message,
            "a declares d for its dependents too, and its own code names nothing of it");
}

// The names a module's code mentions without resolving them, against a
// dependency's display name and the last part of its folder.
TEST(UnusedDependencies, UnresolvedNamesThatNameTheDependency) {
  // The display name has letters outside ASCII and differs from the folder's last part, core-x, so
  // a match shows which of the two names was found.
  const Graph g = graph({module("a"), module("u", ModuleKind::library, Ecosystem::cargo, "Ünï-Lib", "crates/core-x")},
                        {{"a", "u"}});
  CodeBuilder b = types_of({"a", "u"});
  Code code = b.done();
  // A name matches only as a whole part between separators such as "::", "/", "." or a blank. An
  // underscore does not separate but equals a dash, so ünï_lib.x matches and ünï_lib_x does not.
  // The upper-case rows need case folding beyond ASCII.
  const struct {
    const char* name;
    bool used;
  } cases[] = {
      {"ünï-lib", true},      {"ÜNÏ_LIB::x", true},    {"ünï_lib/x", true}, {"ünï_lib.x", true},
      {"use ünï_lib", true},  {"ünï_library", false},  {"ünï_lib_x", false}, {"core-x", true},
      {"CORE_X.h", true},     {"src/core-x/y", true},  {"core_xy", false},  {"", false},
  };
  for (const auto& c : cases) {
    // Replaces the set on each round, so that no earlier name can make a later case pass. With no
    // resolved uses in the code, the dependency counts as used through this name or not at all.
    code.unresolved["a"] = {c.name};
    EXPECT_EQ(module_uses(g, code).contains({"a", "u"}), !c.used) << c.name;
  }
}

TEST(UnusedDependencies, HeadersReachedThroughOtherHeaders) {
  // app declares lib but includes only a header of mid, which in turn includes lib's header. There
  // are no types here, so the file edges alone decide.
  const Graph g = graph({module("app"), module("mid"), module("lib")}, {{"app", "lib"}});
  Code code;
  code.module_of_file = {{"app/main.cpp", "app"}, {"mid/m.h", "mid"}, {"lib/l.h", "lib"}, {"lib/l.cpp", "lib"}};
  code.file_edges = {{"app/main.cpp", "mid/m.h"}, {"mid/m.h", "lib/l.h"}, {"lib/l.h", "lib/l.cpp"}};
  // The walk follows includes from the module's own files and collects the modules whose headers
  // it meets. lib is among them, so the declared dependency counts as used.
  EXPECT_EQ(headers_reached(code, "app"), (std::set<std::string>{"lib", "mid"}));
  EXPECT_TRUE(module_uses(g, code).empty());
  // Now the chain ends in a source file. Reaching that does not count, so lib falls out of the set
  // and the edge from app to lib becomes unused.
  code.file_edges = {{"app/main.cpp", "mid/m.h"}, {"mid/m.h", "lib/l.cpp"}};  // not a header
  EXPECT_EQ(headers_reached(code, "app"), (std::set<std::string>{"mid"}));
  EXPECT_TRUE(module_uses(g, code).contains({"app", "lib"}));
}

TEST(Judge, IdenticalStatesKeepEverything) {
  const Graph g = graph({module("a", ModuleKind::app), module("b"), module("c")}, {{"a", "c"}});
  CodeBuilder b = types_of({"a", "b", "c"});
  // a and b use each other without declaring it, which gives the cycle. The declared edge from a
  // to c has no use, which gives the unused dependency.
  b.use(t("a"), t("b"));
  b.use(t("b"), t("a"));
  // An enum counts in the total but not among the types that can be abstract, so c shows 0 types,
  // 0 abstract ones and 1 in all.
  b.code.types[2].kind = TypeKind::enum_;
  const Code code = b.done();
  const CodeView v = judge(g, g, code, code);
  EXPECT_EQ(v.new_findings, 0u);
  ASSERT_EQ(v.findings.size(), 2u);
  EXPECT_EQ(v.findings[0].kind, FindingKind::cycle_through_code);
  EXPECT_EQ(v.findings[1].kind, FindingKind::unused_dependency);
  for (const Finding& f : v.findings) EXPECT_EQ(f.status, Status::kept);
  for (const UndeclaredUse& u : v.undeclared) EXPECT_EQ(u.change, Change::same);
  // changed stays empty when none of the module's types differ, instead of holding three zeros.
  for (const ModuleCounts& m : v.modules) EXPECT_FALSE(m.changed) << m.id;
  EXPECT_EQ(v.modules[2], (ModuleCounts{"c", {0, 0, 1}, {0, 0, 1}, std::nullopt}));
  // The overall number takes in the enum too: one type for each of the three modules.
  EXPECT_EQ(v.types_before, 3u);
}

TEST(Judge, ChangesBetweenStates) {
  const Graph before_g = graph({module("a", ModuleKind::app), module("b"), module("c")}, {{"a", "c"}});
  // The later graph drops the declared edge from a to c and adds module n.
  const Graph after_g = graph({module("a", ModuleKind::app), module("b"), module("c"), module("n")}, {});
  CodeBuilder b = types_of({"a", "b", "c"});
  b.use(t("a"), t("b"));
  b.use(t("b"), t("a"));
  const Code before = b.done();
  CodeBuilder b2 = types_of({"a", "b", "c", "n"});
  b2.code.types[0].digest = 5;  // a.T changed
  // b.T becomes abstract while its digest stays the same. That raises b's number of abstract types
  // but does not count as a changed type.
  b2.code.types[1].abstract_ = true;
  b2.type("b", "b.New");
  b2.use(t("a"), t("b"));
  b2.use(t("n"), t("c"));
  const Code after = b2.done();
  const CodeView v = judge(before_g, after_g, before, after);
  // After: cycle a-b gone, unused a>c gone (no longer declared), n uses c undeclared.
  std::vector<std::pair<FindingKind, Status>> kinds;
  for (const Finding& f : v.findings) kinds.emplace_back(f.kind, f.status);
  // The cycle is resolved because b no longer uses a. The undeclared use by n does not appear
  // here; it is reported in the list of undeclared uses instead.
  EXPECT_EQ(kinds, (std::vector<std::pair<FindingKind, Status>>{{FindingKind::cycle_through_code, Status::resolved},
                                                                 {FindingKind::unused_dependency, Status::resolved}}));
  std::vector<std::tuple<std::string, std::string, Change>> undeclared;
  for (const UndeclaredUse& u : v.undeclared) undeclared.emplace_back(u.from, u.to, u.change);
  // The pairs of the later state come first and the removed ones last.
  EXPECT_EQ(undeclared, (std::vector<std::tuple<std::string, std::string, Change>>{
                            {"a", "b", Change::same}, {"n", "c", Change::added}, {"b", "a", Change::removed}}));
  ASSERT_EQ(v.modules.size(), 4u);
  // The three numbers are added, changed and removed types. a has one new digest, and b has gained
  // b.New.
  EXPECT_EQ(v.modules[0].changed, (TypeChanges{0, 1, 0}));
  EXPECT_EQ(v.modules[1].changed, (TypeChanges{1, 0, 0}));
  EXPECT_EQ(v.modules[1].after, (TypeCounts{2, 1, 2}));
  EXPECT_EQ(v.modules[3], (ModuleCounts{"n", {}, {1, 0, 1}, TypeChanges{1, 0, 0}}));
  EXPECT_EQ(v.types_after, 5u);
  const auto j = to_json(v);
  // Lists with nothing in them are left out of the JSON altogether.
  EXPECT_FALSE(j.contains("indirect"));
  EXPECT_FALSE(j.contains("hotspots"));
  EXPECT_EQ(j["undeclared"][1].dump(),
            R"({"from":"n","to":"c","uses":1,"change":"added","at":{"path":"n/T.java","line":1}})");
  EXPECT_EQ(j["modules"][3].dump(),
            R"({"id":"n","before":{"types":0,"abstracts":0,"all":0},"after":{"types":1,"abstracts":0,"all":1},)"
            R"("changed":{"added":1,"changed":0,"removed":0}})");
}

TEST(SeparateParts, TwentyNewTypesThatUseEachOther) {
  const Graph g = graph({module("core", ModuleKind::library, Ecosystem::cargo, "core"), module("net"), module("app")});
  CodeBuilder before;
  before.type("core", "core.Engine");
  before.type("core", "core.Cli");
  before.type("core", "core.Old");
  // Builds the later state: n new types in core chained one to the next, which gives n - 1 uses,
  // plus extra_uses links that skip one type. Engine and Cli use some of the new types, and these
  // in turn use Old and net's Socket, so that each part of the message has something to report.
  const auto build = [&](int n, int extra_uses) {
    CodeBuilder b;
    b.type("core", "core.Engine");
    b.type("core", "core.Cli");
    b.type("core", "core.Old");
    b.type("net", "net.Socket");
    // Starting at 100 keeps the names equally long, so their text order follows i.
    for (int i = 0; i < n; ++i) b.type("core", "core.N" + std::to_string(100 + i));
    const auto n_key = [](int i) { return type_key("core", "core.N" + std::to_string(100 + i)); };
    for (int i = 0; i + 1 < n; ++i) b.use(n_key(i), n_key(i + 1));
    for (int i = 0; i < extra_uses; ++i) b.use(n_key(i + 2), n_key(i));
    for (int i = 0; i < 3; ++i) b.use(type_key("core", "core.Engine"), n_key(i));
    b.use(type_key("core", "core.Cli"), n_key(5));
    b.use(n_key(7), type_key("core", "core.Old"));
    b.use(n_key(8), type_key("net", "net.Socket"));
    return b.done();
  };
  const Code earlier = before.done();
  // 24 types give 23 uses in the chain, and the 8 extra ones make 31. Old is the one older type
  // they use; Engine and Cli are the two that use them.
  const auto found = apart::separate_parts(g, earlier, build(24, 8));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message,
            "24 new types in core use each other (31 uses) and only 1 of its other types; 2 of its other types use them: "
            "Engine, Cli; only the new ones use net");
  EXPECT_EQ(found[0].fix,
            "make them a module of their own that depends on core, and give core abstract types for what Engine, Cli "
            "use of them");
  EXPECT_EQ(found[0].nodes.size(), 24u);
  // N102 is linked to N100, N101, N103 and N104. N103 has four such neighbours as well, but N102
  // comes first.
  EXPECT_EQ(found[0].at->path, "core/N102.java");  // the first with the most neighbours
  EXPECT_TRUE(apart::separate_parts(g, earlier, build(20, 0)).empty());  // a chain: 19 uses for 20 types
  // One extra use makes 20 uses for 20 types, which is enough. The next case has 18 + 8 = 26 uses
  // but only 19 types, which is too few.
  EXPECT_EQ(apart::separate_parts(g, earlier, build(20, 1)).size(), 1u);
  EXPECT_TRUE(apart::separate_parts(g, earlier, build(19, 8)).empty());
  // With no earlier code every type of core is new, so there is no older part to separate them
  // from.
  EXPECT_TRUE(apart::separate_parts(g, Code{}, build(24, 8)).empty());  // a new module
  // A longer list is cut to three names and a count, while three names are given in full.
  EXPECT_EQ(apart::short_list({"A", "B", "C", "D", "E"}), "A, B, C and 2 more");
  EXPECT_EQ(apart::short_list({"A", "B", "C"}), "A, B, C");
}

// A file read only in part after the change, or in both states, is named
// by its path; one read so only before says which state; none, no notes.
TEST(CodeViewNotes, FilesReadOnlyInPartByState) {
  Code before;
  Code after;
  before.cut_short = {"both.c", "old.c"};
  after.cut_short = {"both.c", "new.cpp"};
  // both.c stands in both sets but gets a single note, so four entries give three notes. Empty
  // graphs suffice, since the notes come from the code alone.
  const CodeView v = judge(Graph{}, Graph{}, before, after);
  EXPECT_EQ(v.notes, (std::vector<std::string>{"both.c was read only in part: its reading ran out of time or memory",
                                               "new.cpp was read only in part: its reading ran out of time or memory",
                                               "old.c (before the change) was read only in part: its reading ran out of time or memory"}));
  EXPECT_EQ(to_json(v)["notes"].size(), 3u);
  const CodeView whole = judge(Graph{}, Graph{}, Code{}, Code{});
  EXPECT_TRUE(whole.notes.empty());
  EXPECT_FALSE(to_json(whole).contains("notes"));
}

}  // namespace
}  // namespace cv::arch::judge
