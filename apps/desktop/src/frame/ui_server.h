// The UI server: a loopback HTTP server (127.0.0.1 only) that serves the
// embedded page and carries, over one WebSocket at /ipc, every command call,
// its reply and every pushed event, in the order the program produced them.
// Every request must name the server in its Host header and, when it has an
// Origin, come from the page's own origin; /ipc also needs the per-start
// token. It is separate from the agents' tool endpoint. emit() and replies are
// safe from any thread; calls are handed over on the server's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/app_handle.h"
#include "frame/assets.h"
#include "cv/platform/result.h"
#include "frame/dispatcher.h"

namespace cv::desktop {

inline constexpr std::uint16_t kDefaultUiPort = 47120;
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
// Limits that keep one page from harming the rest: past the first, a
// connection's calls are no longer read until its outgoing queue drains;
// past the second it is closed with 1008.
inline constexpr std::size_t kPauseReadingBytes = 16u << 20;
inline constexpr std::size_t kMaxQueuedBytes = 256u << 20;
// Open connections at once, so the store, git and the agents keep their
// descriptors. When all are taken, the oldest connection that has not shown
// the token gives its place to a new one (a page's own connection never
// does), and is answered 503 with kFullText once its request is read, as is
// a new one when every place holds a page. Up to kMaxRefused connections
// wait for that answer at once; past that one is closed unanswered.
inline constexpr std::size_t kMaxConnections = 256;
inline constexpr std::size_t kMaxRefused = 64;
// The body of that 503: what the page shows as why it cannot connect.
inline constexpr std::string_view kFullText =
    "too many pages of Corvane are open: close one, and this page connects by itself\n";
// A request, its head and its body, arrives within this or its connection
// is closed: a slow sender cannot keep a place. Also how long an idle
// connection that showed no token stays.
inline constexpr std::chrono::seconds kRequestLimit{5};

// A random per-start token of 256 bits as 64 hex digits.
std::string make_ui_token();

// One call as a text frame of /ipc carries it: {"id": integer, "cmd":
// string, "args": object (may be left out)}. A call nested past the JSON
// depth limit keeps its id, for its refusal, and nothing else is trusted.
struct IpcCall {
  Json id;
  std::string cmd;
  Json args = Json::object();
  bool too_deep = false;
};
// The call of a frame, or none when the frame is no call (the connection is
// then closed as a bad payload).
std::optional<IpcCall> read_ipc_call(std::string_view text);

class UiServer {
 public:
  // A call from the page: its command name, its argument object, and the
  // handle of its one reply.
  using CallHandler = std::function<void(const std::string& cmd, Json args, Responder reply)>;

  struct Options {
    std::uint16_t port = kDefaultUiPort;  // 0: any free port
    std::string token;
    const AssetTable* assets = nullptr;
    // The page's content security policy for the bound port.
    std::function<std::string(std::uint16_t port)> policy;
    // Files the page loads beside its own (the agent icons the program
    // keeps): the body and its type for a path, or none. Called on the
    // server's thread; it only reads a small file.
    struct File {
      std::string body;
      std::string content_type;
    };
    std::function<std::optional<File>(std::string_view path)> files;
  };

  // Binds and starts serving on the "ui-server" thread. The error names the
  // address and the system's reason.
  static Result<std::unique_ptr<UiServer>, std::string> start(Options options, CallHandler calls);
  ~UiServer();

  std::uint16_t port() const;
  // Sends the event to every connected page.
  void emit(std::string_view event, const Json& payload);
  // The number of open WebSocket connections.
  std::size_t connections() const;

  struct Impl;

 private:
  explicit UiServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::desktop
