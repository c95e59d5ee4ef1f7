// From a tools/call to one outcome: sessions without a stream are refused,
// the tools that lock the engine themselves go to their handlers, and the
// rest run from one table under the engine lock.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "cv/core/engine.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/mcp/tools.h"

namespace cv::core::mcp {

namespace {

using nlohmann::json;

// Gives null both for arguments that are not an object and for a missing key, so the typed readers
// below need one check. The pointer leads into `args` itself and holds only while that object
// lives unchanged.
const json* member(const json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}

using Handler = ToolOutcome (*)(Endpoint&, Engine&, const ToolContext&);

// dispatch_rest calls these with the engine lock already held. The count must match the rows: a
// larger one would leave a row with an empty name and a null handler, which a call with an empty
// name would match.
constexpr std::array<std::pair<std::string_view, Handler>, 12> table{{
    {"stream_info", &stream_info},
    {"list_streams", &list_streams},
    {"read_stream", &read_stream},
    {"search_streams", &search_streams},
    {"branch_streams", &branch_streams},
    {"review_status", &review_status},
    {"review_comments", &review_comments},
    {"report_check", &report_check},
    {"mark_detour", &mark_detour},
    {"check_policy", &check_policy},
    {"personal_policy", &personal_policy},
    {"guide", &guide},
}};

// Read from the architecture readings of the scope's changes.
constexpr std::array<std::string_view, 4> reading_tools{"architecture_map", "architecture_type", "architecture_would",
                                                        "architecture_find"};

}  // namespace

// Bytes that are not valid UTF-8 come out as the replacement character; with the default handler
// dump would throw on them instead.
ToolOutcome ToolOutcome::data(const json& value) {
  return success(value.dump(2, ' ', false, json::error_handler_t::replace));
}

// A value of the wrong type reads the same as an absent one: {"path": 5} gives nullopt, as {}
// does.
std::optional<std::string> text_arg(const json& args, const char* name) {
  auto* m = member(args, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::uint64_t> count_arg(const json& args, const char* name) {
  auto* m = member(args, name);
  // The reader keeps 12.0 and 1e3 as floats and -1 as a signed integer, so
  // only a plain run of digits lands here as unsigned.
  if (!m || !m->is_number_unsigned()) return std::nullopt;
  return m->get<std::uint64_t>();
}

std::optional<bool> bool_arg(const json& args, const char* name) {
  auto* m = member(args, name);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

// No engine lock is held here. The names tested below go to handlers that get the endpoint alone,
// so a tool moved from here to the table would start to run under the lock.
ToolOutcome call_tool(Endpoint& endpoint, const std::string& stream, const std::string& name, const json& args) {
  if (stream.empty())
    return ToolOutcome::failure("There is no Corvane stream for this session yet: its first prompt makes one.");
  if (name == "why") return why(endpoint, stream, args);
  if (name == "work_in_checkout") return work_in_checkout(endpoint, stream, args);
  if (name == "land") return land(endpoint, stream);
  if (name == "merge_queue") return merge_queue(endpoint, stream, args);
  if (name == "architecture") return architecture_tools(endpoint, stream, args);
  if (std::find(reading_tools.begin(), reading_tools.end(), name) != reading_tools.end())
    return architecture_named(endpoint, stream, name, args);
  if (name == "post_questions") return post_questions(endpoint, stream, args);
  return dispatch_rest(endpoint, stream, name, args);
}

// The guard lives until the handler has returned, so the list of streams and the handler's work
// belong to one hold of the lock.
ToolOutcome dispatch_rest(Endpoint& endpoint, const std::string& stream, const std::string& name, const json& args) {
  auto engine = endpoint.lock_engine();
  ToolContext ctx;
  ctx.summaries = engine->list_streams();
  auto it = std::find_if(ctx.summaries.begin(), ctx.summaries.end(), [&](const auto& s) { return s.id == stream; });
  // The stream is checked before the name, so an unknown tool on a vanished stream reports the
  // stream.
  if (it == ctx.summaries.end()) return ToolOutcome::failure("the stream is gone");
  auto entry = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == name; });
  if (entry == table.end()) return ToolOutcome::failure("no tool " + name);
  ctx.stream = stream;
  // `it` points into ctx.summaries, which must not change between the search and this read.
  ctx.summary = *it;
  ctx.args = args;
  return entry->second(endpoint, *engine, ctx);
}

}  // namespace cv::core::mcp
