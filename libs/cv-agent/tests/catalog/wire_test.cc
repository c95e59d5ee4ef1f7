// The own-agent argument record: what it reads and the texts it is refused
// with, in the order the keys are checked.
#include "cv/agent/catalog/wire.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace cv::agent::catalog {
namespace {

using nlohmann::json;

// Covers a record with just the required keys, one with every key, and then the refusals. Results
// are compared field by field, and errors as whole texts without a position.
TEST(OwnAgentRecord, ReadsItsKeysAndRefusesWithTheReadersTexts) {
  auto plain = wire::read_own_agent(json{{"name", "Mine"}, {"program", "/bin/mine"}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->id, std::nullopt);
  EXPECT_EQ(plain->name, "Mine");
  EXPECT_EQ(plain->program, "/bin/mine");
  EXPECT_TRUE(plain->args.empty());
  EXPECT_TRUE(plain->env.empty());

  // The icon key is unknown to the reader and is skipped, whatever its type.
  auto full = wire::read_own_agent(json{{"id", "mine"},
                                        {"name", "Mine"},
                                        {"program", "mine"},
                                        {"args", {"--acp", "-v"}},
                                        {"env", {{"B", "2"}, {"A", "1"}}},
                                        {"icon", 3}});
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->id, "mine");
  EXPECT_EQ(full->args, (std::vector<std::string>{"--acp", "-v"}));
  EXPECT_EQ(full->env, (EnvMap{{"A", "1"}, {"B", "2"}}));
  // A null id counts as an absent one. The other keys have no such leniency: null for name, args
  // or env is refused below.
  EXPECT_EQ(wire::read_own_agent(json{{"id", nullptr}, {"name", "n"}, {"program", "p"}})->id, std::nullopt);

  // In these braces nlohmann::json makes an object of a list whose elements are all pairs that
  // start with a string, and an array of any other. So an env of {{"A", 1}} is a map with a wrong
  // value, while {"A"} is a sequence and refused as such. With several keys missing, name is
  // reported before program.
  struct Case {
    json value;
    std::string error;
  } cases[] = {
      {json{{"name", "Mine"}}, "missing field `program`"},
      {json::object(), "missing field `name`"},
      {json{{"args", {"x"}}}, "missing field `name`"},
      {nullptr, "invalid type: null, expected struct OwnAgent"},
      {"mine", "invalid type: string \"mine\", expected struct OwnAgent"},
      {json{{"name", 1}, {"program", "p"}}, "invalid type: integer `1`, expected a string"},
      {json{{"name", nullptr}, {"program", "p"}}, "invalid type: null, expected a string"},
      {json{{"name", "n"}, {"program", "p"}, {"id", false}}, "invalid type: boolean `false`, expected a string"},
      // A type error of a present key comes before a missing one.
      {json{{"program", "p"}, {"args", nullptr}}, "invalid type: null, expected a sequence"},
      {json{{"name", "n"}, {"program", "p"}, {"args", {"a", 2}}}, "invalid type: integer `2`, expected a string"},
      {json{{"name", "n"}, {"program", "p"}, {"env", nullptr}}, "invalid type: null, expected a map"},
      {json{{"name", "n"}, {"program", "p"}, {"env", {"A"}}}, "invalid type: sequence, expected a map"},
      {json{{"name", "n"}, {"program", "p"}, {"env", {{"A", 1}}}}, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = wire::read_own_agent(c.value);
    // The dumped value tells which case failed, as the loop gives the cases no names.
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_EQ(r.error(), c.error) << c.value.dump();
  }
}

}  // namespace
}  // namespace cv::agent::catalog
