// A checkout's architecture through the real program: the Cargo workspace
// "ws" whose app crate uses util, read at HEAD by the four checkout
// commands, and a stream's turn that adds a file to util through the four
// stream commands; CMake, qmake and Maven projects of an app on a library; a
// checked-out submodule; a repository without commits; folders the program
// does not know.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cargo_ws.h"
#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_READINGS
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;

// Builds small git repositories under a temporary folder, opens them in the program and compares
// the JSON of its architecture commands: modules with levels, the edges between them, type counts,
// file texts and CRAP figures. A folder must be opened with open_workspace, or a stream started in
// it, before it is asked about, as others are refused. The checkout commands take a workspace and
// read its last commit, so a test has to commit what it wants seen. The stream commands take a
// stream, with or without a turn, and set the state before against the state after.
class ServeArchitecture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(served_.ok()) << served_.program.stderr_text(); }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }

  // With commit false the repository has files to open but no HEAD, and it gets a folder name of
  // its own. The check is an EXPECT because an ASSERT returns without a value and cannot stand in
  // a function that gives one.
  fs::path ws(bool commit) {
    const fs::path root = make_cargo_ws(tmp_.path() / (commit ? "ws" : "unborn"), commit);
    EXPECT_TRUE(call("open_workspace", {{"path", root.string()}}).contains("ok"));
    return root;
  }

  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
};

TEST_F(ServeArchitecture, TheWorkspaceShowsAppAboveUtilWithItsCodeAndFiles) {
  const fs::path root = ws(true);
  json view = call("checkout_architecture", {{"workspace", root.string()}});
  ASSERT_TRUE(view.contains("ok")) << view.dump();
  // v is const, and reading a missing key of a const json through [] is undefined, so a new check
  // on v must name a key that is there or ask contains first.
  const json& v = view["ok"];
  EXPECT_EQ(v.size(), 5u);
  EXPECT_EQ(v["repositories"], json::array());
  ASSERT_EQ(v["modules"].size(), 2u) << v.dump();
  EXPECT_EQ(v["modules"][0]["name"], "app");
  // A module stands above what it uses: util uses nothing here and is at level 0, app uses util
  // and is at 1. The list starts with the upper one.
  EXPECT_EQ(v["modules"][0]["level"], 1);
  EXPECT_EQ(v["modules"][1]["level"], 0);
  ASSERT_EQ(v["edges"].size(), 1u);
  EXPECT_EQ(v["edges"][0]["from"], "cargo:crates/app");
  EXPECT_EQ(v["edges"][0]["to"], "cargo:crates/util");
  // No turn is involved, so both sides of the comparison are alike: the edge is "same", and below
  // there are no new findings and as many types before as after.
  EXPECT_EQ(v["edges"][0]["change"], "same");

  json code = call("checkout_architecture_code", {{"workspace", root.string()}});
  ASSERT_TRUE(code.contains("ok")) << code.dump();
  EXPECT_EQ(code["ok"]["newFindings"], 0);
  EXPECT_EQ(code["ok"]["typesBefore"], code["ok"]["typesAfter"]);

  // A module's id is its build system and its folder, here "cargo:" with "crates/util". The other
  // commands take it in this form.
  json inside = call("checkout_architecture_inside", {{"workspace", root.string()}, {"module", "cargo:crates/util"}});
  ASSERT_TRUE(inside.contains("ok")) << inside.dump();
  EXPECT_FALSE(inside["ok"]["modules"].empty()) << inside.dump();

  // HEAD's text, not the folder's.
  put_file(root / "crates/util/src/lib.rs", "pub struct Changed;\n");
  // The file on disk was just overwritten but not committed, so an answer that starts with "pub
  // struct Changed;" would mean the folder was read.
  json text = call("checkout_architecture_file", {{"workspace", root.string()}, {"path", "crates/util/src/lib.rs"}});
  ASSERT_TRUE(text.contains("ok")) << text.dump();
  EXPECT_TRUE(text["ok"].get<std::string>().starts_with("pub struct Store;"));
  // A path that HEAD does not have is answered with null and is not an error.
  EXPECT_EQ(call("checkout_architecture_file", {{"workspace", root.string()}, {"path", "nope.rs"}})["ok"], nullptr);

  // CRAP needs reports the policy names: none yet, so no states.
  json crap = call("checkout_architecture_crap", {{"workspace", root.string()}, {"module", nullptr}});
  EXPECT_EQ(crap["ok"], json::parse(R"({"reports":[],"command":null,"freeUpTo":8.0,"before":null,"after":null})"))
      << crap.dump();
  // Neither this file nor the report is committed, yet both take effect: policy and reports are
  // read from the folder, unlike the sources. The limit of 12 replaces the 8.0 seen above as
  // freeUpTo.
  put_file(root / ".corvane/policy.toml", "[crap]\nreports = [\"coverage/*.info\"]\nlimit = 12\n");
  put_file(root / "coverage/lcov.info", "SF:crates/util/src/lib.rs\nDA:1,1\nDA:4,0\nend_of_record\n");
  crap = call("checkout_architecture_crap", {{"workspace", root.string()}, {"module", "cargo:crates/util"}});
  ASSERT_TRUE(crap.contains("ok")) << crap.dump();
  EXPECT_EQ(crap["ok"]["freeUpTo"], 12.0);
  EXPECT_EQ(crap["ok"]["reports"][0]["path"], "coverage/lcov.info");
  EXPECT_EQ(crap["ok"]["reports"][0]["files"], 1);
  EXPECT_TRUE(crap["ok"]["after"]["modules"].contains("cargo:crates/util")) << crap.dump();
}

TEST_F(ServeArchitecture, CMakeQmakeAndMavenProjectsShowTheirAppAboveTheLibrary) {
  // A project's files as path and text, with the ids its app and its library must get. CMake ids
  // add the target after the folder (app#app), qmake ids the project file (app#app.pro), and Maven
  // ids are the folder alone.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* app;
    const char* library;
  };
  // The project element is left open here; each pom below adds its own part and closes it.
  const std::string pom_head = "<project>\n  <modelVersion>4.0.0</modelVersion>\n  <groupId>org.acme</groupId>\n";
  const std::vector<Case> cases = {
      {"cmake",
       {{"CMakeLists.txt", "project(demo CXX)\nadd_subdirectory(core)\nadd_subdirectory(app)\n"},
        {"core/CMakeLists.txt", "add_library(core STATIC store.cpp)\ntarget_include_directories(core PUBLIC .)\n"},
        {"core/store.h", "class Store {\n public:\n  void save();\n};\n"},
        {"core/store.cpp", "#include \"store.h\"\nvoid Store::save() {}\n"},
        {"app/CMakeLists.txt", "add_executable(app main.cpp)\ntarget_link_libraries(app PRIVATE core)\n"},
        {"app/main.cpp", "#include \"store.h\"\nint main() { Store s; s.save(); }\n"}},
       "cmake:app#app",
       "cmake:core#core"},
      {"qmake",
       {{"demo.pro", "TEMPLATE = subdirs\nSUBDIRS = core app\napp.depends = core\n"},
        {"core/core.pro", "TEMPLATE = lib\nSOURCES += store.cpp\nHEADERS += store.h\n"},
        {"core/store.h", "class Store {\n public:\n  void save();\n};\n"},
        {"core/store.cpp", "#include \"store.h\"\nvoid Store::save() {}\n"},
        {"app/app.pro", "SOURCES += main.cpp\nINCLUDEPATH += ../core\nLIBS += -L../core -lcore\n"},
        {"app/main.cpp", "#include \"store.h\"\nint main() { Store s; s.save(); }\n"}},
       "qmake:app#app.pro",
       "qmake:core#core.pro"},
      {"maven",
       {{"pom.xml", pom_head + "  <artifactId>root</artifactId>\n  <version>1.0</version>\n  <packaging>pom</packaging>\n"
                               "  <modules>\n    <module>core</module>\n    <module>web</module>\n  </modules>\n</project>\n"},
        {"core/pom.xml", pom_head + "  <artifactId>core</artifactId>\n  <version>1.0</version>\n</project>\n"},
        {"core/src/main/java/org/acme/core/Store.java", "package org.acme.core;\n\npublic class Store {\n"
                                                        "  public void save() {}\n}\n"},
        {"web/pom.xml", pom_head + "  <artifactId>web</artifactId>\n  <version>1.0</version>\n  <dependencies>\n"
                                   "    <dependency>\n      <groupId>org.acme</groupId>\n      <artifactId>core</artifactId>\n"
                                   "      <version>1.0</version>\n    </dependency>\n  </dependencies>\n</project>\n"},
        {"web/src/main/java/org/acme/web/App.java", "package org.acme.web;\n\nimport org.acme.core.Store;\n\n"
                                                    "public class App {\n  void run() { new Store().save(); }\n}\n"}},
       "maven:web",
       "maven:core"},
  };
  for (const auto& c : cases) {
    const fs::path root = make_repo_of(tmp_.path() / c.name, c.files);
    // The name is added to the messages because all three projects run through the same checks.
    ASSERT_TRUE(call("open_workspace", {{"path", root.string()}}).contains("ok")) << c.name;
    json view = call("checkout_architecture", {{"workspace", root.string()}});
    ASSERT_TRUE(view.contains("ok")) << c.name << " " << view.dump();
    const json& v = view["ok"];
    std::map<std::string, int> levels;
    for (const auto& m : v["modules"]) levels[m["id"].get<std::string>()] = m["level"].get<int>();
    // Checked before the levels are compared, because [] on a map adds a missing id with level 0,
    // and a library that is not there would then pass as the lowest module.
    ASSERT_TRUE(levels.contains(c.app) && levels.contains(c.library)) << c.name << " " << v.dump();
    // Only the order of the two counts, not their exact levels, so a project may show further
    // modules, such as one for its root.
    EXPECT_GT(levels[c.app], levels[c.library]) << c.name;
    bool edge = false;
    // Stays true once the edge from app to library is found; other edges do not matter.
    for (const auto& e : v["edges"]) edge = edge || (e["from"] == c.app && e["to"] == c.library);
    EXPECT_TRUE(edge) << c.name << " " << v.dump();
    json code = call("checkout_architecture_code", {{"workspace", root.string()}});
    ASSERT_TRUE(code.contains("ok")) << c.name << " " << code.dump();
    // Each project declares at least the class Store, so a count of 0 would mean that its sources
    // were not read.
    EXPECT_GE(code["ok"]["typesAfter"].get<int>(), 1) << c.name;
  }
}

TEST_F(ServeArchitecture, AStreamsTurnThatAddsACrateShowsItAdded) {
  const fs::path root = ws(true);
  json started = call("start_stream_in_folder", {{"path", root.string()}, {"title", "Extra"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["stream"]["id"];
  // The fake agent takes this prompt as a path and the text to write there. The text has no line
  // end, and the file read back below must have none either.
  ASSERT_EQ(call("prompt_agent", {{"stream", id}, {"prompt", "write crates/util/src/extra.rs pub struct Extra;"}})["ok"],
            nullptr);
  // The file is sure to be written only once the turn has finished, and the event also gives the
  // turn's id for the commands below.
  json finished = served_.calls->event("turn-finished", id);
  ASSERT_TRUE(finished.is_object());
  const std::string turn = finished.value("turn", std::string());

  json view = call("stream_architecture", {{"stream", id}, {"turn", turn}});
  ASSERT_TRUE(view.contains("ok")) << view.dump();
  const json& v = view["ok"];
  // Only util gained a file. app uses util but is itself untouched, so it must not be counted.
  EXPECT_EQ(v["summary"]["modulesChanged"], 1) << v.dump();
  bool changed = false;
  for (const auto& m : v["modules"]) changed = changed || (m["id"] == "cargo:crates/util" && m["change"] == "changed");
  EXPECT_TRUE(changed) << v.dump();
  // Without a turn the stream as a whole is compared. It has had just this one turn, so the
  // summary is the same.
  EXPECT_EQ(call("stream_architecture", {{"stream", id}})["ok"]["summary"], v["summary"]);

  json code = call("stream_architecture_code", {{"stream", id}, {"turn", turn}});
  ASSERT_TRUE(code.contains("ok")) << code.dump();
  // The new file declares one type, Extra, so the count after the turn is exactly one above the
  // count before it.
  EXPECT_EQ(code["ok"]["typesAfter"].get<int>(), code["ok"]["typesBefore"].get<int>() + 1) << code.dump();

  // The arguments shared by both readings of the file; the copies differ only in the "before"
  // flag. The file did not exist before the turn, so that side is null, and the other is the text
  // written.
  const json file = {{"stream", id}, {"turn", turn}, {"path", "crates/util/src/extra.rs"}};
  json before = file;
  before["before"] = true;
  json after = file;
  after["before"] = false;
  EXPECT_EQ(call("stream_architecture_crap", {{"stream", id}, {"turn", turn}})["ok"]["before"], nullptr);
  EXPECT_EQ(call("stream_architecture_file", before)["ok"], nullptr);
  EXPECT_EQ(call("stream_architecture_file", after)["ok"], "pub struct Extra;");
  EXPECT_EQ(call("stream_architecture", {{"stream", "nope"}})["err"], "unknown stream nope");

  // The read-ahead answers at once, also for a stream it will not read; the
  // readings it fills give the same answers.
  EXPECT_EQ(call("prefill_architecture", {{"stream", "nope"}})["ok"], nullptr);
  EXPECT_EQ(call("prefill_architecture", {{"stream", id}})["ok"], nullptr);
  EXPECT_TRUE(call("prefill_architecture", json::object())["err"].get<std::string>().starts_with(
      "invalid args `stream` for command `prefill_architecture`"));
  EXPECT_EQ(call("stream_architecture", {{"stream", id}})["ok"]["summary"], v["summary"]);
}

TEST_F(ServeArchitecture, ACheckedOutSubmoduleIsReadAndAnUnrelatedRepositoryInItsPlaceIsNot) {
  const fs::path lib = make_repo_of(tmp_.path() / "lib", {{"Cargo.toml", "[package]\nname = \"sub\"\nversion = \"0.1.0\"\n"},
                                                          {"src/lib.rs", "pub struct Sub;\n"}});
  const fs::path root = ws(true);
  // Git refuses by default to clone a submodule from a local path. The setting given with -c
  // allows it for this one command and leaves the user's configuration alone.
  git(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "sub"});
  // The submodule's folder is also made a member of the Cargo workspace, so its crate belongs
  // among the modules.
  put_file(root / "Cargo.toml", "[workspace]\nmembers = [\"crates/app\", \"crates/util\", \"sub\"]\n");
  git(root, {"add", "-A"});
  // The checkout is read at HEAD, so the submodule and the changed manifest count only once they
  // are committed.
  git(root, {"commit", "-q", "-m", "sub"});

  json view = call("checkout_architecture", {{"workspace", root.string()}});
  ASSERT_TRUE(view.contains("ok")) << view.dump();
  EXPECT_EQ(view["ok"]["repositories"], json::array({"sub"}));
  bool sub = false;
  for (const auto& m : view["ok"]["modules"]) sub = sub || m["name"] == "sub";
  EXPECT_TRUE(sub) << view.dump();
  // The path leads through the submodule's folder, whose text lies in the submodule's own
  // repository and not in the outer one.
  const json file = {{"workspace", root.string()}, {"path", "sub/src/lib.rs"}};
  EXPECT_EQ(call("checkout_architecture_file", file)["ok"], "pub struct Sub;\n");

  fs::remove_all(root / "sub");
  // HEAD still records a commit of the first library for "sub", but the repository now in that
  // place does not have it. The answer must be null rather than something taken from the wrong
  // repository.
  make_repo_of(root / "sub", {{"README", "other\n"}});
  EXPECT_EQ(call("checkout_architecture_file", file)["ok"], nullptr);
}

TEST_F(ServeArchitecture, AnUnbornCheckoutIsEmptyAndAnUnknownFolderRefused) {
  const fs::path root = ws(false);
  json view = call("checkout_architecture", {{"workspace", root.string()}});
  ASSERT_TRUE(view.contains("ok")) << view.dump();
  // A repository without commits is a valid checkout with nothing in it: the reply is an "ok" with
  // empty lists and zero counts, not an error.
  EXPECT_EQ(view["ok"]["modules"], json::array());
  EXPECT_EQ(view["ok"]["summary"]["after"]["modules"], 0);
  json code = call("checkout_architecture_code", {{"workspace", root.string()}});
  EXPECT_EQ(code["ok"], json::parse(R"({"modules":[],"findings":[],"undeclared":[],"typesBefore":0,"typesAfter":0,
                                        "newFindings":0})"));
  // There is no commit to read the file from, so it is answered like a path that HEAD does not
  // have.
  EXPECT_EQ(call("checkout_architecture_file", {{"workspace", root.string()}, {"path", "Cargo.toml"}})["ok"],
            nullptr);
  // freeUpTo is 0.0 here, while a checkout with a commit and no policy gives 8.0.
  EXPECT_EQ(call("checkout_architecture_crap", {{"workspace", root.string()}, {"module", nullptr}})["ok"],
            json::parse(R"({"reports":[],"command":null,"freeUpTo":0.0,"before":null,"after":null})"));
  EXPECT_EQ(call("architecture_progress")["ok"], nullptr);  // nothing is being read
  // The root folder was never opened in this program, so it is refused by name instead of being
  // searched for a repository.
  EXPECT_EQ(call("checkout_architecture", {{"workspace", "/"}})["err"],
            "/ is not a checkout Corvane knows; open it first");
  // Only the start of the text is compared, the part that names the key and the command; the
  // reason after it is left open.
  EXPECT_TRUE(call("checkout_architecture", json::object())["err"].get<std::string>().starts_with(
      "invalid args `workspace` for command `checkout_architecture`"));
}

}  // namespace
#endif
