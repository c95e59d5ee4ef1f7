/*
 * Runs maven::read over made-up pom.xml trees and checks which modules, edges and places come out.
 * A reading starts from the top pom, follows its module list, and fills in group, version and
 * dependencies from parents before matching dependencies to modules. A version that is known and
 * differs rules an edge out, while one that cannot be resolved does not, and several tests rely on
 * that to see what was expanded. The last test covers class names found in META-INF resource
 * files.
 */
#include <gtest/gtest.h>

#include "cv/arch/readers/meta_inf.h"
#include "cv/arch/readers/readers.h"
#include "reader_fixture.h"

namespace cv::arch {
namespace {

using testing::edge_texts;
using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;

std::string pom(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n" + body + "</project>\n";
}

// These are exactly five lines, which also count towards the expected place in web/pom.xml.
const std::string kParent =
    "  <parent>\n    <groupId>org.acme</groupId>\n    <artifactId>root</artifactId>\n"
    "    <version>1.0</version>\n  </parent>\n";

TEST(MavenReader, LonePomKinds) {
  auto kind = [](const std::string& body) {
    const auto r = maven::read(state({{"pom.xml", pom(body)}}));
    return r.modules.empty() ? std::string("none") : std::string(kind_text(r.modules[0].kind));
  };
  const std::string id = "<groupId>g</groupId><artifactId>app</artifactId>\n";
  EXPECT_EQ(kind(id), "library");
  EXPECT_EQ(kind(id + "<build><plugins><plugin><artifactId>spring-boot-maven-plugin</artifactId></plugin>"
                      "</plugins></build>"),
            "app");
  // A mainClass element at any depth of a plugin's configuration marks an application, even if it
  // is empty and the plugin has no name.
  EXPECT_EQ(kind(id + "<build><plugins><plugin><configuration><x><mainClass/></x></configuration></plugin>"
                      "</plugins></build>"),
            "app");
  // pluginManagement only holds settings for plugins used elsewhere and runs none, so the same
  // plugin does not make an application here.
  EXPECT_EQ(kind(id + "<build><pluginManagement><plugins><plugin><artifactId>spring-boot-maven-plugin</artifactId>"
                      "</plugin></plugins></pluginManagement></build>"),
            "library");
  EXPECT_EQ(kind(id + "<packaging>war</packaging>"), "app");
  // A pom with packaging pom only groups or configures others and is no module itself.
  EXPECT_EQ(kind(id + "<packaging>pom</packaging>"), "none");
  EXPECT_EQ(kind("<artifactId>app</artifactId>"), "none");  // no groupId and no parent
  const auto r = maven::read(state({{"pom.xml", pom(id)}}));
  EXPECT_EQ(r.modules[0], (Module{"maven:.", "app", "", "pom.xml", ModuleKind::library, Ecosystem::maven}));
}

struct Tree {
  std::string dependency;
  std::string core_version = "";
};

// The extra text goes after the artifactId line of web's dependency, so it can add a version or
// scope without moving the line that a place points to. The group ${project.groupId} has to come
// from the parent, since web states none. The module path ../../x leads out of the repository.
ReaderInput aggregator(const std::string& web_dependency, const std::string& core_extra = "") {
  return state({
      {"pom.xml", pom("  <groupId>org.acme</groupId>\n  <artifactId>root</artifactId>\n  <version>1.0</version>\n"
                      "  <packaging>pom</packaging>\n  <modules>\n    <module>core</module>\n"
                      "    <module>web</module>\n    <module>../../x</module>\n  </modules>\n")},
      {"core/pom.xml", pom(kParent + "  <artifactId>core</artifactId>\n" + core_extra)},
      {"web/pom.xml", pom(kParent + "  <artifactId>web</artifactId>\n  <dependencies>\n    <dependency>\n"
                                    "      <groupId>${project.groupId}</groupId>\n"
                                    "      <artifactId>core</artifactId>\n" +
                          web_dependency + "    </dependency>\n  </dependencies>\n")},
      {"stray/pom.xml", pom("<groupId>o</groupId><artifactId>stray</artifactId>")},
      {"core/src/test/resources/pom.xml", pom("<groupId>o</groupId><artifactId>fixture</artifactId>")},
  });
}

TEST(MavenReader, AggregatorModulesVersionsAndScopes) {
  auto r = maven::read(aggregator("      <version>${project.version}</version>\n"));
  // Neither stray, which no module list names, nor the pom among the test resources becomes a
  // module.
  EXPECT_EQ(module_ids(r.modules), (Strings{"maven:core", "maven:web"}));
  EXPECT_EQ(edge_texts(r.edges), (Strings{"maven:web>maven:core"}));
  EXPECT_EQ(r.places.at("maven:web>maven:core"), (Place{"web/pom.xml", 12, "<artifactId>core</artifactId>"}));

  // core inherits version 1.0, so a dependency on 2.0 means some other artifact and gives no edge.
  EXPECT_TRUE(maven::read(aggregator("      <version>2.0</version>\n")).edges.empty());
  // An undefined property leaves nothing to compare, so the edge is kept.
  EXPECT_EQ(maven::read(aggregator("      <version>${undefined}</version>\n")).edges.size(), 1u);
  r = maven::read(aggregator("      <scope>test</scope>\n"));
  EXPECT_TRUE(r.edges.empty());
  EXPECT_EQ(edge_texts(r.test_edges), (Strings{"maven:web>maven:core"}));
  // Test edges leave no place behind.
  EXPECT_TRUE(r.places.empty());
  r = maven::read(aggregator("      <scope>import</scope>\n"));
  EXPECT_TRUE(r.edges.empty() && r.test_edges.empty());
}

TEST(MavenReader, ParentDependenciesAndProfilesCount) {
  const auto input = state({
      {"pom.xml", pom("<groupId>g</groupId><artifactId>root</artifactId><packaging>pom</packaging>"
                      "<modules><module>a</module><module>b</module></modules>"
                      "<dependencies><dependency><groupId>g</groupId><artifactId>b</artifactId></dependency>"
                      "</dependencies>")},
      {"a/pom.xml", pom("<parent><groupId>g</groupId><artifactId>root</artifactId></parent><artifactId>a</artifactId>"
                        "<profiles><profile><dependencies><dependency><groupId>g</groupId>"
                        "<artifactId>b</artifactId></dependency></dependencies></profile></profiles>")},
      {"b/pom.xml", pom("<parent><groupId>g</groupId><artifactId>root</artifactId></parent><artifactId>b</artifactId>")},
  });
  const auto r = maven::read(input);
  EXPECT_EQ(module_ids(r.modules), (Strings{"maven:a", "maven:b"}));
  // a's own profile dependency first, then the one it inherits; b does not depend on itself.
  EXPECT_EQ(edge_texts(r.edges), (Strings{"maven:a>maven:b", "maven:a>maven:b"}));
  // With two equal edges the place comes from the module's own pom, not from the parent's.
  EXPECT_EQ(r.places.at("maven:a>maven:b").path, "a/pom.xml");
}

TEST(MavenReader, RefusedDocumentsAndPropertyChains) {
  const std::string doctype =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE project [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
      "<project><groupId>g</groupId><artifactId>&b;</artifactId></project>";
  // A document with a DOCTYPE is refused as a whole, so its entities are never used for a name.
  EXPECT_TRUE(maven::read(state({{"pom.xml", doctype}})).modules.empty());
  EXPECT_TRUE(maven::read(state({{"pom.xml", "<project><groupId>g</groupId>"}})).modules.empty());

  // b has version 1 through its parent. One edge therefore means that the version came out as 1 or
  // could not be worked out, and no edge means that it came out as something else.
  auto with_props = [](const std::string& props, const std::string& version) {
    return state({
        {"pom.xml", pom("<groupId>g</groupId><artifactId>root</artifactId><version>1</version>"
                        "<packaging>pom</packaging><modules><module>a</module><module>b</module></modules>")},
        {"a/pom.xml", pom("<parent><groupId>g</groupId><artifactId>root</artifactId></parent>"
                          "<artifactId>a</artifactId><properties>" + props + "</properties>"
                          "<dependencies><dependency><groupId>g</groupId><artifactId>b</artifactId><version>" +
                          version + "</version></dependency></dependencies>")},
        {"b/pom.xml", pom("<parent><groupId>g</groupId><artifactId>root</artifactId><version>1</version></parent>"
                          "<artifactId>b</artifactId>")},
    });
  };
  // The lookup goes through two steps, from x to y to 1, and so agrees with b.
  EXPECT_EQ(maven::read(with_props("<x>${y}</x><y>1</y>", "${x}")).edges.size(), 1u);
  EXPECT_EQ(maven::read(with_props("<x>${y}</x><y>2</y>", "${x}")).edges.size(), 0u);
  // A self-referring property does not expand, so the version is not compared.
  EXPECT_EQ(maven::read(with_props("<x>${x}</x>", "${x}")).edges.size(), 1u);
  // Fully expanded, this would be eight times 2 and would rule the edge out. The edge remains, so
  // a value with eight references is left unresolved.
  EXPECT_EQ(maven::read(with_props("<x>2</x>", "${x}${x}${x}${x}${x}${x}${x}${x}")).edges.size(), 1u);
  // Seven references are still expanded: the empty values vanish, 2 remains, and it differs from
  // 1.
  EXPECT_EQ(maven::read(with_props("<x></x>", "${x}${x}${x}${x}${x}${x}${x}2")).edges.size(), 0u);
}

TEST(MetaInf, ClassNamesFromResourceFilesOnceAModuleExists) {
  const auto input = state({
      {"pom.xml", pom("<groupId>g</groupId><artifactId>a</artifactId>")},
      {"src/main/resources/META-INF/services/com.example.spi.Codec",
       "com.example.fast.FastCodec\n# com.example.old.OldCodec\ncom.example.Outer$Inner\ncom.Example\n"
       "com.example.util\norg.acme.boot.EnableThing=x\n"},
      {"resources/META-INF/x", "com.example.a.B"},
      {"target/src/main/resources/META-INF/y", "com.example.a.C"},
  });
  const std::string p = "src/main/resources/META-INF/services/com.example.spi.Codec";
  // A name in a comment line counts, the $ of a nested class becomes a dot, and a key counts
  // without its =x. com.Example has a single package part and com.example.util no capitalised
  // class, so both are left out. The files outside src/main/resources or below target are not
  // read.
  EXPECT_EQ(readers::meta_inf_names(input),
            (std::vector<std::pair<std::string, std::string>>{{p, "com.example.fast.FastCodec"},
                                                              {p, "com.example.old.OldCodec"},
                                                              {p, "com.example.Outer.Inner"},
                                                              {p, "org.acme.boot.EnableThing"}}));
  EXPECT_EQ(maven::read(input).named_uses.size(), 4u);
  auto no_module = input;
  // The resource files are all still there; only the module is gone, and with it every named use.
  no_module.texts.erase("pom.xml");
  EXPECT_TRUE(maven::read(no_module).named_uses.empty());
}

}  // namespace
}  // namespace cv::arch
