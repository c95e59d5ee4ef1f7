// Hostile repositories: every reading ends with a result, each quickly.
#include <gtest/gtest.h>

#include <chrono>

#include "cv/arch/readers/build_graph.h"
#include "reader_fixture.h"
#include "../support/cpu_time.h"

namespace cv::arch {
namespace {

using testing::module_ids;
using testing::state;
using Strings = std::vector<std::string>;

TEST(HostileRepositories, CraftedGlobsDeepJsonEntitiesAndOpenStrings) {
  std::string glob;
  // Sixty stars and a final b are matched against a folder name of 300 times a. It can never
  // match, and a matcher that tries every split would need exponential time to find that out.
  for (int i = 0; i < 60; ++i) glob += "a*";
  glob += "b";
  std::string json = R"({"name": "deep", "x": )";
  for (int i = 0; i < 200; ++i) json += R"({"k": )";
  json += "1";
  for (int i = 0; i < 200; ++i) json += "}";
  json += "}";
  const auto input = state({
      {"Cargo.toml", "[workspace]\nmembers = [\"" + glob + "\", \"**/**/**/**/**/**/**/**/x\"]\n"},
      {std::string(300, 'a') + "/Cargo.toml", "[package]\nname = \"a\"\n"},
      {"deep/package.json", json},
      {"pom.xml", "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                  "<project><groupId>g</groupId><artifactId>&b;</artifactId></project>"},
      {"p/a.py", "s = '''unterminated\nimport os\n"},
      {"p/__init__.py", "\"\"\"also unterminated\n"},
      {"settings.gradle", "include 'x\n"},
  });
  // The input is already built, so the limit covers build_graph alone.
  const test_support::CpuTimer cpu;
  const auto g = readers::build_graph(input);
  EXPECT_LT(cpu.elapsed(), std::chrono::seconds(1));
  // The package p survives although the string in its __init__.py never ends. The other manifests
  // yield no module, and none of them stops the remaining readers.
  EXPECT_EQ(module_ids(g.modules), (Strings{"python:p"}));
}

}  // namespace
}  // namespace cv::arch
