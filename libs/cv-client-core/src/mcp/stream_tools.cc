// The tools that read the record of work: this stream, the project's
// streams, and a stream's history one line per event.
#include "cv/core/engine.h"
#include "cv/core/mcp/handlers.h"

namespace cv::core::mcp {

using nlohmann::json;

bool same_project(const StreamSummary& a, const StreamSummary& b) { return a.project == b.project; }

ToolOutcome list_streams(Endpoint&, Engine&, const ToolContext& ctx) {
  json out = json::array();
  for (const auto& s : ctx.summaries) {
    if (!same_project(s, ctx.summary)) continue;
    out.push_back(json{{"branch", s.branch ? json(*s.branch) : json()},
                       {"id", s.id},
                       {"landed", s.landed},
                       {"this_stream", s.id == ctx.stream},
                       {"title", s.title},
                       {"updated_ms", s.updated_ms}});
  }
  return ToolOutcome::data(out);
}

}  // namespace cv::core::mcp
