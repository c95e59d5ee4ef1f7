#include "cv/core/timeline/tool_entries.h"

#include "cv/model/records.h"
#include "cv/platform/json_null.h"
#include "decoded.h"

namespace cv::core::render {

namespace mk = model;
using nlohmann::json;
using platform::or_null;

json input_value(const std::optional<std::string>& input) {
  if (!input) return nullptr;
  // One JSON document, white space around it allowed; anything else is the
  // text itself.
  json parsed = json::parse(*input, nullptr, false);
  if (parsed.is_discarded()) return *input;
  return parsed;
}

json diff_values(const std::vector<mk::ToolDiff>& diffs) {
  json out = json::array();
  for (const auto& d : diffs) {
    out.push_back(json{{"path", d.path}, {"oldText", or_null<json>(d.old_text)}, {"newText", d.new_text}});
  }
  return out;
}

std::optional<TimelineEntry> tool_call(mk::ByteView payload) {
  return decoded<mk::ToolCall>(payload, [](mk::ToolCall&& c) {
    TimelineEntry e;
    e.data = json{{"callId", c.call_id},
                  {"title", c.title},
                  {"kind", or_null<json>(c.tool_kind)},
                  {"input", input_value(c.input)},
                  {"toolName", or_null<json>(c.tool_name)},
                  {"parentCall", or_null<json>(c.parent_call)},
                  {"plan", or_null<json>(c.plan)}};
    e.text = std::move(c.title);
    e.detail = std::move(c.tool_kind);
    e.turn = std::move(c.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> tool_result(mk::ByteView payload) {
  return decoded<mk::ToolResult>(payload, [](mk::ToolResult&& r) {
    TimelineEntry e;
    e.data = json{{"callId", r.call_id},
                  {"title", or_null<json>(r.title)},
                  {"kind", or_null<json>(r.tool_kind)},
                  {"input", input_value(r.input)},
                  {"status", r.status},
                  {"output", or_null<json>(r.output)},
                  {"truncated", r.truncated},
                  {"diffs", diff_values(r.diffs)},
                  {"toolName", or_null<json>(r.tool_name)},
                  {"parentCall", or_null<json>(r.parent_call)}};
    e.text = std::move(r.status);
    e.detail = std::move(r.output);
    e.turn = std::move(r.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> permission(mk::ByteView payload) {
  return decoded<mk::Permission>(payload, [](mk::Permission&& p) {
    TimelineEntry e;
    std::string decision = p.decision.value_or("cancelled");
    e.detail = decision + " by " + p.by;
    e.data = json{{"callId", p.call_id}, {"decision", decision}, {"by", p.by}, {"choice", or_null<json>(p.choice)}};
    e.text = std::move(p.title);
    e.turn = std::move(p.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> file_change(mk::ByteView payload) {
  return decoded<mk::FileChange>(payload, [](mk::FileChange&& f) {
    TimelineEntry e;
    std::string path = f.old_path ? *f.old_path + " \u2192 " + f.path : f.path;
    e.text = f.op + " " + path;
    e.detail = std::move(f.source);
    e.turn = std::move(f.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> human_edit(mk::ByteView payload) {
  return decoded<mk::HumanEdit>(payload, [](mk::HumanEdit&& h) {
    TimelineEntry e;
    e.text = "Edited outside the agent";
    e.detail = std::move(h.snapshot_after);
    return e;
  });
}

}  // namespace cv::core::render
