// Scenarios that reach outside the messages: a background command, a clone,
// a turn that never ends, an agent that stops. Their children get this
// process's own standard streams and environment, as an agent's commands do.
#include <chrono>
#include <memory>
#include <thread>

#include "cv/agent/fake/scenarios.h"

namespace cv::agent::fake {

namespace {
platform::SpawnOptions child_options(const FakeAgent& agent, std::vector<std::string> argv) {
  platform::SpawnOptions options;
  options.argv = std::move(argv);
  options.cwd = agent.cwd.string();
  options.in = platform::Stdio::Inherit;
  options.out = platform::Stdio::Inherit;
  options.err = platform::Stdio::Inherit;
  return options;
}
}  // namespace

void reap_child(platform::Child child) { child.wait(); }

bool start_shell(const FakeAgent& agent, const std::string& command) {
  auto started = platform::spawn(child_options(agent, {"sh", "-c", command}));
  if (!started) return false;
  auto child = std::make_shared<platform::Child>(std::move(started).value());
  try {
    spawn_detached([child] { reap_child(std::move(*child)); });
  } catch (const Fatal&) {
    // A Child kills its process when released; the command was started and
    // must run on even though nobody will wait for it.
    static_cast<void>(new platform::Child(std::move(*child)));
    throw;
  }
  return true;
}

StopReason background(FakeAgent& agent, const std::string& session_id, Words& words) {
  if (start_shell(agent, words.after_first())) {
    say_now(agent, session_id, "running in the background");
  } else {
    say_now(agent, session_id, "could not start it");
  }
  return "end_turn";
}

StopReason clone(FakeAgent& agent, const std::string& session_id, Words& words) {
  std::string source = words.take().value_or("");
  std::string target = words.take().value_or("checkout");
  // "--" keeps a source beginning with "-" from being read as an option.
  auto started = platform::spawn(child_options(agent, {"git", "clone", "-q", "--", source, target}));
  bool cloned = started && started->wait().success();
  say_now(agent, session_id, cloned ? "cloned" : "clone failed");
  return "end_turn";
}

StopReason hang(FakeAgent& agent, const std::string& session_id, Words&) {
  say_now(agent, session_id, "almost done");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(3600));
}

StopReason crash(FakeAgent&, const std::string&, Words&) { return std::nullopt; }

}  // namespace cv::agent::fake
