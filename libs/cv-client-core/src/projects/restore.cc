#include <string>
#include <utility>
#include <vector>

#include "cv/core/projects/projects.h"
#include "cv/model/stream_records.h"

namespace cv::core::projects {
namespace {

// The stream's newest StreamMeta whose payload is held and decodes.
std::optional<model::StreamMeta> newest_meta(const log::Stream& stream) {
  const model::Kind kind = model::KnownKind::StreamMeta;
  for (std::size_t n = stream.count_of_kind(kind); n > 0; --n) {
    const model::Event* e = stream.nth_of_kind(kind, n - 1);
    if (!e) continue;
    const auto* payload = stream.payload(e->header().payload_hash);
    if (!payload) continue;
    auto meta = model::event::decode_payload<model::StreamMeta>(*payload);
    if (meta) return std::move(meta).value();
  }
  return std::nullopt;
}

}  // namespace

Result<void, CoreError> restore(Engine& engine, std::uint64_t now_ms) {
  std::vector<std::pair<std::string, model::StreamMeta>> unlinked;
  for (const auto& [id, stream] : engine.streams) {
    auto meta = newest_meta(stream);
    if (meta && meta->repo && !meta->project) unlinked.emplace_back(id.to_text(), std::move(*meta));
  }
  for (auto& [id, meta] : unlinked) {
    auto project = engine.services.projects->project_of(*meta.repo);
    if (!project) continue;
    std::optional<std::string_view> remote;
    if (project->remote) remote = *project->remote;
    CV_TRY(engine.store.remember_workspace(project->project_id, project->name, remote, project->top_level,
                                           static_cast<std::int64_t>(now_ms)));
    meta.project = project->project_id;
    CV_TRY(engine.set_meta(id, meta, model::TxnId::new_v7(), now_ms));
  }
  return Ok{};
}

}  // namespace cv::core::projects
