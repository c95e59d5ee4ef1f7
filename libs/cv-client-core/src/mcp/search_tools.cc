// The search, branch and detour tools: earlier words in the project's
// streams, newest first; the steps of a branch's work; and turns that went
// down a wrong path folded under their lesson.
#include <algorithm>
#include <chrono>

#include "cv/core/diffs/line_origin.h"
#include "cv/core/engine.h"
#include "cv/core/features/detours.h"
#include "cv/core/features/find.h"
#include "cv/core/mcp/handlers.h"
#include "cv/sync/search.h"

namespace cv::core::mcp {

using nlohmann::json;

// Picks the ids a search may look in: streams of the caller's project, narrowed to one branch if
// given. Both sides of the branch test are optional, so a stream without a branch does not match a
// named one. With streams on main, dev and none, "dev" yields one id and no branch yields all
// three.
std::vector<std::string> search_scope(const std::vector<StreamSummary>& summaries, const StreamSummary& caller,
                                      const std::optional<std::string>& branch) {
  std::vector<std::string> ids;
  for (const auto& s : summaries) {
    if (!same_project(s, caller)) continue;
    // A branch that no stream follows finds nothing, never every stream.
    if (branch && s.branch != branch) continue;
    ids.push_back(s.id);
  }
  return ids;
}

namespace {

// A hit whose stream has no summary is kept, with branch and title null and earlier_step false.
// The known test must come first in each expression, since s is then the end iterator and may not
// be read.
json hit_objects(const std::vector<find::FoundEvent>& hits, const std::vector<StreamSummary>& summaries) {
  json out = json::array();
  for (const auto& h : hits) {
    auto s = std::find_if(summaries.begin(), summaries.end(), [&](const auto& x) { return x.id == h.stream; });
    bool known = s != summaries.end();
    out.push_back(json{{"at_ms", h.at_ms},
                       {"branch", known && s->branch ? json(*s->branch) : json()},
                       {"earlier_step", known && s->earlier},
                       {"event", h.event},
                       {"kind", h.kind},
                       {"stream", h.stream},
                       {"text", h.snippet},
                       {"title", known ? json(s->title) : json()}});
  }
  return out;
}

}  // namespace

ToolOutcome search_streams(Endpoint&, Engine& engine, const ToolContext& ctx) {
  auto query = text_arg(ctx.args, "query").value_or("");
  // Tests the terms and not the raw text, so a query that yields no search terms is refused before
  // the search runs.
  if (search::terms(query).empty()) return ToolOutcome::failure("give words to look for");
  // Brings the limit into 1 to 50: absent gives 20, 0 gives 1 and 500 gives 50.
  auto limit = std::clamp<std::uint64_t>(count_arg(ctx.args, "limit").value_or(20), 1, 50);
  auto ids = search_scope(ctx.summaries, ctx.summary, text_arg(ctx.args, "branch"));
  auto hits = find::search_streams(engine, query, ids, static_cast<std::size_t>(limit));
  if (!hits) return ToolOutcome::failure(hits.error().text());
  return ToolOutcome::data(json{{"found", hit_objects(*hits, ctx.summaries)},
                                {"note",
                                 "Newest first. read_stream with the stream and around: <event> shows what surrounds "
                                 "a hit; why tells which stream made some lines of a file."}});
}

// The starting stream goes through stream_arg, which defaults to the session's own and refuses
// streams outside its project.
ToolOutcome branch_streams(Endpoint&, Engine& engine, const ToolContext& ctx) {
  auto id = stream_arg(ctx);
  if (!id) return ToolOutcome::failure(id.error());
  auto steps = provenance::branch_streams(engine, *id);
  if (!steps) return ToolOutcome::failure(steps.error().text());
  json out = json::array();
  for (const auto& d : *steps)
    out.push_back(json{{"about", d.about ? json(*d.about) : json()},
                       {"active", d.active},
                       {"id", d.id},
                       {"landed", d.landed},
                       {"title", d.title}});
  return ToolOutcome::data(out);
}

// Items that are not strings are dropped without an error: ["t1", 7] gives t1 alone. The argument
// is expected to be an array, as mark_detour checks beforehand.
std::vector<std::string> string_items(const json& array) {
  std::vector<std::string> out;
  for (const auto& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// The turns to fold come either from explicit ids or from counting back over the latest foldable
// ones. The lesson is required in both cases.
ToolOutcome mark_detour(Endpoint&, Engine& engine, const ToolContext& ctx) {
  auto lesson = text_arg(ctx.args, "lesson");
  if (!lesson) return ToolOutcome::failure("give the lesson: what was wrong and what worked");
  std::vector<std::string> turns;
  // A turn_ids list takes precedence over turns_back, even when it is empty.
  if (ctx.args.is_object() && ctx.args.contains("turn_ids") && ctx.args["turn_ids"].is_array()) {
    turns = string_items(ctx.args["turn_ids"]);
  } else {
    // Zero is raised to 1, so counting back asks for at least the latest foldable turn.
    auto back = std::max<std::uint64_t>(count_arg(ctx.args, "turns_back").value_or(1), 1);
    auto s = engine.stream(ctx.stream);
    if (!s) return ToolOutcome::failure(s.error().text());
    // Uses the same list stream_info shows, so turns_back counts only finished turns that are
    // neither undone nor already folded. The turn now under way is not counted, and the count
    // cannot reach past the turns recent_turns returns.
    auto ids = foldable_ids(recent_turns(**s));
    // With 5 foldable ids and back 2, from is 3 and the last two are taken. With back 9 it is 0
    // and all five are taken; the test keeps the unsigned subtraction from wrapping.
    auto from = ids.size() > back ? ids.size() - static_cast<std::size_t>(back) : 0;
    turns.assign(ids.begin() + static_cast<std::ptrdiff_t>(from), ids.end());
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before the epoch gives a negative count, which would become a huge number when
  // cast to unsigned, so it is taken as 0.
  auto now = ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
  auto folded = detour::fold(engine, ctx.stream, std::nullopt, turns, *lesson, "agent", now);
  if (!folded) return ToolOutcome::failure(folded.error());
  return ToolOutcome::data(json{{"folded", folded->turns},
                                {"lesson", folded->lesson},
                                {"note", "The turns stay in the stream, folded under the lesson; the author can unfold them."}});
}

}  // namespace cv::core::mcp
