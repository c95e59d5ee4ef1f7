// architecture_type and architecture_find over loopback on a stream whose
// branch changes a Cargo workspace: util's Mem implements Store and holds
// base's Id; app's code and util's make.rs use Mem, app calls its peek;
// util's tests use it too. The branch adds a field to Mem and a type Extra
// holding one, and removes base's Old.
#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "branch_stream.h"
#include "cv/core/projects/projects.h"
#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

namespace fs = std::filesystem;
namespace gt = cv::git::testing;
using nlohmann::json;
using V = std::vector<std::string>;

// The path climbs two folders, which fits both tools/app and crates/util because each lies two
// levels deep. A dependency must itself live under crates/. Without any, the empty [dependencies]
// table is still valid TOML.
std::string crate(const std::string& name, const std::vector<std::string>& deps) {
  std::string text = "[package]\nname = \"" + name + "\"\nversion = \"0.1.0\"\n\n[dependencies]\n";
  for (const auto& d : deps) text += d + " = { path = \"../../crates/" + d + "\" }\n";
  return text;
}

// Two commits make the two ends: Mem without k and with Old before, Mem with k and Extra but no
// Old after. Many expectations are exact line numbers and counts, so an edit to any source text
// below has to be carried through to them.
struct ArchitectureTypeFindTest : ToolsTest {
  void SetUp() override {
    gt::isolate_git();
    ToolsTest::SetUp();
    shared->services.projects = std::make_shared<GitProjects>();
    work = fs::canonical(gt::init_repo(fs::path(dir.file("ws"))));
    gt::write_file(work / "Cargo.toml", "[workspace]\nmembers = [\"tools/app\", \"crates/util\", \"crates/base\"]\n");
    gt::write_file(work / "crates/base/Cargo.toml", crate("base", {}));
    gt::write_file(work / "crates/base/src/lib.rs", "pub struct Id;\n\npub struct Old;\n");
    gt::write_file(work / "crates/util/Cargo.toml", crate("util", {"base"}));
    gt::write_file(work / "crates/util/src/lib.rs", util_lib(""));
    // A free function, so this use belongs to no type and is reported under its file. It reads n
    // from inside util, which must not show up among the members other modules use.
    gt::write_file(work / "crates/util/src/make.rs", "pub fn make(m: crate::Mem) -> u32 {\n    m.n\n}\n");
    // Lying under tests/ makes this test code. Helper gives Probe a use of a test type beside its
    // use of Mem, so that hiding test code would show.
    gt::write_file(work / "crates/util/tests/probe.rs",
                   "use util::Mem;\n\npub struct Helper;\n\npub struct Probe {\n    pub m: Mem,\n    pub h: Helper,\n}\n");
    gt::write_file(work / "tools/app/Cargo.toml", crate("app", {"util", "base"}));
    gt::write_file(work / "tools/app/src/main.rs",
                   "use util::Mem;\n\npub struct Id;\n\nfn show(m: &Mem) -> u32 {\n    m.peek()\n}\n\n"
                   "fn main() {\n    let _ = Id;\n}\n");
    gt::git(work, {"add", "-A"});
    gt::git(work, {"commit", "-q", "-m", "base"});
    // Taken before the second commit's edits, so that Old can be found at this end and Extra
    // can't.
    const auto base_tree = head_tree(work);
    gt::write_file(work / "crates/base/src/lib.rs", "pub struct Id;\n");
    gt::write_file(work / "crates/util/src/lib.rs", util_lib("    pub k: u8,\n"));
    gt::write_file(work / "crates/util/src/extra.rs", "use crate::Mem;\n\npub struct Extra {\n    pub m: Mem,\n}\n");
    // extra.rs is a new file, which commit -a would leave out, hence the separate add.
    gt::git(work, {"add", "-A"});
    gt::git(work, {"commit", "-q", "-m", "mem grows, extra comes, old goes"});
    token = token_of(endpoint->server_entry(branch_stream(*endpoint->lock_engine(), work, base_tree)));
  }
  static std::string util_lib(const std::string& more) {
    return "pub mod extra;\npub mod make;\nuse base::Id;\n\npub trait Store {\n    fn get(&self) -> u32;\n}\n\n"
           "pub struct Mem {\n    pub id: Id,\n    pub n: u32,\n" +
           more +
           "}\n\nimpl Mem {\n    pub fn peek(&self) -> u32 {\n        self.n\n    }\n}\n\n"
           "impl Store for Mem {\n    fn get(&self) -> u32 {\n        self.n\n    }\n}\n";
  }
  // These two return parsed answers; tests that compare the exact characters call text()
  // themselves.
  json type(const json& args) { return data("architecture_type", args); }
  json find(const json& args) { return data("architecture_find", args); }
  fs::path work;
};

// Keeps the order of the rows, so comparing its result checks sorting as well. Each row must have
// the key: operator[] on a const json is undefined for a missing one, and get throws if the value
// isn't a string.
V names_of(const json& rows, const char* key, const char* inner = nullptr) {
  V out;
  for (const auto& r : rows) out.push_back(inner ? r[key][inner].get<std::string>() : r[key].get<std::string>());
  return out;
}

TEST_F(ArchitectureTypeFindTest, Refusals) {
  // A value that isn't a string counts as not given, and so does a name of blanks only. Extra is
  // refused at the "before" end because only the second commit adds it. A wrong module is refused
  // even when the type itself exists.
  struct Case {
    const char* tool;
    json args;
    std::string error;
  } cases[] = {
      {"architecture_type", json::object(), "give the type's name or id"},
      {"architecture_type", {{"type", 5}}, "give the type's name or id"},
      {"architecture_type", {{"type", "zzzz"}}, "no type zzzz; architecture_find finds types by part of their name"},
      {"architecture_type", {{"type", "Mem"}, {"end", "Before"}}, "no end Before; there are after and before"},
      {"architecture_type", {{"type", "Mem"}, {"module", "zzzz"}},
       "no module zzzz; architecture_find finds modules, folders, files and types by name"},
      {"architecture_type", {{"type", "Extra"}, {"end", "before"}},
       "no type Extra; architecture_find finds types by part of their name"},
      {"architecture_type", {{"type", "Mem"}, {"scope", "turn"}}, "give the turn's id, from stream_info"},
      {"architecture_find", json::object(), "give a name, or part of one"},
      {"architecture_find", {{"name", " \t "}}, "give a name, or part of one"},
      {"architecture_find", {{"name", 5}}, "give a name, or part of one"},
      {"architecture_find", {{"name", "mem"}, {"end", "Before"}}, "no end Before; there are after and before"},
      {"architecture_find", {{"name", "mem"}, {"module", "zzzz"}},
       "no module zzzz; architecture_find finds modules, folders, files and types by name"},
      {"architecture_find", {{"name", "mem"}, {"module", "uti"}}, "no module uti; did you mean: util (cargo:crates/util)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.tool, c.args), "error: " + c.error) << c.tool << " " << c.args.dump();
}

TEST_F(ArchitectureTypeFindTest, ATypeWithItsMembersUsesAndUsers) {
  const auto raw = text("architecture_type", {{"type", "Mem"}});
  const auto mem = json::parse(raw);
  EXPECT_EQ(raw, mem.dump());  // one line, keys in byte order
  // An id is the file's path and the type's name, so it tells apart types that share a name.
  const std::string id = "type:crates/util/src/lib.rs#Mem";
  EXPECT_EQ(mem["id"], id);
  EXPECT_EQ(mem["type"], "Mem");
  EXPECT_EQ(mem["module"], "util");
  EXPECT_EQ(mem["moduleId"], "cargo:crates/util");
  EXPECT_EQ(mem["file"], "crates/util/src/lib.rs");
  EXPECT_EQ(mem["line"], 9);
  EXPECT_EQ(mem["what"], "struct");
  EXPECT_EQ(mem["visibility"], "public");
  EXPECT_EQ(mem["abstract"], false);
  EXPECT_EQ(mem["change"], "changed");
  EXPECT_EQ(mem["end"], "after");
  EXPECT_EQ(mem["findings"], json::array());
  // Methods come first, then fields, each group by name. get and peek are found in the impl
  // blocks, outside the struct's own braces.
  EXPECT_EQ(names_of(mem["members"], "name"), (V{"get", "peek", "id", "k", "n"}));
  EXPECT_EQ(mem["members"][1], json::parse(R"({"abstract":false,"kind":"method","line":16,"name":"peek",)"
                                           R"("visibility":"public"})"));
  // Mem supplies a body for get, so nothing is left abstract; the same method is listed as
  // abstract on Store.
  EXPECT_EQ(mem["abstractMembers"], json::array());
  EXPECT_EQ(mem["extendsOrImplements"],
            json::parse(R"([{"at":{"line":21,"path":"crates/util/src/lib.rs"},"how":"implements","type":{"id":)"
                        R"("type:crates/util/src/lib.rs#Store","module":"util","name":"Store","what":"trait"}}])"));
  // The built-in u32 and u8 fields are not listed, and Store appears only under
  // extendsOrImplements.
  EXPECT_EQ(mem["uses"], json::parse(R"([{"at":{"line":10,"path":"crates/util/src/lib.rs"},"how":["field"],)"
                                     R"("type":{"id":"type:crates/base/src/lib.rs#Id","module":"base","name":"Id",)"
                                     R"("what":"struct"}}])"));
  // Other modules' users first; the tests' Probe left out.
  EXPECT_EQ(mem["usedBy"][0], json::parse(R"({"at":{"line":5,"path":"tools/app/src/main.rs"},"by":{"file":)"
                                          R"("tools/app/src/main.rs","module":"app"},"how":["signature"]})"));
  // app comes first although its path sorts last, because users in other modules lead. Within
  // util, make.rs precedes extra.rs, so path order doesn't hold there either.
  EXPECT_EQ(names_of(mem["usedBy"], "at", "path"),
            (V{"tools/app/src/main.rs", "crates/util/src/make.rs", "crates/util/src/extra.rs"}));
  // The one left out is Probe, which holds a Mem field.
  EXPECT_EQ(mem["testsLeftOut"], 1);
  EXPECT_EQ(mem["usedByOtherModules"], json({"app"}));
  // Only app's m.peek() counts: make.rs reads n too, but from within util.
  EXPECT_EQ(mem["membersUsedByOtherModules"], json::parse(R"([{"byModules":["app"],"member":"peek"}])"));
  // The key is absent, not empty, unless "transitive" is asked for.
  EXPECT_FALSE(mem.contains("reach"));

  // By id "module" is not read; a name in another case finds it too.
  EXPECT_EQ(type({{"type", id}, {"module", "zzzz"}}), mem);
  EXPECT_EQ(type({{"type", "MEM"}, {"module", "util"}}), mem);
  // Asking for tests appends Probe's file at the end and brings the count of those left out down
  // to 0.
  auto with_tests = type({{"type", "Mem"}, {"tests", true}});
  EXPECT_EQ(names_of(with_tests["usedBy"], "at", "path").back(), "crates/util/tests/probe.rs");
  EXPECT_EQ(with_tests["testsLeftOut"], 0);
  // A test's type lists the test code it uses without being asked.
  auto probe = type({{"type", "Probe"}});
  EXPECT_EQ(names_of(probe["uses"], "type", "name"), (V{"Mem", "Helper"})) << probe.dump();
  EXPECT_EQ(probe["testsLeftOut"], 0);
  // An explicit false changes nothing for a type that is itself test code: Helper stays listed.
  EXPECT_EQ(type({{"type", "Probe"}, {"tests", false}}), probe);

  // "brief" wins over "members": the member list goes even when asked for, and the lists of uses
  // and users shrink to counts. The 3 users are main.rs, make.rs and extra.rs, without the test.
  auto brief = type({{"type", "Mem"}, {"brief", true}, {"members", true}});
  EXPECT_FALSE(brief.contains("members"));
  EXPECT_EQ(brief["uses"], json({{"count", 1}}));
  EXPECT_EQ(brief["usedBy"], json({{"count", 3}}));
  EXPECT_EQ(brief["extendedOrImplementedBy"], json({{"count", 0}}));
  // This list stays whole in a brief answer.
  EXPECT_EQ(brief["membersUsedByOtherModules"], mem["membersUsedByOtherModules"]);
  auto no_members = type({{"type", "Mem"}, {"members", false}});
  EXPECT_FALSE(no_members.contains("members"));
  EXPECT_EQ(no_members["usedBy"], mem["usedBy"]);

  // The verdict is given per type, not per file: Store is "same" although lib.rs changed around
  // it. Old has to be asked for at "before", the only end that has it, while Mem is "changed" seen
  // from either end.
  struct Change {
    json args;
    std::string change;
  } changes[] = {
      {{{"type", "Extra"}}, "added"},
      {{{"type", "Old"}, {"end", "before"}}, "removed"},
      {{{"type", "Mem"}, {"end", "before"}}, "changed"},
      {{{"type", "Store"}}, "same"},
  };
  for (const auto& c : changes) EXPECT_EQ(type(c.args)["change"], c.change) << c.args.dump();
  EXPECT_EQ(type({{"type", "Mem"}, {"end", "before"}})["end"], "before");
}

TEST_F(ArchitectureTypeFindTest, ANameOfSeveralTypesAndWhatReachesAType) {
  // A shared name is answered with the candidates and not as an error. The rows follow the files'
  // paths, base ahead of app, not the module names.
  const auto several = json::parse(R"({"note":"give one's id as type, or module","several":2,"types":[)"
                                   R"({"file":"crates/base/src/lib.rs","id":"type:crates/base/src/lib.rs#Id",)"
                                   R"("module":"base","name":"Id"},{"file":"tools/app/src/main.rs","id":)"
                                   R"("type:tools/app/src/main.rs#Id","module":"app","name":"Id"}]})");
  EXPECT_EQ(type({{"type", "Id"}}), several);
  // No type is written "id", so case is ignored and both are found.
  EXPECT_EQ(type({{"type", "id"}}), several);
  EXPECT_EQ(type({{"type", "Id"}, {"module", "base"}})["id"], "type:crates/base/src/lib.rs#Id");

  // Mem implements Store; what uses Mem reaches Store through it.
  auto store = type({{"type", "Store"}, {"transitive", true}});
  EXPECT_EQ(store["abstract"], true);
  EXPECT_EQ(store["abstractMembers"], json({"get"}));
  EXPECT_EQ(names_of(store["extendedOrImplementedBy"], "type", "name"), V{"Mem"});
  // count is files plus types, here 0 + 1. Mem lives in Store's own module, so otherModules is 0.
  EXPECT_EQ(store["reach"]["extendsIt"],
            json::parse(R"({"byModule":{"util":1},"count":1,"files":0,"first":[{"depth":1,"module":"util",)"
                        R"("name":"Mem"}],"otherModules":0,"types":1})"));
  // Nothing names Store directly; depth 1 is the step to Mem and depth 2 the step to Mem's users.
  // The count of 3 is two files, standing for their free functions, plus the type Extra. By module
  // that is app 1 and util 2, with app the only other module. Files are listed ahead of types.
  EXPECT_EQ(store["reach"]["usesIt"],
            json::parse(R"({"byModule":{"app":1,"util":2},"count":3,"files":2,"first":[)"
                        R"({"depth":2,"module":"util","name":"crates/util/src/make.rs"},)"
                        R"({"depth":2,"module":"app","name":"tools/app/src/main.rs"},)"
                        R"({"depth":2,"module":"util","name":"Extra"}],"otherModules":1,"types":1})"))
      << store["reach"].dump();
  // Probe is the fourth, reached through Mem like the others.
  EXPECT_EQ(type({{"type", "Store"}, {"transitive", true}, {"tests", true}})["reach"]["usesIt"]["count"], 4);
  // One step reaches only Mem, which extends Store and doesn't count as using it, so no users
  // remain.
  EXPECT_EQ(type({{"type", "Store"}, {"transitive", true}, {"depth", 1}})["reach"]["usesIt"]["count"], 0);
  // A depth given as a string is ignored: the answer equals the one without a depth, not the one
  // for depth 1.
  EXPECT_EQ(type({{"type", "Store"}, {"transitive", true}, {"depth", "1"}})["reach"], store["reach"]);
  // Brief drops the lists of names from reach but keeps the counts.
  auto brief = type({{"type", "Store"}, {"transitive", true}, {"brief", true}});
  EXPECT_FALSE(brief["reach"]["extendsIt"].contains("first"));
  EXPECT_FALSE(brief["reach"]["usesIt"].contains("first"));
  EXPECT_EQ(brief["reach"]["usesIt"]["count"], 3);
}

TEST_F(ArchitectureTypeFindTest, FindsAtThisEndTheOtherAndTheClosestName) {
  const auto raw = text("architecture_find", {{"name", "UTIL"}});
  const auto util = json::parse(raw);
  EXPECT_EQ(raw, util.dump());
  // Case is ignored. The files under crates/util are not listed, though their paths contain the
  // word.
  EXPECT_EQ(util["found"], json::parse(R"([{"at":"cargo:crates/util","dir":"crates/util","kind":"library",)"
                                       R"("name":"util","what":"module"},{"at":"crates/util","name":"crates/util",)"
                                       R"("what":"folder"}])"));
  EXPECT_EQ(util["end"], "after");
  // A member is named with its type in front, and "type" carries the id that architecture_type
  // accepts.
  EXPECT_EQ(find({{"name", "peek"}})["found"],
            json::parse(R"([{"file":"crates/util/src/lib.rs","kind":"method","line":16,"module":"util",)"
                        R"("name":"Mem.peek","type":"type:crates/util/src/lib.rs#Mem","what":"member"}])"));
  // Part of a name is enough. "at" starts with the module's name where "name" has the full path
  // from the repository's root. The function make inside the file isn't listed.
  EXPECT_EQ(find({{"name", "mak"}})["found"],
            json::parse(R"([{"at":"util/src/make.rs","module":"util","name":"crates/util/src/make.rs",)"
                        R"("what":"file"}])"));

  // With no match at the asked end the other end is searched: found stays empty, the rows go under
  // foundThere, and "end" still names the end that was asked.
  EXPECT_EQ(find({{"name", "Old"}}),
            json::parse(R"({"end":"after","found":[],"foundThere":[{"file":"crates/base/src/lib.rs","line":3,)"
                        R"("module":"base","name":"Old","type":"type:crates/base/src/lib.rs#Old","what":"struct"}],)"
                        R"("nothingNamed":"Old","thereAtTheOtherEnd":"before"})"));
  // The fallback works the other way round too, for a type that only exists after the change.
  EXPECT_EQ(find({{"name", "extra"}, {"end", "before"}})["thereAtTheOtherEnd"], "after");
  // No name contains "Memory" at either end, so the nearest one is offered under its own key and
  // found stays empty.
  auto closest = find({{"name", "Memory"}});
  EXPECT_EQ(closest["nothingNamed"], "Memory");
  EXPECT_EQ(closest["found"], json::array());
  EXPECT_EQ(names_of(closest["closest"], "type"), V{"type:crates/util/src/lib.rs#Mem"});
  // With "closest" off, a miss has the plain shape of a normal answer, with the same note as a hit
  // and an empty found. Comparing the whole object also proves that nothingNamed is gone.
  EXPECT_EQ(find({{"name", "Memory"}, {"closest", false}}),
            json({{"end", "after"}, {"found", json::array()}, {"note", util["note"]}}));
}

}  // namespace
}  // namespace cv::core::testing
