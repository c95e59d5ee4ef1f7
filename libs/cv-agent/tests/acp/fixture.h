// Shared pieces of the agent client's tests: a temporary folder, a handler
// that records what the agent sent, and a scripted in-process agent.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cv/agent/client.h"

namespace acp_test {

using nlohmann::json;
namespace fs = std::filesystem;

// Owns a fresh folder for one test and removes it with its contents at the end. A copy would
// remove the same folder, so keep a single owner.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the X characters in place, so the template must be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "cv-acp-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
    // Resolves symbolic links in the temporary path, so that it compares equal to a path resolved
    // elsewhere.
    path = fs::canonical(path);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec, where the other overload would
    // throw from a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string str() const { return path.string(); }
};

class RecordingHandler : public cv::agent::ClientHandler {
 public:
  std::mutex m;
  // Shares its name with the namespace, but a name before :: is looked up among namespaces and
  // types, so cv::Result still resolves inside this class.
  std::condition_variable cv;
  std::vector<std::pair<std::string, cv::agent::SessionUpdate>> updates;
  std::vector<std::string> reads;
  std::optional<std::string> permission_answer;
  // While empty, reads succeed with made-up text; otherwise it is the error given for each read.
  std::string read_refusal;

  void on_update(const std::string& session, cv::agent::SessionUpdate u) override {
    {
      std::lock_guard lock(m);
      updates.emplace_back(session, std::move(u));
    }
    // Notifies after the lock is released, so a woken waiter does not block on it at once.
    cv.notify_all();
  }
  cv::Result<std::string, std::string> read_text_file(const cv::agent::ReadTextFile& r) override {
    std::lock_guard lock(m);
    reads.push_back(r.path);
    if (!read_refusal.empty()) return cv::err(read_refusal);
    return std::string("text of ") + r.path;
  }
  cv::Result<void, std::string> write_text_file(const cv::agent::WriteTextFile&) override {
    return cv::Ok{};
  }
  std::optional<std::string> request_permission(const cv::agent::PermissionRequest&) override {
    std::lock_guard lock(m);
    return permission_answer;
  }
  // Returns the count reached, which is below n after five seconds without enough updates and may
  // be above n, so callers must compare it.
  std::size_t wait_updates(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return updates.size() >= n; });
    return updates.size();
  }
};

// An in-process agent driven by a function from each received message to
// the lines it answers with; every received line is kept.
struct ScriptedAgent {
  std::function<std::vector<json>(const json&)> on_message;
  // Shared with the function that body returns, so the record stays valid even if that function
  // outlives this struct.
  std::shared_ptr<std::vector<std::string>> received = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();

  // Copies on_message at the time of the call; assigning a new one later does not change a body
  // already made.
  cv::agent::InProcessAgent body() {
    return [on = on_message, received = received, lock = lock](cv::agent::pipe::PipeReader in,
                                                               cv::agent::pipe::PipeWriter out) {
      cv::agent::LineReader lines(in);
      std::string line;
      while (lines.read_line(line) == cv::agent::LineStatus::Line) {
        {
          std::lock_guard g(*lock);
          received->push_back(line);
        }
        // Parsing without exceptions turns a bad line into a discarded value, which is still
        // passed to the script.
        json m = json::parse(line, nullptr, false);
        for (const auto& reply : on(m)) out.write_all(reply.dump() + "\n");
      }
    };
  }
  std::vector<json> messages() {
    std::lock_guard g(*lock);
    std::vector<json> out;
    for (const auto& l : *received) out.push_back(json::parse(l));
    return out;
  }
};

// The message must carry an id, so this suits requests and not notifications.
inline json result_for(const json& m, json result) {
  return {{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", std::move(result)}};
}

// Top-level keys in extra replace the defaults: {"protocolVersion":2} gives version 2, and an
// agentInfo replaces the whole object.
inline json init_result(json extra = json::object()) {
  json r = {{"protocolVersion", 1}, {"agentInfo", {{"name", "scripted"}, {"version", "0.0.1"}}}};
  r.update(extra);
  return r;
}

}  // namespace acp_test
