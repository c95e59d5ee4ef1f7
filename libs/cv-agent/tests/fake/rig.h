// Test fixtures for the scripted agent: a FakeAgent driven message by message
// with its output captured line by line (Rig), and a whole agent running on
// its own thread behind the two in-memory pipes (PipeRig).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cv/agent/fake/agent.h"
#include "cv/agent/fake/prompt.h"

namespace cv::agent::fake::testing {

// Every byte the agent writes, shared with the test.
struct Captured {
  std::mutex lock;
  std::string bytes;
  std::size_t taken = 0;
  bool closed = false;
};

class CaptureWriter final : public ByteWriter {
 public:
  explicit CaptureWriter(std::shared_ptr<Captured> c) : c_(std::move(c)) {}
  ~CaptureWriter() override {
    std::lock_guard g(c_->lock);
    c_->closed = true;
  }
  bool write_all(std::string_view bytes) override {
    std::lock_guard g(c_->lock);
    c_->bytes += bytes;
    return true;
  }
  bool flush() override { return true; }

 private:
  std::shared_ptr<Captured> c_;
};

inline std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    EXPECT_NE(nl, std::string_view::npos) << "output must end each message with a line feed";
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// A session update line as the agent writes it.
inline std::string update_line(std::string_view session, std::string_view update) {
  return R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + std::string(session) +
         R"(","update":)" + std::string(update) + "}}";
}

// The turn's end for the n-th finished turn of an agent.
inline std::string usage_line(std::string_view session, int n) {
  std::string amount = Json(static_cast<double>(n) * 0.01).dump();
  return update_line(session,
                     R"({"_meta":{"_claude/rateLimit":{"rateLimitType":"five_hour","resetsAt":1900000000,"status":"allowed","utilization":0.25}},"cost":{"amount":)" +
                         amount + R"(,"currency":"USD"},"sessionUpdate":"usage_update","size":200000,"used":)" +
                         std::to_string(n * 1000) + "}");
}
inline std::string result_line(std::string_view id, std::string_view stop_reason, int n) {
  return R"({"id":)" + std::string(id) + R"(,"jsonrpc":"2.0","result":{"stopReason":")" +
         std::string(stop_reason) + R"(","usage":{"inputTokens":)" + std::to_string(n * 100) +
         R"(,"outputTokens":)" + std::to_string(n * 50) + R"(,"totalTokens":)" + std::to_string(n * 150) +
         "}}}";
}
inline std::string chunk(std::string_view text, std::string_view session, int turns) {
  return R"({"content":{"text":)" + Json(text).dump() + R"(,"type":"text"},"messageId":"msg-)" +
         std::string(session) + "-" + std::to_string(turns) + R"(","sessionUpdate":"agent_message_chunk"})";
}

// A prompt request of one text block.
inline Json prompt_request(Json id, std::string_view session, std::string_view text) {
  return Json{{"jsonrpc", "2.0"},
              {"id", std::move(id)},
              {"method", "session/prompt"},
              {"params", {{"sessionId", session}, {"prompt", Json::array({{{"type", "text"}, {"text", text}}})}}}};
}

// One agent driven by hand on the test's thread.
class Rig {
 public:
  Rig() : Rig(make_channel()) {}

  FakeAgent& agent() { return agent_; }
  // Queues a message as if the client had sent it.
  void send(Json message) { ASSERT_TRUE(to_agent_.send(std::move(message))); }
  void send(const char* json_text) { send(Json::parse(json_text)); }
  void send(const std::string& json_text) { send(Json::parse(json_text)); }
  void close_input() { to_agent_.release(); }
  // Handles one message as the main loop would.
  bool handle(Json message) { return handle_message(agent_, std::move(message)); }
  bool handle(const char* json_text) { return handle(Json::parse(json_text)); }
  bool handle(const std::string& json_text) { return handle(Json::parse(json_text)); }
  bool prompt(std::string_view session, std::string_view text, Json id = 1) {
    return handle(prompt_request(std::move(id), session, text));
  }
  // The lines written since the last call.
  std::vector<std::string> lines() {
    std::lock_guard g(out_->lock);
    std::string_view fresh = std::string_view(out_->bytes).substr(out_->taken);
    out_->taken = out_->bytes.size();
    return split_lines(fresh);
  }
  // Waits up to `limit` for at least `count` new lines.
  std::vector<std::string> wait_lines(std::size_t count, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard g(out_->lock);
        std::string_view fresh = std::string_view(out_->bytes).substr(out_->taken);
        std::size_t n = 0;
        for (char c : fresh) n += c == '\n';
        if (n >= count || std::chrono::steady_clock::now() > until) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lines();
  }

 private:
  explicit Rig(std::pair<Sender, Receiver> channel)
      : to_agent_(std::move(channel.first)),
        out_(std::make_shared<Captured>()),
        agent_(std::move(channel.second), std::make_shared<SharedOut>(std::make_unique<CaptureWriter>(out_))) {}

  Sender to_agent_;
  std::shared_ptr<Captured> out_;
  FakeAgent agent_;
};

// A fresh temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-fake-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace cv::agent::fake::testing
