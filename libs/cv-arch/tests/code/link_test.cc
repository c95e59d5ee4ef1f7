/*
 * Builds small sets of facts by hand, runs them through code::read_all and checks which names end
 * up linked to which types and files. A State gathers the module graph and one Facts per path;
 * read() hands them over, and uses() turns the linked uses into short strings that can be compared
 * as a whole. The order in a test matters: the graph and facts must be filled in before read(),
 * because the returned Code reflects what they held at that moment. Some tests also check the file
 * edges, the unresolved imports and the second ordering of the uses by target. The last test
 * starts from source text instead, so that the facts come from code::read_file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "cv/arch/code/read_all.h"
#include "cv/arch/code/read_file.h"

namespace cv::arch {
namespace {

using Texts = std::vector<std::string>;

Module module(std::string id, std::string dir) {
  Module m;
  // The right-hand assignment runs first: name takes the moved string and id is then copied from
  // name, so both hold it. Graph edges refer to modules by this id.
  m.id = m.name = std::move(id);
  m.dir = std::move(dir);
  return m;
}

TypeFact type(std::string name, std::string scope = "", TypeKind kind = TypeKind::class_,
              Visibility v = Visibility::public_) {
  TypeFact t;
  t.name = std::move(name);
  t.scope = std::move(scope);
  t.kind = kind;
  t.visibility = v;
  // The leading 1 comes back in results that have no written supertype to point at: a structural
  // match is reported as implements@1.
  t.span = {1, 20, 0, 0};
  return t;
}

// Interface methods here have true in the last field, while the concrete methods that the tests
// build by hand have false.
Member abstract_method(std::string name) {
  return Member{std::move(name), MemberKind::method, Visibility::public_, 2, true};
}

struct State {
  Graph graph;
  std::map<std::string, std::shared_ptr<Facts>> facts;
  // Makes the Facts on first access. The reference stays valid while other paths are added, since
  // the map holds pointers and the Facts itself does not move; tests keep such references across
  // further at() calls.
  Facts& at(const std::string& path) {
    auto& f = facts[path];
    if (!f) f = std::make_shared<Facts>();
    return *f;
  }
  Code read(std::size_t* progress_calls = nullptr) {
    // Copies the pointers, not the facts, so read() can be called again on the same State, as the
    // thread test does.
    std::map<std::string, SharedFacts> files(facts.begin(), facts.end());
    std::mutex m;
    return code::read_all(graph, files, {}, [&](std::size_t, std::size_t) {
      // The lock keeps the count right even if progress is reported from several threads at once.
      // The mutex lives in this frame and so outlasts the read_all call that uses it.
      std::lock_guard lock(m);
      if (progress_calls) ++*progress_calls;
    });
  }
};

// "user > target kind hows@line" for every use of the model.
Texts uses(const Code& c) {
  Texts out;
  for (const UseEntry& u : c.uses) {
    std::string hows;
    for (How h : u.hows) hows += (hows.empty() ? "" : ",") + std::string(name_of(h));
    // The hows vanish together with their leading space when there are none, as in "inherits@1"; a
    // use without a line prints as @0.
    out.push_back(u.user + " > " + u.target + " " + std::string(name_of(u.kind)) + (hows.empty() ? "" : " " + hows) +
                  "@" + std::to_string(u.place.line.value_or(0)));
  }
  return out;
}

TEST(Link, SupertypesUsesBindingsCallsAndArities) {
  State s;
  s.graph = Graph::make({module("m", "m")}, {});
  s.at("m/Shape.java").types = {type("Shape", "p", TypeKind::interface)};
  TypeFact solid = type("Solid", "p", TypeKind::interface);
  // An interface naming another interface gives "inherits", while the class Circle naming the same
  // Shape gives "implements".
  solid.supers = {Super{"Shape", 1, std::nullopt}};
  s.at("m/Solid.java").types = {solid};
  TypeFact circle = type("Circle", "p");
  circle.supers = {Super{"Shape", 2, std::nullopt}};
  Facts& c = s.at("m/Circle.java");
  c.types = {circle};
  const SharedText by("Circle");
  c.uses = {Use{"Shape", by, 3, How::field}, Use{"Shape", by, 5, How::field}, Use{"Shape", by, 7, How::signature},
            Use{"Missing", by, 8, How::code}};
  c.bindings = {Binding{by, "s", "Shape", How::field, 4}, Binding{by, "t", "Missing", How::field, 4}};
  c.calls = {Call{by, "s", "area"}, Call{by, "s", "area"}};
  // Two arities under one method name, 0 and 1, must come out as a single entry for area. The
  // repeated call above likewise collapses to one pair.
  c.arities = {Arity{"Circle", "area", 0, std::nullopt}, Arity{"Circle", "area", 1, std::nullopt}};
  c.reached = {Reach{by, "area"}};
  const Code code = s.read();
  EXPECT_EQ(uses(code), (Texts{"type:m#p.Circle > type:m#p.Shape implements field,signature@2",
                               "type:m#p.Solid > type:m#p.Shape inherits@1"}));
  const auto& b = code.bindings.at("type:m#p.Circle");
  // ASSERT rather than EXPECT, so that an empty list ends the test here instead of b[0] reading
  // past its end.
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], (BindingEntry{Place{"m/Circle.java", 4, std::nullopt}, "s", "type:m#p.Shape", How::field}));
  EXPECT_EQ(code.calls.at("type:m#p.Circle"), (std::set<std::pair<std::string, std::string>>{{"s", "area"}}));
  EXPECT_EQ(code.arities.at("type:m#p.Circle").at("area"), (ArityEntry{1, std::nullopt, true}));
  EXPECT_EQ(code.reached.at("type:m#p.Circle"), std::set<std::string>{"area"});
  // Used types give file edges; a supertype alone does not.
  EXPECT_EQ(code.file_edges, (FileEdges{{"m/Circle.java", "m/Shape.java"}}));
  // The second order of the uses.
  ASSERT_EQ(code.uses_by("type:m#p.Shape").size(), 2u);
  EXPECT_EQ(code.uses_by("type:m#p.Shape").begin()->user, "type:m#p.Circle");
}

TEST(Link, AcrossModulesOnlyWhatTheDependenciesAndVisibilityAllow) {
  State s;
  // The one edge lets app see lib. There is none to other, which puts Far out of reach although it
  // is public.
  s.graph = Graph::make({module("app", "app"), module("lib", "lib"), module("other", "other")}, {{"app", "lib"}});
  s.at("lib/Store.java").types = {type("Store")};
  s.at("lib/Secret.java").types = {type("Secret", "", TypeKind::class_, Visibility::internal)};
  s.at("lib/List.java").types = {type("List")};
  s.at("other/Far.java").types = {type("Far")};
  s.at("lib/FakeStore.java").types = {type("FakeStore")};
  // The facts of one file can mark another as test code: this list, held by Store.java, is what
  // rules out FakeStore.java.
  s.at("lib/Store.java").test_files = {"lib/FakeStore.java"};
  Facts& main = s.at("app/Main.java");
  // A loose file has an entry of its own, and a use with an empty second field is counted as the
  // file's, hence the user "file:app/Main.java" below.
  main.loose = true;
  // The import claims the simple name List for java.util.List, so lib's own List must not be
  // linked in its place even though app can see it. The import then shows up among app's
  // unresolved names.
  main.imports = {Import{"java.util.List", 1, {}, false}};
  for (const char* n : {"Store", "Secret", "List", "Far", "FakeStore"}) main.uses.push_back(Use{n, {}, 3, How::code});
  const Code code = s.read();
  // Secret is internal, List comes from outside, Far's module is out of
  // reach and FakeStore is test code.
  EXPECT_EQ(uses(code), (Texts{"file:app/Main.java > type:lib#Store uses code@3"}));
  EXPECT_EQ(code.unresolved.at("app"), std::set<std::string>{"java.util.List"});
}

TEST(Link, FileScopedNamesLinkThroughImportsAliasesAndThroughRecords) {
  State s;
  s.graph = Graph::make({module("m", "")}, {});
  s.at("a.py").types = {type("Config")};
  s.at("b.py").loose = true;
  s.at("b.py").uses = {Use{"Config", {}, 1, How::code}};  // no import: no link
  Facts& c = s.at("c.py");
  c.loose = true;
  c.imports = {Import{".a.Config", 1, {Named{"Config", "Config"}}, false}};
  c.uses = {Use{"Config", {}, 2, How::code}};
  s.at("foo.ts").types = {type("Foo")};
  s.at("other.ts").types = {type("Foo")};
  Facts& d = s.at("d.ts");
  d.loose = true;
  // The declared name comes first and the local one second: d.ts says Bar and means the Foo of
  // foo.ts. The Foo in other.ts has the same name but is not imported, so it must not make the
  // link ambiguous.
  d.imports = {Import{"./foo", 1, {Named{"Foo", "Bar"}}, false}};
  d.uses = {Use{"Bar", {}, 2, How::construct}};
  Facts& util = s.at("util.ts");
  util.loose = true;
  util.loose_names = {"fmt"};
  Facts& e = s.at("e.ts");
  e.loose = true;
  e.imports = {Import{"./util", 1, {Named{"fmt", "fmt"}}, false}};
  // The 0 is the position in e.imports of the import the name comes through; names used without
  // one carry std::nullopt there. Since fmt is a loose name and not a type, the link goes to the
  // file util.ts.
  e.through = {Through{{}, 0, "fmt", 4}};
  const Code code = s.read();
  EXPECT_EQ(uses(code), (Texts{"file:c.py > type:a.py#Config uses code@2", "file:d.ts > type:foo.ts#Foo uses construct@2",
                               "file:e.ts > file:util.ts uses code@4"}));
  EXPECT_TRUE(code.file_edges.contains({"e.ts", "util.ts"}));
  EXPECT_FALSE(code.file_edges.contains({"b.py", "a.py"}));
}

// The uses' second order goes by target, then user, however the users'
// names and the targets' interleave; each use is in it once.
TEST(Link, TheUsesByTargetAscendByTargetThenUser) {
  State s;
  s.graph = Graph::make({module("m", "m")}, {});
  const char* targets[] = {"Zeta", "Alpha", "Mid", "Beta"};
  for (const char* t : targets) s.at(std::string("m/") + t + ".java").types = {type(t, "p")};
  // Users whose names sort against the targets' the other way round, each
  // using a different share of them.
  const char* users[] = {"Uz", "Ua", "Um", "Ub", "Uc"};
  for (std::size_t u = 0; u < std::size(users); ++u) {
    Facts& f = s.at(std::string("m/") + users[u] + ".java");
    f.types = {type(users[u], "p")};
    const SharedText by(users[u]);
    // Leaves out 7 of the 20 pairs, so 13 uses remain. Alpha has t = 1 and loses only Um, where u
    // = 2 and 2 + 1 = 3, which gives the four users expected at the end.
    for (std::size_t t = 0; t < std::size(targets); ++t)
      if ((u + t) % 3 != 0) f.uses.push_back(Use{targets[t], by, 3, How::field});
  }
  const Code code = s.read();
  ASSERT_EQ(code.uses_by_target.size(), code.uses.size());
  // Guards against a nearly empty model, for which the loops below would pass without checking
  // much.
  ASSERT_GT(code.uses.size(), 8u);
  // Sorted, the indices must read 0, 1, 2 and so on; with the sizes equal, this proves that no use
  // is missing or listed twice.
  std::vector<std::uint32_t> seen(code.uses_by_target);
  std::sort(seen.begin(), seen.end());
  for (std::uint32_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
  for (std::size_t k = 1; k < code.uses_by_target.size(); ++k) {
    const UseEntry& a = code.uses[code.uses_by_target[k - 1]];
    const UseEntry& b = code.uses[code.uses_by_target[k]];
    // Strictly less, so a target and user pair that occurs twice fails as well as one out of
    // order.
    EXPECT_LT(std::tie(a.target, a.user), std::tie(b.target, b.user)) << k;
  }
  // The lookup by target reads that order: Alpha's users, ascending.
  Texts alpha;
  for (const UseEntry& u : code.uses_by("type:m#p.Alpha")) alpha.push_back(u.user);
  EXPECT_EQ(alpha, (Texts{"type:m#p.Ua", "type:m#p.Ub", "type:m#p.Uc", "type:m#p.Uz"}));
}

// A name used with no import of its own is the one file's, among all the
// file reaches, that declares it; two such files link nothing. Many files
// with many names, so that their index is made in several pieces.
TEST(Link, ANameWithoutItsImportIsTheOnlyReachedFileDeclaringIt) {
  State s;
  s.graph = Graph::make({module("m", "")}, {});
  Facts& e = s.at("e.ts");
  e.loose = true;
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "util" + std::to_string(i);
    Facts& util = s.at(name + ".ts");
    util.loose = true;
    // One name unique to the file, one unique and dotted, and one that all 150 files declare. The
    // name thirds is added to 50 of them, so it is ambiguous without being everywhere.
    util.loose_names = {"fmt" + std::to_string(i), "ns.deep" + std::to_string(i), "shared"};
    if (i % 3 == 0) util.loose_names.push_back("thirds");
    // The list of imported names is empty: the import makes the file reachable but binds none of
    // its names.
    e.imports.push_back(Import{"./" + name, 1, {}, false});
  }
  // Declared by no file the user reaches.
  s.at("far.ts").loose_names = {"faraway"};
  s.at("far.ts").loose = true;
  struct Case {
    const char* name;
    const char* linked;  // the file it links to, or none
  } cases[] = {{"fmt0", "util0.ts"},   {"fmt77", "util77.ts"}, {"fmt149", "util149.ts"}, {"ns.deep42", "util42.ts"},
               {"shared", nullptr},    {"thirds", nullptr},    {"faraway", nullptr},     {"missing", nullptr}};
  std::uint64_t line = 10;
  for (const Case& c : cases) e.through.push_back(Through{{}, std::nullopt, c.name, line++});
  const Code code = s.read();
  Texts expected;
  line = 10;
  for (const Case& c : cases) {
    if (c.linked) expected.push_back("file:e.ts > file:" + std::string(c.linked) + " uses code@" + std::to_string(line));
    // Advances for unlinked cases too, or the expected lines would drift from those given to the
    // Through records.
    ++line;
  }
  // Both sides are sorted as text, because the cases are listed in an order of their own, with
  // util149.ts before util42.ts but after util77.ts.
  std::sort(expected.begin(), expected.end());
  Texts got = uses(code);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

TEST(Link, TiersInOrderAndAmbiguityLinksNothing) {
  State s;
  s.graph = Graph::make({module("m", "")}, {});
  s.at("a.py").types = {type("Util")};
  s.at("b.py").types = {type("Util")};
  // Both imports bind the local name Util, to different files. With two candidates of equal
  // standing c.py gets no link at all, not the first of them, while own.py never gets as far as
  // its imports.
  const std::vector<Import> both = {Import{"a.Util", 1, {Named{"Util", "Util"}}, false},
                                    Import{"b.Util", 2, {Named{"Util", "Util"}}, false}};
  Facts& c = s.at("c.py");
  c.loose = true;
  c.imports = both;
  c.uses = {Use{"Util", {}, 3, How::code}};
  Facts& own = s.at("own.py");  // the same file's Util comes first
  own.loose = true;
  own.types = {type("Util")};
  own.imports = both;
  own.uses = {Use{"Util", {}, 5, How::code}};
  EXPECT_EQ(uses(s.read()), (Texts{"file:own.py > type:own.py#Util uses code@5"}));
}

TEST(Link, StructuralImplementationsWithArities) {
  // Builds a fresh state per call, differing only in how many parameters Shape's Area takes. With
  // 0 it agrees with Circle's Area; with 1 it does not.
  auto run = [](std::uint64_t interface_params) {
    State s;
    s.graph = Graph::make({module("m", "m"), module("far", "far")}, {});
    TypeFact shape = type("Shape", "", TypeKind::interface);
    shape.members = {abstract_method("Area")};
    s.at("m/shape.go").types = {shape};
    s.at("m/shape.go").arities = {Arity{"Shape", "Area", interface_params, std::nullopt}};
    TypeFact circle = type("Circle", "", TypeKind::struct_);
    circle.members = {Member{"Area", MemberKind::method, Visibility::public_, 3, false}};
    s.at("m/circle.go").types = {circle};
    s.at("m/circle.go").arities = {Arity{"Circle", "Area", 0, std::nullopt}};
    // The same Circle in a module with no edge to m: having the right method is not enough, so
    // nothing from far appears in the results.
    s.at("far/square.go").types = {circle};
    // Solid asks for a method Circle lacks; Ball has it and takes Area
    // from the Circle it embeds. Solid, with Area, is a Shape too.
    TypeFact solid = type("Solid", "", TypeKind::interface);
    solid.members = {abstract_method("Area"), abstract_method("Volume")};
    s.at("m/solid.go").types = {solid};
    TypeFact ball = type("Ball", "", TypeKind::struct_);
    // The written supertype keeps its own line, inherits@4. It also hands Area on to Ball, which
    // together with Ball's own Volume satisfies Solid.
    ball.supers = {Super{"Circle", 4, std::nullopt}};
    ball.members = {Member{"Volume", MemberKind::method, Visibility::public_, 5, false}};
    s.at("m/ball.go").types = {ball};
    return uses(s.read());
  };
  EXPECT_EQ(run(0), (Texts{"type:m#Ball > type:m#Circle inherits@4", "type:m#Ball > type:m#Shape implements@1",
                           "type:m#Ball > type:m#Solid implements@1", "type:m#Circle > type:m#Shape implements@1",
                           "type:m#Solid > type:m#Shape implements@1"}));
  // Shape's Area takes one parameter: neither Circle's nor the one Ball
  // takes from it agrees; Solid gives no arities.
  EXPECT_EQ(run(1), (Texts{"type:m#Ball > type:m#Circle inherits@4", "type:m#Ball > type:m#Solid implements@1",
                           "type:m#Solid > type:m#Shape implements@1"}));
}

TEST(Link, LinkingThreadsGiveTheSameModelAndReportProgress) {
  State s;
  s.graph = Graph::make({module("m", "")}, {});
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    s.at("T" + n + ".java").types = {type("T" + n)};
    Facts& f = s.at("U" + n + ".java");
    f.loose = true;
    // U59 wraps round to T0, so 60 files with two distinct targets apiece give exactly 120 uses.
    f.uses = {Use{"T" + n, {}, 1, How::code}, Use{"T" + std::to_string((i + 1) % 60), {}, 2, How::field}};
  }
  std::size_t calls = 0;
  const Code code = s.read(&calls);
  EXPECT_EQ(code.uses.size(), 120u);
  EXPECT_GT(calls, 0u);
  // Chunks taken by whichever thread is free still give the same model.
  for (int run = 0; run < 3; ++run) EXPECT_EQ(s.read(), code);
}

// A TypeScript monorepo read by the real analyser.
TEST(Link, WorkspacePackagesThroughTheAnalysers) {
  Module ui = module("npm:packages/ui", "packages/ui");
  // The import in main.ts uses this package name, not the module's id or folder, so without it
  // "@acme/ui" would match nothing.
  ui.name = "@acme/ui";
  ui.ecosystem = Ecosystem::npm;
  Module app = module("npm:packages/app", "packages/app");
  app.ecosystem = Ecosystem::npm;
  const Graph g = Graph::make({ui, app}, {{"npm:packages/app", "npm:packages/ui"}});
  const std::map<std::string, std::string> sources = {
      {"packages/ui/src/index.ts", "export { Button } from \"./Button\";\n"},
      {"packages/ui/src/Button.tsx",
       "export interface ButtonProps { label: string }\n"
       "export class Button extends React.Component<ButtonProps> { render() { return <button/>; } }\n"},
      {"packages/app/src/main.ts",
       "import { Button as B } from \"@acme/ui\";\nimport * as util from \"./util\";\n"
       "const b = new B();\nutil.format(b);\n"},
      {"packages/app/src/util.ts", "export function format(x: unknown) { return String(x); }\n"}};
  std::map<std::string, SharedFacts> files;
  for (const auto& [path, text] : sources) files.emplace(path, std::make_shared<Facts>(code::read_file(path, text)));
  const Code code = code::read_all(g, files, {});
  // The key holds the file's path and not the module's id, as for the other TypeScript types in
  // these tests.
  ASSERT_NE(code.find_type("type:packages/ui/src/Button.tsx#Button"), nullptr);
  EXPECT_TRUE(code.file_edges.contains({"packages/app/src/main.ts", "packages/app/src/util.ts"}));
  EXPECT_TRUE(code.file_edges.contains({"packages/ui/src/index.ts", "packages/ui/src/Button.tsx"}));
  // The file edge goes to index.ts, which the package import reaches, while the use below is
  // followed through the re-export and the alias B to the class in Button.tsx.
  EXPECT_TRUE(code.file_edges.contains({"packages/app/src/main.ts", "packages/ui/src/index.ts"}));
  const auto used = code.uses_of("file:packages/app/src/main.ts");
  Texts targets;
  for (const UseEntry& u : used) targets.push_back(u.target + " " + std::string(name_of(u.kind)));
  EXPECT_EQ(targets, (Texts{"file:packages/app/src/util.ts uses", "type:packages/ui/src/Button.tsx#Button uses"}));
}

}  // namespace
}  // namespace cv::arch
