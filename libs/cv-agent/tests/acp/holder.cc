// Stands in for the workbench in the test that kills it with SIGKILL: it
// starts the test agent through the client, has it start a grandchild,
// prints "ready" and waits to be killed.
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

#include "cv/agent/client.h"

namespace {

class Quiet final : public cv::agent::ClientHandler {
 public:
  void on_update(const std::string&, cv::agent::SessionUpdate) override {}
  cv::Result<std::string, std::string> read_text_file(const cv::agent::ReadTextFile&) override {
    return cv::err(std::string("no"));
  }
  cv::Result<void, std::string> write_text_file(const cv::agent::WriteTextFile&) override {
    return cv::err(std::string("no"));
  }
  std::optional<std::string> request_permission(const cv::agent::PermissionRequest&) override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  cv::agent::AgentCommand cmd{argv[1], {"--pidfile", argv[2]}, {}, "/"};
  auto client = cv::agent::AgentClient::start(cmd, std::make_shared<Quiet>());
  if (!client) {
    std::fprintf(stdout, "failed %s\n", client.error().text().c_str());
    return 1;
  }
  auto s = (*client)->new_bare_session("/");
  if (!s || !(*client)->prompt_text(s->session_id, "sleep")) return 1;
  std::fprintf(stdout, "ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
