/*
 * Turns JSON messages into typed records, and builds the JSON for prompt blocks and permission
 * answers. Each from_json first has gather pick the named fields, which then sit in f in the order
 * of the names, so a change to a name list must be matched by the indexes below it. The fields are
 * read next, and need then unwraps the required ones; the first step that fails returns its error
 * and no record. PermissionRequest builds on two of the other readers, ToolCallUpdate and
 * PermissionOption.
 */
#include "cv/agent/records.h"

#include "json_read.h"

namespace cv::agent {

namespace jr = json_read;

Result<TokenUsage, std::string> TokenUsage::from_json(Json v) {
  CV_TRY_ASSIGN(auto f, jr::gather(v, "TokenUsage",
                                   {"totalTokens", "inputTokens", "outputTokens", "thoughtTokens",
                                    "cachedReadTokens", "cachedWriteTokens"},
                                   3));
  // The required counts go through optionals so that an absent one is not mistaken for zero. The
  // total is kept as sent, not compared with input plus output.
  std::optional<std::uint64_t> total, input, output;
  TokenUsage r;
  CV_TRY(jr::u64(f[0], total, false));
  CV_TRY(jr::u64(f[1], input, false));
  CV_TRY(jr::u64(f[2], output, false));
  CV_TRY(jr::u64(f[3], r.thought_tokens, true));
  CV_TRY(jr::u64(f[4], r.cached_read_tokens, true));
  CV_TRY(jr::u64(f[5], r.cached_write_tokens, true));
  CV_TRY_ASSIGN(r.total_tokens, jr::need(total, "totalTokens"));
  CV_TRY_ASSIGN(r.input_tokens, jr::need(input, "inputTokens"));
  CV_TRY_ASSIGN(r.output_tokens, jr::need(output, "outputTokens"));
  return r;
}

Result<ReadTextFile, std::string> ReadTextFile::from_json(Json v) {
  CV_TRY_ASSIGN(auto f, jr::gather(v, "ReadTextFile", {"sessionId", "path", "line", "limit"}, 2));
  std::optional<std::string> session, path;
  ReadTextFile r;
  // Both texts are read before the first need, so a path that cannot be read is reported ahead of
  // a missing sessionId.
  CV_TRY(jr::text(f[0], session, false));
  CV_TRY(jr::text(f[1], path, false));
  CV_TRY(jr::u32(f[2], r.line, true));
  CV_TRY(jr::u32(f[3], r.limit, true));
  CV_TRY_ASSIGN(r.session_id, jr::need(session, "sessionId"));
  CV_TRY_ASSIGN(r.path, jr::need(path, "path"));
  return r;
}

Result<WriteTextFile, std::string> WriteTextFile::from_json(Json v) {
  CV_TRY_ASSIGN(auto f, jr::gather(v, "WriteTextFile", {"sessionId", "path", "content"}, 3));
  std::optional<std::string> session, path, content;
  CV_TRY(jr::text(f[0], session, false));
  CV_TRY(jr::text(f[1], path, false));
  CV_TRY(jr::text(f[2], content, false));
  WriteTextFile r;
  CV_TRY_ASSIGN(r.session_id, jr::need(session, "sessionId"));
  CV_TRY_ASSIGN(r.path, jr::need(path, "path"));
  // Content is required too: a write without it is an error, not a request for an empty file.
  CV_TRY_ASSIGN(r.content, jr::need(content, "content"));
  return r;
}

Result<PermissionOption, std::string> PermissionOption::from_json(Json v) {
  CV_TRY_ASSIGN(auto f, jr::gather(v, "PermissionOption", {"optionId", "name", "kind"}, 3));
  std::optional<std::string> id, name, kind;
  CV_TRY(jr::text(f[0], id, false));
  CV_TRY(jr::text(f[1], name, false));
  CV_TRY(jr::text(f[2], kind, false));
  PermissionOption r;
  CV_TRY_ASSIGN(r.option_id, jr::need(id, "optionId"));
  CV_TRY_ASSIGN(r.name, jr::need(name, "name"));
  // The kind stays as the text that was sent; it is not checked against a list of known kinds
  // here.
  CV_TRY_ASSIGN(r.kind, jr::need(kind, "kind"));
  return r;
}

Result<ToolCall, std::string> ToolCall::from_json(Json v) {
  CV_TRY_ASSIGN(auto f, jr::gather(v, "ToolCall",
                                   {"toolCallId", "title", "kind", "status", "content",
                                    "locations", "rawInput", "rawOutput", "_meta"},
                                   1));
  std::optional<std::string> id, title;
  std::optional<std::vector<Json>> content, locations;
  ToolCall r;
  CV_TRY(jr::text(f[0], id, false));
  CV_TRY(jr::text(f[1], title, false));
  CV_TRY(jr::text(f[2], r.kind, true));
  CV_TRY(jr::text(f[3], r.status, true));
  CV_TRY(jr::values(f[4], content, false));
  CV_TRY(jr::values(f[5], locations, false));
  // These three are not wrapped in CV_TRY: no shape of raw input, raw output or metadata can fail
  // the record.
  jr::value(f[6], r.raw_input);
  jr::value(f[7], r.raw_output);
  jr::value(f[8], r.meta);
  CV_TRY_ASSIGN(r.tool_call_id, jr::need(id, "toolCallId"));
  // Only the id is required. A call without a title gets an empty one, and absent content or
  // locations leave the record's own defaults in place.
  r.title = std::move(title).value_or("");
  if (content) r.content = std::move(*content);
  if (locations) r.locations = std::move(*locations);
  return r;
}

Result<ToolCallUpdate, std::string> ToolCallUpdate::from_json(Json v) {
  CV_TRY_ASSIGN(auto f, jr::gather(v, "ToolCallUpdate",
                                   {"toolCallId", "title", "kind", "status", "content",
                                    "locations", "rawInput", "rawOutput", "_meta"},
                                   1));
  std::optional<std::string> id;
  ToolCallUpdate r;
  CV_TRY(jr::text(f[0], id, false));
  // Unlike in ToolCall, title, content and locations are read straight into the record with no
  // default filled in, so a field the update left out is not turned into an empty value.
  CV_TRY(jr::text(f[1], r.title, true));
  CV_TRY(jr::text(f[2], r.kind, true));
  CV_TRY(jr::text(f[3], r.status, true));
  CV_TRY(jr::values(f[4], r.content, true));
  CV_TRY(jr::values(f[5], r.locations, true));
  jr::value(f[6], r.raw_input);
  jr::value(f[7], r.raw_output);
  jr::value(f[8], r.meta);
  CV_TRY_ASSIGN(r.tool_call_id, jr::need(id, "toolCallId"));
  return r;
}

Result<PermissionRequest, std::string> PermissionRequest::from_json(Json v) {
  CV_TRY_ASSIGN(auto f,
                jr::gather(v, "PermissionRequest", {"sessionId", "toolCall", "options"}, 3));
  std::optional<std::string> session;
  CV_TRY(jr::text(f[0], session, false));
  std::optional<ToolCallUpdate> call;
  // An absent call is skipped here and left for need to report; one that is present but malformed
  // returns the nested reader's error at once.
  if (f[1]) {
    CV_TRY_ASSIGN(call, ToolCallUpdate::from_json(std::move(*f[1])));
  }
  std::optional<std::vector<PermissionOption>> options;
  if (f[2]) {
    if (!f[2]->is_array()) return cv::err(jr::type_error(*f[2], "a sequence"));
    std::vector<PermissionOption> list;
    // One bad option fails the whole request, so a partial list is never returned. An empty array
    // still counts as present and gives an empty list.
    for (auto& e : *f[2]) {
      CV_TRY_ASSIGN(auto o, PermissionOption::from_json(std::move(e)));
      list.push_back(std::move(o));
    }
    options = std::move(list);
  }
  PermissionRequest r;
  CV_TRY_ASSIGN(r.session_id, jr::need(session, "sessionId"));
  CV_TRY_ASSIGN(r.tool_call, jr::need(call, "toolCall"));
  CV_TRY_ASSIGN(r.options, jr::need(options, "options"));
  return r;
}

Json PromptBlock::to_json() const {
  // An absent MIME type is written as null, so the mimeType key is there for both kinds of
  // resource.
  auto mime = [](const std::optional<std::string>& m) { return m ? Json(*m) : Json(nullptr); };
  return std::visit(
      [&](const auto& b) -> Json {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, Text>) {
          return {{"type", "text"}, {"text", b.text}};
        } else if constexpr (std::is_same_v<B, Image>) {
          return {{"type", "image"}, {"mimeType", b.mime_type}, {"data", b.data}};
        } else if constexpr (std::is_same_v<B, TextResource>) {
          return {{"type", "resource"},
                  {"resource", {{"uri", b.uri}, {"mimeType", mime(b.mime_type)}, {"text", b.text}}}};
        } else {
          // This branch takes whatever alternative is not named above, so a new block type needs
          // its own branch before it.
          return {{"type", "resource"},
                  {"resource", {{"uri", b.uri}, {"mimeType", mime(b.mime_type)}, {"blob", b.blob}}}};
        }
      },
      block);
}

namespace acp {

StopReason stop_reason(std::string_view text) {
  using K = StopReason::Kind;
  if (text == "end_turn") return {K::EndTurn, {}};
  if (text == "max_tokens") return {K::MaxTokens, {}};
  if (text == "max_turn_requests") return {K::MaxTurnRequests, {}};
  if (text == "refusal") return {K::Refusal, {}};
  if (text == "cancelled") return {K::Cancelled, {}};
  // Matching is exact and case-sensitive. An unknown reason is not an error: "paused" becomes
  // Other with "paused" kept as its text, while the known kinds carry none.
  return {K::Other, std::string(text)};
}

Json permission_outcome(const std::optional<std::string>& option_id) {
  // The test is for presence, not content: even an empty id counts as selected. The double braces
  // make an object; a single pair such as {"outcome", "cancelled"} would become a two-element
  // array.
  if (option_id) return {{"outcome", {{"outcome", "selected"}, {"optionId", *option_id}}}};
  return {{"outcome", {{"outcome", "cancelled"}}}};
}

}  // namespace acp

}  // namespace cv::agent
