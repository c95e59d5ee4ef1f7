/*
 * Reads a stream's context for one agent session under the engine lock, hands failures back as
 * plain text and moves the result into the agent's own type.
 */
#include "cv/core/agent/engine_context.h"

#include "cv/core/engine.h"
#include "cv/core/features/stream_context.h"

namespace cv::core::agent {

Result<StreamContext, std::string> EngineContext::stream_context(const std::string& stream,
                                                                 const std::string& session_id) {
  auto g = lock_named(*lock_);
  auto c = context::stream_context(*engine_, stream, session_id);
  if (!c) return err(c.error().text());
  return StreamContext{std::move(c->text), std::move(c->through), c->since};
}

}  // namespace cv::core::agent
