// Bringing another author's snapshot refs into this computer's checkout of
// the stream's project, from the team's mirror (bare repositories under a
// file:// server address): both refs at once, the former names only where
// the new ones are missing (a fresh ref never overwritten by a stale one),
// the text when nothing could be fetched, and the author check in front of
// the readings that needs no server for this computer's own streams.
#include <gtest/gtest.h>

#include "../projects/project_fixture.h"
#include "cv/core/account/account.h"
#include "cv/core/sync/mirror.h"
#include "cv/git/refs_corvane.h"
#include "cv/model/stream_records.h"

namespace cv::core::sync_pass {
namespace {

namespace fs = std::filesystem;
namespace mk = cv::model;
using cv::git::testing::git;
using testing::ok;

class SnapshotFetchTest : public testing::ProjectsTest {
 protected:
  void SetUp() override {
    ProjectsTest::SetUp();
    work = repo("work");
    first = git(work, {"rev-parse", "HEAD"});
    cv::git::testing::commit_file(work, "README", "two\n", "second");
    second = git(work, {"rev-parse", "HEAD"});
    own = ok(engine->create_stream("mine", work.string(), 1000)).id;
    theirs = their_stream(meta(own).project);
    root = fs::path(dir.file("team"));
  }
  // A stream first sealed by another computer, in `project`.
  std::string their_stream(std::optional<std::string> project) {
    log::Stream s(mk::StreamId::from_bytes(id::new_v7()));
    mk::StreamMeta m{.title = "theirs", .repo = "/elsewhere", .project = std::move(project)};
    auto built = s.next_header(testing::other_device(),
                               {mk::event::encode_payload(m), mk::KnownKind::StreamMeta, "peer", testing::new_txn(), 5});
    EXPECT_TRUE(s.append(built->first, built->second).ok());
    std::string id = id::to_text(s.id());
    engine->streams.emplace(s.id(), std::move(s));
    return id;
  }
  void serve() {
    ASSERT_TRUE(engine->store.meta_set("server_url", std::string_view("file://" + root.string() + "/")));
    ASSERT_TRUE(engine->store.meta_set("server_token", std::string_view("t0ken")));
  }
  // The mirror of `theirs` afresh, holding `refs` (name -> commit).
  void mirror(const std::vector<std::pair<std::string, std::string>>& refs) {
    const fs::path bare = root / "git" / (theirs + ".git");
    fs::remove_all(bare);
    fs::create_directories(bare);
    git(bare, {"init", "-q", "--bare"});
    for (const auto& [ref, commit] : refs) git(work, {"push", "-q", bare.string(), commit + ":" + ref});
    for (const auto& ref : {s_ref(), h_ref()}) (void)cv::git::testing::git_raw(work, {"update-ref", "-d", ref});
  }
  std::string here(const std::string& ref) {
    std::string out = cv::git::testing::git_raw(work, {"rev-parse", "--verify", "--quiet", ref}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string s_ref() { return cv::git::review::streams_ref(theirs); }
  std::string h_ref() { return cv::git::review::heads_ref(theirs); }
  std::string former_s() { return "refs/morrowfell/streams/" + theirs; }
  std::string former_h() { return "refs/morrowfell/heads/" + theirs; }
  Shared shared() { return {*engine, lock}; }

  platform::NamedMutex lock{"engine lock"};
  fs::path work, root;
  std::string first, second, own, theirs;
};

TEST_F(SnapshotFetchTest, RefsComeUnderTheirNewNamesBeforeTheFormerOnes) {
  serve();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> held;
    std::string s, h;  // the checkout's refs afterwards
  };
  const std::vector<Case> cases = {
      {"both new names", {{s_ref(), second}, {h_ref(), second}}, second, second},
      {"former names only", {{former_s(), first}, {former_h(), second}}, first, second},
      {"a stale former name beside a fresh one", {{s_ref(), second}, {former_s(), first}, {former_h(), first}},
       second, first},
  };
  for (const auto& c : cases) {
    mirror(c.held);
    auto folder = fetch_snapshots(shared(), theirs);
    ASSERT_TRUE(folder) << c.name << ": " << folder.error().to_string();
    EXPECT_EQ(*folder, work.string()) << c.name;
    EXPECT_EQ(here(s_ref()), c.s) << c.name;
    EXPECT_EQ(here(h_ref()), c.h) << c.name;
  }
  mirror({});
  auto none = fetch_snapshots(shared(), theirs);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string().rfind("the team server refused: snapshot mirror: ", 0), 0u)
      << none.error().to_string();
  EXPECT_EQ(none.error().to_string().find("t0ken"), std::string::npos);
}

TEST_F(SnapshotFetchTest, OnlyAnotherAuthorsStreamIsFetchedBeforeItIsRead) {
  // This computer's own stream is read from its own repository: no server needed.
  EXPECT_TRUE(fetch_unless_own(shared(), own));
  struct Case {
    std::string stream;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"nope", "unknown stream nope"},
      {theirs, "the team server is not set up"},
  };
  for (const auto& c : refused) {
    auto r = fetch_unless_own(shared(), c.stream);
    ASSERT_FALSE(r) << c.stream;
    EXPECT_EQ(r.error(), c.error);
  }
  // Signed out by the user, its server is kept for the next sign-in: the
  // words say so, not that no server is set up.
  serve();
  ASSERT_TRUE(engine->store.meta_set("account", std::string_view(
      R"({"id":"acc-1","email":"a@b.c","handle":"ada","name":"Ada","admin":false,"disabled":false})")));
  ASSERT_TRUE(account::sign_out({*engine, lock}, "ada"));
  auto away = fetch_unless_own(shared(), theirs);
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error(),
            "you have signed out of the team server, so this stream's changes cannot be read from it: sign in again "
            "to see them");
  ASSERT_TRUE(engine->store.meta_set("account_signed_out", std::nullopt));
  auto elsewhere = fetch_unless_own(shared(), their_stream(std::nullopt));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "no changes to show: open a checkout of this stream's project to see its changes");
  mirror({{s_ref(), second}, {h_ref(), first}});
  ASSERT_TRUE(fetch_unless_own(shared(), theirs));
  EXPECT_EQ(here(s_ref()), second);
  EXPECT_EQ(here(h_ref()), first);
}

}  // namespace
}  // namespace cv::core::sync_pass
