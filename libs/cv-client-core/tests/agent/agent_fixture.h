// Test fixture of the agent engine: a stream log kept in memory, a sink that
// records every report, and a real git repository in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cv/core/agent/agent_engine.h"
#include "memory_log.h"
#include "cv/git/temp_folder.h"
#include "cv/log/id.h"
#include "cv/model/payload.h"
#include "cv/model/records.h"
#include "cv/platform/process.h"

namespace cv::core::agent::testing {

inline constexpr const char* kOfflineAgent =
    "id() { printf '%s' \"$1\" | sed -n 's/^{\"id\":\\([0-9]*\\).*/\\1/p'; }\n"
    "read -r line; printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":{\"protocolVersion\":1,"
    "\"agentCapabilities\":{}}}\\n' \"$(id \"$line\")\"\n"
    "read -r line; echo '[session/create] sessionId=s1 phase=validate-cwd durationMs=1' >&2; sleep 1\n"
    "echo 'npm error code ENOTFOUND' >&2; echo 'npm error network request to "
    "https://registry.npmjs.org failed' >&2\n"
    "printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"error\":{\"code\":-32603,\"message\":\"Internal error\"}}\\n' "
    "\"$(id \"$line\")\"\n"
    "sleep 5\n";

// Starts the scripted agent as a child process.
class ChildLauncher final : public AgentLauncher {
 public:
  Result<std::optional<cv::agent::AgentCommand>, std::string> command_for(const std::string& id,
                                                                         const std::string& cwd) override {
    if (id == "broken") return err(std::string("the download failed"));
    // Answers the handshake, writes a debug record, takes a second, says on
    // its error output why it cannot go on, and refuses the session as an
    // installer without network does.
    if (id == "offline") return std::optional(cv::agent::AgentCommand{"sh", {"-c", kOfflineAgent}, {}, cwd});
#ifdef CV_FAKE_AGENT_PROGRAM
    if (id == "claude" || id == "fake")
      return std::optional(cv::agent::AgentCommand{CV_FAKE_AGENT_PROGRAM, {}, {}, cwd});
#else
    (void)cwd;
#endif
    return std::optional<cv::agent::AgentCommand>();
  }
  // The agents one can choose: those it starts, and one that cannot run.
  std::vector<cv::agent::AgentSummary> readiness() override {
    return {{"claude", "Claude", "built-in", true, std::nullopt},
            {"fake", "Scripted", "own", true, std::nullopt},
            {"broken", "Broken", "registry", false, "the download failed"},
            {"offline", "Claude Code", "built-in", true, std::nullopt}};
  }
};

inline std::string git_out(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv{"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SpawnOptions o;
  o.argv = std::move(argv);
  auto r = platform::run(std::move(o));
  if (!r) return "<git failed>";
  std::string out = r->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct EngineFixture : ::testing::Test {
  std::shared_ptr<MemoryLog> log = std::make_shared<MemoryLog>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<AgentEngine> engine;
  std::filesystem::path root;
  std::string stream = cv::id::to_text(cv::id::new_v7());

  void SetUp() override {
    root = *git::temp_folder();
    log->folder = root / "repo";
    std::filesystem::create_directories(log->folder);
    git_out(log->folder, {"init", "-q", "-b", "main"});
    git_out(log->folder, {"config", "user.email", "robin@example.com"});
    git_out(log->folder, {"config", "user.name", "Robin"});
    std::ofstream(log->folder / "README.md") << "hello\n";
    git_out(log->folder, {"add", "README.md"});
    git_out(log->folder, {"commit", "-q", "-m", "first"});
    engine = AgentEngine::create(log, sink, /*test_mode=*/true);
  }
  void TearDown() override {
    engine.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void use_child_agent() { engine = AgentEngine::create(log, sink, false, std::make_shared<ChildLauncher>()); }
};

}  // namespace cv::core::agent::testing
