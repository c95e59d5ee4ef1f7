/*
 * Turns the payload bytes of tool calls, tool results, permission decisions and file edits into
 * timeline entries. A payload function hands decoded<> a lambda that fills one TimelineEntry from
 * the decoded record, with input_value and diff_values shaping the nested JSON for calls and
 * results. Nothing is kept between calls. The data object is mostly built before the text and
 * detail, so fields needed again later are copied into it and the rest are moved.
 */
#include "cv/core/timeline/tool_entries.h"

#include "cv/model/records.h"
#include "cv/platform/json_null.h"
#include "cv/platform/outside_json.h"
#include "decoded.h"

namespace cv::core::render {

namespace mk = model;
using nlohmann::json;
using platform::or_null;

// Gives tool input in its richest form: null when absent, the parsed value when the string is
// JSON, else the string itself. So {"a":1} becomes an object and ls -la stays a string, but an
// input of 42 becomes a number, so readers of "input" can't assume one JSON type.
json input_value(const std::optional<std::string>& input) {
  if (!input) return nullptr;
  // One JSON document, white space around it allowed; anything else is the
  // text itself.
  json parsed = platform::parse_outside_json(*input).value;
  if (parsed.is_discarded()) return *input;
  return parsed;
}

// No diffs gives an empty array, not null. The diffs are copied, so the caller's record stays
// intact.
json diff_values(const std::vector<mk::ToolDiff>& diffs) {
  json out = json::array();
  for (const auto& d : diffs) {
    out.push_back(Fields().add("path", d.path).add("oldText", or_null<json>(d.old_text)).add("newText", d.new_text).done());
  }
  return out;
}

std::optional<TimelineEntry> tool_call(mk::ByteView payload) {
  return decoded<mk::ToolCall>(payload, [](mk::ToolCall&& c) {
    TimelineEntry e;
    // title and tool_kind are copied here because the text and detail take the originals right
    // after; moving them in this chain would empty the visible entry.
    e.data = Fields()
                 .add("callId", std::move(c.call_id))
                 .add("title", c.title)
                 .add("kind", or_null<json>(c.tool_kind))
                 .add("input", input_value(c.input))
                 .add("toolName", std::move(c.tool_name))
                 .add("parentCall", std::move(c.parent_call))
                 .add("plan", std::move(c.plan))
                 .done();
    e.text = std::move(c.title);
    e.detail = std::move(c.tool_kind);
    e.turn = std::move(c.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> tool_result(mk::ByteView payload) {
  return decoded<mk::ToolResult>(payload, [](mk::ToolResult&& r) {
    TimelineEntry e;
    // Here the title and kind appear in the data alone and can be moved, while status and output
    // are copied since they become the text and the detail below.
    e.data = Fields()
                 .add("callId", std::move(r.call_id))
                 .add("title", std::move(r.title))
                 .add("kind", std::move(r.tool_kind))
                 .add("input", input_value(r.input))
                 .add("status", r.status)
                 .add("output", or_null<json>(r.output))
                 .add("truncated", r.truncated)
                 .add("diffs", diff_values(r.diffs))
                 .add("toolName", std::move(r.tool_name))
                 .add("parentCall", std::move(r.parent_call))
                 .done();
    e.text = std::move(r.status);
    e.detail = std::move(r.output);
    e.turn = std::move(r.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> permission(mk::ByteView payload) {
  return decoded<mk::Permission>(payload, [](mk::Permission&& p) {
    TimelineEntry e;
    // A permission without a decision counts as "cancelled", both in the data and in the detail.
    std::string decision = p.decision.value_or("cancelled");
    // Told by the option's name the user chose ("Reject"), its kind ("reject_once") only without one.
    e.detail = (p.choice && !p.choice->empty() ? *p.choice : decision) + " by " + p.by;
    e.data = Fields()
                 .add("callId", std::move(p.call_id))
                 .add("decision", std::move(decision))
                 .add("by", std::move(p.by))
                 .add("choice", std::move(p.choice))
                 .done();
    e.text = std::move(p.title);
    e.turn = std::move(p.turn_id);
    return e;
  });
}

std::optional<TimelineEntry> file_change(mk::ByteView payload) {
  return decoded<mk::FileChange>(payload, [](mk::FileChange&& f) {
    TimelineEntry e;
    // An old path marks a move and shows both ends, "a.txt → b.txt"; without one the current path
    // stands alone. The op is put in front in the next statement.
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
