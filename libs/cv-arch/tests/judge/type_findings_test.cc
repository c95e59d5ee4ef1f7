/*
 * Tests the findings about single types: uses of a concrete type where an abstract one would do,
 * uses of types another module keeps to itself, and public types that nothing outside needs. Most
 * tests start from a small state that yields a known finding and alter one detail to see it vanish
 * or change. The last tests check the helpers beneath these rules, which walk supertypes, collect
 * visible members and decide whether a module may depend on a type.
 */
#include <gtest/gtest.h>

#include "builders.h"
#include "cv/arch/judge/judge.h"

namespace cv::arch::judge {
namespace {

using testing::CodeBuilder;
using testing::graph;
using testing::member;
using testing::module;
using testing::type_key;

const std::string kLoader = type_key("app", "app.Loader");
const std::string kFileStore = type_key("core", "core.FileStore");
const std::string kStore = type_key("core", "core.Store");

// The declared edge from app to core matters: a type is only worth suggesting to a module that can
// depend on the module holding it.
Graph two_modules() {
  return graph({module("app", ModuleKind::app), module("core")}, {{"app", "core"}});
}

// app's Loader calls load and save on core's FileStore, below the
// interface Store.
CodeBuilder loader_and_store() {
  // The types stand at index 0 for Loader, 1 for FileStore and 2 for Store, and the use by Loader
  // is added last; the exemption cases reach them by these positions. Each returned reference is
  // used up before the next type is added.
  CodeBuilder b;
  b.type("app", "app.Loader");
  auto& fs = b.type("core", "core.FileStore");
  fs.members = {member("load"), member("save"), member("close")};
  auto& store = b.type("core", "core.Store");
  store.kind = TypeKind::interface;
  store.abstract_ = true;
  // Store lacks close, which FileStore has. As long as Loader calls just load and save, Store can
  // replace FileStore.
  store.members = {member("load"), member("save")};
  b.use(kFileStore, kStore, UseKind::implements, {});
  b.use(kLoader, kFileStore, UseKind::uses, {How::field, How::code}, 4);
  b.access(kLoader, kFileStore, "load", MemberKind::method, 9);
  b.access(kLoader, kFileStore, "save", MemberKind::method, 12);
  b.access(kLoader, kFileStore, "load", MemberKind::method, 14);
  return b;
}

// Drops the keys but keeps the map's order, so tests can compare findings by position.
std::vector<Finding> values(const std::map<FindingKey, Finding>& m) {
  std::vector<Finding> out;
  for (const auto& [k, f] : m) out.push_back(f);
  return out;
}

TEST(TypeFindings, AncestorsAreTransitiveThroughLoops) {
  const Supers supers = {{"C", {"B"}}, {"B", {"A", "I"}}, {"I", {"C"}}};
  EXPECT_TRUE(has_ancestor(supers, "C", "A"));
  EXPECT_TRUE(has_ancestor(supers, "C", "I"));
  EXPECT_TRUE(has_ancestor(supers, "I", "A"));  // through the loop back to C
  EXPECT_FALSE(has_ancestor(supers, "A", "B"));
  EXPECT_FALSE(has_ancestor(supers, "X", "A"));
}

TEST(TypeFindings, ConcreteDependencyNamesTheAbstractTypeAbove) {
  const auto found = values(type_findings(two_modules(), loader_and_store().done()));
  ASSERT_EQ(found.size(), 1u);
  // type_findings sees a single state and has nothing to compare with, so its findings carry the
  // status new. The nodes are the user, the concrete type and the suggested type, in that order.
  EXPECT_EQ(found[0], (Finding{FindingKind::concrete_dependency,
                               Status::new_,
                               {"app", "core"},
                               "Loader uses FileStore, a concrete type of core; Store, above FileStore, has what Loader "
                               "uses of it (load, save)",
                               {kLoader, kFileStore, kStore},
                               Place{"app/Loader.java", 9, std::nullopt},
                               "depend on Store instead of FileStore"}));
}

TEST(TypeFindings, ConcreteDependencyExemptions) {
  // The lambdas capture nothing, so they convert to plain function pointers and the table needs no
  // other wrapper.
  struct Case {
    const char* what;
    void (*change)(CodeBuilder&);
  };
  // Each case alters one thing in a state that otherwise yields a finding, so an empty result is
  // owed to that alteration.
  const Case cases[] = {
      {"constructs it", [](CodeBuilder& b) { b.code.uses.back().hows.insert(How::construct); }},
      {"a test use", [](CodeBuilder& b) { b.code.uses.back().hows.insert(How::test); }},
      {"a value type", [](CodeBuilder& b) { b.code.types[1].valued = true; }},
      {"an abstract type", [](CodeBuilder& b) { b.code.types[1].abstract_ = true; }},
      {"no member reached", [](CodeBuilder& b) { b.code.accesses.clear(); }},
      {"only universal members", [](CodeBuilder& b) {
         // The accesses to load and save go away and toString takes their place. A member that
         // types have in general says nothing about what Loader needs of FileStore, so it does not
         // count as a member reached.
         b.code.accesses.clear();
         b.code.types[1].members.push_back(member("toString"));
         b.access(kLoader, kFileStore, "toString");
       }},
      {"the interface lacks a used member", [](CodeBuilder& b) { b.access(kLoader, kFileStore, "close"); }},
      {"already uses the interface", [](CodeBuilder& b) { b.use(kLoader, kStore); }},
      {"a test user", [](CodeBuilder& b) { b.code.types[0].test = true; }},
      {"the same module", [](CodeBuilder& b) { b.code.types[0].module = "core"; }},
      {"the interface is test code", [](CodeBuilder& b) { b.code.types[2].test = true; }},
  };
  for (const Case& c : cases) {
    // The state is built anew for each case, as the changes would otherwise add up.
    CodeBuilder b = loader_and_store();
    c.change(b);
    EXPECT_TRUE(type_findings(two_modules(), b.done()).empty()) << c.what;
  }
  // A user in a test module is not judged.
  const Graph tested = graph({module("app", ModuleKind::test), module("core")}, {{"app", "core"}});
  EXPECT_TRUE(type_findings(tested, loader_and_store().done()).empty());
}

TEST(TypeFindings, ThreeConcreteTypesUnderOneAbstractTypeSuppressEachOther) {
  // n is the number of concrete types below Store that Loader uses. The loop starts at 1 because
  // FileStore is already the first of them.
  const auto run = [](int n) {
    CodeBuilder b = loader_and_store();
    for (int i = 1; i < n; ++i) {
      const std::string q = "core.Other" + std::to_string(i);
      b.type("core", q).members = {member("load")};
      b.use(type_key("core", q), kStore, UseKind::implements, {});
      b.use(kLoader, type_key("core", q));
      b.access(kLoader, type_key("core", q), "load");
    }
    return type_findings(two_modules(), b.done()).size();
  };
  // Two such types still give a finding each. With a third, Loader evidently deals with the
  // particular types, and none of them is reported.
  EXPECT_EQ(run(2), 2u);
  EXPECT_EQ(run(3), 0u);
}

TEST(TypeFindings, PickPrefersInterfacesThenFewerMembers) {
  CodeBuilder b = loader_and_store();
  // An abstract class with exactly load and save, and a wider interface.
  auto& base = b.type("core", "core.AbstractStore");
  base.abstract_ = true;
  base.members = {member("load"), member("save")};
  auto& wide = b.type("core", "core.Wide");
  wide.kind = TypeKind::interface;
  wide.abstract_ = true;
  wide.members = {member("load"), member("save"), member("flush")};
  b.use(kFileStore, type_key("core", "core.AbstractStore"), UseKind::inherits, {});
  // Wide is reached only by way of AbstractStore, so the candidates are not limited to direct
  // supertypes. As an interface it competes with Store and loses with three members against two.
  b.use(type_key("core", "core.AbstractStore"), type_key("core", "core.Wide"), UseKind::implements, {});
  const auto found = values(type_findings(two_modules(), b.done()));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].nodes[2], kStore);  // interfaces first, then fewer visible members
  EXPECT_EQ(found[0].fix, "depend on Store instead of FileStore");
}

TEST(TypeFindings, ReachesInside) {
  // One use here is a finding, that of Cache by Loader. The other uses of types that are not
  // public are excused by a shared enclosing name or by inheritance, and Entry is hidden but used
  // by nobody.
  CodeBuilder b;
  b.type("app", "app.Loader");
  b.type("core", "core.Cache").visibility = Visibility::hidden;
  b.type("core", "core.Outer.Inner").visibility = Visibility::private_;
  b.type("core", "core.Outer");
  b.type("app", "app.Outer");
  b.type("app", "app.Outer.Other");
  b.type("core", "core.Base");
  b.type("core", "core.Base.Part").visibility = Visibility::hidden;
  b.type("app", "app.Derived");
  b.type("core", "core.Entry").visibility = Visibility::hidden;
  const std::string cache = type_key("core", "core.Cache");
  b.use(kLoader, cache, UseKind::uses, {How::code}, 3);
  // The types sit in different modules, but both lie within something called Outer, and this
  // common enclosing name excuses the use.
  b.use(type_key("app", "app.Outer.Other"), type_key("core", "core.Outer.Inner"));
  b.use(type_key("app", "app.Derived"), type_key("core", "core.Base"), UseKind::inherits, {});
  // Part belongs to Base, and Derived inherits from Base, so it may use what Base keeps inside.
  b.use(type_key("app", "app.Derived"), type_key("core", "core.Base.Part"));
  Graph g = two_modules();
  const auto found = values(type_findings(g, b.done()));
  // Outer.Other shares the enclosing name Outer; Derived inherits from Base.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (Finding{FindingKind::reaches_inside,
                               Status::new_,
                               {"app", "core"},
                               "Loader uses Cache, which core keeps to itself",
                               {kLoader, cache},
                               Place{"app/Loader.java", 3, std::nullopt},
                               "use what core offers others, or make Cache part of it"}));
  // The same label on both sides names the user's module.
  CodeBuilder same;
  same.type("app", "app.Cache");
  same.type("core", "core.Cache").visibility = Visibility::internal;
  same.use(type_key("app", "app.Cache"), cache);
  EXPECT_EQ(values(type_findings(g, same.done()))[0].message, "Cache of app uses Cache, which core keeps to itself");
  // A file both modules own is no crossing.
  g.claims["core/Cache.java"] = {"core", "app"};
  EXPECT_TRUE(type_findings(g, same.done()).empty());
}

TEST(WiderThanUsed, NewPublicRustTypesOfADependedOnLibrary) {
  // app depends on engine, which makes engine a library whose public types are judged. Nothing
  // depends on tool, so its ToolOnly is not reported.
  const Graph g = graph({module("app", ModuleKind::app), module("engine"), module("tool", ModuleKind::app)},
                        {{"app", "engine"}});
  CodeBuilder b;
  // Each type of engine covers one case. Used has a user in app, Signed appears in the signature
  // of a public type, Hidden is not public, Tested is test code and JavaType is in another
  // language. That leaves Unused and Api.
  b.type("engine", "Unused", code::kRust);
  b.type("engine", "Used", code::kRust);
  b.type("engine", "Signed", code::kRust);
  b.type("engine", "Api", code::kRust);
  b.type("engine", "Hidden", code::kRust).visibility = Visibility::hidden;
  b.type("engine", "Tested", code::kRust).test = true;
  b.type("engine", "JavaType", code::kJava);
  b.type("tool", "ToolOnly", code::kRust);
  b.type("app", "Main", code::kRust);
  b.use(type_key("app", "Main"), type_key("engine", "Used"));
  // Signed has to stay as visible as the type whose signature names it. Api is reported itself,
  // and that does not take the excuse away from Signed.
  b.use(type_key("engine", "Api"), type_key("engine", "Signed"), UseKind::uses, {How::signature});
  const Code after = b.done();
  const auto found = wider_than_used_findings(g, Code{}, after);
  std::vector<std::string> nodes;
  for (const Finding& f : found) nodes.push_back(f.nodes[0]);
  // The findings are ordered by node, not by the order in which the types were added, so Api comes
  // before Unused.
  EXPECT_EQ(nodes, (std::vector<std::string>{type_key("engine", "Api"), type_key("engine", "Unused")}));
  EXPECT_EQ(found[1].message, "Unused is public, and nothing outside engine uses it");
  EXPECT_EQ(found[1].fix, "keep Unused to engine");
  EXPECT_EQ(found[1].at, (Place{"engine/Unused.rs", 1, std::nullopt}));
  // An older type is never reported.
  EXPECT_TRUE(wider_than_used_findings(g, after, after).empty());
}

// The destructors among the names a user reaches that the user declares:
// the "~" entries of its own member names, then of its file's node; the
// values are what a replacement must offer.
TEST(TypeRules, DestructorNamesOfTheUserAndItsFile) {
  // The outer key is a node, the inner key a name the node declares, and the value the name to
  // look for in a replacement. ~Helper maps to ~Base, which shows that the result holds values and
  // not keys.
  const std::map<std::string, std::map<std::string, std::string>> member_names = {
      {"type:app#Parser", {{"", ""}, {"parse", "parse"}, {"~", "~"}, {"~Parser", "~Parser"}, {"~Gone", "~Gone"}}},
      {"file:app/parser.h", {{"~Helper", "~Base"}, {"helper", "helper"}}},
      {"file:app/other.h", {{"~Far", "~Far"}}},
  };
  // other.h comes first although Parser lives in parser.h, so the file's node has to be found by
  // its path and not by its position.
  const std::vector<NamedEntry> named = {{"file:app/other.h", "app/other.h", "app", 0, false},
                                         {"file:app/parser.h", "app/parser.h", "app", 0, false}};
  const std::set<std::string> used = {"", "helper", "parse", "~", "~Far", "~Helper", "~Parser"};
  // ~ and ~Parser come from the type itself and ~Base from its file. ~Gone is declared but not
  // used, ~Far is used but belongs to another file, and parse and helper are no destructors.
  EXPECT_EQ(destructor_names("type:app#Parser", named, "app/parser.h", member_names, used),
            (std::set<std::string>{"~", "~Base", "~Parser"}));
  EXPECT_TRUE(destructor_names("type:app#Parser", named, "app/parser.h", member_names, {}).empty());
  // Other has no member names of its own, so just the file's entry is left. Without the list of
  // named nodes, as in the last case, the file's names cannot be found either.
  EXPECT_EQ(destructor_names("type:app#Other", named, "app/other.h", member_names, used),
            (std::set<std::string>{"~Far"}));
  EXPECT_TRUE(destructor_names("type:app#Other", {}, "app/other.h", member_names, used).empty());
}

TEST(TypeRelations, WalksEndOnCyclesAndDiamonds) {
  CodeBuilder b;
  // Each type has one public member named after it and a private p, so a set of visible members
  // shows which types were visited and that p was left out.
  for (const char* n : {"A", "B", "C", "D"}) {
    auto& t = b.type("m", n);
    t.abstract_ = true;
    t.members = {member(std::string("m") + n), member("p", MemberKind::method, Visibility::private_)};
  }
  // C reaches D through both A and B, which makes the diamond, and D leads back to C, which makes
  // the loop. The last use points to a type that has no entry.
  b.use(type_key("m", "C"), type_key("m", "A"), UseKind::inherits, {});
  b.use(type_key("m", "C"), type_key("m", "B"), UseKind::inherits, {});
  b.use(type_key("m", "A"), type_key("m", "D"), UseKind::inherits, {});
  b.use(type_key("m", "B"), type_key("m", "D"), UseKind::inherits, {});
  b.use(type_key("m", "D"), type_key("m", "C"), UseKind::inherits, {});
  b.use(type_key("m", "D"), "type:m#Gone", UseKind::inherits, {});
  const Code c = b.done();
  const Supers s = supers_of(c);
  std::vector<std::string> above;
  for (const TypeEntry* t : abstract_ancestors(s, c, type_key("m", "C"))) above.push_back(t->name);
  // D is listed once despite the two paths to it. C, where the walk starts, and the unknown type
  // are not listed.
  EXPECT_EQ(above, (std::vector<std::string>{"A", "B", "D"}));
  // A collects members through D and C up to B, so it sees those of all four types, its own
  // included.
  EXPECT_EQ(visible_members(s, c, type_key("m", "A")), (std::set<std::string>{"mA", "mB", "mC", "mD"}));
  // Unlike abstract_ancestors, this set includes the starting type and ids without an entry.
  EXPECT_EQ(ancestors(s, type_key("m", "A")).size(), 5u);  // A, D, C, B and the unknown id
}

TEST(TypeRelations, CanDependOnFollowsDeclaredEdges) {
  // a reaches c by way of b, and that is enough: the declared path may have more than one step. d
  // has no edges and reaches nothing.
  const Graph g = graph({module("a"), module("b"), module("c"), module("d")}, {{"a", "b"}, {"b", "c"}});
  TypeEntry t;
  t.module = "c";
  EXPECT_TRUE(can_depend_on(g, t, "a"));
  EXPECT_FALSE(can_depend_on(g, t, "d"));
  // A private type is closed to other modules whatever they declare, but its own module can still
  // depend on it.
  t.visibility = Visibility::private_;
  EXPECT_FALSE(can_depend_on(g, t, "a"));
  EXPECT_TRUE(can_depend_on(g, t, "c"));
}

}  // namespace
}  // namespace cv::arch::judge
