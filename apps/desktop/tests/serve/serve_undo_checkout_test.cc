// Undo of a turn through the real program, against the checkout it would
// change: a local repository whose main asks for no approvals, followed on
// its branch feature. The undo's entry says what it did to each file (put
// back, removed); it is refused while the checkout is on another branch,
// and once the stream landed, when the checkout switched to main holds the
// turn's file as the target's: the undo, an edit from the stream's diff and
// the redo of a detour (also asked with its fold) are refused and the file
// stays. A turn whose changes were committed since is refused too.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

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

// Each case changes files of a committed base in a turn: the agent writes
// one itself, or the test changes the checkout while the turn waits to be
// steered. Undone, the checkout is as it was before the turn, modes too.
// Done again and committed (by hand here, or carried to another branch and
// landed back), the undo would take committed work out of the checkout:
// refused with the changed paths named, nothing recorded, the files and
// the clean status stay. A turn whose result only matches what the commit
// held at its start (an untracked file deleted, an uncommitted edit put
// back) has nothing committed since and is undone.
TEST_F(ServeUndoCheckout, ATurnWhoseChangesWereCommittedSinceIsNotUndone) {
  auto put = [&](const char* name, const char* text) { std::ofstream(repo_ / name, std::ios::binary) << text; };
  for (const char* name : {"a.txt", "run.sh", "gone.txt", "kept.txt"}) put(name, name);
  git(repo_, {"add", "."});
  git(repo_, {"commit", "-q", "-m", "base"});
  // Every file of the checkout but git's and the program's: path, whether
  // it runs, content.
  auto files = [&] {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(repo_); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".git" || it->path().filename() == ".corvane") {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      const bool runs = (it->status().permissions() & fs::perms::owner_exec) != fs::perms::none;
      lines.push_back(fs::relative(it->path(), repo_).string() + (runs ? " x " : " - ") + read_file(it->path()));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  auto changing_turn = [&](const char* prompt, const std::function<void()>& during) {
    if (prompt) return turn(prompt);
    served_.calls->forget_events();
    ASSERT_EQ(call("prompt_agent", {{"stream", id_}, {"prompt", "wait"}})["ok"], nullptr);
    ASSERT_FALSE(served_.calls->event("agent-delta", id_).is_null());
    during();
    ASSERT_EQ(call("follow_up", {{"stream", id_}, {"text", "that is all"}})["ok"], "steered");
    json finished = served_.calls->event("turn-finished", id_);
    ASSERT_TRUE(finished.is_object());
    ASSERT_EQ(finished["error"], nullptr) << shown(finished);
  };
  struct Case {
    const char* name;
    const char* prompt;  // the agent's own write, else "wait" and `during`
    std::function<void()> during;
    const char* named;  // none: the turn leaves nothing to commit
    std::function<void()> before = {};
  };
  const Case cases[] = {
      {"a new file", "write src/total.ts export const total = 1;", {}, "src/total.ts"},
      {"an edit", nullptr, [&] { put("README", "changed\n"); }, "README"},
      {"a rename", nullptr, [&] { fs::rename(repo_ / "a.txt", repo_ / "b.txt"); }, "b.txt"},
      {"a mode change", nullptr,
       [&] { fs::permissions(repo_ / "run.sh", fs::perms::owner_exec, fs::perm_options::add); }, "run.sh"},
      {"a deletion", nullptr, [&] { fs::remove(repo_ / "gone.txt"); }, "gone.txt"},
      {"an untracked file deleted", nullptr, [&] { fs::remove(repo_ / "scratch.txt"); }, nullptr,
       [&] { put("scratch.txt", "mine\n"); }},
      {"an uncommitted edit put back", nullptr, [&] { put("kept.txt", "kept.txt"); }, nullptr,
       [&] { put("kept.txt", "mine\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.before) c.before();
    const std::string was = files(), status = git(repo_, {"status", "--porcelain"});
    changing_turn(c.prompt, c.during);
    ASSERT_NE(files(), was);
    json undone = call("undo_turn", {{"stream", id_}});
    ASSERT_TRUE(undone.contains("ok")) << shown(undone);
    EXPECT_EQ(files(), was);
    EXPECT_EQ(git(repo_, {"status", "--porcelain"}), status);
    git(repo_, {"reset", "-q", "--hard"});
    git(repo_, {"clean", "-q", "-fd"});
    if (!c.named) continue;

    changing_turn(c.prompt, c.during);
    git(repo_, {"add", "-A"});
    git(repo_, {"commit", "-q", "-m", c.name});
    const std::string committed = files();
    const int reverted = kinds("turn_reverted");
    EXPECT_EQ(call("undo_turn", {{"stream", id_}})["err"],
              "the turn's changes were committed since (" + std::string(c.named) +
                  "); undoing it would take committed work out of the checkout");
    EXPECT_EQ(files(), committed);
    EXPECT_EQ(git(repo_, {"status", "--porcelain"}), "");
    EXPECT_EQ(kinds("turn_reverted"), reverted);
  }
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
