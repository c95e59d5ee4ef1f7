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

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "cv/core/engine.h"
#include "cv/log/id.h"
#include "cv/model/agent_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/turn_records.h"

namespace cv::core::agent {

using model::KnownKind;

namespace {

// The text cut to `limit` characters, with "…" when it was longer.
std::string cut_chars(const std::string& text, std::size_t limit) {
  std::int32_t at = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  std::size_t count = 0;
  while (at < n) {
    if (count == limit) return text.substr(0, static_cast<std::size_t>(at)) + "\u2026";
    U8_FWD_1(reinterpret_cast<const std::uint8_t*>(text.data()), at, n);
    ++count;
  }
  return text;
}

// The pieces between runs of white space, joined with single spaces.
std::string one_line(const std::string& text) {
  std::string out;
  bool gap = false;
  std::int32_t at = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (at < n) {
    std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
  }
  return out;
}

}  // namespace

std::optional<std::string> turn_line(const EventView& event) {
  const std::string text = event.text.value_or("");
  const nlohmann::json data = event.data && event.data->is_object() ? *event.data : nlohmann::json::object();
  if (event.kind == "prompt") {
    if (data.value("nudged", false) == true) return std::nullopt;
    return "Asked: " + cut_chars(text, 2000);
  }
  if (event.kind == "turn_end") {
    auto e = data.find("error");
    if (e == data.end() || !e->is_string()) return std::nullopt;
    return "Stopped: " + e->get<std::string>();
  }
  if (event.kind == "tool_call") {
    if (text.starts_with("Preparing")) return std::nullopt;
    return "Ran: " + cut_chars(text, 200);
  }
  if (event.kind == "tool_result") {
    auto st = data.find("status");
    if (st == data.end() || !st->is_string() || *st != "failed") return std::nullopt;
    return "Failed: " + cut_chars(event.detail ? *event.detail : text, 600);
  }
  if (event.kind == "agent_message") return "Agent: " + cut_chars(text, 1500);
  return std::nullopt;
}

bool ends_stream(const std::vector<TurnRecord>& turns, const DetourRecord& detour) {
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
  const std::set<std::string> wanted(turns.begin(), turns.end());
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
    if (out.size() > 40000) break;
  }
  return out;
}

namespace {

Result<DetourRecord, std::string> fold_locked(Engine& engine, const std::string& stream,
                                              const std::optional<std::string>& detour_id,
                                              const std::vector<std::string>& ids, const std::string& lesson,
                                              const std::string& by, std::uint64_t now_ms) {
  auto s = engine.stream(stream);
  if (!s) return err(s.error().text());
  if (!lib::authored_by(**s, engine.store.device(), engine.account))
    return err(std::string("only the stream's author folds its turns"));
  // At most 400 characters: a longer line keeps 399 and "…".
  const std::string whole = one_line(lesson);
  const std::string line = cut_chars(whole, 400) == whole ? whole : cut_chars(whole, 399);
  if (line.empty())
    return err(std::string("say in a line what the turns showed, such as what was wrong and what fixed it"));
  if (ids.empty()) return err(std::string("name the turns to fold"));
  const auto detours = lib::stream_detours(**s);
  std::set<std::string> folded;
  std::set<std::string> own;
  for (const auto& d : detours) {
    for (const auto& t : d.turns) folded.insert(t);
    if (detour_id && d.detour_id == *detour_id) own.insert(d.turns.begin(), d.turns.end());
  }
  std::vector<TurnRecord> candidates;
  for (auto& t : lib::stream_turns(**s)) {
    // A detour folded again may take back its own turns.
    if (own.contains(t.turn_id) || (!t.check && !t.reverted && !folded.count(t.turn_id)))
      candidates.push_back(std::move(t));
  }
  std::size_t low = SIZE_MAX, high = 0;
  for (const auto& id : ids) {
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const TurnRecord& t) { return t.turn_id == id; });
    if (it == candidates.end())
      return err("turn " + id + " cannot be folded: it is under way, undone, a check's, or in a detour already");
    auto i = static_cast<std::size_t>(it - candidates.begin());
    low = std::min(low, i);
    high = std::max(high, i);
  }
  if (high - low + 1 != ids.size()) return err(std::string("a detour is turns that came one after another"));
  DetourRecord record;
  for (std::size_t i = low; i <= high; ++i) {
    if (!candidates[i].finished) return err(std::string("the turn under way cannot be folded"));
    record.turns.push_back(candidates[i].turn_id);
  }
  record.detour_id = detour_id ? *detour_id : cv::id::to_text(cv::id::new_v7());
  record.lesson = line;
  record.by = by;
  record.at_ms = now_ms;
  model::Detour payload{record.detour_id, "fold", record.turns, record.lesson, record.by};
  auto sealed = engine.seal(stream, payload, model::TxnId{cv::id::new_v7()}, now_ms);
  if (!sealed) return err(sealed.error().text());
  return record;
}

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
  return fold_locked(*engine_, stream, detour_id, ids, lesson, by, now_ms);
}

Result<void, std::string> EngineDetours::relabel(const std::string& stream, const std::string& detour,
                                                 const std::string& lesson, std::uint64_t now_ms) {
  auto g = lock_named(*lock_);
  auto s = engine_->stream(stream);
  if (!s) return err(s.error().text());
  CV_TRY_ASSIGN(auto found, live_detour(**s, detour));
  if (found.from_check) return err(std::string("a check's earlier looks keep Corvane's line"));
  CV_TRY(fold_locked(*engine_, stream, found.detour_id, found.turns, lesson, engine_->author, now_ms));
  return {};
}

Result<void, std::string> EngineDetours::unfold(const std::string& stream, const std::string& detour,
                                                std::uint64_t now_ms) {
  auto g = lock_named(*lock_);
  auto s = engine_->stream(stream);
  if (!s) return err(s.error().text());
  if (!lib::authored_by(**s, engine_->store.device(), engine_->account))
    return err(std::string("only the stream's author unfolds its turns"));
  CV_TRY_ASSIGN(auto found, live_detour(**s, detour));
  if (found.from_check) return err(std::string("a check's earlier looks stay folded under its verdict"));
  model::Detour payload{found.detour_id, "unfold", {}, "", ""};
  auto sealed = engine_->seal(stream, payload, model::TxnId{cv::id::new_v7()}, now_ms);
  if (!sealed) return err(sealed.error().text());
  return {};
}

}  // namespace cv::core::agent
