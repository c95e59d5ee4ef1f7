// The stream context the agent engine gives an agent before a turn, read
// from the shared Engine under its "engine lock".
#pragma once

#include <memory>

#include "cv/core/agent/named_mutex.h"
#include "cv/core/agent/ports.h"

namespace cv::core {
class Engine;
}

namespace cv::core::agent {

class EngineContext final : public ContextSource {
 public:
  EngineContext(std::shared_ptr<Engine> engine, std::shared_ptr<NamedMutex> lock)
      : engine_(std::move(engine)), lock_(std::move(lock)) {}
  Result<StreamContext, std::string> stream_context(const std::string& stream, const std::string& session_id) override;

 private:
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<NamedMutex> lock_;
};

}  // namespace cv::core::agent
