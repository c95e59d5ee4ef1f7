// A permission request of the agent, as the user is asked it: the request's
// id (the answer names it), the turn, the tool call with its kind and plan,
// and the options in the agent's order. The agent engine makes it and the
// program's interface shows it; a program built without the engine knows
// the type all the same. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cv::model {

struct PermissionOption {
  std::string option_id;
  std::string name;
  std::string kind;
};

struct PermissionView {
  std::string id;
  std::string stream;
  std::string turn;
  std::string call_id;
  std::string title;
  std::optional<std::string> tool_kind;
  std::vector<PermissionOption> options;
  std::optional<std::string> plan;
};

}  // namespace cv::model
