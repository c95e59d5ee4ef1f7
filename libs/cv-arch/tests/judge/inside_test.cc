/*
 * Tests the view of a single module's inside, where its types and file nodes become rows and each
 * other module it touches shrinks to one outside row. The tests build the same state twice, alter
 * the second copy and compare the marks that of_module puts on rows, members and edges. Since both
 * copies start equal, a mark other than same comes from an alteration made in the test.
 */
#include "cv/arch/code/inside.h"

#include <gtest/gtest.h>

#include "builders.h"

namespace cv::arch::inside {
namespace {

using judge::Change;
using testing::CodeBuilder;
using testing::graph;
using testing::member;
using testing::module;
using testing::type_key;

// Returns a reference into v, so the view has to outlive it. The id must belong to a row of the
// view.
const view::ModuleRow& row(const view::ArchitectureView& v, const std::string& id) {
  return *std::find_if(v.modules.begin(), v.modules.end(), [&](const view::ModuleRow& m) { return m.id == id; });
}
// Gives the first edge between the two rows, which is enough where a test expects one edge for the
// pair.
const view::EdgeRow& edge(const view::ArchitectureView& v, const std::string& from, const std::string& to) {
  return *std::find_if(v.edges.begin(), v.edges.end(), [&](const view::EdgeRow& e) { return e.from == from && e.to == to; });
}
// Needs a row that carries code. The order of the members is kept, so comparisons check the order
// as well as the marks.
std::vector<std::pair<std::string, Change>> members(const view::ModuleRow& r) {
  std::vector<std::pair<std::string, Change>> out;
  for (const auto& m : r.code->members) out.emplace_back(m.name, m.change);
  return out;
}
// The digest stands in for the function's body: two states with different digests for one function
// mean that its body changed. The owner is the key of the node that lists the function as a
// member.
FunctionEntry fn(std::string name, std::uint64_t start, std::uint64_t digest, std::string owner) {
  return {FunctionFact{std::move(name), start, start + 1, 1, digest}, std::move(owner)};
}

const std::string kA = type_key("m", "A"), kB = type_key("m", "B"), kC = type_key("m", "C"), kX = type_key("o", "X");

// Module m with types A, B, C and a file node; o outside.
CodeBuilder state() {
  // The types are added in the order A, B, C, X, and the tests below alter them by that index, so
  // a new type belongs at the end.
  CodeBuilder b;
  b.type("m", "A").members = {member("run"), member("size", MemberKind::field)};
  b.type("m", "B");
  b.type("m", "C");
  b.type("o", "X");
  b.file("m", "m/util.rs");
  b.code.functions["m/A.java"] = {fn("A.run", 3, 1, kA)};
  b.code.functions["m/util.rs"] = {fn("helper", 30, 5, "file:m/util.rs"), fn("helper", 10, 6, "file:m/util.rs"),
                                   fn("(anonymous)", 40, 1, "file:m/util.rs"), fn("Outer::go", 50, 1, "file:m/util.rs")};
  b.use(kA, kX, UseKind::uses, {How::code}, 7);
  b.use(kB, kX, UseKind::implements, {}, 2);
  return b;
}

TEST(Inside, MarksFollowTheModulesOwnCode) {
  const Graph g = graph({module("m", ModuleKind::library, Ecosystem::cargo, "m", "m"), module("o")});
  CodeBuilder before = state();
  CodeBuilder after = state();
  // A member is marked by its function's digest and a row by its type's digest, so both are
  // changed here to make run and A count as changed.
  after.code.functions["m/A.java"] = {fn("A.run", 3, 2, kA)};  // run's body changed
  after.code.types[0].digest = 9;
  after.code.types[2].file = "m/sub/C.java";                    // C moved to another file
  after.use(kB, "file:m/util.rs");                              // a new edge between unchanged nodes
  after.type("m", "D");
  after.use(type_key("m", "D"), kX);
  const Code b = before.done(), a = after.done();
  // The first finding names nodes of m and is kept, with its modules rewritten to the rows those
  // nodes belong to: kA stays itself and kX becomes o. The second touches no node of m and is left
  // out.
  const std::vector<judge::Finding> findings = {
      {judge::FindingKind::reaches_inside, judge::Status::new_, {"x", "o"}, "m1", {kA, kX}, std::nullopt, std::nullopt},
      {judge::FindingKind::reaches_inside, judge::Status::kept, {"y", "z"}, "m2", {"type:z#Q"}, std::nullopt, std::nullopt}};
  const auto v = of_module("m", g, g, b, a, findings);

  EXPECT_EQ(row(v, kA).change, Change::changed);
  EXPECT_EQ(members(row(v, kA)), (std::vector<std::pair<std::string, Change>>{{"run", Change::changed},
                                                                              {"size", Change::same}}));
  // B gains an edge but stays the same, because a new use alone does not mark a row.
  EXPECT_EQ(row(v, kB).change, Change::same);
  EXPECT_EQ(row(v, kC).change, Change::changed);  // same key and digest, another file
  // The path is given relative to the module's folder m.
  EXPECT_EQ(row(v, kC).dir, "sub/C.java");
  EXPECT_EQ(row(v, type_key("m", "D")).change, Change::added);
  EXPECT_EQ(row(v, "o").change, Change::same);
  EXPECT_TRUE(row(v, "o").code->outside);
  // Two functions helper make one member at the first line; (anonymous) none.
  EXPECT_EQ(members(row(v, "file:m/util.rs")),
            (std::vector<std::pair<std::string, Change>>{{"helper", Change::same}, {"go", Change::same}}));
  EXPECT_EQ(edge(v, kB, "file:m/util.rs").change, Change::same);  // both ends unchanged
  EXPECT_EQ(edge(v, type_key("m", "D"), "o").change, Change::added);
  EXPECT_EQ(edge(v, kB, "o").kind, view::EdgeKind::implements);
  EXPECT_EQ(edge(v, kA, "o").at, (Place{"m/A.java", 7, std::nullopt}));
  ASSERT_EQ(v.findings.size(), 1u);
  EXPECT_EQ(v.findings[0].modules, (std::vector<std::string>{kA, "o"}));
  // A and C are the two changed rows and D is the added one. The one added edge is D to o; the new
  // edge from B to the file node is not counted, as its mark is same.
  EXPECT_EQ(v.summary.modules_changed, 2u);
  EXPECT_EQ(v.summary.modules_added, 1u);
  EXPECT_EQ(v.summary.edges_added, 1u);
  EXPECT_EQ(v.summary.new_findings, 1u);
  const auto j = view::to_json(v);
  // The index depends on the row order, in which A comes third.
  EXPECT_EQ(j["modules"][2]["code"].dump(),
            R"({"word":"","abstract":false,"visibility":"public","file":"m/A.java","line":1,"members":[)"
            R"({"name":"run","kind":"method","visibility":"public","abstract":false,"change":"changed"},)"
            R"({"name":"size","kind":"field","visibility":"public","abstract":false,"change":"same"}],"outside":false})");
}

TEST(Inside, RenamedMembersAndNewOrMissingModules) {
  const Graph g = graph({module("m", ModuleKind::library, Ecosystem::cargo, "m", "m"), module("o")});
  CodeBuilder before = state();
  CodeBuilder after = state();
  // Members are matched by name, so a rename shows as one added and one removed. The removed
  // member comes last, after those the type still has.
  after.code.types[0].members = {member("start"), member("size", MemberKind::field)};
  const auto v = of_module("m", g, g, before.done(), after.done(), {});
  EXPECT_EQ(members(row(v, kA)), (std::vector<std::pair<std::string, Change>>{
                                     {"start", Change::added}, {"size", Change::same}, {"run", Change::removed}}));
  // Only after: everything added, members same.
  const auto fresh = of_module("m", graph({module("o")}), g, Code{}, after.done(), {});
  // The row already says that the whole type is new, so its members are not marked again. o is in
  // both graphs and therefore stays the same, even though the earlier code is empty.
  EXPECT_EQ(row(fresh, kA).change, Change::added);
  EXPECT_EQ(members(row(fresh, kA))[0].second, Change::same);
  EXPECT_EQ(row(fresh, "o").change, Change::same);
  // An id that neither graph knows gives an empty view instead of an error.
  EXPECT_TRUE(of_module("gone", g, g, before.done(), after.done(), {}).modules.empty());
}

}  // namespace
}  // namespace cv::arch::inside
