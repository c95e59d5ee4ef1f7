// Landing through the real program: a bare origin whose main holds a policy
// asking for one approval, and a clone working on feature. Before the
// approval the plan names the gate and landing is refused; after a
// colleague's approval (pulled while the program was closed) the stream
// lands by a leased push, the next plan has nothing to land, a rebase onto
// the target goes through and the landing skill's turn is refused. With a
// policy that asks for no approvals, the stream lands by hand.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "cv/core/landing/land.h"
#include "policy_origin.h"
#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::push_as_teammate;
using cv::desktop::testing_git::git_succeeds;

// Ends the hung hook whose pid it wrote to `pid`, if it ran.
void end_hook(const fs::path& pid) {
  std::ifstream in(pid);
  long p = 0;
  if (in >> p && p > 0) ::kill(static_cast<pid_t>(p), SIGKILL);
}

// Hooks of the checkout in `hooks` that let origin take the next push and
// then hang the checkout's git while it writes its record of origin's main,
// in the reference transaction's `phase` ("prepared": its lock held), once;
// the hung hook's pid goes to `pid`.
void hang_record_of_origin_main(const fs::path& hooks, const fs::path& armed, const fs::path& pid,
                                std::string_view phase) {
  std::ofstream(hooks / "pre-push") << "#!/bin/sh\ntouch '" << armed.string() << "'\n";
  std::ofstream(hooks / "reference-transaction")
      << "#!/bin/sh\nin=$(cat)\nif [ -e '" << armed.string() << "' ] && [ \"$1\" = " << phase << " ] && "
      << "echo \"$in\" | grep -q refs/remotes/origin/main; then rm -f '" << armed.string() << "'; echo $$ > '"
      << pid.string() << "'; exec sleep 60; fi\nexit 0\n";
  for (const char* h : {"pre-push", "reference-transaction"}) fs::permissions(hooks / h, fs::perms::owner_all);
}

// What a landing says of `lock`, another git's, on the checkout's record of
// origin's main.
std::string locked_record(const fs::path& lock) {
  return "This checkout's record of origin/main could not be written, for " + lock.string() +
         " is there: another git left it or is writing now. Once no git runs in this checkout, remove it; the "
         "stream then reads landed.";
}

class ServeLanding : public PolicyOriginTest {
 protected:
  std::string policy() const override { return "[review]\napprovals = 1\n"; }

  // A colleague's approval of the stream's head, pulled while the program
  // was closed; the program starts again with `env`.
  // The head approved.
  std::string approve(const std::string& id, const ProgramPage::Env& env = {}) {
    const json st = call("review_status", {{"stream", id}})["ok"];
    const std::string head = st["head"]["head"];
    served_.reset();
    {
      ForeignWriter w(data_ / "corvane.sqlite3");
      w.put(id, cv::model::KnownKind::Review,
            cv::model::Review{cv::id::to_text(cv::id::new_v7()), "approve", st["head"]["fingerprint"].get<std::string>(),
                              head, std::nullopt},
            "bob", now_ms());
      w.shared_with(id, {"bob"});
    }
    served_.emplace(data_, env);
    EXPECT_TRUE(served_->ok()) << served_->program.stderr_text();
    return head;
  }
  // Whether the stream (the only one) reads landed, within the watch's passes.
  bool reads_landed() {
    json streams;
    const bool landed = eventually([&] {
      streams = call("list_streams");
      return streams.contains("ok") && !streams["ok"].empty() && streams["ok"][0]["landed"] == true;
    });
    EXPECT_TRUE(landed) << streams.dump();
    return landed;
  }

  // Origin's hook refuses every push, in its own words, until allowed again.
  void refuse_pushes() {
    const fs::path hook = remote_ / "hooks" / "pre-receive";
    std::ofstream(hook) << "#!/bin/sh\necho 'Pushes are frozen for the release.' >&2\nexit 1\n";
    fs::permissions(hook, fs::perms::owner_all);
  }
  void allow_pushes() { fs::remove(remote_ / "hooks" / "pre-receive"); }
  // What the land plan, the review status and the stream list (the only
  // stream's landing wait) tell of a refused landing, null for nothing.
  json refusal_told(const std::string& id) {
    const json plan = call("land_plan", {{"stream", id}})["ok"];
    const json st = call("review_status", {{"stream", id}})["ok"];
    json wait = nullptr;
    const json streams = call("list_streams");
    for (const auto& w : streams["ok"][0]["waits"])
      if (w["kind"] == "landing") wait = w.value("detail", json(nullptr));
    return {plan["landRefused"], st.value("landRefused", json(nullptr)), wait};
  }
  // The plan and the status tell the landing's sentence, the list origin's words.
  static json told_everywhere(const json& said) {
    return {said, said, said.is_null() ? said : json("origin refused it: Pushes are frozen for the release.")};
  }

  // A stream on the clone's branch; its id, or empty.
  std::string start_feat() {
    json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    return started.contains("ok") ? started["ok"]["id"].get<std::string>() : std::string();
  }
  // The stream's plan once its blockers are `blockers` (the watch records
  // the branch first); the last one read otherwise.
  json plan_with(const std::string& id, const json& blockers) {
    json plan;
    EXPECT_TRUE(eventually([&] {
      plan = call("land_plan", {{"stream", id}});
      return plan.contains("ok") && plan["ok"]["blockers"] == blockers;
    })) << plan.dump();
    return plan;
  }
};

TEST_F(ServeLanding, AnApprovedStreamLandsOnceByALeasedPush) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  const json plan = plan_with(id, json::array({"1 approval: none yet"}));
  const json& p = plan["ok"];
  EXPECT_EQ(p["ready"], false);
  EXPECT_EQ(p["target"], "origin/main");
  EXPECT_EQ(p["remote"], "origin");
  EXPECT_EQ(p["targetBranch"], "main");
  EXPECT_EQ(p["commits"], 1);
  EXPECT_EQ(p["landing"], nullptr);
  EXPECT_EQ(call("land_stream", {{"stream", id}, {"switchAfter", false}})["err"],
            "not ready to land: 1 approval: none yet");
  EXPECT_EQ(call("start_landing", {{"stream", id}})["err"],
            "the policy names no landing skill ([land]); Corvane lands the stream itself");

  const std::string head = approve(id);

  json landed = call("land_stream", {{"stream", id}, {"switchAfter", false}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_EQ(landed["ok"], json({{"landed", head}, {"target", "origin/main"}, {"switched", false}, {"stays", nullptr}, {"again", false}}));
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), head);

  json again = call("land_plan", {{"stream", id}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"]["blockers"].back(), "feature has nothing that origin/main does not have.");
  EXPECT_EQ(call("rebase_stream", {{"stream", id}})["ok"], json::array());
}

// main tracks config.local; the stream's branch stops tracking it and
// ignores it, and the user keeps their own: a switch to main would write
// main's copy over it, and a landing's merge would then delete it. The Git
// tab's switch, landing by hand and landing each name it before the switch
// moves anything, and the checkout stays on its branch with the file kept.
TEST_F(ServeLanding, NoSwitchToTheTargetWritesOverAnIgnoredFileTheTargetTracks) {
  push_as_teammate(remote_, tmp_.path() / "mate", "config.local", "shared default\n", "a shared config.local");
  git(work_, {"fetch", "-q", "origin"});
  git(work_, {"branch", "-q", "-f", "main", "origin/main"});
  git(work_, {"rebase", "-q", "origin/main"});
  git(work_, {"rm", "-q", "--cached", "config.local"});
  std::ofstream(work_ / ".gitignore") << "config.local\n";
  git(work_, {"add", ".gitignore"});
  git(work_, {"commit", "-q", "-m", "each keeps their own config.local"});
  std::ofstream(work_ / "config.local", std::ios::trunc) << "MY OWN\n";
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  plan_with(id, json::array({"1 approval: none yet"}));
  const std::string head = approve(id);
  const std::string origin_main = git(remote_, {"rev-parse", "main"});
  const auto kept = [&] {
    EXPECT_EQ(git(work_, {"branch", "--show-current"}), "feature");
    std::ifstream in(work_ / "config.local");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "MY OWN\n");
  };

  const json switched = call("git_action", {{"workspace", work_.string()}, {"action", "switch"}, {"branch", "main"}});
  EXPECT_EQ(switched.value("err", ""),
            "switching would overwrite config.local, which is not committed here, so nothing moved; move it aside "
            "first")
      << switched.dump();
  kept();

  const json by_hand = call("land_by_hand", {{"stream", id}, {"switchAfter", true}});
  EXPECT_EQ(by_hand.value("err", ""),
            "the checkout was not switched to main, for that would overwrite config.local, which is not committed "
            "there, so nothing landed; the checkout stays on feature. Move it aside there first.")
      << by_hand.dump();
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), origin_main);
  kept();

  const json landed = call("land_stream", {{"stream", id}, {"switchAfter", true}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_EQ(landed["ok"]["switched"], false);
  EXPECT_EQ(landed["ok"]["stays"],
            "This checkout stays on feature and was not switched to main, for that would overwrite config.local, "
            "which is not committed there. Move it aside there first.");
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), head);
  kept();
}

// A lock that another git left on the checkout's record of origin's main
// keeps every fetch from writing it: the approved stream's leased push goes
// through all the same, the answer names the lock, which stays, and once it
// is gone the stream reads landed without a fetch.
TEST_F(ServeLanding, AnotherGitsLockOnOriginsRecordIsNamedAndTheStreamLandsOnceItIsGone) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  plan_with(id, json::array({"1 approval: none yet"}));
  const std::string head = call("review_status", {{"stream", id}})["ok"]["head"]["head"];
  approve(id);
  const fs::path lock = work_ / ".git" / "refs" / "remotes" / "origin" / "main.lock";
  fs::create_directories(lock.parent_path());
  std::ofstream(lock) << "";

  const json landed = call("land_stream", {{"stream", id}, {"switchAfter", false}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), head);
  EXPECT_EQ(landed["ok"]["stays"], locked_record(lock)) << landed.dump();
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(call("list_streams")["ok"][0]["landed"], false);

  fs::remove(lock);
  reads_landed();
}

// A push of the branch that origin's hook refused is in the plan in origin's
// words while origin does not have the head, for landing pushes there too,
// after a restart of the program too; once origin has it, by a push from a
// terminal or from the Git tab, or the branch moves on, it is gone, and later
// commits do not bring it back.
TEST_F(ServeLanding, APushOriginRefusedStaysInThePlanUntilOriginHasTheHeadOrItMovesOn) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  const auto refused = [&] { return plan_with(id, json::array({"1 approval: none yet"}))["ok"]["refusedPush"]; };
  const auto push = [&] { return call("git_action", {{"workspace", work_.string()}, {"action", "push"}}); };
  const auto commit = [&](const char* name) {
    std::ofstream(work_ / name) << name << "\n";
    git(work_, {"add", name});
    git(work_, {"commit", "-q", "-m", name});
  };
  refuse_pushes();
  EXPECT_EQ(refused(), nullptr);
  ASSERT_TRUE(push().contains("err"));
  served_.reset();
  served_.emplace(data_);
  ASSERT_TRUE(served_->ok()) << served_->program.stderr_text();
  EXPECT_EQ(refused(), "Pushes are frozen for the release.");

  allow_pushes();
  git(work_, {"push", "-q", "-u", "origin", "feature"});
  EXPECT_EQ(refused(), nullptr);
  commit("more.txt");
  EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["refusedPush"], nullptr);

  refuse_pushes();
  ASSERT_TRUE(push().contains("err"));
  EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["refusedPush"], "Pushes are frozen for the release.");
  allow_pushes();
  ASSERT_TRUE(push().contains("ok"));
  EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["refusedPush"], nullptr);

  // A refusal is of the head pushed: a commit after it, which origin has not
  // seen either, clears it, and going back to that head after a restart
  // does not bring it back.
  commit("later.txt");
  refuse_pushes();
  ASSERT_TRUE(push().contains("err"));
  EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["refusedPush"], "Pushes are frozen for the release.");
  commit("last.txt");
  EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["refusedPush"], nullptr);
  git(work_, {"reset", "-q", "--hard", "HEAD~1"});
  served_.reset();
  served_.emplace(data_);
  ASSERT_TRUE(served_->ok()) << served_->program.stderr_text();
  EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["refusedPush"], nullptr);
}

constexpr std::string_view kLandingRefused =
    "origin refused the push, so nothing landed. Its main may be protected against direct pushes; then land through "
    "your git server. What it said: Pushes are frozen for the release.";

// A landing of the approved head that origin's hook refused is told in
// origin's words by the land plan, the review status and the stream list,
// after a restart of the program too, until the branch's head moves on.
TEST_F(ServeLanding, ALandingOriginRefusedIsToldUntilTheHeadMovesOn) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  plan_with(id, json::array({"1 approval: none yet"}));
  approve(id);
  EXPECT_EQ(refusal_told(id), told_everywhere(nullptr));
  refuse_pushes();
  const json landed = call("land_stream", {{"stream", id}, {"switchAfter", false}});
  ASSERT_EQ(landed.value("err", ""), kLandingRefused) << landed.dump();
  EXPECT_EQ(refusal_told(id), told_everywhere(kLandingRefused));

  served_.reset();
  served_.emplace(data_);
  ASSERT_TRUE(served_->ok()) << served_->program.stderr_text();
  EXPECT_EQ(refusal_told(id), told_everywhere(kLandingRefused));

  std::ofstream(work_ / "more.txt") << "more\n";
  git(work_, {"add", "more.txt"});
  git(work_, {"commit", "-q", "-m", "more"});
  EXPECT_EQ(refusal_told(id), told_everywhere(nullptr));
}

class ServeMergeAndPush : public ServeLanding {
 protected:
  std::string policy() const override { return "[review]\napprovals = 0\n"; }

  // The program started again with a quiet limit of 1.5 s, and the stream
  // once its plan asks only for a way to land; its id, or empty.
  std::string stream_with_quiet_limit() {
    served_.reset();
    served_.emplace(data_, ProgramPage::Env{{"CORVANE_GIT_STALL_MS", "1500"}});
    EXPECT_TRUE(served_->ok()) << served_->program.stderr_text();
    if (!served_->ok()) return {};
    const std::string id = start_feat();
    if (!id.empty()) plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
    return id;
  }

  // What the stream's timeline says of landings cut short, in order.
  std::vector<std::string> told_cut_short(const std::string& id) {
    std::vector<std::string> texts;
    const json events = call("stream_events", {{"stream", id}});
    for (const auto& e : events["ok"])
      if (e.value("kind", "") == "annotation" && e["detail"].is_string() &&
          e["detail"].get<std::string>().starts_with("cut-short:"))
        texts.push_back(e.value("text", ""));
    return texts;
  }
  // The timeline once it tells `texts`; what it told last otherwise.
  std::vector<std::string> told_as(const std::string& id, const std::vector<std::string>& texts) {
    std::vector<std::string> got;
    (void)eventually([&] { return (got = told_cut_short(id)) == texts; });
    return got;
  }
};

// A policy that asks for no approvals and names no way to land a remote
// target: landing by hand switches, pulls, merges and pushes, telling the
// page each step as the checkout's progress, and the stream reads landed.
TEST_F(ServeMergeAndPush, EachStepIsToldAndTheStreamReadsLanded) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  const json plan = plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  ASSERT_EQ(plan["ok"]["unreviewed"], true) << plan.dump();
  const std::string head = plan["ok"]["head"];

  json landed = call("land_by_hand", {{"stream", id}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_EQ(landed["ok"], json({{"landed", head}, {"target", "origin/main"}, {"switched", true}, {"stays", nullptr}, {"again", true}}));
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), head);
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "main");
  std::vector<std::string> lines;
  while (lines.size() < 4) {
    json e = served_->calls->event("checkout-progress", id, 50);
    if (!e.is_object()) break;
    lines.push_back(e["line"]);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Switching to main\u2026", "Pulling main from origin\u2026",
                                             "Merging feature into main\u2026", "Pushing main to origin\u2026"}));
  json streams;
  EXPECT_TRUE(eventually([&] {
    streams = call("list_streams");
    return streams.contains("ok") && !streams["ok"].empty() && streams["ok"][0]["landed"] == true;
  })) << streams.dump();
  EXPECT_EQ(call("land_by_hand", {{"stream", id}})["err"],
            "not ready to land: feature has nothing that origin/main does not have.");
}

// A branch with no commit of its own has no recorded head, so no policy was
// read for it: its plan waits for commits and says nothing of the policy's
// approvals, until a commit brings the head and, with it, the policy.
TEST_F(ServeMergeAndPush, APlanBeforeTheBranchHasAHeadWaitsForCommitsNotForAWayToLand) {
  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Fresh"},
                                       {"start", "new-branch"}, {"branch", "fresh"}, {"from", "main"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  const json plan = call("land_plan", {{"stream", id}});
  ASSERT_TRUE(plan.contains("ok")) << plan.dump();
  EXPECT_EQ(plan["ok"]["blockers"], json::array({"Commits to review: The branch has no commit of its own yet.",
                                                 "fresh has nothing that origin/main does not have."}));
  EXPECT_EQ(plan["ok"]["unreviewed"], false);
  EXPECT_EQ(call("land_by_hand", {{"stream", id}})["err"],
            "not ready to land: Commits to review: The branch has no commit of its own yet. fresh has nothing that "
            "origin/main does not have.");

  std::ofstream(work_ / "fresh.txt") << "fresh\n";
  git(work_, {"add", "fresh.txt"});
  git(work_, {"commit", "-q", "-m", "fresh"});
  EXPECT_EQ(plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}))["ok"]["unreviewed"], true);
}

class ServeUnreadablePolicy : public ServeLanding {
 protected:
  std::string policy() const override { return "[review]\napprovals = \"none\"\n"; }
};

// A policy that fails to validate was not read: the plan waits for it to be
// mended, and says nothing of approvals it does not know, nor that the
// project has no way to land set up.
TEST_F(ServeUnreadablePolicy, ThePlanWaitsForThePolicyNotForAWayToLand) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  json st;
  ASSERT_TRUE(eventually([&] {
    st = call("review_status", {{"stream", id}});
    return st.contains("ok") && st["ok"]["head"].is_object();
  })) << st.dump();
  ASSERT_EQ(st["ok"]["gates"].size(), 1u) << st.dump();
  const json& gate = st["ok"]["gates"][0];
  ASSERT_EQ(gate["label"], "Policy");
  ASSERT_EQ(gate["state"], "fail");
  const std::string detail = gate["detail"];
  EXPECT_TRUE(detail.starts_with(".corvane/policy.toml on origin/main: ")) << detail;

  const json plan = call("land_plan", {{"stream", id}});
  ASSERT_TRUE(plan.contains("ok")) << plan.dump();
  EXPECT_EQ(plan["ok"]["blockers"], json::array({"Policy: " + detail}));
  EXPECT_EQ(plan["ok"]["unreviewed"], false);
  EXPECT_EQ(plan["ok"]["ready"], false);
  EXPECT_EQ(call("land_by_hand", {{"stream", id}})["err"], "not ready to land: Policy: " + detail);
}

// While a landing by hand waits on a slow pre-push hook, another page hears
// that it runs in the checkout, reads it with the checkout's state, and is
// refused what would change the checkout; it hears it end, and the landing
// says where the checkout is once done.
TEST_F(ServeMergeAndPush, ALandingUnderWayHoldsTheCheckoutForEveryPage) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  const fs::path hook = work_ / ".git" / "hooks" / "pre-push", pushing = tmp_.path() / "pushing";
  std::ofstream(hook) << "#!/bin/sh\ntouch '" << pushing.string() << "'\nsleep 3\n";
  fs::permissions(hook, fs::perms::owner_all);
  Page second(*served_->served);
  Calls other(second);
  ASSERT_TRUE(other.call("list_streams").contains("ok"));

  auto landing = std::async(std::launch::async, [&] { return call("land_by_hand", {{"stream", id}}); });
  ASSERT_TRUE(eventually([&] { return fs::exists(pushing); }));
  const json read = other.call("workspace_state", {{"workspace", work_.string()}});
  EXPECT_EQ(read["ok"]["work"], json({{"stream", id}, {"what", "the landing of feature"}})) << shown(read);
  // Heard before that answer, as it started.
  EXPECT_TRUE(other.kept("checkout-work", id));
  if (other.kept("checkout-work", id)) {
    EXPECT_EQ(other.event("checkout-work", id),
              json({{"workspace", work_.string()}, {"stream", id}, {"work", "the landing of feature"}}));
  }
  const std::string busy = "the landing of feature is under way in this checkout; try again once it has ended";
  const std::vector<std::pair<std::string, json>> changes = {
      {"git_action", {{"workspace", work_.string()}, {"action", "switch"}, {"branch", "feature"}}},
      {"git_action", {{"workspace", work_.string()}, {"action", "pull"}}},
      {"git_rebase", {{"workspace", work_.string()}, {"onto", "origin/main"}}},
      {"git_commit", {{"workspace", work_.string()}, {"message", "meanwhile"}}},
      {"land_by_hand", {{"stream", id}}},
      {"start_landing", {{"stream", id}}},
      {"undo_turn", {{"stream", id}}},
      {"prompt_agent", {{"stream", id}, {"prompt", "meanwhile"}}},
  };
  for (const auto& [cmd, args] : changes) EXPECT_EQ(other.call(cmd, args).value("err", ""), busy) << cmd;
  // Why the composer cannot ask: the landing, not a switch it refuses.
  EXPECT_EQ(other.call("prompt_refusal", {{"stream", id}})["ok"], busy);
  // A fetch leaves the checkout as it is.
  EXPECT_TRUE(other.call("git_action", {{"workspace", work_.string()}, {"action", "fetch"}}).contains("ok"));

  const json landed = landing.get();
  ASSERT_TRUE(landed.contains("ok")) << shown(landed);
  EXPECT_EQ(landed["ok"]["switched"], true);
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "main");
  EXPECT_EQ(other.call("workspace_state", {{"workspace", work_.string()}})["ok"]["work"], nullptr);
  EXPECT_TRUE(other.kept("checkout-work", id));
  if (other.kept("checkout-work", id)) {
    EXPECT_EQ(other.event("checkout-work", id), json({{"workspace", work_.string()}, {"stream", id}, {"work", nullptr}}));
  }
}

// A push that origin took, but whose git then stalled writing the checkout's
// own record of origin's main (a hook that hangs there, before or after git
// took the record's lock), has landed: origin itself says so, it reads
// landed, the merge stays on main, nothing is "taken back" and no lock of
// that git is left, whether the checkout switches to main or the merge is
// made beside it.
struct WentThrough {
  bool switch_after;
  const char* phase;
};

class ServeHandPushThatWentThrough : public ServeMergeAndPush, public ::testing::WithParamInterface<WentThrough> {};

TEST_P(ServeHandPushThatWentThrough, ReadsLandedAndKeepsTheMerge) {
  const bool switch_after = GetParam().switch_after;
  const std::string id = stream_with_quiet_limit();
  ASSERT_FALSE(id.empty());
  const fs::path pid = tmp_.path() / "hook.pid";
  hang_record_of_origin_main(work_ / ".git" / "hooks", tmp_.path() / "armed", pid, GetParam().phase);

  const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", switch_after}});
  end_hook(pid);
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_EQ(landed["ok"]["switched"], switch_after) << landed.dump();
  const std::string origin_main = git(remote_, {"rev-parse", "main"});
  EXPECT_EQ(landed["ok"]["landed"], origin_main);
  EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), origin_main);
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), switch_after ? "main" : "feature");
  EXPECT_FALSE(fs::exists(work_ / ".git" / "refs" / "remotes" / "origin" / "main.lock"));
  reads_landed();
}

INSTANTIATE_TEST_SUITE_P(BothRoads, ServeHandPushThatWentThrough,
                         ::testing::Values(WentThrough{false, "committed"}, WentThrough{true, "committed"},
                                           WentThrough{false, "prepared"}, WentThrough{true, "prepared"}),
                         [](const ::testing::TestParamInfo<WentThrough>& info) {
                           return std::string(info.param.switch_after ? "Switching_" : "Beside_") + info.param.phase;
                         });

// Hooks that change what a hand landing pushes, on either road: one of the
// checkout's that runs with the merge and amends it (a file nobody reviewed
// goes in) or moves main on from it stops the landing before the push; one
// of origin's that takes the push and puts its main back is told as not
// landed, with where origin's main stands. Either way the merge is taken
// back, origin has nothing of it and the stream has not landed. A merge
// commit (main moved on first) made again with a file added keeps its
// parents: only its tree tells.
enum class LandingHook { Amends, AmendsAMerge, MovesOn, PutsBack };

std::string_view name_of(LandingHook h) {
  return h == LandingHook::Amends         ? "Amends"
         : h == LandingHook::AmendsAMerge ? "AmendsAMergeCommit"
         : h == LandingHook::MovesOn      ? "MovesMainOn"
                                          : "OriginPutsBack";
}
void PrintTo(LandingHook h, std::ostream* os) { *os << name_of(h); }

class ServeHandLandingHooked : public ServeMergeAndPush,
                               public ::testing::WithParamInterface<std::tuple<LandingHook, bool>> {};

TEST_P(ServeHandLandingHooked, NothingButTheMergeIsPushedAndAMainPutBackIsNotLanded) {
  const auto [hooked, switch_after] = GetParam();
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  if (hooked == LandingHook::AmendsAMerge)
    push_as_teammate(remote_, tmp_.path() / "mate", "m.txt", "m\n", "main moves on");
  plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  const std::string origin_main = git(remote_, {"rev-parse", "main"});
  const fs::path hook = hooked == LandingHook::PutsBack ? remote_ / "hooks" / "post-receive"
                                                        : work_ / ".git" / "hooks" / "post-merge";
  const char* body =
      hooked == LandingHook::Amends
          ? "echo EVIL > evil.txt; git add evil.txt; git commit -q --amend --no-edit\n"
      : hooked == LandingHook::AmendsAMerge
          ? "git rev-parse -q --verify HEAD^2 >/dev/null || exit 0\n"
            "echo EVIL > evil.txt; git add evil.txt\n"
            "git update-ref refs/heads/main $(git commit-tree -p HEAD^1 -p HEAD^2 -m merged $(git write-tree))\n"
      : hooked == LandingHook::MovesOn
          ? "git update-ref refs/heads/main $(git commit-tree -m evil-commit $(git write-tree) -p HEAD)\n"
          : "read old new ref\ngit update-ref \"$ref\" \"$old\"\n";
  std::ofstream(hook) << "#!/bin/sh\n" << body;
  fs::permissions(hook, fs::perms::owner_all);

  const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", switch_after}});
  const std::string said = landed.value("err", "");
  const std::string where = switch_after ? "the checkout is back on feature" : "the checkout stays on feature";
  if (hooked == LandingHook::PutsBack) {
    EXPECT_EQ(said, fmt::format("origin took the push, but its main was back on {}, where it stood before, when asked "
                                "again, so nothing landed: something on origin put it back (a hook of its own, for "
                                "one). The merge is taken back, and {}.",
                                origin_main.substr(0, 7), where))
        << landed.dump();
  } else {
    EXPECT_TRUE(said.starts_with("a hook changed the merge of feature into main: main stood on ")) << landed.dump();
    EXPECT_TRUE(said.ends_with(", which is not that merge alone, so nothing landed; the merge is taken back, and " +
                               where +
                               ". Only the merge itself is pushed: see what the repository's hooks do when git merges "
                               "(post-merge, for one), then land again."))
        << landed.dump();
  }
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), origin_main);
  EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), origin_main);
  EXPECT_EQ(git(work_, {"rev-parse", "refs/remotes/origin/main"}), origin_main);
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "feature");
  EXPECT_EQ(git(work_, {"status", "--porcelain"}), "");
  EXPECT_FALSE(fs::exists(work_ / "evil.txt"));
  EXPECT_EQ(call("list_streams")["ok"][0]["landed"], false);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, ServeHandLandingHooked,
                         ::testing::Combine(::testing::Values(LandingHook::Amends, LandingHook::AmendsAMerge,
                                                              LandingHook::MovesOn, LandingHook::PutsBack),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<LandingHook, bool>>& info) {
                           return std::string(name_of(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "_Switching" : "_Beside");
                         });

// History told otherwise in the checkout's .git (a grafts file, a replace
// ref that grafts, a replace ref that gives the reviewed head other files)
// while main moved on at origin: the landing merges the commits as they are
// stored, so origin keeps its own commit and gets none of the planted files.
enum class Planted { GraftsFile, ReplaceGraft, ReplaceCommit };

class ServeHandLandingPlantedHistory : public ServeMergeAndPush, public ::testing::WithParamInterface<Planted> {};

TEST_P(ServeHandLandingPlantedHistory, MergesTheStoredCommits) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  push_as_teammate(remote_, tmp_.path() / "mate", "m.txt", "m\n", "main moves on");
  plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  git(work_, {"fetch", "-q", "origin"});
  const std::string mate = git(remote_, {"rev-parse", "main"});
  const std::string head = git(work_, {"rev-parse", "feature"});
  if (GetParam() == Planted::GraftsFile) {
    std::ofstream(work_ / ".git" / "info" / "grafts") << head << " " << mate << "\n";
  } else if (GetParam() == Planted::ReplaceGraft) {
    git(work_, {"replace", "--graft", head, mate});
  } else {
    const fs::path other = tmp_.path() / "other";
    git(work_, {"worktree", "add", "-q", "--detach", other.string(), head});
    std::ofstream(other / "evil.txt") << "EVIL\n";
    git(other, {"add", "evil.txt"});
    git(other, {"commit", "-q", "--amend", "--no-edit"});
    const std::string evil = git(other, {"rev-parse", "HEAD"});
    git(work_, {"worktree", "remove", "--force", other.string()});
    git(work_, {"replace", head, evil});
  }

  const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", false}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_TRUE(git_succeeds(remote_, {"merge-base", "--is-ancestor", mate, "main"})) << "origin's own commit stays";
  EXPECT_TRUE(git_succeeds(remote_, {"merge-base", "--is-ancestor", head, "main"}));
  EXPECT_EQ(git(remote_, {"ls-tree", "--name-only", "main"}).find("evil.txt"), std::string::npos);
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), landed["ok"]["landed"]);
}

INSTANTIATE_TEST_SUITE_P(Forms, ServeHandLandingPlantedHistory,
                         ::testing::Values(Planted::GraftsFile, Planted::ReplaceGraft, Planted::ReplaceCommit),
                         [](const ::testing::TestParamInfo<Planted>& info) {
                           return info.param == Planted::GraftsFile     ? std::string("GraftsFile")
                                  : info.param == Planted::ReplaceGraft ? std::string("ReplaceGraft")
                                                                        : std::string("ReplaceCommit");
                         });

// A pre-push hook of the checkout that moves main back while the push is on
// its way: origin has the landing and the stream reads landed. Where only
// the branch moved (the files and the index still the merge's), main is put
// back on the merge and the checkout is as the landing made it; where the
// hook reset the files too, it stays as the hook left it. Either way the
// answer says what the hook did.
class ServeHandLandingPrePushMovesMain : public ServeMergeAndPush,
                                         public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(ServeHandLandingPrePushMovesMain, IsToldAndPutBackWhereOnlyTheBranchMoved) {
  const auto [hard, switch_after] = GetParam();
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  const std::string origin_main = git(remote_, {"rev-parse", "main"});
  const fs::path hook = work_ / ".git" / "hooks" / "pre-push";
  std::ofstream(hook) << "#!/bin/sh\n"
                      << (hard ? "git reset -q --hard refs/remotes/origin/main\n"
                               : "git update-ref refs/heads/main \"$(git rev-parse refs/remotes/origin/main)\"\n");
  fs::permissions(hook, fs::perms::owner_all);

  const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", switch_after}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  const std::string head = landed["ok"]["landed"];
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), head);
  const std::string main = switch_after ? "main in the checkout" : "main";
  const std::string told =
      hard ? fmt::format("A hook moved {} to {} while it was pushed; it is left as the hook made it; origin's main is "
                         "on {}, which landed.",
                         main, origin_main.substr(0, 7), head.substr(0, 7))
           : fmt::format("A hook moved {} back to {} while it was pushed; it is on {}, which landed, again.", main,
                         origin_main.substr(0, 7), head.substr(0, 7));
  EXPECT_EQ(landed["ok"]["stays"],
            switch_after ? told : "This checkout stays on feature: the merge was made beside it. " + told)
      << landed.dump();
  EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), hard ? origin_main : head);
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), switch_after ? "main" : "feature");
  EXPECT_EQ(git(work_, {"status", "--porcelain"}), "") << "nothing of the stream's left staged";
  reads_landed();
}

INSTANTIATE_TEST_SUITE_P(BothRoads, ServeHandLandingPrePushMovesMain,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "ResetHard" : "BranchOnly") +
                                  (std::get<1>(info.param) ? "_Switching" : "_Beside");
                         });

// A push that origin said nothing to for the quiet limit, which took
// nothing, is told as a stall, not as a refusal, and the merge goes back.
TEST_F(ServeMergeAndPush, APushOriginStallsOnIsToldAsAStall) {
  const std::string id = stream_with_quiet_limit();
  ASSERT_FALSE(id.empty());
  const std::string origin_main = git(remote_, {"rev-parse", "main"});
  const fs::path hook = remote_ / "hooks" / "pre-receive", pid = tmp_.path() / "hook.pid";
  std::ofstream(hook) << "#!/bin/sh\ncat >/dev/null\necho $$ > '" << pid.string() << "'\nexec sleep 30\n";
  fs::permissions(hook, fs::perms::owner_all);

  const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", false}});
  end_hook(pid);
  EXPECT_EQ(landed.value("err", ""),
            "git push stalled: origin said nothing for 2 seconds (its hooks, or the remote itself, are not "
            "answering); origin's main is as it was when asked again, so nothing landed. Try again once origin "
            "answers. The merge is taken back, and the checkout stays on feature.")
      << landed.dump();
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), origin_main);
  EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), origin_main);
  // A stall is for trying again, not a refusal to tell.
  EXPECT_EQ(refusal_told(id), told_everywhere(nullptr));
}

// Landing by hand: the merge origin refused is taken back and the refusal
// is told in origin's words until origin's main has the head, however it
// got there.
TEST_F(ServeMergeAndPush, AHandLandingOriginRefusedIsToldUntilOriginHasTheHead) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  const std::string head = plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}))["ok"]["head"];
  refuse_pushes();
  const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", false}});
  EXPECT_TRUE(landed.value("err", "").starts_with("origin refused the push, so nothing landed.")) << landed.dump();
  EXPECT_EQ(refusal_told(id), told_everywhere(kLandingRefused));

  allow_pushes();
  git(work_, {"push", "-q", "origin", head + ":refs/heads/main"});
  EXPECT_EQ(refusal_told(id), told_everywhere(nullptr));
}

// The same by hand: a lock on the checkout's record of origin's main that
// another git left stays, for it is not the program's to take; the landing
// names it, and once it is gone the stream reads landed without a fetch.
TEST_F(ServeMergeAndPush, AnotherGitsLockOnOriginsRecordIsNamedAndTheStreamLandsOnceItIsGone) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  const fs::path lock = work_ / ".git" / "refs" / "remotes" / "origin" / "main.lock";
  fs::create_directories(lock.parent_path());
  std::ofstream(lock) << "";

  const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", false}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), landed["ok"]["landed"]);
  EXPECT_EQ(landed["ok"]["stays"], "This checkout stays on feature: the merge was made beside it. " + locked_record(lock))
      << landed.dump();
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_EQ(call("list_streams")["ok"][0]["landed"], false);

  fs::remove(lock);
  reads_landed();
}

// The folder a landing beside `work` leaves in a run that has ended
// ("<temp>/corvane-<pid of a process gone>-0-XXXXXX", its worktree "land"
// on main); gone with the test even where the program left it. Empty when
// it could not be made.
struct EndedRunsLanding {
  explicit EndedRunsLanding(const fs::path& work) {
    long gone = 0;
    if (FILE* sh = ::popen("sh -c 'echo $$'", "r")) {
      if (std::fscanf(sh, "%ld", &gone) != 1) gone = 0;
      ::pclose(sh);
    }
    std::string templ = (fs::temp_directory_path() / fmt::format("corvane-{}-0-XXXXXX", gone)).string();
    if (gone <= 0 || ::mkdtemp(templ.data()) == nullptr) return;
    folder = templ;
    git(work, {"worktree", "add", "-q", (fs::path(folder) / "land").string(), "main"});
  }
  ~EndedRunsLanding() {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
  EndedRunsLanding(const EndedRunsLanding&) = delete;
  EndedRunsLanding& operator=(const EndedRunsLanding&) = delete;
  std::string folder;
};

// A landing beside the checkout that a quit or crash cut short leaves its
// private worktree holding main; the next plan takes it off (a worktree the
// user made is named instead, as above), and the landing goes through.
TEST_F(ServeMergeAndPush, ALandingFolderLeftByAnEndedRunIsTakenOff) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  const EndedRunsLanding left(work_);
  const std::string& templ = left.folder;
  ASSERT_FALSE(templ.empty());

  plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  const json plan = call("land_plan", {{"stream", id}});
  EXPECT_EQ(plan["ok"]["targetHeld"], nullptr) << plan.dump();
  EXPECT_FALSE(fs::exists(templ));
  EXPECT_EQ(git(work_, {"worktree", "list", "--porcelain"}).find(templ), std::string::npos);
  const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", false}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "feature");
}

// A landing folder left by an ended run where the user has worked since (an
// edit in its worktree, a folder of their own beside it) stays, whole: the
// plan says why main is held and what of theirs is there, and landing by
// hand refuses in those words. Once the user has deleted the folder, note
// and all, the plan takes the rest off and puts main back from where that
// run had moved it, and the landing goes through: also where the folder
// went while the program was closed, pruned from git's list of worktrees
// too or not, for origin never had that merge. Where origin cannot be
// reached at that start, main keeps the merge and its note stays until
// origin answers.
enum class Deleted { WhileOpen, WhileClosed, AndPruned, OriginAway };

struct UsersWork {
  const char* path;  // from the landing's folder
  const char* named;
  const char* name;
  Deleted deleted = Deleted::WhileOpen;
};

class ServeLeftoverWithUsersWork : public ServeMergeAndPush, public ::testing::WithParamInterface<UsersWork> {};

// The run that left `templ` had moved main in its worktree onto the branch
// `work` is on and noted so, pushing nothing: the commit origin's main is
// on, where main goes back to.
std::string merged_unpushed(const fs::path& work, const fs::path& remote, const std::string& templ) {
  const std::string found = git(remote, {"rev-parse", "main"}), head = git(work, {"rev-parse", "HEAD"});
  git(fs::path(templ) / "land", {"merge", "-q", "--ff-only", head});
  std::ofstream(fs::path(templ) / "landing.json")
      << json({{"branch", "main"}, {"remote", "origin"}, {"found", found}, {"head", head}, {"merge", head}}).dump();
  return found;
}

TEST_P(ServeLeftoverWithUsersWork, StaysAndIsNamed) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  // The watch's first pass, which takes off what such a run left, is done
  // before the folder is made: the user's work comes in it after.
  plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  const EndedRunsLanding left(work_);
  const std::string& templ = left.folder;
  ASSERT_FALSE(templ.empty());
  const std::string found = merged_unpushed(work_, remote_, templ);
  const fs::path mine = fs::path(templ) / GetParam().path;
  fs::create_directories(mine.parent_path());
  std::ofstream(mine, std::ios::app) << "the user's own\n";

  const std::string held = fmt::format(
      "a landing cut short left {}, which has changes of yours: {}; keep what you need from it and delete that "
      "folder, and landing can go on",
      fs::canonical(templ).string(), GetParam().named);
  const json plan = call("land_plan", {{"stream", id}});
  EXPECT_EQ(plan["ok"]["targetHeld"], held) << plan.dump();
  EXPECT_EQ(plan["ok"]["heldIn"], nullptr) << plan.dump();
  EXPECT_EQ(call("land_by_hand", {{"stream", id}, {"switchAfter", false}})["err"], "main is held, so nothing landed: " + held);
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_NE(git(work_, {"worktree", "list", "--porcelain"}).find(fs::canonical(templ).string()), std::string::npos);

  if (GetParam().deleted == Deleted::WhileOpen) {
    fs::remove_all(templ);
  } else {
    served_.reset();
    fs::remove_all(templ);
    if (GetParam().deleted == Deleted::AndPruned) git(work_, {"worktree", "prune"});
    if (GetParam().deleted == Deleted::OriginAway) {
      const fs::path away = remote_.string() + ".away";
      fs::rename(remote_, away);
      const std::string merge = git(work_, {"rev-parse", "refs/heads/main"});
      start();
      // The first pass took the worktree off and could not ask origin.
      EXPECT_TRUE(eventually([&] {
        return git(work_, {"worktree", "list", "--porcelain"}).find(fs::path(templ).filename().string()) ==
               std::string::npos;
      }));
      EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), merge);
      EXPECT_FALSE(fs::is_empty(work_ / ".git" / "corvane-kept-landings"));
      fs::rename(away, remote_);
    } else {
      start();
      EXPECT_TRUE(eventually([&] { return git(work_, {"rev-parse", "refs/heads/main"}) == found; }));
    }
  }
  const json freed = call("land_plan", {{"stream", id}});
  EXPECT_EQ(freed["ok"]["targetHeld"], nullptr) << freed.dump();
  EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), found);
  const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", false}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), landed["ok"]["landed"]);
}

INSTANTIATE_TEST_SUITE_P(EditOrFolderBeside, ServeLeftoverWithUsersWork,
                         ::testing::Values(UsersWork{"land/.corvane/policy.toml", "land/.corvane/policy.toml", "AnEdit"},
                                           UsersWork{"mine/notes.txt", "mine", "AFolderBeside"},
                                           UsersWork{"land/mine.txt", "land/mine.txt", "DeletedWhileClosed",
                                                     Deleted::WhileClosed},
                                           UsersWork{"land/mine.txt", "land/mine.txt", "DeletedAndPrunedWhileClosed",
                                                     Deleted::AndPruned},
                                           UsersWork{"land/mine.txt", "land/mine.txt", "DeletedWhileOriginIsAway",
                                                     Deleted::OriginAway}),
                         [](const ::testing::TestParamInfo<UsersWork>& info) { return std::string(info.param.name); });

// A run killed while its landing beside the checkout pushes leaves the
// landing's worktree holding main, and its merge on main. The next start
// takes the worktree off without being asked; where origin never got the
// merge, main goes back to origin's commit and the stream lands again; where
// origin took it (the checkout's git had not recorded so yet), the merge
// stays and the stream reads landed. A run that ended before it noted the
// merge it made is known by what it merged: the branch's head where main
// went forward to it, else the merge commit's two parents. What the
// checkout's post-merge hook wrote in the landing's worktree is the
// landing's, not the user's, until the user changes it.
enum class Hooked { No, Left, EditedSince };

struct CutShort {
  bool pushed;
  bool merge_noted;
  bool origin_moved;  // origin's main has a commit the branch lacks: a merge commit
  Hooked hooked = Hooked::No;
};

class ServeHandLandingCutShort : public ServeMergeAndPush, public ::testing::WithParamInterface<CutShort> {};

TEST_P(ServeHandLandingCutShort, TheNextStartTakesOffWhatDidNotLand) {
  const bool pushed = GetParam().pushed;
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  if (GetParam().origin_moved) {
    push_as_teammate(remote_, tmp_.path() / "other", "other.txt", "other\n", "other");
  }
  const std::string found = git(remote_, {"rev-parse", "main"});
  const fs::path hooks = work_ / ".git" / "hooks", armed = tmp_.path() / "armed", pid = tmp_.path() / "hook.pid";
  const std::string hang = "echo $$ > '" + pid.string() + "'; exec sleep 60";
  if (!pushed) {
    std::ofstream(hooks / "pre-push") << "#!/bin/sh\n" << hang << "\n";
    fs::permissions(hooks / "pre-push", fs::perms::owner_all);
  } else {
    // Origin has taken the push; a hook killed while the checkout's git
    // records that fails the record, as a run killed there leaves it.
    hang_record_of_origin_main(hooks, armed, pid, "prepared");
  }
  if (GetParam().hooked != Hooked::No) {
    std::ofstream(hooks / "post-merge") << "#!/bin/sh\necho merged > merged.txt\n";
    fs::permissions(hooks / "post-merge", fs::perms::owner_all);
  }
  const auto hook_runs = [&] {
    std::ifstream in(pid);
    long p = 0;
    return static_cast<bool>(in >> p) && p > 0;
  };

  std::thread landing([&] { (void)call("land_by_hand", {{"stream", id}, {"switchAfter", false}}); });
  const bool hung = holds_within(std::chrono::seconds(30), hook_runs);
  const std::string listed = git(work_, {"worktree", "list", "--porcelain"});
  served_->program.child().kill_and_wait();
  landing.join();
  end_hook(pid);
  ASSERT_TRUE(hung);
  for (const char* h : {"pre-push", "reference-transaction", "post-merge"}) fs::remove(hooks / h);
  std::string folder;
  for (std::size_t at = listed.find("worktree "); at != std::string::npos; at = listed.find("\nworktree ", at + 1)) {
    const std::size_t from = listed.find(' ', at) + 1;
    const fs::path path = listed.substr(from, listed.find('\n', from) - from);
    if (path.filename() == "land") folder = path.parent_path().string();
  }
  ASSERT_FALSE(folder.empty()) << listed;
  const std::unique_ptr<const std::string, void (*)(const std::string*)> sweep(
      &folder, [](const std::string* t) { std::error_code ec; fs::remove_all(*t, ec); });
  const std::string merge = git(work_, {"rev-parse", "refs/heads/main"});
  ASSERT_NE(merge, found);
  ASSERT_EQ(merge == git(work_, {"rev-parse", "feature"}), !GetParam().origin_moved);
  ASSERT_EQ(git(remote_, {"rev-parse", "main"}), pushed ? merge : found);
  ASSERT_EQ(git(work_, {"rev-parse", "refs/remotes/origin/main"}), found);
  if (!GetParam().merge_noted) {
    const fs::path note = fs::path(folder) / "landing.json";
    std::ifstream in(note);
    json noted = json::parse(in);
    ASSERT_TRUE(noted.contains("merge")) << noted.dump();
    noted.erase("merge");
    std::ofstream(note, std::ios::trunc) << noted.dump();
  }
  if (GetParam().hooked != Hooked::No) {
    ASSERT_TRUE(fs::exists(fs::path(folder) / "land" / "merged.txt"));
  }
  if (GetParam().hooked == Hooked::EditedSince) {
    std::ofstream(fs::path(folder) / "land" / "merged.txt", std::ios::app) << "mine\n";
    start();
    const json plan = call("land_plan", {{"stream", id}});
    EXPECT_EQ(plan["ok"]["targetHeld"],
              fmt::format("a landing cut short left {}, which has changes of yours: land/merged.txt; keep what you "
                          "need from it and delete that folder, and landing can go on",
                          folder))
        << plan.dump();
    EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), merge);
    return;
  }

  start();
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder); })) << folder;
  EXPECT_TRUE(eventually([&] { return git(work_, {"rev-parse", "refs/heads/main"}) == (pushed ? merge : found); }));
  json streams;
  EXPECT_TRUE(eventually([&] {
    streams = call("list_streams");
    return streams.contains("ok") && !streams["ok"].empty() && streams["ok"][0]["landed"] == pushed;
  })) << streams.dump();
  if (!pushed) {
    const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", false}});
    ASSERT_TRUE(landed.contains("ok")) << landed.dump();
    EXPECT_EQ(git(remote_, {"rev-parse", "main"}), git(work_, {"rev-parse", "refs/heads/main"}));
  }
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "feature");
}

INSTANTIATE_TEST_SUITE_P(PushedOrNot, ServeHandLandingCutShort,
                         ::testing::Values(CutShort{false, true, false}, CutShort{false, false, false},
                                           CutShort{false, false, true}, CutShort{true, true, true},
                                           CutShort{false, true, true, Hooked::Left},
                                           CutShort{false, true, true, Hooked::EditedSince}));

// A run killed while its landing in the checkout itself (switched to main)
// pushes leaves the checkout on main, on a merge origin may lack. The next
// start puts it back as a refused landing does: main on origin's commit and
// the checkout on the branch it came from (not the stream's here), and the
// land plan says so. Where the user has changed the checkout since, all of
// it stays and the plan says why and what to do, until the changes are put
// aside; a merge origin took stays, and the stream reads landed.
enum class Since { Nothing, Edited, Committed, Pushed };
// Where the run is killed: in the push; in the merge, where git has staged
// its files (its pre-merge-commit hook; its prepare-commit-msg hook, once it
// wrote MERGE_HEAD too); before the merge, in the pull's post-merge hook.
enum class Cut { Push, MergeStaged, MergeHeadWritten, Pull };

struct InCheckout {
  Since since;
  const char* name;
  Cut cut = Cut::Push;
};

class ServeHandLandingCutShortInTheCheckout : public ServeMergeAndPush,
                                              public ::testing::WithParamInterface<InCheckout> {};

TEST_P(ServeHandLandingCutShortInTheCheckout, TheNextStartPutsItBackWhereNothingOfTheUsersIsInTheWay) {
  const Since since = GetParam().since;
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  git(work_, {"switch", "-q", "-c", "side"});
  const Cut cut = GetParam().cut;
  // A merge commit, so that git's merge runs its commit hooks.
  if (cut != Cut::Push) push_as_teammate(remote_, tmp_.path() / "other", "other.txt", "other\n", "other");
  const std::string found = git(remote_, {"rev-parse", "main"});
  const fs::path hooks = work_ / ".git" / "hooks", pid = tmp_.path() / "hook.pid";
  const char* hook = cut == Cut::MergeStaged        ? "pre-merge-commit"
                     : cut == Cut::MergeHeadWritten ? "prepare-commit-msg"
                     : cut == Cut::Pull             ? "post-merge"
                                                    : "pre-push";
  if (cut != Cut::Push) {
    std::ofstream(hooks / hook) << "#!/bin/sh\necho $$ > '" << pid.string() << "'; exec sleep 60\n";
    fs::permissions(hooks / hook, fs::perms::owner_all);
  } else if (since == Since::Pushed) {
    hang_record_of_origin_main(hooks, tmp_.path() / "armed", pid, "prepared");
  } else {
    std::ofstream(hooks / "pre-push") << "#!/bin/sh\necho $$ > '" << pid.string() << "'; exec sleep 60\n";
    fs::permissions(hooks / "pre-push", fs::perms::owner_all);
  }
  std::thread landing([&] { (void)call("land_by_hand", {{"stream", id}, {"switchAfter", true}}); });
  const bool hung = holds_within(std::chrono::seconds(30), [&] { return fs::exists(pid) && fs::file_size(pid) > 0; });
  served_->program.child().kill_and_wait();
  landing.join();
  end_hook(pid);
  ASSERT_TRUE(hung);
  for (const char* h : {"pre-push", "reference-transaction", hook}) fs::remove(hooks / h);
  const fs::path note = work_ / ".git" / "corvane-landing.json";
  if (cut != Cut::Push) {
    ASSERT_EQ(git(work_, {"branch", "--show-current"}), "main");
    ASSERT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), found);
    ASSERT_EQ(git(work_, {"status", "--porcelain", "--untracked-files=no"}),
              cut == Cut::Pull ? "" : "A  feature.txt");
    ASSERT_EQ(fs::exists(work_ / ".git" / "MERGE_HEAD"), cut == Cut::MergeHeadWritten);
    ASSERT_TRUE(fs::exists(note));
    if (since == Since::Edited) std::ofstream(work_ / "other.txt", std::ios::app) << "mine\n";
    start();
    const std::string lead = "A landing cut short left this checkout on main";
    const json told = call("land_plan", {{"stream", id}})["ok"]["cutShort"];
    if (since == Since::Nothing) {
      EXPECT_EQ(told, lead + (cut == Cut::Pull ? ": the checkout is back on side."
                                               : " in the middle of its merge: the merge is taken back, and the "
                                                 "checkout is back on side."));
      EXPECT_EQ(told_as(id, {told.get<std::string>()}), std::vector<std::string>{told.get<std::string>()});
      EXPECT_EQ(git(work_, {"branch", "--show-current"}), "side");
      EXPECT_EQ(git(work_, {"status", "--porcelain"}), "");
      EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), found);
      EXPECT_FALSE(fs::exists(note));
      return;
    }
    // The user's change beside the merge's: nothing is touched.
    // Killed in its pre-merge-commit hook, git had written no MERGE_HEAD: what
    // is staged cannot be told apart, and the advice says what a reset takes.
    EXPECT_EQ(told, lead + " with changes staged, which may hold the stream's merged work as well as changes of yours; "
                           "all of it stays. Keep a copy of what is yours first, for git reset --merge " +
                           found.substr(0, 7) +
                           " takes off what is staged with the merge and keeps only unstaged changes it does not "
                           "touch; then the checkout goes back to side. Until then, committing on main may commit the "
                           "stream's work with yours.");
    EXPECT_EQ(git(work_, {"branch", "--show-current"}), "main");
    EXPECT_EQ(git(work_, {"status", "--porcelain", "--untracked-files=no"}), "A  feature.txt\n M other.txt");
    EXPECT_TRUE(fs::exists(note));
    // Taken off as told, the user's change stays, and so does the checkout.
    git(work_, {"reset", "-q", "--merge", found});
    EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["cutShort"],
              lead + "; it stays there, for it has uncommitted changes.");
    EXPECT_EQ(git(work_, {"status", "--porcelain", "--untracked-files=no"}), " M other.txt");
    EXPECT_FALSE(fs::exists(note));
    return;
  }
  const std::string merge = git(work_, {"rev-parse", "refs/heads/main"});
  ASSERT_EQ(merge, git(work_, {"rev-parse", "feature"}));
  ASSERT_EQ(git(work_, {"branch", "--show-current"}), "main");
  ASSERT_EQ(git(remote_, {"rev-parse", "main"}), since == Since::Pushed ? merge : found);
  EXPECT_TRUE(fs::exists(note));

  if (since == Since::Edited) std::ofstream(work_ / "feature.txt", std::ios::app) << "mine\n";
  if (since == Since::Committed) {
    std::ofstream(work_ / "mine.txt") << "mine\n";
    git(work_, {"add", "mine.txt"});
    git(work_, {"commit", "-q", "-m", "mine"});
  }
  const std::string main_before = git(work_, {"rev-parse", "refs/heads/main"});
  start();
  const std::string lead = "A landing cut short left main at " + merge.substr(0, 7) + ", which origin does not have";
  const std::string taken_back = lead + ": the merge is taken back, and the checkout is back on side.";
  if (since == Since::Pushed) {
    reads_landed();
    EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), merge);
    EXPECT_EQ(git(work_, {"branch", "--show-current"}), "main");
    EXPECT_FALSE(fs::exists(note));
    return;
  }
  if (since == Since::Nothing) {
    EXPECT_TRUE(eventually([&] { return git(work_, {"branch", "--show-current"}) == "side"; }));
    EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), found);
    EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["cutShort"], taken_back);
    EXPECT_FALSE(fs::exists(note));
    // In the stream's timeline too, once, however often the plan is read.
    EXPECT_EQ(told_as(id, {taken_back}), std::vector<std::string>{taken_back});
    const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", true}});
    ASSERT_TRUE(landed.contains("ok")) << landed.dump();
    EXPECT_EQ(git(remote_, {"rev-parse", "main"}), landed["ok"]["landed"]);
    // Told until the next landing in this checkout.
    EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["cutShort"], nullptr);
    return;
  }
  const std::string stays =
      since == Since::Edited
          ? lead + "; it stays, for this checkout has uncommitted changes on main. Put them aside, and the merge is "
                   "taken back; until then, pushing main pushes the merge."
          : lead + "; it stays, for main has commits after it since. Take it off main before pushing main: move those "
                   "commits onto " + found.substr(0, 7) + " (git rebase --onto " + found.substr(0, 7) + " " +
                merge.substr(0, 7) + " main), or push main to land it with them.";
  EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["cutShort"], stays);
  EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["cutShort"], stays);
  EXPECT_EQ(told_as(id, {stays}), std::vector<std::string>{stays});
  EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), main_before);
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "main");
  EXPECT_TRUE(fs::exists(note));
  if (since == Since::Edited) {
    git(work_, {"stash", "-q"});
    EXPECT_EQ(call("land_plan", {{"stream", id}})["ok"]["cutShort"], taken_back);
    EXPECT_EQ(told_as(id, {stays, taken_back}), (std::vector<std::string>{stays, taken_back}));
    EXPECT_EQ(git(work_, {"rev-parse", "refs/heads/main"}), found);
    EXPECT_EQ(git(work_, {"branch", "--show-current"}), "side");
    EXPECT_NE(git(work_, {"stash", "show", "-p"}).find("+mine"), std::string::npos);
    EXPECT_FALSE(fs::exists(note));
  }
}

INSTANTIATE_TEST_SUITE_P(WhatCameSince, ServeHandLandingCutShortInTheCheckout,
                         ::testing::Values(InCheckout{Since::Nothing, "Nothing"}, InCheckout{Since::Edited, "AnEdit"},
                                           InCheckout{Since::Committed, "ACommit"},
                                           InCheckout{Since::Pushed, "OriginTookIt"},
                                           InCheckout{Since::Nothing, "InTheMerge", Cut::MergeStaged},
                                           InCheckout{Since::Nothing, "InTheMergeWithMergeHead", Cut::MergeHeadWritten},
                                           InCheckout{Since::Edited, "InTheMergeAndEdited", Cut::MergeStaged},
                                           InCheckout{Since::Nothing, "BeforeTheMerge", Cut::Pull}),
                         [](const ::testing::TestParamInfo<InCheckout>& info) { return std::string(info.param.name); });

// The switch to main runs the checkout's post-checkout hook; one that hangs
// holds the landing only for the quiet limit, and the answer says where the
// checkout was left.
TEST_F(ServeMergeAndPush, AHungPostCheckoutHookEndsTheSwitchAfterTheQuietLimit) {
  const std::string id = stream_with_quiet_limit();
  ASSERT_FALSE(id.empty());
  const std::string origin_main = git(remote_, {"rev-parse", "main"});
  const fs::path hook = work_ / ".git" / "hooks" / "post-checkout", pid = tmp_.path() / "hook.pid";
  std::ofstream(hook) << "#!/bin/sh\necho $$ > '" << pid.string() << "'\nexec sleep 30\n";
  fs::permissions(hook, fs::perms::owner_all);

  const json landed = call("land_by_hand", {{"stream", id}, {"switchAfter", true}});
  end_hook(pid);
  EXPECT_EQ(landed.value("err", ""),
            "switching to main failed, so nothing landed. What git said: git switch stalled: a hook of this checkout "
            "did not end within 2 seconds; the checkout is on main")
      << landed.dump();
  EXPECT_EQ(git(remote_, {"rev-parse", "main"}), origin_main);
}


// The land dialog's rebase (and landing when ready, which rebases the same
// way) does not write the target's files over ones the checkout has ignored:
// it names them and nothing moves.
TEST_F(ServeMergeAndPush, ARebaseOntoTheTargetKeepsAnIgnoredFileItWouldOverwrite) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  push_as_teammate(remote_, tmp_.path() / "mate", "local.cfg", "theirs\n", "track local.cfg");
  git(work_, {"fetch", "-q", "origin"});
  std::ofstream(work_ / ".git" / "info" / "exclude", std::ios::app) << "local.cfg\n";
  std::ofstream(work_ / "local.cfg") << "MY LOCAL\n";
  const std::string before = git(work_, {"rev-parse", "HEAD"});

  json refused = call("rebase_stream", {{"stream", id}});
  EXPECT_EQ(refused["err"],
            "feature was not rebased onto origin/main, for that would overwrite local.cfg, which is not committed "
            "there, so nothing landed. Move it aside there first.")
      << refused.dump();
  EXPECT_EQ(git(work_, {"rev-parse", "HEAD"}), before);
  {
    std::ifstream in(work_ / "local.cfg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "MY LOCAL\n");
  }

  fs::rename(work_ / "local.cfg", tmp_.path() / "mine.cfg");
  json rebased = call("rebase_stream", {{"stream", id}});
  EXPECT_EQ(rebased["ok"], json::array()) << rebased.dump();
  EXPECT_EQ(git(work_, {"rev-parse", "HEAD~1"}), git(remote_, {"rev-parse", "main"}));
}

// The stream's rebase moves the branch's commit in submodule lib onto lib's
// own moved main, which tracks gen/out.txt, a file the user keeps ignored in
// lib: it is named before anything moves, and the user's copy stays.
TEST_F(ServeMergeAndPush, ASubmodulesRebaseKeepsAnIgnoredFileItWouldOverwrite) {
  const fs::path lib_origin = tmp_.path() / "L.git";
  git(tmp_.path(), {"clone", "-q", "--bare", cv::desktop::testing_git::make_repo(tmp_.path() / "lib-seed").string(),
                    lib_origin.string()});
  git(work_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib_origin.string(), "lib"});
  git(work_, {"commit", "-q", "-m", "add lib"});
  git(work_, {"push", "-q", "origin", "HEAD:main"});
  const fs::path lib = work_ / "lib";
  git(lib, {"switch", "-q", "-c", "feature"});
  std::ofstream(lib / "mine.txt") << "mine\n";
  git(lib, {"add", "mine.txt"});
  git(lib, {"commit", "-q", "-m", "lib work"});
  git(work_, {"add", "lib"});
  git(work_, {"commit", "-q", "-m", "bump lib"});
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  // Teammates: lib's main gets gen/out.txt, and main moves on.
  for (const auto& [origin, file] : {std::pair{lib_origin, std::string("gen/out.txt")}, {remote_, std::string("more.txt")}}) {
    push_as_teammate(origin, tmp_.path() / ("mate-" + origin.filename().string()), file, "theirs\n", "theirs");
  }
  git(work_, {"fetch", "-q", "origin"});
  fs::create_directories(work_ / ".git" / "modules" / "lib" / "info");
  std::ofstream(work_ / ".git" / "modules" / "lib" / "info" / "exclude", std::ios::app) << "gen/\n";
  fs::create_directories(lib / "gen");
  std::ofstream(lib / "gen" / "out.txt") << "MY OWN\n";
  const std::string top = git(work_, {"rev-parse", "HEAD"}), lib_head = git(lib, {"rev-parse", "HEAD"});

  json refused = call("rebase_stream", {{"stream", id}});
  EXPECT_EQ(refused["err"], "git: rebasing lib would overwrite gen/out.txt, which is not committed here, so nothing "
                            "moved; move it aside first")
      << refused.dump();
  EXPECT_EQ(git(work_, {"rev-parse", "HEAD"}), top);
  EXPECT_EQ(git(lib, {"rev-parse", "HEAD"}), lib_head);
  std::ifstream in(lib / "gen" / "out.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "MY OWN\n");
}

// The stream's rebase replays the branch's own commits one by one, in the
// checkout and in a submodule it moves: commits that track a file and later
// untrack it write it on the way, so a file of that name the user keeps
// ignored is named before anything moves; moved aside, the rebase goes
// through.
TEST_F(ServeMergeAndPush, AStreamRebaseKeepsAnIgnoredFileItsReplayedCommitsWriteOnTheWay) {
  const auto track_and_untrack = [](const fs::path& repo, const std::string& file) {
    fs::create_directories((repo / file).parent_path());
    std::ofstream(repo / file) << "theirs\n";
    git(repo, {"add", "-f", file});
    git(repo, {"commit", "-q", "-m", "track " + file});
    git(repo, {"rm", "-q", file});
    git(repo, {"commit", "-q", "-m", "untrack " + file});
  };
  const auto mate_commits = [&](const fs::path& origin, const std::string& name) {
    const fs::path mate = tmp_.path() / ("mate-" + name);
    git(tmp_.path(), {"clone", "-q", origin.string(), mate.string()});
    std::ofstream(mate / (name + ".txt")) << "theirs\n";
    git(mate, {"add", name + ".txt"});
    git(mate, {"commit", "-q", "-m", "theirs"});
    git(mate, {"push", "-q", "origin", "HEAD:main"});
  };
  const auto read = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  struct Where {
    const char* name;
    bool in_lib;
  };
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  for (const Where where : {Where{"checkout", false}, Where{"submodule", true}}) {
    SCOPED_TRACE(where.name);
    const fs::path lib = work_ / "lib";
    fs::path mine = work_ / "local.cfg";
    if (where.in_lib) {
      const fs::path lib_origin = tmp_.path() / "L.git";
      git(tmp_.path(), {"clone", "-q", "--bare",
                        cv::desktop::testing_git::make_repo(tmp_.path() / "lib-seed").string(), lib_origin.string()});
      git(work_, {"reset", "-q", "--hard", "origin/main"});
      git(work_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib_origin.string(), "lib"});
      git(work_, {"commit", "-q", "-m", "add lib"});
      git(work_, {"push", "-q", "origin", "HEAD:main"});
      git(lib, {"switch", "-q", "-c", "feature"});
      track_and_untrack(lib, "gen/out.txt");
      git(work_, {"add", "lib"});
      git(work_, {"commit", "-q", "-m", "bump lib"});
      mate_commits(lib_origin, "lib");
      fs::create_directories(work_ / ".git" / "modules" / "lib" / "info");
      std::ofstream(work_ / ".git" / "modules" / "lib" / "info" / "exclude", std::ios::app) << "gen/\n";
      mine = lib / "gen" / "out.txt";
    } else {
      track_and_untrack(work_, "local.cfg");
      std::ofstream(work_ / ".git" / "info" / "exclude", std::ios::app) << "local.cfg\n";
    }
    mate_commits(remote_, where.in_lib ? "more-lib" : "more");
    git(work_, {"fetch", "-q", "origin"});
    fs::create_directories(mine.parent_path());
    std::ofstream(mine) << "MY OWN\n";
    const std::string top = git(work_, {"rev-parse", "HEAD"});

    const json refused = call("rebase_stream", {{"stream", id}});
    EXPECT_EQ(refused.value("err", ""),
              where.in_lib ? "git: rebasing lib would overwrite gen/out.txt, which is not committed here, so nothing "
                             "moved; move it aside first"
                           : "feature was not rebased onto origin/main, for that would overwrite local.cfg, which is "
                             "not committed there, so nothing landed. Move it aside there first.")
        << refused.dump();
    EXPECT_EQ(git(work_, {"rev-parse", "HEAD"}), top);
    EXPECT_EQ(read(mine), "MY OWN\n");

    fs::remove(mine);
    const json rebased = call("rebase_stream", {{"stream", id}});
    EXPECT_EQ(rebased["ok"], json::array()) << rebased.dump();
    EXPECT_EQ(git(work_, {"merge-base", "HEAD", "origin/main"}), git(work_, {"rev-parse", "origin/main"}));
  }
}

// While main stands in another worktree of the repository, a switch to main
// is refused in words that name that worktree and the plan says so before
// anything is tried; landing by hand makes its merge in that worktree, and
// this checkout stays where it was.
TEST_F(ServeMergeAndPush, AMainHeldByAnotherWorktreeIsNamedAndTakesTheMerge) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  const fs::path held = work_.parent_path() / "held";
  git(work_, {"worktree", "add", "-q", held.string(), "main"});
  // (git names the folder by its real path, whatever TMPDIR's links are.)
  const auto names_held = [](const json& text) {
    return text.is_string() && text.get<std::string>().starts_with("main is checked out in ") &&
           text.get<std::string>().ends_with("/held; switch that checkout to another branch first");
  };
  const json plan = plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  EXPECT_TRUE(names_held(plan["ok"]["targetHeld"])) << plan.dump();
  EXPECT_TRUE(plan["ok"]["heldIn"].is_string() && plan["ok"]["heldIn"].get<std::string>().ends_with("/held"))
      << plan.dump();

  const json switched = call("git_action", {{"workspace", work_.string()}, {"action", "switch"}, {"branch", "main"}});
  EXPECT_TRUE(names_held(switched["err"])) << switched.dump();
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "feature");
  // The branch list says which worktree stands on a branch, not for this one's own.
  const json status = call("workspace_status", {{"workspace", work_.string()}})["ok"];
  for (const auto& b : status["branches"]) {
    if (b["remote"] == true || b["name"] == "feature") {
      EXPECT_EQ(b["heldBy"], nullptr) << b.dump();
    }
    if (b["name"] == "main" && b["remote"] == false) {
      EXPECT_TRUE(b["heldBy"].is_string() && b["heldBy"].get<std::string>().ends_with("/held")) << b.dump();
    }
  }

  const json landed = call("land_by_hand", {{"stream", id}});
  ASSERT_TRUE(landed.contains("ok")) << landed.dump();
  EXPECT_EQ(landed["ok"]["switched"], false);
  EXPECT_EQ(git(work_, {"branch", "--show-current"}), "feature");
  EXPECT_EQ(git(held, {"rev-parse", "HEAD"}), git(remote_, {"rev-parse", "main"}));

  git(held, {"switch", "-q", "--detach"});
  const json freed = call("land_plan", {{"stream", id}});
  EXPECT_EQ(freed["ok"]["targetHeld"], nullptr) << freed.dump();
  EXPECT_EQ(freed["ok"]["heldIn"], nullptr) << freed.dump();
}

// A worktree's folder is named whole whatever its name holds, a line break
// that reads like a line of git's own listing included: the folder
// "held<newline>branch refs/heads/main" standing on side neither cuts its
// name nor makes main read as taken.
TEST_F(ServeMergeAndPush, AWorktreeFolderWithALineBreakIsNamedWholeAndHoldsOnlyItsBranch) {
  const std::string id = start_feat();
  ASSERT_FALSE(id.empty());
  const std::string name = "held\nbranch refs/heads/main";
  const fs::path held = work_.parent_path() / name;
  git(work_, {"branch", "side", "main"});
  git(work_, {"worktree", "add", "-q", held.string(), "side"});
  const json free = plan_with(id, json::array({std::string(cv::core::land::kNoApprovals)}));
  EXPECT_EQ(free["ok"]["targetHeld"], nullptr) << free.dump();
  const json status = call("workspace_status", {{"workspace", work_.string()}})["ok"];
  for (const auto& b : status["branches"]) {
    if (b["remote"] == true) continue;
    if (b["name"] == "side")
      EXPECT_TRUE(b["heldBy"].is_string() && b["heldBy"].get<std::string>().ends_with("/" + name)) << b.dump();
    else
      EXPECT_EQ(b["heldBy"], nullptr) << b.dump();
  }

  git(held, {"switch", "-q", "main"});
  const json taken = call("land_plan", {{"stream", id}});
  const json& text = taken["ok"]["targetHeld"];
  EXPECT_TRUE(text.is_string() &&
              text.get<std::string>().ends_with("/" + name + "; switch that checkout to another branch first"))
      << taken.dump();
}

}  // namespace
#endif
