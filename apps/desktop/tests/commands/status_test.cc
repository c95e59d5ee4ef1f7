// workspace_status through the dispatcher over a real store and real
// repositories: the record with every key in order (a changed file and a
// submodule that moved past its recorded commit), and the refusals of a
// folder outside every checkout and of a call without a folder.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_call.h"
#include "../../../../libs/cv-git/tests/git_fixture.h"
#include "commands/status.h"
#include "support/engine_fixture.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace cv::desktop {
namespace {

namespace fs = std::filesystem;
namespace gt = cv::git::testing;

// Makes a repository with one edited file and one submodule that has moved on, asks for its status
// through the dispatcher, and checks the parsed answer key by key. The fixture opens the store
// before it gives the dispatcher its state, since the state is built on the hold. The second test
// sends calls that cannot be answered and looks at the error text.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  // Compares the order only because Json keeps keys as they were inserted: "workspace" comes
  // before "branch" in the answer, which a sorting type would turn round.
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

class StatusCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    gt::isolate_git();
    hold_ = open_test_engine(dir_.path());
    ASSERT_TRUE(hold_);
    register_status_commands(dispatcher_);
    dispatcher_.set_state(engine_state(dir_.path(), hold_));
  }
  Reply call(Json args) { return call_command(dispatcher_, "workspace_status", std::move(args)); }

  // Declared first and so destroyed last, after the hold on the store inside it.
  TempDir dir_;
  std::shared_ptr<EngineHold> hold_;
  Runtime runtime_{Runtime::Options{2, 16, 1000}};
  Dispatcher dispatcher_{runtime_, std::make_shared<FakeApp>()};
};

TEST_F(StatusCommand, AnswersTheRecordWithEveryKeyInOrder) {
  fs::path super = gt::submodule_repo(dir_.path());
  // One line is added below "top", which gives the 1 addition, 0 deletions and unstaged "M"
  // expected for this file.
  gt::write_file(super / "top.txt", "top\nmore\n");
  // A commit made inside the submodule moves its HEAD one past the commit the outer repository
  // records. That is the "commit" change and the "ahead" relation below.
  gt::commit_file(super / "sub", "next.txt", "x\n", "next");

  Reply r = call(Json{{"workspace", super.string()}});
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.body;
  Json s = Json::parse(r.body);
  EXPECT_EQ(keys(s), (std::vector<std::string>{"workspace", "branch", "head", "upstream", "ahead", "behind", "files",
                                               "branches", "remote", "fetchedMs", "target", "targetAhead",
                                               "targetBehind", "operation", "operationInfo", "conflicts", "stashes",
                                               "rewrittenHere", "pullsFrom", "pullBehind", "bisecting",
                                               "bisectTesting", "bisectNoCheckout", "bisectFound", "bisectMarks",
                                               "bisectCommit"}));
  EXPECT_EQ(s["branch"], "main");
  EXPECT_TRUE(s["operation"].is_null() && s["operationInfo"].is_null() && s["remote"].is_null());
  EXPECT_EQ(s["bisectMarks"], Json::parse(R"({"bad":false,"good":0,"badTerm":"bad","goodTerm":"good"})"));
  EXPECT_TRUE(s["bisectCommit"].is_null());
  EXPECT_EQ(s["branches"], Json::parse(R"([{"name":"main","current":true,"remote":false,"upstream":null,"heldBy":null,"heldGone":false}])"));
  // An ASSERT, because the two entries are then read by position: the submodule first, top.txt
  // second.
  ASSERT_EQ(s["files"].size(), 2u) << s["files"].dump();

  const Json& sub = s["files"][0];
  const Json& top = s["files"][1];
  EXPECT_EQ(keys(top), (std::vector<std::string>{"path", "origPath", "staged", "unstaged", "submodule", "children",
                                                 "branch", "sync", "untracking", "additions", "deletions", "binary",
                                                 "newFiles", "ownRepository", "ownRepositoryNoCommit"}));
  EXPECT_EQ(top, Json::parse(R"({"path":"top.txt","origPath":null,"staged":".","unstaged":"M","submodule":null,
    "children":[],"branch":null,"sync":null,"untracking":false,"additions":1,"deletions":0,"binary":false,
    "newFiles":null,"ownRepository":false,"ownRepositoryNoCommit":false})"));
  EXPECT_EQ(sub["path"], "sub");
  EXPECT_EQ(sub["submodule"], Json::parse(R"(["commit"])"));
  EXPECT_EQ(sub["branch"], "main");
  ASSERT_TRUE(sub["sync"].is_object());
  EXPECT_EQ(keys(sub["sync"]), (std::vector<std::string>{"relation", "recorded", "checked"}));
  EXPECT_EQ(sub["sync"]["relation"], "ahead");
  // "checked" is the commit the submodule stands on now, the one just made, and not the recorded
  // one.
  EXPECT_EQ(sub["sync"]["checked"], gt::git(super / "sub", {"rev-parse", "HEAD"}));
}

TEST_F(StatusCommand, RefusesAFolderOutsideEveryCheckoutAndAMissingFolder) {
  // git also looks for a repository in the parent folders, so this holds only while the temporary
  // directory is not inside a checkout itself.
  fs::create_directories(dir_.path() / "plain");
  Reply outside = call(Json{{"workspace", (dir_.path() / "plain").string()}});
  EXPECT_EQ(outside.kind, Reply::Kind::Error);
  // The answer opens with the git command that failed and carries git's own message further on.
  // What stands between them is left open.
  EXPECT_TRUE(outside.body.starts_with("git rev-parse ")) << outside.body;
  EXPECT_NE(outside.body.find("not a git repository"), std::string::npos) << outside.body;

  Reply missing = call(Json::object());
  EXPECT_EQ(missing.kind, Reply::Kind::Error);
  // Only the name of the absent argument is required in the text, not the whole sentence.
  EXPECT_NE(missing.body.find("workspace"), std::string::npos) << missing.body;
}

}  // namespace
}  // namespace cv::desktop
