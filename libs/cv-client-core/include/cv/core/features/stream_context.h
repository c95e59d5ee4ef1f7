// What an agent is told of its stream before a turn: the turns of other
// sessions and people, chat, comments, reviews, checks, branch moves,
// squashes, edits made outside the agent, folded turns, the stream's origin
// and its context summary, since the session last saw the stream (or all of
// it for a new session), as one "<stream-context>" block within a budget of
// 120000 bytes of entries. Read under the engine lock; nothing is cached.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "cv/core/core_error.h"
#include "cv/core/features/comments.h"
#include "cv/core/review/handles.h"
#include "cv/core/turn_queries.h"
#include "cv/log/stream.h"
#include "cv/model/commit_records.h"
#include "cv/model/ids.h"
#include "cv/model/prompt_records.h"
#include "cv/model/turn_records.h"
#include "cv/platform/result.h"

namespace cv::core {
class Engine;
}

namespace cv::core::context {

// Device id text to the highest sequence number seen of that device.
using FrontierMap = std::map<std::string, std::uint64_t>;

struct ChatLine {
  std::string who;
  std::string text;
  std::uint64_t at = 0;
};
struct ChangedOutside {
  std::vector<std::string> paths;  // "{op} {path}"
  std::uint64_t at = 0;
};
struct HeadMove {
  std::vector<std::string> commits;
  std::optional<std::string> previous;
  std::optional<std::string> now;
  std::optional<std::string> branch;
  std::uint64_t at = 0;
};
struct Squash {
  std::vector<std::string> old;
  std::string new_;
  std::string subject;
  std::string cause;
  std::uint64_t at = 0;
};
struct Recap {
  std::string text;
  std::uint64_t at = 0;
};
struct Remark {
  std::string text;
  std::uint64_t at = 0;
};
struct Origin {
  std::string from_title;
  std::string summary;
};
struct TurnItem {
  std::string author;
  std::vector<std::string> options;
  std::string prompt;
  std::vector<std::string> attachments;
  std::string reply;
  std::vector<std::string> tools;
  std::vector<std::string> files;
  std::optional<std::string> agent;
  std::optional<std::string> outcome;
  std::uint64_t at = 0;
};
using ContextItem = std::variant<ChatLine, ChangedOutside, HeadMove, Squash, Recap, Remark, Origin, TurnItem>;

struct ContextBuilder {
  std::optional<FrontierMap> frontier;          // what the session has seen
  std::optional<FrontierMap> summary_frontier;  // what the newest summary covers
  std::vector<std::pair<std::string, std::string>> annotations;  // sorted by target
  std::vector<ContextItem> items;
  const log::Stream* stream = nullptr;
  std::unordered_set<std::string> own_turns;
  std::unordered_set<std::string> reverted_turns;
  std::unordered_set<std::string> check_turns;
  std::unordered_map<std::string, DetourRecord> folded;
  std::map<std::pair<std::string, std::string>, model::EventId> latest_checks;
  comments::Threads threads;
  std::unordered_map<std::string, const model::Event*> comment_added;
  std::unordered_map<std::string, std::size_t> turn_index;
  std::unordered_set<std::string> told_detours;
  std::unordered_set<std::string> told_threads;
  review::HandleHistory handles;  // who wore each handle, to name old work as the pages do
};

struct StreamContext {
  std::optional<std::string> text;
  model::Frontier through;
  bool since = false;
};

inline constexpr std::size_t kBudget = 120000;
// The session id of callers that want the whole history.
inline constexpr std::string_view kFresh = "corvane:fresh";

// The later entry of a device wins.
FrontierMap frontier_map(const model::Frontier& entries);
model::Frontier frontier_entries(const log::Frontier& frontier);
bool is_covered(const std::optional<FrontierMap>& frontier, const model::Event& event);

Result<ContextBuilder, CoreError> collect_since(const Engine& engine, std::string_view stream_id,
                                                const log::Stream& stream,
                                                const std::vector<const model::Event*>& ordered,
                                                std::string_view session);
void describe_items(ContextBuilder& builder, const model::Event& event);
// Who wrote what `device` sealed under `handle` at `at_ms`, named as the
// pages name it: "bob (Bob Builder then)" once someone else wears the handle.
std::string writer_name(const ContextBuilder& builder, std::string_view handle, std::string_view device,
                        std::uint64_t at_ms);
TurnItem* turn_item(ContextBuilder& builder, const std::string& turn, std::uint64_t at, const std::string& author);

std::optional<std::string> render_context(const std::vector<ContextItem>& items, bool returning,
                                          std::string_view title);
std::string render_item(const ContextItem& item);
std::string short_item(const ContextItem& item);
std::string timestamp(std::uint64_t ms);
std::string clip(std::string_view text, std::size_t n);
std::string indent(std::string_view text);

Result<std::optional<model::TurnStart>, CoreError> last_turn_start(const Engine& engine, std::string_view stream);
// The newest summary while only annotations came after it.
Result<std::optional<model::ContextSummary>, CoreError> last_summary(const Engine& engine, std::string_view stream);
Result<StreamContext, CoreError> stream_context(const Engine& engine, std::string_view stream,
                                                std::string_view session);

}  // namespace cv::core::context
