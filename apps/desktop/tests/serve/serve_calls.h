// A page's calls with the events kept: every event that arrives while a
// call waits for its reply is kept in order, so that a test can look for it
// afterwards. Over serve_program.h's Page; one test thread per value.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serve_program.h"

namespace cv::desktop::serve {

class Calls {
 public:
  explicit Calls(Page& page) : page_(page) {}

  // The reply {"id", "ok"} or {"id", "err"}; "closed" when the connection
  // closed first.
  json call(const std::string& cmd, json args = json::object()) {
    const std::int64_t id = ++last_id_;
    page_.send_text(json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
    for (;;) {
      auto m = page_.next();
      if (!m) return json("closed");
      json j = json::parse(*m);
      if (j.contains("event")) {
        keep(j, *m);
      } else if (j.contains("id") && j["id"] == id) {
        return j;
      }
    }
  }
  std::int64_t last_id() const { return last_id_; }
  // Everything the agent said on the stream so far, its pieces joined.
  std::string said(const std::string& stream) const {
    auto it = said_.find(stream);
    return it == said_.end() ? std::string() : it->second;
  }

  // The payload of the oldest kept or next event named `name` whose
  // "stream" is `stream` (any when empty), taken from the kept ones; null
  // when the connection closes or `limit` further messages pass without it.
  json event(const std::string& name, const std::string& stream = "", int limit = 500) {
    auto fits = [&](const Kept& e) {
      return e.name == name && (stream.empty() || (e.payload.is_object() && e.payload.value("stream", "") == stream));
    };
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (!fits(*it)) continue;
      json payload = std::move(it->payload);
      last_text_ = std::move(it->text);
      kept_.erase(kept_.begin(), it + 1);
      return payload;
    }
    kept_.clear();
    for (int i = 0; i < limit; ++i) {
      auto m = page_.next();
      if (!m) return nullptr;
      json j = json::parse(*m);
      if (!j.contains("event")) continue;
      keep(j, *m);
      if (fits(kept_.back())) {
        json payload = std::move(kept_.back().payload);
        last_text_ = std::move(kept_.back().text);
        kept_.clear();
        return payload;
      }
    }
    return nullptr;
  }
  // The whole message, as sent, of the event `event` returned last: where
  // the order of a payload's keys counts.
  const std::string& last_event_text() const { return last_text_; }
  // Forgets the events kept while waiting for replies.
  void forget_events() { kept_.clear(); }
  // Whether an event named `name` was kept while waiting for replies;
  // waits for nothing.
  bool kept(const std::string& name) const {
    return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& e) { return e.name == name; });
  }
  // The same, for `stream`.
  bool kept(const std::string& name, const std::string& stream) const {
    return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& e) {
      return e.name == name && e.payload.is_object() && e.payload.value("stream", "") == stream;
    });
  }

 private:
  struct Kept {
    std::string name;
    json payload;
    std::string text;
  };
  void keep(json& j, const std::string& text) {
    std::string name = j["event"];
    if (name == "agent-delta" && j["payload"].value("text", json()).is_string()) {
      said_[j["payload"].value("stream", "")] += j["payload"]["text"].get<std::string>();
    }
    kept_.push_back({std::move(name), std::move(j["payload"]), text});
  }

  Page& page_;
  std::map<std::string, std::string> said_;
  std::int64_t last_id_ = 1000;
  std::deque<Kept> kept_;
  std::string last_text_;
};

// A reply or payload as a failure message shows it: whatever bytes a value
// holds, printing it never throws.
inline std::string shown(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Asks until `ok` holds, `pause` apart, limit / pause times and once more:
// a step that waits on another thread's pass (watch, sync, checks, queue),
// which a loaded machine may delay. The count bounds it, not the clock, so
// the wait is never shorter than `limit` however long each ask takes.
template <class Ok>
bool holds_within(std::chrono::milliseconds limit, Ok ok,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(100)) {
  for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += pause) {
    if (ok()) return true;
    std::this_thread::sleep_for(pause);
  }
  return ok();
}

// The program on a data folder of its own, with summaries off, and one page
// connected to it: the prologue of a serve test.
struct ProgramPage {
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // `env` adds to the program's environment (or takes a name out, summaries'
  // CORVANE_SUMMARIES too); `path` is the program started (the test program
  // CV_CORVANE_TEST_KEY_PATH, say).
  explicit ProgramPage(const fs::path& data, Env env = {}, const std::string& path = CV_CORVANE_PATH)
      : program(data, with_summaries_off(std::move(env)), true, path), served(program.served()) {
    if (served) page.emplace(*served);
    if (page) calls.emplace(*page);
  }
  bool ok() const { return calls.has_value(); }
  static Env with_summaries_off(Env env) {
    env.insert(env.begin(), {"CORVANE_SUMMARIES", "off"});
    return env;
  }
  // Signs the program in to the team server at `url`; the reply.
  json sign_in(const std::string& url, const std::string& login, const std::string& password) {
    return calls->call("sign_in", {{"url", url}, {"login", login}, {"password", password}});
  }

  Program program;
  std::optional<Served> served;
  std::optional<Page> page;
  std::optional<Calls> calls;
};

// The env of a program that writes turn summaries, as a user's does.
inline const ProgramPage::Env kSummariesOn = {{"CORVANE_SUMMARIES", std::nullopt}};

// A program that signs in to a team server keeps its token sealed with the
// key in its data folder, never in the keyring of whoever runs the tests:
// it is started without a session bus.
inline ProgramPage::Env without_session_bus(ProgramPage::Env env = {}) {
  env.insert(env.begin(), {"DBUS_SESSION_BUS_ADDRESS", std::nullopt});
  return env;
}

}  // namespace cv::desktop::serve
