// The projects and workspaces registry over real git repositories and a real
// store: a checkout's top level registered from any folder in it, clones of
// one history as one project, the listing's order, folders gone from the
// disk, stream counts, and the refusal of folders outside git.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cv/core/projects/projects.h"
#include "commands/workspaces.h"
#include "support/engine_fixture.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

namespace cv::desktop {
namespace {

namespace fs = std::filesystem;
using testing_git::git;
using testing_git::make_repo;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    hold_ = open_test_engine(tmp_.path());
    ASSERT_TRUE(hold_);
    core::install_project_services(engine());
  }
  core::Engine& engine() { return *hold_->engine; }
  core::projects::ProjectView open(const std::string& folder, std::uint64_t now_ms) {
    auto opened = core::projects::open_workspace(engine(), folder, now_ms);
    EXPECT_TRUE(opened) << opened.error().text();
    return opened ? *opened : core::projects::ProjectView{};
  }
  std::vector<core::projects::ProjectView> listed() {
    auto l = core::projects::list_projects(engine());
    EXPECT_TRUE(l) << l.error().text();
    return l ? *l : std::vector<core::projects::ProjectView>{};
  }
  // A repository of a history of its own: make_repo's commits are alike
  // byte for byte, so they share a root.
  static fs::path unrelated_repo(const fs::path& dir) {
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"commit", "-q", "--allow-empty", "-m", "start " + dir.filename().string()});
    return dir;
  }
  // The paths of a project's workspaces, in listed order.
  static std::vector<std::string> paths(const core::projects::ProjectView& p) {
    std::vector<std::string> out;
    for (const auto& w : p.workspaces) out.push_back(w.path);
    return out;
  }

  TempDir tmp_;
  std::shared_ptr<EngineHold> hold_;
};

TEST_F(Registry, ClonesOfOneHistoryAreOneProjectListedByLastUse) {
  const fs::path alpha = make_repo(tmp_.path() / "alpha");
  fs::create_directories(alpha / "src" / "deep");
  const std::string root_commit = git(alpha, {"rev-list", "--max-parents=0", "HEAD"});

  // A subfolder, with white space around it, registers the checkout's top.
  core::projects::ProjectView first = open(" " + (alpha / "src" / "deep").string() + "\n", 1000);
  EXPECT_EQ(to_json(first).dump(),
            Json({{"id", "git:" + root_commit},
                  {"name", "alpha"},
                  {"remote", nullptr},
                  {"workspaces", {{{"path", alpha.string()}, {"lastUsedMs", 1000}, {"exists", true}}}},
                  {"streams", 0}})
                .dump());

  // A clone shares the root commit: a second workspace of the same project,
  // which now learns its remote and the name the remote gives.
  git(tmp_.path(), {"clone", "-q", alpha.string(), "beta"});
  const fs::path beta = tmp_.path() / "beta";
  core::projects::ProjectView second = open(beta.string(), 2000);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.remote, alpha.string());
  EXPECT_EQ(paths(second), (std::vector<std::string>{beta.string(), alpha.string()}));

  const fs::path gamma = unrelated_repo(tmp_.path() / "gamma");
  ASSERT_EQ(open(gamma.string(), 3000).workspaces.size(), 1u);
  auto by_use = listed();
  ASSERT_EQ(by_use.size(), 2u);
  EXPECT_EQ(by_use[0].name, "gamma");
  EXPECT_NE(by_use[0].id, first.id);

  // Opening alpha again brings its project and that folder to the front;
  // the remote learnt from the clone stays.
  core::projects::ProjectView again = open(alpha.string(), 4000);
  EXPECT_EQ(paths(again), (std::vector<std::string>{alpha.string(), beta.string()}));
  EXPECT_EQ(again.workspaces[0].last_used_ms, 4000);
  EXPECT_EQ(again.remote, alpha.string());
  by_use = listed();
  ASSERT_EQ(by_use.size(), 2u);
  EXPECT_EQ(by_use[0].id, first.id);
  EXPECT_EQ(by_use[1].name, "gamma");
}

TEST_F(Registry, FoldersOutsideGitAreRefusedWithTheTextAsGiven) {
  const fs::path plain = tmp_.path() / "plain";
  fs::create_directories(plain);
  std::ofstream(plain / "notes.txt") << "x\n";
  for (const std::string& folder : {plain.string(), "  " + plain.string() + " ", (tmp_.path() / "gone").string()}) {
    auto opened = core::projects::open_workspace(engine(), folder, 1000);
    ASSERT_FALSE(opened) << folder;
    const std::string text = opened.error().text();
    EXPECT_TRUE(text.starts_with(folder + " is not a git worktree: ")) << text;
    EXPECT_GT(text.size(), folder.size() + 24) << "the git error is missing: " << text;
  }
  EXPECT_TRUE(listed().empty());
}

TEST_F(Registry, GoneFoldersStayListedAndStreamsAreCounted) {
  const fs::path kept = make_repo(tmp_.path() / "kept");
  git(tmp_.path(), {"clone", "-q", kept.string(), "gone"});
  const fs::path gone = tmp_.path() / "gone";
  const fs::path other = unrelated_repo(tmp_.path() / "other");
  for (const fs::path& folder : {kept, gone, kept}) {
    ASSERT_TRUE(engine().create_stream("work", folder.string(), 1000));
  }
  ASSERT_TRUE(engine().create_stream("elsewhere", other.string(), 1100));
  ASSERT_TRUE(engine().create_stream("loose", std::nullopt, 1200));
  fs::remove_all(gone);

  core::projects::ProjectView view = open(kept.string(), 2000);
  EXPECT_EQ(view.streams, 3u);
  ASSERT_EQ(view.workspaces.size(), 2u);
  EXPECT_EQ(view.workspaces[0].path, kept.string());
  EXPECT_TRUE(view.workspaces[0].exists);
  EXPECT_EQ(view.workspaces[1].path, gone.string());
  EXPECT_FALSE(view.workspaces[1].exists);
  auto all = listed();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].streams, 1u);
}

TEST_F(Registry, ARepositoryWithoutCommitsMovesToItsHistoryOnceItHasOne) {
  const fs::path fresh = tmp_.path() / "fresh";
  fs::create_directories(fresh);
  git(fresh, {"init", "-q", "-b", "main"});
  EXPECT_EQ(open(fresh.string(), 1000).id, "path:" + fresh.string());

  std::ofstream(fresh / "README") << "hi\n";
  git(fresh, {"add", "README"});
  git(fresh, {"commit", "-q", "-m", "first"});
  core::projects::ProjectView moved = open(fresh.string(), 2000);
  EXPECT_EQ(moved.id, "git:" + git(fresh, {"rev-parse", "HEAD"}));
  auto all = listed();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, moved.id);
  EXPECT_EQ(engine().store.meta_get("forgotten:path:" + fresh.string()).value(), std::nullopt);

  // Forgetting its last folder hides the project; opening it again brings
  // it back and clears the mark.
  ASSERT_TRUE(engine().store.forget_workspace(fresh.string()));
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(engine().store.meta_get("forgotten:" + moved.id).value(), "1");
  EXPECT_EQ(open(fresh.string(), 3000).id, moved.id);
  EXPECT_EQ(engine().store.meta_get("forgotten:" + moved.id).value(), std::nullopt);
}

TEST_F(Registry, AnOriginGivesTheNameAndKeepsItsAddressWhole) {
  const fs::path repo = make_repo(tmp_.path() / "checkout");
  git(repo, {"remote", "add", "origin", "server:group/tool.git/"});
  core::projects::ProjectView view = open(repo.string(), 1000);
  EXPECT_EQ(view.name, "tool");
  EXPECT_EQ(view.remote, "server:group/tool.git/");
}

TEST_F(Registry, StartingAProjectAnswersItsListing) {
  const fs::path folder = tmp_.path() / "made";
  auto started = core::projects::start_project(engine(), folder.string(), false, 1000);
  ASSERT_TRUE(started) << started.error().text();
  const core::projects::ProjectView& view = started->first;
  EXPECT_TRUE(view.id.starts_with("git:")) << view.id;
  EXPECT_EQ(paths(view), std::vector<std::string>{folder.string()});
  EXPECT_TRUE(view.workspaces[0].exists);
  auto all = listed();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, view.id);
}

}  // namespace
}  // namespace cv::desktop
