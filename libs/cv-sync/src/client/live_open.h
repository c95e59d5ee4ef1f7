// One opening of the live WebSocket to a parsed address, by plain TCP
// (live_plain.cc) or by TLS (live_tls.cc). Beast's WebSocket over each
// stream is a large compile, so the two halves compile apart from each other
// and from the connector that follows redirects (live.cc). Internal to the
// client.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "cv/platform/result.h"
#include "cv/sync/live.h"

namespace cv::sync::live {

// Name resolution, TCP, TLS and the upgrade together.
inline constexpr std::chrono::seconds kOpenLimit{10};
inline constexpr std::chrono::seconds kSendLimit{10};

struct Target {
  bool secure = false;
  std::string host;       // without brackets
  std::string port;       // the scheme's default when the address has none
  std::string host_port;  // as the Host header gives it
  std::string path;       // path and query
};

struct Opening {
  Result<std::unique_ptr<LiveConnection>, std::string> connection;
  int status = 0;        // the upgrade's HTTP status (200 when none came)
  std::string location;  // its Location header, empty when it has none
};

// `t.secure` false / true.
Opening open_plain(const Target& t, const std::string& token, std::chrono::milliseconds read_limit);
Opening open_secure(const Target& t, const std::string& token, std::chrono::milliseconds read_limit);

}  // namespace cv::sync::live
