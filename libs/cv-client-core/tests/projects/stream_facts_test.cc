// Stream facts over a real store file and real repositories: the title of a
// first prompt, renaming, moving between checkouts, hiding, and what a
// removal would lose and does remove.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "../../../cv-git/tests/git_fixture.h"
#include "../engine/engine_fixture.h"
#include "project_fixture.h"
#include "cv/core/features/redact.h"
#include "cv/core/features/removal.h"
#include "cv/core/projects/projects.h"
#include "cv/git/refs_corvane.h"
#include "cv/model/records.h"

namespace cv::core::testing {
namespace {

namespace fs = std::filesystem;
namespace mk = model;
using cv::git::testing::git;
using cv::git::testing::git_raw;

// A secret of the program's environment, set before the list is first read.
const bool kEnvSecret = [] { return ::setenv("CV_TEST_API_TOKEN", "s3cr3t-v4lue", 1) == 0; }();

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PromptTitle, FirstLineMaskedAndCutToSixtyCharacters) {
  ASSERT_TRUE(kEnvSecret);
  const std::string ghp = "ghp_" + times("A1", 18);
  struct Case {
    std::string name, prompt, want;
  };
  const Case cases[] = {
      {"blank first lines", "\n  \r\n\tFirst line  \r\nsecond", "First line"},
      {"white space only", " \n\t\r\n ", "Untitled"},
      {"literally Untitled", "Untitled", "Untitled"},
      {"60 characters", times("a", 60), times("a", 60)},
      {"61 characters", times("a", 61), times("a", 60) + "\u2026"},
      {"space at byte 30", times("a", 30) + " " + times("b", 40), times("a", 30) + " " + times("b", 29) + "\u2026"},
      {"space at byte 31", times("a", 31) + " " + times("b", 40), times("a", 31) + "\u2026"},
      {"non-ASCII counts by character", times("\u00e9", 61), times("\u00e9", 60) + "\u2026"},
      {"non-ASCII cut by byte offset", times("\u00e9", 20) + " " + times("b", 50), times("\u00e9", 20) + "\u2026"},
      {"a key masked before the cut", times("x", 50) + " " + ghp, times("x", 50) + " [secret]"},
      {"an environment secret", "deploy with s3cr3t-v4lue now", "deploy with [secret] now"},
      {"an assignment", "set password = hunter2hunter2", "set [secret]"},
  };
  for (const auto& c : cases) EXPECT_EQ(projects::prompt_title(c.prompt), c.want) << c.name;
}

TEST(PromptTitle, SecretNamesAndValuesOfTheEnvironment) {
  for (auto name : {"GITHUB_TOKEN", "DbPassword", "AWS_SECRET_ACCESS_KEY", "my_api_key"}) {
    EXPECT_TRUE(redact::is_secret_name(name)) << name;
  }
  EXPECT_FALSE(redact::is_secret_name("HOME"));
  const auto& values = redact::secret_env_values();
  EXPECT_NE(std::find(values.begin(), values.end(), "s3cr3t-v4lue"), values.end());
  // AWS ids need exactly 16 characters and a word end.
  EXPECT_EQ(redact::mask_secrets("AKIA" + times("B", 16), {}), "[secret]");
  EXPECT_EQ(redact::mask_secrets("AKIA" + times("B", 17), {}), "AKIA" + times("B", 17));
  EXPECT_EQ(redact::mask_secrets("password=1234567", {}), "password=1234567");
}

void done(const Result<void, CoreError>& r) { EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text()); }

using StreamFacts = ProjectsTest;

TEST_F(StreamFacts, RenameTrimsAndKeepsEveryOtherField) {
  const std::string id = new_stream("old");
  mk::StreamMeta m = meta(id);
  m.branch = "topic";
  m.target = "origin/main";
  m.owner = "ann";
  ok(engine->record_stream_meta(id, m, 2000));

  StreamSummary renamed = ok(projects::rename_stream(*engine, id, "  New name \n", 3000));
  EXPECT_EQ(renamed.title, "New name");
  mk::StreamMeta after = meta(id);
  m.title = "New name";
  EXPECT_EQ(after, m);
  ok(projects::rename_stream(*engine, id, " \t ", 4000));
  EXPECT_EQ(meta(id).title, "");

  auto unknown = projects::rename_stream(*engine, "not-a-uuid", "x", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream not-a-uuid");
}

TEST_F(StreamFacts, AFirstPromptTitlesAnUntitledStreamOnce) {
  const std::string id = new_stream("");
  done(projects::title_from_prompt(*engine, id, "\n  Fix the parser\nmore", 2000));
  EXPECT_EQ(meta(id).title, "Fix the parser");
  done(projects::title_from_prompt(*engine, id, "Something else", 3000));
  EXPECT_EQ(meta(id).title, "Fix the parser");
  // A title set empty by the user is taken again from the next prompt.
  ok(projects::rename_stream(*engine, id, "", 4000));
  done(projects::title_from_prompt(*engine, id, "Third", 5000));
  EXPECT_EQ(meta(id).title, "Third");
}

TEST_F(StreamFacts, MovingBetweenCheckoutsOfAProject) {
  const fs::path first = repo("first");
  const fs::path second = dir.file("second");
  git(fs::path(dir.file("")), {"clone", "-q", first.string(), second.string()});
  fs::create_directories(second / "sub" / "deep");
  const fs::path other = dir.file("other");
  cv::git::testing::init_repo(other);
  cv::git::testing::commit_file(other, "OTHER", "another history\n", "another root");
  const fs::path plain = dir.file("plain");
  fs::create_directories(plain);

  StreamSummary made = ok(engine->create_stream("work", first.string(), 1000));
  const std::string id = made.id;
  ok(engine->set_branch(id, "topic", "origin/main", 1100));
  const std::size_t before = metas(id);

  struct Refusal {
    std::string folder, text;
  };
  const Refusal refusals[] = {
      {other.string(), other.string() + " is a checkout of a different project"},
      {plain.string(), plain.string() + " is not a git worktree: "},
      {"sub/deep", "sub/deep is not a full path"},
  };
  for (const auto& r : refusals) {
    auto refused = projects::move_stream(*engine, id, r.folder, 2000);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with(r.text)) << refused.error().text();
  }
  EXPECT_EQ(metas(id), before);

  StreamSummary moved = ok(projects::move_stream(*engine, id, (second / "sub" / "deep").string(), 3000));
  EXPECT_EQ(moved.repo, fs::canonical(second).string());
  EXPECT_EQ(moved.branch, "topic");
  mk::StreamMeta m = meta(id);
  EXPECT_EQ(m.target, "origin/main");
  EXPECT_EQ(m.project, made.project);
  auto listed = ok(projects::list_projects(*engine));
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front().workspaces.front().path, fs::canonical(second).string());

  // A stream first sealed by another computer is its author's to move.
  log::Stream theirs(mk::StreamId::from_bytes(id::new_v7()));
  mk::StreamMeta their_meta{.title = "t", .repo = first.string()};
  auto built = theirs.next_header(
      other_device(), {mk::event::encode_payload(their_meta), mk::KnownKind::StreamMeta, "peer", new_txn(), 5});
  ASSERT_TRUE(theirs.append(built->first, built->second).ok());
  const std::string followed = id::to_text(theirs.id());
  engine->streams.emplace(theirs.id(), std::move(theirs));
  auto refused = projects::move_stream(*engine, followed, second.string(), 4000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "this stream is driven from its author's machine; follow along, comment and chat here");
  EXPECT_EQ(metas(followed), 1u);
}

TEST_F(StreamFacts, HiddenMarksUseTheCanonicalId) {
  const std::string id = new_stream("w");
  auto refused = remove::set_hidden(*engine, "not-a-uuid", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unknown stream not-a-uuid");
  // Any UUID, also of a stream this computer does not hold.
  done(remove::set_hidden(*engine, "0190a000-0000-7000-8000-00000000abcd", true));

  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  done(remove::set_hidden(*engine, upper, true));
  EXPECT_TRUE(ok(remove::is_hidden(*engine, id)));
  auto listed = engine->list_streams();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.front().hidden);
  done(remove::set_hidden(*engine, id, false));
  EXPECT_FALSE(engine->list_streams().front().hidden);
}

TEST_F(StreamFacts, WhatARemovalWouldLose) {
  struct Case {
    std::string name;
    bool shared;
    std::optional<std::string> acked;
    bool on_server;
    std::uint64_t unsynced;
  };
  // Each stream holds this computer's meta and two chats (3 events) and one
  // event of a colleague.
  const Case cases[] = {
      {"never shared", false, std::nullopt, false, 3},
      {"acked equal", true, "3", true, 0},
      {"acked above", true, "+9", true, 0},
      {"acked below", true, "1", false, 2},
      {"acked unreadable", true, "three", false, 3},
  };
  for (const auto& c : cases) {
    const std::string id = new_stream(c.name);
    ok(engine->post_chat(id, "one", 1100));
    ok(engine->post_chat(id, "two", 1200));
    foreign(id, mk::KnownKind::Chat, mk::event::encode_payload(mk::Chat{"theirs", std::nullopt}), 1300);
    if (c.shared) {
      ASSERT_TRUE(engine->store.share_stream(*parse_stream_id(id)).ok());
    }
    if (c.acked) {
      ASSERT_TRUE(engine->store.meta_set("acked:" + id, *c.acked).ok());
    }
    remove::StreamRemoval r = ok(remove::stream_removal(*engine, id));
    EXPECT_EQ(r.stream, id) << c.name;
    EXPECT_EQ(r.shared, c.shared) << c.name;
    EXPECT_EQ(r.on_server, c.on_server) << c.name;
    EXPECT_EQ(r.unsynced, c.unsynced) << c.name;
    EXPECT_EQ(r.withheld, 0u) << c.name;
    EXPECT_FALSE(r.branch_gone) << c.name;
  }
}

TEST_F(StreamFacts, WithheldCountsOwnRedactedPayloadsOnly) {
  const std::string id = new_stream("w");
  const auto own = ok(engine->post_chat(id, "key sk-secret", 1100));
  const mk::Event theirs =
      foreign(id, mk::KnownKind::Chat, mk::event::encode_payload(mk::Chat{"their secret", std::nullopt}), 1200);
  const mk::Event* own_event = nullptr;
  for (const auto* e : log_of(id).ordered()) {
    if (e->header().device == engine->store.device() && e->header().kind == mk::Kind(mk::KnownKind::Chat)) own_event = e;
  }
  ASSERT_NE(own_event, nullptr);
  (void)own;
  for (const auto& hash : {own_event->header().payload_hash.to_hex(), theirs.header().payload_hash.to_hex()}) {
    ok(engine->seal_bytes(id, mk::KnownKind::Redact,
                          mk::event::encode_payload(mk::Redact{hash, "API key", std::nullopt, std::nullopt, std::nullopt}),
                          new_txn(), 1300));
  }
  EXPECT_EQ(ok(remove::stream_removal(*engine, id)).withheld, 1u);
}

TEST_F(StreamFacts, ForgettingRemovesRowsRefsAndMarks) {
  const fs::path work = repo("work");
  const std::string id = ok(engine->create_stream("w", work.string(), 1000)).id;
  ok(engine->post_chat(id, "hello", 1100));
  for (const auto& ref : {cv::git::review::streams_ref(id), cv::git::review::heads_ref(id)}) {
    git(work, {"update-ref", ref, "HEAD"});
  }
  ASSERT_TRUE(engine->store.share_stream(*parse_stream_id(id)).ok());
  done(remove::set_hidden(*engine, id, true));
  done(engine->set_branch_gone(id, true));

  remove::StreamRemoval r = ok(remove::forget_stream(*engine, id));
  EXPECT_TRUE(r.shared);
  EXPECT_TRUE(r.branch_gone);
  EXPECT_EQ(git_raw(work, {"show-ref"}).out.find("refs/corvane"), std::string::npos);
  auto keys = engine->store.meta_range("");
  ASSERT_TRUE(keys.ok());
  for (const auto& [key, value] : *keys) {
    if (key.ends_with(":" + id)) {
      EXPECT_EQ(key, "removed:" + id);
    }
  }
  EXPECT_TRUE(ok(remove::is_removed(*engine, id)));
  auto again = remove::forget_stream(*engine, id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "unknown stream " + id);
  reopen();
  EXPECT_FALSE(engine->stream(id));
  EXPECT_TRUE(engine->list_streams().empty());
}

}  // namespace
}  // namespace cv::core::testing
