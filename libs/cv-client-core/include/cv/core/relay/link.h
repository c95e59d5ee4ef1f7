// The console bridge's link to the desktop program: the asks made on the
// spot before a session or prompt reaches the agent (10 s each, nothing on
// any failure), and the reports, posted by one report thread (60 s each)
// until a post fails, then appended to the spool for the rest of the run.
// relay.json is taken only when it names this computer's loopback and the
// port's listeners belong to this user (looked at before each request);
// answers keep only tool servers of that origin and plugin folders of the
// data folder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cv/core/relay/files.h"
#include "cv/core/relay/records.h"
#include "cv/sync/http.h"

namespace cv::core::relay {

class DesktopLink {
 public:
  virtual ~DesktopLink() = default;
  virtual std::optional<SessionAddOns> ask_session(const SessionAsk& ask) = 0;
  virtual std::optional<PromptAddOns> ask_prompt(const PromptAsk& ask) = 0;
};

// "http://<host>:<port>" of a url of the form http://<loopback>:<port>/relay
// (any trailing "/"), the host 127.0.0.1, localhost or [::1]; else none.
std::optional<std::string> loopback_origin(const std::string& url);
// The port of such an origin.
std::uint16_t origin_port(const std::string& origin);
// Whether something listens on the TCP port and every listener on it is
// this user's (/proc/net/tcp and tcp6).
bool own_listener(std::uint16_t port);
// What of an answer the bridge keeps: tool servers of type "http" at the
// origin's "/mcp", and in "_meta" only plugin folders inside the data
// folder's agent plugin folder.
SessionAddOns keep_own(SessionAddOns answer, const std::string& origin, const std::filesystem::path& data_folder);

class BridgeLink final : public DesktopLink {
 public:
  // Always a link; without a Bridge its asks answer nothing.
  static std::unique_ptr<BridgeLink> open(const std::filesystem::path& data_folder);
  std::optional<SessionAddOns> ask_session(const SessionAsk& ask) override;
  std::optional<PromptAddOns> ask_prompt(const PromptAsk& ask) override;

 private:
  // The origin asked and the reply's body; none on any failure.
  std::optional<std::pair<std::string, std::string>> ask(const std::string& leaf, const std::string& body);
  std::optional<std::string> trusted_origin();
  std::filesystem::path data_;
  std::optional<Bridge> bridge_;
  std::shared_ptr<sync::HttpTransport> http_;
};

class Reporter {
 public:
  static Reporter open(const std::filesystem::path& data_folder);
  // Posts the observation, or, once a post failed, appends it to the spool.
  void deliver(const Observation& o);
  bool failed() const { return failed_; }

 private:
  std::filesystem::path data_;
  std::optional<Bridge> bridge_;
  std::shared_ptr<sync::HttpTransport> http_;
  bool failed_ = false;
};

// The report channel: unbounded, first in first out; the stop marker ends
// the receiver. Sending never blocks; after the receiver ended it drops.
class ReportChannel {
 public:
  void send(Observation o);
  void stop();
  // The next observation, or none for the stop marker.
  std::optional<Observation> receive();
  void receiver_ended();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::optional<Observation>> items_;
  bool ended_ = false;
};

// The report thread's body: finds the data folder (none: ends at once),
// then delivers every observation until the stop marker.
void report_loop(ReportChannel& channel);

}  // namespace cv::core::relay
