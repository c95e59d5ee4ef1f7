// The architecture tools' shared forms: JSON of the judgement's values,
// display names, advice, the main sequence and a module's change counts,
// over small hand-made code models.
#include <gtest/gtest.h>

#include "cv/core/readings/arch_forms.h"

namespace cv::core::testing {
namespace {

using nlohmann::json;
namespace at = cv::core::arch_tools;
using arch::judge::Finding;
using arch::judge::FindingKind;

// Feeds hand-made findings, modules and code models to the arch_tools functions and compares the
// JSON they return, mostly as whole values. Small builders fill in just the fields a test depends
// on. The advice tests share one view with two code models, one for each end of a change, so a
// name can be looked up in either. The change-count tests compare two models by type key and
// digest: the same key with another digest is a changed type, and a key at one end alone is added
// or removed.
arch::TypeEntry type(std::string key, std::string name, std::string qualified, std::string module,
                     std::uint64_t digest = 1, bool test = false) {
  arch::TypeEntry t;
  t.key = std::move(key);
  t.name = std::move(name);
  t.qualified = std::move(qualified);
  t.module = std::move(module);
  t.file = "src/lib.rs";
  t.word = "struct";
  t.digest = digest;
  t.test = test;
  return t;
}

// Sets the id and the display name and leaves the other fields at their defaults, which is enough
// where modules are just looked up by id.
arch::view::ModuleRow row(std::string id, std::string name) {
  arch::view::ModuleRow r;
  r.id = std::move(id);
  r.name = std::move(name);
  return r;
}

TEST(ArchForms, ValuesAreWrittenWithSortedKeysAndOptionalPartsLeftOut) {
  // Has no nodes, place or fix, so those keys are missing from the text, while the empty modules
  // list is still written. The status was never set and comes out as "new".
  Finding bare;
  bare.kind = FindingKind::unstable_dependency;
  bare.message = "m";
  EXPECT_EQ(at::finding_json(bare).dump(),
            R"({"kind":"unstable-dependency","message":"m","modules":[],"status":"new"})");
  Finding full = bare;
  full.nodes = {"type:x#A"};
  full.at = arch::Place{"src/a.rs", 3, "let a;"};
  full.fix = "do it";
  full.status = arch::judge::Status::resolved;
  EXPECT_EQ(at::finding_json(full).dump(),
            R"({"at":{"line":3,"path":"src/a.rs","text":"let a;"},"fix":"do it","kind":"unstable-dependency",)"
            R"("message":"m","modules":[],"nodes":["type:x#A"],"status":"resolved"})");
  // Line and text are optional within a place as well: with neither, the path stands alone.
  EXPECT_EQ(at::place_json(arch::Place{"a", std::nullopt, std::nullopt}).dump(), R"({"path":"a"})");
  // Counts are not optional parts: a default summary writes each of them as 0.
  EXPECT_EQ(at::summary_json({}).dump(),
            R"({"after":{"cycles":0,"edges":0,"modules":0},"before":{"cycles":0,"edges":0,"modules":0},)"
            R"("edgesAdded":0,"edgesRemoved":0,"modulesAdded":0,"modulesChanged":0,"modulesRemoved":0,)"
            R"("newFindings":0})");
  EXPECT_EQ(at::layer_json({"core", {"util", "base"}}).dump(), R"({"modules":["util","base"],"name":"core"})");
  // Missing metrics become a JSON null rather than an empty object.
  EXPECT_EQ(at::metrics_json(std::nullopt), nullptr);
  // JSON has no form for NaN, so the instability is written as null. The comparison is on the
  // dumped text, as NaN never equals itself.
  EXPECT_EQ(at::metrics_json(arch::metrics::Metrics{0, 0, std::nan("")}).dump(),
            R"({"ca":0,"ce":0,"instability":null})");

  // The loop below casts each position to a FindingKind, so these words must stand in the order of
  // the enum's values. A kind inserted in the middle of the enum shifts every word after it.
  const std::vector<std::string> kinds{"cycle",          "unstable-dependency", "concrete-dependency", "reaches-inside",
                                       "wider-than-used", "against-layers",     "separate-part",
                                       "cycle-through-code", "unused-dependency", "changes-together"};
  for (std::size_t i = 0; i < kinds.size(); ++i)
    EXPECT_EQ(at::kind_json(static_cast<FindingKind>(i)), kinds[i]);
  EXPECT_EQ(at::kind_json(arch::ModuleKind::example), "example");
  EXPECT_EQ(at::change_json(arch::judge::Change::same), "same");
}

TEST(ArchForms, ModulesAndNodesAreNamedByTheFirstRowAndTheCodeModel) {
  // Two rows share the id cargo:a on purpose: the lookup takes "a" from the first and never shows
  // "twin".
  const std::vector<arch::view::ModuleRow> modules{row("cargo:a", "a"), row("cargo:a", "twin"), row("cargo:b", "b")};
  EXPECT_EQ(at::module_name(modules, "cargo:a"), "a");
  // An id without a row is its own display name, so the reader still sees which module is meant.
  EXPECT_EQ(at::module_name(modules, "cargo:zz"), "cargo:zz");

  arch::Code code;
  code.types = {type("type:cargo:a#Outer.Inner", "Inner", "Outer.Inner", "cargo:a"),
                type("type:cargo:b#Plain", "Plain", "Plain", "cargo:b")};
  code.named = {arch::NamedEntry{"file:src/main.rs", "src/main.rs", "cargo:b", 0, false}};
  // A type node shows its qualified name, Outer.Inner, not the bare Inner, and its module by
  // display name.
  EXPECT_EQ(at::node_json(code, modules, "type:cargo:a#Outer.Inner"),
            json({{"id", "type:cargo:a#Outer.Inner"}, {"module", "a"}, {"name", "Outer.Inner"}, {"what", "struct"}}));
  EXPECT_EQ(at::node_json(code, modules, "type:cargo:b#Plain")["name"], "Plain");
  EXPECT_EQ(at::node_json(code, modules, "file:src/main.rs"), json({{"file", "src/main.rs"}, {"module", "b"}}));
  // A module id is neither a type nor a named entry of the code model. The answer keeps the shape
  // of a file node with null values instead of failing.
  EXPECT_EQ(at::node_json(code, modules, "cargo:a"), json({{"file", nullptr}, {"module", nullptr}}));
}

struct AdviceTest : ::testing::Test {
  // The edge n to m is stored ahead of m to n, so a lookup that ignored direction would answer
  // lib/y.py:4 instead of lib/x.py:12. New exists just in the after model and Old just in the
  // before model, which lets a test tell which one a name came from.
  AdviceTest() {
    view.modules = {row("m", "M"), row("n", "N")};
    arch::view::EdgeRow first;
    first.from = "m";
    first.to = "n";
    first.at = arch::Place{"lib/x.py", 12, std::nullopt};
    arch::view::EdgeRow back;
    back.from = "n";
    back.to = "m";
    back.at = arch::Place{"lib/y.py", 4, std::nullopt};
    view.edges = {back, first};
    after.types = {type("type:m#New", "New", "ns.New", "m")};
    before.types = {type("type:m#Old", "Old", "ns.Old", "m")};
  }
  Finding finding(FindingKind kind, std::vector<std::string> modules) const {
    Finding f;
    f.kind = kind;
    f.modules = std::move(modules);
    f.message = "msg";
    return f;
  }
  // The context is made anew for each call, so a test may change the view between two calls and
  // see the effect.
  json advice(const Finding& f) const { return at::advice(f, at::AdviceContext{view, after, before}); }
  arch::view::ArchitectureView view;
  arch::Code after;
  arch::Code before;
};

TEST_F(AdviceTest, EveryKeyIsWrittenWithTheWeightPlaceAndFixItsKindCalls) {
  auto cycle = finding(FindingKind::cycle, {"m", "n"});
  // One node from each situation: known after the change, known just before it, and known at
  // neither end.
  cycle.nodes = {"type:m#New", "type:m#Old", "type:gone"};
  auto a = advice(cycle);
  // The size proves that the keys exist. Reading with [] on a JSON object that can be changed adds
  // a missing key as null, so those reads could not tell an absent key from a null one.
  EXPECT_EQ(a.size(), 8u);
  EXPECT_EQ(a["weight"], "high");
  EXPECT_EQ(a["modules"], json({"M", "N"}));
  EXPECT_EQ(a["types"], json({"ns.New", "ns.Old", "type:gone"}));  // before's name, then the id itself
  EXPECT_EQ(a["at"], "lib/x.py:12");                                   // from the edge m -> n, not n -> m
  EXPECT_TRUE(a["fix"].get<std::string>().starts_with("break the cycle at its weakest dependency"));
  EXPECT_EQ(a["status"], "new");

  struct Case {
    FindingKind kind;
    std::vector<std::string> modules;
    std::optional<arch::Place> place;
    std::optional<std::string> fix;
    json at, weight, fix_out;
  };
  const std::vector<Case> cases{
      {FindingKind::wider_than_used, {"m"}, std::nullopt, std::nullopt, nullptr, "low", nullptr},
      {FindingKind::changes_together, {"m", "n", "x"}, std::nullopt, std::nullopt, nullptr, "medium", nullptr},
      {FindingKind::unused_dependency, {"zz", "m"}, std::nullopt, std::nullopt, nullptr, "medium", nullptr},
      {FindingKind::reaches_inside, {"m"}, arch::Place{"src/a.rs", std::nullopt, std::nullopt}, std::nullopt,
       "src/a.rs:1", "medium", nullptr},
      {FindingKind::cycle, {"m", "n"}, std::nullopt, "own fix", "lib/x.py:12", "high", "own fix"},
      {FindingKind::against_layers, {"m"}, std::nullopt, std::nullopt, nullptr, "high", nullptr},
  };
  for (const auto& c : cases) {
    auto f = finding(c.kind, c.modules);
    f.at = c.place;
    f.fix = c.fix;
    auto out = advice(f);
    EXPECT_EQ(out["at"], c.at) << out.dump();
    EXPECT_EQ(out["weight"], c.weight) << out.dump();
    EXPECT_EQ(out["fix"], c.fix_out) << out.dump();
  }
  // Without a fix of its own, a finding of this kind gets a standard text, as the cycle above did;
  // wider_than_used and against_layers get null.
  EXPECT_TRUE(advice(finding(FindingKind::unstable_dependency, {"m"}))["fix"].get<std::string>().starts_with(
      "depend on an interface the more stable module owns"));
  EXPECT_EQ(advice(finding(FindingKind::unused_dependency, {"zz", "m"}))["modules"], json({"zz", "M"}));

  // The first edge from m to n decides even when it has no place.
  view.edges.insert(view.edges.begin(), arch::view::EdgeRow{std::nullopt, "m", "n"});
  EXPECT_EQ(advice(finding(FindingKind::cycle, {"m", "n"}))["at"], nullptr);
}

TEST_F(AdviceTest, APageConvertsOnlyItsFindings) {
  std::vector<Finding> all;
  // Each message is the finding's position, "0" to "4", so a page shows which findings it was cut
  // from.
  for (int i = 0; i < 5; ++i) all.push_back(finding(FindingKind::cycle, {"m"})), all.back().message = std::to_string(i);
  // Holds pointers into all, so it is filled in a second loop: a push_back that grows the vector
  // would move the findings and leave earlier pointers dangling.
  std::vector<const Finding*> selected;
  for (const auto& f : all) selected.push_back(&f);
  const at::AdviceContext context{view, after, before};
  // Skips three and asks for up to ten. Five are selected, so positions 3 and 4 remain and the
  // page is shorter than asked.
  auto page = at::advice_page(selected, 3, 10, context);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0]["message"], "3");
  EXPECT_EQ(at::advice_page(selected, 1, 2, context).back()["message"], "2");
  EXPECT_TRUE(at::advice_page(selected, 0, 0, context).empty());
  // A start equal to the number of findings is past the last one and gives an empty page, not an
  // error.
  EXPECT_TRUE(at::advice_page(selected, 5, 3, context).empty());
}

TEST(ArchForms, MainSequenceReadings) {
  struct Case {
    std::uint64_t abstracts, types;
    std::optional<double> instability;
    json expected;
  };
  // Here a is abstracts / types and d is the distance |a + instability - 1|, both rounded to two
  // places. For 1 of 4 at 0.25 that is |0.25 + 0.25 - 1| = 0.5, which is not yet in a zone. For 0
  // of 3 at 0.499 the raw 0.501 is beyond 0.5, so it is "pain" although d shows 0.5. A sum under 1
  // leads to "pain" and one over 1 to "uselessness". With no types a is null, and without an
  // instability d is null; either way there is no zone.
  const std::vector<Case> cases{
      {0, 0, 0.5, {{"a", nullptr}, {"abstracts", 0}, {"d", nullptr}, {"nonEnumTypes", 0}, {"zone", nullptr}}},
      {0, 4, 0.0, {{"a", 0.0}, {"abstracts", 0}, {"d", 1.0}, {"nonEnumTypes", 4}, {"zone", "pain"}}},
      {4, 4, 1.0, {{"a", 1.0}, {"abstracts", 4}, {"d", 1.0}, {"nonEnumTypes", 4}, {"zone", "uselessness"}}},
      {1, 4, 0.25, {{"a", 0.25}, {"abstracts", 1}, {"d", 0.5}, {"nonEnumTypes", 4}, {"zone", nullptr}}},
      // Rounds to 0.5 but lies beyond it: the zone goes by the raw distance.
      {0, 3, 0.499, {{"a", 0.0}, {"abstracts", 0}, {"d", 0.5}, {"nonEnumTypes", 3}, {"zone", "pain"}}},
      {1, 3, std::nullopt, {{"a", 0.33}, {"abstracts", 1}, {"d", nullptr}, {"nonEnumTypes", 3}, {"zone", nullptr}}},
      {2, 3, std::nullopt, {{"a", 0.67}, {"abstracts", 2}, {"d", nullptr}, {"nonEnumTypes", 3}, {"zone", nullptr}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(at::main_sequence(c.abstracts, c.types, c.instability), c.expected)
        << c.abstracts << "/" << c.types << " " << c.instability.value_or(-1);

  // The rows cover a missing mainSequence, a null d, a tie and an integer 1 among the fractions.
  std::vector<json> rows{{{"id", "none"}},
                         {{"id", "zero"}, {"mainSequence", {{"d", 0.0}}}},
                         {{"id", "far"}, {"mainSequence", {{"d", 0.8}}}},
                         {{"id", "null"}, {"mainSequence", {{"d", nullptr}}}},
                         {{"id", "far2"}, {"mainSequence", {{"d", 0.8}}}},
                         {{"id", "one"}, {"mainSequence", {{"d", 1}}}}};
  at::sort_by_distance(rows);
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r["id"]);
  // Farthest first, and the integer counts like a fraction. The tied far and far2 keep their
  // order, as do the two rows without a distance, which go last, behind even a distance of 0.
  EXPECT_EQ(order, (std::vector<std::string>{"one", "far", "far2", "zero", "none", "null"}));
}

TEST(ArchForms, ChangeCountsOfATouchedModule) {
  arch::Code before, after;
  before.types = {type("type:m#Gone", "Gone", "Gone", "m"), type("type:m#Kept", "Kept", "Kept", "m", 1),
                  type("type:m#Test", "Test", "Test", "m", 1, true), type("type:o#Other", "Other", "Other", "o")};
  after.types = {type("type:m#Kept", "Kept", "Kept", "m", 2), type("type:m#New", "New", "New", "m"),
                 type("type:m#Test", "Test", "Test", "m", 1, true)};
  // Kept has digest 1 before and 2 after, so it is changed; New and Gone each exist at one end.
  // With both flags false the test type is left out, and Other belongs to module o. The names list
  // changed types first, then added, then removed.
  auto types = at::category_change(before, after, "m", false, false);
  EXPECT_EQ(types, json({{"added", 1}, {"changed", 1}, {"removed", 1},
                         {"first", {"Kept (changed)", "New (added)", "Gone (removed)"}}}));

  // Only a test type changes.
  arch::Code tests_after = before;
  // Position 2 is the type Test in the list above, so reordering that list would change what this
  // test is about.
  tests_after.types[2].digest = 9;
  json row = json::object();
  at::types_change(before, tests_after, "m", row);
  // The ordinary types report zeros while the test type's change is counted under its own key, and
  // that pair is what sets onlyTestsChanged.
  EXPECT_EQ(row["types"], json({{"added", 0}, {"changed", 0}, {"removed", 0}, {"first", json::array()}}));
  EXPECT_EQ(row["testTypes"]["changed"], 1);
  EXPECT_EQ(row["onlyTestsChanged"], true);
  EXPECT_FALSE(row.contains("codeOutsideTypes"));

  // No code changes at all: the note says where the change is.
  json quiet = json::object();
  at::types_change(before, before, "m", quiet);
  EXPECT_TRUE(quiet["types"]["note"].get<std::string>().starts_with("none: the change is in its files"));
  // The note sits inside "types", and no other key is added to the row.
  EXPECT_EQ(quiet.size(), 1u);

  // Code outside types counts by file name.
  arch::Code named_after = before;
  // The entry exists after the change and not before, so it counts as added and is listed by its
  // last path part, main.rs.
  named_after.named = {arch::NamedEntry{"file:src/deep/main.rs", "src/deep/main.rs", "m", 3, false}};
  json outside = json::object();
  at::types_change(before, named_after, "m", outside);
  EXPECT_EQ(outside["codeOutsideTypes"]["first"], json({"main.rs (added)"}));
  // Code outside types did change here, so the row must not claim that just tests did.
  EXPECT_FALSE(outside.contains("onlyTestsChanged"));

  arch::Code many;
  // Counting from 10 gives each key two digits, so T10 to T24 are created in text order too, and
  // each key is distinct.
  for (int i = 0; i < 15; ++i) many.types.push_back(type("type:m#T" + std::to_string(10 + i), "T", "T", "m"));
  auto fifteen = at::category_change(before, many, "m", false, false);
  EXPECT_EQ(fifteen["added"], 15);
  // Fifteen types are added and Gone and Kept are removed, seventeen names in all. The list stops
  // at twelve, while the counts stay complete.
  EXPECT_EQ(fifteen["first"].size(), 12u);

  struct Case {
    json counts;
    bool changes;
  };
  // Only three integer zeros mean no change. A missing count, a 0.0 or the text "0" is taken as a
  // change, so an unexpected form is never passed over as quiet.
  const std::vector<Case> cases{{{{"added", 0}, {"removed", 0}, {"changed", 0}}, false},
                                {{{"added", 0}, {"removed", 1}, {"changed", 0}}, true},
                                {{{"added", 0}, {"removed", 0}}, true},
                                {{{"added", 0.0}, {"removed", 0}, {"changed", 0}}, true},
                                {{{"added", "0"}, {"removed", 0}, {"changed", 0}}, true}};
  for (const auto& c : cases) EXPECT_EQ(at::changes_something(c.counts), c.changes) << c.counts.dump();
}

TEST(ArchForms, OtherFilesChangedAreTheModulesPathsWithoutCode) {
  auto graph = arch::Graph::make({arch::Module{"m", "m", "m", "m/Cargo.toml"}, arch::Module{"o", "o", "o", ""}}, {});
  std::vector<std::string> changed{"m/src/lib.rs", "o/x.txt"};
  for (int i = 0; i < 12; ++i) changed.push_back("m/res/" + std::to_string(i) + ".txt");
  const std::set<std::string> code{"m/src/lib.rs"};
  // Of the fourteen paths, lib.rs is in the code set and o/x.txt belongs to o, which leaves the
  // twelve files under m/res as a plain list.
  EXPECT_EQ(at::other_files_changed(graph, graph, changed, "m", code)->size(), 12u);
  changed.push_back("m/Cargo.toml");
  auto cut = at::other_files_changed(graph, graph, changed, "m", code);
  // The manifest is the thirteenth path. Past twelve the answer turns from a list into an object
  // with the full total and the first twelve, so callers must handle both shapes.
  EXPECT_EQ((*cut)["total"], 13);
  EXPECT_EQ((*cut)["first"].size(), 12u);
  // With the sole path counted as code there is nothing to report, and the result is empty rather
  // than an empty list.
  EXPECT_FALSE(at::other_files_changed(graph, graph, {"m/src/lib.rs"}, "m", code).has_value());
  // A file that moved from m's folder to o's (folders "m/notes" before, "o"
  // after): listed under o, the module after, and not under m too.
  const auto before = arch::Graph::make({arch::Module{"m", "m", "", "m/Cargo.toml"}}, {});
  // An empty folder stands for the root, so notes.txt lies in m before the change. After it m
  // covers just the folder m, and the root belongs to o.
  const auto after =
      arch::Graph::make({arch::Module{"m", "m", "m", "m/Cargo.toml"}, arch::Module{"o", "o", "", "o/x"}}, {});
  const std::vector<std::string> moved{"notes.txt"};
  // The module that holds a path after the change decides. The one before counts where no module
  // holds the path afterwards, as with the empty graph in the last check.
  EXPECT_FALSE(at::other_files_changed(before, after, moved, "m", code).has_value());
  EXPECT_EQ(*at::other_files_changed(before, after, moved, "o", code), json({"notes.txt"}));
  // Held only before: the module before lists it.
  EXPECT_EQ(*at::other_files_changed(before, arch::Graph{}, moved, "m", code), json({"notes.txt"}));
}

}  // namespace
}  // namespace cv::core::testing
