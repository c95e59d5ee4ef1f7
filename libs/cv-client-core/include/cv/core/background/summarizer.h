// Summarizer: a separate agent session that answers one-off questions (turn
// summaries, explanations of a change, lessons, handoffs, pitfalls) one at a
// time within a time limit. It runs in a private folder of its own (made
// with mkdtemp, mode 0700), has no file access and refuses permissions.
// The agent engine owns its summarizers; ask() may be called from any
// thread and serialises questions under the "summarizer lock".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/agent/client.h"
#include "cv/agent/error.h"
#include "cv/agent/handler.h"
#include "cv/platform/result.h"

namespace cv::core::summarizer {

inline constexpr std::chrono::seconds kQuestionLimit{120};
inline constexpr std::uint32_t kQuestionsPerClient = 25;

// The question's kind decides the model: a small one for a turn summary, one
// size below the asker's for an explanation, the current one otherwise.
enum class Kind : std::uint8_t { TurnSummary = 0, Explanation = 1, Writing = 2 };

struct Answer {
  std::string text;  // as the agent sent it, not trimmed
  std::optional<std::string> model;  // the name of the model choice in force
};

// Why a question got no answer; text() is the sentence the user sees.
struct SummarizerError {
  std::optional<cv::agent::AgentError> agent;  // the agent client's failure
  std::string message;                     // otherwise: the folder or the time limit
  // The agent failed before its session was open, with its error output
  // (oldest line first) when the client was still there to give it.
  bool starting = false;
  std::vector<std::string> output;
  std::string text() const { return agent ? agent->text() : message; }
};

// The client callbacks: keeps the agent's message text, refuses files and
// permissions. Thread-safe ("reply lock").
class SummarizerHandler : public cv::agent::ClientHandler {
 public:
  void on_update(const std::string& session_id, cv::agent::SessionUpdate update) override;
  Result<std::string, std::string> read_text_file(const cv::agent::ReadTextFile& request) override;
  Result<void, std::string> write_text_file(const cv::agent::WriteTextFile& request) override;
  std::optional<std::string> request_permission(const cv::agent::PermissionRequest& request) override;
  void clear_reply();
  std::string take_reply();

 private:
  std::mutex reply_lock_;  // "reply lock"
  std::string reply_;
};

// Starts the summarizer's agent in `folder` with `handler`.
using AgentStarter = std::function<Result<std::shared_ptr<cv::agent::AgentClient>, cv::agent::AgentError>(
    std::shared_ptr<cv::agent::ClientHandler> handler, const std::string& folder)>;

// The built-in Claude agent, or the scripted test agent when `fake` is set.
AgentStarter default_starter(bool fake);

// The temporary folder the summarizers' folders are made in: the system's
// (TMPDIR), else /tmp.
std::filesystem::path temp_folder();

// Removes the summarizers' folders that a program of this user left in
// `temp` when it did not end through its destructors (a crash, a kill): a
// folder is in use while its program holds the lock of its ".in-use" file,
// and one without that file is left alone for its first minute. What cannot
// be removed stays. Any thread.
void remove_stale_folders(const std::filesystem::path& temp);

// 0 small, 1 middle, 2 large, by the words of a model's text.
std::uint8_t model_tier(std::string_view name);

class Summarizer {
 public:
  Summarizer(std::chrono::milliseconds limit, AgentStarter starter);
  ~Summarizer();  // ends the agent and removes the private folder
  Summarizer(const Summarizer&) = delete;
  Summarizer& operator=(const Summarizer&) = delete;

  // Asks one question; `wanted` is the asker's model size for an
  // explanation (the answer comes one size below, small staying small).
  Result<Answer, SummarizerError> ask(std::string_view question, Kind kind, std::uint8_t wanted);

  // The private working folder, once the first question made it.
  std::optional<std::string> folder() const;

 private:
  struct Held {
    std::shared_ptr<cv::agent::AgentClient> client;
    std::string session;
    std::vector<cv::agent::ConfigOption> options;
  };
  Result<void, SummarizerError> start_client();
  std::optional<std::string> choose_options(Kind kind, std::uint8_t wanted);

  std::chrono::milliseconds limit_;
  AgentStarter starter_;
  std::shared_ptr<SummarizerHandler> handler_ = std::make_shared<SummarizerHandler>();
  mutable std::mutex lock_;  // "summarizer lock"
  std::optional<Held> held_;
  std::uint32_t asked_ = 0;
  std::optional<std::string> folder_;
  int in_use_fd_ = -1;  // holds the folder's ".in-use" lock
};

}  // namespace cv::core::summarizer
