/*
 * Reads and writes the meta of one stream: the read folds the stream's records with the handle
 * history of the store, and the write goes through set_meta and hands back a summary.
 */
#include "cv/core/engine.h"
#include "cv/core/review/handles.h"
#include "cv/log/id.h"

namespace cv::core {

Result<model::StreamMeta, CoreError> Engine::stream_meta(std::string_view stream) const {
  CV_TRY_ASSIGN(const auto* s, this->stream(stream));
  // Unreadable holders read as none: the creating device's word stands.
  auto handles = review::handle_history(store);
  return lib::latest_meta(*s, handles.ok() ? std::move(handles).value() : review::HandleHistory{})
      .value_or(model::StreamMeta{});
}

Result<StreamSummary, CoreError> Engine::record_stream_meta(std::string_view stream, model::StreamMeta meta,
                                                            std::uint64_t now_ms) {
  CV_TRY(set_meta(stream, meta, id::new_txn(), now_ms));
  // Looked up after set_meta, so the summary is built from the stream as it stands after the
  // write.
  CV_TRY_ASSIGN(const auto* s, this->stream(stream));
  return summarize_stream(*s);
}

}  // namespace cv::core
