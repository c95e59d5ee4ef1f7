// The review tools: where the stream's review stands, the verdict of a check
// the agent was asked to run, and the open comment threads with their
// resolving. What an agent may record is bound to the turn it works in: a
// verdict to that check's own turn, a resolve to a turn the author asked for.
#include <chrono>
#include <thread>

#include "../engine/decode_held.h"
#include "cv/core/engine.h"
#include "cv/core/features/comments.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/review/check_runs.h"
#include "cv/core/review/status.h"
#include "cv/core/review/status_json.h"
#include "cv/core/wall_clock.h"
#include "cv/model/prompt_records.h"

namespace cv::core::mcp {

using nlohmann::json;

namespace {

constexpr const char* check_turn_only =
    "report_check records the verdict of a check you were asked to run, in that check's turn";

}  // namespace

// Pairs the open turn's id with the prompt that started it, which is what author_asked and
// may_report judge by. Without an open turn there is no result; with one whose prompt is not
// found, the turn comes back with an empty prompt.
std::optional<OpenTurn> open_turn_of(const log::Stream& stream) {
  auto turn = review::open_turn(stream);
  if (!turn) return std::nullopt;
  OpenTurn out{*turn, std::nullopt};
  for (const auto& e : stream.of_kind(model::KnownKind::Prompt)) {
    auto p = lib::decode_held<model::Prompt>(stream, e);
    // Prompts that cannot be decoded, belong to another turn or are nudges are passed over, and
    // the first one left is taken. A nudge within the turn therefore never stands in for the
    // prompt that opened it.
    if (!p || p->turn_id != *turn || p->nudged) continue;
    out.prompt = std::move(*p);
    break;
  }
  return out;
}

// Any mark of another origin is enough to say no: a check, a request, a requester, a wake-up or a
// nudge. A turn whose prompt is unknown also counts as not asked for, so the doubtful case is
// refused.
bool author_asked(const std::optional<OpenTurn>& turn) {
  if (!turn || !turn->prompt) return false;
  const auto& p = *turn->prompt;
  return !p.check && !p.request && !p.requested_by && !p.woken_by && !p.nudged;
}

// There are two ways to qualify: the turn's prompt names this very check, or the check is
// "landing" and the turn is the one the land tool noted with set_landing_turn. The second is
// needed because that tool can start a landing inside a turn whose prompt names no check.
bool may_report(const std::optional<OpenTurn>& turn, std::string_view check,
                const std::optional<std::string>& landing_turn) {
  if (!turn) return false;
  if (turn->prompt && turn->prompt->check == check) return true;
  // An empty landing_turn equals no turn id, so without a noted landing this is false.
  return check == "landing" && landing_turn == turn->turn;
}

// A missing or null resolve means an empty list, which review_comments takes as a request to list
// only. Anything else must be a list of strings; one item of another type rejects the whole list.
Result<std::vector<std::string>, std::string> resolve_ids(const json& args) {
  const json* given = args.is_object() && args.contains("resolve") ? &args["resolve"] : nullptr;
  if (!given || given->is_null()) return std::vector<std::string>{};
  if (!given->is_array()) return err(std::string("resolve takes a list of thread ids"));
  std::vector<std::string> ids;
  for (const auto& id : *given) {
    if (!id.is_string()) return err(std::string("resolve takes thread ids"));
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

// Gives one object per unresolved top-level comment, with the comments that name it as parent
// nested as replies. For a root A and a reply B to A the result has one entry, A, holding B's
// author and text. A resolved root is left out together with its replies.
json open_threads(const std::vector<comments::CommentThread>& list) {
  json out = json::array();
  for (const auto& c : list) {
    if (c.parent || c.resolved_by) continue;
    json replies = json::array();
    for (const auto& r : list)
      if (r.parent == c.id) replies.push_back(json{{"by", r.author}, {"text", r.body}});
    out.push_back(json{{"by", c.author},
                       {"id", c.id},
                       {"line", c.anchor.line},
                       {"line_text", c.anchor.line_text},
                       {"path", c.anchor.path},
                       {"replies", std::move(replies)},
                       {"text", c.body}});
  }
  return out;
}

void landing_follow_up(Endpoint& endpoint, const std::string& stream) {
  auto refresh = endpoint.landing_refresh();
  if (!refresh) return;
  try {
    // The thread is detached, so it must own what it uses: refresh is moved in and the stream id
    // copied. The verdict's answer does not wait for the refresh. If no thread can be started, the
    // constructor throws system_error and the recorded verdict still stands.
    std::thread([refresh = std::move(refresh), stream] { refresh(stream); }).detach();
  } catch (const std::system_error&) {
    // The verdict is recorded; the next watch pass finds what landed.
  }
}

ToolOutcome review_status(Endpoint&, Engine& engine, const ToolContext& ctx) {
  auto status = review::review_status(engine, ctx.stream, wall_now_ms());
  if (!status) return ToolOutcome::failure(status.error().text());
  return ToolOutcome::data(review::value_json(*status));
}

// Arguments are checked first, then the right to report, and only then is anything recorded. A
// refused call therefore leaves no verdict behind.
ToolOutcome report_check(Endpoint& endpoint, Engine& engine, const ToolContext& ctx) {
  auto check = text_arg(ctx.args, "check");
  if (!check) return ToolOutcome::failure("give the check's name");
  auto verdict = text_arg(ctx.args, "verdict");
  if (!verdict) return ToolOutcome::failure("give a verdict: pass, fail or pending");
  review::VerdictReport report;
  report.verdict = *verdict;
  report.summary = text_arg(ctx.args, "summary").value_or("");
  report.url = text_arg(ctx.args, "url");
  report.recheck_after_minutes = count_arg(ctx.args, "recheck_after_minutes");
  const auto now = wall_now_ms();
  // The comparison with true treats a missing flag like false. A true flag is accepted with
  // pending alone; with pass or fail the call ends here.
  if (bool_arg(ctx.args, "needs_author") == true) {
    if (*verdict != "pending")
      return ToolOutcome::failure("needs_author goes with pending: what waits for the author is looked at again");
    report.needs_author = true;
  }
  // The stream's token alone would let any turn record a pass for any
  // required check; only the check's own turn reports it.
  auto s = engine.stream(ctx.stream);
  if (!s) return ToolOutcome::failure(s.error().text());
  // Both the open turn and the noted landing turn are read at the time of the report, so a verdict
  // sent after its turn has closed is refused.
  if (!may_report(open_turn_of(**s), *check, endpoint.landing_turn(ctx.stream)))
    return ToolOutcome::failure(check_turn_only);
  auto recorded = review::record_verdict(engine, ctx.stream, *check, report, now);
  if (!recorded) return ToolOutcome::failure(recorded.error().text());
  // Runs only after the verdict is recorded, and only for a landing that passed; failing or
  // pending landings start no refresh.
  if (*check == "landing" && *verdict == "pass") landing_follow_up(endpoint, ctx.stream);
  return ToolOutcome::data(json{{"check", recorded->gate},
                                {"commit", recorded->head},
                                {"needs_author", recorded->needs_author},
                                {"recheck_ms", recorded->recheck_ms ? json(*recorded->recheck_ms) : json()},
                                {"recorded", recorded->verdict}});
}

// Without ids this only reads and works in any turn. With ids it also changes the review, so the
// open turn must be one the author asked for.
ToolOutcome review_comments(Endpoint&, Engine& engine, const ToolContext& ctx) {
  const auto now = wall_now_ms();
  auto ids = resolve_ids(ctx.args);
  if (!ids) return ToolOutcome::failure(ids.error());
  auto list = comments::list_comments(engine, ctx.stream);
  if (!list) return ToolOutcome::failure(list.error().text());
  if (!ids->empty()) {
    auto s = engine.stream(ctx.stream);
    if (!s) return ToolOutcome::failure(s.error().text());
    if (!author_asked(open_turn_of(**s))) return ToolOutcome::failure("review_comments acts only in a turn the author asked for");
  }
  // Every id is compared with this snapshot before the first one is resolved, so an unknown id, a
  // reply's id or an already resolved thread fails the call with nothing changed.
  const json open = open_threads(*list);
  for (const auto& id : *ids) {
    bool is_open = std::any_of(open.begin(), open.end(), [&](const json& t) { return t["id"] == id; });
    if (!is_open)
      return ToolOutcome::failure(id + " is not an open thread of this stream's review; list them without resolve");
  }
  // These run one by one. An error here ends the call, and the threads resolved before it stay
  // resolved.
  for (const auto& id : *ids)
    if (auto r = comments::resolve_comment(engine, ctx.stream, id, true, now); !r)
      return ToolOutcome::failure(r.error().text());
  if (!ids->empty()) {
    // The first list predates the resolving, so it is read again to leave the resolved threads out
    // of the answer.
    list = comments::list_comments(engine, ctx.stream);
    if (!list) return ToolOutcome::failure(list.error().text());
  }
  return ToolOutcome::data(json{{"open", ids->empty() ? open : open_threads(*list)}, {"resolved", *ids}});
}

}  // namespace cv::core::mcp
