// The serve tests of the merge queue: a policy origin whose main asks for
// the queue and one approval, the program on a clone of it, and the team
// stand-in with its team, streams and queue, which the tests sign in to.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cv/log/id.h"
#include "cv/model/records.h"
#include "policy_origin.h"
#include "queue.h"
#include "serve_calls.h"
#include "standin.h"
#include "streams.h"
#include "team.h"

namespace cv::desktop::serve {

class QueueOriginTest : public PolicyOriginTest {
 protected:
  std::string policy() const override { return "[queue]\n\n[review]\napprovals = 1\n"; }
  void TearDown() override { served_.reset(); }

  template <class Ok>
  static bool within_a_minute(Ok ok) {
    return holds_within(std::chrono::minutes(1), ok);
  }

  // A stream started on the current branch of `workspace`, its status once
  // its head is on the server.
  std::pair<std::string, json> started_on(const std::filesystem::path& workspace, const std::string& title) {
    json started = call("start_stream", {{"workspace", workspace.string()}, {"title", title}, {"start", "current-branch"}});
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    const std::string id = started["ok"].value("id", "");
    json st;
    EXPECT_TRUE(within_a_minute([&] {
      st = call("review_status", {{"stream", id}})["ok"];
      return st["head"].is_object() && !streams.events(id).empty();
    })) << st.dump();
    return {id, st};
  }

  // The server makes up a member's approval of the head `st` shows, as if
  // their computer (`device`) had pushed it; or another verdict.
  void approve_as(const std::string& stream, const json& st, const std::string& handle, std::uint8_t device,
                  const std::string& verdict = "approve", std::optional<std::string> note = std::nullopt) {
    cv::model::Uuid u{};
    u.fill(device);
    const cv::model::Review review{cv::id::to_text(cv::id::new_v7()), verdict,
                                   st["head"]["fingerprint"].get<std::string>(), st["head"]["head"].get<std::string>(),
                                   std::move(note)};
    streams.seal_as(stream, cv::model::KnownKind::Review, cv::model::event::encode_payload(review),
                    cv::model::DeviceId::from_bytes(u), handle);
  }

  cv::sync::standin::StandIn server;
  cv::sync::standin::Team team{server};
  cv::sync::standin::Streams streams{server, [this](const cv::sync::standin::Request& r) { return team.who(r); }};
  cv::sync::standin::Queue queue{server, team, streams};
};

}  // namespace cv::desktop::serve
