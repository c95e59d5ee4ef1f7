// The queue tests' footing: a checkout in a temporary folder, streams of
// this computer in it, a signed-in account on the stand-in team server with
// its merge queue, and a ready stream under a queue policy.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../engine/engine_fixture.h"
#include "cv/core/account/account.h"
#include "cv/core/queue/facts.h"
#include "cv/core/queue/services.h"
#include "cv/core/review/branch_head.h"
#include "cv/log/id.h"
#include "cv/sync/secret.h"
#include "queue.h"
#include "standin.h"
#include "team.h"

namespace cv::core::queue {

using sync::standin::Fault;
using sync::standin::Reply;
using sync::standin::Request;
using sync::standin::StandIn;

inline std::uint64_t wall_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

inline void git(const std::string& dir, const std::string& args) {
  std::string cmd = "git -C '" + dir + "' " + args + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

class QueueTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    repo = dir.file("work");
    git(dir.file(""), "init -q -b main work");
    git(repo, "-c user.name=t -c user.email=t@x commit -q --allow-empty -m first");
  }
  EngineAccess access() { return {*engine, lock}; }
  // A stream of this computer in the checkout, with what its meta names.
  std::string stream_with(std::optional<std::string> branch, std::optional<std::string> target,
                          std::optional<std::string> project, bool checkout = true) {
    std::string id = testing::ok(engine->insert_stream("work", checkout ? std::optional(repo) : std::nullopt, project,
                                                       std::nullopt, 1000))
                         .id;
    auto meta = engine->stream_meta(id).value();
    meta.branch = branch;
    meta.target = target;
    meta.project = project;
    testing::ok(engine->set_meta(id, meta, testing::new_txn(), 2000));
    return id;
  }
  static Result<std::filesystem::path, sync::SyncError> no_fetch(std::string_view) {
    return cv::err(sync::SyncError::core("no fetch in these tests"));
  }
  void sign_in() {
    // The data folder, as the program makes it at its start.
    std::filesystem::create_directories(dir.file("data"));
    sync::install_token_vault(std::make_shared<sync::TokenVault>(dir.file("data"), sync::TokenVault::Keyring::Off));
    team.add("alice@example.org", "alice", "Alice", "pw-alice-1");
    auto in = account::sign_in({*engine, lock}, server.url(), "alice", "pw-alice-1");
    ASSERT_TRUE(in) << in.error().to_string();
  }

  sync::TeamClient server_handle() {
    auto client = queue::server(access());
    EXPECT_TRUE(client);
    return std::move(client).value();
  }

  platform::NamedMutex lock{"engine lock"};
  std::string repo;
  StandIn server;
  sync::standin::Team team{server};
  sync::standin::Queue queued{server, team};

  // The checkout gets a bare origin holding main; `origin/main` is fetched.
  void with_origin() {
    git(dir.file(""), "clone -q --bare work origin.git");
    git(repo, "remote add origin " + dir.file("origin.git"));
    git(repo, "fetch -q origin");
  }
  // A library with a bare home taken into the checkout as the submodule
  // lib, the checkout's bare origin fetched, and branch topic moving the
  // library on by a commit made here only.
  void topic_moves_a_library() {
    const std::string c = "-c user.name=t -c user.email=t@x -c protocol.file.allow=always";
    git(dir.file(""), "init -q -b main libsrc");
    git(dir.file("libsrc"), c + " commit -q --allow-empty -m lib");
    git(dir.file(""), "clone -q --bare libsrc lib.git");
    git(repo, c + " submodule add -q " + dir.file("lib.git") + " lib");
    git(repo, c + " commit -q -m 'add lib'");
    git(dir.file(""), "clone -q --bare work origin.git");
    git(repo, "remote add origin " + dir.file("origin.git"));
    git(repo, "fetch -q origin");
    git(repo, "switch -q -c topic");
    git(repo + "/lib", c + " commit -q --allow-empty -m more");
    git(repo, c + " commit -q -am 'lib moved'");
  }
  std::string rev(const std::string& what) {
    auto repo_ = cv::git::Repo::open(repo);
    return repo_.value().rev_parse_verify(what).value()->str();
  }
  // A commit on `branch` (made from main when new); its id.
  std::string commit_on(const std::string& branch, const std::string& file, const std::string& text) {
    if (std::system(("git -C '" + repo + "' switch -q " + branch + " 2>/dev/null").c_str()) != 0)
      git(repo, "switch -q -c " + branch + " main");
    std::string cmd = "printf '%s' '" + text + "' > '" + repo + "/" + file + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    git(repo, "add -A");
    git(repo, "-c user.name=t -c user.email=t@x commit -q -m 'change " + file + "'");
    return rev("HEAD");
  }
  // The stream's branch head under `policy`, approved by Bo from his computer
  // when `approved`.
  void review_head(const std::string& stream, const std::string& head, const std::string& policy, bool approved,
                   std::uint64_t ms = 3000) {
    const std::string fingerprint = head + std::string(64 - head.size(), '0');
    model::BranchHead h{"feature", "origin/main", head, rev("main"), "t1", "t0", fingerprint, policy, false};
    ASSERT_TRUE(review::seal_branch_head(*engine, stream, h, ms));
    if (!approved) return;
    model::Review r{id::to_text(id::new_v7()), "approve", fingerprint, head, std::nullopt};
    foreign(stream, model::KnownKind::Review, model::event::encode_payload(r), ms + 1, testing::other_device(0xB0), "bo");
    shared_with(stream, {"bo"});
  }
};

inline const std::string kQueuePolicy = "[queue]\n[review]\napprovals = 1\n";

// A stream of this computer on branch feature (one commit, a.txt) of a
// checkout whose origin holds main; the pushes of the stream are counted.
struct JoinTest : QueueTest {
  std::vector<std::string> shared;
  QueueServices services{no_fetch, [this](std::string_view s) -> Result<void, sync::SyncError> {
                           shared.emplace_back(s);
                           return {};
                         },
                         {}};
  std::string stream;
  std::string head;

  void SetUp() override {
    QueueTest::SetUp();
    with_origin();
    head = commit_on("feature", "a.txt", "a");
    stream = stream_with("feature", "origin/main", "p-1");
  }
};

}  // namespace cv::core::queue
