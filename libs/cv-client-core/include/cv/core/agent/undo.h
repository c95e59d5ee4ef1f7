// What undoing a stream's last finished turn did: the paths put back as they
// were before the turn, and those left alone because they changed since (or
// because the turn's start snapshot cannot be read). Returned by
// AgentEngine::undo_turn to the undo_turn command. Plain value type.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cv::core::agent {

struct TurnUndone {
  std::string turn;
  std::vector<std::string> restored;
  std::vector<std::string> kept;
  // Keys in the order turn, restored, kept.
  nlohmann::ordered_json to_json() const;
  bool operator==(const TurnUndone&) const = default;
};

}  // namespace cv::core::agent
