// architecture_map over loopback on a stream whose branch changes a Cargo
// workspace: app uses util and base, util uses base, a test crate uses util.
#include <gtest/gtest.h>

#include "cv/core/readings/arch_change.h"
#include "cv/core/readings/arch_map.h"
#include "../../../cv-git/tests/git_fixture.h"
#include "branch_stream.h"
#include "cv/core/projects/projects.h"
#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

namespace gt = cv::git::testing;
using nlohmann::json;

// Writes a minimal build file. The dependencies heading is there even when deps is empty, which is
// valid TOML, and the paths "../name" work because the crates are neighbours under crates/.
std::string crate(const std::string& name, const std::vector<std::string>& deps) {
  std::string text = "[package]\nname = \"" + name + "\"\nversion = \"0.1.0\"\n\n[dependencies]\n";
  for (const auto& d : deps) text += d + " = { path = \"../" + d + "\" }\n";
  return text;
}

// Each test gets its own repository with four crates and a stream whose change is one added file
// in util. The dependencies run app to util and base, util to base, and e2e-tests to util, which
// puts base on layer 0, util on 1 and app on 2. Most expected orders and figures below come from
// this shape.
struct ArchitectureMapTest : ToolsTest {
  void SetUp() override {
    gt::isolate_git();
    ToolsTest::SetUp();
    shared->services.projects = std::make_shared<GitProjects>();
    work = std::filesystem::canonical(gt::init_repo(std::filesystem::path(dir.file("ws"))));
    gt::write_file(work / "Cargo.toml",
                   "[workspace]\nmembers = [\"crates/app\", \"crates/util\", \"crates/base\", \"crates/e2e-tests\"]\n");
    gt::write_file(work / "crates/app/Cargo.toml", crate("app", {"util", "base"}));
    // app has a function but no type of its own. It is therefore a user of Mem, yet has no
    // distance in the module table.
    gt::write_file(work / "crates/app/src/main.rs",
                   "use base::Id;\nuse util::Mem;\n\nfn main() {\n    let _m = Mem { id: Id };\n}\n");
    gt::write_file(work / "crates/util/Cargo.toml", crate("util", {"base"}));
    gt::write_file(work / "crates/util/src/lib.rs",
                   "pub mod a;\nuse base::Id;\n\npub trait Store {\n    fn get(&self) -> Id;\n}\n\n"
                   "pub struct Mem {\n    pub id: Id,\n}\n");
    // The folder a holds nothing but b, which lets the tests see how a chain of single folders is
    // shown as one.
    gt::write_file(work / "crates/util/src/a/b/x.rs", "pub struct Deep {\n    pub id: base::Id,\n}\n");
    gt::write_file(work / "crates/base/Cargo.toml", crate("base", {}));
    // Kind is an enum, and Id is the one type of base that is not. Neither is abstract.
    gt::write_file(work / "crates/base/src/lib.rs", "pub struct Id;\n\npub enum Kind {\n    A,\n}\n");
    gt::write_file(work / "crates/e2e-tests/Cargo.toml", crate("e2e-tests", {"util"}));
    gt::write_file(work / "crates/e2e-tests/src/lib.rs", "use util::Mem;\n\npub struct Case {\n    pub m: Mem,\n}\n");
    gt::git(work, {"add", "-A"});
    gt::git(work, {"commit", "-q", "-m", "base"});
    // Taken before extra.rs is committed, so that the file and its type Extra are the whole
    // change.
    const auto base_tree = head_tree(work);
    // Extra uses Mem from its own module, which gives the one use between two parts of util.
    gt::write_file(work / "crates/util/src/extra.rs", "use crate::Mem;\n\npub struct Extra {\n    pub m: Mem,\n}\n");
    gt::git(work, {"add", "-A"});
    gt::git(work, {"commit", "-q", "-m", "util gets an extra"});
    token = token_of(endpoint->server_entry(branch_stream(*endpoint->lock_engine(), work, base_tree)));
  }
  // A short form for the answer of architecture_map as JSON. Refusals are read with text, as they
  // are not JSON.
  json map(const json& args) { return data("architecture_map", args); }
  std::filesystem::path work;
};

// Gathers one field of each row in order, so order is compared too. A row without the key gives an
// empty string, which shows up as a mismatch and does not throw.
std::vector<std::string> ids_of(const json& rows, const char* key = "id") {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.value(key, ""));
  return out;
}

// Starts at the top and goes down one folder. The two answers have the same shape, but crates is a
// folder of modules and its rows are the modules themselves.
TEST_F(ArchitectureMapTest, TheTopAndFoldersHoldTheirThingsWithLayers) {
  // One line of JSON, keys in byte order; "", "/" and blanks are the top.
  const auto raw = text("architecture_map", json::object());
  // Parsing throws on a refusal's plain text, which fails the test at this point.
  auto top = json::parse(raw);
  EXPECT_EQ(raw, top.dump());
  EXPECT_EQ(map({{"at", " / "}}), top);
  EXPECT_EQ(top["place"], "the project's top");
  EXPECT_EQ(top["what"], "folder");
  // The three modules are app, util and base, with util the changed one. The test crate is not in
  // either figure.
  EXPECT_EQ(top["holds"], json::parse(R"([{"at":"crates","changed":1,"layer":0,"modules":3,"name":"crates",)"
                                      R"("what":"folder"}])"));
  EXPECT_EQ(top["testsLeftOut"], 1);  // e2e-tests, under the place and linked to util: counted once

  auto crates = map({{"at", "crates/"}});
  EXPECT_EQ(map({{"at", "crates"}}), crates);
  EXPECT_EQ(crates["place"], "crates");
  // A folder holding one module is that module, by its id.
  EXPECT_EQ(ids_of(crates["holds"]), (std::vector<std::string>{"cargo:crates/app", "cargo:crates/util",
                                                               "cargo:crates/base"}));
  // app depends on util and util on base, so ca and ce are 1 and the instability is 1 / (1 + 1) =
  // 0.5. The test crate's dependency would make ca 2 but is left out.
  EXPECT_EQ(crates["holds"][1], json::parse(R"({"change":"changed","id":"cargo:crates/util","layer":1,)"
                                            R"("metrics":{"ca":1,"ce":1,"instability":0.5},"name":"util",)"
                                            R"("what":"library"})"));
  // Each row is a pair of things held by the folder, sorted by name. The link from e2e-tests is
  // absent, as it is a test.
  EXPECT_EQ(crates["between"], json::parse(R"([{"dependencies":1,"from":"app","to":"base"},)"
                                           R"({"dependencies":1,"from":"app","to":"util"},)"
                                           R"({"dependencies":1,"from":"util","to":"base"}])"));
  // Everything the crates depend on lies in the folder itself, so nothing is used beyond it.
  EXPECT_EQ(crates["uses"], json::array());
  EXPECT_EQ(crates["testsLeftOut"], 1);

  auto with_tests = map({{"at", "crates/"}, {"tests", true}});
  // e2e-tests stands above util, which it uses, and next to app on the highest layer, where the
  // names decide.
  EXPECT_EQ(ids_of(with_tests["holds"]), (std::vector<std::string>{"cargo:crates/app", "cargo:crates/e2e-tests",
                                                                   "cargo:crates/util", "cargo:crates/base"}));
  EXPECT_EQ(with_tests["testsLeftOut"], 0);
  // Only the boolean true lets tests in; a text such as "yes" is ignored and gives the plain
  // answer.
  EXPECT_EQ(map({{"at", "crates/"}, {"tests", "yes"}}), crates);

  // Paging "between": one offset for every list, odd numbers count as 0.
  EXPECT_EQ(map({{"at", "crates/"}, {"limit", 1}})["between"],
            json::parse(R"({"offset":0,"shown":[{"dependencies":1,"from":"app","to":"base"}],"total":3})"));
  // A limit of 0 is a valid one: it shows no row but still tells the total. The offset 2.5 is no
  // whole number and is taken as 0.
  EXPECT_EQ(map({{"at", "crates/"}, {"limit", 0}, {"offset", 2.5}})["between"],
            json::parse(R"({"offset":0,"shown":[],"total":3})"));
  EXPECT_EQ(map({{"at", "crates/"}, {"offset", 2}})["between"]["shown"].size(), 1u);
  // A negative offset and a text as limit fall back to the defaults, and since the list then fits
  // it is a plain array again.
  EXPECT_EQ(map({{"at", "crates/"}, {"offset", -1}, {"limit", "x"}})["between"], crates["between"]);
}

// The table ranks modules by themselves, wherever they lie under the place, where the folder view
// groups them.
TEST_F(ArchitectureMapTest, TheModuleTableSortsByLayerOrDistanceAndFiltersByZone) {
  auto table = map({{"at", "crates/"}, {"view", "modules"}});
  EXPECT_EQ(table["place"], "crates");
  EXPECT_EQ(table["testsLeftOut"], 1);
  // By layer, highest first: app on 2, util on 1, base on 0.
  EXPECT_EQ(ids_of(table["modules"], "name"), (std::vector<std::string>{"app", "util", "base"}));
  const auto& util = table["modules"][1];
  EXPECT_EQ(util["counts"], json::parse(R"({"dependsOn":1,"dependsOnDeclared":1,"instabilityWithCodeUses":0.5,)"
                                        R"("usedBy":1,"usedByDeclared":1})"));
  // The sum of here and beyond does not depend on the tests argument, only the split does: 1 and 1
  // now, 2 and 0 with tests shown.
  EXPECT_EQ(util["usedBy"], json({{"beyond", 1}, {"here", 1}}));  // the test crate, left out, is beyond
  // One abstract type of four gives a = 0.25. With the instability of 0.5 the distance is |0.25 +
  // 0.5 - 1| = 0.25.
  EXPECT_EQ(util["mainSequence"], json::parse(R"({"a":0.25,"abstracts":1,"d":0.25,"nonEnumTypes":4,"zone":null})"));
  EXPECT_EQ(util["projectLayer"], 1);
  // util is at index 2 here because e2e-tests now comes before it.
  EXPECT_EQ(map({{"at", "crates/"}, {"view", "modules"}, {"tests", true}})["modules"][2]["usedBy"],
            json({{"beyond", 0}, {"here", 2}}));

  // base: no abstract type, nothing it depends on: the zone of pain.
  auto pain = map({{"at", ""}, {"view", "modules"}, {"zone", "pain"}});
  // base has a = 0 and an instability of 0, so its distance is |0 + 0 - 1| = 1, the largest there
  // is. That is also why it leads when sorting by distance, ahead of util with 0.25.
  EXPECT_EQ(ids_of(pain["modules"], "name"), std::vector<std::string>{"base"});
  EXPECT_EQ(pain["place"], "the project's top");
  // app has no types, so no distance: it comes last.
  EXPECT_EQ(ids_of(map({{"at", "crates"}, {"view", "modules"}, {"sort", "distance"}})["modules"], "name"),
            (std::vector<std::string>{"base", "util", "app"}));
  // The view's name must match exactly; "Modules" is ignored and the folder answer comes back.
  EXPECT_EQ(map({{"at", "crates"}, {"view", "Modules"}}), map({{"at", "crates"}}));
  // A module's own folder as the place.
  EXPECT_EQ(ids_of(map({{"at", "util"}, {"view", "modules"}})["modules"], "name"), std::vector<std::string>{"util"});
}

// A module can be asked for by its name or by its id. The answer joins what build files declare
// with what the code uses, and adds a map of the module's inside.
TEST_F(ArchitectureMapTest, AModuleAnswerJoinsDeclaredAndUsedNeighbours) {
  auto util = map({{"at", "util"}});
  EXPECT_EQ(util["module"], "util");
  EXPECT_EQ(util["buildFile"], "crates/util/Cargo.toml");
  // Store, Mem, Deep and the new Extra.
  EXPECT_EQ(util["types"], 4);
  EXPECT_EQ(util["abstractOnes"], json::parse(R"([{"file":"crates/util/src/lib.rs","line":4,"name":"Store",)"
                                              R"("what":"trait"}])"));
  ASSERT_EQ(util["dependsOn"].size(), 1u);
  EXPECT_EQ(util["dependsOn"][0]["name"], "base");
  EXPECT_EQ(util["dependsOn"][0]["declared"], true);
  // The exact number of uses is left open; what matters is that a declared neighbour also carries
  // its uses in code.
  EXPECT_GT(util["dependsOn"][0]["typeUses"].get<int>(), 0);
  EXPECT_EQ(ids_of(util["usedBy"], "name"), std::vector<std::string>{"app"});
  EXPECT_EQ(util["testsLeftOut"], 1);
  // No other module lies in util's folder, so the hint that the path is a folder as well is not
  // given.
  EXPECT_FALSE(util.contains("alsoAFolder"));
  EXPECT_TRUE(util["note"].get<std::string>().starts_with("typeUses: how many pairs"));
  // Inside: the chain src/a/b is one folder; extra.rs uses lib.rs.
  EXPECT_EQ(util["inside"]["holds"],
            json::parse(R"([{"abstract":0,"at":"util/extra.rs","layer":1,"name":"extra.rs","types":1,"what":"file"},)"
                        R"({"abstract":0,"at":"util/a/b","layer":0,"name":"a/b","types":1,"what":"folder"},)"
                        R"({"abstract":1,"at":"util/lib.rs","layer":0,"name":"lib.rs","types":2,"what":"file"}])"));
  // The single use is that of Mem by Extra. Uses between types of one file do not appear, as both
  // ends are the same part.
  EXPECT_EQ(util["inside"]["between"], json::parse(R"([{"from":"extra.rs","to":"lib.rs","uses":1}])"));

  auto with_tests = map({{"at", "util"}, {"tests", true}});
  EXPECT_EQ(ids_of(with_tests["usedBy"], "name"), (std::vector<std::string>{"app", "e2e-tests"}));
  EXPECT_EQ(with_tests["testsLeftOut"], 0);
  // The count in the answer follows the tests argument just as the list does.
  EXPECT_EQ(with_tests["counts"]["usedBy"], 2);

  // This asks by the id, and `only` drops the parts about the module's inside while both
  // directions of dependency stay.
  auto deps = map({{"at", "cargo:crates/util"}, {"only", "dependencies"}});
  for (const char* gone : {"inside", "abstractOnes", "findings"}) EXPECT_FALSE(deps.contains(gone)) << gone;
  for (const char* kept : {"dependsOn", "usedBy", "counts", "testsLeftOut", "metrics", "note"})
    EXPECT_TRUE(deps.contains(kept)) << kept;
  // A value that is not exactly "dependencies" is ignored, so the whole answer comes back.
  EXPECT_EQ(map({{"at", "util"}, {"only", "Dependencies"}}), util);

  // Before the change util had no extra.rs.
  auto before = map({{"at", "util"}, {"end", "before"}});
  EXPECT_EQ(before["end"], "before");
  EXPECT_EQ(before["types"], 3);
  // extra.rs was the only file using another part of util, so without it no pair is left.
  EXPECT_EQ(before["inside"]["between"], json::array());

  auto types = map({{"at", "util"}, {"view", "types"}});
  // Mem leads with its users in two other modules. The others have none there and follow by name.
  EXPECT_EQ(ids_of(types["types"], "type"), (std::vector<std::string>{"Mem", "Deep", "Extra", "Store"}));
  EXPECT_EQ(types["types"][0]["modules"], json({"app", "e2e-tests"}));  // a test crate's use counts here
  EXPECT_EQ(types["types"][0]["fromOtherModules"], 2);
  // The direction counts: using Mem does not make Extra a used type.
  EXPECT_EQ(types["types"][2]["usedBy"], 0);  // Mem's user is Extra, not the other way
  // One row from offset 1 of that order is Deep, and the list takes its paged shape.
  EXPECT_EQ(map({{"at", "util"}, {"view", "types"}, {"limit", 1}, {"offset", 1}})["types"]["shown"][0]["type"],
            "Deep");
}

TEST_F(ArchitectureMapTest, FoldersAndFilesInsideAModule) {
  // A place may go on below a module: the part after the module's name is a path to a folder or a
  // file.
  auto file = map({{"at", "util/src/a/b/x.rs"}});
  EXPECT_EQ(file["what"], "file");
  EXPECT_EQ(file["path"], "crates/util/src/a/b/x.rs");
  // The place is written without src, the module's code folder, while path stays the full path in
  // the repository.
  EXPECT_EQ(file["place"], "util/a/b/x.rs");
  EXPECT_EQ(file["holds"], json::parse(R"([{"abstract":false,"id":"type:crates/util/src/a/b/x.rs#Deep","layer":0,)"
                                       R"("line":1,"members":1,"name":"Deep","visibility":"public","what":"struct"}])"));
  // A module beyond is given by its id and name. Deep's field of type Id is the single use.
  EXPECT_EQ(file["uses"], json::parse(R"([{"id":"cargo:crates/base","module":"base","uses":1}])"));

  // The same folder by its path in the module, from the repository's top, or
  // from the module's code folder.
  auto folder = map({{"at", "util/src/a"}});
  // Equal answers mean that every spelling is brought to one form, which the place in the answer
  // then shows.
  EXPECT_EQ(map({{"at", "util/crates/util/src/a"}}), folder);
  EXPECT_EQ(map({{"at", "util/a"}}), folder);
  EXPECT_EQ(folder["what"], "folder");
  // Seen from a, the child is plain "b". Seen from the module's top the same folder was "a/b",
  // because the chain is joined from the asked place downwards.
  EXPECT_EQ(folder["holds"], json::parse(R"([{"abstract":0,"at":"util/a/b","layer":0,"name":"b","types":1,)"
                                         R"("what":"folder"}])"));
  // A module id with "/" in it is found by the longest prefix.
  EXPECT_EQ(map({{"at", "cargo:crates/util/lib.rs"}})["path"], "crates/util/src/lib.rs");

  // Mem is used from extra.rs, inside the module, and from two others.
  auto lib = map({{"at", "util/lib.rs"}});
  // Parts of the same module have a place to ask for next, other modules have an id. The test
  // crate is listed here without the tests argument, unlike in the module's own answer.
  EXPECT_EQ(lib["usedBy"], json::parse(R"([{"at":"util/extra.rs","of":"util","part":"extra.rs","uses":1},)"
                                       R"({"id":"cargo:crates/app","module":"app","uses":1},)"
                                       R"({"id":"cargo:crates/e2e-tests","module":"e2e-tests","uses":1}])"));
}

// A refusal names what was asked and what to try next, so the whole wording is compared.
TEST_F(ArchitectureMapTest, Refusals) {
  // The cases go from wrong arguments to wrong places. A near miss in a module's name brings a
  // suggestion, and a file that exists only at the other end of the change says which end has it.
  const std::vector<std::pair<json, std::string>> cases{
      {{{"end", "Before"}}, "no end Before; there are after and before"},
      {{{"at", "zzzz"}}, "no module or folder zzzz; architecture_find finds modules, folders, files and types by name"},
      {{{"at", "uti"}}, "no module or folder uti; did you mean: util (cargo:crates/util)"},
      {{{"at", "util/nothing.rs"}}, "util has no folder or file nothing.rs; architecture_map at=util shows what it holds"},
      // Files like it hold the asked name's whole last part.
      {{{"at", "util/src/lib"}},
       "util has no folder or file src/lib; its files like it: crates/util/src/lib.rs; architecture_map at=util "
       "shows what it holds"},
      {{{"at", "util/src/lib.txt"}},
       "util has no folder or file src/lib.txt; architecture_map at=util shows what it holds"},
      {{{"at", "util/extra.rs"}, {"end", "before"}},
       "util has no folder or file extra.rs; architecture_map at=util shows what it holds; it is there after the "
       "change (end: after)"},
      {{{"scope", "turn"}}, "give the turn's id, from stream_info"},
  };
  // Each pair is asked on its own, and the arguments are printed on a mismatch, as the loop would
  // hide which case failed.
  for (const auto& [args, error] : cases) EXPECT_EQ(text("architecture_map", args), "error: " + error) << args.dump();
}

TEST(ArchMapHelpers, AModuleWhoseFolderHoldsOthersSaysSo) {
  // A module named libs in the folder libs, another in libs/inner.
  arch::view::ArchitectureView view;
  // Only the fields needed to find a module are filled in. No row is marked as changed.
  for (auto [id, name, dir] : {std::tuple{"cargo:libs", "libs", "libs"}, {"cargo:libs/inner", "inner", "libs/inner"}}) {
    arch::view::ModuleRow r;
    r.id = id;
    r.name = name;
    r.dir = dir;
    view.modules.push_back(r);
  }
  auto graph = arch::Graph::make({arch::Module{"cargo:libs", "libs", "libs", "libs/Cargo.toml"},
                                  arch::Module{"cargo:libs/inner", "inner", "libs/inner", "libs/inner/Cargo.toml"}},
                                 {arch::Edge{"cargo:libs", "cargo:libs/inner"}});
  // No types and no uses, so all that is expected below comes from the module rows and the one
  // edge.
  const arch::Code code;
  // The same graph and code stand for both states, which means no difference between before and
  // after.
  const arch_tools::ToolStates states{graph, code, graph, code};
  // Without the slash at the end the name finds the module first.
  auto module = arch_tools::map(view, states, {{"at", "libs"}});
  // The result is asserted before it is dereferenced, with the error text as the message.
  ASSERT_TRUE(module.ok()) << module.error();
  EXPECT_EQ((*module)["alsoAFolder"], json::parse(R"({"at":"libs/","moreModules":1,)"
                                                  R"("note":"its folder holds other modules: give at ending in /"})"));
  // A declared neighbour is listed even when no code uses it.
  EXPECT_EQ((*module)["dependsOn"][0]["name"], "inner");
  // Ending in "/", the folder: libs is its own thing, inner one below it.
  auto folder = arch_tools::map(view, states, {{"at", "libs/"}});
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ((*folder)["what"], "folder");
  EXPECT_EQ(ids_of((*folder)["holds"]), (std::vector<std::string>{"cargo:libs", "cargo:libs/inner"}));
  // libs depends on inner, so it stands one layer above it, although inner lies inside its folder.
  EXPECT_EQ((*folder)["holds"][0]["layer"], 1);
  EXPECT_EQ((*folder)["between"], json::parse(R"([{"dependencies":1,"from":"libs","to":"inner"}])"));
}

TEST(ArchMapHelpers, APlaceCountsItsOwnCodeAndListsWhatLiesBeyond) {
  // Module m: top.rs (A uses 41 other modules), src/b.rs (B, abstract), and
  // the test code tests/t.rs (T uses B).
  auto type = [](std::string module, std::string name, std::string file, bool abstract_ = false, bool test = false) {
    // A small maker of types. The key is put together while module and name are still whole,
    // before module is moved away.
    arch::TypeEntry t;
    t.key = "type:" + module + "#" + name;
    t.name = t.qualified = name;
    t.module = std::move(module);
    t.file = std::move(file);
    t.word = "struct";
    t.abstract_ = abstract_;
    t.test = test;
    return t;
  };
  arch::Code code;
  // One type for each part of m: a file at the top, a folder with an abstract type, and test code.
  code.types = {type("m", "A", "top.rs"), type("m", "B", "src/b.rs", true), type("m", "T", "tests/t.rs", false, true)};
  arch::view::ArchitectureView view;
  arch::view::ModuleRow m;
  m.id = m.name = "m";
  view.modules.push_back(m);
  // 41 modules are one more than the 40 that `first` may show, so the cap is reached with the
  // fewest entries.
  for (int i = 0; i < 41; ++i) {
    // The number is padded to two digits so that order by text is order by number, and o00 is the
    // first row.
    const std::string other = "o" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    code.types.push_back(type(other, "X", other + "/x.rs"));
    arch::UseEntry use;
    use.user = "type:m#A";
    use.target = "type:" + other + "#X";
    code.uses.push_back(use);
  }
  // Test code in m uses code in m. The link shows up only when tests are let in.
  arch::UseEntry test_use;
  test_use.user = "type:m#T";
  test_use.target = "type:m#B";
  code.uses.push_back(test_use);
  // The third finding has no place and so belongs to no part of the module.
  arch::judge::Finding in_b, in_top, nowhere;
  in_b.message = "in b";
  in_b.at = arch::Place{"src/b.rs", 3, std::nullopt};
  in_top.message = "in top";
  in_top.at = arch::Place{"top.rs", 1, std::nullopt};
  nowhere.message = "nowhere";
  view.findings = {in_b, in_top, nowhere};
  const arch::Graph graph;
  // The two contexts differ in the tests flag alone, so every difference between their answers
  // comes from it.
  const arch_tools::MapContext plain{view, graph, code, false, "after"};
  const arch_tools::MapContext tests{view, graph, code, true, "after"};

  // A file at the repository's top: the module's top folder is empty.
  auto top = arch_tools::map_place(plain, view.modules[0], "");
  EXPECT_EQ(top["path"], "");
  EXPECT_EQ(top["what"], "module");
  // The folder tests is left out. The other two do not use each other and share a layer.
  EXPECT_EQ(ids_of(top["holds"], "name"), (std::vector<std::string>{"src", "top.rs"}));
  // The count of abstract types is B, the one in src.
  EXPECT_EQ(top["holds"][0]["abstract"], 1);
  EXPECT_EQ(top["between"], json::array());
  EXPECT_EQ(top["uses"]["total"], 41);
  EXPECT_EQ(top["uses"]["first"].size(), 40u);
  // The other modules have no row in the view, so the id stands in for the name.
  EXPECT_EQ(top["uses"]["first"][0], json({{"id", "o00"}, {"module", "o00"}, {"uses", 1}}));
  // The module's top shows the findings of its files, but not the one without a place.
  EXPECT_EQ(ids_of(top["findings"], "message"), (std::vector<std::string>{"in b", "in top"}));

  auto with_tests = arch_tools::map_place(tests, view.modules[0], "");
  // With tests in, the folder tests uses src and so stands a layer above it and comes first.
  EXPECT_EQ(ids_of(with_tests["holds"], "name"), (std::vector<std::string>{"tests", "src", "top.rs"}));
  EXPECT_EQ(with_tests["between"], json::parse(R"([{"from":"tests","to":"src","uses":1}])"));

  auto src = arch_tools::map_place(tests, view.modules[0], "src");
  EXPECT_EQ(src["what"], "folder");
  // Seen from src, the use from tests lies beyond the place but in the same module, so it is given
  // as a part of m.
  EXPECT_EQ(src["usedBy"], json::parse(R"([{"at":"m/tests","of":"m","part":"tests","uses":1}])"));
  // top.rs is not in src, and its finding is left out.
  EXPECT_EQ(ids_of(src["findings"], "message"), std::vector<std::string>{"in b"});
}

// The helpers are tried directly on small values, where the edges of each rule are easy to reach.
TEST(ArchMapHelpers, PagesChildrenLabelsAndLayers) {
  namespace at = arch_tools;
  struct PageCase {
    std::size_t offset, limit;
    json expected;
  };
  const json ten = json({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The whole list from offset 0 stays as it is, even when it fills the limit exactly. An offset
  // past the end shows nothing but is kept as given, and the total still tells the length.
  const std::vector<PageCase> pages{
      {0, 10, ten},
      {0, 60, ten},
      {5, 60, json::parse(R"({"offset":5,"shown":[5,6,7,8,9],"total":10})")},
      {0, 0, json::parse(R"({"offset":0,"shown":[],"total":10})")},
      {12, 3, json::parse(R"({"offset":12,"shown":[],"total":10})")},
  };
  for (const auto& c : pages) {
    // A fresh copy for each case, because page rewrites its argument.
    json value = ten;
    at::page(value, c.offset, c.limit);
    EXPECT_EQ(value, c.expected) << c.offset << "," << c.limit;
  }
  // An empty list is whole even under a limit of 0, so it stays an array.
  json empty = json::array();
  at::page(empty, 0, 0);
  EXPECT_EQ(empty, json::array());

  // The set is chosen for joining folders: a has b as its only child, while c has a file next to
  // its folder e and must not be joined with it.
  const std::vector<std::string> files{"src/a/b/x.rs", "src/a/b/y.rs", "src/c/d.rs", "src/c/e/f.rs", "top.rs"};
  struct ChildCase {
    std::string folder, file, child;
    bool is_file;
  };
  const std::vector<ChildCase> children{
      {"", "src/a/b/x.rs", "src", false},  // src holds a and c
      {"src", "src/a/b/x.rs", "src/a/b", false},  // a holds only b
      {"src", "src/c/e/f.rs", "src/c", false},  // c holds a file itself
      {"src/c", "src/c/e/f.rs", "src/c/e", false},
      {"", "top.rs", "top.rs", true},
      {"src/c", "src/c/d.rs", "src/c/d.rs", true},
  };
  // The child is the first step from the folder towards the file, carried on while a folder holds
  // just one other folder. From src, x.rs gives src/a/b, where the files stop it.
  for (const auto& c : children)
    EXPECT_EQ(at::folder_child(c.folder, c.file, files), std::make_pair(c.child, c.is_file)) << c.folder << " " << c.file;

  EXPECT_EQ(at::strip_folder("libs/core", "libs"), "core");
  // The folder must match as a whole part of the path: libsx begins with libs but is another
  // folder.
  EXPECT_EQ(at::strip_folder("libsx/core", "libs"), "libsx/core");
  EXPECT_EQ(at::strip_folder("libs/core", ""), "libs/core");
  EXPECT_EQ(at::parent_folder("a.rs"), "");
  // Case does not matter and the text may stand anywhere in the file's name, but not across the
  // dot: "a.b" does not contain "ab".
  EXPECT_TRUE(at::file_like("ab", "x/Abc.rs"));
  EXPECT_TRUE(at::file_like("ab", "Tab.java"));
  EXPECT_FALSE(at::file_like("ab", "x/a.b"));

  // A cycle shares a layer; what uses it stands above.
  const auto layers = at::levels_of({"a", "b", "c", "d"}, {{{"a", "b"}, 1}, {{"b", "a"}, 2}, {{"c", "a"}, 1}, {{"c", "x"}, 1}});
  // a and b use each other and share layer 0, and c uses a, which gives 0 + 1 = 1. The link from c
  // to x is ignored, as x is not among the names, and d without links is on 0.
  EXPECT_EQ(layers, (std::map<std::string, std::uint64_t>{{"a", 0}, {"b", 0}, {"c", 1}, {"d", 0}}));
  std::vector<json> rows{{{"n", 1}, {"layer", 0}}, {{"n", 2}, {"layer", 3}}, {{"n", 3}},
                         {{"n", 4}, {"layer", 3}}, {{"n", 5}, {"layer", -2}}};
  // The highest layer comes first, and rows on the same layer keep their order, 2 before 4. Rows
  // with no layer or a negative one do not rise above layer 0.
  at::by_layer(rows);
  std::vector<int> order;
  for (const auto& r : rows) order.push_back(r["n"]);
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3, 5}));
}

}  // namespace
}  // namespace cv::core::testing
