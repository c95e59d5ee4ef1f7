/*
 * Checks the relay's JSON records by reading text and comparing what is written back:
 * observations, the asks and their answers, the bridge record and the spool's lines. One string
 * then shows the member order, the nulls put in for absent values, or the error. A record's own
 * members are written in a fixed order whatever the input's order was, while free JSON inside it
 * comes back sorted by name.
 */
#include "cv/core/relay/records.h"

#include <gtest/gtest.h>

namespace cv::core::relay {
namespace {

using json = nlohmann::json;

// One reader case. A want of "keep" asks only that the text is accepted, which spares writing out
// the deeply nested one.
struct Case {
  const char* name;
  std::string text;
  std::string want;  // the record written back compactly, or "!" and the error
};

// A written record starts with "{", so the "!" in front of an error cannot be confused with one.
std::string round_trip(const Result<Observation, std::string>& r) { return r ? write(*r) : "!" + r.error(); }

TEST(RelayRecords, ObservationReader) {
  // The record's own object counts as a level: 129 arrays inside it make 130, over the limit of
  // 128.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  // 127 arrays and the enclosing object make exactly 128 levels, the deepest that is accepted.
  std::string deep_ok(127, '[');
  deep_ok += std::string(127, ']');
  const Case cases[] = {
      {"kind last", R"({"relay":"r","agent":"A","kind":"hello"})",
       R"({"kind":"hello","relay":"r","client":null,"agent":"A","agent_version":null})"},
      {"only kind and relay", R"({"kind":"hello","relay":"r"})",
       R"({"kind":"hello","relay":"r","client":null,"agent":null,"agent_version":null})"},
      {"snapshot null", R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"x","snapshot":null})",
       R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"x","snapshot":null})"},
      {"snapshot missing", R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"x"})",
       R"({"kind":"prompt","relay":"r","session":"s","turn":"t","text":"x","snapshot":null})"},
      {"end all null", R"({"kind":"end","relay":"r","session":"s","turn":"t","stop_reason":null,"error":null})",
       R"({"kind":"end","relay":"r","session":"s","turn":"t","stop_reason":null,"error":null,"snapshot":null})"},
      {"update null", R"({"kind":"update","relay":"r","session":"","update":null})",
       R"({"kind":"update","relay":"r","session":"","update":null})"},
      {"update sorted", R"({"kind":"update","relay":"r","session":"s","update":{"z":1,"a":[{"y":2,"b":3}]}})",
       R"({"kind":"update","relay":"r","session":"s","update":{"a":[{"b":3,"y":2}],"z":1}})"},
      {"unknown member skipped", R"({"kind":"write","relay":"r","session":"s","path":"p","update":1,"extra":1})",
       R"({"kind":"write","relay":"r","session":"s","path":"p"})"},
      {"nesting of 128 is fine", R"({"kind":"update","relay":"r","session":"s","update":)" + deep_ok + "}",
       "keep"},
      {"update missing", R"({"kind":"update","relay":"r","session":"s"})", "!missing field `update`"},
      {"capital kind", R"({"kind":"Hello","relay":"r"})", "!unknown kind `Hello`"},
      {"other kind", R"({"kind":"stop","relay":"r"})", "!unknown kind `stop`"},
      {"no kind", R"({"relay":"r"})", "!missing field `kind`"},
      {"two relays", R"({"kind":"hello","relay":"r","relay":"q"})", "!duplicate field `relay`"},
      {"two kinds", R"({"kind":"hello","kind":"hello","relay":"r"})", "!duplicate field `kind`"},
      {"relay null", R"({"kind":"hello","relay":null})", "!missing field `relay`"},
      {"wrong type", R"({"kind":"session","relay":"r","session":1,"cwd":"/"})",
       "!invalid type for `session`: expected a string"},
      {"optional wrong type", R"({"kind":"hello","relay":"r","client":7})",
       "!invalid type for `client`: expected a string"},
      {"not an object", R"(["hello"])", "!expected a JSON object"},
      {"too deep", R"({"kind":"update","relay":"r","session":"s","update":)" + deep + "}",
       "!nested deeper than 128 arrays and objects"},
  };
  // The name is printed on failure, since all cases share the same two expectations.
  for (const auto& c : cases) {
    auto got = round_trip(read_observation(c.text));
    if (std::string(c.want) == "keep") {
      EXPECT_EQ(got.substr(0, 1), "{") << c.name;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
  // Two records in one body, and text after the object, are refused.
  EXPECT_FALSE(read_observation(R"({"kind":"hello","relay":"r"}{"kind":"hello","relay":"r"})"));
  EXPECT_FALSE(read_observation(R"({"kind":"hello","relay":"r"} x)"));
  // Whitespace around the object is not text after it, so a line that still has its CR LF can be
  // read.
  EXPECT_TRUE(read_observation(" {\"kind\":\"hello\",\"relay\":\"r\"}\r\n\t"));
}

TEST(RelayRecords, AsksAndAnswers) {
  // The input order is not kept, the unknown "extra" is skipped, and the absent client and agent
  // are written as null.
  EXPECT_EQ(write(*read_session_ask(R"({"claude":true,"cwd":"/w","relay":"r","extra":[]})")),
            R"({"relay":"r","cwd":"/w","client":null,"agent":null,"claude":true})");
  // The flags have no default: a missing one is an error, and below the string "true" is not taken
  // for a boolean.
  EXPECT_EQ(read_session_ask(R"({"cwd":"/w","relay":"r"})").error(), "missing field `claude`");
  EXPECT_EQ(read_prompt_ask(R"({"relay":"r","session":"s","cwd":"/w","first":"true","claude":false})").error(),
            "invalid type for `first`: expected a boolean");
  auto ask = read_prompt_ask(R"({"relay":"r","session":"s","cwd":"/w","client":"Ed","first":true,"claude":false})");
  ASSERT_TRUE(ask);
  // The second argument is the indent width. The member order is the same as in the compact form.
  EXPECT_EQ(write(*ask, 2), "{\n  \"relay\": \"r\",\n  \"session\": \"s\",\n  \"cwd\": \"/w\",\n  \"client\": \"Ed\",\n"
                            "  \"first\": true,\n  \"claude\": false\n}");

  // A server entry is free JSON, so its members come back sorted. An absent "meta" and a null one
  // both read as nullopt, and both are written as null.
  auto none = read_session_add_ons(R"({"mcp_servers":[{"b":1,"a":2}]})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->meta, std::nullopt);
  EXPECT_EQ(write(*none), R"({"mcp_servers":[{"a":2,"b":1}],"meta":null})");
  EXPECT_EQ(read_session_add_ons(R"({"mcp_servers":[],"meta":null})")->meta, std::nullopt);
  // "mcp_servers" is required even when there is meta, whereas an empty list is a valid answer.
  EXPECT_FALSE(read_session_add_ons(R"({"meta":{}})"));
  EXPECT_EQ(read_prompt_add_ons(R"({"blocks":[]})")->blocks.size(), 0u);
  // One block that is not a string refuses the whole answer; the good block beside it is not kept.
  EXPECT_FALSE(read_prompt_add_ons(R"({"blocks":["a",1]})"));

  // The quote in the token shows that writing escapes it and that reading gives back the same
  // bytes.
  Bridge b{"http://127.0.0.1:5/relay", "t\"k"};
  EXPECT_EQ(write(b), R"({"url":"http://127.0.0.1:5/relay","token":"t\"k"})");
  EXPECT_EQ(*read_bridge(write(b)), b);
}

TEST(RelayRecords, SpoolLines) {
  const std::string a = R"({"kind":"hello","relay":"a"})";
  const std::string b = R"({"kind":"hello","relay":"b"})";
  const std::string c = R"({"kind":"hello","relay":"c"})";
  // Joins the relay ids of the lines that could be read, so a dropped or reordered line changes
  // the string.
  auto relays = [](const std::string& text) {
    std::string out;
    for (const auto& o : parse_spool(text)) out += relay_of(o);
    return out;
  };
  EXPECT_EQ(relays(a + "\n" + b + "\n" + c + "\n"), "abc");
  EXPECT_EQ(relays(a + "\r\n" + b + "\r\n" + c + "\r\n"), "abc");
  EXPECT_EQ(relays(a + "\n{\"kind\":\"hel\n" + c), "ac");  // broken middle, no final line feed
  // Empty lines are passed over and give no record.
  EXPECT_EQ(relays(a + "\n\n\n" + c + "\n"), "ac");
  EXPECT_EQ(relays(""), "");
  Observation o = End{"r", "s", "t", "end_turn", std::nullopt, std::nullopt};
  // The line ends in exactly one line feed, which keeps appended records apart. Reading it back
  // gives an equal observation, nulls included.
  EXPECT_EQ(spool_line(o),
            "{\"kind\":\"end\",\"relay\":\"r\",\"session\":\"s\",\"turn\":\"t\",\"stop_reason\":\"end_turn\","
            "\"error\":null,\"snapshot\":null}\n");
  EXPECT_EQ(parse_spool(spool_line(o)), std::vector<Observation>{o});
}

}  // namespace
}  // namespace cv::core::relay
