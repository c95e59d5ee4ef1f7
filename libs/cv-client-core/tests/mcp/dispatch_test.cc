/*
 * Pins the list of tools offered to agents and the way a call finds its tool. The catalog and the
 * argument readers are checked as plain functions; dispatch is then checked through a live
 * endpoint, where a token names the stream that asks. The first test fixes the names, and the last
 * one sends a call for each of them, so a tool in the catalog that the dispatcher does not know
 * shows up there.
 */
#include <gtest/gtest.h>

#include "cv/core/mcp/tools.h"
#include "mcp_fixture.h"

namespace cv::core::testing {
namespace {

using nlohmann::json;

// The order is part of the check, and the lookups by number further down count on it: a name put
// in the middle shifts the numbers after it.
TEST(ToolCatalog, FormAndOrder) {
  auto catalog = mcp::tool_catalog();
  std::vector<std::string> names;
  for (const auto& t : catalog) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "stream_info", "list_streams", "read_stream", "search_streams", "branch_streams", "why",
                       "architecture", "architecture_map", "architecture_type", "architecture_would",
                       "architecture_find", "post_questions", "review_status", "review_comments", "report_check",
                       "merge_queue", "work_in_checkout", "land", "mark_detour", "check_policy", "personal_policy",
                       "guide"}));
  // Nowhere an empty `required` or `description`; only the schema keywords
  // the catalog uses.
  std::function<void(const json&)> walk = [&](const json& v) {
    // The walk goes by key alone, at any depth. A tool argument that was itself called description
    // would be taken for a text, and get would throw on its object.
    if (v.is_object()) {
      for (const auto& [k, m] : v.items()) {
        if (k == "required") {
          EXPECT_FALSE(m.empty());
        }
        if (k == "description") {
          EXPECT_FALSE(m.get<std::string>().empty());
        }
        walk(m);
      }
    } else if (v.is_array()) {
      for (const auto& m : v) walk(m);
    }
  };
  walk(catalog);
  for (const char* bare : {"stream_info", "list_streams", "review_status", "land", "personal_policy"}) {
    auto it = std::find_if(catalog.begin(), catalog.end(), [&](const json& t) { return t["name"] == bare; });
    EXPECT_EQ((*it)["inputSchema"], json::parse(R"({"properties":{},"type":"object"})")) << bare;
  }
  // Counts from one, as the list of names above does: tool(6) is why, tool(15) is report_check.
  auto tool = [&](int n) { return catalog[static_cast<std::size_t>(n - 1)]; };
  EXPECT_EQ(tool(6)["inputSchema"]["required"], json::parse(R"(["path","line"])"));
  EXPECT_EQ(tool(6)["inputSchema"]["properties"]["line"], json::parse(R"({"type":"integer"})"));
  EXPECT_EQ(tool(15)["inputSchema"]["required"], json::parse(R"(["check","verdict","summary"])"));
  EXPECT_EQ(tool(10)["inputSchema"]["required"], json::parse(R"(["from","to"])"));
  // A tool without required arguments leaves the key out; an empty list would fail the walk above.
  EXPECT_FALSE(tool(3)["inputSchema"].contains("required"));
  EXPECT_FALSE(tool(8)["inputSchema"].contains("required"));
  EXPECT_EQ(tool(12)["inputSchema"]["properties"]["questions"],
            json::parse(R"({"items":{"properties":{
              "choices":{"description":"The answers you would take, when there are a few: the author picks one or writes another.","items":{"type":"string"},"type":"array"},
              "context":{"description":"One line on why you ask: what you found, or what waits on the answer.","type":"string"},
              "question":{"description":"What to ask, in one sentence the author can answer without reading your work.","type":"string"}},
              "required":["question"],"type":"object"},"maxItems":10,"minItems":1,"type":"array"})"));
  EXPECT_EQ(tool(8)["inputSchema"]["properties"]["only"]["enum"], json::parse(R"(["dependencies"])"));
  EXPECT_FALSE(tool(11)["inputSchema"]["properties"]["kind"].contains("enum"));
  auto wire = catalog.dump();
  EXPECT_NE(wire.find(R"(such as \"The build needs the toolchain's env script sourced first; plain cmake found the wrong compiler.\"")"),
            std::string::npos);
  // nlohmann::json keeps object keys sorted, so description comes before inputSchema and name. An
  // insertion-ordered json type could change these bytes.
  EXPECT_EQ(tool(3).dump().substr(0, 16), R"({"description":")");
  auto props = tool(3)["inputSchema"]["properties"].dump();
  EXPECT_LT(props.find("\"around\""), props.find("\"limit\""));
  EXPECT_LT(props.find("\"limit\""), props.find("\"stream\""));
}

TEST(ToolArguments, OnlyTheirOwnJsonTypesCount) {
  // A number counts if it parsed as a whole, non-negative integer: 12 does, while 12.0 and 1e3
  // parse as floating point though their values are whole, and the text "12" is not converted.
  auto args = json::parse(R"({"n":12,"f":12.0,"e":1e3,"neg":-1,"s":"12","t":"x","b":true})");
  EXPECT_EQ(mcp::count_arg(args, "n"), 12u);
  for (const char* name : {"f", "e", "neg", "s", "missing"}) EXPECT_EQ(mcp::count_arg(args, name), std::nullopt) << name;
  EXPECT_EQ(mcp::text_arg(args, "t"), "x");
  EXPECT_EQ(mcp::text_arg(args, "n"), std::nullopt);
  EXPECT_EQ(mcp::bool_arg(args, "b"), true);
  // Arguments that are an array or null read as if the name were missing, where a plain lookup by
  // key would throw on the array.
  EXPECT_EQ(mcp::text_arg(json::array({"t"}), "t"), std::nullopt);
  EXPECT_EQ(mcp::text_arg(json(), "t"), std::nullopt);
}

TEST_F(EndpointTest, DispatchOfToolCalls) {
  // A success leaves isError out, hence the default; the prefix lets one comparison cover both the
  // flag and the text.
  auto text = [&](const std::string& tool, const json& args = json::object()) {
    auto r = call(tool, args, token);
    return std::string(r.value("isError", false) ? "error: " : "") + r["content"][0]["text"].get<std::string>();
  };
  EXPECT_EQ(text(""), "error: no tool ");
  EXPECT_EQ(text("List_Streams"), "error: no tool List_Streams");
  EXPECT_EQ(text("architecture_map"), "error: no changes to show: the stream has no repository");
  // The queue is asked about once the action is known: this stream has no
  // checkout to find its queue by.
  EXPECT_EQ(text("merge_queue"), "error: the stream has no checkout");
  // An action that is not text reads as none given, so 5 gets as far as the checkout, while "Join"
  // is text in the wrong case and is refused first.
  EXPECT_EQ(text("merge_queue", {{"action", 5}}), "error: the stream has no checkout");
  EXPECT_EQ(text("merge_queue", {{"action", "Join"}}), "error: the action is show, join or leave, not Join");
  EXPECT_EQ(text("land"), "error: the stream has no checkout");
  auto listed = json::parse(text("list_streams"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], stream);
  EXPECT_EQ(listed[0]["this_stream"], true);
  EXPECT_EQ(listed[0]["branch"], nullptr);

  // A call without `arguments` gets an empty object; tools/list needs no
  // handshake.
  auto reply = rpc({{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "list_streams"}}}}, token);
  EXPECT_EQ(reply["result"].contains("isError"), false);
  EXPECT_EQ(rpc({{"id", 2}, {"method", "tools/list"}}, token)["result"]["tools"], mcp::tool_catalog());

  // A token of a stream the engine does not have: every table tool, and an
  // unknown name, answers that the stream is gone.
  auto gone = token_of(endpoint->server_entry("no-such-stream"));
  // nope gets the same answer as a real tool because the stream is looked up before the name.
  for (const char* tool : {"stream_info", "nope"})
    EXPECT_EQ(call(tool, json::object(), gone)["content"][0]["text"], "the stream is gone") << tool;
  // Every tool the catalog offers (its names are pinned above) is one the
  // dispatcher serves.
  for (const auto& t : mcp::tool_catalog()) {
    const std::string name = t["name"];
    // The calls carry no arguments, so a tool may well refuse; such a refusal passes, since it
    // shows that the name was found.
    EXPECT_NE(text(name), "error: no tool " + name);
  }
}

}  // namespace
}  // namespace cv::core::testing
