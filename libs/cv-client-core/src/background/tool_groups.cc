/*
 * Sorts a turn's tool events into groups of neighbouring calls and renders a group as text.
 * item_of_event reduces calls, results and permission requests to one common item; groups_of_turn
 * walks the ordered stream, feeds the items of the wanted turn to add_item and closes the open
 * group wherever breaks_group says so. ToolGroups carries the state between steps: the groups, an
 * index from call to group, the group still open, and the planning calls to leave out.
 */
#include "cv/core/background/tool_groups.h"

#include <algorithm>

#include "../engine/decode_held.h"
#include "cv/core/id_text.h"
#include "cv/model/commit_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/tool_records.h"

namespace cv::core::annotate {
namespace {

namespace mk = model;
using mk::KnownKind;

constexpr std::size_t kLineField = 240;

}  // namespace

// Cuts at 240 bytes, not characters, and then adds the ellipsis.
std::string squash(std::string_view text) {
  std::string line = one_line(text);
  if (line.size() <= kLineField) return line;
  // Steps back from the middle of a UTF-8 character to its first byte: if a three-byte character
  // starts at 239, byte 240 is a continuation byte and the cut moves to 239.
  std::size_t cut = kLineField;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
  return line + "\u2026";
}

std::optional<TurnItem> item_of_event(const log::Stream& stream, const model::Event& event) {
  const auto& kind = event.kind();
  if (kind == KnownKind::ToolCall) {
    auto call = lib::decode_held<mk::ToolCall>(stream, event);
    if (!call) return std::nullopt;
    // A plan of nothing but white space does not count as one.
    const bool plan = call->plan && !trim_white_space(*call->plan).empty();
    return TurnItem{std::move(call->turn_id), std::move(call->call_id), std::move(call->parent_call), std::nullopt, plan};
  }
  if (kind == KnownKind::ToolResult) {
    auto result = lib::decode_held<mk::ToolResult>(stream, event);
    if (!result) return std::nullopt;
    // Only results carry a line, for example "- read a.txt | input: x | ok: y". Input and output
    // are squashed so that each call stays on one short line.
    std::string line = "- " + result->tool_kind.value_or("tool") + " " + result->title.value_or("") +
                       " | input: " + squash(result->input.value_or("")) + " | " + result->status + ": " +
                       squash(result->output.value_or(""));
    return TurnItem{std::move(result->turn_id), std::move(result->call_id), std::move(result->parent_call),
                    std::move(line), false};
  }
  if (kind == KnownKind::Permission) {
    auto asked = lib::decode_held<mk::Permission>(stream, event);
    if (!asked) return std::nullopt;
    return TurnItem{std::move(asked->turn_id), std::move(asked->call_id), std::nullopt, std::nullopt, false};
  }
  return std::nullopt;
}

// Tells whether an event without an item ends the current run of calls. Tool events do not, even
// when they cannot be decoded, nor do nudged prompts and file changes that belong to a turn. A
// prompt or file change that cannot be decoded does.
bool breaks_group(const log::Stream& stream, const model::Event& event) {
  const auto& kind = event.kind();
  if (kind == KnownKind::ToolCall || kind == KnownKind::ToolResult || kind == KnownKind::Permission ||
      kind == KnownKind::Redact || kind == KnownKind::Annotation)
    return false;
  if (kind == KnownKind::Prompt) {
    auto prompt = lib::decode_held<mk::Prompt>(stream, event);
    return !prompt || !prompt->nudged;
  }
  if (kind == KnownKind::FileChange) {
    auto change = lib::decode_held<mk::FileChange>(stream, event);
    return !change || !change->turn_id;
  }
  return true;
}

// Places an item by trying, in this order, the group its call is already in, its parent call's
// group, the open group, and a new one. A result that arrives after its run was closed therefore
// still joins its own call, and does not reopen that group.
void add_item(ToolGroups& groups, const model::Event& event, const TurnItem& item) {
  auto key = std::pair{item.turn_id, item.call_id};
  // Later events of a planning call, such as its result, end here.
  if (groups.planned.contains(key)) return;
  // A planning call closes the run; neither it nor its result is grouped.
  if (item.has_plan) {
    groups.open.reset();
    groups.planned.insert(std::move(key));
    return;
  }
  std::optional<std::size_t> at;
  if (auto it = groups.index.find(key); it != groups.index.end())
    at = it->second;
  else if (item.parent) {
    if (auto p = groups.index.find({item.turn_id, *item.parent}); p != groups.index.end()) at = p->second;
  }
  if (!at) at = groups.open;
  if (!at) {
    // The group is named after the event that opened it.
    groups.groups.push_back(ToolGroup{item.turn_id, "@" + event.id().to_hex(), {}, {}});
    at = groups.groups.size() - 1;
    groups.open = at;
  }
  // Recorded for calls placed through their parent too, so that calls nested deeper find the same
  // group.
  groups.index[key] = *at;
  ToolGroup& g = groups.groups[*at];
  if (std::find(g.calls.begin(), g.calls.end(), item.call_id) == g.calls.end()) g.calls.push_back(item.call_id);
  // A later result for the same call replaces the earlier line.
  if (item.line) g.lines[item.call_id] = *item.line;
}

std::vector<ToolGroup> groups_of_turn(const log::Stream& stream, std::string_view turn) {
  ToolGroups acc;
  for (const model::Event* e : stream.ordered()) {
    auto item = item_of_event(stream, *e);
    if (!item) {
      if (breaks_group(stream, *e)) acc.open.reset();
      continue;
    }
    // Items of other turns are passed over without closing the open group.
    if (item->turn_id == turn) add_item(acc, *e, *item);
  }
  return std::move(acc.groups);
}

// Lists calls in the order in which they first appeared. A call without a result has no line and
// is left out, and no newline follows the last line.
std::string group_text(const ToolGroup& group) {
  std::string text = "Tool calls:\n";
  bool first = true;
  for (const std::string& call : group.calls) {
    auto it = group.lines.find(call);
    if (it == group.lines.end()) continue;
    if (!first) text += "\n";
    first = false;
    text += it->second;
  }
  return text;
}

}  // namespace cv::core::annotate
