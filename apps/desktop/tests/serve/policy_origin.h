// The serve tests of review and landing: a bare origin B.git whose main holds
// a review policy, its clone W on branch feature (or the fixture's own
// branch name) with one commit, the real
// program on a data folder, and a writer of another computer's events into
// the store file while no program has it open (a pull from the team server).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cv/core/engine.h"
#include "cv/core/review/access.h"
#include "cv/log/id.h"
#include "cv/model/records.h"
#include "cv/store/connection.h"
#include "cv/store/store.h"
#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

namespace cv::desktop::serve {

// Writes events of another computer into the store file while no program
// has it open, as a pull from the team server would.
class ForeignWriter {
 public:
  explicit ForeignWriter(const std::filesystem::path& file) {
    auto connection = cv::store::Connection::open(file.string());
    EXPECT_TRUE(connection.ok());
    auto store = cv::store::Store::open(std::move(connection).value());
    EXPECT_TRUE(store.ok());
    auto engine = cv::core::Engine::open(std::move(store).value(), "test");
    EXPECT_TRUE(engine.ok());
    engine_.emplace(std::move(engine).value());
  }
  template <class R>
  void put(const std::string& stream, cv::model::KnownKind kind, const R& record, const std::string& author,
           std::uint64_t now_ms) {
    ASSERT_TRUE(add(stream, kind, cv::model::event::encode_payload(record), author, now_ms, true));
  }
  // As put, but the event comes without its payload; the payload's hash in
  // hex (empty when it could not be written), for a Redact to name.
  template <class R>
  std::string put_bare(const std::string& stream, cv::model::KnownKind kind, const R& record,
                       const std::string& author, std::uint64_t now_ms) {
    auto hash = add(stream, kind, cv::model::event::encode_payload(record), author, now_ms, false);
    EXPECT_TRUE(hash);
    return hash.value_or("");
  }

  // What the team server's listing said of the stream's sharing, so that
  // these reviewers' verdicts count.
  void shared_with(const std::string& stream, std::vector<std::string> handles) {
    ASSERT_TRUE(cv::core::review::set_stream_access(engine_->store, stream, {"private", std::move(handles)}).ok());
  }

 private:
  std::optional<std::string> add(const std::string& stream, cv::model::KnownKind kind, cv::model::Bytes payload,
                                 const std::string& author, std::uint64_t now_ms, bool with_payload) {
    cv::model::Uuid u{};
    u.fill(0xB0);
    const auto device = cv::model::DeviceId::from_bytes(u);
    auto& log = *engine_->stream_mut(stream).value();
    auto built = log.next_header(device, {std::move(payload), kind, author, cv::id::new_txn(), now_ms});
    if (!built.ok()) return std::nullopt;
    auto [event, bytes] = std::move(built).value();
    std::optional<cv::model::ByteView> view;
    if (with_payload) view = cv::model::ByteView(bytes);
    if (!engine_->store.append(event, view).ok()) return std::nullopt;
    std::optional<cv::model::Bytes> held;
    if (with_payload) held = std::move(bytes);
    if (!log.append(event, std::move(held)).ok()) return std::nullopt;
    return event.header().payload_hash.to_hex();
  }

  std::optional<cv::core::Engine> engine_;
};

inline std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class PolicyOriginTest : public ::testing::Test {
 protected:
  virtual std::string policy() const = 0;
  virtual std::string branch() const { return "feature"; }

  void SetUp() override {
    using testing_git::git;
    const std::filesystem::path seed = testing_git::make_repo(tmp_.path() / "seed");
    std::filesystem::create_directories(seed / ".corvane");
    std::ofstream(seed / ".corvane" / "policy.toml") << policy();
    git(seed, {"add", ".corvane/policy.toml"});
    git(seed, {"commit", "-q", "-m", "policy"});
    git(tmp_.path(), {"clone", "-q", "--bare", seed.string(), remote_.string()});
    git(tmp_.path(), {"clone", "-q", remote_.string(), (tmp_.path() / "W").string()});
    work_ = std::filesystem::canonical(tmp_.path() / "W");
    git(work_, {"switch", "-q", "-c", branch()});
    std::ofstream(work_ / "feature.txt") << "new\n";
    git(work_, {"add", "feature.txt"});
    git(work_, {"commit", "-q", "-m", "feature"});
    start();
  }
  void start() {
    served_.reset();
    served_.emplace(data_);
    ASSERT_TRUE(served_->ok()) << served_->program.stderr_text();
  }
  json call(const std::string& cmd, json args = json::object()) { return served_->calls->call(cmd, std::move(args)); }
  // Asks until `ok` holds, 75 times 200 ms apart (the watch passes every 3 s).
  template <class Ok>
  static bool eventually(Ok ok) {
    return holds_within(std::chrono::seconds(15), ok, std::chrono::milliseconds(200));
  }

  TempDir tmp_;
  std::filesystem::path data_ = tmp_.path() / "data";
  std::filesystem::path remote_ = tmp_.path() / "B.git";
  std::filesystem::path work_;
  std::optional<ProgramPage> served_;
};

}  // namespace cv::desktop::serve
