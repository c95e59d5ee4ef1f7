/*
 * Feeds small made-up Gradle scripts to the scanner functions and to gradle::read, and compares
 * what comes back as plain strings. The scanner tests work on one script text at a time: comments
 * are blanked, then references and plugin ids are picked out. The reader tests build a whole input
 * from path and text pairs with state(), so folders exist only as far as some path names them.
 * From there the settings script decides the projects, the build scripts give the edges, and
 * places records where an edge was found. Module order matters in these checks, because some of
 * them index into r.modules.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "cv/arch/readers/gradle.h"
#include "cv/arch/readers/readers.h"
#include "reader_fixture.h"
#include "../support/cpu_time.h"

namespace cv::arch {
namespace {

using testing::edge_texts;
using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;

TEST(GradleScan, CommentsStringsAndReferenceKinds) {
  // Each comment character becomes a blank and line breaks stay, so offsets and line numbers in
  // the stripped text still fit the script. The // inside the quotes is string content and
  // survives.
  EXPECT_EQ(gradle::strip_comments("a = 'x//y' // c\n/* a */ b"), "a = 'x//y'     \n        b");
  // A block comment that is never closed runs to the end of the text, but its line break is still
  // kept.
  EXPECT_EQ(gradle::strip_comments("x /* open\nmore"), "x        \n    ");
  const std::string script =
      "dependencies {\n"
      "  implementation(project(':core'))\n"
      "  testImplementation project(':t1')\n"
      "  api(project(':a'))\n"
      "  compileOnlyApi(project(':c'))\n"
      "  kapt(project(':proc'))\n"
      "  implementation(\n"
      "    project(path: ':next'))\n"
      "  implementation(projects.libs.core)\n"
      "  constraints { implementation(project(':gone')) }\n"
      "  // implementation(project(':commented'))\n"
      "}\n"
      "sourceSets { testFixtures { dependencies { implementation(project(':fx')) } } }\n"
      "val x = project(':v')\n";
  const auto refs = gradle::references(script);
  std::vector<std::string> got;
  for (const auto& r : refs) {
    // Flags become suffixes, so a single comparison covers the order, the line numbers and all
    // three flags.
    got.push_back(r.text + "@" + std::to_string(r.line) + (r.test ? " test" : "") + (r.optional ? " optional" : "") +
                  (r.api ? " api" : ""));
  }
  EXPECT_EQ(got, (Strings{":core@2", ":t1@3 test", ":a@4 api", ":c@5", ":proc@6 optional", ":next@8",
                          "projects.libs.core@9", ":fx@13 test", ":v@14 optional"}));
}

TEST(GradleScan, PluginIdsAndApplications) {
  auto app = [](const std::string& s) { return gradle::applies_app_plugin(gradle::strip_comments(s)); };
  EXPECT_TRUE(app("plugins {\n  id 'application'\n}\n"));
  EXPECT_TRUE(app("plugins {\n  `application`\n}\n"));
  EXPECT_TRUE(app("plugins { id(\"java\"); id(\"com.android.application\") }\n"));
  // A plugins block inside pluginManagement sets up plugin resolution for the build and applies
  // nothing to this project, so the application id in it must not count.
  EXPECT_FALSE(app("pluginManagement {\nplugins {\n  id 'application'\n}\n}\n"));
  // With apply false the plugin is only put on the classpath, so the script stays a
  // non-application.
  EXPECT_FALSE(app("plugins {\n  id 'org.springframework.boot' version '3.0.0' apply false\n}\n"));
  EXPECT_TRUE(app("allprojects { apply plugin: 'com.android.application' }\n"));
  // The kotlin("jvm") shorthand yields no id; only the id(...) form is collected.
  EXPECT_EQ(gradle::plugin_ids("plugins {\n kotlin(\"jvm\")\n id(\"java-library\")\n}\n"), Strings{"java-library"});
}

TEST(GradleReader, SettingsIncludesAccessorsAndUnlistedFolders) {
  // The settings text mixes cases on purpose: an include list goes on after a comma, but a line
  // break straight after include ends the statement, so 'skipped' is no project. 'moved' gets its
  // folder from projectDir. The two convention plugins under buildSrc apply each other, so
  // following them must stop at a script already visited.
  const auto input = state({
      {"settings.gradle.kts",
       "rootProject.name = \"shop\"\ninclude(\":app\", \":my-lib\")\ninclude ':libs:core',\n  ':libs:util'\n"
       "include\n'skipped'\ninclude 'moved'\nproject(':moved').projectDir = file('$rootDir/modules/moved')\n"
       "includeBuild(\"build-logic\")\n"},
      {"build.gradle.kts", "plugins { java }\n"},
      {"app/build.gradle.kts",
       "plugins {\n  application\n  id(\"my-conventions\")\n}\ndependencies {\n"
       "  implementation(projects.myLib)\n  implementation(project(\":libs:core\"))\n"
       "  implementation(project(\":libs:core\"))\n  testImplementation(project(\":libs:util\"))\n"
       "  implementation(project(\":app\"))\n}\n"},
      {"my-lib/build.gradle", "dependencies { api project(':moved') }\n"},
      {"libs/core/build.gradle", ""},
      {"modules/moved/build.gradle", "dependencies { implementation(project(someVariable)) }\n"},
      {"tools/build.gradle", ""},
      {"buildSrc/build.gradle.kts", ""},
      {"buildSrc/src/main/kotlin/my-conventions.gradle.kts",
       "plugins { id(\"base-conventions\") }\ndependencies { implementation(project(\":tools\")) }\n"},
      {"buildSrc/src/main/kotlin/base-conventions.gradle.kts",
       "plugins { id(\"my-conventions\") }\ndependencies { implementation(projects.libs.util) }\n"},
      {"nested/settings.gradle", ""},
      {"nested/build.gradle", ""},
      {"lib/src/main/resources/META-INF/services/x", "com.acme.impl.Thing\n"},
  });
  const auto r = gradle::read(input);
  // Included projects keep the order of the include statements, and tools, which no include names,
  // comes after them. libs/util is listed although no file lies in it. The root project, buildSrc
  // and the included build give no module here.
  EXPECT_EQ(module_ids(r.modules), (Strings{"gradle:nested", "gradle:app", "gradle:my-lib", "gradle:libs/core",
                                            "gradle:libs/util", "gradle:modules/moved", "gradle:tools"}));
  EXPECT_EQ(r.modules[0].name, "nested");
  EXPECT_EQ(r.modules[1].kind, ModuleKind::app);
  EXPECT_EQ(r.modules[2].name, "my-lib");
  EXPECT_EQ(r.modules[4].build_file, "settings.gradle.kts");  // no build script of its own
  // References from app's own script come first, then those reached through my-conventions and
  // base-conventions. Naming libs:core twice gives two edges, while app's reference to itself
  // gives none. The accessor projects.myLib finds the folder my-lib.
  EXPECT_EQ(edge_texts(r.edges),
            (Strings{"gradle:app>gradle:my-lib", "gradle:app>gradle:libs/core", "gradle:app>gradle:libs/core",
                     "gradle:app>gradle:tools", "gradle:app>gradle:libs/util", "gradle:my-lib>gradle:modules/moved"}));
  // libs/util is in both lists: app's script uses it for tests, and a convention plugin uses it in
  // normal code.
  EXPECT_EQ(edge_texts(r.test_edges), (Strings{"gradle:app>gradle:libs/util"}));
  // An api edge is also an ordinary edge, so my-lib to modules/moved is in both lists.
  EXPECT_EQ(edge_texts(r.api_edges), (Strings{"gradle:my-lib>gradle:modules/moved"}));
  EXPECT_EQ(r.places.at("gradle:app>gradle:libs/core"),
            (Place{"app/build.gradle.kts", 7, "implementation(project(\":libs:core\"))"}));
  // An edge that comes through a plugin points at the plugin's script, where the dependency is
  // written, not at app's build file.
  EXPECT_EQ(r.places.at("gradle:app>gradle:tools").path, "buildSrc/src/main/kotlin/my-conventions.gradle.kts");
  // project(someVariable) cannot be resolved from the text, so the module is marked incomplete
  // instead of silently lacking an edge.
  EXPECT_EQ(r.incomplete_modules, Strings{"gradle:modules/moved"});
  EXPECT_EQ(r.named_uses.size(), 1u);
}

// Projects renamed in the settings are known by their new paths: their
// accessors and project(...) calls reach their own folders, not a folder
// that bears the new name.
TEST(GradleReader, ProjectsRenamedInSettings) {
  // legacy is never included by itself, only as the parent in ":legacy:core". Renaming it still
  // changes the child's path to ":old:core", which the accessor projects.old.core then reaches.
  const auto input = state({
      {"settings.gradle.kts",
       "rootProject.name = \"acme\"\n\ninclude(\":core\", \":cli\", \":http\")\ninclude(\":legacy:core\")\n\n"
       "project(\":core\").name = \"acme-core\"\nproject(\":cli\").name = \"acme-cli\"\n"
       "findProject(\":http\")?.name = \"acme-http\"\nproject(\":legacy\").name = \"old\"\n"},
      {"core/build.gradle.kts", "plugins { `java-library` }\n"},
      {"cli/build.gradle.kts",
       "plugins { application }\ndependencies {\n  implementation(projects.acmeCore)\n"
       "  implementation(project(\":acme-http\"))\n  testImplementation(projects.old.core)\n}\n"},
      {"http/build.gradle.kts", "dependencies {\n  api(projects.acmeCore)\n}\n"},
      {"legacy/core/build.gradle.kts", ""},
      // A stale copy that no include names, in a folder named like the renamed project.
      {"acme-core/build.gradle.kts", ""},
  });
  const auto r = gradle::read(input);
  // Ids follow the folders and names follow the settings. So the renamed project is gradle:core,
  // the stale folder is gradle:acme-core, and both bear the name acme-core.
  EXPECT_EQ(module_ids(r.modules), (Strings{"gradle:core", "gradle:cli", "gradle:http", "gradle:legacy/core",
                                            "gradle:acme-core"}));
  Strings names;
  for (const auto& m : r.modules) names.push_back(m.name);
  EXPECT_EQ(names, (Strings{"acme-core", "acme-cli", "acme-http", "core", "acme-core"}));
  EXPECT_EQ(edge_texts(r.edges),
            (Strings{"gradle:cli>gradle:core", "gradle:cli>gradle:http", "gradle:http>gradle:core"}));
  EXPECT_EQ(edge_texts(r.test_edges), Strings{"gradle:cli>gradle:legacy/core"});
  EXPECT_EQ(edge_texts(r.api_edges), Strings{"gradle:http>gradle:core"});

  // Groovy settings; a project that is not renamed keeps its path.
  const auto groovy = gradle::read(state({
      {"settings.gradle", "include 'server', 'client'\nproject(':server').name = 'api-server'\n"},
      {"server/build.gradle", ""},
      {"client/build.gradle", "dependencies {\n  implementation project(':api-server')\n  implementation projects.apiServer\n"
                              "  implementation project(':client')\n}\n"},
  }));
  // The string path and the accessor each give an edge to server; client's reference to itself
  // gives none.
  EXPECT_EQ(edge_texts(groovy.edges), (Strings{"gradle:client>gradle:server", "gradle:client>gradle:server"}));
  EXPECT_EQ(groovy.modules[1].name, "client");
}

TEST(GradleReader, NoSettingsNoModulesAndRootProjects) {
  // Without a settings script nothing is read at all: neither the application plugin nor the class
  // name under META-INF leaves a trace in the result.
  EXPECT_TRUE(gradle::read(state({{"build.gradle", "plugins { id 'application' }"},
                                  {"a/src/main/resources/META-INF/x", "com.acme.impl.Thing"}}))
                  .empty());
  auto r = gradle::read(state({{"settings.gradle", ""}, {"build.gradle", ""}}));
  ASSERT_EQ(r.modules.size(), 1u);
  EXPECT_EQ(r.modules[0], (Module{"gradle:.", "(root)", "", "build.gradle", ModuleKind::library, Ecosystem::gradle}));
  // includeFlat names a folder beside the one holding the settings, so 'shared' seen from main/ is
  // shared at the top. settings2 has no includes and no build script and adds nothing.
  r = gradle::read(state({{"main/settings.gradle", "includeFlat 'shared'"}, {"settings2/settings.gradle", ""}}));
  EXPECT_EQ(module_ids(r.modules), Strings{"gradle:shared"});
  // With the settings at the top, the sibling folder would lie outside the repository, so there is
  // no module.
  EXPECT_TRUE(gradle::read(state({{"settings.gradle", "includeFlat 'shared'"}})).modules.empty());
}

TEST(GradleReader, HostileScriptsFinishQuickly) {
  std::string braces;
  // Ten thousand blocks are opened and never closed, with the one real reference after them, so
  // deep nesting must neither hide it nor slow the scan.
  for (int i = 0; i < 10000; ++i) braces += "a {\n";
  braces += "implementation(project(':x'))\n";
  std::vector<testing::File> files{{"settings.gradle", "include 'x', 'y'"},
                                   {"y/build.gradle", braces + "plugins { id 'p0' }\n\"unterminated\n"}};
  for (int i = 0; i < 100000; ++i) {
    // Script i applies plugin i + 1, so the p0 applied in y leads through a chain of 100000
    // scripts. The last one names p100000, which does not exist.
    files.push_back({"p/src/main/p" + std::to_string(i) + ".gradle", "plugins { id 'p" + std::to_string(i + 1) + "' }"});
  }
  // The list of files is ready before the timer starts, but state(files) falls within the measured
  // time along with the read.
  const test_support::CpuTimer cpu;
  const auto r = gradle::read(state(files));
  EXPECT_LT(cpu.elapsed(), std::chrono::seconds(5));
  EXPECT_EQ(edge_texts(r.edges), Strings{"gradle:y>gradle:x"});
}

}  // namespace
}  // namespace cv::arch
