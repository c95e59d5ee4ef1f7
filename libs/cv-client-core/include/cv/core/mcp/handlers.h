// The tools' handlers. Those of the table run with the engine locked by the
// dispatcher; post_questions locks it itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cv/core/diffs/change_query.h"
#include "cv/core/event_view.h"
#include "cv/core/features/comments.h"
#include "cv/core/mcp/tools.h"
#include "cv/core/review/policy.h"
#include "cv/model/agent_records.h"
#include "cv/model/prompt_records.h"
#include "cv/platform/result.h"
#include "cv/sync/wire/queue.h"

namespace cv::core {
class Engine;
}
namespace cv::log {
class Stream;
}

namespace cv::core::mcp {

// Stream tools.
ToolOutcome stream_info(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome list_streams(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome read_stream(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
// Search, branch and detour tools.
ToolOutcome search_streams(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome branch_streams(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome mark_detour(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
// Review and check tools.
ToolOutcome review_status(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome review_comments(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome report_check(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
// Policy tools and guides.
ToolOutcome check_policy(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome personal_policy(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);
ToolOutcome guide(Endpoint& endpoint, Engine& engine, const ToolContext& ctx);

// The stream's open turn and the prompt that started it.
struct OpenTurn {
  std::string turn;
  std::optional<model::Prompt> prompt;
};
std::optional<OpenTurn> open_turn_of(const log::Stream& stream);
// A turn the author prompted: no check, request, wake-up or nudge started it.
bool author_asked(const std::optional<OpenTurn>& turn);
// A verdict of `check` is recorded only in that check's turn, or for
// "landing" in the turn the land tool told to land.
bool may_report(const std::optional<OpenTurn>& turn, std::string_view check,
                const std::optional<std::string>& landing_turn);
// review_comments' `resolve`: none, or every element a thread id.
Result<std::vector<std::string>, std::string> resolve_ids(const nlohmann::json& args);
// The threads that answer no comment and are not resolved, with their
// replies, in list order.
nlohmann::json open_threads(const std::vector<comments::CommentThread>& list);
// Starts the endpoint's landing refresh for the stream on an unnamed,
// unjoined thread.
void landing_follow_up(Endpoint& endpoint, const std::string& stream);

// The dispatcher's own tools, each taking the engine lock for its spans.
ToolOutcome why(Endpoint& endpoint, const std::string& stream, const nlohmann::json& args);
ToolOutcome work_in_checkout(Endpoint& endpoint, const std::string& stream, const nlohmann::json& args);
// How the stream lands; starts the landing when its agent lands it.
ToolOutcome land(Endpoint& endpoint, const std::string& stream);
// The merge queue of the stream's project and target: "show" (also when
// `action` is no text), "join" or "leave".
ToolOutcome merge_queue(Endpoint& endpoint, const std::string& stream, const nlohmann::json& args);
// The listing's entries as the tool shows them, `this_stream` true on the
// stream's own.
nlohmann::json queue_entries(const std::vector<sync::QueueEntry>& entries, const std::string& stream);
// A path inside a checkout: not empty, not absolute, no ".." part.
bool checkout_relative(std::string_view path);

// The review scope of `scope` ("branch" when it is no text) and `turn`.
Result<diff::DiffScope, std::string> scope_arg(const nlohmann::json& args);
// The scope's changes, ends resolved in the worktree the stream's changes are
// read in; the failure is the engine's or git's text.
Result<diff::ChangeQuery, std::string> scope_diff(Endpoint& endpoint, const std::string& stream,
                                                 const nlohmann::json& args);

// `architecture`: the change view of the scope's changes (or the change
// inside `module`); runs without the engine lock.
ToolOutcome architecture_tools(Endpoint& endpoint, const std::string& stream, const nlohmann::json& args);
// An architecture tool other than `architecture`, on the scope's changes;
// runs without the engine lock.
ToolOutcome architecture_named(Endpoint& endpoint, const std::string& stream, const std::string& name,
                               const nlohmann::json& args);

// Questions for the author, posted under the engine lock.
ToolOutcome post_questions(Endpoint& endpoint, const std::string& stream, const nlohmann::json& args);
// One element of `questions`: an object with its `question`, or a bare text.
Result<model::AskedQuestion, std::string> question_arg(const nlohmann::json& element);

// The ids of the caller's project's streams, of exactly `branch` when given.
std::vector<std::string> search_scope(const std::vector<StreamSummary>& summaries, const StreamSummary& caller,
                                      const std::optional<std::string>& branch);

// The text elements of a JSON array, in order; the others skipped.
std::vector<std::string> string_items(const nlohmann::json& array);

// The skills a policy names: each check's, then [land]'s.
std::vector<std::string> skill_names(const review::Policy& policy);
// <folder>/<name>/SKILL.md is a file (links followed).
bool skill_file_exists(const std::filesystem::path& folder, std::string_view name);
// "repository" (the checkout's .claude/skills), else "yours" (the personal
// folder's skills), else none; a name that is not one folder name is looked
// up nowhere.
std::optional<std::string> skill_found_where(std::string_view name, const std::optional<std::filesystem::path>& checkout,
                                             const std::optional<std::filesystem::path>& personal);

// A guide's text after its front matter, trimmed.
std::string guide_body(std::string_view text);

// Same project: both without one, or both with the same.
bool same_project(const StreamSummary& a, const StreamSummary& b);

// The stream a `stream` argument names (the caller's own when it is no
// text), of the caller's project; else "no such stream".
Result<std::string, std::string> stream_arg(const ToolContext& ctx);

// The last 12 turns that are not a check's, oldest first, as stream_info
// shows them; and the ids of those among them that may be folded.
nlohmann::json recent_turns(const log::Stream& stream);
std::vector<std::string> foldable_ids(const nlohmann::json& turns);

// One line of read_stream, with the event it shows.
struct ShownLine {
  std::string event;
  std::string text;
};
// The line of one shown event, or none for the kinds and events that make
// none.
std::optional<std::string> event_line(const EventView& event);
// A pending check result that a later result of the same check on the same
// head replaced.
bool superseded_pending(const std::vector<EventView>& events, std::size_t at);
// The lines of the events, leaving out (unless `show_all`) the turns folded
// into detours, the work of check turns and superseded pending results.
std::vector<ShownLine> shown_lines(const std::vector<EventView>& events, bool show_all,
                                   const std::unordered_set<std::string>& folded,
                                   const std::unordered_set<std::string>& check_turns);

}  // namespace cv::core::mcp
