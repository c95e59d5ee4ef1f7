/*
 * Tries the explicit command form first, then the catalog in the data folder, or the built-in
 * agents alone when there is no data folder.
 */
#include "choose.h"

#include "cv/agent/builtin.h"
#include "cv/agent/catalog/catalog.h"
#include "cv/core/relay/files.h"

namespace cv::bridge {

Choice choose_agent(const std::vector<std::string>& args, const std::string& cwd) {
  if (args.size() >= 2 && args[0] == "--")
    return cv::agent::AgentCommand{args[1], std::vector<std::string>(args.begin() + 2, args.end()), {}, cwd};
  const std::string word = args.empty() ? "claude" : args[0];
  auto dir = core::relay::data_dir();
  if (!dir) {
    if (auto builtin = cv::agent::client::builtin_launch(word, cwd)) return *builtin;
    return UnknownAgent{};
  }
  auto launch = cv::agent::catalog::launch_for(*dir, word, cwd);
  if (!launch) return SetupFailure{launch.error()};
  // The outer result holds a setup error; the inner optional is empty for a word the catalog
  // doesn't know.
  if (!*launch) return UnknownAgent{};
  return **launch;
}

}  // namespace cv::bridge
