// The scripted agent's scenarios, picked by a prompt's first word, with the
// update builders, content-block readers and thread bodies they share. Each
// scenario runs on the agent thread, sends through the agent's shared output
// and returns the turn's stop reason, or nothing to stop the agent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/agent/fake/agent.h"
#include "cv/agent/fake/prompt.h"
#include "cv/platform/process.h"

namespace cv::agent::fake {

using StopReason = std::optional<std::string>;

// Greeting, file write, task and workflow.
StopReason hello(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason write(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason task(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason subtask(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason workflow(FakeAgent& agent, const std::string& session_id, Words& words);
// {"claudeCode": inner}: how a Claude agent names its tools.
Json claude_code_meta(Json inner);

// Background command, clone and hang.
StopReason background(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason clone(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason hang(FakeAgent& agent, const std::string& session_id, Words& words);
// Stops the agent without a word: no usage update, no answer.
StopReason crash(FakeAgent& agent, const std::string& session_id, Words& words);
// Starts `sh -c command` in the working folder with this process's standard
// streams and environment, and leaves it to a detached thread that reaps it.
// False when sh cannot be started.
bool start_shell(const FakeAgent& agent, const std::string& command);
// Waits for the child to end and drops its status.
void reap_child(platform::Child child);

// Client requests and tool calls.
StopReason read(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason ask(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason plan(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason shell(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason dropped(FakeAgent& agent, const std::string& session_id, Words& words);

// Subagents.
StopReason agents(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason message(FakeAgent& agent, const std::string& session_id, Words& words);
Json spawned_update(std::string_view subagent_session_id);
Json completed_update(std::string_view subagent_session_id);
// The delayed end of "agents", on a helper thread that owns its share of
// the output: completes the subagent's tool call, writes the file, reports.
void subagents_demo(std::uint64_t delay_ms, std::string tool_call_id, std::string subagent_session_id,
                    OutRef out, std::filesystem::path file, std::string session_id);
// A plain decimal number of milliseconds ("+" allowed), else 300.
std::uint64_t delay_ms(const std::optional<std::string>& word);

// Prompt and settings reports.
StopReason recall(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason whoami(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason attachments(FakeAgent& agent, const std::string& session_id, Words& words);
// "tokens N": from this turn on the agent reports N tokens of context in use.
StopReason tokens(FakeAgent& agent, const std::string& session_id, Words& words);
std::optional<std::string> block_text(const Json& block);
std::vector<std::string> block_texts(const Json& blocks);
std::vector<std::string> prompt_texts(const Json& blocks);
std::string join_texts(const std::vector<std::string>& texts, std::string_view separator);

// Waiting, steering and cancelling.
StopReason busy(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason wait(FakeAgent& agent, const std::string& session_id, Words& words);
StopReason idle(FakeAgent& agent, const std::string& session_id, Words& words);

// A path under the working folder (an absolute name stands for itself), as text.
std::string path_text(const FakeAgent& agent, std::string_view name);

}  // namespace cv::agent::fake
