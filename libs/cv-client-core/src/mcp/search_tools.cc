// search_streams: earlier words in the project's streams, newest first.
#include <algorithm>

#include "cv/core/engine.h"
#include "cv/core/features/find.h"
#include "cv/core/mcp/handlers.h"
#include "cv/sync/search.h"

namespace cv::core::mcp {

using nlohmann::json;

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
  if (search::terms(query).empty()) return ToolOutcome::failure("give words to look for");
  auto limit = std::clamp<std::uint64_t>(count_arg(ctx.args, "limit").value_or(20), 1, 50);
  auto ids = search_scope(ctx.summaries, ctx.summary, text_arg(ctx.args, "branch"));
  auto hits = find::search_streams(engine, query, ids, static_cast<std::size_t>(limit));
  if (!hits) return ToolOutcome::failure(hits.error().text());
  return ToolOutcome::data(json{{"found", hit_objects(*hits, ctx.summaries)},
                                {"note",
                                 "Newest first. read_stream with the stream and around: <event> shows what surrounds "
                                 "a hit; why tells which stream made some lines of a file."}});
}

}  // namespace cv::core::mcp
