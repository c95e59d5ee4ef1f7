// The desktop program in serve mode and the clients the end-to-end tests
// speak to it with: the program on a port of its own choosing, plain HTTP
// requests, and a page's WebSocket connection to /ipc. Shared by the
// serve_*_test.cc files; one test thread per value. The HTTP and WebSocket
// clients are written with Boost.Beast in serve_program.cc alone, so that the
// files that include this header do not each compile Beast.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cv/platform/process.h"

namespace cv::desktop::serve {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads one line from the descriptor, waiting at most `timeout` in all.
inline std::optional<std::string> read_line(int fd, std::string& pending, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

// The JSON lines of `file` (an agent's log), once it holds at least `n` of
// them; what it holds after 20 s otherwise.
inline std::vector<json> json_lines(const fs::path& file, std::size_t n) {
  std::vector<json> lines;
  for (int i = 0; i < 2000; ++i) {
    lines.clear();
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
    if (lines.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

struct Served {
  std::uint16_t port = 0;
  std::string token;
};

inline std::optional<Served> parse_served(const std::string& line) {
  const std::string lead = "Corvane is serving its interface at http://127.0.0.1:";
  if (line.rfind(lead, 0) != 0) return std::nullopt;
  auto slash = line.find("/#token=", lead.size());
  if (slash == std::string::npos) return std::nullopt;
  Served s;
  s.port = static_cast<std::uint16_t>(std::stoi(line.substr(lead.size(), slash - lead.size())));
  s.token = line.substr(slash + 8);
  return s;
}

// The program in serve mode on a port of its own choosing: the one a user
// runs, or `program` (the test program that trusts the build's throw-away
// release key, CV_CORVANE_TEST_KEY_PATH).
class Program {
 public:
  explicit Program(const fs::path& data, std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                   bool serve_flag = true, const std::string& program = CV_CORVANE_PATH) {
    cv::platform::SpawnOptions o;
    o.argv = {program};
    if (serve_flag) o.argv.push_back("--serve");
    o.env = {{"CORVANE_AGENT", "fake"},
             {"CORVANE_DATA_DIR", data.string()},
             {"CORVANE_UI_PORT", "0"},
             {"DISPLAY", std::nullopt},
             {"WAYLAND_DISPLAY", std::nullopt},
             {"SNAP", std::nullopt},
             {"SNAP_NAME", std::nullopt}};
    for (auto& e : env) o.env.push_back(std::move(e));
    o.out = cv::platform::Stdio::Pipe;
    o.err = cv::platform::Stdio::Pipe;
    auto child = cv::platform::spawn(o);
    if (!child) throw std::runtime_error(child.error());
    child_ = std::move(child).value();
  }
  ~Program() { child_.kill_and_wait(); }

  // Waits for the serve line.
  std::optional<Served> served() {
    auto line = read_line(child_.stdout_fd(), out_, std::chrono::seconds(20));
    if (!line) return std::nullopt;
    return parse_served(*line);
  }
  std::string stderr_text() {
    std::string all;
    std::string pending;
    while (auto line = read_line(child_.stderr_fd(), pending, std::chrono::milliseconds(300))) {
      all += *line + "\n";
    }
    return all + pending;
  }
  cv::platform::Child& child() { return child_; }

 private:
  cv::platform::Child child_;
  std::string out_;
};

struct HttpReply {
  unsigned status = 0;
  std::string body;
};

// A GET of `target` with the given Host (and Origin, and the headers of a
// WebSocket upgrade when `upgrade`); the body is read unless the status is 101.
HttpReply http_get(std::uint16_t port, const std::string& target, const std::string& host,
                   std::optional<std::string> origin = {}, bool upgrade = false);

// A page's connection to /ipc.
class Page {
 public:
  explicit Page(const Served& s);
  Page(Page&&) noexcept;
  Page& operator=(Page&&) noexcept;
  ~Page();

  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  // The next message, or none when the connection closed.
  std::optional<std::string> next();
  // The reply to one call; events that come first are skipped.
  json call(std::int64_t id, const std::string& cmd, json args = json::object()) {
    send_text(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    for (;;) {
      auto m = next();
      if (!m) return json("closed");
      json j = json::parse(*m);
      if (j.contains("id") && j["id"] == id) return j;
    }
  }
  // The payload of the next event named `name`; null when the connection
  // closes or `limit` messages pass without it. Replies are passed over.
  json until_event(const std::string& name, int limit = 500) {
    for (int i = 0; i < limit; ++i) {
      auto m = next();
      if (!m) return nullptr;
      json j = json::parse(*m);
      if (j.contains("event") && j["event"] == name) return j["payload"];
    }
    return nullptr;
  }
  // The code the program closed the connection with.
  int close_code();

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
};

}  // namespace cv::desktop::serve
