// corvane-acp: the agent another editor starts. It starts the real agent,
// relays every message between the two, adds the workbench's tool server
// and context to sessions and prompts, and reports each step to the
// desktop program (or, while that is away, to the spool).
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "choose.h"
#include "cv/core/relay/files.h"
#include "cv/core/relay/link.h"
#include "cv/core/relay/observer.h"
#include "pump.h"

namespace cv::bridge {
namespace {

constexpr const char* kUsage =
    "usage: corvane-acp [claude | codex | gemini | <added agent>] | corvane-acp -- <command> [args\u2026]\n";

void say(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

[[noreturn]] void main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) cwd.clear();
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stderr);
    std::fflush(stderr);
    std::_Exit(0);
  }
  Choice choice = choose_agent(args, cwd);
  const std::string word = args.empty() ? "claude" : args[0];
  if (std::holds_alternative<UnknownAgent>(choice)) {
    say("corvane-acp: unknown agent " + word + "; use claude, codex, gemini, an agent added in the app, or -- <command>");
    std::_Exit(2);
  }
  if (auto* failed = std::get_if<SetupFailure>(&choice)) {
    say("corvane-acp: " + word + " cannot be set up: " + failed->reason);
    std::_Exit(1);
  }
  const auto& command = std::get<cv::agent::AgentCommand>(choice);

  // Both live until the process ends: the editor's pump may still use them.
  auto* channel = new core::relay::ReportChannel();
  std::thread reporter;
  try {
    reporter = std::thread([channel] { core::relay::report_loop(*channel); });
  } catch (const std::system_error& e) {
    say("corvane-acp: " + e.code().message());
    std::_Exit(1);
  }
  auto* relay = new core::relay::Relay([channel](core::relay::Observation o) { channel->send(std::move(o)); });
  if (auto dir = core::relay::data_dir()) relay->attach_link(core::relay::BridgeLink::open(*dir));

  int code = 1;
  bool editor_gone = false;
  auto ran = run(command, *relay, 0, 1, &editor_gone);
  if (ran) {
    code = *ran;
    // A turn the editor left is not the agent's failure.
    relay->end_open_turns(editor_gone ? "the editor went away before the agent answered"
                                      : "the agent ended before answering");
  } else {
    say("corvane-acp: cannot start the agent: " + ran.error());
  }
  channel->stop();
  reporter.join();
  std::fflush(stdout);
  std::_Exit(code);
}

}  // namespace cv::bridge

int main(int argc, char** argv) { cv::bridge::main(argc, argv); }
