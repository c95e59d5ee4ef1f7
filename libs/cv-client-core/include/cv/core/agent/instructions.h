// The standing instructions an agent gets once per session: where it works
// and the workbench's house rules, as paragraphs the callers join with one
// space. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cv::core::agent {

// What the stream list says about where a stream works.
struct StreamLocation {
  std::optional<std::string> branch;
  std::optional<std::string> target;
  std::optional<std::string> repo;
  std::string scratch_folder;  // shown when the stream has neither branch nor repository
};

// `location` is none for a stream the list does not hold; `tool_server` is
// whether the tool server's entry goes with the session.
std::vector<std::string> instructions(const std::string& stream,
                                      const std::optional<StreamLocation>& location,
                                      const std::string& agent_id, bool tool_server);
std::string join_instructions(const std::vector<std::string>& paragraphs);

}  // namespace cv::core::agent
