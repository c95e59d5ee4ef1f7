// The architecture tools over loopback on a stream whose branch changes a
// Cargo workspace: app uses util; base's code uses util without declaring it.
#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/projects/projects.h"
#include "cv/core/readings/arch_tools.h"
#include "branch_stream.h"
#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

namespace fs = std::filesystem;
namespace gt = cv::git::testing;
using nlohmann::json;

// Each test gets its own repository with two commits: the first commit's tree is the "before" end,
// the second is "after". Only app's manifest declares a dependency, so the expected layers,
// instability and cycles all rest on that single app to util edge, plus base's later use in code.
struct ArchitectureToolsTest : ToolsTest {
  void SetUp() override {
    gt::isolate_git();
    ToolsTest::SetUp();
    shared->services.projects = std::make_shared<GitProjects>();
    // fs::canonical resolves symlinks and throws for a path that doesn't exist, so the repository
    // has to be made before it is called.
    work = fs::canonical(gt::init_repo(fs::path(dir.file("ws"))));
    gt::write_file(work / "Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\", \"crates/base\"]\n");
    gt::write_file(work / "crates/app/Cargo.toml",
                   "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n");
    gt::write_file(work / "crates/app/src/main.rs", "use util::Store;\n\nfn main() {\n    let _s = Store;\n}\n");
    gt::write_file(work / "crates/util/Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n");
    gt::write_file(work / "crates/util/src/lib.rs", "pub struct Store;\n");
    gt::write_file(work / "crates/base/Cargo.toml", "[package]\nname = \"base\"\nversion = \"0.1.0\"\n");
    gt::write_file(work / "crates/base/src/lib.rs", "pub struct Base;\n");
    gt::git(work, {"add", "-A"});
    gt::git(work, {"commit", "-q", "-m", "base"});
    // Must be read between the two commits. Taken after the second, it would make both ends the
    // same, and the "before" answers could not differ from "after".
    const auto base_tree = head_tree(work);
    // Only base's source changes here; its Cargo.toml still declares nothing. That gap is what
    // gives declared false with typeUses 1 below.
    gt::write_file(work / "crates/base/src/lib.rs", "use util::Store;\n\npub struct Base {\n    pub s: Store,\n}\n");
    // -a stages tracked files only, which is enough because the change adds no new file.
    gt::git(work, {"commit", "-q", "-am", "base keeps a store"});
    in_repo = branch_stream(*endpoint->lock_engine(), work, base_tree);
    token = token_of(endpoint->server_entry(in_repo));
  }
  fs::path work;
  std::string in_repo;
};

TEST_F(ArchitectureToolsTest, WouldTellsWhatADependencyDoes) {
  // One line of JSON, keys in byte order.
  auto raw = text("architecture_would", {{"from", "app"}, {"to", "base"}});
  // With exceptions off, bad JSON gives a discarded value instead of a throw, so the assertion can
  // still print the raw answer.
  auto fine = json::parse(raw, nullptr, false);
  ASSERT_FALSE(fine.is_discarded()) << raw;
  // dump() writes without spaces and nlohmann's default object sorts its keys, so equality with
  // the raw text proves both the compact form and the key order.
  EXPECT_EQ(raw, fine.dump());
  EXPECT_EQ(fine["ok"], true) << raw;
  EXPECT_EQ(fine["problems"], json::array());
  EXPECT_EQ(fine["cycleItWouldClose"], json::array());
  EXPECT_EQ(fine["cycleThroughCodeUses"], json::array());
  EXPECT_EQ(fine["already"], json({{"declared", false}, {"typeUses", 0}}));
  EXPECT_EQ(fine["declare"], nullptr);
  EXPECT_EQ(fine["end"], "after");
  // app sits one above util, which it declares. base stays at 0 although its code uses util, so an
  // undeclared use doesn't lift a module's layer.
  EXPECT_EQ(fine["layers"], json({{"from", 1}, {"to", 0}}));

  // Back along the declared dependency: a cycle, a less stable module, up.
  auto back = data("architecture_would", {{"from", "util"}, {"to", "app"}});
  EXPECT_EQ(back["ok"], false);
  // The path starts at the module given as "to" and ends at the one given as "from": app already
  // leads to util, and the asked dependency would close the ring.
  EXPECT_EQ(back["cycleItWouldClose"], json({"app", "util"}));
  EXPECT_EQ(back["cycleThroughCodeUses"], json::array());
  EXPECT_EQ(back["problems"], json({"it would close a cycle: app reaches util back",
                                    "app is less stable than util: a dependency on a less stable module",
                                    "app is in a layer above or beside util: the dependency would point up"}))
      << back.dump();
  // Instability is outgoing dependencies over all dependencies: util has none out and one in, 0/1
  // = 0; app has one out and none in, 1/1 = 1.
  EXPECT_EQ(back["instability"], json({{"from", 0.0}, {"to", 1.0}}));

  // base's code uses util without its build file saying so.
  auto undeclared = data("architecture_would", {{"from", "base"}, {"to", "util"}});
  // base names Store in the use line and again in the field, yet that counts as one type use.
  EXPECT_EQ(undeclared["already"], json({{"declared", false}, {"typeUses", 1}})) << undeclared.dump();
  EXPECT_EQ(undeclared["declare"],
            "base's code uses util already, without its build files saying so: it builds only by what else brings "
            "util in; declare it there");
  auto through_code = data("architecture_would", {{"from", "util"}, {"to", "base"}});
  EXPECT_EQ(through_code["cycleItWouldClose"], json::array());
  // The route back exists only in code, so it is reported here while cycleItWouldClose, which
  // follows declared dependencies, stays empty.
  EXPECT_EQ(through_code["cycleThroughCodeUses"], json({"base", "util"})) << through_code.dump();
  EXPECT_EQ(through_code["problems"][0], "it would close a cycle: base's code reaches util back");

  // Before the change base used nothing.
  auto before = data("architecture_would", {{"from", "base"}, {"to", "util"}, {"end", "before"}});
  EXPECT_EQ(before["end"], "before");
  EXPECT_EQ(before["already"], json({{"declared", false}, {"typeUses", 0}})) << before.dump();
}

TEST_F(ArchitectureToolsTest, WouldRefusals) {
  // Some cases leave out several arguments to pin the order of checks: a bad end or scope is
  // reported ahead of the missing "from", and "from" ahead of "to". Ends and scopes must match in
  // case, whereas UTIL is still taken for util.
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"end", "Before"}}, "no end Before; there are after and before"},
      {{{"to", "util"}}, "give from: the module that would depend"},
      {{{"from", "app"}, {"to", 5}}, "give to: the module it would depend on"},
      {{{"from", "zzzz"}, {"to", "util"}},
       "no module zzzz; architecture_find finds modules, folders, files and types by name"},
      {{{"from", "ap"}, {"to", "util"}}, "no module ap; did you mean: app (cargo:crates/app)"},
      {{{"from", "util"}, {"to", "UTIL"}}, "a module depends on itself already"},
      {{{"scope", "turn"}, {"from", "app"}, {"to", "util"}}, "give the turn's id, from stream_info"},
      {{{"scope", "Turn"}}, "no scope Turn; there are branch, stream, turn and since_review"},
  };
  for (const auto& c : cases) EXPECT_EQ(text("architecture_would", c.args), "error: " + c.error) << c.args.dump();
  // A stream without a repository: the scope's refusal.
  token = token_of(endpoint->server_entry(stream));
  EXPECT_EQ(text("architecture_would", {{"from", "app"}, {"to", "util"}}),
            "error: no changes to show: the stream has no repository");
}

// dir is copied from r.id, not from the parameter, which has been moved from by then. As the two
// are equal, an error names a place as "a/core in a/core".
arch::view::ModuleRow row(std::string id, std::string name, arch::ModuleKind kind = arch::ModuleKind::library) {
  arch::view::ModuleRow r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.dir = r.id;
  r.kind = kind;
  return r;
}

TEST(ArchTools, ModulesAreFoundByIdThenNameThenAnyCase) {
  // "core" is one module's id and the name of two others, so each step of the lookup picks a
  // different row. CORE goes to libs/core by name; the id core isn't taken for it.
  const std::vector<arch::view::ModuleRow> mixed{row("core", "util"), row("libs/core", "core"),
                                                 row("tests/core", "core", arch::ModuleKind::test)};
  // The names differ only in case: "Core" settles on b/core exactly, while "CORE" matches both
  // equally and is refused.
  const std::vector<arch::view::ModuleRow> twins{row("a/core", "core"), row("b/core", "Core")};
  const std::vector<arch::view::ModuleRow> triplets{row("a/core", "core"), row("b/core", "Core"), row("c/core", "core")};
  // The table holds pointers to the vectors above, so these must outlive it. The last column is an
  // id on success and the whole error text otherwise.
  struct Case {
    const std::vector<arch::view::ModuleRow>* modules;
    std::string text;
    std::string id_or_error;
  } cases[] = {
      {&mixed, "core", "core"},  // an id beats a name
      {&mixed, "util", "core"},
      {&mixed, "CORE", "libs/core"},  // the library, not the test
      {&twins, "Core", "b/core"},
      {&twins, "CORE", "2 modules are called CORE; give one's id (and for a place in it, the id, /, the folder or "
                       "file): a/core in a/core, b/core in b/core"},
      {&twins, "corex", "no module corex; did you mean: core (a/core), Core (b/core)"},
      // Two written the same: the one written otherwise is no candidate.
      {&triplets, "core", "2 modules are called core; give one's id (and for a place in it, the id, /, the folder or "
                          "file): a/core in a/core, c/core in c/core"},
  };
  for (const auto& c : cases) {
    auto got = arch_tools::find_module(*c.modules, c.text);
    EXPECT_EQ(got.ok() ? (*got)->id : got.error(), c.id_or_error) << c.text;
  }
  std::vector<arch::view::ModuleRow> many;
  // All ten names contain "mod" but none equals it, so the lookup fails and makes suggestions; the
  // list must stop at the eighth, mod7.
  for (int i = 0; i < 10; ++i) many.push_back(row("m" + std::to_string(i), "mod" + std::to_string(i)));
  auto eight = arch_tools::find_module(many, "mod");
  ASSERT_FALSE(eight.ok());
  EXPECT_TRUE(eight.error().ends_with("mod6 (m6), mod7 (m7)")) << eight.error();
}

TEST(ArchTools, ShortestPathsTakeTheEarlierPairs) {
  using P = std::vector<arch_tools::ModulePair>;
  using V = std::vector<std::string>;
  // Each path is asked from b to a. With b-c and b-d both leading on to a, the two routes are
  // equally long and the earlier pair b-c wins. A pair leading back to b must not trap the search,
  // and no route gives an empty path.
  struct Case {
    P pairs;
    V path;
  } cases[] = {
      {{{"b", "c"}, {"c", "a"}}, {"b", "c", "a"}},
      {{{"b", "a"}, {"b", "c"}, {"c", "a"}}, {"b", "a"}},
      {{{"b", "c"}, {"b", "d"}, {"c", "a"}, {"d", "a"}}, {"b", "c", "a"}},
      {{{"b", "c"}, {"c", "b"}, {"c", "a"}}, {"b", "c", "a"}},
      {{{"b", "c"}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(arch_tools::dependency_path(c.pairs, "b", "a"), c.path);
  // A module has no path to itself, not even a path of one element.
  EXPECT_EQ(arch_tools::dependency_path({{"a", "b"}}, "a", "a"), V{});
}

TEST(ArchTools, FirstOfCapsLongLists) {
  // A list exactly as long as the cap stays a plain array; one item more turns it into an object
  // whose total counts the items cut off too.
  EXPECT_EQ(arch_tools::first_of({1, 2}, 2), json({1, 2}));
  EXPECT_EQ(arch_tools::first_of({1, 2, 3}, 2), json({{"first", {1, 2}}, {"total", 3}}));
}

}  // namespace
}  // namespace cv::core::testing
