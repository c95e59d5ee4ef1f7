/*
 * Runs one agent, either as a child process or on a thread of this process, and speaks the agent
 * protocol with it through Rpc. Both ways of starting end in initialize(), which records the
 * capabilities that later requests depend on. What the agent asks for goes through ClientIncoming
 * to the session's handler, while its error output gathers in a StderrTail that explains an
 * unexpected exit. The child is guarded by child_lock_, and shutdown() closes the agent's input
 * before it waits, kills and stops the reader.
 */
#include "cv/agent/client.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "cv/agent/update.h"
#include "cv/platform/process.h"
#include "cv/platform/thread.h"
#include "json_read.h"
#include "cv/agent/text.h"

namespace cv::agent {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kShutdownGrace = 1500ms;
// The connection can close before the last error lines have been read, so a report of an exit
// waits this long for them.
constexpr auto kStderrWait = 2s;
constexpr auto kWatchdogPoll = 50ms;
// Lines of the agent's error output longer than this are cut: the tail
// keeps 200 of them and must stay small.
constexpr std::size_t kMaxStderrLineBytes = 64 * 1024;

std::string not_implemented(const std::string& method) { return "Corvane does not implement " + method; }

// A program that writes back what it reads (cat) hands Corvane's own
// initialize request back, and Corvane's refusal of it then comes back as
// the answer: the program does not speak the agent protocol.
bool own_refusal_echoed(const AgentError& e) {
  // The detail must match Corvane's own wording as well as the code. An agent that refuses
  // initialize with -32601 in other words is still reported as a plain rejection.
  return e.kind() == AgentError::Kind::Rejected && e.method() == "initialize" && e.code() == -32601 &&
         e.detail() == not_implemented("initialize");
}

// The agent's requests and notifications, turned into calls of the
// session's handler and answered in the protocol's words.
class ClientIncoming final : public Incoming {
 public:
  explicit ClientIncoming(std::shared_ptr<ClientHandler> h) : handler_(std::move(h)) {}

  // Parameters that do not read give -32602, a failure of the handler gives -32603 with its
  // message, and a method not listed here gives -32601.
  Result<json, RpcError> request(const std::string& method, json params) override {
    if (method == "fs/read_text_file") {
      auto req = ReadTextFile::from_json(std::move(params));
      if (!req) return cv::err(RpcError{-32602, std::move(req).error()});
      auto text = handler_->read_text_file(*req);
      if (!text) return cv::err(RpcError{-32603, std::move(text).error()});
      return json{{"content", std::move(*text)}};
    }
    if (method == "fs/write_text_file") {
      auto req = WriteTextFile::from_json(std::move(params));
      if (!req) return cv::err(RpcError{-32602, std::move(req).error()});
      auto done = handler_->write_text_file(*req);
      if (!done) return cv::err(RpcError{-32603, std::move(done).error()});
      return json::object();
    }
    if (method == "session/request_permission") {
      auto req = PermissionRequest::from_json(std::move(params));
      if (!req) return cv::err(RpcError{-32602, std::move(req).error()});
      return acp::permission_outcome(handler_->request_permission(*req));
    }
    return cv::err(RpcError{-32601, not_implemented(method)});
  }

  // A notification has no reply, so one that cannot be read is dropped without a word. A missing
  // sessionId is not a reason to drop it: the handler then gets an empty id.
  void notification(const std::string& method, json params) override {
    if (method != "session/update" || !params.is_object()) return;
    std::string session_id = acp::string_field(params, "sessionId").value_or("");
    auto it = params.find("update");
    if (it == params.end()) return;
    auto update = acp::parse_update(std::move(*it));
    if (!update) return;
    handler_->on_update(session_id, std::move(*update));
  }

 private:
  std::shared_ptr<ClientHandler> handler_;
};

// Reads the agent's error output to its end, keeping the tail. Bytes that
// are not UTF-8 are replaced, never a reason to stop: an agent whose error
// pipe is no longer read would block on it.
void stderr_reader(std::shared_ptr<StderrTail> tail, std::shared_ptr<ByteReader> source) {
  {
    // Truncation matters here: without it an overlong line would give TooLong, which ends the loop
    // below and leaves the pipe unread.
    LineReader lines(*source, kMaxStderrLineBytes, /*truncate=*/true);
    std::string line;
    while (lines.read_line(line) == LineStatus::Line) tail->push(text::lossy_utf8(line));
  }
  source.reset();
  // Wakes wait_lines(), so a report of an exit need not sit out its whole limit once the output
  // has ended.
  tail->close();
}

// Ends a start that has not finished its handshake by the deadline.
void start_watchdog(std::shared_ptr<std::atomic<bool>> done, std::shared_ptr<StderrTail> tail,
                    Rpc rpc, std::chrono::nanoseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && !done->load())
    std::this_thread::sleep_for(kWatchdogPoll);
  // The tail is closed before the connection. The initialize call that fails when the connection
  // closes then finds wait_lines() ready at once, even if the agent still holds its error pipe
  // open.
  if (!done->load()) {
    tail->close();
    rpc.close();
  }
}

// The platform's message without the program name it leads with.
std::string spawn_cause(const std::string& message, const std::string& program) {
  // For the program "foo", "cannot start foo: not found" becomes "not found". A message that does
  // not begin this way is returned whole.
  std::string prefix = "cannot start " + program + ": ";
  if (message.compare(0, prefix.size(), prefix) == 0) return message.substr(prefix.size());
  return message;
}

json member_or_null(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? json(nullptr) : *it;
}

// The contains() test comes first because at() throws on a missing path. A missing parent or a
// value that is not a boolean therefore reads as false.
bool is_true(const json& v, const char* pointer) {
  json::json_pointer p(pointer);
  return v.contains(p) && v.at(p).is_boolean() && v.at(p).get<bool>();
}

// Some capabilities are announced by an object rather than a boolean, so {"resume": {}} counts as
// present and {"resume": null} does not.
bool present(const json& v, const char* pointer) {
  json::json_pointer p(pointer);
  return v.contains(p) && !v.at(p).is_null();
}

std::optional<std::string> string_at(const json& v, const char* pointer) {
  json::json_pointer p(pointer);
  if (!v.contains(p) || !v.at(p).is_string()) return std::nullopt;
  return v.at(p).get<std::string>();
}

json prompt_json(const std::vector<PromptBlock>& blocks) {
  json list = json::array();
  for (const auto& b : blocks) list.push_back(b.to_json());
  return list;
}

Result<OpenedSession, AgentError> opened_from(const json& result) {
  auto id = acp::string_field(result, "sessionId");
  if (!id) return cv::err(AgentError::protocol("session/new returned no sessionId"));
  return OpenedSession{std::move(*id), acp::config_options(member_or_null(result, "configOptions"))};
}

}  // namespace

void AgentClient::AgentDone::finish() {
  {
    // The flag changes under the mutex. Otherwise a waiter that has just found it false, but is
    // not yet asleep, could miss the notification.
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
}

bool AgentClient::AgentDone::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(m);
  return cv.wait_for(lock, limit, [&] { return done; });
}

void StderrTail::push(std::string line) {
  std::lock_guard lock(lock_);
  // At the limit the oldest line makes room, so what remains is the output closest to the agent's
  // end.
  if (lines_.size() >= kMaxLines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

void StderrTail::close() {
  {
    std::lock_guard lock(lock_);
    closed_ = true;
  }
  closed_cv_.notify_all();
}

// Returns the lines held once the tail is closed or the limit has passed, without saying which.
// After close() it does not wait at all.
std::vector<std::string> StderrTail::wait_lines(std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  closed_cv_.wait_for(lock, limit, [&] { return closed_; });
  return {lines_.begin(), lines_.end()};
}

AgentClient::AgentClient() : stderr_(std::make_shared<StderrTail>()) {}

std::vector<std::string> AgentClient::last_error_lines(std::size_t count, std::chrono::milliseconds settle) const {
  std::vector<std::string> lines = stderr_->wait_lines(settle);
  // Drops from the front: with 5 lines held and a count of 2, the first 3 are erased and the last
  // 2 are returned.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

AgentClient::~AgentClient() { shutdown(); }

Result<std::shared_ptr<AgentClient>, AgentError> AgentClient::start(
    const AgentCommand& command, std::shared_ptr<ClientHandler> handler) {
  return spawn(command, std::move(handler), std::nullopt);
}

Result<std::shared_ptr<AgentClient>, AgentError> AgentClient::start_with_timeout(
    const AgentCommand& command, std::shared_ptr<ClientHandler> handler,
    std::chrono::nanoseconds limit) {
  return spawn(command, std::move(handler), limit);
}

Result<std::shared_ptr<AgentClient>, AgentError> AgentClient::spawn(
    const AgentCommand& command, std::shared_ptr<ClientHandler> handler,
    std::optional<std::chrono::nanoseconds> limit) {
  platform::SpawnOptions o;
  o.argv.push_back(command.program);
  o.argv.insert(o.argv.end(), command.args.begin(), command.args.end());
  if (!command.cwd.empty()) o.cwd = command.cwd;
  for (const auto& [name, value] : command.env) o.env.emplace_back(name, value);
  o.in = o.out = o.err = platform::Stdio::Pipe;
  // The agent and all it starts form one group that ends with this client
  // and, through the watchdog, with the workbench however it ends.
  o.kill_group_with_parent = true;
  auto started = platform::spawn(o);
  if (!started) return cv::err(AgentError::spawn(spawn_cause(started.error(), command.program)));
  auto child = std::make_unique<platform::Child>(std::move(*started));

  std::shared_ptr<AgentClient> client(new AgentClient());
  auto err_source = std::make_shared<FdReader>(child->take_stderr());
  // The error output is drained before the handshake begins, so an agent that prints a lot while
  // starting does not block on a full pipe.
  try {
    platform::start_thread("acp-stderr", [tail = client->stderr_, err_source] {
      stderr_reader(tail, err_source);
    }).detach();
  } catch (const std::system_error& e) {
    return cv::err(AgentError::spawn(e.what()));  // the child is killed with `child`
  }
  auto rpc = Rpc::start(std::make_unique<FdReader>(child->take_stdout()),
                        std::make_unique<FdWriter>(child->take_stdin()),
                        std::make_shared<ClientIncoming>(std::move(handler)));
  if (!rpc) return cv::err(std::move(rpc).error());
  client->rpc_ = *rpc;
  {
    // Up to this point an early return ends the agent through the local `child`. From here the
    // client owns it, and dropping the client runs shutdown().
    std::lock_guard lock(client->child_lock_);
    client->child_ = std::move(child);
  }
  // Shared with the detached watchdog thread, which may look at the flag up to one poll interval
  // after this function has returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  if (limit) {
    try {
      platform::start_thread("acp-start-wait", [done, tail = client->stderr_, r = *rpc, l = *limit] {
        start_watchdog(done, tail, r, l);
      }).detach();
    } catch (const std::system_error& e) {
      return cv::err(AgentError::spawn(e.what()));
    }
  }
  auto outcome = initialize(std::move(client));
  done->store(true);
  return outcome;
}

Result<std::shared_ptr<AgentClient>, AgentError> AgentClient::start_in_process(
    std::shared_ptr<ClientHandler> handler, InProcessAgent agent, const std::string& thread_name) {
  auto to_agent = pipe::Pipe::create();
  auto from_agent = pipe::Pipe::create();
  std::shared_ptr<AgentClient> client(new AgentClient());
  // Held by both the client and the agent's thread, because shutdown() may detach a thread that
  // calls finish() after the client is gone.
  client->agent_done_ = std::make_shared<AgentDone>();
  try {
    client->agent_thread_ = platform::start_thread(
        thread_name, [agent = std::move(agent), to_agent, from_agent, done = client->agent_done_] {
          agent(pipe::PipeReader(to_agent), pipe::PipeWriter(from_agent));
          done->finish();
        });
  } catch (const std::system_error& e) {
    to_agent->close();
    return cv::err(AgentError::spawn(e.what()));
  }
  client->stderr_->close();  // an agent in this process has no error output
  // The ends are crossed: the client reads the pipe the agent writes, and writes the one the agent
  // reads.
  auto rpc = Rpc::start_on_pipe(pipe::PipeReader(from_agent), pipe::PipeWriter(to_agent),
                                std::make_shared<ClientIncoming>(std::move(handler)));
  if (!rpc) return cv::err(std::move(rpc).error());
  client->rpc_ = *rpc;
  return initialize(std::move(client));
}

// Takes the client by value and hands it back only after a successful handshake. On failure the
// reset drops it, and with it the agent, before the caller sees the error.
Result<std::shared_ptr<AgentClient>, AgentError> AgentClient::initialize(
    std::shared_ptr<AgentClient> client) {
  json params = {
      {"protocolVersion", 1},
      {"clientCapabilities",
       {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}},
        {"terminal", false},
        {"subagents", json::object()}}},
      {"clientInfo", {{"name", "corvane"}, {"version", "0.1.0"}}},
  };
  auto r = client->rpc_->call("initialize", std::move(params));
  if (!r) {
    // Must run before the reset below, since it may read the close reason and the error output
    // held by the client.
    AgentError e = client->call_error(std::move(r).error());
    if (own_refusal_echoed(e)) e = AgentError::protocol(std::string(kEchoedRequest));
    client.reset();  // shuts the agent down before the error is returned
    return cv::err(std::move(e));
  }
  const json& res = *r;
  AgentClient& c = *client;
  // A version that is missing or not a number becomes 0, which the check at the end refuses like
  // any other version but 1.
  c.protocol_version_ = json_read::as_u64(member_or_null(res, "protocolVersion")).value_or(0);
  c.agent_name_ = string_at(res, "/agentInfo/name");
  c.agent_version_ = string_at(res, "/agentInfo/version");
  c.caps_.load_session = is_true(res, "/agentCapabilities/loadSession");
  c.caps_.resume = present(res, "/agentCapabilities/sessionCapabilities/resume");
  c.caps_.fork = present(res, "/agentCapabilities/sessionCapabilities/fork");
  c.caps_.image = is_true(res, "/agentCapabilities/promptCapabilities/image");
  c.caps_.embedded_context = is_true(res, "/agentCapabilities/promptCapabilities/embeddedContext");
  // Three cases are kept apart: true, false, and not stated. When the agent says nothing, mcp_http
  // keeps its initial value, and offered_mcp_servers() removes http servers only on a stated No.
  json::json_pointer http("/agentCapabilities/mcpCapabilities/http");
  if (res.contains(http) && res.at(http).is_boolean())
    c.caps_.mcp_http = res.at(http).get<bool>() ? McpHttp::Yes : McpHttp::No;
  c.caps_.steering = is_true(res, "/_meta/steering/supported");
  c.auth_methods_ = client::auth_methods(res);
  if (c.protocol_version_ != 1) {
    // Copied out because `c` refers to the client that the next line may destroy.
    std::uint64_t v = c.protocol_version_;
    client.reset();
    return cv::err(AgentError::protocol(fmt::format("agent speaks ACP version {}, Corvane speaks 1", v)));
  }
  return client;
}

// Only a closed connection is reworded; other errors pass through unchanged. If Rpc recorded why
// it closed, that becomes a protocol error. Otherwise the agent is taken to have exited, and its
// last error lines, joined by line breaks, become the message.
AgentError AgentClient::call_error(AgentError error) const {
  if (error.kind() != AgentError::Kind::Closed) return error;
  if (rpc_) {
    if (auto reason = rpc_->close_reason()) return AgentError::protocol(std::move(*reason));
  }
  std::vector<std::string> lines = stderr_->wait_lines(kStderrWait);
  return AgentError::exited(fmt::format("{}", fmt::join(lines, "\n")));
}

Result<json, AgentError> AgentClient::request(std::string_view method, json params, ReplyHook hook,
                                              const SentHook& sent) {
  // A prompt lasts as long as the turn; every other request serves a command
  // that must not wait on the agent without end.
  std::optional<std::chrono::milliseconds> limit;
  if (method != "session/prompt") limit = Rpc::kRequestLimit;
  auto r = rpc_->call(method, std::move(params), std::move(hook), limit, sent);
  if (!r) return cv::err(call_error(std::move(r).error()));
  return r;
}

// Tries without signing in first. Only a rejection that mentions "auth" leads on to authenticate,
// one candidate after another, followed by a single second try.
Result<OpenedSession, AgentError> AgentClient::new_session(const std::string& cwd,
                                                           const SessionAddOns& add_ons) {
  json params = client::session_params(add_ons, {{"cwd", cwd}}, caps_.mcp_http);
  // The parameters are copied here, not moved, because the second try after a sign-in sends them
  // again.
  auto r = request("session/new", params);
  if (r) return opened_from(*r);
  AgentError first = std::move(r).error();
  // The detail is compared in lower case, so "Authentication required" matches. Errors of another
  // kind, such as a closed connection, are returned at once.
  if (first.kind() != AgentError::Kind::Rejected ||
      text::ascii_lower(first.detail()).find("auth") == std::string::npos)
    return cv::err(std::move(first));
  if (std::all_of(auth_methods_.begin(), auth_methods_.end(),
                  [](const AuthMethod& m) { return m.terminal.has_value(); }))
    return cv::err(std::move(first));  // also when the agent offers none

  auto candidates = client::env_auth_candidates(auth_methods_);
  // The order of the enumerators in Readiness decides which method is tried first, so rearranging
  // them changes the sign-in order. The stable sort keeps the agent's own order among equals.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SignInCandidate& a, const SignInCandidate& b) {
                     return static_cast<int>(a.readiness) < static_cast<int>(b.readiness);
                   });
  std::vector<std::string> failures;
  bool signed_in = false;
  for (const auto& c : candidates) {
    auto a = request("authenticate", {{"methodId", c.id}});
    if (a) {
      signed_in = true;
      break;
    }
    failures.push_back(c.id + ": " + a.error().text());
  }
  if (!signed_in)
    return cv::err(AgentError::protocol(fmt::format("the agent needs a sign-in that did not work: {}",
                                                    fmt::join(failures, "; "))));
  // Another refusal goes straight to the caller; there is no second round of sign-ins.
  CV_TRY_ASSIGN(json again, request("session/new", std::move(params)));
  return opened_from(again);
}

Result<OpenedSession, AgentError> AgentClient::new_bare_session(const std::string& cwd) {
  return new_session(cwd, SessionAddOns{});
}

Result<OpenedSession, AgentError> AgentClient::resume_session(const std::string& session_id,
                                                              const std::string& cwd,
                                                              const SessionAddOns& add_ons) {
  // Resume is preferred when the agent offers both; load is used only when resume is absent.
  const char* method = caps_.resume ? "session/resume" : caps_.load_session ? "session/load" : nullptr;
  if (!method) return cv::err(AgentError::protocol("the agent cannot resume sessions"));
  json params =
      client::session_params(add_ons, {{"sessionId", session_id}, {"cwd", cwd}}, caps_.mcp_http);
  CV_TRY_ASSIGN(json r, request(method, std::move(params)));
  // The session keeps the id the caller passed in; only the options are taken from the reply.
  return OpenedSession{session_id, acp::config_options(member_or_null(r, "configOptions"))};
}

Result<std::string, AgentError> AgentClient::fork_session(const std::string& session_id,
                                                          const std::string& cwd,
                                                          const std::string& message_id) {
  if (!caps_.fork) return cv::err(AgentError::protocol("the agent cannot fork sessions"));
  json params = {
      {"sessionId", session_id},
      {"cwd", cwd},
      {"mcpServers", json::array()},
      {"_meta", {{"zerereviv", {{"air", {{"fork", {{"version", 1}, {"messageId", message_id}}}}}}}}},
  };
  CV_TRY_ASSIGN(json r, request("session/fork", std::move(params)));
  auto id = acp::string_field(r, "sessionId");
  if (!id) return cv::err(AgentError::protocol("the fork has no session id"));
  return std::move(*id);
}

Result<std::vector<ConfigOption>, AgentError> AgentClient::set_config_option(
    const std::string& session_id, const std::string& config_id, const ConfigValue& value) {
  json params = {{"sessionId", session_id}, {"configId", config_id}};
  // Only a boolean is sent with a "type" member; a string value goes without one.
  if (const bool* b = std::get_if<bool>(&value)) {
    params["type"] = "boolean";
    params["value"] = *b;
  } else {
    params["value"] = std::get<std::string>(value);
  }
  CV_TRY_ASSIGN(json r, request("session/set_config_option", std::move(params)));
  return acp::config_options(member_or_null(r, "configOptions"));
}

Result<PromptOutcome, AgentError> AgentClient::prompt(const std::string& session_id,
                                                      const std::vector<PromptBlock>& blocks, const SentHook& sent) {
  CV_TRY_ASSIGN(json r, request("session/prompt", {{"sessionId", session_id}, {"prompt", prompt_json(blocks)}},
                                {}, sent));
  auto stop = acp::string_field(r, "stopReason");
  if (!stop) return cv::err(AgentError::protocol("session/prompt returned no stopReason"));
  PromptOutcome out{std::nullopt, acp::stop_reason(*stop)};
  // Usage is an extra: when it is missing or does not read as its record, the outcome is still
  // returned, without it.
  if (auto it = r.find("usage"); it != r.end()) {
    auto usage = TokenUsage::from_json(std::move(*it));
    if (usage) out.usage = std::move(*usage);
  }
  return out;
}

Result<PromptOutcome, AgentError> AgentClient::prompt_text(const std::string& session_id,
                                                           std::string text) {
  return prompt(session_id, {PromptBlock::text(std::move(text))});
}

// This is a notification, so success does not mean that the turn has ended. The outcome still
// comes from the pending prompt call.
Result<void, AgentError> AgentClient::cancel(const std::string& session_id) {
  return rpc_->notify_unblocked("session/cancel", {{"sessionId", session_id}});
}

Result<bool, AgentError> AgentClient::steer(const std::string& session_id,
                                            const std::vector<PromptBlock>& blocks, ReplyHook hook) {
  json params = {{"sessionId", session_id},
                 {"prompt", prompt_json(blocks)},
                 {"_meta", {{"steering", {{"idleBehavior", "promptRequired"}}}}}};
  CV_TRY_ASSIGN(json r, request("_session/steering", std::move(params), std::move(hook)));
  auto outcome = acp::string_field(r, "outcome");
  // Any other outcome, or none, gives false rather than an error: the request was answered, but
  // the text was not reported as injected.
  return outcome && *outcome == "injected";
}

std::uint32_t AgentClient::pid() const {
  std::lock_guard lock(child_lock_);
  // Without a child this is the process's own id. That holds for an agent on a thread, and also
  // once shutdown() has released the child.
  if (!child_) return static_cast<std::uint32_t>(::getpid());
  return static_cast<std::uint32_t>(child_->pid());
}

// Does not wait for the agent to end. The child stays in child_, and shutdown() reaps it later. An
// agent on a thread is not stopped by force; only its connection is closed.
void AgentClient::kill() {
  {
    std::lock_guard lock(child_lock_);
    if (child_) child_->kill();
  }
  if (rpc_) rpc_->close();
}

void AgentClient::shutdown() {
  // Must come first: the agent is expected to end when its input does, so without this the waits
  // below would use up the grace time.
  if (rpc_) rpc_->close_writer();
  {
    std::lock_guard lock(child_lock_);
    // Closing its input asks the agent to end; after the grace time the whole
    // group is killed. Reaping the agent also ends what it left running: the
    // group's watchdog kills the group once the child is reaped.
    if (child_ && !child_->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kShutdownGrace)))
      child_->kill_and_wait();
    // Released under the lock, so pid() and kill() see either a whole child or none. Either of
    // them may block here for as long as the wait above lasts.
    child_.reset();
  }
  // An agent in this process ends with its input, as a process would; one
  // that does not within the grace time (it hangs) is left to itself like a
  // process that cannot be killed: it only writes to a pipe nobody reads.
  if (agent_thread_.joinable()) {
    // The last reference to the client may be dropped on the agent's own thread, and a thread
    // cannot join itself.
    if (agent_thread_.get_id() != std::this_thread::get_id() && agent_done_->wait_for(kShutdownGrace)) {
      agent_thread_.join();
    } else {
      // A std::thread that is still joinable when destroyed terminates the program, so the thread
      // is detached if it cannot be joined.
      agent_thread_.detach();
    }
  }
  // What reads the agent's output calls into the session's handler: it is
  // over before the client is.
  if (rpc_) rpc_->stop_reader();
}

}  // namespace cv::agent
