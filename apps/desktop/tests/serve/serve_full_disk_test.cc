// A turn whose writes the disk refuses, through the real program: the
// program runs under a file size limit (with SIGXFSZ ignored, so that a
// write past it fails as on a full disk instead of ending the program), set
// and lifted from outside while it runs. A turn that fails so ends with that
// failure at once; one whose end is refused as well gets that end once
// writing works again, without another prompt; and the next start finds
// nothing to call interrupted.
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "cv/model/wire.h"
#include "serve_calls.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using namespace std::chrono_literals;

json ok_of(const json& reply) {
  EXPECT_TRUE(reply.contains("ok")) << shown(reply);
  return reply.value("ok", json());
}

class ServeFullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The limit is inherited through exec only as an ignored signal is.
    std::ofstream(wrapper) << "#!/bin/sh\ntrap '' XFSZ\nexec '" << CV_CORVANE_PATH << "' \"$@\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
  }

  // The program's limit on the size of any file it writes, the hard one
  // left as it is so that it can be lifted again.
  static void limit_files(pid_t pid, rlim_t bytes) {
    rlimit old{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &old), 0);
    rlimit now{std::min(bytes, old.rlim_max), old.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &now, nullptr), 0);
  }
  static void lift_limit(pid_t pid) { limit_files(pid, RLIM_INFINITY); }

  static std::uintmax_t size_of(const fs::path& file) {
    std::error_code ec;
    const auto n = fs::file_size(file, ec);
    return ec ? 0 : n;
  }

  struct Ends {
    std::string prompt_turn;
    std::vector<std::pair<std::string, std::string>> ends;  // turn, error
  };
  static Ends ends_of(Calls& calls, const std::string& stream) {
    const json page = ok_of(calls.call("stream_page", {{"stream", stream}, {"query", json::object()}}));
    Ends out;
    for (const auto& e : page.value("events", json::array())) {
      if (e["kind"] == "prompt") out.prompt_turn = e.value("turn", "");
      if (e["kind"] == "turn_end")
        out.ends.emplace_back(e.value("turn", ""), e["data"].is_object() ? e["data"].value("error", "") : "");
    }
    return out;
  }

  // The error of the prompt's turn, which has one end that tells the
  // store's failure.
  static std::string store_failure(const Ends& now) {
    EXPECT_EQ(now.ends.size(), 1u);
    if (now.ends.size() != 1) return "";
    EXPECT_EQ(now.ends[0].first, now.prompt_turn);
    EXPECT_NE(now.ends[0].second.find("disk I/O error"), std::string::npos) << now.ends[0].second;
    return now.ends[0].second;
  }

  // A start after a kill finds the stream's one end as it was, nothing
  // closed as interrupted.
  void expect_same_end_after_a_start(const std::string& id, const std::string& failure) {
    ProgramPage again(data);
    ASSERT_TRUE(again.ok()) << again.program.stderr_text();
    const Ends later = ends_of(*again.calls, id);
    ASSERT_EQ(later.ends.size(), 1u);
    EXPECT_EQ(later.ends[0].second, failure);
  }

  static bool idle(Calls& calls, const std::string& stream) {
    return holds_within(20s, [&] { return calls.call("stream_busy", {{"stream", stream}}).value("ok", true) == false; });
  }

  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const fs::path wrapper = tmp.path() / "corvane-limited";
};

// An attachment the store cannot take: the turn has begun and recorded its
// prompt, and ends at once with the store's failure.
TEST_F(ServeFullDisk, ATurnWhoseAttachmentTheDiskRefusesEndsWithThatFailure) {
  // Random bytes as an image, which nothing compresses.
  std::string noise(4u << 20, '\0');
  std::mt19937 random(7);
  for (auto& c : noise) c = static_cast<char>(random());
  const std::string data64 =
      cv::model::base64_encode(cv::model::ByteView(reinterpret_cast<const std::uint8_t*>(noise.data()), noise.size()));

  std::string id, failure;
  {
    ProgramPage p(data, {}, wrapper.string());
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    Calls& calls = *p.calls;
    id = ok_of(calls.call("create_stream", {{"title", "full"}}))["id"];
    // Room for the prompt as it is kept before the answer (its attachment
    // as base64) and for the turn's small records, not for the attachment
    // itself as well.
    const auto used = std::max(size_of(data / "corvane.sqlite3-wal"), size_of(data / "corvane.sqlite3"));
    limit_files(p.program.child().pid(), used + data64.size() + (2u << 20));
    const json noise_png = {{"name", "noise.png"}, {"mime", "image/png"}, {"data", data64}};
    ok_of(calls.call("prompt_agent", {{"stream", id}, {"prompt", "hello"}, {"attachments", json::array({noise_png})}}));
    ASSERT_TRUE(idle(calls, id));
    const Ends now = ends_of(calls, id);
    ASSERT_FALSE(now.prompt_turn.empty());
    failure = store_failure(now);
    lift_limit(p.program.child().pid());
    p.program.child().kill_and_wait();
  }
  expect_same_end_after_a_start(id, failure);
}

// The disk refuses everything from the middle of a turn on, the turn's end
// too; once it takes writes again the end is written with the failure,
// though nobody prompts the stream again.
TEST_F(ServeFullDisk, AnEndTheDiskRefusedIsWrittenOnceWritingWorksAgain) {
  std::string id, failure;
  {
    ProgramPage p(data, {}, wrapper.string());
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    Calls& calls = *p.calls;
    id = ok_of(calls.call("create_stream", {{"title", "full"}}))["id"];
    // The scripted agent says a word and then works until stopped.
    ok_of(calls.call("prompt_agent", {{"stream", id}, {"prompt", "hang"}}));
    ASSERT_FALSE(calls.event("agent-delta", id).is_null());
    limit_files(p.program.child().pid(), 1);
    ok_of(calls.call("cancel_turn", {{"stream", id}}));
    ASSERT_TRUE(idle(calls, id));
    EXPECT_TRUE(ends_of(calls, id).ends.empty()) << "the disk took the end";

    lift_limit(p.program.child().pid());
    Ends now;
    EXPECT_TRUE(holds_within(30s, [&] {
      now = ends_of(calls, id);
      return !now.ends.empty();
    }));
    failure = store_failure(now);
    p.program.child().kill_and_wait();
  }
  expect_same_end_after_a_start(id, failure);
}

}  // namespace
#endif
