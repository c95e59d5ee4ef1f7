/*
 * Feeds relayed observations from two producers, the handler's `deliver` and the spool thread,
 * into one channel that the "relayed" thread drains one at a time. Session and prompt asks skip
 * the channel and are answered directly from the same shared state. The bridge and folder of the
 * written config are kept in `written`, so `remove_relay_file` can work without arguments.
 */
#include "workers/relayed.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cv/core/relay/files.h"
#include "cv/core/relay/relayed.h"
#include "cv/platform/thread.h"
#include "frame/channel.h"

namespace cv::desktop {
namespace {

namespace relay = core::relay;
namespace relayed = core::relayed;

class DesktopRelay final : public core::mcp::RelayHandler {
 public:
  DesktopRelay(std::shared_ptr<relayed::Relayed> state, Sender<relay::Observation> queue)
      : state_(std::move(state)), queue_(std::move(queue)) {}
  void deliver(relay::Observation o) override { (void)queue_.send(std::move(o)); }
  // Runs on the caller's thread, so an ask can be answered while observations delivered earlier
  // still wait in the channel.
  std::optional<relay::SessionAddOns> session_add_ons(const relay::SessionAsk& ask) override {
    return relayed::answer_session(*state_, ask);
  }
  std::optional<relay::PromptAddOns> prompt_add_ons(const relay::PromptAsk& ask) override {
    return relayed::answer_prompt(*state_, ask);
  }

 private:
  std::shared_ptr<relayed::Relayed> state_;
  Sender<relay::Observation> queue_;
};

// Guards `written`, which `start_relay` sets and `remove_relay_file` reads.
std::mutex written_lock;
std::optional<std::pair<relay::Bridge, std::filesystem::path>> written;

}  // namespace

Result<void, std::string> start_relay(const std::shared_ptr<core::agent::AgentEngine>& agents,
                                      const std::shared_ptr<EngineHold>& engine,
                                      const std::shared_ptr<core::mcp::Endpoint>& endpoint,
                                      const std::filesystem::path& data_folder) {
  auto state = std::make_shared<relayed::Relayed>();
  state->agents = agents;
  state->engine = engine->engine;
  state->engine_lock = engine->lock;
  auto [sender, receiver] = make_channel<relay::Observation>();
  try {
    platform::start_thread("relayed", [state, rx = std::make_shared<Receiver<relay::Observation>>(
                                                  std::move(receiver))] {
      while (auto o = rx->recv()) {
        // A failed observation is only logged, and the loop goes on with the next one.
        if (auto done = relayed::ingest(*state, *o); !done)
          std::fprintf(stderr, "a relayed turn was not recorded: %s\n", done.error().text().c_str());
      }
    }).detach();
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
  // The consumer thread is already running here, so a failed thread start returns before the relay
  // is enabled. The config is written last because it needs the bridge this call returns.
  relay::Bridge bridge = endpoint->enable_relay(std::make_unique<DesktopRelay>(state, sender));
  CV_TRY(relay::write_relay_config(bridge, data_folder));
  {
    // Recorded before the spool thread starts, so the config can still be removed if that start
    // fails.
    std::lock_guard g(written_lock);
    written.emplace(bridge, data_folder);
  }
  try {
    platform::start_thread("relay-spool", [sender, data_folder] {
      for (;;) {
        // The spool is read before the first sleep, so observations already waiting at start are
        // queued without a 10 second delay.
        for (auto& o : relay::take_spool(data_folder)) (void)sender.send(std::move(o));
        std::this_thread::sleep_for(std::chrono::seconds(10));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
  return Ok{};
}

void remove_relay_file() {
  std::lock_guard g(written_lock);
  if (written) relay::remove_relay_config(written->first, written->second);
}

}  // namespace cv::desktop
