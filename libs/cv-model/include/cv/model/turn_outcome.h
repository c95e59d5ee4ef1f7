// How an agent's turn ended, as the interface hears it ("turn-finished"):
// the stream and turn, the agent's stop reason or the error that ended it,
// how many files it changed and the files left out of its snapshot. The
// agent engine makes it and the program's interface shows it; a program
// built without the engine knows the type all the same. Plain values; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cv::model {

struct TurnOutcome {
  std::string stream;
  std::string turn;
  std::optional<std::string> stop_reason;
  std::optional<std::string> error;
  std::uint64_t changed_files = 0;
  std::vector<std::string> skipped;
};

}  // namespace cv::model
