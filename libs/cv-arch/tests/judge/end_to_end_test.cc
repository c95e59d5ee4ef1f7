// The judgement of states read through the real build-file readers and
// source analysers.
#include <gtest/gtest.h>

#include <sched.h>

#include "cv/arch/code/language.h"
#include "cv/arch/code/read_all.h"
#include "cv/arch/code/read_file.h"
#include "cv/arch/judge/judge.h"
#include "cv/arch/readers/build_graph.h"
#include "cv/arch/view/view.h"

namespace cv::arch::judge {
namespace {

using Texts = std::map<std::string, std::string>;

// One repository as read: the module graph from its build files and the code model from its
// sources, both made from the same texts.
struct State {
  Graph graph;
  Code code;
};

// Turns a map from path to text into a State without touching the disk. The graph is built first
// because read_all takes it, together with the facts of each source file, to make the code model.
State read_state(const Texts& texts) {
  std::unordered_map<std::string, std::string> wanted(texts.begin(), texts.end());
  std::vector<std::string> paths;
  for (const auto& [p, t] : texts) paths.push_back(p);
  State s;
  s.graph = readers::build_graph(ReaderInput::make(std::move(wanted), std::move(paths)));
  // Build files such as go.mod are not sources and get no facts; they have had their say through
  // the graph.
  std::map<std::string, SharedFacts> facts;
  for (const auto& [p, t] : texts)
    if (code::is_source(p)) facts.emplace(p, std::make_shared<const Facts>(code::read_file(p, t)));
  s.code = code::read_all(s.graph, facts, {});
  return s;
}

// The messages of a state's findings of one kind, judged against itself.
std::vector<std::string> messages_of(const State& s, FindingKind kind) {
  std::vector<std::string> out;
  // With the same state on both sides nothing is new, yet findings already there are still
  // reported. They come out in the judge's order, which the expected lists of the tests below
  // therefore spell out.
  for (const Finding& f : judge(s.graph, s.graph, s.code, s.code).findings)
    if (f.kind == kind) out.push_back(f.message);
  return out;
}

TEST(JudgeEndToEnd, GoModulesThatUseEachOtherUndeclared) {
  // Neither go.mod mentions the other module, so both imports are undeclared and together they
  // close a circle. gamma takes part in nothing and must not show up in the cycle.
  const State s = read_state({
      {"alpha/go.mod", "module example/alpha\n"},
      {"alpha/alpha.go", "package alpha\n\nimport \"example/beta\"\n\ntype Loader struct {\n\tstore beta.Store\n\tcache "
                         "beta.Cache\n}\n"},
      {"beta/go.mod", "module example/beta\n"},
      {"beta/beta.go", "package beta\n\nimport \"example/alpha\"\n\ntype Store struct{}\n\ntype Cache struct{}\n\ntype "
                       "Hook struct {\n\tloader *alpha.Loader\n}\n"},
      {"gamma/go.mod", "module example/gamma\n"},
      {"gamma/gamma.go", "package gamma\n\ntype Tool struct{}\n"},
  });
  // The state before is empty, so what is found here counts as new, which the status check below
  // relies on.
  const CodeView v = judge(Graph{}, s.graph, Code{}, s.code);
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> undeclared;
  for (const UndeclaredUse& u : v.undeclared) undeclared.emplace_back(u.from, u.to, u.uses);
  // Loader names two types of beta, Store and Cache, which makes 2 uses; Hook names Loader alone,
  // which makes 1.
  EXPECT_EQ(undeclared, (std::vector<std::tuple<std::string, std::string, std::uint64_t>>{
                            {"go:alpha", "go:beta", 2}, {"go:beta", "go:alpha", 1}}));
  EXPECT_EQ(v.undeclared[0].at, (Place{"alpha/alpha.go", 7, std::nullopt}));  // Cache sorts first
  std::vector<Finding> cycles;
  for (const Finding& f : v.findings)
    if (f.kind == FindingKind::cycle_through_code) cycles.push_back(f);
  // An assertion, not an expectation, since the lines below read the first element.
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].status, Status::new_);
  EXPECT_EQ(cycles[0].message,
            "alpha, beta depend on each other through code their build files do not declare: alpha uses beta (2 uses); "
            "beta uses alpha (1 use)");
  EXPECT_EQ(cycles[0].fix->size(), 231u);
  // Loader, Store, Cache, Hook and Tool.
  EXPECT_EQ(v.types_after, 5u);
  // The module view sees no declared edge, so no cycle of its own.
  EXPECT_TRUE(view::view(Graph{}, s.graph, {}).findings.empty());
}

TEST(JudgeEndToEnd, GoConcreteDependencyThroughTheAccessMap) {
  // Builds the same two modules around a given body for Loader's Run, so the cases differ in
  // nothing but the members that body reaches. Both the field l.store and the parameter s lead to
  // beta.Store.
  const auto state = [](const std::string& body) {
    return read_state({
        {"alpha/go.mod", "module example/alpha\nreplace example/beta => ../beta\n"},
        {"alpha/alpha.go", "package alpha\n\nimport \"example/beta\"\n\ntype Loader struct {\n\tstore *beta.Store\n}\n\n"
                           "func (l *Loader) Run(s *beta.Store) {\n" + body + "}\n"},
        {"beta/go.mod", "module example/beta\n"},
        {"beta/beta.go", "package beta\n\ntype Saver interface {\n\tSave()\n}\n\ntype Store struct{ Size int }\n\n"
                         "func (s *Store) Save() {}\n"},
    });
  };
  // A type's key joins the module id and the name qualified by its package, here "go:beta" and
  // "beta.Store".
  const std::string loader = "type:go:alpha#alpha.Loader", store = "type:go:beta#beta.Store";
  // The first line reaches Save through the field and the second reaches Size through the
  // parameter. Store has no member Missing, so the third leaves no access behind.
  const State with_field = state("\tl.store.Save()\n\ts.Size = 1\n\ts.Missing()\n");
  // Calls on bound names reach the members their types have.
  std::vector<std::tuple<std::string, std::string, MemberKind>> reached;
  // The expected order is the model's own: Size comes ahead of Save, although the body calls Save
  // first and the alphabet would put it first too.
  for (const AccessEntry& a : with_field.code.accesses.at(loader)) reached.emplace_back(a.member, a.type, a.kind);
  EXPECT_EQ(reached, (std::vector<std::tuple<std::string, std::string, MemberKind>>{
                         {"Size", store, MemberKind::field}, {"Save", store, MemberKind::method}}));
  // Saver lacks Size: no abstract type has all Loader uses.
  EXPECT_TRUE(judge(with_field.graph, with_field.graph, Code{}, with_field.code).findings.empty());
  // Without the Size access, Save is the whole of what Loader needs, and Saver offers that, so the
  // finding appears.
  const State s = state("\tl.store.Save()\n");
  const CodeView v = judge(s.graph, s.graph, Code{}, s.code);
  ASSERT_EQ(v.findings.size(), 1u);
  EXPECT_EQ(v.findings[0].message,
            "Loader uses Store, a concrete type of beta; Saver, above Store, has what Loader uses of it (Save)");
  // The nodes run from the user to the concrete type and then to the abstraction that could stand
  // in for it.
  EXPECT_EQ(v.findings[0].nodes, (std::vector<std::string>{loader, store, "type:go:beta#beta.Saver"}));
}

// A type the user holds by value, or asserts to, is not one an abstraction
// above it can replace; one it holds through a pointer is.
TEST(JudgeEndToEnd, GoConcreteDependencyLeavesTypesHeldByValueOrAssertedTo) {
  struct Case {
    const char* held;  // Loader's field, or a package variable
    const char* body;
    bool finding;
  };
  // The first two cases differ in the pointer alone. In the third, the assertion needs Store
  // itself, so Saver could not take its place; in the fourth the user already asserts to the
  // abstraction and names no concrete type.
  const Case cases[] = {
      {"\tstore *beta.Store\n", "\tl.store.Save()\n", true},
      {"\tstore beta.Store\n", "\tl.store.Save()\n", false},
      {"\tany interface{}\n", "\tst := l.any.(*beta.Store)\n\tst.Save()\n", false},
      {"\tany interface{}\n", "\tst := l.any.(beta.Saver)\n\tst.Save()\n", false},
  };
  for (const Case& c : cases) {
    // Run has no parameter here, unlike in the test above, so beta is reached just through the
    // field or the assertion under test.
    const State s = read_state({
        {"alpha/go.mod", "module example/alpha\nreplace example/beta => ../beta\n"},
        {"alpha/alpha.go", std::string("package alpha\n\nimport \"example/beta\"\n\ntype Loader struct {\n") + c.held +
                               "}\n\nfunc (l *Loader) Run() {\n" + c.body + "}\n"},
        {"beta/go.mod", "module example/beta\n"},
        {"beta/beta.go", "package beta\n\ntype Saver interface {\n\tSave()\n}\n\ntype Store struct{ Size int }\n\n"
                         "func (s *Store) Save() {}\n"},
    });
    const CodeView v = judge(s.graph, s.graph, Code{}, s.code);
    // Printing the field and the body tells which case failed, as the loop sets no trace.
    EXPECT_EQ(v.findings.size(), c.finding ? 1u : 0u) << c.held << c.body;
  }
  // A package variable held by value, as the standard library guards its
  // tables with a sync.Mutex: the file uses Mutex's Lock and Unlock.
  for (const bool pointer : {true, false}) {
    // mu and Run belong to no type, so the uses are put down to the file, and the message below
    // speaks of alpha.go where the earlier one named Loader. The star is the sole difference
    // between the two rounds.
    const State s = read_state({
        {"alpha/go.mod", "module example/alpha\nreplace example/beta => ../beta\n"},
        {"alpha/alpha.go", std::string("package alpha\n\nimport \"example/beta\"\n\nvar mu ") + (pointer ? "*" : "") +
                               "beta.Mutex\n\nfunc Run() {\n\tmu.Lock()\n\tmu.Unlock()\n}\n"},
        {"beta/go.mod", "module example/beta\n"},
        {"beta/beta.go", "package beta\n\ntype Locker interface {\n\tLock()\n\tUnlock()\n}\n\ntype Mutex struct{}\n\n"
                         "func (m *Mutex) Lock() {}\n\nfunc (m *Mutex) Unlock() {}\n"},
    });
    const CodeView v = judge(s.graph, s.graph, Code{}, s.code);
    // Has to stop the test on a mismatch, because the message of the first finding is read next.
    ASSERT_EQ(v.findings.size(), pointer ? 1u : 0u);
    if (pointer) {
      EXPECT_EQ(v.findings[0].message,
                "alpha.go uses Mutex, a concrete type of beta; Locker, above Mutex, has what alpha.go uses of it (Lock, "
                "Unlock)");
    }
  }
}

// A generator beside a library's code (package main, "//go:build ignore")
// imports what it likes; no build of the library sees it, so it makes no
// undeclared use and no cycle through code. Its facts keep its own types and
// imports (its methods' receivers name a type it declares).
TEST(JudgeEndToEnd, GoFilesEveryBuildLeavesOutMakeNoUndeclaredUsesOrCycles) {
  // Kept in a variable because two of the files are read again on their own further down. tmpl
  // really imports md5, so if gen.go's import of tmpl counted for md5, the two would form a cycle.
  Texts texts = {
      {"go.mod", "module example/m\n"},
      {"md5/md5.go", "package md5\n\ntype Digest struct{ n int }\n"},
      {"md5/gen.go", "//go:build ignore\n\npackage main\n\nimport \"example/m/tmpl\"\n\n"
                     "type Digest struct{ t *tmpl.Template }\n\nfunc (d Digest) run() { d.t.Execute() }\n\n"
                     "func main() {\n\tvar t *tmpl.Template\n\tt.Execute()\n}\n"},
      {"tmpl/tmpl.go", "package tmpl\n\nimport \"example/m/md5\"\n\ntype Template struct{ d *md5.Digest }\n\n"
                       "func (t *Template) Execute() {}\n"},
  };
  const State s = read_state(texts);
  // The modules here are the packages of one go.mod, and the edge comes from tmpl.go's import. An
  // edge back from md5 would mean the generator had been counted.
  EXPECT_EQ(s.graph.edges, (std::vector<Edge>{{"go:tmpl", "go:md5"}}));
  const CodeView v = judge(s.graph, s.graph, s.code, s.code);
  EXPECT_TRUE(v.undeclared.empty());
  EXPECT_TRUE(v.findings.empty());
  // Its functions are still measured, in md5's folder; md5's own Digest is
  // the only one the model knows.
  ASSERT_TRUE(s.code.functions.contains("md5/gen.go"));
  // The two functions are run and main.
  EXPECT_EQ(s.code.functions.at("md5/gen.go").size(), 2u);
  std::vector<std::string> types;
  for (const TypeEntry& t : s.code.types) types.push_back(t.file + "#" + t.name);
  // Both files in md5 declare a Digest; the one of gen.go must not appear as a second entry.
  EXPECT_EQ(types, (std::vector<std::string>{"md5/md5.go#Digest", "tmpl/tmpl.go#Template"}));
  // Read without a graph, to look at the facts of the one file. The flag apart marks it as left
  // out of the build, while its type, import and functions are still recorded.
  const Facts gen = code::read_file("md5/gen.go", texts.at("md5/gen.go"));
  EXPECT_TRUE(gen.apart);
  ASSERT_EQ(gen.types.size(), 1u);
  EXPECT_EQ(gen.types[0].name, "Digest");
  ASSERT_EQ(gen.imports.size(), 1u);
  EXPECT_EQ(gen.imports[0].spec, "example/m/tmpl");
  // A method is recorded under its receiver's type, and run stands before main in the file.
  EXPECT_EQ(gen.functions[0].name, "Digest::run");
  // md5.go is in the same folder but has no build line, so the flag belongs to the file and not to
  // the package.
  EXPECT_FALSE(code::read_file("md5/md5.go", texts.at("md5/md5.go")).apart);
}

// A workspace package that lists another only in devDependencies (its
// build script imports it) declares that use; one listing it nowhere does not.
TEST(JudgeEndToEnd, NpmDevDependenciesDeclareTheirUses) {
  // cli's entry file uses nothing of core; its use sits in scripts/build.ts, outside what the
  // package ships as main. web has the same import and field as that script but no entry for core
  // in its manifest.
  const State s = read_state({
      {"package.json", R"({"private": true, "workspaces": ["packages/*"]})"},
      {"packages/core/package.json", R"({"name": "core", "main": "index.ts"})"},
      {"packages/core/index.ts", "export class Schema {\n  check(): boolean { return true; }\n}\n"},
      {"packages/cli/package.json", R"({"name": "cli", "main": "index.ts", "devDependencies": {"core": "workspace:*"}})"},
      {"packages/cli/index.ts", "export class Cli {}\n"},
      {"packages/cli/scripts/build.ts", "import { Schema } from \"core\";\n\nexport class Build {\n  schema: Schema;\n}\n"},
      {"packages/web/package.json", R"({"name": "web", "main": "index.ts"})"},
      {"packages/web/index.ts", "import { Schema } from \"core\";\n\nexport class Page {\n  schema: Schema;\n}\n"},
  });
  std::vector<std::pair<std::string, std::string>> undeclared;
  for (const UndeclaredUse& u : judge(s.graph, s.graph, s.code, s.code).undeclared) undeclared.emplace_back(u.from, u.to);
  // The pair from cli to core is absent because devDependencies counts as a declaration.
  EXPECT_EQ(undeclared, (std::vector<std::pair<std::string, std::string>>{{"npm:packages/web", "npm:packages/core"}}));
}

// A type a package's entry points pass on through chains of `export *` and
// `export type { ... } from` is the package's own, though its declaration
// tags it "@internal", for entries named by "exports" and by "types" alike.
// One the entries do not pass on stays inside.
TEST(JudgeEndToEnd, TypeScriptTypesAPackagesEntriesExportAreItsOwn) {
  // Store is reached in three steps: index.ts, api.ts, store/index.ts. Hidden shares a file with
  // Options, but index.ts names Options alone, so being in a file the entry mentions is not
  // enough. Secret's file is mentioned by no entry. web gets at both through relative paths that
  // go round core's entry.
  const State s = read_state({
      {"package.json", R"({"private": true, "workspaces": ["packages/*"]})"},
      {"packages/core/package.json", R"({"name": "core", "exports": {".": {"import": "./src/index.ts"}}})"},
      {"packages/core/src/index.ts", "export * from \"./api\";\nexport type { Options } from \"./options\";\n"},
      {"packages/core/src/api.ts", "export * from \"./store/index\";\n"},
      {"packages/core/src/store/index.ts", "/** @internal */\nexport class Store {}\n"},
      {"packages/core/src/options.ts", "/** @internal */\nexport interface Options {}\n/** @internal */\nexport interface Hidden {}\n"},
      {"packages/core/src/secret.ts", "/** @internal */\nexport class Secret {}\n"},
      {"packages/util/package.json", R"({"name": "util", "types": "lib/index.ts"})"},
      {"packages/util/lib/index.ts", "export * from \"./cache\";\n"},
      {"packages/util/lib/cache.ts", "/** @internal */\nexport class Cache {}\n"},
      {"packages/web/package.json", R"({"name": "web", "main": "index.ts", "dependencies": {"core": "*", "util": "*"}})"},
      {"packages/web/index.ts",
       "import { Store, Options } from \"core\";\nimport { Cache } from \"util\";\n"
       "import { Hidden } from \"../core/src/options\";\nimport { Secret } from \"../core/src/secret\";\n\n"
       "export class Page {\n  store: Store;\n  options: Options;\n  cache: Cache;\n  hidden: Hidden;\n"
       "  secret: Secret;\n}\n"},
  });
  // Page has five fields with types of other packages. Store, Options and Cache are missing here
  // because the entries pass them on.
  EXPECT_EQ(messages_of(s, FindingKind::reaches_inside),
            (std::vector<std::string>{"Page uses Hidden, which core keeps to itself",
                                      "Page uses Secret, which core keeps to itself"}));
}

// What the entry's chain passes on is the package's own as TypeScript reads
// it: a name with a leading "_", a type inside a namespace the chain passes
// on and a default export it names, as well as a plain one. The same kinds
// of type the entry does not reach stay inside.
TEST(JudgeEndToEnd, TypeScriptTypesAnEntrysChainReachesAreItsOwnWhateverTheirName) {
  // createClient.ts passes on three kinds of name: _Options by a star, the namespace Api by name,
  // and the default export of client.ts as Client. hidden.ts holds one counterpart of each
  // (_Secret, Inner.Call, Worker), which no entry reaches. Request carries an @internal tag of its
  // own and is still passed on along with Api.
  const State s = read_state({
      {"package.json", R"({"private": true, "workspaces": ["packages/*"]})"},
      {"packages/core/package.json", R"({"name": "core", "main": "src/index.ts"})"},
      {"packages/core/src/index.ts", "export * from \"./createClient\";\n"},
      {"packages/core/src/createClient.ts",
       "export * from \"./types\";\nexport { Api } from \"./api\";\nexport { default as Client } from \"./client\";\n"},
      {"packages/core/src/client.ts", "/** @internal */\nexport default class Client {}\n"},
      {"packages/core/src/types.ts", "export interface _Options {}\n"},
      {"packages/core/src/api.ts", "export namespace Api {\n  /** @internal */\n  export interface Request {}\n}\n"},
      {"packages/core/src/hidden.ts",
       "export interface _Secret {}\nexport namespace Inner {\n  /** @internal */\n  export interface Call {}\n}\n"
       "/** @internal */\nexport default class Worker {}\n"},
      {"packages/web/package.json", R"({"name": "web", "main": "index.ts", "dependencies": {"core": "*"}})"},
      {"packages/web/index.ts",
       "import { _Options, Api, Client } from \"core\";\nimport Worker, { _Secret, Inner } from \"../core/src/hidden\";\n\n"
       "export class Page {\n  options: _Options;\n  request: Api.Request;\n  client: Client;\n  secret: _Secret;\n"
       "  call: Inner.Call;\n  worker: Worker;\n}\n"},
  });
  // In ASCII the underscore comes after the capital letters, which fits _Secret standing behind
  // Worker.
  EXPECT_EQ(messages_of(s, FindingKind::reaches_inside),
            (std::vector<std::string>{"Page uses Call, which core keeps to itself",
                                      "Page uses Worker, which core keeps to itself",
                                      "Page uses _Secret, which core keeps to itself"}));
}

// A dependency named as a package (coordinates, a registry range, a package
// name) on one of the repository's own modules: the build tools take the
// module itself only where the declaring build joins the module's build,
// else the registry's copy. Either way the code's uses through it are
// declared; only the joined one is an edge. An import that no build file
// names at all stays undeclared.
TEST(JudgeEndToEnd, PackagesOfTheRepositorysOwnModulesAreEdgesOnlyWhereTheBuildJoinsThem) {
  // The Gradle and Maven layouts share these two sources, so their cases differ in the build files
  // alone.
  const std::string java_lib = "package org.acme.core;\n\npublic class Store {}\n";
  const std::string java_user =
      "package org.acme.app;\n\nimport org.acme.core.Store;\n\npublic class App {\n  private Store store;\n}\n";
  // The library's group comes from gradle.properties and its name from the folder, so
  // org.acme:lib-core in the sample names the module lib-core. The sample has a settings file of
  // its own; whether that file includes the build above it is what the cases vary.
  const auto gradle = [&](const std::string& sample_settings) {
    return Texts{{"settings.gradle", "rootProject.name = 'lib'\ninclude 'lib-core'\n"},
                 {"gradle.properties", "group=org.acme\nversion=1.0\n"},
                 {"lib-core/build.gradle", "plugins { id 'java-library' }\n"},
                 {"lib-core/src/main/java/org/acme/core/Store.java", java_lib},
                 {"examples/settings.gradle", sample_settings},
                 {"examples/app/build.gradle",
                  "plugins { id 'java' }\ndependencies {\n  implementation \"org.acme:lib-core:$lib_version\"\n}\n"},
                 {"examples/app/src/main/java/org/acme/app/App.java", java_user}};
  };
  // Makes a minimal pom in group org.acme at version 1.0; rest is put in as it is after the
  // version, for packaging, modules or dependencies.
  const auto pom = [](const std::string& artifact, const std::string& rest) {
    return "<project><modelVersion>4.0.0</modelVersion><groupId>org.acme</groupId><artifactId>" + artifact +
           "</artifactId><version>1.0</version>" + rest + "</project>";
  };
  const std::string core_dependency =
      "<dependencies><dependency><groupId>org.acme</groupId><artifactId>core</artifactId><version>1.0</version>"
      "</dependency></dependencies>";
  // The sample's pom declares core at version 1.0 either way. What varies is whether lib/pom.xml
  // lists ../samples as a module and so builds both in one reactor.
  const auto maven = [&](const std::string& root_modules) {
    return Texts{{"lib/pom.xml", pom("parent", "<packaging>pom</packaging><modules>" + root_modules + "</modules>")},
                 {"lib/core/pom.xml", pom("core", "")},
                 {"lib/core/src/main/java/org/acme/core/Store.java", java_lib},
                 {"samples/pom.xml", pom("sample", core_dependency)},
                 {"samples/src/main/java/org/acme/app/App.java", java_user}};
  };
  // The sample refers to the library either as a package, by its name, or as a project, by a path
  // with backslashes that leads from samples/Demo to src/Example.Core.
  const auto dotnet = [](const std::string& reference) {
    return Texts{{"src/Example.Core/Example.Core.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\"></Project>\n"},
                 {"src/Example.Core/Store.cs", "namespace Example.Core\n{\n    public class Store\n    {\n    }\n}\n"},
                 {"samples/Demo/Demo.csproj",
                  "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <ItemGroup>\n    " + reference + "\n  </ItemGroup>\n</Project>\n"},
                 {"samples/Demo/Page.cs",
                  "using Example.Core;\n\nnamespace Demo\n{\n    public class Page\n    {\n        private Store store;\n"
                  "    }\n}\n"}};
  };
  // _examples has a go.mod of its own, so its import of the router crosses from one Go module into
  // another. The import path is example.org/router/v5 followed by the folder mux, which is why the
  // used module is go:mux.
  const auto go = [](const std::string& directives) {
    return Texts{{"go.mod", "module example.org/router/v5\n\ngo 1.21\n"},
                 {"mux/mux.go", "package mux\n\ntype Router struct{}\n"},
                 {"_examples/go.mod", "module example.org/router/examples\n\ngo 1.21\n\n" + directives},
                 {"_examples/basic/main.go",
                  "package main\n\nimport \"example.org/router/v5/mux\"\n\nvar r mux.Router\n\nfunc main() {}\n"}};
  };
  // The empty [workspace] table makes the demo the root of its own workspace, apart from the one
  // that holds store. The version asked for in one case, 1.4, is also not the 2.0.0 of the tree.
  const auto cargo = [](const std::string& dependency) {
    return Texts{{"Cargo.toml", "[workspace]\nmembers = [\"store\"]\n"},
                 {"store/Cargo.toml", "[package]\nname = \"store\"\nversion = \"2.0.0\"\n"},
                 {"store/src/lib.rs", "pub struct Cache;\n"},
                 {"examples/demo/Cargo.toml", "[package]\nname = \"demo\"\n\n[workspace]\n\n[dependencies]\n" + dependency + "\n"},
                 {"examples/demo/src/main.rs", "use store::Cache;\n\nfn main() {\n    let _c = Cache;\n}\n"}};
  };
  // The repository's root is itself the package store. The workspaces text is spliced in behind
  // "main", so it has to be empty or begin with a comma to keep the JSON valid.
  const auto npm = [](const std::string& workspaces, const std::string& range) {
    return Texts{{"package.json", R"({"name": "store", "version": "5.0.15", "main": "index.ts")" + workspaces + "}"},
                 {"index.ts", "export class Store {}\n"},
                 {"examples/vue/package.json", R"({"name": "vue-demo", "main": "main.ts", "dependencies": {"store": ")" +
                                                   range + R"("}})"},
                 {"examples/vue/main.ts", "import { Store } from \"store\";\n\nexport class Demo {\n  store: Store;\n}\n"}};
  };
  struct Case {
    const char* name;
    Texts texts;
    std::string from, to;
    // Two separate answers: whether the graph has the edge, and whether the judgement reports the
    // use as undeclared. With both false, the dependency is declared but leads to a published
    // copy, not to the module in the tree.
    bool edge, undeclared;
  };
  const std::string gapp = "gradle:examples/app", gcore = "gradle:lib-core";
  const std::string go_user = "go:_examples/basic", go_used = "go:mux";
  // For each build tool one case leaves the two builds apart and another joins them, with the same
  // sources. "go, named by no directive" is the single case expected to be undeclared. In the npm
  // rows, ^4.3.9 does not admit the root's version 5.0.15, while ^5.0.0 does and the workspace
  // takes the sample in.
  const std::vector<Case> cases = {
      {"gradle, separate build", gradle("include 'app'\n"), gapp, gcore, false, false},
      {"gradle, build including the library", gradle("includeBuild('..')\ninclude 'app'\n"), gapp, gcore, true, false},
      {"maven, separate pom", maven("<module>core</module>"), "maven:samples", "maven:lib/core", false, false},
      {"maven, one reactor", maven("<module>core</module><module>../samples</module>"), "maven:samples",
       "maven:lib/core", true, false},
      {"dotnet, package", dotnet("<PackageReference Include=\"Example.Core\" />"), "dotnet:samples/Demo#Demo.csproj",
       "dotnet:src/Example.Core#Example.Core.csproj", false, false},
      {"dotnet, project", dotnet("<ProjectReference Include=\"..\\..\\src\\Example.Core\\Example.Core.csproj\" />"),
       "dotnet:samples/Demo#Demo.csproj", "dotnet:src/Example.Core#Example.Core.csproj", true, false},
      {"go, required", go("require example.org/router/v5 v5.0.1\n"), go_user, go_used, false, false},
      {"go, replaced by the tree", go("require example.org/router/v5 v5.0.1\n\nreplace example.org/router/v5 => ../\n"),
       go_user, go_used, true, false},
      {"go, named by no directive", go(""), go_user, go_used, false, true},
      {"cargo, version", cargo("store = \"1.4\""), "cargo:examples/demo", "cargo:store", false, false},
      {"cargo, path", cargo("store = { path = \"../../store\" }"), "cargo:examples/demo", "cargo:store", true, false},
      {"npm, outside every workspace", npm("", "^4.3.9"), "npm:examples/vue", "npm:.", false, false},
      {"npm, a bare path range", npm("", "../.."), "npm:examples/vue", "npm:.", true, false},
      {"npm, one workspace", npm(R"(, "workspaces": ["examples/*"])", "^5.0.0"), "npm:examples/vue", "npm:.", true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const State s = read_state(c.texts);
    // Makes sure both ids exist. Without this, a misspelt id would pass the cases that expect no
    // edge.
    EXPECT_TRUE(s.graph.module(c.from) && s.graph.module(c.to));
    // A binary search needs the edges in sorted order, so this relies on the graph keeping them
    // that way.
    EXPECT_EQ(std::binary_search(s.graph.edges.begin(), s.graph.edges.end(), Edge{c.from, c.to}), c.edge);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    Pairs undeclared;
    for (const UndeclaredUse& u : judge(s.graph, s.graph, s.code, s.code).undeclared) undeclared.emplace_back(u.from, u.to);
    const Pairs expected = c.undeclared ? Pairs{{c.from, c.to}} : Pairs{};
    // Compares the whole list, so an undeclared use between other modules of the layout fails the
    // case as well.
    EXPECT_EQ(undeclared, expected);
  }
}

TEST(JudgeEndToEnd, DotnetFriendAssembliesUseInternalTypes) {
  // Wraps items in a project file with one ItemGroup.
  const auto project = [](const std::string& items) {
    return "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <ItemGroup>\n" + items + "  </ItemGroup>\n</Project>\n";
  };
  const std::string core_ref = "    <ProjectReference Include=\"..\\Core\\Core.csproj\" />\n";
  // Gives each of the four users a class with a private field of Core's type Store, so they differ
  // in nothing but whether Core lets them in.
  const auto user = [](const std::string& space, const std::string& type) {
    return "using Core;\n\nnamespace " + space + "\n{\n    public class " + type +
           "\n    {\n        private Store store;\n    }\n}\n";
  };
  // Core names its friends in three ways: Worker by its assembly name, which differs from the
  // project's name, Tool by the path of its project, and Cli by an attribute in a source file,
  // where the key after the comma is not part of the name. Web references Core like the others but
  // is no friend.
  const State s = read_state({
      {"Core/Core.csproj", project("    <InternalsVisibleTo Include=\"Acme.Worker\" />\n"
                                   "    <InternalsVisibleToProject Include=\"..\\Tool\\Tool.csproj\" />\n")},
      {"Core/Store.cs", "namespace Core\n{\n    internal class Store\n    {\n    }\n}\n"},
      {"Core/Properties/AssemblyInfo.cs",
       "using System.Runtime.CompilerServices;\n\n[assembly: InternalsVisibleTo(\"Cli, PublicKey=0024000004800000\")]\n"},
      {"Worker/Worker.csproj",
       "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n    <AssemblyName>Acme.Worker</AssemblyName>\n"
       "  </PropertyGroup>\n  <ItemGroup>\n" + core_ref + "  </ItemGroup>\n</Project>\n"},
      {"Worker/Job.cs", user("Worker", "Job")},
      {"Tool/Tool.csproj", project(core_ref)},
      {"Tool/Task.cs", user("Tool", "Task")},
      {"Cli/Cli.csproj", project(core_ref)},
      {"Cli/Command.cs", user("Cli", "Command")},
      {"Web/Web.csproj", project(core_ref)},
      {"Web/Page.cs", user("Web", "Page")},
  });
  // Store is internal, so Web's Page is reported; Job, Task and Command must not be.
  EXPECT_EQ(messages_of(s, FindingKind::reaches_inside),
            (std::vector<std::string>{"Page uses Store, which Core keeps to itself"}));
}

// A method in an in-package test file (net's error_test.go gives OpError an
// isValid using fmt) is test code though its type is not: the package's
// build never imports what the test file does.
TEST(JudgeEndToEnd, GoTestFilesMethodsOnThePackagesTypesMakeNoUndeclaredUses) {
  // isValid has its receiver in net.go and its body in the test file. Were the body's uses charged
  // to OpError as ordinary code, net would appear to use fmt without declaring it.
  const State s = read_state({
      {"go.mod", "module example/m\n"},
      {"net/net.go", "package net\n\ntype OpError struct{ Op string }\n"},
      {"net/error_test.go", "package net\n\nimport \"example/m/fmt\"\n\n"
                            "func (e *OpError) isValid() error {\n\tvar p fmt.Printer\n\treturn p.Errorf(e.Op)\n}\n"},
      {"fmt/fmt.go", "package fmt\n\ntype Printer struct{}\n\nfunc (p Printer) Errorf(s string) error { return nil }\n"},
  });
  // The import in the test file gives no edge from net to fmt, so the use could not be passed over
  // as a declared one.
  EXPECT_TRUE(s.graph.edges.empty());
  EXPECT_TRUE(judge(s.graph, s.graph, s.code, s.code).undeclared.empty());
}

TEST(JudgeEndToEnd, JavaConcreteDependencyAndReachesInsideAcrossMavenModules) {
  // Both child poms take their group and version from this parent, so core can be found under
  // org.acme although its own pom gives just the artifact id.
  const std::string parent =
      "  <parent><groupId>org.acme</groupId><artifactId>root</artifactId><version>1.0</version></parent>\n";
  const auto pom = [](const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n" + body + "</project>\n";
  };
  // Loader calls load and save, which Store also declares. FileStore's third method, close, does
  // not stand in the way because Loader never calls it.
  const State s = read_state({
      {"pom.xml", pom("  <groupId>org.acme</groupId><artifactId>root</artifactId><version>1.0</version>\n"
                      "  <packaging>pom</packaging><modules><module>core</module><module>app</module></modules>\n")},
      {"core/pom.xml", pom(parent + "  <artifactId>core</artifactId>\n")},
      {"app/pom.xml", pom(parent + "  <artifactId>app</artifactId>\n  <dependencies><dependency><groupId>org.acme</groupId>"
                                   "<artifactId>core</artifactId><version>1.0</version></dependency></dependencies>\n")},
      {"core/src/main/java/org/acme/core/Store.java",
       "package org.acme.core;\n\npublic interface Store {\n  void load();\n  void save();\n}\n"},
      {"core/src/main/java/org/acme/core/FileStore.java",
       "package org.acme.core;\n\npublic class FileStore implements Store {\n  public void load() {}\n"
       "  public void save() {}\n  public void close() {}\n}\n"},
      {"core/src/main/java/org/acme/core/Cache.java", "package org.acme.core;\n\nclass Cache {\n  void clear() {}\n}\n"},
      {"app/src/main/java/org/acme/app/Loader.java",
       "package org.acme.app;\n\nimport org.acme.core.FileStore;\n\npublic class Loader {\n"
       "  private final FileStore store;\n\n  public Loader(FileStore store) {\n    this.store = store;\n  }\n\n"
       "  public void run() {\n    store.load();\n    store.save();\n  }\n}\n"},
      // A class of core's package in app, naming the package-private Cache.
      {"app/src/main/java/org/acme/core/Peek.java",
       "package org.acme.core;\n\nimport org.acme.core.Cache;\n\npublic class Peek {\n  private Cache cache;\n}\n"},
  });
  // Before and after are the same state, so both findings were there already and must have the
  // status kept, as the loop at the end checks.
  const CodeView v = judge(s.graph, s.graph, s.code, s.code);
  std::vector<std::string> messages;
  for (const Finding& f : v.findings) messages.push_back(f.message);
  // Peek is in the same Java package as Cache, so the language would allow the access, but it
  // lives in the module app. What a package-private type is kept to is the module here.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Loader uses FileStore, a concrete type of core; Store, above FileStore, has what Loader uses of "
                          "it (load, save)",
                          "Peek uses Cache, which core keeps to itself"}));
  for (const Finding& f : v.findings) EXPECT_EQ(f.status, Status::kept);
}

TEST(JudgeEndToEnd, CargoUnusedDependencyAndWiderThanUsed) {
  // app declares engine and util but names a type of engine alone, so the unused dependency exists
  // in both states.
  const Texts before_texts = {
      {"Cargo.toml", "[workspace]\nmembers = [\"app\", \"engine\", \"util\"]\n"},
      {"app/Cargo.toml", "[package]\nname = \"app\"\n\n[dependencies]\nengine = { path = \"../engine\" }\nutil = { path = "
                         "\"../util\" }\n"},
      {"app/src/main.rs", "use engine::Used;\n\nfn main() {\n    let _u = Used;\n}\n"},
      {"engine/Cargo.toml", "[package]\nname = \"engine\"\n"},
      {"engine/src/lib.rs", "pub struct Used;\n"},
      {"util/Cargo.toml", "[package]\nname = \"util\"\n"},
      {"util/src/lib.rs", "pub fn helper() {}\n"},
  };
  Texts after_texts = before_texts;
  // The one change between the states: engine gains a public type that nobody outside it uses.
  after_texts["engine/src/lib.rs"] = "pub struct Used;\n\npub struct Unused;\n";
  const State before = read_state(before_texts);
  const State after = read_state(after_texts);
  // Judges a real change from before to after, so new findings and old ones can be told apart.
  const CodeView v = judge(before.graph, after.graph, before.code, after.code);
  std::vector<std::pair<FindingKind, std::string>> found;
  for (const Finding& f : v.findings) found.emplace_back(f.kind, f.message);
  // The finding the change brought comes ahead of the one that was there before.
  EXPECT_EQ(found, (std::vector<std::pair<FindingKind, std::string>>{
                       {FindingKind::wider_than_used, "Unused is public, and nothing outside engine uses it"},
                       {FindingKind::unused_dependency, "app declares util, and its code names nothing of it"}}));
  EXPECT_EQ(v.findings[1].status, Status::kept);
  // An unused dependency is placed at the manifest that declares it, since no line of code names
  // it.
  EXPECT_EQ(v.findings[1].at->path, "app/Cargo.toml");
  // Counts Unused alone; the finding about util is in the list but is not new.
  EXPECT_EQ(v.new_findings, 1u);
}

// A crate named only by an extern crate declaration, or by a use inside
// cfg_if!, is used; one named nowhere is not.
TEST(JudgeEndToEnd, CargoCratesNamedByExternCrateOrInsideAMacroAreUsed) {
  // app declares three crates. helper is named by the extern crate line, and sys only within the
  // body of cfg_if!, which is plain tokens to a parser, so a reader that passes over macro bodies
  // would call sys unused. idle is the control case that must still be reported.
  const State s = read_state({
      {"Cargo.toml", "[workspace]\nmembers = [\"app\", \"helper\", \"sys\", \"idle\"]\n"},
      {"app/Cargo.toml", "[package]\nname = \"app\"\n\n[dependencies]\nhelper = { path = \"../helper\" }\n"
                         "sys = { path = \"../sys\" }\nidle = { path = \"../idle\" }\n"},
      {"app/src/lib.rs", "#[macro_use]\nextern crate helper;\n\ncfg_if! {\n    if #[cfg(unix)] {\n        use sys::Handle;\n"
                         "    }\n}\n\npub fn run() {}\n"},
      {"helper/Cargo.toml", "[package]\nname = \"helper\"\n"},
      {"helper/src/lib.rs", "#[macro_export]\nmacro_rules! cfg_if { () => {} }\n"},
      {"sys/Cargo.toml", "[package]\nname = \"sys\"\n"},
      {"sys/src/lib.rs", "pub struct Handle;\n"},
      {"idle/Cargo.toml", "[package]\nname = \"idle\"\n"},
      {"idle/src/lib.rs", "pub fn nothing() {}\n"},
  });
  const std::vector<std::string> unused = messages_of(s, FindingKind::unused_dependency);
  EXPECT_EQ(unused, (std::vector<std::string>{"app declares idle, and its code names nothing of it"}));
}

// GoogleTest's shape: gmock compiles gtest's sources into itself, so its
// uses of gtest's internal namespace are uses of its own code; a program
// that only links gtest still reaches inside it.
TEST(JudgeEndToEnd, CmakeModulesThatCompileOneSourceShareWhatItKeepsToItself) {
  // The flag adds gtest-all.cc to gmock's sources and changes nothing else. gmock links gtest in
  // both rounds, so the use is declared either way and the question is just whether it reaches
  // inside.
  const auto state = [](bool compiles_gtest) {
    return read_state({
        {"CMakeLists.txt", "add_subdirectory(googletest)\nadd_subdirectory(googlemock)\n"},
        {"googletest/CMakeLists.txt", "project(gtest)\nadd_library(gtest src/gtest-all.cc)\n"
                                      "target_include_directories(gtest PUBLIC include)\n"},
        {"googletest/src/gtest-all.cc", "#include \"gtest/internal/gtest-internal.h\"\n"},
        {"googletest/include/gtest/internal/gtest-internal.h",
         "namespace testing {\nnamespace internal {\nclass IgnoredValue {\n public:\n  int n;\n};\n}\n}\n"},
        {"googlemock/CMakeLists.txt",
         std::string("add_library(gmock ") + (compiles_gtest ? "../googletest/src/gtest-all.cc " : "") +
             "src/gmock-all.cc)\ntarget_link_libraries(gmock PUBLIC gtest)\n"},
        {"googlemock/src/gmock-all.cc", "#include \"gtest/internal/gtest-internal.h\"\nnamespace testing {\n"
                                        "class Action {\n  internal::IgnoredValue v;\n};\n}\n"},
    });
  };
  for (const bool compiles_gtest : {false, true}) {
    const State s = state(compiles_gtest);
    const std::vector<std::string> inside = messages_of(s, FindingKind::reaches_inside);
    // IgnoredValue lives in the namespace testing::internal, which counts as gtest's own business
    // unless the user compiles gtest's source as well.
    EXPECT_EQ(inside, compiles_gtest ? std::vector<std::string>{}
                                     : std::vector<std::string>{"Action uses IgnoredValue, which gtest keeps to itself"});
  }
}

// Python's standard library: a bare name a file binds itself (its own
// function, or an import from the repository that brought no type) is not
// the type of another package that happens to bear it; a name the file
// leaves unbound still is.
TEST(JudgeEndToEnd, PythonNamesAFileBindsAreNotAnotherPackagesTypes) {
  // email has the classes Comment and Value in a private module, and three files elsewhere import
  // email and use one of those names bare. ElementTree.py defines its own function Comment, and
  // context.py imports Value from sharedctypes, where it is a function. minidom.py binds no
  // Comment at all.
  const State s = read_state({
      {"email/__init__.py", ""},
      {"email/_header_value_parser.py", "class Comment:\n    pass\n\nclass Value:\n    pass\n"},
      {"xml/__init__.py", ""},
      {"xml/etree/__init__.py", ""},
      {"xml/etree/ElementTree.py", "import email\n\nclass Element:\n    pass\n\ndef Comment(text=None):\n    element = Element(Comment)\n"
                                   "    return element\n"},
      {"xml/dom/__init__.py", ""},
      {"xml/dom/minidom.py", "import email\n\ndef parse(text):\n    return Comment(text)\n"},
      {"multiprocessing/__init__.py", ""},
      {"multiprocessing/sharedctypes.py", "def Value(typecode_or_type, *args, lock=True):\n    return None\n"},
      {"multiprocessing/context.py", "import email\n\nclass BaseContext:\n    def Value(self, typecode_or_type, *args, lock=True):\n"
                                     "        from .sharedctypes import Value\n        return Value(typecode_or_type)\n"},
  });
  const std::vector<std::string> inside = messages_of(s, FindingKind::reaches_inside);
  // parse is a function outside any class, so the user named in the message is the file.
  EXPECT_EQ(inside, (std::vector<std::string>{"minidom.py uses Comment, which email keeps to itself"}));
}

// A name a package re-exports is the package's own: concurrent.futures
// imports its errors from _base and lists them in __all__, decimal takes
// Decimal from _pydecimal and collections.abc all of _collections_abc by
// star imports. A name no public module passes on, or passes on under a
// private alias, stays inside.
TEST(JudgeEndToEnd, PythonNamesAPackageReexportsAreItsOwn) {
  // Future reaches four names of concurrent. CancelledError and InvalidStateError are imported and
  // listed in __all__, Waiter is imported as _Waiter, and Hidden is not imported at all. For
  // decimal, the star import from _pydecimal sits in an except branch and has to be followed
  // there. Sized and Decimal come from top-level private modules and must not be reported.
  const State s = read_state({
      {"concurrent/__init__.py", ""},
      {"concurrent/futures/__init__.py",
       "from concurrent.futures._base import (CancelledError,\n    InvalidStateError)\n"
       "from ._helpers import Waiter as _Waiter\n\n__all__ = ('CancelledError', 'InvalidStateError')\n"},
      {"concurrent/futures/_base.py",
       "class Error(Exception):\n    pass\n\nclass CancelledError(Error):\n    pass\n\n"
       "class InvalidStateError(Error):\n    pass\n\nclass Hidden(Error):\n    pass\n"},
      {"concurrent/futures/_helpers.py", "class Waiter:\n    pass\n"},
      {"_pydecimal.py", "__all__ = ['Decimal']\n\nclass Decimal(object):\n    pass\n\nclass _Inner:\n    pass\n"},
      {"decimal.py", "try:\n    from _decimal import *\nexcept ImportError:\n    from _pydecimal import *\n"},
      {"asyncio/__init__.py", ""},
      {"asyncio/futures.py",
       "import concurrent.futures\n\nclass Future:\n    def cancel(self):\n"
       "        raise concurrent.futures.CancelledError()\n    def state(self):\n"
       "        raise concurrent.futures.InvalidStateError()\n    def wait(self):\n"
       "        return concurrent.futures._helpers.Waiter()\n    def hidden(self):\n"
       "        raise concurrent.futures._base.Hidden()\n"},
      {"_collections_abc.py", "class Sized:\n    pass\n"},
      {"collections/abc.py", "from _collections_abc import *\n"},
      {"collections/__init__.py", "import _collections_abc\n\nclass UserList(_collections_abc.Sized):\n    pass\n"},
      {"xmlrpc/__init__.py", ""},
      {"xmlrpc/client.py", "from decimal import Decimal\n\nclass Marshaller:\n    def dump(self, v):\n"
                           "        return Decimal(v)\n"},
  });
  // The two errors in __all__ are missing although _base.py, where they are declared, is private.
  // UserList and Marshaller do not appear either.
  EXPECT_EQ(messages_of(s, FindingKind::reaches_inside),
            (std::vector<std::string>{"Future uses Hidden, which concurrent keeps to itself",
                                      "Future uses Waiter, which concurrent keeps to itself"}));
}

// A name a package lists in __all__ is its own however it binds it: through
// a module __getattr__ that imports it under a private name (as
// concurrent.futures does its executors), or by an assignment from a private
// module it imports. A name it does not list, reached through the private
// module, stays inside.
TEST(JudgeEndToEnd, PythonNamesAPackageListsInAllAreItsOwn) {
  // __all__ is put together in two statements, and ProcessPoolExecutor is in the second alone, so
  // reading just the first would leave it inside. Error is bound by an assignment, the two
  // executors by imports inside __getattr__ under the names _pe and _te. Kept is in the same
  // private module as Error but is not listed.
  const State s = read_state({
      {"concurrent/__init__.py", ""},
      {"concurrent/futures/__init__.py",
       "from concurrent.futures import _base\n\n__all__ = (\n    'Error',\n    'ThreadPoolExecutor',\n)\n"
       "__all__ += ['ProcessPoolExecutor']\n\nError = _base.Error\n\n\ndef __getattr__(name):\n"
       "    global ProcessPoolExecutor, ThreadPoolExecutor\n    if name == 'ProcessPoolExecutor':\n"
       "        from ._process import ProcessPoolExecutor as _pe\n        ProcessPoolExecutor = _pe\n"
       "        return _pe\n    if name == 'ThreadPoolExecutor':\n"
       "        from ._thread import ThreadPoolExecutor as _te\n        ThreadPoolExecutor = _te\n"
       "        return _te\n    raise AttributeError(name)\n"},
      {"concurrent/futures/_base.py", "class Error(Exception):\n    pass\n\nclass Kept(Error):\n    pass\n"},
      {"concurrent/futures/_process.py", "class ProcessPoolExecutor:\n    pass\n"},
      {"concurrent/futures/_thread.py", "class ThreadPoolExecutor:\n    pass\n"},
      {"asyncio/__init__.py", ""},
      {"asyncio/base_events.py",
       "import concurrent.futures\n\nclass BaseEventLoop:\n    def thread(self):\n"
       "        return concurrent.futures.ThreadPoolExecutor()\n    def process(self):\n"
       "        return concurrent.futures.ProcessPoolExecutor()\n    def error(self):\n"
       "        raise concurrent.futures.Error()\n    def kept(self):\n"
       "        raise concurrent.futures._base.Kept()\n"},
  });
  // Three of the four names BaseEventLoop uses are listed, which leaves Kept, reached through
  // _base.
  EXPECT_EQ(messages_of(s, FindingKind::reaches_inside),
            (std::vector<std::string>{"BaseEventLoop uses Kept, which concurrent keeps to itself"}));
}

// A subpackage that lists in __all__ a name of its package's private module
// above it passes it on too (cryptography's serialization package and
// Encoding of primitives/_serialization.py); one it imports without listing
// stays inside.
TEST(JudgeEndToEnd, PythonNamesASubpackageListsFromAPrivateModuleAboveAreItsOwn) {
  // serialization imports both names from the private module beside it, but its __all__ has
  // Encoding alone. PKey imports them inside a method, so the import has to be seen there and the
  // uses put down to the class.
  const State s = read_state({
      {"cryptography/__init__.py", ""},
      {"cryptography/hazmat/__init__.py", ""},
      {"cryptography/hazmat/primitives/__init__.py", ""},
      {"cryptography/hazmat/primitives/_serialization.py",
       "class Encoding:\n    pass\n\nclass NoEncryption:\n    pass\n"},
      {"cryptography/hazmat/primitives/serialization/__init__.py",
       "from cryptography.hazmat.primitives._serialization import (\n    Encoding,\n    NoEncryption,\n)\n\n"
       "__all__ = [\n    \"Encoding\",\n]\n"},
      {"OpenSSL/__init__.py", ""},
      {"OpenSSL/crypto.py",
       "class PKey:\n    def dump(self):\n"
       "        from cryptography.hazmat.primitives.serialization import Encoding, NoEncryption\n"
       "        return Encoding(), NoEncryption()\n"},
  });
  // Both names came through the same import statement, so it is the list in __all__ that separates
  // them.
  EXPECT_EQ(messages_of(s, FindingKind::reaches_inside),
            (std::vector<std::string>{"PKey uses NoEncryption, which cryptography keeps to itself"}));
}

// A program linking gtest_main takes its main function from it: that is a
// use its code never names. A library without one is unused as before.
TEST(JudgeEndToEnd, CmakeProgramsUseTheLibraryTheirMainComesFrom) {
  // The test program names testing::Test, which comes from gtest, and nothing of gtest_main. Its
  // source has no main of its own, and gtest_main.cc does, so that link is needed. extra is linked
  // the same way but has no main to offer.
  const State s = read_state({
      {"CMakeLists.txt", "add_library(gtest src/gtest.cc)\ntarget_include_directories(gtest PUBLIC include)\n"
                         "add_library(gtest_main src/gtest_main.cc)\ntarget_link_libraries(gtest_main PUBLIC gtest)\n"
                         "add_library(extra src/extra.cc)\n"
                         "add_executable(gtest_help_test_ test/gtest_help_test_.cc)\n"
                         "target_link_libraries(gtest_help_test_ gtest_main extra)\n"},
      {"include/gtest/gtest.h", "namespace testing {\nclass Test {\n public:\n  int n;\n};\n}\n"},
      {"src/gtest.cc", "#include \"gtest/gtest.h\"\nint Run() { return 0; }\n"},
      {"src/gtest_main.cc", "#include \"gtest/gtest.h\"\nint main(int argc, char** argv) { return 0; }\n"},
      {"src/extra.cc", "int Extra() { return 1; }\n"},
      {"test/gtest_help_test_.cc", "#include \"gtest/gtest.h\"\nclass HelpTest : public testing::Test {};\n"},
  });
  const std::vector<std::string> unused = messages_of(s, FindingKind::unused_dependency);
  // A second message, about gtest_main, would mean that the main function was not counted as a
  // use.
  EXPECT_EQ(unused, (std::vector<std::string>{"gtest_help_test_ declares extra, and its code names nothing of it"}));
}

// A folder's include_directories() names where its programs find headers:
// a program of tools/ using the library's header through "../include/"
// declares that use, while one whose build names no such folder does not.
TEST(JudgeEndToEnd, CmakeIncludeFoldersAProgramsBuildNamesDeclareItsUses) {
  // Both programs have this same text and include the header by its bare name, so any difference
  // between them comes from their CMakeLists.txt.
  const std::string user = "#include \"store.h\"\nclass Tool {\n public:\n  Store* store;\n};\nint main() { return 0; }\n";
  // Neither program links store. tools names the folder include by a relative path with a trailing
  // slash, which has to be matched to the include folder at the root; demo names no folder.
  const State s = read_state({
      {"CMakeLists.txt", "add_library(store src/store.cc)\ntarget_include_directories(store PUBLIC include)\n"
                         "add_subdirectory(tools)\nadd_subdirectory(demo)\n"},
      {"include/store.h", "class Store {\n public:\n  int n;\n};\n"},
      {"src/store.cc", "#include \"store.h\"\nint Count() { return 0; }\n"},
      {"tools/CMakeLists.txt", "include_directories(\"../include/\")\nadd_executable(tool tool.cc)\n"},
      {"tools/tool.cc", user},
      {"demo/CMakeLists.txt", "add_executable(demo demo.cc)\n"},
      {"demo/demo.cc", user},
  });
  std::vector<std::pair<std::string, std::string>> undeclared;
  for (const UndeclaredUse& u : judge(s.graph, s.graph, s.code, s.code).undeclared) undeclared.emplace_back(u.from, u.to);
  // The ids are made of the folder and the target, with "." for the root folder.
  EXPECT_EQ(undeclared, (std::vector<std::pair<std::string, std::string>>{{"cmake:demo#demo", "cmake:.#store"}}));
}

// snappy as Debian builds it: a shared and a static library compile the same
// sources, the shared one listing its header inside a build wrapper. A
// program linking the shared one, and the sources' own uses of a header only
// one library lists, declare what they use; an idle library stays unused.
TEST(JudgeEndToEnd, CmakeLibrariesBuiltFromOneSourceAnswerForEachOther) {
  // Both libraries compile snappy.cc. snappy-internal.h is listed by the shared one alone, so the
  // WorkingMemory in snappy.cc would look like a foreign type when seen from snappy-static. In the
  // other direction, snappy-static lists snappy.h plainly, while snappy has it inside a generator
  // expression, yet fuzzer links just snappy and uses Sink from that header.
  const State s = read_state({
      {"CMakeLists.txt", "add_library(snappy \"\")\n"
                         "target_sources(snappy\n  PRIVATE\n    \"snappy-internal.h\"\n    \"snappy.cc\"\n"
                         "  PUBLIC\n    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/snappy.h>\n"
                         "    $<INSTALL_INTERFACE:include/snappy.h>\n)\n"
                         "add_library(snappy-static STATIC snappy.cc snappy.h)\n"
                         "add_library(extra extra.cc)\n"
                         "add_executable(fuzzer \"\")\ntarget_sources(fuzzer PRIVATE \"fuzzer.cc\")\n"
                         "target_link_libraries(fuzzer snappy extra)\n"},
      {"snappy.h", "namespace snappy {\nclass Sink {\n public:\n  virtual ~Sink();\n};\n}\n"},
      {"snappy-internal.h", "namespace snappy {\nclass WorkingMemory {\n public:\n  int n;\n};\n}\n"},
      {"snappy.cc", "#include \"snappy.h\"\n#include \"snappy-internal.h\"\nnamespace snappy {\n"
                    "Sink::~Sink() {}\nint Compress(WorkingMemory* wmem) { return wmem->n; }\n}\n"},
      {"extra.cc", "int Extra() { return 1; }\n"},
      {"fuzzer.cc", "#include \"snappy.h\"\nint main() {\n  snappy::Sink* sink = nullptr;\n  return sink != nullptr;\n}\n"},
  });
  // Covers both the program's use of Sink and the uses the two libraries make of each other's
  // headers.
  EXPECT_TRUE(judge(s.graph, s.graph, s.code, s.code).undeclared.empty());
  // extra shares no source with another library, so the rule for twins does not cover it.
  EXPECT_EQ(messages_of(s, FindingKind::unused_dependency),
            (std::vector<std::string>{"fuzzer declares extra, and its code names nothing of it"}));
}

// The reading's threads follow the processors the calling thread may run
// on: two of them, then all, give byte-identical views.
TEST(JudgeEndToEnd, TwoThreadsAndAllGiveTheSameViews) {
  // The state after has 600 types, 150 in each of four modules, enough files to spread over
  // several threads. The state before leaves out those whose number divides by 3, which makes 400,
  // so the views also have additions to show.
  Texts before, after;
  for (int m = 0; m < 4; ++m)
    for (int i = 0; i < 150; ++i) {
      const std::string mod = "m" + std::to_string(m), t = "T" + std::to_string(i);
      // Each module imports the next and the last wraps round to the first: m3 imports m0. That
      // closes a cycle through all four.
      const std::string other = "m" + std::to_string((m + 1) % 4);
      // Each type points to the type with the same number in the next module, so T5 of m0 holds a
      // *m1.T5.
      const std::string text = "package " + mod + "\n\nimport \"example/" + other + "\"\n\ntype " + t + " struct {\n\tnext *" +
                               other + "." + t + "\n}\n\nfunc (x *" + t + ") Run() int {\n\tif x.next != nil {\n\t\treturn 1\n\t}\n\treturn 0\n}\n";
      after[mod + "/" + t + ".go"] = text;
      if (i % 3) before[mod + "/" + t + ".go"] = text;
    }
  // The go.mod files go into both states and mention no other module, so the uses between the
  // modules are undeclared.
  for (int m = 0; m < 4; ++m) after["m" + std::to_string(m) + "/go.mod"] = before["m" + std::to_string(m) + "/go.mod"] =
      "module example/m" + std::to_string(m) + "\n";
  // Reads both states afresh on each call, because the reading is the part whose threads are under
  // test. The two views are joined as JSON text, so even a difference in order shows.
  const auto views = [&] {
    const State b = read_state(before), a = read_state(after);
    return to_json(judge(b.graph, a.graph, b.code, a.code)).dump() + view::to_json(view::view(b.graph, a.graph, {})).dump();
  };
  cpu_set_t all, two;
  // Remembers the processors the thread may use now, so that they can be given back below.
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // With one processor there is no pair to restrict the thread to.
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor";
  CPU_ZERO(&two);
  // The permitted processors need not be numbered from 0 or without gaps, so the loop looks for
  // the first two that are set in the mask. If 1, 4 and 6 are allowed, it takes 1 and 4.
  for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c)
    if (CPU_ISSET(c, &all)) CPU_SET(c, &two), ++taken;
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  // Shows that the count follows the new mask; otherwise the first reading would not be the run on
  // two processors that the comparison needs.
  ASSERT_EQ(parallel::processor_count(), 2u);
  const std::string on_two = views();
  // Gives the full set back before the second reading, and for the tests that run after this one
  // in the same process.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(views(), on_two);
  // Equal texts would prove little if nothing had been found, so this checks that the cycle is
  // really in the output.
  EXPECT_NE(on_two.find("cycle-through-code"), std::string::npos);
}

}  // namespace
}  // namespace cv::arch::judge
