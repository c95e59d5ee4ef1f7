// Tool-call groups of a stream's turns: the runs of tool activity that
// belong together (a call, its permission and result, the calls nested under
// it), each with one line per finished call, for the turn summaries. The
// caller walks the stream's events in order: an event that gives an item is
// added (unless its turn is skipped), one that gives none may close the open
// group. Pure over the stream; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cv/log/stream.h"

namespace cv::core::annotate {

// What one event contributes to the groups.
struct TurnItem {
  std::string turn_id;
  std::string call_id;
  std::optional<std::string> parent;
  std::optional<std::string> line;  // tool results only
  bool has_plan = false;
  bool operator==(const TurnItem&) const = default;
};

struct ToolGroup {
  std::string turn_id;
  std::string label;  // "@" and the id of the event that opened it
  std::vector<std::string> calls;
  std::map<std::string, std::string> lines;
  bool operator==(const ToolGroup&) const = default;
};

// One walk's accumulator.
struct ToolGroups {
  std::optional<std::size_t> open;
  std::vector<ToolGroup> groups;
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  std::set<std::pair<std::string, std::string>> planned;
};

// None for events that are not tool activity or whose payload is missing
// or unreadable.
std::optional<TurnItem> item_of_event(const log::Stream& stream, const model::Event& event);
// For an event without an item: whether it ends the run of tool activity.
bool breaks_group(const log::Stream& stream, const model::Event& event);
void add_item(ToolGroups& groups, const model::Event& event, const TurnItem& item);
// White space runs as one blank, at most 240 bytes, else cut and "…".
std::string squash(std::string_view text);

// The whole walk over a stream, keeping the groups of one turn.
std::vector<ToolGroup> groups_of_turn(const log::Stream& stream, std::string_view turn);
// The group's text for its summarizer: "Tool calls:" and its lines.
std::string group_text(const ToolGroup& group);

}  // namespace cv::core::annotate
