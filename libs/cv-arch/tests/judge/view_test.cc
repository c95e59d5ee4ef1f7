/*
 * Builds small module graphs by hand, runs view::view on a before and an after graph, and checks
 * the rows, findings, summary and JSON that come out. seven() and kEdges give the graph of the
 * first two tests, which drop one edge on the before side so that it shows up as added. A view is
 * also the input of layers::judge, which returns a view with the layer findings in it. The last
 * test stands apart: it makes modules from file paths alone.
 */
#include "cv/arch/view/view.h"

#include <gtest/gtest.h>

#include "builders.h"
#include "cv/arch/graph/from_folders.h"
#include "cv/arch/layers/layers.h"

namespace cv::arch {
namespace {

using testing::graph;
using testing::module;
using view::ArchitectureView;
using view::EdgeRow;
using judge::Change;
using judge::Status;

// web stands second here, yet modules[1] of the JSON is core: the rows come out in id order, and
// the indices used below rely on that.
std::vector<Module> seven() {
  return {module("app", ModuleKind::app), module("web"),   module("core"),
          module("plug"),                 module("store"), module("ext"),
          module("tests", ModuleKind::test)};
}

// store and plug form the one cycle. core is reached from app, web and tests, but the edge from
// the test module is not counted for it, so its ca is 2.
const std::vector<Edge> kEdges = {{"app", "web"},    {"app", "core"},   {"web", "core"},  {"core", "ext"},
                                  {"ext", "store"},  {"plug", "store"}, {"store", "plug"}, {"tests", "core"},
                                  {"tests", "app"}};

// Takes the list by value, so kEdges stays whole. The edge must be in the list: erasing at end()
// is undefined.
std::vector<Edge> without(std::vector<Edge> edges, const Edge& gone) {
  edges.erase(std::find(edges.begin(), edges.end(), gone));
  return edges;
}

// The row must exist, since the result of find_if is dereferenced unchecked. The reference points
// into v and lives no longer than v does.
const EdgeRow& edge(const ArchitectureView& v, const std::string& from, const std::string& to) {
  return *std::find_if(v.edges.begin(), v.edges.end(), [&](const EdgeRow& e) { return e.from == from && e.to == to; });
}

const view::ModuleRow& row(const ArchitectureView& v, const std::string& id) {
  return *std::find_if(v.modules.begin(), v.modules.end(), [&](const view::ModuleRow& m) { return m.id == id; });
}

TEST(ModuleView, OneCycleAndOneUnstableEdge) {
  Graph after = graph(seven(), kEdges);
  after.places[edge_key("core", "ext")] = Place{"core/Cargo.toml", 7, "ext = { path = \"../ext\" }"};
  const Graph before = graph(seven(), without(kEdges, {"core", "ext"}));
  const ArchitectureView v = view::view(before, after, {});

  ASSERT_EQ(v.modules.size(), 7u);
  // Instability is ce / (ca + ce): here 1 / (2 + 1). Before the edge to ext was there it was 0 /
  // 2, which gives 0.
  EXPECT_EQ(row(v, "core").after, (metrics::Metrics{2, 1, 0.3333333333333333}));
  EXPECT_EQ(row(v, "core").before, (metrics::Metrics{2, 0, 0.0}));
  // A test module is measured in the whole graph.
  EXPECT_EQ(row(v, "tests").after, (metrics::Metrics{0, 2, 1.0}));
  // A module stands one level above the highest module it depends on: app uses web (3) and core
  // (2), so it gets 4. The two members of the cycle share level 0.
  const std::map<std::string, std::uint64_t> levels = {{"store", 0}, {"plug", 0}, {"ext", 1}, {"core", 2},
                                                       {"web", 3},   {"app", 4},  {"tests", 5}};
  for (const auto& [id, level] : levels) EXPECT_EQ(row(v, id).level, level) << id;
  // Gaining a dependency does not make a module changed; only the edge row shows it.
  EXPECT_EQ(row(v, "core").change, Change::same);

  ASSERT_EQ(v.edges.size(), 9u);
  EXPECT_TRUE(edge(v, "plug", "store").cycle);
  EXPECT_FALSE(edge(v, "plug", "store").unstable);
  EXPECT_TRUE(edge(v, "core", "ext").unstable);
  EXPECT_EQ(edge(v, "core", "ext").change, Change::added);
  EXPECT_EQ(edge(v, "core", "ext").at, after.places.at("core>ext"));
  // store (1/3) to plug (1/2) is the same step as core to ext, but the two lie in one cycle and
  // the edge is not flagged as unstable.
  for (const EdgeRow& e : v.edges)
    EXPECT_EQ(e.unstable, e.from == "core" && e.to == "ext") << e.from << ">" << e.to;

  ASSERT_EQ(v.findings.size(), 2u);
  EXPECT_EQ(v.findings[0], (judge::Finding{judge::FindingKind::cycle, Status::kept, {"plug", "store"},
                                           "plug and store depend on each other", {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(v.findings[1].kind, judge::FindingKind::unstable_dependency);
  EXPECT_EQ(v.findings[1].status, Status::new_);
  // The message rounds to two digits, while the metrics and the JSON keep the full double.
  EXPECT_EQ(v.findings[1].message,
            "core (I 0.33) depends on ext (I 0.50), which is less stable: it changes for more reasons");
  EXPECT_EQ(v.summary, (view::Summary{{7, 8, 1}, {7, 9, 1}, 0, 0, 0, 1, 0, 1}));

  const auto j = view::to_json(v);
  EXPECT_EQ(j["modules"][0].dump(),
            R"({"id":"app","name":"app","kind":"app","ecosystem":"cargo","dir":"app","change":"same","level":4,)"
            R"("before":{"ca":0,"ce":2,"instability":1.0},"after":{"ca":0,"ce":2,"instability":1.0}})");
  EXPECT_EQ(j["modules"][1]["after"].dump(), R"({"ca":2,"ce":1,"instability":0.3333333333333333})");
  // Edges are sorted by from and then to: app>core, app>web, core>ext. Comparing the dumped text
  // also pins the order of the keys.
  EXPECT_EQ(j["edges"][2].dump(),
            R"({"from":"core","to":"ext","change":"added","cycle":false,"unstable":true,)"
            R"("at":{"path":"core/Cargo.toml","line":7,"text":"ext = { path = \"../ext\" }"}})");
  EXPECT_EQ(j["summary"].dump(),
            R"({"before":{"modules":7,"edges":8,"cycles":1},"after":{"modules":7,"edges":9,"cycles":1},)"
            R"("modulesAdded":0,"modulesRemoved":0,"modulesChanged":0,"edgesAdded":1,"edgesRemoved":0,"newFindings":1})");
  std::vector<std::string> keys;
  for (const auto& [k, value] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"modules", "edges", "findings", "summary", "repositories"}));
}

TEST(ModuleView, ANewCycleAndAKeptUnstableEdge) {
  const Graph after = graph(seven(), kEdges);
  const Graph before = graph(seven(), without(kEdges, {"store", "plug"}));
  const ArchitectureView v = view::view(before, after, {"plug/src/lib.rs"});
  ASSERT_EQ(v.findings.size(), 2u);
  EXPECT_EQ(v.findings[0].status, Status::new_);
  // core to ext is unstable in both graphs, so it is kept, whereas the cycle exists only in the
  // after graph.
  EXPECT_EQ(v.findings[1].status, Status::kept);
  EXPECT_EQ(v.summary.new_findings, 1u);
  EXPECT_EQ(v.summary.before.cycles, 0u);
  // plug's records are equal, but a changed path lies in it (by folder).
  EXPECT_EQ(row(v, "plug").change, Change::changed);

  // Gone again: the before cycle is resolved after the after findings.
  const ArchitectureView back = view::view(after, before, {});
  ASSERT_FALSE(back.findings.empty());
  EXPECT_EQ(back.findings[0].message, "plug and store no longer depend on each other");
  EXPECT_EQ(back.findings[0].status, Status::resolved);
  // An edge that is gone still has a row, and its cycle flag comes from the before graph, the only
  // one in which the edge exists.
  EXPECT_EQ(edge(back, "store", "plug").change, Change::removed);
  EXPECT_TRUE(edge(back, "store", "plug").cycle);
}

TEST(ModuleView, RemovedModulesEmptyGraphsAndTheSlack) {
  const ArchitectureView empty = view::view(Graph{}, Graph{}, {});
  EXPECT_TRUE(empty.modules.empty() && empty.edges.empty() && empty.findings.empty());
  EXPECT_EQ(empty.summary, view::Summary{});

  const Graph before = graph({module("a"), module("gone")}, {{"a", "gone"}});
  const Graph after = graph({module("a")});
  const ArchitectureView v = view::view(before, after, {});
  EXPECT_EQ(row(v, "gone").change, Change::removed);
  EXPECT_FALSE(row(v, "gone").after);
  EXPECT_EQ(row(v, "gone").level, 0u);
  // In the after graph a has no dependency left. Its level of 1 comes from the removed edge, so
  // levels are laid over both graphs.
  EXPECT_EQ(row(v, "a").level, 1u);
  EXPECT_EQ(edge(v, "a", "gone").change, Change::removed);
  EXPECT_EQ(v.summary.modules_removed, 1u);
  EXPECT_TRUE(view::to_json(v)["modules"][1]["after"].is_null());

  // Instabilities 0.4 and 0.5: the slack admits the exact step of 0.1.
  std::vector<Module> ms = {module("f"), module("t"), module("i1"), module("i2"), module("i3"), module("o1"), module("o2")};
  // In doubles 0.5 - 0.4 is 0.09999999999999998, just under 0.1, so a bare comparison with 0.1
  // would miss the edge from f to t.
  const Graph g = graph(ms, {{"i1", "f"}, {"i2", "f"}, {"i3", "f"}, {"f", "o1"}, {"f", "t"}, {"t", "o2"}});
  // f: ca 3, ce 2 -> 0.4; t: ca 1, ce 1 -> 0.5.
  EXPECT_TRUE(edge(view::view(g, g, {}), "f", "t").unstable);
  EXPECT_EQ(view::join_names({"A", "B", "C"}), "A, B and C");
  EXPECT_EQ(view::join_names({"A"}), "A");
  EXPECT_EQ(view::join_names({}), "");
}

TEST(ModuleView, TestModulesAreNeverUnstable) {
  // The last edge ends at lib2, which is not in the module list, and the view must cope with it.
  // Nothing depends on t, so its instability is 1.0, the highest there is.
  const Graph g = graph({module("lib"), module("t", ModuleKind::test), module("dep")}, {{"t", "lib"}, {"lib", "dep"}, {"dep", "lib2"}});
  const ArchitectureView v = view::view(g, g, {});
  EXPECT_FALSE(edge(v, "t", "lib").unstable);
  EXPECT_EQ(row(v, "t").after, (metrics::Metrics{0, 1, 1.0}));
}

TEST(Layers, AgainstTheLayersOnly) {
  std::vector<Module> ms = {module("ui", ModuleKind::library, Ecosystem::cargo, "ui", "src/ui"),
                            module("db", ModuleKind::library, Ecosystem::cargo, "db", "db"),
                            module("srcx", ModuleKind::library, Ecosystem::cargo, "srcx", "srcx"),
                            module("core", ModuleKind::library, Ecosystem::cargo, "core", "src")};
  const std::vector<layers::Layer> layers = {{"presentation", {"src/*"}}, {"data", {"db", "core"}}};
  EXPECT_EQ(layers::layer_of(view::view(Graph{}, graph(ms), {}).modules[2], layers), std::nullopt);  // srcx
  Graph before = graph(ms, {{"db", "core"}});
  // Only db>ui points upwards. ui>db goes down, and srcx has no layer, so neither of its edges is
  // judged.
  Graph after = graph(ms, {{"db", "ui"}, {"ui", "db"}, {"srcx", "ui"}, {"db", "srcx"}});
  after.places["db>ui"] = Place{"db/Cargo.toml", 4, std::nullopt};
  const auto v = layers::judge(view::view(before, after, {}), layers);
  std::vector<judge::Finding> against;
  for (const auto& f : v.findings)
    if (f.kind == judge::FindingKind::against_layers) against.push_back(f);
  // "core" has the folder src: the folder pattern puts it in presentation,
  // the first layer that matches.
  ASSERT_EQ(against.size(), 2u);
  EXPECT_EQ(against[0].message, "db (data) depends on core (presentation), a layer above it");
  EXPECT_EQ(against[0].status, Status::resolved);
  EXPECT_EQ(against[1].message, "db (data) depends on ui (presentation), a layer above it");
  EXPECT_EQ(against[1].status, Status::new_);
  EXPECT_EQ(against[1].fix, "turn the dependency round: an interface db owns, which ui implements");
  EXPECT_EQ(against[1].at, (Place{"db/Cargo.toml", 4, std::nullopt}));
  const auto plain = view::view(before, after, {});
  // The plain view already counts the new cycle through db and ui. The layers add one for db>ui;
  // the resolved finding for db>core does not count as new.
  EXPECT_EQ(v.summary.new_findings, plain.summary.new_findings + 1);
  EXPECT_EQ(layers::judge(plain, {}).findings, plain.findings);
}

}  // namespace
}  // namespace cv::arch

namespace cv::arch {
namespace {

TEST(FolderGraph, OneModulePerTopFolderWithSources) {
  // No module comes from main.rs, which lies in no folder, from docs, which has no source, or from
  // .github and vendor. up and hh hold only X.PY and y.h++ and give none either.
  const auto r = graph::from_folders(ReaderInput::make(
      {}, {"src/a.rs", "src/b/c.rs", "lib/x.go", "main.rs", "tests/t.py", "docs/readme.md", ".github/workflows/x.py",
           "vendor/v/v.go", "up/X.PY", "hh/y.h++", "deep/test/z.rs"}));
  std::vector<std::string> ids;
  for (const Module& m : r.modules) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"folders:deep", "folders:lib", "folders:src", "folders:tests"}));
  EXPECT_EQ(r.modules[3].kind, ModuleKind::test);
  EXPECT_EQ(r.modules[2], (Module{"folders:src", "src", "src", "src", ModuleKind::library, Ecosystem::folders}));
  EXPECT_TRUE(r.edges.empty());
  EXPECT_EQ(graph::folder_module("").id, "folders:.");
}

}  // namespace
}  // namespace cv::arch
