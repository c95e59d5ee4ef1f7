// The least form of the turn records and detours the agent engine reads:
// folds of Detour events, the stream's turns with their marks, the fold with
// its refusals, and the turn lines of the detour prompts.
#include "cv/core/agent/detours.h"

#include "payload_of.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_set>

#include "cv/core/engine.h"
#include "cv/core/features/detours.h"
#include "cv/log/id.h"
#include "cv/model/agent_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/turn_records.h"

namespace cv::core::agent {

using model::KnownKind;

namespace {

}  // namespace

// Gives the prompt line for one rendered event, or nullopt when the event should leave no trace.
// The kind is compared as text, and a kind without a branch here falls through to nullopt at the
// end. Each length limit belongs to one kind, so a long prompt may keep ten times as much as a
// tool call.
std::optional<std::string> turn_line(const EventView& event) {
  const std::string text = event.text.value_or("");
  // Absent data, or data that is not an object, becomes an empty object, so the lookups below find
  // nothing instead of throwing on a wrong type.
  const nlohmann::json data = event.data && event.data->is_object() ? *event.data : nlohmann::json::object();
  if (event.kind == "prompt") {
    if (data.value("nudged", false) == true) return std::nullopt;
    return "Asked: " + detour::cut_chars(text, 2000);
  }
  if (event.kind == "turn_end") {
    auto e = data.find("error");
    // Only an end with an error text gives a line; a turn that ended normally is passed over.
    if (e == data.end() || !e->is_string()) return std::nullopt;
    return "Stopped: " + e->get<std::string>();
  }
  if (event.kind == "tool_call") {
    if (text.starts_with("Preparing")) return std::nullopt;
    return "Ran: " + detour::cut_chars(text, 200);
  }
  if (event.kind == "tool_result") {
    auto st = data.find("status");
    if (st == data.end() || !st->is_string() || *st != "failed") return std::nullopt;
    // The detail wins over the text whenever it is present, even when it is empty.
    return "Failed: " + detour::cut_chars(event.detail ? *event.detail : text, 600);
  }
  if (event.kind == "agent_message") return "Agent: " + detour::cut_chars(text, 1500);
  return std::nullopt;
}

// Walks back from the newest turn and lets the first finished, unreverted one decide. With turns
// A, B, C where C still runs, a detour of A and B gives true, since B is the last that counts; a
// detour of A alone gives false.
bool ends_stream(const std::vector<TurnRecord>& turns, const DetourRecord& detour) {
  // back() below needs at least one turn.
  if (detour.turns.empty()) return false;
  for (auto it = turns.rbegin(); it != turns.rend(); ++it)
    if (it->finished && !it->reverted) return it->turn_id == detour.turns.back();
  return false;
}

Result<std::vector<TurnRecord>, std::string> EngineDetours::turns(const std::string& stream) {
  auto g = lock_named(*lock_);
  auto s = engine_->stream(stream);
  if (!s) return err(s.error().text());
  return lib::stream_turns(**s);
}

Result<std::vector<DetourRecord>, std::string> EngineDetours::detours(const std::string& stream) {
  auto g = lock_named(*lock_);
  auto s = engine_->stream(stream);
  if (!s) return err(s.error().text());
  return lib::stream_detours(**s);
}

Result<std::string, std::string> EngineDetours::shown_turns(const std::string& stream,
                                                            const std::vector<std::string>& turns) {
  auto g = lock_named(*lock_);
  auto s = engine_->stream(stream);
  if (!s) return err(s.error().text());
  // A set makes repeated ids harmless and each lookup cheap. The output follows the order of the
  // events, not that of the ids asked for.
  const std::set<std::string> wanted(turns.begin(), turns.end());
  // These are the kinds turn_line has a branch for. A kind added there must be added here too, or
  // its events never reach it.
  static const std::array<model::Kind, 5> kinds{KnownKind::Prompt, KnownKind::TurnEnd, KnownKind::ToolCall,
                                                KnownKind::ToolResult, KnownKind::AgentMessage};
  std::string out;
  for (const auto* e : (*s)->of_kinds(kinds)) {
    EventView view = engine_->render(**s, *e);
    if (view.reverted || view.withheld || !view.turn || !wanted.count(*view.turn)) continue;
    auto line = turn_line(view);
    if (!line) continue;
    out += *line;
    out += '\n';
    // Checked after the line is added, so lines stay whole and the result may pass the limit: at
    // 39,990 bytes a 100-byte line is still added, then the loop stops.
    if (out.size() > 40000) break;
  }
  return out;
}

namespace {

Result<DetourRecord, std::string> live_detour(const log::Stream& s, const std::string& detour) {
  for (auto& d : lib::stream_detours(s))
    if (d.detour_id == detour) return std::move(d);
  return err(std::string("no such detour"));
}

}  // namespace

Result<DetourRecord, std::string> EngineDetours::fold(const std::string& stream, const std::vector<std::string>& ids,
                                                      const std::string& lesson, const std::string& by,
                                                      std::uint64_t now_ms,
                                                      const std::optional<std::string>& detour_id) {
  auto g = lock_named(*lock_);
  return detour::fold(*engine_, stream, detour_id, ids, lesson, by, now_ms);
}

Result<void, std::string> EngineDetours::relabel(const std::string& stream, const std::string& detour,
                                                 const std::string& lesson, std::uint64_t now_ms) {
  auto g = lock_named(*lock_);
  auto s = engine_->stream(stream);
  if (!s) return err(s.error().text());
  CV_TRY_ASSIGN(auto found, live_detour(**s, detour));
  if (found.from_check) return err(std::string("a check's earlier looks keep Corvane's line"));
  // A relabel is a second fold under the same id with the same turns; only the lesson is new, and
  // the author is the engine's own.
  CV_TRY(detour::fold(*engine_, stream, found.detour_id, found.turns, lesson, engine_->author, now_ms));
  return {};
}

Result<void, std::string> EngineDetours::unfold(const std::string& stream, const std::string& detour,
                                                std::uint64_t now_ms) {
  auto g = lock_named(*lock_);
  auto s = engine_->stream(stream);
  if (!s) return err(s.error().text());
  // Unfolding seals its event directly instead of going through detour::fold, so its refusals are
  // made here, before anything is written.
  if (!lib::authored_by(**s, engine_->store, engine_->account))
    return err(std::string("only the stream's author unfolds its turns"));
  CV_TRY_ASSIGN(auto found, live_detour(**s, detour));
  if (found.from_check) return err(std::string("a check's earlier looks stay folded under its verdict"));
  // The id alone says what is unfolded, so the turns and the texts stay empty.
  model::Detour payload{found.detour_id, "unfold", {}, "", ""};
  auto sealed = engine_->seal(stream, payload, cv::id::new_txn(), now_ms);
  if (!sealed) return err(sealed.error().text());
  return {};
}

}  // namespace cv::core::agent
