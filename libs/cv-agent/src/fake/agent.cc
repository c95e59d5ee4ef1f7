#include "cv/agent/fake/agent.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "cv/agent/fake/prompt.h"
#include "cv/agent/fake/sessions.h"
#include "cv/platform/thread.h"

namespace cv::agent::fake {

namespace {

using Handler = bool (*)(FakeAgent&, const Json&, const Json&);

struct Method {
  std::string_view name;
  Handler handler;
};

// "session/load" is left out on purpose: the agent announces loadSession false.
constexpr Method kMethods[] = {
    {"initialize", initialize},
    {"session/new", new_session},
    {"session/resume", resume_session},
    {"session/fork", fork_session},
    {"session/set_config_option", set_config_option},
    {"session/prompt", prompt},
    {"_session/steering", refuse_steering},
};

std::string serialise(const Json& message) {
  // Keys come out sorted because Json objects are ordered maps; bytes that
  // are not UTF-8 (never expected) become U+FFFD rather than an exception.
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_call_response(const Json& message, std::uint64_t call_id) {
  if (!message.is_object() || message.contains("method")) return false;
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return false;
  if (id->is_number_unsigned()) return id->get<std::uint64_t>() == call_id;
  std::int64_t signed_id = id->get<std::int64_t>();
  return signed_id >= 0 && static_cast<std::uint64_t>(signed_id) == call_id;
}

}  // namespace

void fatal(const std::string& text) { throw Fatal(text); }

void SharedOut::write(std::string_view bytes) {
  std::lock_guard guard(lock_);
  if (poisoned_) fatal("out lock");
  try {
    if (sink_->write_all(bytes)) sink_->flush();
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

void write_message(SharedOut& out, const std::vector<Json>& batch) {
  std::string buffer;
  for (const Json& message : batch) {
    buffer += serialise(message);
    buffer += '\n';
  }
  out.write(buffer);
}

void reply(SharedOut& out, const Json& id, Json result) {
  write_message(out, {Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}});
}

void reply_error(SharedOut& out, const Json& id, std::int64_t code, std::string_view message) {
  write_message(out, {Json{{"error", {{"code", code}, {"message", message}}},
                           {"id", id},
                           {"jsonrpc", "2.0"}}});
}

namespace {
Json update_message(std::string_view session_id, Json update) {
  return Json{{"jsonrpc", "2.0"},
              {"method", "session/update"},
              {"params", {{"sessionId", session_id}, {"update", std::move(update)}}}};
}
}  // namespace

void send_update(SharedOut& out, std::string_view session_id, Json update) {
  write_message(out, {update_message(session_id, std::move(update))});
}

Json text_chunk(std::string_view text) {
  return Json{{"content", {{"text", text}, {"type", "text"}}},
              {"sessionUpdate", "agent_message_chunk"}};
}

Json say(const FakeAgent& agent, std::string_view session_id, std::string_view text) {
  Json chunk = text_chunk(text);
  chunk["messageId"] = "msg-" + std::string(session_id) + "-" + std::to_string(agent.turns);
  return chunk;
}

void say_now(FakeAgent& agent, std::string_view session_id, std::string_view text) {
  send_update(*agent.out, session_id, say(agent, session_id, text));
}

void accept_steering(FakeAgent& agent, const Json& id, std::string_view session_id,
                     std::string_view text) {
  write_message(*agent.out,
                {Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"outcome", "injected"}}}},
                 update_message(session_id, say(agent, session_id, text))});
}

std::optional<Json> receive(FakeAgent& agent) { return agent.incoming.receive(); }

Json call_client(FakeAgent& agent, std::string_view method, Json params) {
  std::uint64_t call_id = agent.next_call_id++;
  write_message(*agent.out, {Json{{"id", call_id},
                                  {"jsonrpc", "2.0"},
                                  {"method", method},
                                  {"params", std::move(params)}}});
  for (;;) {
    std::optional<Json> message = receive(agent);
    if (!message) fatal("client closed during a call");
    if (is_call_response(*message, call_id)) return std::move(*message);
    agent.held_back.push_back(std::move(*message));
  }
}

bool handle_message(FakeAgent& agent, Json message) {
  if (!message.is_object()) return false;
  auto method = message.find("method");
  if (method == message.end()) return false;
  auto id = message.find("id");
  if (id == message.end() || !method->is_string()) return false;
  Json params = message.contains("params") ? message["params"] : Json();
  const std::string& name = method->get_ref<const std::string&>();
  for (const Method& entry : kMethods) {
    if (entry.name == name) return entry.handler(agent, *id, params);
  }
  reply_error(*agent.out, *id, -32601, "not supported");
  return false;
}

std::string unescape_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string text_member(const Json& object, std::string_view key, std::string_view fallback) {
  const Json* member = member_path(object, {key});
  return member && member->is_string() ? member->get<std::string>() : std::string(fallback);
}

const Json* member_path(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* at = &value;
  for (std::string_view key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

namespace {

// A thread of the agent's: an exception that ends `body` goes to the crash
// reporter; a thread that cannot be started is the fatal error "failed to
// spawn thread".
std::thread agent_thread(std::function<void()> body) {
  try {
    return std::thread([body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        platform::report_crash(platform::thread_name(), e.what());
      } catch (...) {
        platform::report_crash(platform::thread_name(), "unknown error");
      }
    });
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace

void spawn_detached(std::function<void()> body) { agent_thread(std::move(body)).detach(); }

Helpers::~Helpers() { join_all(); }

void Helpers::start(std::function<void()> body) {
  std::lock_guard lock(lock_);
  threads_.push_back(agent_thread(std::move(body)));
}

void Helpers::join_all() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(lock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

FakeAgent::~FakeAgent() {
  // The input may still be open when a handler asked the agent to stop.
  if (input) input->interrupt();
  helpers->join_all();
}

void read_input(ByteReader& input, Sender to_agent) {
  LineReader lines(input);
  std::string line;
  while (lines.read_line(line) == LineStatus::Line) {
    if (!is_utf8(line)) break;
    Json value = Json::parse(line, nullptr, false);
    if (value.is_discarded()) continue;
    if (!to_agent.send(std::move(value))) break;
  }
}

// A real agent takes a moment to exit once its input ends; the scripted one
// takes CORVANE_FAKE_AGENT_LINGER_MS milliseconds when that is set, so that
// tests see what happens meanwhile.
namespace {
void linger() {
  const char* ms = std::getenv("CORVANE_FAKE_AGENT_LINGER_MS");
  if (!ms) return;
  char* end = nullptr;
  const unsigned long long wait = std::strtoull(ms, &end, 10);
  if (end != ms && *end == '\0') std::this_thread::sleep_for(std::chrono::milliseconds(wait));
}
}  // namespace

std::optional<std::string> run(std::unique_ptr<ByteReader> input, std::unique_ptr<ByteWriter> output) {
  try {
    auto [to_agent, incoming] = make_channel();
    FakeAgent agent(std::move(incoming), std::make_shared<SharedOut>(std::move(output)));
    agent.input = std::move(input);
    auto sender = std::make_shared<Sender>(std::move(to_agent));
    agent.helpers->start([reader = agent.input, sender] { read_input(*reader, std::move(*sender)); });
    // The thread now holds the only useful sender; drop ours so that the end
    // of input is seen when the thread ends.
    sender.reset();
    for (;;) {
      std::optional<Json> message;
      if (!agent.held_back.empty()) {
        message = std::move(agent.held_back.front());
        agent.held_back.pop_front();
      } else {
        message = receive(agent);
      }
      if (!message) {
        linger();
        break;
      }
      if (handle_message(agent, std::move(*message))) break;
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void thread_main(pipe::PipeReader input, pipe::PipeWriter output) {
  std::optional<std::string> failure = run(std::make_unique<pipe::PipeReader>(std::move(input)),
                                           std::make_unique<pipe::PipeWriter>(std::move(output)));
  if (failure) platform::report_crash(platform::thread_name(), *failure);
}

}  // namespace cv::agent::fake
