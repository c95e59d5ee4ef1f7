// Landing without the program through the real program: a bare origin whose
// main holds a policy asking for no approvals and naming a landing skill,
// and a clone working on feature. The scripted agent ends every turn
// without a verdict, so its landing never reports: the landing is started
// once by itself and reads as a landing that did not report. The author then
// merges the branch into main and pushes it by hand; the stream reads landed
// with its landed entry, and no landing failure comes after it. A landing
// started by hand that does not report is looked at again only once the
// author has a word with the agent, once, and the land thread, turned on
// after it failed, leaves it failed past its wait (a second here, so that
// the thread's looks are seen within seconds). A landing is not
// started again while its agent takes its time to exit before the missing
// report is recorded. Off its branch or landed, the agent is not prompted.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "policy_origin.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;

class ServeLandingByHand : public PolicyOriginTest {
 protected:
  std::string policy() const override { return "[review]\napprovals = 0\n\n[land]\nskill = \"ship-it\"\n"; }
  json events(const std::string& id) { return call("stream_events", {{"stream", id}})["ok"]; }
  // The prompts that started a landing turn.
  static std::size_t landing_turns(const json& events) {
    std::size_t n = 0;
    for (const auto& e : events)
      if (e.value("kind", "") == "prompt" && e.contains("data") && e["data"].is_object() &&
          e["data"].value("check", "") == "landing")
        ++n;
    return n;
  }
  static bool is_landing_failure(const json& e) {
    return e.value("kind", "") == "gate_result" && e.contains("data") && e["data"].value("check", "") == "landing" &&
           e["data"].value("verdict", "") == "fail";
  }
  static bool is_landed(const json& e) {
    return e.value("kind", "") == "commit_observed" && e.contains("data") &&
           e["data"].value("relation", "") == "merged";
  }
  json landing(const std::string& id) { return call("review_status", {{"stream", id}})["ok"]["landing"]; }
  // The program again, its land thread waiting a second per stream.
  void start_with_short_wait() {
    served_.reset();
    served_.emplace(data_, ProgramPage::Env{{"CORVANE_LAND_WAIT_MS", "1000"}});
    ASSERT_TRUE(served_->ok()) << served_->program.stderr_text();
  }
  // What the land thread noted of the stream's landing ("" for none).
  std::string land_note(const std::string& id) {
    const json intent = call("review_status", {{"stream", id}})["ok"]["landIntent"];
    return intent.is_object() && intent["note"].is_string() ? intent["note"].get<std::string>() : std::string();
  }
  // The land thread's looks at a stream made visible: with the origin out
  // of reach it notes when it tries again, and its next look with the
  // origin back takes the note away.
  void land_thread_looks_again(const std::string& id) {
    const std::filesystem::path away = tmp_.path() / "B.away";
    std::filesystem::rename(remote_, away);
    std::string note;
    const bool noted = holds_within(std::chrono::seconds(60), [&] { return !(note = land_note(id)).empty(); },
                                    std::chrono::milliseconds(100));
    std::filesystem::rename(away, remote_);
    ASSERT_TRUE(noted) << call("review_status", {{"stream", id}}).dump();
    EXPECT_TRUE(note.starts_with("cannot reach origin: ")) << note;
    EXPECT_TRUE(note.ends_with("; it tries again in 1 min")) << note;
    ASSERT_TRUE(holds_within(std::chrono::seconds(60), [&] { return land_note(id).empty(); },
                             std::chrono::milliseconds(100)))
        << call("review_status", {{"stream", id}}).dump();
  }
  // A stream on the clone's branch, once its review has its head; empty
  // when it could not be started.
  std::string new_stream() {
    json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    if (!started.contains("ok")) return "";
    const std::string id = started["ok"]["id"];
    const bool headed = eventually([&] { return call("review_status", {{"stream", id}})["ok"]["head"].is_object(); });
    EXPECT_TRUE(headed);
    return headed ? id : "";
  }
  // A branch other from the checkout's branch `branch`, each with its own
  // clash.txt, so that merging one into the other stops on it; the checkout
  // is left on `branch`.
  void clashing_other(const std::string& branch) {
    const std::filesystem::path file = work_ / "clash.txt";
    for (const std::string& side : {std::string("other"), branch}) {
      git(work_, side == "other" ? std::vector<std::string>{"switch", "-q", "-c", "other"}
                                 : std::vector<std::string>{"switch", "-q", side});
      std::ofstream(file) << side << "\n";
      git(work_, {"add", "clash.txt"});
      git(work_, {"commit", "-q", "-m", side + "'s"});
    }
  }
};

TEST_F(ServeLandingByHand, ALandingThatDoesNotReportIsStartedOnceAndAHandMergeLandsTheStream) {
  ASSERT_NO_FATAL_FAILURE(start_with_short_wait());
  const std::string id = new_stream();
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(call("land_when_ready", {{"stream", id}, {"on", true}, {"switchAfter", false}})["ok"], nullptr);

  ASSERT_TRUE(eventually([&] { return landing(id).is_object() && landing(id)["state"] == "fail"; }))
      << call("review_status", {{"stream", id}}).dump();
  EXPECT_TRUE(landing(id)["summary"].get<std::string>().starts_with("The landing did not report: "))
      << landing(id).dump();
  // A failed landing waits for its author: the land thread's looks after
  // its wait, before and after the wish changes, do not start it again.
  ASSERT_NO_FATAL_FAILURE(land_thread_looks_again(id));
  ASSERT_EQ(call("land_when_ready", {{"stream", id}, {"on", true}, {"switchAfter", true}})["ok"], nullptr);
  ASSERT_NO_FATAL_FAILURE(land_thread_looks_again(id));
  EXPECT_EQ(landing(id)["state"], "fail") << landing(id).dump();
  EXPECT_EQ(landing_turns(events(id)), 1u) << events(id).dump();

  // By hand: merge the branch into main and push it.
  git(work_, {"switch", "-q", "main"});
  git(work_, {"merge", "-q", "--no-ff", "-m", "Merge feature", "feature"});
  git(work_, {"push", "-q", "origin", "main"});
  ASSERT_TRUE(eventually([&] {
    const json now = events(id);
    return std::any_of(now.begin(), now.end(), [](const json& e) { return is_landed(e); });
  })) << events(id).dump();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  bool listed_landed = false;
  const json listed = call("list_streams");
  for (const auto& s : listed["ok"])
    if (s["id"] == id) listed_landed = s.value("landed", false);
  EXPECT_TRUE(listed_landed) << listed.dump();
  const json all = events(id);
  std::size_t landed_at = all.size();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (is_landed(all[i])) landed_at = std::min(landed_at, i);
  ASSERT_LT(landed_at, all.size()) << all.dump();
  EXPECT_EQ(all[landed_at]["detail"], "main") << all[landed_at].dump();
  for (std::size_t i = landed_at; i < all.size(); ++i) EXPECT_FALSE(is_landing_failure(all[i])) << all[i].dump();
  // What the stream shows of its landing is that it landed, not the failure.
  EXPECT_EQ(landing(id), nullptr);
}

// The rules read: the land thread leaves a stream whose landing failed
// quiet, looking again once its wait is over while nothing changes; the
// review asks for a failed landing again only after the author's own later
// word.
TEST_F(ServeLandingByHand, ALandingStartedByHandIsStartedAgainOnlyOnTheAuthorsNextWord) {
  ASSERT_NO_FATAL_FAILURE(start_with_short_wait());
  const std::string id = new_stream();
  ASSERT_FALSE(id.empty());
  std::string said;
  auto failed_after = [&](std::size_t turns) {
    return holds_within(std::chrono::seconds(60), [&] {
      const json l = landing(id);
      return landing_turns(events(id)) == turns && l.is_object() && l["state"] == "fail";
    }, std::chrono::milliseconds(300));
  };

  ASSERT_EQ(call("start_landing", {{"stream", id}})["ok"], nullptr);
  ASSERT_TRUE(failed_after(1)) << call("review_status", {{"stream", id}}).dump();
  said = landing(id)["summary"];
  EXPECT_TRUE(said.starts_with("The landing did not report: ")) << said;

  // The author's own word: the failed landing is asked for once more.
  ASSERT_EQ(call("prompt_agent", {{"stream", id}, {"prompt", "hello"}})["ok"], nullptr);
  ASSERT_TRUE(failed_after(2)) << events(id).dump();
  EXPECT_EQ(landing(id)["summary"], said);

  // Land when ready on a failed landing: the land thread's looks leave it
  // failed, and so do the checks' passes.
  ASSERT_EQ(call("land_when_ready", {{"stream", id}, {"on", true}, {"switchAfter", false}})["ok"], nullptr);
  ASSERT_NO_FATAL_FAILURE(land_thread_looks_again(id));
  EXPECT_EQ(landing(id)["state"], "fail") << landing(id).dump();
  EXPECT_EQ(landing_turns(events(id)), 2u) << events(id).dump();
  std::size_t failures = 0;
  for (const auto& e : events(id))
    if (is_landing_failure(e)) {
      ++failures;
      EXPECT_EQ(e.value("text", ""), "Check landing: fail") << e.dump();
      EXPECT_EQ(e.value("detail", ""), said) << e.dump();
    }
  EXPECT_EQ(failures, 2u);
}

// The agent works in the checkout: while the checkout stands on another
// branch, and once the stream landed (the checkout then holds main's files),
// neither a prompt nor a landing turn goes to it, and the composer's
// question says why in the same words.
TEST_F(ServeLandingByHand, NoPromptNorLandingGoesToTheAgentOffItsBranchOrOnceLanded) {
  const std::string id = new_stream();
  ASSERT_FALSE(id.empty());
  auto refused = [&](const std::string& op, const json& args) { return call(op, args).value("err", ""); };
  const json asked{{"stream", id}, {"prompt", "hello"}};

  git(work_, {"switch", "-q", "main"});
  const std::string elsewhere = "The agent works in the checkout, which is on main: switch to feature first.";
  EXPECT_EQ(call("prompt_refusal", {{"stream", id}})["ok"], elsewhere);
  EXPECT_EQ(refused("prompt_agent", asked), elsewhere);
  EXPECT_EQ(refused("start_landing", {{"stream", id}}), elsewhere);
  git(work_, {"switch", "-q", "feature"});
  EXPECT_EQ(call("prompt_refusal", {{"stream", id}})["ok"], nullptr);
  // Stopped half-way through a rebase, git stands on no branch; for the
  // user the checkout is still feature's, and the way on is the rebase's.
  git(work_, {"-c", "sequence.editor=sed -i 1ibreak", "rebase", "-q", "-i", "main"});
  const std::string rebasing =
      "The agent works in the checkout, which is on feature, rebasing onto main: finish or abort the "
      "rebase in the Git tab first.";
  EXPECT_EQ(call("prompt_refusal", {{"stream", id}})["ok"], rebasing);
  EXPECT_EQ(refused("prompt_agent", asked), rebasing);
  git(work_, {"rebase", "--abort"});
  EXPECT_EQ(call("prompt_refusal", {{"stream", id}})["ok"], nullptr);

  git(work_, {"switch", "-q", "main"});
  git(work_, {"merge", "-q", "--no-ff", "-m", "Merge feature", "feature"});
  git(work_, {"push", "-q", "origin", "main"});
  json landed;
  ASSERT_TRUE(eventually([&] {
    landed = call("prompt_refusal", {{"stream", id}})["ok"];
    return landed.is_string() && !landed.get<std::string>().starts_with("The agent works");
  })) << landed.dump() << call("list_streams").dump();
  EXPECT_TRUE(landed.get<std::string>().starts_with("this stream has landed: ")) << landed;
  EXPECT_EQ(refused("prompt_agent", asked), landed.get<std::string>());
  // On its branch again the landed stream still refuses: main has its work.
  git(work_, {"switch", "-q", "feature"});
  EXPECT_EQ(refused("prompt_agent", asked), landed.get<std::string>());
  const json all = events(id);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const json& e) { return e.value("kind", "") == "prompt"; }), 0)
      << all.dump();
}

// Off its branch while a bisect or a merge holds the checkout, a switch
// would break that: the composer's question says to end it first, and to
// switch only where it does not end on the stream's branch by itself.
TEST_F(ServeLandingByHand, OffItsBranchDuringABisectOrAMergeTheComposerSaysToEndItFirst) {
  const std::string id = new_stream();
  ASSERT_FALSE(id.empty());
  auto refusal = [&] { return call("prompt_refusal", {{"stream", id}})["ok"]; };
  for (int i = 0; i < 4; ++i) git(work_, {"commit", "-q", "--allow-empty", "-m", "step " + std::to_string(i)});

  git(work_, {"bisect", "start"});
  git(work_, {"bisect", "bad"});
  git(work_, {"bisect", "good", "HEAD~4"});
  EXPECT_EQ(refusal(),
            "The agent works in the checkout, which is on a detached HEAD, bisecting: end the bisect with git "
            "bisect reset first.");
  git(work_, {"bisect", "reset"});
  EXPECT_EQ(refusal(), nullptr);

  // Started from main, the reset ends there.
  git(work_, {"switch", "-q", "main"});
  git(work_, {"bisect", "start", "feature", "feature~4"});
  EXPECT_EQ(refusal(),
            "The agent works in the checkout, which is on a detached HEAD, bisecting: end the bisect with git "
            "bisect reset, then switch to feature.");
  git(work_, {"bisect", "reset"});

  clashing_other("feature");
  git(work_, {"switch", "-q", "other"});
  EXPECT_FALSE(cv::desktop::testing_git::git_succeeds(work_, {"merge", "-q", "feature"}));
  EXPECT_EQ(refusal(),
            "The agent works in the checkout, which is on other, merging feature: finish or abort the merge in the "
            "Git tab, then switch to feature.");
  git(work_, {"merge", "--abort"});
  EXPECT_EQ(refusal(), "The agent works in the checkout, which is on other: switch to feature first.");
}

// A stream with no branch yet takes the next one the checkout switches to,
// which none can during a bisect or a merge: its first prompt, and any
// other, is refused in the same words until that ends; a folder gone is
// left for the turn to tell.
TEST_F(ServeLandingByHand, WithNoBranchYetNoPromptGoesToTheAgentDuringABisectOrAMerge) {
  git(work_, {"switch", "-q", "main"});
  for (int i = 0; i < 4; ++i) git(work_, {"commit", "-q", "--allow-empty", "-m", "step " + std::to_string(i)});
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", ""}, {"start", "later"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  auto refusal = [&] { return call("prompt_refusal", {{"stream", id}})["ok"]; };
  EXPECT_EQ(refusal(), nullptr);

  git(work_, {"bisect", "start", "HEAD", "HEAD~4"});
  const std::string bisecting =
      "The agent works in the checkout, which is on a detached HEAD, bisecting: end the bisect with git bisect reset "
      "first.";
  EXPECT_EQ(refusal(), bisecting);
  const json asked = call("prompt_agent", {{"stream", id}, {"prompt", "hello"}, {"attachments", json::array()}});
  EXPECT_EQ(asked.value("err", json()), bisecting) << asked.dump();
  git(work_, {"bisect", "reset"});
  EXPECT_EQ(refusal(), nullptr);

  clashing_other("main");
  EXPECT_FALSE(cv::desktop::testing_git::git_succeeds(work_, {"merge", "-q", "other"}));
  EXPECT_EQ(refusal(),
            "The agent works in the checkout, which is on main, merging other: finish or abort the merge in the Git "
            "tab first.");
  git(work_, {"merge", "--abort"});
  EXPECT_EQ(refusal(), nullptr);

  // A checkout that cannot be read holds nothing here: the turn says why it fails.
  const std::filesystem::path away = work_.string() + ".away";
  std::filesystem::rename(work_, away);
  EXPECT_EQ(refusal(), nullptr);
  std::filesystem::rename(away, work_);
}

// The scripted agent lingers as a real one does when its session ends: the
// landing's turn has ended and the report it did not give is not recorded
// yet. A landing asked for then, as the land thread does when its minute's
// wait ran out during a long landing turn, is refused: the agent is still
// at the first.
TEST_F(ServeLandingByHand, ALandingIsNotStartedAgainWhileItsAgentExits) {
  served_.reset();
  served_.emplace(data_, ProgramPage::Env{{"CORVANE_FAKE_AGENT_LINGER_MS", "1400"}});
  ASSERT_TRUE(served_->ok()) << served_->program.stderr_text();
  const std::string id = new_stream();
  ASSERT_FALSE(id.empty());
  auto count = [&](auto which) {
    const json all = events(id);
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), which));
  };
  auto turn_end = [](const json& e) { return e.value("kind", "") == "turn_end"; };
  auto failure = [](const json& e) { return is_landing_failure(e); };

  ASSERT_EQ(call("start_landing", {{"stream", id}})["ok"], nullptr);
  ASSERT_TRUE(holds_within(std::chrono::seconds(30), [&] { return count(turn_end) == 1; }, std::chrono::milliseconds(20)));
  ASSERT_EQ(count(failure), 0u) << "the agent exits before the missing report is recorded";
  const json again = call("start_landing", {{"stream", id}});
  EXPECT_EQ(again["err"], "the agent is already working on this stream") << again.dump();
  ASSERT_TRUE(holds_within(std::chrono::seconds(30), [&] { return count(failure) == 1; }, std::chrono::milliseconds(200)));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(landing_turns(events(id)), 1u) << events(id).dump();
  EXPECT_TRUE(landing(id)["summary"].get<std::string>().starts_with("The landing did not report: ")) << landing(id).dump();
}

}  // namespace
#endif
