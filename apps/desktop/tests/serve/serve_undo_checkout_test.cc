// Undo of a turn through the real program, against the checkout it would
// change: a local repository whose main asks for no approvals, followed on
// its branch feature. The undo's entry says what it did to each file (put
// back, removed); it is refused while the checkout is on another branch,
// and once the stream landed, when the checkout switched to main holds the
// turn's file as the target's: the undo, an edit from the stream's diff and
// the redo of a detour (also asked with its fold) are refused and the file
// stays.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using cv::desktop::testing_git::git;
using namespace cv::desktop::serve;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ServeUndoCheckout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.ok()) << served_.program.stderr_text();
    cv::desktop::testing_git::make_repo(repo_);
    fs::create_directories(repo_ / ".corvane");
    std::ofstream(repo_ / ".corvane" / "policy.toml") << "[review]\napprovals = 0\n";
    git(repo_, {"add", ".corvane/policy.toml"});
    git(repo_, {"commit", "-q", "-m", "policy"});
    git(repo_, {"switch", "-q", "-c", "feature"});
    json started = call("start_stream_in_folder", {{"path", repo_.string()}, {"title", "Totals"}});
    ASSERT_TRUE(started.contains("ok")) << shown(started);
    id_ = started["ok"]["stream"]["id"];
    ASSERT_EQ(started["ok"]["stream"]["branch"], "feature");
  }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }
  // One finished turn of the scripted agent.
  void turn(const std::string& prompt) {
    json prompted = call("prompt_agent", {{"stream", id_}, {"prompt", prompt}});
    ASSERT_EQ(prompted["ok"], nullptr) << shown(prompted);
    json finished = served_.calls->event("turn-finished", id_);
    ASSERT_TRUE(finished.is_object());
    ASSERT_EQ(finished["error"], nullptr) << shown(finished);
  }
  // The detail of the stream's last "Turn undone" entry.
  std::string undo_entry() {
    std::string detail = "(none)";
    json events = call("stream_events", {{"stream", id_}});
    for (const auto& e : events["ok"])
      if (e.value("kind", "") == "turn_reverted") detail = e.value("detail", "");
    if (detail == "(none)") ADD_FAILURE() << shown(events);
    return detail;
  }
  // How many events of the kind the stream holds.
  int kinds(const std::string& kind) {
    int n = 0;
    const json events = call("stream_events", {{"stream", id_}});
    for (const auto& e : events["ok"]) n += e.value("kind", "") == kind;
    return n;
  }
  json listed() {
    json all = call("list_streams");
    for (const auto& s : all["ok"])
      if (s["id"] == id_) return s;
    ADD_FAILURE() << shown(all);
    return json::object();
  }

  TempDir tmp_;
  fs::path repo_ = tmp_.path() / "repo";
  ProgramPage served_{tmp_.path() / "data"};
  std::string id_;
};

TEST_F(ServeUndoCheckout, TheUndoEntrySaysWhatWasPutBackAndWhatRemovedAndAnotherBranchIsRefused) {
  turn("write README changed");
  ASSERT_EQ(read_file(repo_ / "README"), "changed");
  ASSERT_TRUE(call("undo_turn", {{"stream", id_}}).contains("ok"));
  EXPECT_EQ(read_file(repo_ / "README"), "hello\n");
  EXPECT_EQ(undo_entry(), "put back: README");

  turn("write src/total.ts export const total = 1;");
  ASSERT_TRUE(fs::exists(repo_ / "src/total.ts"));
  json undone = call("undo_turn", {{"stream", id_}});
  ASSERT_TRUE(undone.contains("ok")) << shown(undone);
  EXPECT_FALSE(fs::exists(repo_ / "src/total.ts"));
  EXPECT_EQ(undo_entry(), "removed: src/total.ts");

  // On another branch the turn's file is not the stream's to take back.
  turn("write src/total.ts export const total = 2;");
  git(repo_, {"switch", "-q", "-c", "elsewhere"});
  EXPECT_EQ(call("undo_turn", {{"stream", id_}})["err"],
            "the checkout is on another branch now; switch it to feature to undo the stream's turn");
  EXPECT_EQ(read_file(repo_ / "src/total.ts"), "export const total = 2;");
  git(repo_, {"switch", "-q", "feature"});
  ASSERT_TRUE(call("undo_turn", {{"stream", id_}}).contains("ok"));
  EXPECT_FALSE(fs::exists(repo_ / "src/total.ts"));
}

// Once the turn's file is committed (by hand here, or carried to another
// branch and landed back), the undo would delete committed work: refused,
// nothing recorded, the file and the clean status stay.
TEST_F(ServeUndoCheckout, ATurnWhoseFilesWereCommittedSinceIsNotUndone) {
  turn("write src/total.ts export const total = 1;");
  git(repo_, {"add", "src/total.ts"});
  git(repo_, {"commit", "-q", "-m", "total"});
  EXPECT_EQ(call("undo_turn", {{"stream", id_}})["err"],
            "the turn's changes were committed since (src/total.ts); undoing it would take committed work out of "
            "the checkout");
  EXPECT_EQ(read_file(repo_ / "src/total.ts"), "export const total = 1;");
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "");
  EXPECT_EQ(kinds("turn_reverted"), 0);
}

TEST_F(ServeUndoCheckout, ALandedStreamsTurnIsNotUndoneNorItsFilesEditedFromItsDiff) {
  turn("write src/total.ts export const total = 1;");
  git(repo_, {"add", "src/total.ts"});
  git(repo_, {"commit", "-q", "-m", "total"});
  const std::string head = git(repo_, {"rev-parse", "HEAD"});
  json plan;
  ASSERT_TRUE(holds_within(std::chrono::seconds(60), [&] {
    plan = call("land_plan", {{"stream", id_}})["ok"];
    return plan.is_object() && plan.value("ready", false) && plan.value("head", "") == head;
  }, std::chrono::milliseconds(200))) << shown(plan);
  json landed = call("land_stream", {{"stream", id_}, {"switchAfter", true}});
  ASSERT_TRUE(landed.contains("ok")) << shown(landed);
  ASSERT_EQ(landed["ok"]["switched"], true) << shown(landed);
  ASSERT_EQ(git(repo_, {"branch", "--show-current"}), "main");
  ASSERT_TRUE(holds_within(std::chrono::seconds(60), [&] { return listed().value("landed", false); },
                           std::chrono::milliseconds(200))) << shown(listed());

  // The turn is still the one an undo would name; the undo itself refuses.
  EXPECT_FALSE(call("undoable_turn", {{"stream", id_}})["ok"].is_null());
  EXPECT_EQ(call("undo_turn", {{"stream", id_}})["err"],
            "this stream has landed: undoing its turn would take the landed work out of the checkout");
  EXPECT_EQ(read_file(repo_ / "src/total.ts"), "export const total = 1;");
  EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "");

  json file = call("disk_file", {{"stream", id_}, {"path", "src/total.ts"}});
  ASSERT_TRUE(file.contains("ok")) << shown(file);
  json saved = call("save_edits", {{"stream", id_},
                                   {"writes", {{{"path", "src/total.ts"}, {"text", ""}, {"version", file["ok"]["version"]}}}}});
  EXPECT_EQ(saved["err"], "this stream has landed: its diff shows what landed and no longer changes the checkout");
  EXPECT_EQ(read_file(repo_ / "src/total.ts"), "export const total = 1;");

  // Folding the turn to do it again would undo it: refused before the line
  // is asked for and before anything is recorded.
  const std::string turn_id = call("undoable_turn", {{"stream", id_}})["ok"];
  const std::string refused = "this stream has landed: undoing its turn would take the landed work out of the checkout";
  EXPECT_EQ(call("fold_turns", {{"stream", id_}, {"turns", {turn_id}}, {"lesson", nullptr}, {"redo", true}})["err"],
            refused);
  EXPECT_EQ(kinds("detour"), 0);
  // A plain fold changes no file and stands; its redo is refused with
  // nothing undone, and folding the turn again says why in words.
  json folded = call("fold_turns", {{"stream", id_}, {"turns", {turn_id}}, {"lesson", "the total was wrong"}});
  ASSERT_TRUE(folded.contains("ok")) << shown(folded);
  EXPECT_EQ(kinds("detour"), 1);
  const int prompts = kinds("prompt");
  EXPECT_EQ(call("redo_detour", {{"stream", id_}, {"detour", folded["ok"]}, {"pitfalls", true}})["err"], refused);
  EXPECT_EQ(kinds("turn_reverted"), 0);
  EXPECT_EQ(kinds("prompt"), prompts);
  EXPECT_EQ(read_file(repo_ / "src/total.ts"), "export const total = 1;");
  EXPECT_EQ(call("fold_turns", {{"stream", id_}, {"turns", {turn_id}}, {"lesson", "again"}})["err"],
            "the turn is in a detour already: unfold that detour first");
}

}  // namespace
#endif
