#include <string>
#include <vector>

#include "cv/core/projects/projects.h"

namespace cv::core::projects {

Result<void, CoreError> restore(Engine& engine, std::uint64_t now_ms) {
  std::vector<std::pair<std::string, std::string>> unlinked;  // stream, repo
  for (const auto& [id, stream] : engine.streams) {
    auto meta = lib::latest_meta(stream);
    if (meta && meta->repo && !meta->project) unlinked.emplace_back(id.to_text(), std::move(*meta->repo));
  }
  for (auto& [id, repo] : unlinked) {
    auto project = engine.services.projects->project_of(repo);
    if (!project) continue;
    CV_TRY(remember_checkout(engine, *project, now_ms));
    CV_TRY_ASSIGN(auto meta, engine.stream_meta(id));
    meta.project = project->project_id;
    CV_TRY(engine.record_stream_meta(id, std::move(meta), now_ms));
  }
  return Ok{};
}

}  // namespace cv::core::projects
