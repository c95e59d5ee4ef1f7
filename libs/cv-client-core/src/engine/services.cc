/*
 * Holds default bodies for the services the engine calls. Some forward to the folds that do the
 * work; others give a fixed answer, such as no rendering or a refusal. Removal is the one that
 * changes state, and it keeps the store, the streams in memory and the summary memo in step.
 */
#include "cv/core/services.h"

#include "cv/core/features/branch_steps.h"
#include "cv/core/engine.h"
#include "cv/core/id_text.h"
#include "cv/core/landing/waits.h"
#include "cv/core/review/status.h"
#include "cv/core/tracking/branch_following.h"
#include "cv/core/tracking/commit_fates.h"
#include "cv/log/id.h"
#include "decode_held.h"

namespace cv::core {

// With no rendering, the engine's view of an event keeps its text empty but still gets its id,
// kind, author and times.
std::optional<Rendered> Renderer::render(const model::Kind&, model::ByteView) const { return std::nullopt; }

std::optional<std::string> Tracking::stream_branch(const log::Stream& stream) const {
  return track::stream_branch(stream);
}

bool Tracking::landed(const log::Stream& stream) const { return track::landed(stream); }

std::optional<std::uint64_t> Tracking::landed_ms(const log::Stream& stream) const { return track::landed_ms(stream); }

std::vector<Wait> Waits::stream_waits(const log::Stream& stream, bool own, bool landed,
                                      const std::optional<std::string>& review) const {
  return waits::stream_waits(stream, own, landed, review);
}

std::optional<std::string> Reviews::review_word(const log::Stream& stream, std::string_view author,
                                               const review::HandleHistory& handles) const {
  return review::summary_state(review::summary(stream, handles), author);
}

void StepChains::chain(std::vector<StreamSummary>& summaries) const { branch_steps::chain(summaries); }

Result<FolderProject, CoreError> Projects::project_of(std::string_view folder) const {
  return err(CoreError::refused(fmt::format("cannot tell which project {} belongs to in this build", folder)));
}

// The lookup is there for its error: a stream that can't be found fails, and one that is found
// answers false.
Result<bool, CoreError> Removal::on_server(Engine& engine, std::string_view stream) {
  CV_TRY(engine.stream(stream));
  return false;
}

Result<void, CoreError> Removal::forget_stream(Engine& engine, std::string_view stream) {
  CV_TRY_ASSIGN(const auto* s, engine.stream(stream));
  // Copied out before the erase below, after which s must not be used.
  const auto id = s->id();
  // The store goes first: if it fails, the stream and its memo entry stay in memory.
  CV_TRY(engine.store.forget_stream(id));
  engine.streams.erase(id);
  engine.summary_memo.entries.erase(id);
  return Ok{};
}

}  // namespace cv::core
