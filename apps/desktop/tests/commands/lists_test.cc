// The commands that make, forget, move or hide a project, a checkout or a
// stream tell every open page that the lists changed ("lists-changed"), once
// each and only when they worked; reading the lists tells nothing. Over a
// real repository and a real store.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "commands/streams.h"
#include "cv/core/projects/projects.h"
#include "support/command_rig.h"
#include "support/git_work.h"

namespace cv::desktop {
namespace {

namespace fs = std::filesystem;
using testing_git::git;
using testing_git::make_repo;

// Runs a table of commands through the rig and counts the "lists-changed" events after each one.
// The first table opens a checkout and starts streams, so the rows of the second have something to
// move, hide and forget. The rows share one engine and one repository and depend on their order.
// The ids the second table needs are read in between with the list commands, which emit nothing
// that could disturb the next count.
TEST(ListCommands, EachChangeOfTheListsIsToldToEveryPageOnceWhenItWorked) {
  CommandRig rig(register_stream_commands);
  ASSERT_TRUE(rig.hold);
  core::install_project_services(*rig.hold->engine);
  const fs::path repo = fs::canonical(make_repo(rig.dir.path() / "inventory"));
  const fs::path plain = rig.dir.path() / "plain";
  fs::create_directories(plain);
  // The expected counts are per call and not running totals, so this relies on rig.emitted()
  // handing out an event once. The payload has to be null: a page learns that something changed
  // and must read the lists again.
  auto told = [&] {
    int n = 0;
    for (const auto& [event, payload] : rig.emitted()) {
      if (event != "lists-changed") continue;
      EXPECT_EQ(payload, Json(nullptr));
      ++n;
    }
    return n;
  };
  // Gives whether the reply was Json, and its parsed body. An error body is plain text and would
  // not parse, so it is wrapped as a Json string for the failure message.
  auto call = [&](const char* name, Json args) {
    Reply r = rig.call(name, std::move(args));
    return std::pair{r.kind == Reply::Kind::Json, r.kind == Reply::Kind::Json ? Json::parse(r.body) : Json(r.body)};
  };

  struct Case {
    const char* name;
    Json args;
    bool works;
  };
  const Case before[] = {
      {"list_projects", Json::object(), true},
      {"open_workspace", {{"path", plain.string()}}, false},
      {"open_workspace", {{"path", repo.string()}}, true},
      {"list_streams", Json::object(), true},
      {"start_stream", {{"workspace", repo.string()}, {"title", "Low stock"}, {"start", "new-branch"},
                        {"branch", "feature/low-stock"}, {"from", "main"}}, true},
      {"start_stream", {{"workspace", repo.string()}, {"title", "Again"}, {"start", "new-branch"},
                        {"branch", "feature/low-stock"}, {"from", "no-such-ref"}}, false},
      {"create_stream", {{"title", "Notes"}}, true},
  };
  for (const Case& c : before) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto [ok, answer] = call(c.name, c.args);
    ASSERT_EQ(ok, c.works) << answer;
    // A read works and still has to tell nothing: list_projects expects 0 where create_stream
    // expects 1.
    const bool lists = std::string(c.name).starts_with("list_");
    EXPECT_EQ(told(), c.works && !lists ? 1 : 0);
  }

  auto listed = call("list_streams", Json::object()).second;
  ASSERT_EQ(listed.size(), 2u) << listed;
  std::string notes;
  for (const auto& s : listed)
    if (s["title"] == "Notes") notes = s["id"];
  ASSERT_FALSE(notes.empty()) << listed;
  // Read before the table below is built, because its rows copy the ids, and before forget_project
  // takes the project away.
  const std::string project = call("list_projects", Json::object()).second.at(0)["id"];
  const Case after[] = {
      {"move_stream", {{"stream", notes}, {"workspace", repo.string()}}, true},
      {"set_hidden", {{"stream", notes}, {"hidden", true}}, true},
      {"set_hidden", {{"stream", "no-such-stream"}, {"hidden", true}}, false},
      {"forget_workspace", {{"path", repo.string()}}, true},
      {"forget_project", {{"project", project}}, true},
  };
  for (const Case& c : after) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    auto [ok, answer] = call(c.name, c.args);
    ASSERT_EQ(ok, c.works) << answer;
    EXPECT_EQ(told(), c.works ? 1 : 0);
  }
  // Forgetting the checkout and its project left git alone: HEAD is still on the branch that the
  // one successful start_stream made.
  EXPECT_EQ(git(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/low-stock");
}

}  // namespace
}  // namespace cv::desktop
