// Saved edits of a stream's files: written into its checkout and recorded as
// a human edit on the stream's snapshot ref; refused before anything is
// written while the agent works or the checkout is on another branch.
#include <fstream>

#include "core_fixture.h"
#include "cv/agent/catalog/catalog.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;

struct SavedEditsTest : CoreFixture {
  std::string ref() const { return "refs/corvane/streams/" + id; }
  std::string version(const std::string& path) { return edit::open_file(log->folder, path)->version; }
  std::string text(const std::string& path) {
    std::ifstream in(log->folder / path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(SavedEditsTest, AnEditIsRecordedOnTheSnapshotRefAsAHumanEdit) {
  // Before any turn there is no snapshot ref: the file is written, nothing recorded.
  auto early = engine->save_edits(id, {{"README.md", "early\n", version("README.md"), false}});
  ASSERT_TRUE(early) << early.error().text();
  EXPECT_EQ(text("README.md"), "early\n");
  EXPECT_TRUE(sealed<model::HumanEdit>(KnownKind::HumanEdit).empty());

  ASSERT_TRUE(engine->run_turn(id, "hello", {}));
  std::string before = git_out(log->folder, {"rev-parse", ref()});
  auto saved = engine->save_edits(id, {{"README.md", "edited\n", version("README.md"), false},
                                       {"docs/new.md", "new\n", "", false}});
  ASSERT_TRUE(saved) << saved.error().text();
  ASSERT_EQ(saved->size(), 2u);
  EXPECT_EQ((*saved)[0].text, "edited\n");
  EXPECT_EQ((*saved)[1].path, "docs/new.md");

  EXPECT_EQ(git_out(log->folder, {"log", "-1", "--format=%s", ref()}), "edited in the diff");
  EXPECT_EQ(git_out(log->folder, {"rev-parse", ref() + "^"}), before);
  auto edits = sealed<model::HumanEdit>(KnownKind::HumanEdit);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].first.snapshot_before, before);
  EXPECT_EQ(edits[0].first.snapshot_after, git_out(log->folder, {"rev-parse", ref()}));
  EXPECT_EQ(edits[0].first.written, (std::vector<std::string>{"README.md", "docs/new.md"}));
  auto changes = sealed<model::FileChange>(KnownKind::FileChange);
  ASSERT_EQ(changes.size(), 2u);
  for (const auto& [c, txn] : changes) {
    EXPECT_EQ(c.source, "human");
    EXPECT_FALSE(c.turn_id.has_value());
    EXPECT_EQ(txn, edits[0].second);
  }
  EXPECT_EQ(changes[0].first.path, "README.md");
  EXPECT_EQ(changes[0].first.new_blob, git_out(log->folder, {"hash-object", "README.md"}));

  // The next turn starts from the saved snapshot: no second human edit.
  ASSERT_TRUE(engine->run_turn(id, "hello", {}));
  EXPECT_EQ(sealed<model::HumanEdit>(KnownKind::HumanEdit).size(), 1u);

  // Whoever hears of the saved change finds the stream free again.
  std::vector<bool> busy_when_told;
  sink->on_stream_changed = [&](const std::string& s) { busy_when_told.push_back(engine->is_busy(s)); };
  ASSERT_TRUE(engine->save_edits(id, {{"README.md", "again\n", version("README.md"), false}}));
  sink->on_stream_changed = nullptr;
  EXPECT_EQ(busy_when_told, std::vector<bool>{false});
}

TEST_F(SavedEditsTest, RefusalsWriteNothing) {
  ASSERT_TRUE(engine->run_turn(id, "hello", {}));
  const std::string v = version("README.md");

  ASSERT_TRUE(engine->prompt(id, "wait", {}));
  ASSERT_TRUE(sink->wait_delta("waiting"));
  auto busy = engine->save_edits(id, {{"README.md", "no\n", v, false}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "the agent is already working on this stream");
  ASSERT_TRUE(engine->cancel(id));
  ASSERT_EQ(sink->wait_finished(2).size(), 2u);

  // A stream whose turns ran on main has no branch of its own until one is
  // recorded.
  {
    NamedMutex::Guard held(*record.lock);
    ASSERT_TRUE(record.core->set_branch(id, "main", std::nullopt, 1));
  }
  git_out(log->folder, {"checkout", "-q", "-b", "elsewhere"});
  auto branch = engine->save_edits(id, {{"README.md", "no\n", v, false}});
  ASSERT_FALSE(branch);
  EXPECT_EQ(branch.error().text(),
            "the checkout is on another branch now; switch it to main to edit the stream's files");
  git_out(log->folder, {"checkout", "-q", "main"});

  auto stale = engine->save_edits(id, {{"README.md", "no\n", "0000000000000000-1", false}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), "README.md changed on disk since it was opened");
  EXPECT_EQ(text("README.md"), "hello\n");
  EXPECT_TRUE(sealed<model::HumanEdit>(KnownKind::HumanEdit).empty());

  auto unknown = engine->save_edits("not-a-stream", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream not-a-stream");
}

TEST_F(EngineFixture, KnownAgents) {
  auto agents = engine->known_agents();
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0], (cv::agent::AgentSummary{"fake", "Test agent", "built-in", true, std::nullopt}));
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
  auto view = engine->session_view(stream);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["agents"].dump(), R"([{"id":"fake","name":"Test agent","source":"built-in","available":true,"note":null}])");

  // Outside test mode: the built-in agents until the catalog's folder is known.
  auto launcher = std::make_shared<CatalogLauncher>();
  auto real = AgentEngine::create(log, sink, false, launcher);
  std::vector<std::string> ids;
  for (const auto& a : real->known_agents()) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "gemini"}));
  cv::agent::AddedAgent own{"mine", "My agent", std::nullopt, {cv::agent::Launch::Command{"/bin/true", {}, {}}}};
  ASSERT_TRUE(cv::agent::catalog::save_added(root, {own}));
  launcher->set_catalog(root);
  auto with_added = real->known_agents();
  ASSERT_EQ(with_added.size(), 4u);
  EXPECT_EQ(with_added[3].id, "mine");
}

}  // namespace
}  // namespace cv::core::agent::testing
