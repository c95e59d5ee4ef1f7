/*
 * Checks how agent options are parsed, changed and stored. Options come in through a tolerant
 * reader for what agents send, are changed through apply, and go to disk through config_store,
 * whose reader refuses text that does not fit. The tests build options from JSON literals and
 * compare the flattened choice or the exact stored text.
 */
#include "cv/agent/config.h"

#include <gtest/gtest.h>

namespace {

using namespace cv::agent;
using nlohmann::json;

TEST(ConfigOptions, AcpFormIsLenient) {
  auto list = acp::config_options(json::parse(R"([
    {"id":"model","name":"Model","category":"model","description":5,"type":"select","currentValue":"zz",
     "options":[{"value":"a","name":"A"},
                {"name":"Fast","options":[{"value":"f","name":"F","description":"quick"},{"options":[]}]},
                {"options":[{"value":"g","name":"G"}]},
                {"value":1,"name":"bad"}]},
    {"name":"no type","id":"x"},
    {"id":"b","name":"B","type":"boolean","currentValue":false}])"));
  // Three entries go in and two come out: the one without a type is dropped, and the list around
  // it survives.
  ASSERT_EQ(list.size(), 2u);
  // A description of the wrong JSON type, here the number 5, reads as absent and does not cost the
  // option.
  EXPECT_FALSE(list[0].description);
  EXPECT_EQ(list[0].category, "model");
  const auto& sel = std::get<ConfigKind::Select>(list[0].kind.kind);
  EXPECT_EQ(sel.current, "zz");
  // Groups are flattened into one list: a, then f from Fast, then g from the nameless group. The
  // empty group inside Fast and the choice whose value is a number add nothing.
  ASSERT_EQ(sel.choices.size(), 3u);
  EXPECT_FALSE(sel.choices[0].group);
  EXPECT_EQ(sel.choices[1].group, "Fast");
  EXPECT_EQ(sel.choices[1].description, "quick");
  EXPECT_FALSE(sel.choices[2].group);
  // The current value zz matches no choice, so the value itself serves as the label.
  EXPECT_EQ(list[0].choice(), (ConfigChoice{"model", "Model", "zz", "zz"}));
  EXPECT_EQ(list[1].choice(), (ConfigChoice{"b", "B", "false", "off"}));
  EXPECT_TRUE(acp::config_options(json::object()).empty());
}

TEST(ConfigOptions, ChoicesApply) {
  auto o = *ConfigOption::from_acp(json::parse(
      R"({"id":"m","name":"M","type":"select","currentValue":"a","options":[{"value":"a","name":"A"},{"value":"b","name":"Bee"}]})"));
  // A value that is not among the choices leaves the current one in place.
  o.apply({"m", "M", "c", "c"});
  EXPECT_EQ(o.choice().value, "a");
  o.apply({"m", "M", "b", "b"});
  EXPECT_EQ(o.choice(), (ConfigChoice{"m", "M", "b", "Bee"}));
  auto flag = *ConfigOption::from_acp(json::parse(R"({"id":"f","name":"F","type":"boolean","currentValue":true})"));
  // The flag starts as true, so ending at false shows that apply did write and that TRUE in
  // capitals does not count as true.
  flag.apply({"f", "F", "TRUE", "on"});
  EXPECT_EQ(flag.choice().value, "false");
}

TEST(ConfigOptions, StoredFormRoundTripsAndIsStrict) {
  Profile p;
  p.agent = "Agent";
  p.caps = {true, false};
  p.config.push_back(*ConfigOption::from_acp(json::parse(R"({"id":"f","name":"F","type":"boolean","currentValue":true})")));
  p.config.push_back(*ConfigOption::from_acp(
      json::parse(R"({"id":"m","name":"M","type":"select","currentValue":"a","options":[{"value":"a","name":"A"}]})")));
  // The stored text is compared byte for byte, so key order matters, and absent optional fields
  // are written as null.
  std::string text = config_store::write(p);
  EXPECT_EQ(text,
            R"({"agent":"Agent","config":[{"id":"f","name":"F","description":null,"category":null,"type":"boolean","current":true},)"
            R"({"id":"m","name":"M","description":null,"category":null,"type":"select","current":"a","choices":[{"value":"a","name":"A","description":null,"group":null}]}],)"
            R"("caps":{"image":true,"embeddedContext":false}})");
  auto back = config_store::read_profile(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);

  auto no_agent = config_store::read_profile(R"({"config":[],"caps":{"image":false,"embeddedContext":false}})");
  ASSERT_TRUE(no_agent);
  EXPECT_FALSE(no_agent->agent);
  // A null or missing agent is accepted, but caps is required, so this read fails on caps.
  EXPECT_EQ(config_store::read_profile(R"({"agent":null,"config":[]})").error(), "missing field `caps`");
  // One option of an unknown type fails the whole profile, unlike the lenient form above.
  EXPECT_FALSE(config_store::read_profile(
      R"({"config":[{"id":"x","name":"X","type":"number","current":1}],"caps":{"image":false,"embeddedContext":false}})"));
  EXPECT_EQ(config_store::read_choices(R"([{"id":"a","name":"A","value":"v"}])").error(), "missing field `label`");
  EXPECT_EQ(config_store::read_choices(R"([{"id":"a","id":"b","name":"A","value":"v","label":"l"}])").error(),
            "duplicate field `id`");
  auto choices = config_store::read_choices(config_store::write({{"a", "A", "v", "l"}}));
  ASSERT_TRUE(choices);
  EXPECT_EQ(choices->at(0).label, "l");
}

}  // namespace
