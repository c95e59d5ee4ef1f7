// The tools that read the record of work: this stream, the project's
// streams, and a stream's history one line per event.
#include <algorithm>
#include <unordered_set>

#include "cv/core/engine.h"
#include "cv/core/features/detours.h"
#include "cv/core/features/requests.h"
#include "cv/core/mcp/handlers.h"
#include "cv/core/timeline/shown.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/core/turn_queries.h"
#include "cv/core/utf8_text.h"
#include "cv/platform/json_null.h"

namespace cv::core::mcp {

using nlohmann::json;

namespace {

// Also bounds mark_detour, whose turns_back counts within the turns recent_turns returns.
constexpr std::size_t kRecentTurns = 12;
constexpr std::size_t kPromptChars = 160;
constexpr std::size_t kBodyChars = 600;
constexpr std::uint64_t kDefaultLines = 60;
constexpr std::uint64_t kMostLines = 400;

constexpr const char* info_note =
    "Commits on the stream's branch are linked to it automatically; write ordinary commit messages without stream ids.";

// Reduces a prompt to a short label: "Fix it\r\nand test" gives "Fix it". Without a line break,
// find returns npos and substr keeps the whole text before the length cut.
std::string first_line(const std::string& text) {
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(first_chars(line, kPromptChars));
}

// A member of an event's data, null when absent.
json data_member(const EventView& e, const char* name) {
  // Absent data, data that is not an object and a missing member all read as null, so callers can
  // compare the result directly.
  if (!e.data || !e.data->is_object()) return nullptr;
  auto it = e.data->find(name);
  return it == e.data->end() ? json() : *it;
}

// Requires a turn id as well, which lets check_turns dereference e.turn without a test of its own.
bool is_check_prompt(const EventView& e) { return e.kind == "prompt" && e.turn && data_member(e, "check").is_string(); }

std::unordered_set<std::string> check_turns(const std::vector<EventView>& events) {
  std::unordered_set<std::string> out;
  for (const auto& e : events)
    if (is_check_prompt(e)) out.insert(*e.turn);
  return out;
}

// Kinds that event_line gives no line at all, even when shown_lines runs with show_all.
constexpr std::string_view kLineless[] = {"redact",     "turn_end",    "annotation",  "head_moved",
                                          "attachment", "permission",  "stream_meta", "session_forked"};

}  // namespace

bool same_project(const StreamSummary& a, const StreamSummary& b) { return a.project == b.project; }

// Falls back to the session's own stream. A stream of another project gets the same error as an id
// that does not exist, and the tools that use this read no stream it has not matched.
Result<std::string, std::string> stream_arg(const ToolContext& ctx) {
  auto wanted = text_arg(ctx.args, "stream").value_or(ctx.stream);
  for (const auto& s : ctx.summaries)
    if (s.id == wanted && same_project(s, ctx.summary)) return s.id;
  return err(std::string("no such stream"));
}

// Check turns are removed before the latest ones are picked, so a run of checks does not push
// other turns out of the list. The foldable flag set here is what foldable_ids, and through it
// mark_detour, relies on.
json recent_turns(const log::Stream& stream) {
  const auto folded = detour::folded_map(lib::stream_detours(stream));
  std::vector<TurnRecord> turns;
  for (auto& t : lib::stream_turns(stream))
    if (!t.check) turns.push_back(std::move(t));
  // With 15 turns left, from is 3 and the last 12 are shown; with 12 or fewer it is 0, which also
  // avoids wrapping below zero.
  auto from = turns.size() > kRecentTurns ? turns.size() - kRecentTurns : 0;
  json out = json::array();
  for (auto i = from; i < turns.size(); ++i) {
    const auto& t = turns[i];
    bool in_detour = folded.contains(t.turn_id);
    // A turn that has not ended carries no stop text, whatever was recorded.
    json stopped = t.finished && t.stop ? json(*t.stop) : json();
    out.push_back(json{{"ended", t.finished},
                       {"foldable", t.finished && !t.reverted && !in_detour},
                       {"id", t.turn_id},
                       {"in_detour", in_detour},
                       {"prompt", first_line(t.prompt)},
                       {"stopped", std::move(stopped)},
                       {"undone", t.reverted}});
  }
  return out;
}

// Reads the array recent_turns builds and keeps its order, so mark_detour can take the newest from
// the end. Entries without the flag or a string id are skipped.
std::vector<std::string> foldable_ids(const json& turns) {
  std::vector<std::string> out;
  for (const auto& t : turns)
    if (t.value("foldable", false) == true && t.contains("id") && t["id"].is_string()) out.push_back(t["id"]);
  return out;
}

// Tells whether a pending verdict has been overtaken by a later result for the same check and the
// same head, whatever that result says. A pending at index 4 followed by a pass at 9 for the same
// head is superseded; if the later result is for a new head, the pending one still counts. The
// index must lie within events.
bool superseded_pending(const std::vector<EventView>& events, std::size_t at) {
  const auto& e = events[at];
  if (e.kind != "gate_result" || data_member(e, "verdict") != json("pending")) return false;
  const json check = data_member(e, "check");
  const json head = data_member(e, "head");
  for (auto i = at + 1; i < events.size(); ++i) {
    const auto& later = events[i];
    if (later.kind == "gate_result" && later.data && data_member(later, "check") == check &&
        data_member(later, "head") == head)
      return true;
  }
  return false;
}

// Builds the single line an event is shown as, or nothing for lineless kinds, reverted events and
// nudges. An event numbered 12 by ann of kind prompt reads "[12] ann prompt: Fix it".
std::optional<std::string> event_line(const EventView& e) {
  if (std::find(std::begin(kLineless), std::end(kLineless), e.kind) != std::end(kLineless)) return std::nullopt;
  if (e.reverted) return std::nullopt;
  if (e.kind == "prompt" && data_member(e, "nudged") == json(true)) return std::nullopt;
  std::string body = e.text.value_or("");
  if (e.kind == "detour") body += ": " + e.detail.value_or("");
  // The cut comes from first_chars rather than a byte index, and the size comparison tells whether
  // anything was lost; only then is the ellipsis added.
  auto cut = first_chars(body, kBodyChars);
  if (cut.size() < body.size()) body = std::string(cut) + "…";
  // Each event must stay on one line, because read_stream counts and pages by line.
  std::replace(body.begin(), body.end(), '\n', ' ');
  return "[" + std::to_string(e.device_seq) + "] " + e.author + " " + e.kind + ": " + body;
}

// By default it hides folded turns, the inner work of check turns and superseded pending verdicts.
// show_all lifts these three filters, but what event_line refuses stays out.
std::vector<ShownLine> shown_lines(const std::vector<EventView>& events, bool show_all,
                                   const std::unordered_set<std::string>& folded,
                                   const std::unordered_set<std::string>& checks) {
  std::vector<ShownLine> out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    if (!show_all) {
      if (e.turn && folded.contains(*e.turn)) continue;
      // A check's verdict is kept although it belongs to the check's turn, so the reader sees the
      // outcome without the steps that led to it.
      if (e.kind != "gate_result" && e.turn && checks.contains(*e.turn)) continue;
      if (superseded_pending(events, i)) continue;
    }
    // The event id travels with the text so that read_stream can find the line an around argument
    // means.
    if (auto line = event_line(e)) out.push_back({e.id, std::move(*line)});
  }
  return out;
}

ToolOutcome stream_info(Endpoint&, Engine& engine, const ToolContext& ctx) {
  auto s = engine.stream(ctx.stream);
  if (!s) return ToolOutcome::failure(s.error().text());
  const auto& sum = ctx.summary;
  auto commits = track::stream_commits(engine, ctx.stream);
  if (!commits) return ToolOutcome::failure(commits.error().text());
  json waiting = json::array();
  // Lists only requests still pending; those in any other state are left out.
  for (const auto& r : requests::list_requests(**s))
    if (r.state == "pending") waiting.push_back(json{{"from", r.author}, {"intent", r.intent}, {"text", r.text}});
  return ToolOutcome::data(json{{"branch", platform::or_null<json>(sum.branch)},
                                {"checkout", platform::or_null<json>(sum.repo)},
                                {"commits", *commits},
                                {"driven_here", sum.own},
                                {"id", sum.id},
                                {"landed", sum.landed},
                                {"note", info_note},
                                {"recent_turns", recent_turns(**s)},
                                {"target", platform::or_null<json>(sum.target)},
                                {"title", sum.title},
                                {"waiting_requests", std::move(waiting)}});
}

// Answers from the summaries in the context alone, without reading any stream, and marks the
// session's own.
ToolOutcome list_streams(Endpoint&, Engine&, const ToolContext& ctx) {
  json out = json::array();
  for (const auto& s : ctx.summaries) {
    if (!same_project(s, ctx.summary)) continue;
    out.push_back(json{{"branch", platform::or_null<json>(s.branch)},
                       {"id", s.id},
                       {"landed", s.landed},
                       {"this_stream", s.id == ctx.stream},
                       {"title", s.title},
                       {"updated_ms", s.updated_ms}});
  }
  return ToolOutcome::data(out);
}

// Gathers the events and the sets of folded and check turns first, then decides what is hidden,
// and only then cuts the window. The window therefore counts shown lines, not raw events.
ToolOutcome read_stream(Endpoint&, Engine& engine, const ToolContext& ctx) {
  auto id = stream_arg(ctx);
  if (!id) return ToolOutcome::failure(id.error());
  // Absent gives 60, and any number is brought into 1 to 400.
  std::uint64_t limit = std::clamp<std::uint64_t>(count_arg(ctx.args, "limit").value_or(kDefaultLines), 1, kMostLines);
  auto shown = shown::stream_events(engine, *id);
  if (!shown) return ToolOutcome::failure(shown.error().text());
  const auto events = shown::collect(*shown);
  auto s = engine.stream(*id);
  if (!s) return ToolOutcome::failure(s.error().text());
  std::unordered_set<std::string> folded;
  for (auto& [turn, detour] : detour::folded_map(lib::stream_detours(**s))) folded.insert(turn);
  const auto checks = check_turns(events);

  auto around = text_arg(ctx.args, "around");
  bool show_all = false;
  if (around) {
    auto at = std::find_if(events.begin(), events.end(), [&](const EventView& e) { return e.id == *around; });
    // When the wanted event lies in a folded or check turn, the filters would remove it, so they
    // are lifted for the whole reading. A gate_result in a check turn is visible anyway and does
    // not need this.
    if (at != events.end() && at->turn)
      show_all = folded.contains(*at->turn) || (at->kind != "gate_result" && checks.contains(*at->turn));
  }
  const auto lines = shown_lines(events, show_all, folded, checks);
  const std::size_t n = lines.size();
  // Without around, the window is the newest lines: with 100 lines and a limit of 60 it runs from
  // 40 up to, but not including, 100.
  std::size_t from = n > limit ? n - limit : 0, to = n;
  if (around) {
    // Searches the shown lines and not the events, so an event that exists but has no line, such
    // as a turn_end or a reverted one, also ends in this error.
    auto at = std::find_if(lines.begin(), lines.end(), [&](const ShownLine& l) { return l.event == *around; });
    if (at == lines.end()) return ToolOutcome::failure("no such event in the stream");
    const auto p = static_cast<std::size_t>(at - lines.begin());
    const auto h = static_cast<std::size_t>(limit / 2);
    // Half the limit goes on each side of the event. With h 30 and p 100 the window is 70 to 130;
    // with p 10, subtracting the smaller of the two gives 0 instead of wrapping, and min stops the
    // other end at the last line.
    from = p - std::min(p, h);
    to = std::min(n, p + h + 1);
  }
  json texts = json::array();
  for (auto i = from; i < to; ++i) texts.push_back(lines[i].text);
  // Here events is the number of lines left after filtering, and shown_from is an index into those
  // lines, so a reader can tell how much precedes the window.
  return ToolOutcome::data(json{{"events", n}, {"lines", std::move(texts)}, {"shown_from", from}, {"stream", *id}});
}

}  // namespace cv::core::mcp
