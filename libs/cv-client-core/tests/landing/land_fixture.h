// A stream's checkout for the landing tests: origin B (bare) seeded with a
// policy on main, its clone W on branch feat with one commit of its own, and
// the stream of this computer on feat. The watch pass seals the branch head
// with the policy, as the program does.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"
#include "cv/core/review/branch_head.h"
#include "cv/core/tracking/checkout_pass.h"
#include "cv/log/id.h"
#include "cv/model/payload.h"

namespace cv::core::testing {

namespace fs = std::filesystem;
using cv::git::testing::commit_file;
using cv::git::testing::git;
using cv::git::testing::write_file;

inline const std::string kNoApprovalPolicy = "[review]\napprovals = 0\n";
inline const std::string kOneApprovalPolicy = "[review]\napprovals = 1\n";

class LandTest : public EngineTest {
 protected:
  void SetUp() override {
    cv::git::testing::isolate_git();
    EngineTest::SetUp();
  }

  // B and W; the stream on feat towards `target`.
  // Each call makes a new pair in a folder of its own.
  void make(const std::string& target, const std::string& policy = kNoApprovalPolicy) {
    root = tmp.path() / std::to_string(++made);
    fs::create_directories(root);
    const fs::path seed = cv::git::testing::init_repo(root / "seed");
    commit_file(seed, "base.txt", "base\n", "base");
    write_file(seed / ".corvane" / "policy.toml", policy);
    git(seed, {"add", "."});
    git(seed, {"commit", "-q", "-m", "policy"});
    remote = root / "B.git";
    git(root, {"clone", "-q", "--bare", seed.string(), remote.string()});
    work = root / "W";
    git(root, {"clone", "-q", remote.string(), work.string()});
    work = fs::canonical(work);
    git(work, {"switch", "-q", "-c", "feat"});
    commit_file(work, "a.txt", "a\n", "a");
    auto repo = cv::git::Repo::open(work).value();
    auto s = engine->insert_stream("S", work.string(), repo.identity().value().id, std::nullopt, 1000);
    ASSERT_TRUE(s) << s.error().text();
    stream = s->id;
    ASSERT_TRUE(engine->set_branch(stream, "feat", std::string_view(target), 1000));
    watch();
  }

  void watch() {
    auto w = track::watch_checkout(*engine, lock, work.string(), ++now);
    ASSERT_TRUE(w) << w.error().text();
  }

  // An approval of the newest head by a colleague's computer.
  void approve() {
    auto last = review::last_branch_head(*engine->stream(stream).value());
    ASSERT_TRUE(last);
    model::Review r{id::to_text(id::new_v7()), "approve", last->head.fingerprint, last->head.head, std::nullopt};
    foreign(stream, model::KnownKind::Review, model::event::encode_payload(r), ++now, other_device(0xB0), "bob");
    shared_with(stream, {"bob"});
  }

  std::string rev(const fs::path& at, const std::string& r) { return git(at, {"rev-parse", r}); }

  cv::git::testing::TempDir tmp;
  agent::NamedMutex lock{"engine lock"};
  fs::path root, remote, work;
  int made = 0;
  std::string stream;
  std::uint64_t now = 10'000;
};

}  // namespace cv::core::testing
