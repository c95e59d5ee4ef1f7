/*
 * Creates a stream, tied to a project when a folder is given, by sealing its first meta event and
 * adding it to the engine's map.
 */
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/projects/projects.h"
#include "cv/log/id.h"

namespace cv::core {

Result<StreamSummary, CoreError> Engine::create_stream(std::string_view title, std::optional<std::string_view> folder,
                                                       std::uint64_t now_ms) {
  // A missing folder and one of only white space are treated alike: the stream gets no project.
  std::string_view trimmed = folder ? trim_white_space(*folder) : std::string_view{};
  if (trimmed.empty()) return insert_stream(title, std::nullopt, std::nullopt, std::nullopt, now_ms);
  // If the project cannot be resolved or its checkout remembered, no stream is made.
  CV_TRY_ASSIGN(auto project, services.projects->project_of(trimmed));
  CV_TRY(projects::remember_checkout(*this, project, now_ms));
  return insert_stream(title, std::move(project.top_level), std::move(project.project_id), std::move(project.remote),
                       now_ms);
}

Result<StreamSummary, CoreError> Engine::insert_stream(std::string_view title, std::optional<std::string> repo,
                                                       std::optional<std::string> project,
                                                       std::optional<std::string> remote, std::uint64_t now_ms) {
  const auto id = model::StreamId::from_bytes(id::new_v7());
  log::Stream fresh(id);
  model::StreamMeta meta;
  meta.title = std::string(trim_white_space(title));
  meta.repo = std::move(repo);
  meta.project = std::move(project);
  // Stays empty when no account is signed in.
  meta.owner = account;
  meta.remote = std::move(remote);
  const auto txn = id::new_txn();
  // Sealed into the local stream first, so a failure leaves the map unchanged.
  CV_TRY(seal_meta(author, fresh, meta, txn, now_ms));
  auto [it, inserted] = streams.insert_or_assign(id, std::move(fresh));
  return summarize_stream(it->second);
}

}  // namespace cv::core
