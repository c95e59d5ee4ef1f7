/*
 * Checks how code::read_all turns facts per file into one model: which module owns a file, how
 * parts of a type merge, what counts as test code and who owns a function. Small builders make
 * modules, types and facts, which go into a path map and through read_all, and keys() lists the
 * resulting entries. Further tests call the import resolution steps directly over a Context, where
 * targets must be resolved before re-exports can be followed. The lookups of Code are tried on a
 * model filled in by hand. The last test reads 600 generated Java files with and without
 * parallelism and expects equal models.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <memory>

#include "cv/arch/code/read_all.h"
#include "cv/arch/code/read_file.h"

namespace cv::arch {
namespace {

using Texts = std::vector<std::string>;
using Files = std::map<std::string, SharedFacts>;

Module module(std::string id, std::string dir, ModuleKind kind = ModuleKind::library,
              Ecosystem e = Ecosystem::folders, std::string name = "") {
  Module m;
  m.id = std::move(id);
  // Reads m.id and not id, which has already been moved from. Without a name of its own a module
  // is called by its id.
  m.name = name.empty() ? m.id : std::move(name);
  m.dir = std::move(dir);
  m.kind = kind;
  m.ecosystem = e;
  return m;
}

TypeFact type(std::string name, std::uint64_t line, std::uint64_t end, std::vector<Member> members = {},
              Visibility v = Visibility::public_, std::string scope = "") {
  TypeFact t;
  t.name = std::move(name);
  t.scope = std::move(scope);
  t.span.line = line;
  t.span.end_line = end;
  t.members = std::move(members);
  t.visibility = v;
  t.word = Word::of_static("class");
  return t;
}

Member method(std::string name) { return Member{std::move(name), MemberKind::method, Visibility::public_, 1, false}; }

SharedFacts facts(std::vector<TypeFact> types, bool loose = false) {
  // Made as a non-const Facts, which is what allows the tests below to cast the const away and
  // fill in further fields; writing to an object created const would be undefined. They do so
  // before read_all sees the facts.
  auto f = std::make_shared<Facts>();
  f->types = std::move(types);
  f->loose = loose;
  // One digest per type, in step with types: the first gets 100, the second 101.
  for (std::size_t i = 0; i < f->types.size(); ++i) f->digests.push_back(100 + i);
  f->outside = 7;
  return f;
}

// Types come first and file entries after them, each group in the model's own order, so the
// expected lists also check that order.
Texts keys(const Code& c) {
  Texts out;
  for (const TypeEntry& t : c.types) out.push_back(t.key);
  for (const NamedEntry& n : c.named) out.push_back(n.key);
  return out;
}

TEST(ReadAll, AnEmptyStateGivesAnEmptyModel) {
  bool called = false;
  const Code c = code::read_all(Graph{}, {}, {}, [&](std::size_t, std::size_t) { called = true; });
  EXPECT_EQ(c, Code{});
  EXPECT_FALSE(called);
}

TEST(ReadAll, FilesBelongToTheModuleOfTheirFamily) {
  const Graph g = Graph::make({module("cargo:.", "", ModuleKind::library, Ecosystem::cargo),
                               module("folders:web", "web")},
                              {});
  const Files files = {{"src/lib.rs", facts({type("Foo", 1, 2)})},
                       {"tools/gen.py", facts({type("Gen", 1, 2)})},  // Python inside a cargo module
                       {"web/a.ts", facts({}, true)},
                       {"web/notes.txt", facts({})}};
  const Code c = code::read_all(g, files, {});
  // gen.py lies under the cargo module's folder and notes.txt under web, yet neither gets a
  // module. Without one, the type Gen is missing from the keys too.
  EXPECT_EQ(c.module_of_file, (std::map<std::string, std::string>{{"src/lib.rs", "cargo:."}, {"web/a.ts", "folders:web"}}));
  EXPECT_EQ(keys(c), (Texts{"type:src/lib.rs#Foo", "file:web/a.ts"}));
  // A module that owns files has an entry even when nothing is unresolved: an empty set, not an
  // absent key.
  EXPECT_EQ(c.unresolved, (std::map<std::string, std::set<std::string>>{{"cargo:.", {}}, {"folders:web", {}}}));
}

// The member names of thousands of types, made in parts on several
// threads: each type with members has its own names, none is lost.
TEST(ReadAll, MemberNamesOfManyTypes) {
  const Graph g = Graph::make({module("m", "")}, {});
  std::vector<TypeFact> types;
  std::map<std::string, std::map<std::string, std::string>> want;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "T" + std::to_string(i);
    // Every seventh type, 429 of the 3000, has no members and must have no entry in member_names,
    // not even an empty one. The others share the name run and have one name unique to them, so a
    // mix-up between types would show.
    if (i % 7 == 0) {
      types.push_back(type(name, 1, 2));
      continue;
    }
    types.push_back(type(name, 1, 2, {method("run"), method("m" + std::to_string(i))}));
    want["type:m#" + name] = {{"run", "run"}, {"m" + std::to_string(i), "m" + std::to_string(i)}};
  }
  const Code c = code::read_all(g, {{"a.cs", facts(std::move(types))}}, {});
  ASSERT_EQ(c.types.size(), 3000u);
  EXPECT_EQ(c.member_names, want);
}

TEST(ReadAll, PartsOfATypeMergeUnderOneKey) {
  const Graph g = Graph::make({module("m", "")}, {});
  // Puts the same two parts of Order in two files of the caller's choice, so that only the file
  // names decide which part is the primary one.
  auto run = [&](const char* first, const char* second) {
    const Files files = {{first, facts({type("Order", 3, 9, {method("b"), method("a")})})},
                         {second, facts({type("Order", 5, 8, {method("a"), method("c")})})}};
    return code::read_all(g, files, {});
  };
  const Code c = run("A.cs", "B.cs");
  ASSERT_EQ(c.types.size(), 1u);
  const TypeEntry& t = c.types[0];
  EXPECT_EQ(t.key, "type:m#Order");
  EXPECT_EQ(t.file, "A.cs");
  EXPECT_EQ(t.line, 3u);
  Texts members;
  for (const Member& m : t.members) members.push_back(m.name);
  // The parts list b, a and a, c: the result is sorted and holds the shared a once.
  EXPECT_EQ(members, (Texts{"a", "b", "c"}));
  // Members added from another file of the module are sorted in too.
  auto added = std::make_shared<Facts>();
  // The facts of b.go declare no type; they only add methods to the Order declared in a.go.
  added->additions = {Addition{"Order", {}, {method("c"), method("a")}, {}}};
  const Code extended = code::read_all(g, {{"a.go", facts({type("Order", 3, 9, {method("d"), method("b")})})},
                                           {"b.go", added}}, {});
  ASSERT_EQ(extended.types.size(), 1u);
  members.clear();
  for (const Member& m : extended.types[0].members) members.push_back(m.name);
  EXPECT_EQ(members, (Texts{"a", "b", "c", "d"}));
  EXPECT_EQ(extended.member_names, (decltype(extended.member_names){
                                       {"type:m#Order", {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}}}}));
  // A C++ class's destructor is among its member names.
  const std::string header = "class Shape {\n public:\n  virtual ~Shape();\n  virtual double area() const = 0;\n};\n";
  const Code cpp = code::read_all(g, {{"shape.h", std::make_shared<const Facts>(code::read_file("shape.h", header))}}, {});
  ASSERT_EQ(cpp.member_names.size(), 1u);
  EXPECT_EQ(cpp.member_names.begin()->second,
            (std::map<std::string, std::string>{{"area", "area"}, {"~Shape", "~Shape"}}));
  // The wrapping sum of both parts' digests.
  const Code a_only = code::read_all(g, {{"A.cs", facts({type("Order", 3, 9)})}}, {});
  const Code b_only = code::read_all(g, {{"B.cs", facts({type("Order", 5, 8)})}}, {});
  EXPECT_EQ(t.digest, a_only.types[0].digest + b_only.types[0].digest);
  // A part in the file named after the type becomes the primary one.
  EXPECT_EQ(run("Order.Extra.cs", "Order.cs").types[0].file, "Order.cs");
  // Both files are named after the type here, and Order.cs, the first in path order, stays the
  // primary one.
  EXPECT_EQ(run("Order.cs", "Zed/Order.cs").types[0].file, "Order.cs");
  // Private types and file-scoped languages are keyed by their file.
  const Code priv = code::read_all(g, {{"a/Util.java", facts({type("Util", 1, 2, {}, Visibility::private_)})},
                                       {"b/Util.java", facts({type("Util", 1, 2, {}, Visibility::private_)})},
                                       {"a.py", facts({type("C", 1, 2)})},
                                       {"b.py", facts({type("C", 1, 2)})}},
                                   {});
  // Keys ascend byte by byte, which puts a.py before a/Util.java: the dot is 46 and the slash 47.
  // Had the two Util or the two C been keyed by module, they would have merged into one entry.
  EXPECT_EQ(keys(priv), (Texts{"type:a.py#C", "type:a/Util.java#Util", "type:b.py#C", "type:b/Util.java#Util"}));
}

TEST(ReadAll, CompanionsGiveTheirCodeToTheHeader) {
  const Graph g = Graph::make({module("m", "")}, {});
  // Both files have loose code, but the model gets a single entry under the header's key; foo.cpp
  // has none of its own.
  const Code c = code::read_all(g, {{"foo.cpp", facts({}, true)}, {"foo.h", facts({}, true)}}, {});
  EXPECT_EQ(c.companions, (std::map<std::string, std::string>{{"foo.cpp", "foo.h"}}));
  ASSERT_EQ(c.named.size(), 1u);
  EXPECT_EQ(c.named[0].key, "file:foo.h");
  const Code alone = code::read_all(g, {{"foo.h", facts({}, true)}}, {});
  const Code impl = code::read_all(g, {{"bar.cpp", facts({}, true)}}, {});
  // foo.cpp's digest is its own part digest: the same path and outside fact.
  EXPECT_NE(c.named[0].digest, alone.named[0].digest);
  // A header with one top-level class (and a nested one) takes the code.
  TypeFact foo = type("Foo", 1, 9);
  // The scope "Foo" makes Bar a nested type, so Foo is still the header's only top-level one and
  // can take in the loose code of foo.cpp.
  TypeFact bar = type("Bar", 2, 4, {}, Visibility::public_, "Foo");
  const Code typed = code::read_all(g, {{"foo.cpp", facts({}, true)}, {"foo.h", facts({foo, bar})}}, {});
  EXPECT_TRUE(typed.named.empty());
  // ...and its digest with it.
  const Code header_only = code::read_all(g, {{"foo.h", facts({foo, bar})}}, {});
  // Both lookups must succeed before the next line follows the pointers.
  ASSERT_TRUE(typed.find_type("type:m#Foo") && header_only.find_type("type:m#Foo"));
  EXPECT_NE(typed.find_type("type:m#Foo")->digest, header_only.find_type("type:m#Foo")->digest);
  // With two top-level types there is no single one to take the code, so foo.cpp keeps an entry of
  // its own.
  const Code two = code::read_all(g, {{"foo.cpp", facts({}, true)}, {"foo.h", facts({foo, type("Other", 10, 12)})}}, {});
  EXPECT_EQ(keys(two), (Texts{"type:m#Foo", "type:m#Other", "file:foo.cpp"}));
  EXPECT_EQ(impl.named.size(), 1u);
}

TEST(ReadAll, TestDecisions) {
  const Graph g = Graph::make({module("proj", "proj"), module("tests", "t", ModuleKind::test)}, {});
  auto declared = facts({});
  // Test code can be declared from elsewhere: the facts of decl.py name helper.py, whose own path
  // says nothing of tests.
  std::const_pointer_cast<Facts>(declared)->test_files = {"proj/lib/helper.py"};
  // In proj/test no file has a test name, so tools.py stays ordinary code. In proj/test2/test the
  // name test_a.py makes b.py beside it test code as well. The demo counts by its examples folder,
  // and t/check.py because its module is of the test kind.
  const Files files = {{"proj/test/tools.py", facts({type("T", 1, 2)})},   // a test folder without test names
                       {"proj/test2/test/test_a.py", facts({})},            // one with a test name
                       {"proj/test2/test/b.py", facts({})},
                       {"proj/examples/demo.py", facts({})},
                       {"proj/lib/helper.py", facts({})},
                       {"proj/lib/decl.py", declared},
                       {"t/check.py", facts({})}};
  const Code c = code::read_all(g, files, {});
  EXPECT_EQ(c.test_files, (std::set<std::string>{"proj/examples/demo.py", "proj/lib/helper.py",
                                                  "proj/test2/test/b.py", "proj/test2/test/test_a.py", "t/check.py"}));
  EXPECT_FALSE(c.types[0].test);
}

TEST(ReadAll, ExportMacrosChooseTheOwningModule) {
  const Graph g = Graph::make({module("app", "app"), module("lib", "lib", ModuleKind::library, Ecosystem::cmake, "foo-bar")}, {});
  auto widget = facts({type("Widget", 1, 2)});
  // FOO_BAR_EXPORT agrees with the module name foo-bar once case, separators and the ending are
  // set aside, so Widget is filed under lib although its header lies in app.
  std::const_pointer_cast<Facts>(widget)->exporters = {{"Widget", "FOO_BAR_EXPORT"}};
  EXPECT_EQ(code::read_all(g, {{"app/w.h", widget}}, {}).types[0].key, "type:lib#Widget");
  auto declares = facts({});
  // Now a file of app declares a macro with the same stem, FOOBAR against FOO_BAR. That outweighs
  // the match with lib's name, and Widget stays in app.
  std::const_pointer_cast<Facts>(declares)->export_macros = {"FOOBAR_API"};
  EXPECT_EQ(code::read_all(g, {{"app/w.h", widget}, {"app/x.h", declares}}, {}).types[0].key, "type:app#Widget");
}

TEST(ReadAll, UnresolvedImportsAndFunctionOwners) {
  const Graph g = Graph::make({module("web", "web")}, {});
  auto main = facts({type("Outer", 1, 40), type("Inner", 5, 20, {}, Visibility::public_, "Outer")}, true);
  Facts& m = *std::const_pointer_cast<Facts>(main);
  m.imports = {Import{"./util", 1, {}, false}, Import{"react", 2, {}, false}};
  m.paths = {"assets/logo.png"};
  for (std::uint64_t line : {10, 30, 50}) m.functions.push_back(FunctionFact{"f", line, line + 1, 1, 0});
  auto util = facts({});
  std::const_pointer_cast<Facts>(util)->imports = {Import{"react", 1, {}, false}};
  const Code c = code::read_all(g, {{"web/main.ts", main}, {"web/util.ts", util}}, {});
  // "./util" is absent because it resolves to web/util.ts. Both files import react, which is
  // listed once, and a path that matches no file is reported along with the imports.
  EXPECT_EQ(c.unresolved.at("web"), (std::set<std::string>{"assets/logo.png", "react"}));
  const auto& fns = c.functions.at("web/main.ts");
  ASSERT_EQ(fns.size(), 3u);
  EXPECT_EQ(fns[0].owner, std::optional<std::string>("type:web/main.ts#Outer.Inner"));
  EXPECT_EQ(fns[1].owner, std::optional<std::string>("type:web/main.ts#Outer"));
  EXPECT_EQ(fns[2].owner, std::optional<std::string>("file:web/main.ts"));
}

// A context over a path list whose facts hold the given imports.
struct Context {
  std::map<std::string, SharedFacts> files;
  resolve::ResolutionContext ctx;
  explicit Context(std::map<std::string, std::vector<Import>> imports,
                   std::map<std::string, std::vector<TypeFact>> types = {}) {
    std::vector<std::string> paths;
    for (auto& [path, list] : imports) {
      auto f = std::make_shared<Facts>();
      f->imports = std::move(list);
      if (auto t = types.find(path); t != types.end()) f->types = t->second;
      files.emplace(path, f);
      paths.push_back(path);
    }
    ctx.view = code::RepoView::of_paths(paths);
    // Points into this very object, so a Context must stay where it was built: a copy's ctx would
    // still refer to the files of the first one.
    ctx.files = &files;
    ctx.paths = paths;
    // The inverse of paths. The paths come from a map and so ascend, which fixes the numbers the
    // tests below use: a.ts is 0, b.ts is 1, c.ts is 2.
    for (std::uint32_t i = 0; i < ctx.paths.size(); ++i) ctx.path_index.emplace(ctx.paths[i], i);
    ctx.index_facts();
  }
};

TEST(ResolveImports, KeepsOnlyFilesOfTheModelInOrderOnAnyThreads) {
  Context c({{"a.ts", {Import{"./b", 1, {}, false}, Import{"react", 2, {}, false}, Import{"./c.js", 3, {}, false}}},
             {"b.ts", {}},
             {"c.ts", {}},
             {"d.txt", {Import{"./a", 1, {}, false}}}});
  const auto one = resolve::resolve_imports(c.ctx, resolve::language_resolver, 1);
  // One list per file, holding one list of targets per import. For a.ts, "./b" gives 1, react
  // gives nothing but keeps its place, and "./c.js" finds c.ts, 2. The import in d.txt leads
  // nowhere, though a.ts exists.
  EXPECT_EQ(one, (resolve::ImportTargets{{{1}, {}, {2}}, {}, {}, {}}));
  EXPECT_EQ(resolve::resolve_imports(c.ctx, resolve::language_resolver, 3), one);
  const auto some = [](std::size_t, std::string_view, std::string_view, const code::RepoView&) {
    return std::vector<std::string>{"x.ts", "b.ts", "b.ts"};
  };
  // x.ts is no file of the model and is dropped; b.ts was returned twice and is kept twice, so
  // repeats are not removed at this step.
  EXPECT_EQ(resolve::resolve_imports(c.ctx, some, 2)[0][0], (std::vector<std::uint32_t>{1, 1}));
  const auto faulty = [](std::size_t, std::string_view, std::string_view, const code::RepoView&)
      -> std::vector<std::string> { throw std::logic_error("broken"); };
  try {
    // Whatever the resolver throws must reach the caller as ReadingFailed with a fixed message;
    // the resolver's own text, "broken", is not passed on.
    resolve::resolve_imports(c.ctx, faulty, 2);
    FAIL() << "no failure";
  } catch (const code::ReadingFailed& e) {
    EXPECT_STREQ(e.what(), "resolving imports does not panic");
  }
}

TEST(ResolveImports, FollowReexports) {
  Context c({{"a.ts", {Import{"./b", 1, {Named{"*", "*"}}, true}}},
             {"b.ts", {Import{"./a", 1, {Named{"*", "*"}}, true}}},
             {"c.ts", {Import{"./d", 1, {Named{"x", "y"}}, true}}},
             {"d.ts", {}}},
            {{"d.ts", {type("x", 1, 2)}}});
  // The re-exports are followed along these targets, so they have to be in place before the first
  // call.
  c.ctx.targets = resolve::resolve_imports(c.ctx, resolve::language_resolver, 1);
  // a.ts and b.ts re-export everything from each other. Starting from 0 the walk must add 1 and
  // then stop instead of going round for ever.
  std::set<std::uint32_t> cycle{0};
  resolve::follow_reexports(c.ctx, cycle, "Thing");
  EXPECT_EQ(cycle, (std::set<std::uint32_t>{0, 1}));
  // c.ts passes on the x of d.ts under the name y, so a search for y goes on to d.ts.
  std::set<std::uint32_t> renamed{2};
  resolve::follow_reexports(c.ctx, renamed, "y");
  EXPECT_EQ(renamed, (std::set<std::uint32_t>{2, 3}));
  // Under its old name x the type is not available through c.ts, so the set stays as it was.
  std::set<std::uint32_t> other{2};
  resolve::follow_reexports(c.ctx, other, "x");
  EXPECT_EQ(other, std::set<std::uint32_t>{2});
}

TEST(ResolveImports, PackageMatch) {
  TypeEntry t;
  t.qualified = "p.q.r.T";
  // The score is the length of the type's package, 5 for "p.q.r", when the given package is the
  // same or lies below it. Otherwise it is -1: "p.q.rs" shares the letters but not a whole
  // segment, and "p.q" lies above. A type without a package scores 0 against anything.
  EXPECT_EQ(resolve::package_match(t, "p.q.r"), 5);
  EXPECT_EQ(resolve::package_match(t, "p.q.r.s"), 5);
  EXPECT_EQ(resolve::package_match(t, "p.q.rs"), -1);
  EXPECT_EQ(resolve::package_match(t, "p.q"), -1);
  t.qualified = "T";
  EXPECT_EQ(resolve::package_match(t, "anything"), 0);
}

TEST(CodeLookups, FindAndUses) {
  Code c;
  for (const char* k : {"type:m#Foo", "type:m#Foo2"}) {
    TypeEntry t;
    t.key = k;
    t.module = "m";
    c.types.push_back(t);
  }
  c.named.push_back(NamedEntry{"file:a.rs", "a.rs", "n", 0, false});
  // The pairs ascend by user and then target, the same order a read model has.
  for (auto [user, target] : {std::pair{"a", "b"}, {"a", "c"}, {"b", "c"}, {"d", "a"}}) {
    UseEntry u;
    u.user = user;
    u.target = target;
    c.uses.push_back(u);
  }
  // Positions in uses, ordered by target and then user: 3 is d to a, 0 is a to b, 1 is a to c and
  // 2 is b to c.
  c.uses_by_target = {3, 0, 1, 2};
  EXPECT_EQ(c.find_type("type:m#Foo")->key, "type:m#Foo");
  EXPECT_EQ(c.find_type("type:m#foo"), nullptr);
  // A mere prefix of existing keys must not be taken for a match, just as a difference in case
  // must not.
  EXPECT_EQ(c.find_type("type:m#Fo"), nullptr);
  EXPECT_EQ(c.module_of("file:a.rs"), std::optional<std::string_view>("n"));
  EXPECT_EQ(c.module_of("file:b.rs"), std::nullopt);
  EXPECT_EQ(c.uses_of("a").size(), 2u);
  EXPECT_TRUE(c.uses_of("c").empty());
  Texts users;
  for (const UseEntry& u : c.uses_by("c")) users.push_back(u.user);
  EXPECT_EQ(users, (Texts{"a", "b"}));
  // d appears as a user but never as a target, so this lookup is empty although the name is known.
  EXPECT_TRUE(c.uses_by("d").empty());
  EXPECT_EQ(Code{}.uses_by("x").size(), 0u);
}

}  // namespace
}  // namespace cv::arch

namespace cv::arch {
namespace {

// The reading with this thread (and so every thread it starts) held to
// one of the processors it may run on: every fold in one part.
Code read_on_one_processor(const Graph& g, const std::map<std::string, SharedFacts>& files) {
  cpu_set_t was;
  CPU_ZERO(&was);
  // Keeps the current mask for restoring later. EXPECT is used because ASSERT returns without a
  // value, which a function returning Code does not allow.
  EXPECT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor this thread may use and not simply number 0, which the present mask
  // might exclude.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &was)) {
      CPU_SET(cpu, &one);
      break;
    }
  EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // Makes sure the mask really reached the code under test; otherwise the comparison would quietly
  // set one parallel run against another.
  EXPECT_EQ(parallel::processor_count(), 1u);
  Code c = code::read_all(g, files, {});
  // Without this the thread, and the threads it starts later, would stay on one processor for the
  // rest of the run.
  sched_setaffinity(0, sizeof was, &was);
  return c;
}

// Enough files that every parallel step of the reading runs on threads, and
// the same model when all of it runs on one processor.
TEST(ReadAll, ManyFilesOnThreadsGiveOneModel) {
  std::map<std::string, SharedFacts> files;
  for (int i = 0; i < 600; ++i) {
    // The classes form a ring, T0 holding a T1 and T599 a T0, so there is exactly one use per
    // class: the field and the call through it do not count separately.
    const std::string n = std::to_string(i), o = std::to_string((i + 1) % 600);
    const std::string text = "package p;\n\npublic class T" + n + " {\n  private T" + o + " other;\n  public int size() { return 1; }\n"
                             "  public int run(int x) {\n    if (x > 0) { return other.size(); }\n    return x;\n  }\n}\n";
    const std::string path = "src/p/T" + n + ".java";
    files.emplace(path, std::make_shared<const Facts>(code::read_file(path, text)));
  }
  const Graph g = Graph::make({module("m", "", ModuleKind::library, Ecosystem::maven)}, {});
  const Code a = code::read_all(g, files, {});
  EXPECT_EQ(a, code::read_all(g, files, {}));
  EXPECT_EQ(a, read_on_one_processor(g, files));
  ASSERT_EQ(a.types.size(), 600u);
  EXPECT_EQ(a.uses.size(), 600u);
  // Counts files and not methods: the map is keyed by path, and each class has two methods.
  EXPECT_EQ(a.functions.size(), 600u);
  // The expected owner is cut from the path: dropping the 6 characters of "src/p/" and the 5 of
  // ".java" turns src/p/T12.java into T12.
  for (const auto& [path, fns] : a.functions)
    for (const FunctionEntry& f : fns) EXPECT_EQ(f.owner, "type:m#p." + path.substr(6, path.size() - 11)) << path;
  EXPECT_EQ(a.accesses.size(), 600u);
}

}  // namespace
}  // namespace cv::arch
