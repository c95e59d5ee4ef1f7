// The team server's live WebSocket as the sync-live thread sees it: open a
// connection (ws or wss, redirects followed by hand, the token as a bearer
// on the upgrade), send text messages, read one message at a time with a
// read limit. The real connector is Boost.Beast over OpenSSL with the
// system's roots; tests give their own. One connection per thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "cv/platform/result.h"

namespace cv::sync {

inline constexpr std::chrono::seconds kLiveReadLimit{2};
inline constexpr int kLiveRedirects = 3;

// The server address without its trailing "/"s, its first "http" turned
// into "ws", then "/v1/live?token=" and the token percent-encoded.
std::string live_url(std::string_view server_url, std::string_view token);

struct LiveRead {
  enum class Kind {
    Text,     // a text message, in `text`
    Nothing,  // the read limit passed, or a message that is not text
    Gone,     // closed, reset or broken: the connection is of no more use
  };
  Kind kind = Kind::Nothing;
  std::string text;
};

class LiveConnection {
 public:
  virtual ~LiveConnection() = default;
  // One text message, sent whole; false when the connection failed.
  virtual bool send(std::string_view text) = 0;
  // Waits at most the read limit for one message.
  virtual LiveRead read() = 0;
};

class LiveConnector {
 public:
  virtual ~LiveConnector() = default;
  // Opens `url` (ws only to this computer), sending `token` as
  // "Authorization: Bearer" on the upgrade. The error text never holds the
  // address (its query holds the token).
  virtual Result<std::unique_ptr<LiveConnection>, std::string> open(const std::string& url,
                                                                    const std::string& token) = 0;
};

// Boost.Beast; `read_limit` is what a read waits at most.
std::shared_ptr<LiveConnector> live_connector(std::chrono::milliseconds read_limit = kLiveReadLimit);

}  // namespace cv::sync
