// The review status through the real program: a bare origin whose main holds
// a review policy and a clone working on a feature branch. The watch pass
// records the head with the policy, the status shows the policy's gates, the
// creating computer cannot approve its own stream, a colleague's review and
// a pending check written into the store file count after a restart, and the
// agent's activity says it will come back to the check.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cv/core/engine.h"
#include "cv/log/id.h"
#include "cv/model/records.h"
#include "cv/store/connection.h"
#include "cv/store/store.h"
#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::make_repo;

constexpr const char* kPolicy =
    "[review]\napprovals = 1\n\n[[check]]\nname = \"lint\"\ninstructions = \"Run the linter.\"\n";

// Writes events of another computer into the store file while no program
// has it open, as a pull from the team server would.
class ForeignWriter {
 public:
  explicit ForeignWriter(const fs::path& file) {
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
    cv::model::Uuid u{};
    u.fill(0xB0);
    const auto device = cv::model::DeviceId::from_bytes(u);
    auto& log = *engine_->stream_mut(stream).value();
    auto built = log.next_header(device, {cv::model::event::encode_payload(record), kind, author,
                                          cv::model::TxnId::from_bytes(cv::id::new_v7()), now_ms});
    ASSERT_TRUE(built.ok());
    auto [event, bytes] = std::move(built).value();
    ASSERT_TRUE(engine_->store.append(event, cv::model::ByteView(bytes)).ok());
    ASSERT_TRUE(log.append(event, std::move(bytes)).ok());
  }

 private:
  std::optional<cv::core::Engine> engine_;
};

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class ServeReview : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path seed = make_repo(tmp_.path() / "seed");
    fs::create_directories(seed / ".corvane");
    std::ofstream(seed / ".corvane" / "policy.toml") << kPolicy;
    git(seed, {"add", ".corvane/policy.toml"});
    git(seed, {"commit", "-q", "-m", "policy"});
    git(tmp_.path(), {"clone", "-q", "--bare", seed.string(), (tmp_.path() / "B.git").string()});
    git(tmp_.path(), {"clone", "-q", (tmp_.path() / "B.git").string(), (tmp_.path() / "W").string()});
    work_ = fs::canonical(tmp_.path() / "W");
    git(work_, {"switch", "-q", "-c", "feature"});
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
  json status(const std::string& id) { return call("review_status", {{"stream", id}}); }
  // Asks until `ok` holds, for at most 15 seconds (the watch passes every 3).
  template <class Ok>
  bool eventually(Ok ok) {
    for (int i = 0; i < 75; ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  static std::vector<std::string> gate_ids(const json& st) {
    std::vector<std::string> out;
    for (const auto& g : st["gates"]) out.push_back(g["id"]);
    return out;
  }

  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path work_;
  std::optional<ProgramPage> served_;
};

TEST_F(ServeReview, ThePolicyOnTheTargetGovernsTheStreamsReview) {
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  ASSERT_TRUE(eventually([&] { return status(id)["ok"]["head"].is_object(); })) << status(id).dump();

  json st = status(id)["ok"];
  EXPECT_EQ(st["head"]["branch"], "feature");
  EXPECT_EQ(st["head"]["target"], "origin/main");
  EXPECT_EQ(st["head"]["hasPolicy"], true);
  EXPECT_EQ(st["head"]["personalPolicy"], false);
  EXPECT_EQ(st["policyError"], nullptr);
  EXPECT_EQ(st["approvalsNeeded"], 1);
  EXPECT_EQ(gate_ids(st), (std::vector<std::string>{"approvals", "changes", "comments", "check:lint"}));
  EXPECT_EQ(st["checks"][0]["state"], "not_run");
  EXPECT_EQ(st.size(), 19u);

  json refused = call("review_stream", {{"stream", id}, {"verdict", "approve"}});
  EXPECT_EQ(refused["err"], "you drive this stream; reviewers approve it") << refused.dump();
  EXPECT_EQ(call("review_stream", {{"stream", id}, {"verdict", "Approve"}})["err"], "unknown verdict Approve");
  EXPECT_EQ(call("personal_policy", {{"stream", id}})["ok"].is_object(), true);
  EXPECT_EQ(call("remove_personal_policy", {{"stream", id}})["ok"], nullptr);

  // A colleague's approval and a pending check, pulled while the program was
  // closed.
  const std::string head = st["head"]["head"];
  const std::string fingerprint = st["head"]["fingerprint"];
  const std::uint64_t recheck = now_ms() + 3600000;
  served_.reset();
  {
    ForeignWriter w(data_ / "corvane.sqlite3");
    w.put(id, cv::model::KnownKind::Review,
          cv::model::Review{cv::id::to_text(cv::id::new_v7()), "approve", fingerprint, head, std::string("ship it")},
          "bob", now_ms());
    w.put(id, cv::model::KnownKind::GateResult,
          cv::model::GateResult{"lint", head, "pending", "linting", std::nullopt, recheck, std::nullopt, false}, "me",
          now_ms());
  }
  start();
  st = status(id)["ok"];
  ASSERT_EQ(st["reviews"].size(), 1u) << st.dump();
  EXPECT_EQ(st["reviews"][0]["by"], "bob");
  EXPECT_EQ(st["reviews"][0]["current"], true);
  EXPECT_EQ(st["reviews"][0]["onServer"], true);
  EXPECT_EQ(st["reviews"][0]["note"], "ship it");
  EXPECT_EQ(st["gates"][0]["state"], "pass");
  EXPECT_EQ(st["gates"][0]["detail"], "1 of 1: bob");
  EXPECT_EQ(st["checks"][0]["state"], "pending");
  EXPECT_EQ(st["checks"][0]["recheckMs"], recheck);
  EXPECT_EQ(st["inReview"], true);

  json activity = call("agent_activity", {{"stream", id}})["ok"];
  EXPECT_EQ(activity["state"], "armed") << activity.dump();
  EXPECT_EQ(activity["detail"], "Its agent looks at the check \u201clint\u201d again.");
  EXPECT_EQ(activity["wakeMs"], recheck);

  start();
  EXPECT_EQ(status(id)["ok"], st) << "a restart keeps the status";
  json listed = call("list_streams")["ok"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["review"], nullptr) << "no review word for the viewer's own stream";
}

}  // namespace
#endif
