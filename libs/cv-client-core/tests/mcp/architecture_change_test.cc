// The `architecture` tool over loopback on a stream whose branch changes a
// Cargo workspace under layers: util gains a type and changes another, base
// starts depending on util and keeps a store; and the change view's and the
// module change's rules on small hand-made readings.
#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "cv/core/projects/projects.h"
#include "cv/core/readings/arch_change.h"
#include "branch_stream.h"
#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

namespace fs = std::filesystem;
namespace gt = cv::git::testing;
using nlohmann::json;
using arch::judge::Change;
using arch::judge::Finding;
using arch::judge::FindingKind;
using arch::judge::Status;

// Each test gets a fresh repository with two commits and a stream over the difference between
// them. SetUp commits the old state, keeps its tree, commits the new state and then makes the
// stream, so the tests themselves only ask the tool and compare. The counts they expect, such as a
// ca of 2 for util, follow from the few source lines written here, and editing one of those lines
// shifts expectations in several tests.
struct ArchitectureChangeTest : ToolsTest {
  void SetUp() override {
    gt::isolate_git();
    ToolsTest::SetUp();
    shared->services.projects = std::make_shared<GitProjects>();
    // canonical resolves symbolic links, for instance in a temporary directory's path, so the path
    // handed on is the one git itself would report.
    work = fs::canonical(gt::init_repo(fs::path(dir.file("ws"))));
    gt::write_file(work / "Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\", \"crates/base\"]\n");
    // util and base share the layer `lower`, so base's new dependency on util stays inside one
    // layer. Moving one of them to another layer could add findings and break the counts of 1
    // below.
    gt::write_file(work / ".corvane/policy.toml",
                   "[architecture]\nlayers = [[\"apps\", [\"crates/app\"]], [\"lower\", [\"crates/util\", "
                   "\"crates/base\"]]]\n");
    gt::write_file(work / "crates/app/Cargo.toml",
                   "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n");
    // app uses Store from the start. That gives util its one dependent before the change, and it
    // keeps Store itself from being public without an outside user.
    gt::write_file(work / "crates/app/src/main.rs",
                   "use util::Store;\n\nstruct App {\n    store: Store,\n}\n\nfn main() {\n    let _a = App { store: Store "
                   "{ id: 1 } };\n}\n");
    gt::write_file(work / "crates/util/Cargo.toml", "[package]\nname = \"util\"\nversion = \"0.1.0\"\n");
    gt::write_file(work / "crates/util/src/lib.rs", "pub struct Store {\n    pub id: u32,\n}\n");
    gt::write_file(work / "crates/base/Cargo.toml", "[package]\nname = \"base\"\nversion = \"0.1.0\"\n");
    // Base begins without fields and without util, which is why the later use is expected with
    // usedBefore false.
    gt::write_file(work / "crates/base/src/lib.rs", "pub struct Base;\n");
    gt::git(work, {"add", "-A"});
    gt::git(work, {"commit", "-q", "-m", "base"});
    // The tree has to be taken between the two commits. After the second one the head would
    // already be the new state, and the stream would have nothing to compare.
    const auto base_tree = head_tree(work);
    // Two kinds of type change in one file: Store gains a field and counts as changed, Cache is
    // new and counts as added.
    gt::write_file(work / "crates/util/src/lib.rs",
                   "pub struct Store {\n    pub id: u32,\n    pub name: String,\n}\n\npub struct Cache {\n    pub size: "
                   "u32,\n}\n");
    // A changed file without any type, to be told apart from lib.rs, whose change is told through
    // its types.
    gt::write_file(work / "crates/util/README.md", "Utilities.\n");
    // The dependency is declared here and used in lib.rs below. Both halves are needed for the
    // answer to hold a dependency row and a use marked as declared.
    gt::write_file(work / "crates/base/Cargo.toml",
                   "[package]\nname = \"base\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n");
    // The field naming Store stands on the fourth line of this text, and the test expects the
    // place crates/base/src/lib.rs:4. Adding or dropping a line above the field moves that place.
    gt::write_file(work / "crates/base/src/lib.rs", "use util::Store;\n\npub struct Base {\n    pub s: Store,\n}\n");
    gt::git(work, {"add", "-A"});
    gt::git(work, {"commit", "-q", "-m", "base keeps a store"});
    // Work is at the second commit by now, so the stream's change runs from base_tree to the new
    // state.
    in_repo = branch_stream(*endpoint->lock_engine(), work, base_tree);
    token = token_of(endpoint->server_entry(in_repo));
  }
  fs::path work;
  std::string in_repo;
};

TEST_F(ArchitectureChangeTest, TheOverviewTellsWhatTheBranchDoesToTheModules) {
  const auto raw = text("architecture", json::object());
  // Parsing without exceptions turns bad text into a discarded value, so the next check can print
  // the raw answer, which may be an error message.
  const auto answer = json::parse(raw, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << raw;
  EXPECT_EQ(raw, answer.dump());  // one line, keys in byte order

  // util changes most (a type added, one changed), then base.
  ASSERT_TRUE(answer["modules"].is_array()) << answer["modules"].dump();
  // app is not among the modules, since neither its code nor its build file changed. The size is
  // asserted because the rows are read by index from here on.
  ASSERT_EQ(answer["modules"].size(), 2u) << answer["modules"].dump();
  const auto& util = answer["modules"][0];
  EXPECT_EQ(util["name"], "util");
  EXPECT_EQ(util["change"], "changed");
  EXPECT_EQ(util["types"]["added"], 1);
  EXPECT_EQ(util["types"]["changed"], 1);
  EXPECT_EQ(util["types"]["first"], json({"Cache (added)", "Store (changed)"}));
  // lib.rs is left out of this list although it changed too: its change already shows in the type
  // counts.
  EXPECT_EQ(util["otherFilesChanged"], json({"crates/util/README.md"}));
  EXPECT_EQ(util["coupling"]["moved"], true);  // base now depends on it
  // app and base depend on util after the change, 2 in all; before it there was app alone.
  EXPECT_EQ(util["coupling"]["after"]["ca"], 2);
  EXPECT_EQ(util["abstractness"]["moved"], true);
  // Store alone made 1 before, Store and Cache make 2 after, so the figure moved even though
  // neither type is abstract.
  EXPECT_EQ(util["abstractness"]["after"]["nonEnumTypes"], 2);
  const auto& base = answer["modules"][1];
  EXPECT_EQ(base["name"], "base");
  EXPECT_EQ(base["types"]["changed"], 1);
  // The build file is listed as another file, while src/lib.rs is covered by the changed type
  // Base.
  EXPECT_EQ(base["otherFilesChanged"], json({"crates/base/Cargo.toml"}));

  // app's dependency on util existed in both states and gives no row; the list holds what changed.
  ASSERT_EQ(answer["dependencies"].size(), 1u) << answer["dependencies"].dump();
  const auto& dep = answer["dependencies"][0];
  EXPECT_EQ(dep["from"], "base");
  EXPECT_EQ(dep["to"], "util");
  EXPECT_EQ(dep["change"], "added");
  // util depends on no module, so the new edge from base closes no circle.
  EXPECT_EQ(dep["cycle"], false);
  // The place is the build file of the module that depends, where the dependency was written.
  EXPECT_EQ(dep["at"]["path"], "crates/base/Cargo.toml");

  // base's code now uses util's Store, and its build file says so.
  ASSERT_EQ(answer["usesBetweenModules"].size(), 1u) << answer["usesBetweenModules"].dump();
  // One use is counted although Store is named twice in base's lib.rs: the pair is Base and Store,
  // placed at the field and not at the import. app's old use of Store is in both states and adds
  // no row.
  EXPECT_EQ(answer["usesBetweenModules"][0],
            json({{"added", 1},
                  {"byTests", {{"added", 0}, {"removed", 0}}},
                  {"declared", true},
                  {"first", {{{"at", "crates/base/src/lib.rs:4"}, {"change", "added"}, {"from", "Base"}, {"to", "Store"}}}},
                  {"from", "base"},
                  {"removed", 0},
                  {"test", false},
                  {"to", "util"},
                  {"usedBefore", false}}));

  // Cache is public and nothing outside util uses it: a new code finding.
  const auto& made = answer["inTheCode"]["madeOrEnded"];
  // Base is public and unused by other modules as well, in both states, yet it is expected neither
  // here nor in thereBefore.
  ASSERT_EQ(made.size(), 1u) << made.dump();
  EXPECT_EQ(made[0]["kind"], "wider-than-used");
  EXPECT_EQ(made[0]["weight"], "low");
  EXPECT_EQ(made[0]["status"], "new");
  EXPECT_EQ(made[0]["modules"], json({"util"}));
  EXPECT_EQ(answer["summary"]["newFindings"], 1);
  EXPECT_EQ(answer["inTheCode"]["thereBefore"]["count"], 0);

  // What the handler adds: the policy's layers, the CRAP answer, hotspots.
  EXPECT_EQ(answer["layers"], json({{{"modules", {"crates/app"}}, {"name", "apps"}},
                                    {{"modules", {"crates/util", "crates/base"}}, {"name", "lower"}}}));
  EXPECT_TRUE(answer["crap"].is_object()) << answer["crap"].dump();
  // The key may be absent, so only its upper bound of ten is checked when it is there.
  if (answer.contains("hotspots")) {
    EXPECT_LE(answer["hotspots"].size(), 10u);
  }
  EXPECT_TRUE(answer["note"].get<std::string>().starts_with("Modules are apps and libraries from the build files."));

  // A module that is no text is no module; paging the modules.
  EXPECT_EQ(data("architecture", {{"module", 5}})["modules"], answer["modules"]);
  // An offset changes the shape of the list: a plain array becomes an object with offset, shown
  // and total. Two modules with offset 1 leave base.
  EXPECT_EQ(data("architecture", {{"offset", 1}})["modules"],
            json({{"offset", 1}, {"shown", {answer["modules"][1]}}, {"total", 2}}));
  // A negative limit is ignored like an argument that was not given, and the answer keeps the
  // plain array.
  EXPECT_EQ(data("architecture", {{"limit", -1}})["modules"], answer["modules"]);
}

// The list form has its own shape, a total and a page, and its own note. The one finding of the
// fixture is enough to try each filter, as the total must be either 1 or 0.
TEST_F(ArchitectureChangeTest, FindingsAllPagesEveryFindingByKindAndPlace) {
  const auto all = data("architecture", {{"findings", "all"}});
  ASSERT_TRUE(all.contains("findings")) << all.dump();
  EXPECT_EQ(all["findings"]["total"], 1);
  EXPECT_EQ(all["findings"]["page"][0]["kind"], "wider-than-used");
  EXPECT_EQ(all["findings"]["page"][0]["message"], "Cache is public, and nothing outside util uses it");
  EXPECT_TRUE(all["note"].get<std::string>().starts_with("kind: cycle, "));
  EXPECT_EQ(data("architecture", {{"findings", "all"}, {"at", "crates/util/"}})["findings"]["total"], 1);
  // A place matches by whole path parts: crates/uti is a prefix of the text crates/util but names
  // no folder, so it selects nothing.
  EXPECT_EQ(data("architecture", {{"findings", "all"}, {"at", "crates/uti"}})["findings"]["total"], 0);
  // base is a real module that has no finding, which gives an empty list and not an error.
  EXPECT_EQ(data("architecture", {{"findings", "all"}, {"at", "base"}})["findings"]["total"], 0);
  EXPECT_EQ(data("architecture", {{"findings", "all"}, {"kind", "cycle"}})["findings"]["total"], 0);
  // An offset past the last finding gives an empty page, still an array.
  EXPECT_EQ(data("architecture", {{"findings", "all"}, {"offset", 1}})["findings"]["page"], json::array());
  // Only the exact text selects the list.
  EXPECT_TRUE(data("architecture", {{"findings", "All"}}).contains("modules"));
  // A boolean is not the text either, and the answer falls back to the overview with its modules.
  EXPECT_TRUE(data("architecture", {{"findings", true}}).contains("modules"));
}

// The module answer goes one level deeper than the overview: nodes are types, each with its
// touched members, and edges are uses between types or from another module.
TEST_F(ArchitectureChangeTest, OneModuleListsTheTypesAndMembersTheChangeTouches) {
  const auto util = data("architecture", {{"module", "util"}});
  EXPECT_EQ(util["unchanged"], false);
  ASSERT_TRUE(util["nodes"].is_array()) << util.dump();
  // The nodes are gathered by name so that the checks do not hang on the order of the answer.
  std::map<std::string, json> nodes;
  for (const auto& n : util["nodes"]) nodes[n["name"]] = n;
  // Asserted first because operator[] on the map would quietly insert a null value for a name that
  // is absent.
  ASSERT_TRUE(nodes.contains("Cache") && nodes.contains("Store")) << util["nodes"].dump();
  EXPECT_EQ(nodes["Cache"]["change"], "added");
  EXPECT_EQ(nodes["Cache"]["file"], "crates/util/src/lib.rs");
  EXPECT_EQ(nodes["Store"]["change"], "changed");
  // Only the new field is listed. id is the same in both states and is left out.
  EXPECT_EQ(nodes["Store"]["members"],
            json({{{"change", "added"}, {"kind", "field"}, {"name", "name"}, {"visibility", "public"}}}));
  EXPECT_EQ(nodes["Store"]["publicAdded"], json({"name"}));
  EXPECT_EQ(nodes["Store"]["publicRemoved"], json::array());
  // The new use of Store from base's code, named as the module.
  bool from_base = false;
  // The user is the type Base, but it lies outside util, so the edge starts at the module's name,
  // base in lower case.
  for (const auto& e : util["edges"]) from_base |= e["from"] == "base" && e["to"] == "Store" && e["change"] == "added";
  EXPECT_TRUE(from_base) << util["edges"].dump();
  ASSERT_EQ(util["findings"]["madeOrEnded"].size(), 1u);
  EXPECT_EQ(util["findings"]["thereBefore"], json({{"count", 0}, {"listed", json::array()}}));

  // app's own code is untouched.
  const auto app = data("architecture", {{"module", "app"}});
  EXPECT_EQ(app["unchanged"], true) << app.dump();
  // With an offset the empty answer no longer claims that nothing changed: a later page can be
  // empty while earlier ones are not.
  EXPECT_EQ(data("architecture", {{"module", "app"}, {"offset", 5}})["unchanged"], false);

  // A refusal arrives as plain text beginning with "error: ", so it is read with text and not
  // parsed as JSON.
  EXPECT_EQ(text("architecture", {{"module", "zzzz"}}),
            "error: no module zzzz; architecture_find finds modules, folders, files and types by name");
  EXPECT_EQ(text("architecture", {{"scope", "turn"}}), "error: give the turn's id, from stream_info");
}

// ---- The rules on hand-made readings

arch::view::ModuleRow node(std::string id, Change change, arch::ModuleKind kind = arch::ModuleKind::library) {
  arch::view::ModuleRow r;
  r.id = id;
  // The name differs from the id on purpose, "Na" for "a", so a check can tell which of the two an
  // answer shows.
  r.name = "N" + id;
  r.kind = kind;
  r.change = change;
  r.code = arch::view::NodeInfo{"struct", false, arch::Visibility::public_, "src/" + id + ".rs", 3, {}, false};
  return r;
}

arch::view::EdgeRow edge(std::string from, std::string to, Change change) {
  arch::view::EdgeRow e;
  e.from = std::move(from);
  e.to = std::move(to);
  e.change = change;
  e.at = arch::Place{"src/a.rs", std::nullopt, std::nullopt};
  e.kind = arch::view::EdgeKind::uses;
  return e;
}

// Collects the ids in the order of the rows, so comparing the result checks order as well as
// content. Each row must have an id: operator[] on a constant JSON value does not tolerate an
// absent key.
std::vector<std::string> ids(const json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["id"]);
  return out;
}

// Small readings are given straight to module_change, without a repository, so each rule can be
// seen alone.
TEST(ModuleChange, NodesAndEdgesFollowTheFiltersAndTheOffset) {
  arch::view::ArchitectureView inside;
  // One node for each way in or out: added, removed and changed ones show, c is the same and needs
  // a finding to show, and t is a test module hidden unless tests is true.
  inside.modules = {node("a", Change::added), node("b", Change::removed), node("c", Change::same),
                    node("t", Change::added, arch::ModuleKind::test), node("d", Change::changed)};
  // run and x changed and should be listed, y did not. x is private, so it must not reach the
  // public lists.
  inside.modules[1].code->members = {{"run", false, arch::MemberKind::method, arch::Visibility::public_, Change::removed},
                                     {"x", false, arch::MemberKind::field, arch::Visibility::private_, Change::added},
                                     {"y", false, arch::MemberKind::field, arch::Visibility::public_, Change::same}};
  // Each edge tries one rule: a plain one, one to a test module, one whose far end zz is not a
  // node, and an unchanged one. The last appears in no case below, not even under change "same".
  inside.edges = {edge("a", "b", Change::added), edge("a", "t", Change::added), edge("c", "zz", Change::removed),
                  edge("a", "c", Change::same)};
  // This new finding names c and so brings an unchanged node into the answer. The copy below it is
  // kept, to be counted as there before.
  Finding made;
  made.kind = FindingKind::reaches_inside;
  made.status = Status::new_;
  made.nodes = {"c"};
  Finding kept = made;
  kept.status = Status::kept;
  kept.nodes = {"a"};
  inside.findings = {made, kept};

  struct Case {
    json args;
    std::vector<std::string> nodes;
    std::size_t edges;
  } cases[] = {
      {json::object(), {"a", "b", "c", "d"}, 2},  // c: named by a made finding
      {{{"tests", true}}, {"a", "b", "c", "t", "d"}, 3},
      {{{"tests", "yes"}}, {"a", "b", "c", "d"}, 2},
      {{{"change", "added"}}, {"a"}, 1},
      {{{"change", "same"}}, {"c"}, 0},
      {{{"change", "moved"}}, {}, 0},
      {{{"offset", 3}}, {"d"}, 0},
      {{{"offset", 9}}, {}, 0},
      {{{"offset", -1}}, {"a", "b", "c", "d"}, 2},
  };
  // Nodes are filtered first and the offset applies to what is left: offset 3 on a, b, c, d leaves
  // d. The same offset also goes past the two edges, so none remain.
  for (const auto& c : cases) {
    const auto answer = arch_tools::module_change(inside, c.args);
    EXPECT_EQ(ids(answer["nodes"]), c.nodes) << c.args.dump();
    EXPECT_EQ(answer["edges"].size(), c.edges) << c.args.dump();
  }

  const auto answer = arch_tools::module_change(inside, json::object());
  const auto& b = answer["nodes"][1];
  // Two of b's three members, as y is the same in both states.
  EXPECT_EQ(b["members"].size(), 2u);
  EXPECT_EQ(b["publicRemoved"], json({"run"}));
  EXPECT_EQ(b["publicAdded"], json::array());  // x is private
  EXPECT_FALSE(b.contains("only"));
  // d is marked changed but has no member that differs, and this sentence says so in place of a
  // member list. b has such members and does not get the key.
  EXPECT_EQ(answer["nodes"][3]["only"], "the code inside it: its members' names, kinds and visibility are as they were");
  // Display names of the record's nodes, an end it lacks by its id, line 1.
  EXPECT_EQ(answer["edges"][0], json({{"at", "src/a.rs:1"}, {"change", "added"}, {"from", "Na"}, {"kind", "uses"},
                                      {"to", "Nb"}}));
  EXPECT_EQ(answer["edges"][1]["to"], "zz");
  EXPECT_EQ(answer["findings"]["madeOrEnded"].size(), 1u);
  EXPECT_EQ(answer["findings"]["thereBefore"]["count"], 1);
  EXPECT_EQ(answer["unchanged"], false);
  // No node is "moved", so the filter leaves nothing and the answer counts as unchanged, although
  // the reading itself holds changes.
  EXPECT_EQ(arch_tools::module_change(inside, {{"change", "moved"}})["unchanged"], true);

  // 151 changed nodes and 21 kept findings are capped.
  arch::view::ArchitectureView many;
  // One more than the 150 nodes an answer holds, the smallest number that shows the cap at work.
  for (int i = 0; i < 151; ++i) many.modules.push_back(node("n" + std::to_string(i), Change::changed));
  for (int i = 0; i < 21; ++i) many.findings.push_back(kept);
  const auto capped = arch_tools::module_change(many, json::object());
  EXPECT_EQ(capped["nodes"]["total"], 151);
  EXPECT_EQ(capped["nodes"]["first"].size(), 150u);
  EXPECT_EQ(capped["findings"]["thereBefore"]["listed"]["total"], 21);
  // The offset reaches what the cap cut off: 151 nodes from offset 150 leave one, and a list that
  // fits is a plain array again.
  EXPECT_EQ(arch_tools::module_change(many, {{"offset", 150}})["nodes"].size(), 1u);
}

TEST(ChangeView, RowsSortByChangeCountThenMovedThenTestTypesAndPage) {
  auto row = [](std::string id, json types, bool moved, bool tests) {
    json r{{"id", id}, {"types", types}, {"coupling", {{"moved", moved}}}};
    if (tests) r["testTypes"] = json::object();
    return r;
  };
  const json three{{"added", 1}, {"removed", 1}, {"changed", 1}};
  // a, b, c and e have the same three type changes, so the later rules decide among them. d has
  // moved coupling and test types but must still come last, since the change count ranks first.
  // Its -4 and 2.5 are no valid counts and must not lift it; -4 read as an unsigned number would
  // put it on top.
  std::vector<json> rows{row("a", three, false, false), row("b", three, true, false), row("c", three, false, true),
                         row("d", {{"added", -4}, {"removed", 2.5}}, true, true), row("e", three, false, false)};
  // Code outside types counts too: a has 3 + 1 = 4 changes and passes b, whose coupling moved.
  rows[0]["codeOutsideTypes"] = {{"added", 1}};
  arch_tools::sort_module_rows(rows);
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"a", "b", "c", "e", "d"}));

  json list = json::array({1, 2, 3});
  // page rewrites the list in place. A list shown whole from offset 0 stays an array; otherwise it
  // becomes an object with offset, shown and total.
  arch_tools::page(list, 0, 30);
  EXPECT_EQ(list, json({1, 2, 3}));
  arch_tools::page(list, 1, 30);
  EXPECT_EQ(list, json({{"offset", 1}, {"shown", {2, 3}}, {"total", 3}}));
  json long_list = json::array();
  // 31 entries are one too many for a limit of 30.
  for (int i = 0; i < 31; ++i) long_list.push_back(i);
  arch_tools::page(long_list, 0, 30);
  EXPECT_EQ(long_list["total"], 31);
  EXPECT_EQ(long_list["shown"].size(), 30u);
}

// Three modules: one (m1) uses two (m2) from four types, a test type and a
// type that moves in from two; three (a test module) only from test code;
// one use of one's own type and one of a type in no module count nowhere.
struct Tallied {
  arch::Code before;
  arch::Code after;
  arch::Graph before_graph;
  arch::Graph after_graph;
  arch::view::ArchitectureView view;

  static arch::TypeEntry type(std::string module, std::string name, bool test = false) {
    arch::TypeEntry t;
    // Uses refer to types by this key, so the texts in the lists below must be spelled in the same
    // form, as in "type:m1#A".
    t.key = "type:" + module + "#" + name;
    t.name = name;
    t.qualified = name;
    t.module = module;
    t.file = module + "/lib.rs";
    t.test = test;
    return t;
  }
  static arch::TypeEntry moved(std::string module) {
    auto t = type(module, "M");
    // The key does not contain the module, unlike the other keys, so M is the same type in both
    // states while its module differs.
    t.key = "type:mv#M";
    return t;
  }
  static arch::UseEntry use(std::string user, std::string target, std::optional<std::uint32_t> line) {
    arch::UseEntry u;
    u.user = std::move(user);
    u.target = std::move(target);
    u.place = arch::Place{"m1/lib.rs", line, std::nullopt};
    return u;
  }
  Tallied() {
    // The order matters to other code: a test below changes the type at index 5, which is S.
    after.types = {type("m1", "A"), type("m1", "B"), type("m1", "C"), type("m1", "D"), type("m1", "T", true),
                   type("m2", "S"), type("m3", "U", true), moved("m1")};
    // Five uses count for m1 and m2: those of A, B, C, D and M. T's is counted apart as test code,
    // U's belongs to m3, A's use of B stays inside m1, and X is in no module.
    after.uses = {use("type:m1#A", "type:m1#B", 2), use("type:m1#A", "type:m2#S", 3), use("type:m1#A", "type:x#X", 4),
                  use("type:m1#B", "type:m2#S", std::nullopt), use("type:m1#C", "type:m2#S", 5),
                  use("type:m1#D", "type:m2#S", 6), use("type:m1#T", "type:m2#S", 7), use("type:m3#U", "type:m2#S", 8),
                  use("type:mv#M", "type:m2#S", 10)};
    // M uses S in both states, but moves from S's module into one.
    before.types = {type("m1", "E"), type("m2", "S"), moved("m2")};
    // E's use is gone afterwards and counts as removed. M's use was inside m2 before and crosses
    // from m1 to m2 after, so it counts as added although the pair of types is the same.
    before.uses = {use("type:m1#E", "type:m2#S", 9), use("type:mv#M", "type:m2#S", 10)};
    // m3 has no edge here, so its use of m2 is expected as not declared. before_graph stays empty.
    after_graph = arch::Graph::make({{"m1", "one", "m1", "", arch::ModuleKind::library, arch::Ecosystem::folders},
                                     {"m2", "two", "m2", "", arch::ModuleKind::library, arch::Ecosystem::folders}},
                                    std::vector<arch::Edge>{{"m1", "m2"}});
    // Rows are in the order m1, m2, m3, and the next test but one picks m2 by index 1.
    for (auto [id, name, kind] : {std::tuple{"m1", "one", arch::ModuleKind::library},
                                  std::tuple{"m2", "two", arch::ModuleKind::library},
                                  std::tuple{"m3", "three", arch::ModuleKind::test}}) {
      arch::view::ModuleRow r;
      r.id = id;
      r.name = name;
      r.dir = id;
      r.kind = kind;
      view.modules.push_back(r);
    }
  }
  arch_tools::ToolStates states() const { return {before_graph, before, after_graph, after}; }
};

TEST(ChangeView, UsesBetweenModulesAreTalliedByPairWithTestsApart) {
  Tallied t;
  const auto rows = arch_tools::uses_between_modules(t.view, t.states());
  // Two pairs remain, one to two and three to two.
  ASSERT_EQ(rows.size(), 2u) << json(rows).dump();
  // Five uses added (one by a type that moved in), one removed; three
  // examples, a use without a line at 1.
  EXPECT_EQ(rows[0], json({{"added", 5},
                           {"byTests", {{"added", 1}, {"removed", 0}}},
                           {"declared", true},
                           {"first",
                            {{{"at", "m1/lib.rs:3"}, {"change", "added"}, {"from", "A"}, {"to", "S"}},
                             {{"at", "m1/lib.rs:1"}, {"change", "added"}, {"from", "B"}, {"to", "S"}},
                             {{"at", "m1/lib.rs:5"}, {"change", "added"}, {"from", "C"}, {"to", "S"}}}},
                           {"from", "one"},
                           {"removed", 1},
                           {"test", false},
                           {"to", "two"},
                           {"usedBefore", true}}));
  // Only test code: nothing counted outside byTests, sorted last.
  EXPECT_EQ(rows[1], json({{"added", 0},
                           {"byTests", {{"added", 1}, {"removed", 0}}},
                           {"declared", false},
                           {"first", json::array()},
                           {"from", "three"},
                           {"removed", 0},
                           {"test", true},
                           {"to", "two"},
                           {"usedBefore", false}}));
}

TEST(ChangeView, KeptFindingsOfTheTouchedModulesAndWhetherTheChangeTouchesTheirCode) {
  Tallied t;
  // With equal states no use is added or removed, which leaves the findings as the subject of this
  // test.
  t.before = t.after;
  t.before.types[5].digest = 1;  // S changed: its file is a changed file
  t.view.modules[1].change = Change::changed;
  arch::judge::CodeView code;
  // The message is built while path still has its text; the move into the place must come after
  // it.
  auto kept = [](std::string module, std::string path) {
    Finding f;
    f.kind = FindingKind::concrete_dependency;
    f.status = Status::kept;
    f.modules = {std::move(module)};
    f.message = "kept in " + path;
    f.at = arch::Place{std::move(path), 2, std::nullopt};
    return f;
  };
  // One finding for each outcome: in m2's changed file, in another file of m2, and in m1, which
  // the change does not touch.
  code.findings = {kept("m2", "m2/lib.rs"), kept("m2", "m2/other.rs"), kept("m1", "m1/lib.rs")};
  Finding cycle;
  cycle.kind = FindingKind::cycle;
  cycle.status = Status::kept;
  cycle.modules = {"m1", "m3"};
  t.view.findings = {cycle};
  const auto answer = arch_tools::change_view(t.view, code, t.states(), {}, json::object());
  // The cycle is counted by kind even though it is not listed below, as neither m1 nor m3 is
  // touched.
  EXPECT_EQ(answer["betweenModules"]["allByKind"], json({{"cycle", 1}}));
  EXPECT_EQ(answer["betweenModules"]["madeOrEnded"], json::array());
  EXPECT_EQ(answer["betweenModules"]["thereBeforeOfTheModulesTouched"], json::array());  // m2 is not in the cycle
  const auto& before = answer["inTheCode"]["thereBefore"];
  // The count covers all three findings; the list keeps the two of m2.
  EXPECT_EQ(before["count"], 3);
  EXPECT_EQ(before["byKind"], json({{"concrete-dependency", 3}}));
  ASSERT_EQ(before["ofTheModulesTouched"].size(), 2u) << before.dump();
  // S lies in m2/lib.rs and its digest differs between the states, so that file is changed code.
  // m2/other.rs has no changed type.
  EXPECT_EQ(before["ofTheModulesTouched"][0]["inChangedCode"], true);
  EXPECT_EQ(before["ofTheModulesTouched"][1]["inChangedCode"], false);
  EXPECT_EQ(before["inCodeTheChangeTouches"], 1);
  EXPECT_EQ(answer["usesBetweenModules"], json::array());
  // before_graph is empty and after_graph has an edge, yet no row appears: the list is not made by
  // comparing the two graphs.
  EXPECT_EQ(answer["dependencies"], json::array());

  // Nothing touched: no rows at all.
  t.view.modules[1].change = Change::same;
  const auto same = arch_tools::change_view(t.view, code, t.states(), {}, json::object());
  EXPECT_EQ(same["modules"], json::array());
  EXPECT_EQ(same["inTheCode"]["thereBefore"]["ofTheModulesTouched"], json::array());
}

}  // namespace
}  // namespace cv::core::testing
