// The scripted test agent's transport: its state (FakeAgent), its shared
// writer toward the client (SharedOut, "out lock"), the main loop with its
// method table, and the send operations that handlers and scenarios use.
// A FakeAgent belongs to its agent thread; SharedOut is safe from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cv/agent/byte_stream.h"
#include "cv/agent/fake/channel.h"
#include "cv/agent/pipe.h"

namespace cv::agent::fake {

using Json = nlohmann::json;

// A fatal error of the scripted agent: it ends the thread that raised it
// (and only that thread); its text is what the crash log shows.
struct Fatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fatal(const std::string& text);

// The writer toward the client, behind "out lock". Reference-counted: the
// sink (and with it the agent-to-client pipe) closes when the last holder,
// the agent or a thread a scenario started, lets go.
class SharedOut {
 public:
  explicit SharedOut(std::unique_ptr<ByteWriter> sink) : sink_(std::move(sink)) {}
  // One complete write plus a flush under the lock; failures are dropped.
  // Raises Fatal("out lock") once a writer has failed while holding it.
  void write(std::string_view bytes);

 private:
  std::mutex lock_;  // "out lock"
  bool poisoned_ = false;
  std::unique_ptr<ByteWriter> sink_;
};
using OutRef = std::shared_ptr<SharedOut>;

// The threads an agent starts beside its main loop (its input, subagents
// that finish after their turn): the agent's thread ends only once they
// have, so that whoever waits for the agent's thread knows that nothing of
// the agent writes to the client any more. "helpers lock"; any thread.
class Helpers {
 public:
  ~Helpers();
  // Starts `body` on a thread of its own; a failure to start it is the fatal
  // error "failed to spawn thread", an exception that ends it goes to the
  // crash reporter.
  void start(std::function<void()> body);
  // Waits for every thread but the calling one.
  void join_all();

 private:
  std::mutex lock_;  // "helpers lock"
  std::vector<std::thread> threads_;
};

struct FakeAgent {
  explicit FakeAgent(Receiver in, OutRef output) : incoming(std::move(in)), out(std::move(output)) {}
  // Ends the input and waits for every helper thread.
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  Receiver incoming;
  std::deque<Json> held_back;
  std::filesystem::path cwd = ".";
  std::string model = "fake-fast";
  std::string effort = "low";
  Json prompt = Json::array();  // content blocks of the latest session/prompt
  OutRef out;
  std::uint64_t next_call_id = 1;
  std::uint64_t turns = 0;
  // Tokens of context the turns report in use, once "tokens" set them;
  // a thousand per finished turn until then.
  std::optional<std::uint64_t> context_used;
  bool fast = false;
  std::shared_ptr<ByteReader> input;
  std::shared_ptr<Helpers> helpers = std::make_shared<Helpers>();
};

// The agent's whole life on the calling thread: starts the input thread over
// `input`, then handles one message at a time until the input ends or a
// handler asks to stop. Returns the text of the fatal error that ended it, if
// one did. Never throws.
std::optional<std::string> run(std::unique_ptr<ByteReader> input, std::unique_ptr<ByteWriter> output);

// Body of the "fake-acp-agent" thread of an in-process link: runs the agent
// over the client-to-agent pipe's reading end and the agent-to-client pipe's
// writing end, and hands a fatal error to the crash reporter. The output
// pipe closes once the agent and every thread it started have let it go.
void thread_main(pipe::PipeReader input, pipe::PipeWriter output);

// Body of the input thread: lines of `input` parsed as JSON into `to_agent`
// until the end of input, a read error, a line that is not UTF-8, or the
// receiver's end. Lines that are not JSON are skipped.
void read_input(ByteReader& input, Sender to_agent);

// Handles one message the main loop took; true when the agent must stop.
bool handle_message(FakeAgent& agent, Json message);

// Next message from the client, not looking at held_back; nothing once the
// input has ended and every message was taken.
std::optional<Json> receive(FakeAgent& agent);

// Compact JSON with sorted keys and a line feed after each, in one write.
void write_message(SharedOut& out, const std::vector<Json>& batch);
void reply(SharedOut& out, const Json& id, Json result);
void reply_error(SharedOut& out, const Json& id, std::int64_t code, std::string_view message);
void send_update(SharedOut& out, std::string_view session_id, Json update);

// An agent message chunk for `text`, its message id made of the session and
// the count of finished turns (not sent).
Json say(const FakeAgent& agent, std::string_view session_id, std::string_view text);
// Builds and sends that chunk for the session.
void say_now(FakeAgent& agent, std::string_view session_id, std::string_view text);
// The message chunk a thread sends outside a turn: no message id.
Json text_chunk(std::string_view text);

// Answers a steering request taken during a turn: {"outcome":"injected"} and
// then a chunk with `text`, as one batch.
void accept_steering(FakeAgent& agent, const Json& id, std::string_view session_id,
                     std::string_view text);

// Sends a request to the client and waits for its response (the whole
// message); other messages read meanwhile are held back. Raises Fatal
// "client closed during a call" when the input ends first.
Json call_client(FakeAgent& agent, std::string_view method, Json params);

// Every backslash followed by "n" becomes a line feed.
std::string unescape_newlines(std::string_view text);

// A text member of a JSON object, or `fallback` when missing or not a text.
std::string text_member(const Json& object, std::string_view key, std::string_view fallback = "");

// The value at a path of object keys, or null when a step is missing or not
// an object.
const Json* member_path(const Json& value, std::initializer_list<std::string_view> keys);

// Starts an unnamed, detached thread; a failure to start it is the fatal
// error "failed to spawn thread". An exception that ends the body goes to the
// crash reporter.
void spawn_detached(std::function<void()> body);

}  // namespace cv::agent::fake
