/*
 * Keeps a live connection to the team server, so that a change there wakes a sync pass at once.
 * live_loop reads the settings, opens a connection and hands it to connected, which subscribes to
 * the shared streams and reads until the connection is gone or the settings differ. The Ending it
 * gives back decides whether the loop reconnects at once or backs off first. The engine lock is
 * held only inside settings and shared_ids, so waiting on the network or the pacer does not block
 * other users of the engine.
 */
#include "cv/core/sync/live.h"

#include <algorithm>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "cv/sync/wire/live.h"

namespace cv::core::sync_pass {

namespace {

class RealLivePacer final : public LivePacer {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  // False tells live_loop to return; with this pacer the loop runs on for good.
  bool sleep(Duration d) override {
    std::this_thread::sleep_for(d);
    return true;
  }
};

// The server and token, or none when not configured, signed out or unreadable.
std::optional<sync::TeamServer> settings(Shared shared) {
  auto guard = platform::lock_named(shared.lock);
  auto found = account::team_server(shared.engine);
  if (!found || !*found) return std::nullopt;
  return **found;
}

// None means the store could not be read, which callers must tell apart from an empty list.
std::optional<std::vector<std::string>> shared_ids(Shared shared) {
  auto guard = platform::lock_named(shared.lock);
  auto rows = shared.engine.store.shared_streams();
  if (!rows) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (const auto& [id, cursor] : *rows) ids.push_back(id.to_text());
  return ids;
}

struct Ending {
  bool settings_changed = false;
  bool delivered = false;  // a text message came in
};

// Subscriptions only grow here: a stream no longer shared stays subscribed until the next
// connection.
Ending connected(LiveShared& live, sync::LiveConnection& connection, const sync::TeamServer& opened_with,
                 const std::vector<std::string>& fallback) {
  std::set<std::string> subscribed;
  Ending ending;
  while (true) {
    auto ids = shared_ids(live.shared).value_or(fallback);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::erase_if(ids, [&](const std::string& id) { return subscribed.contains(id); });
    if (!ids.empty()) {
      if (!connection.send(sync::LiveMessage{sync::LiveSubscribe{ids}}.to_text())) return ending;
      // Noted only once sent, so each id goes out once per connection.
      subscribed.insert(ids.begin(), ids.end());
    }
    auto read = connection.read();
    if (read.kind == sync::LiveRead::Kind::Gone) return ending;
    if (read.kind == sync::LiveRead::Kind::Text) {
      ending.delivered = true;
      auto message = sync::LiveMessage::read(read.text);
      if (message && std::holds_alternative<sync::LiveChanged>(message->value)) live.wake.wake();
    }
    // Reached only after a read returns, as is the look for newly shared streams above. Settings
    // that cannot be read count as changed.
    auto now = settings(live.shared);
    if (!now || now->url != opened_with.url || now->token != opened_with.token) {
      ending.settings_changed = true;
      return ending;
    }
  }
}

}  // namespace

std::shared_ptr<LivePacer> real_live_pacer() { return std::make_shared<RealLivePacer>(); }

Duration next_back_off(Duration current) {
  // 16 s gives 32 s, and that gives 60 s, where it stays.
  return current < std::chrono::seconds(31) ? current * 2 : std::chrono::seconds(60);
}

void live_loop(LiveShared live) {
  LivePacer& pacer = *live.pacer;
  Duration back_off = kLiveFirstBackOff;
  auto failed = [&] {
    if (!pacer.sleep(back_off)) return false;
    back_off = next_back_off(back_off);
    return true;
  };
  while (true) {
    auto server = settings(live.shared);
    if (!server) {
      if (!pacer.sleep(kLiveNoServerWait)) return;
      continue;
    }
    const auto fallback = shared_ids(live.shared).value_or(std::vector<std::string>{});
    auto opened = live.connector->open(sync::live_url(server->url, server->token), server->token);
    if (!opened) {
      if (!failed()) return;
      continue;
    }
    const Instant began = pacer.now();
    Ending ending = connected(live, **opened, *server, fallback);
    opened->reset();  // dropped without a closing handshake
    // A connection lost may be the server gone: a pass tells the page at
    // once, not at the next quiet one. Failed attempts after it wake none.
    if (!ending.settings_changed) live.wake.wake();
    // A connection that ended early without delivering a text counts as a failed attempt, so a
    // server that accepts and drops at once is not redialled in a tight loop.
    if (ending.settings_changed || ending.delivered || pacer.now() - began >= kLiveSteadyLife) {
      back_off = kLiveFirstBackOff;
    } else if (!failed()) {
      return;
    }
  }
}

}  // namespace cv::core::sync_pass
