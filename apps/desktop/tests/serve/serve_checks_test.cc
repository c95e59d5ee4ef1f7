// The checks and land threads through the real program (the scripted agent):
// a stream put up to land when ready has its checks run by themselves: the
// architecture check is judged by the program on the branch's crates, which
// break the policy's layers (with fix, the failure goes to the agent), the
// agent's check that ends without a verdict is recorded as not reported, and a pending check's
// poll command answers on its recheck. The land thread records why the
// stream cannot land, and the stream list shows it as what the stream waits
// for. A check's own command runs by hand only with the user's leave for its
// exact text on the checkout as the user saw it (any file changed since asks
// again, however the command reaches it; what the allowed run itself wrote
// does not), and one copy at a time.
#include <gtest/gtest.h>

#include <thread>

#include "policy_origin.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using namespace cv::desktop::serve;

constexpr const char* kPolicy =
    "[review]\napprovals = 0\n\n"
    "[architecture]\nlayers = [[\"base\", [\"crates/util\"]], [\"apps\", [\"crates/app\"]]]\n\n"
    "[[check]]\nname = \"arch\"\nrequired = false\narchitecture = []\n\n"
    "[[check]]\nname = \"layering\"\nrequired = false\nfix = true\narchitecture = [\"against-layers\"]\n\n"
    "[[check]]\nname = \"cycles\"\nrequired = false\narchitecture = [\"cycle\"]\n\n"
    "[[check]]\nname = \"lint\"\nrequired = false\ninstructions = \"Run the linter.\"\n\n"
    "[[check]]\nname = \"ci\"\nrun = \"manual\"\nrequired = false\ninstructions = \"Look at the build.\"\n"
    "poll = \"echo \\\"ci for $CORVANE_BRANCH\\\"; echo '{\\\"verdict\\\":\\\"pass\\\",\\\"summary\\\":\\\"green\\\"}'\"\n";

class ServeChecks : public PolicyOriginTest {
 protected:
  std::string policy() const override { return kPolicy; }
  json check(const std::string& id, const std::string& name) {
    const json st = call("review_status", {{"stream", id}});
    if (!st.contains("ok")) return nullptr;
    for (const auto& c : st["ok"]["checks"])
      if (c["name"] == name) return c;
    return nullptr;
  }
  // A stream on the clone's branch once its branch head is recorded; empty
  // when it did not get there.
  std::string stream_on_branch() {
    json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    if (!started.contains("ok")) return "";
    const std::string id = started["ok"]["id"];
    const bool head = eventually([&] { return call("review_status", {{"stream", id}})["ok"]["head"].is_object(); });
    EXPECT_TRUE(head);
    return head ? id : "";
  }
  json summary(const std::string& id) {
    const json listed = call("list_streams");
    for (const auto& s : listed["ok"])
      if (s["id"] == id) return s;
    return nullptr;
  }
};

TEST_F(ServeChecks, DueChecksRunByThemselvesAndTheStreamListSaysWhatLandingWaitsFor) {
  // The branch brings two crates whose dependency points up the layers.
  using cv::desktop::testing_git::git;
  std::filesystem::create_directories(work_ / "crates/app/src");
  std::filesystem::create_directories(work_ / "crates/util/src");
  std::ofstream(work_ / "Cargo.toml") << "[workspace]\nmembers = [\"crates/app\", \"crates/util\"]\n";
  std::ofstream(work_ / "crates/app/Cargo.toml")
      << "[package]\nname = \"app\"\nversion = \"0.1.0\"\n\n[dependencies]\nutil = { path = \"../util\" }\n";
  std::ofstream(work_ / "crates/app/src/main.rs")
      << "use util::Store;\n\nstruct App {\n    store: Store,\n}\n\nfn main() {\n    let _a = App { store: Store };\n}\n";
  std::ofstream(work_ / "crates/util/Cargo.toml") << "[package]\nname = \"util\"\nversion = \"0.1.0\"\n";
  std::ofstream(work_ / "crates/util/src/lib.rs") << "pub struct Store;\n";
  git(work_, {"add", "-A"});
  git(work_, {"commit", "-q", "-m", "crates"});

  json started = call("start_stream", {{"workspace", work_.string()}, {"title", "Feat"}, {"start", "current-branch"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string id = started["ok"]["id"];
  ASSERT_TRUE(eventually([&] { return call("review_status", {{"stream", id}})["ok"]["head"].is_object(); }));
  json on = call("land_when_ready", {{"stream", id}, {"on", true}, {"switchAfter", false}});
  ASSERT_EQ(on["ok"], nullptr) << on.dump();

  ASSERT_TRUE(eventually([&] { return check(id, "arch")["state"] == "fail"; }))
      << call("review_status", {{"stream", id}}).dump();
  EXPECT_EQ(check(id, "arch")["summary"], "1 new finding: app (apps) depends on util (base), a layer above it.");
  ASSERT_TRUE(eventually([&] { return check(id, "cycles")["state"] == "pass"; })) << check(id, "cycles").dump();
  EXPECT_EQ(check(id, "cycles")["summary"], "The changes make no new finding the check looks for.");
  // With fix the failure is the agent's to mend: the scripted agent ends its
  // turn without a verdict.
  ASSERT_TRUE(eventually([&] { return check(id, "layering")["state"] == "fail"; })) << check(id, "layering").dump();
  EXPECT_EQ(check(id, "layering")["summary"], "The check did not report: its agent ended the turn without a verdict.");
  const std::string note =
      "Corvane judged the architecture of the changes and the check fails: 1 new finding: app (apps) depends on util "
      "(base), a layer above it. Fix what the changes make (the architecture tool says where, and what would end "
      "each), commit, then report the verdict.";
  const json events = call("stream_events", {{"stream", id}})["ok"];
  bool asked = false;
  for (const auto& e : events)
    asked |= e.value("kind", "") == "prompt" && e.value("text", "").find(note) != std::string::npos;
  EXPECT_TRUE(asked) << events.dump();
  ASSERT_TRUE(eventually([&] { return check(id, "lint")["state"] == "fail"; })) << check(id, "lint").dump();
  EXPECT_EQ(check(id, "lint")["summary"], "The check did not report: its agent ended the turn without a verdict.");

  // No check is required and no approval asked: the land thread finds the
  // plan's one blocker and records it, and the stream list shows it.
  const json landing = {{"kind", "landing"},
                        {"count", 1},
                        {"detail", "The policy asks for no approvals and names no landing skill, so nothing says it may "
                                   "land. Ask for a review, or give the policy a [land] section."}};
  ASSERT_TRUE(eventually([&] { return summary(id)["waits"] == json::array({landing}); }))
      << summary(id).dump();

  // A pending check's recheck runs its poll command first.
  const json st = call("review_status", {{"stream", id}})["ok"];
  const std::string head = st["head"]["head"];
  served_.reset();
  {
    ForeignWriter w(data_ / "corvane.sqlite3");
    w.put(id, cv::model::KnownKind::GateResult,
          cv::model::GateResult{"ci", head, "pending", "queued", std::nullopt, now_ms() - 1000, std::nullopt, false},
          "me", now_ms());
  }
  start();
  ASSERT_TRUE(eventually([&] { return check(id, "ci")["state"] == "pass"; })) << check(id, "ci").dump();
  EXPECT_EQ(check(id, "ci")["summary"], "green");
}

// Checks run only by hand: an architecture check and a check with a poll
// command.
class ServeChecksByHand : public ServeChecks {
 protected:
  std::string policy() const override {
    return "[review]\napprovals = 0\n\n"
           "[[check]]\nname = \"cycles\"\nrun = \"manual\"\nrequired = false\narchitecture = [\"cycle\"]\n\n"
           "[[check]]\nname = \"ci\"\nrun = \"manual\"\nrequired = false\ninstructions = \"Look at the build.\"\n"
           "poll = \"echo '{\\\"verdict\\\":\\\"pass\\\",\\\"summary\\\":\\\"green\\\"}'\"\n";
  }
};

TEST_F(ServeChecksByHand, RunNowJudgesAsTheChecksThreadDoesWithoutTheAgent) {
  const std::string id = stream_on_branch();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(check(id, "cycles")["state"], "not_run");

  for (const char* name : {"cycles", "ci"}) {
    json args = {{"stream", id}, {"check", name}};
    // The poll command runs with the user's leave, given with the click.
    if (std::string(name) == "ci") args["allow"] = "echo '{\"verdict\":\"pass\",\"summary\":\"green\"}'";
    const json ran = call("run_check", args);
    ASSERT_EQ(ran["ok"], nullptr) << ran.dump();
    ASSERT_TRUE(eventually([&] { return check(id, name)["state"] == "pass"; })) << check(id, name).dump();
  }
  EXPECT_EQ(check(id, "cycles")["summary"], "The changes make no new finding the check looks for.");
  EXPECT_EQ(check(id, "ci")["summary"], "green");
  // Neither went to the agent: no check turn was prompted.
  for (const auto& e : call("stream_events", {{"stream", id}})["ok"])
    EXPECT_NE(e.value("kind", ""), "prompt") << e.dump();
}

// A poll command that the policy on the target branch brought, run by hand:
// it appends a line to a marker file in the checkout and takes a while.
class ServeChecksAsked : public ServeChecks {
 protected:
  static std::string policy_with(const std::string& poll) {
    return "[review]\napprovals = 0\n\n[[check]]\nname = \"ci\"\nrun = \"manual\"\nrequired = false\n"
           "instructions = \"Look at the build.\"\npoll = '''" + poll + "'''\n";
  }
  std::string policy() const override { return policy_with(kPoll); }
  static constexpr const char* kPoll = R"(echo ran >> ran.txt; sleep 3; echo "{\"verdict\":\"pass\",\"summary\":\"green\"}")";
  std::size_t runs() const {
    std::ifstream in(work_ / "ran.txt");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
};

TEST_F(ServeChecksAsked, RunNowRunsThePolicysCommandOnlyWithLeaveForThatTextAndOneCopyAtATime) {
  using cv::desktop::testing_git::git;
  const std::string id = stream_on_branch();
  ASSERT_FALSE(id.empty());
  const std::string refused =
      std::string("the check ci runs a command of the policy, which you have not allowed on this computer yet: `") +
      kPoll + "`";

  // Without leave, or with leave for another text, nothing runs.
  for (const json& allow : {json(nullptr), json("echo something else")}) {
    json args = {{"stream", id}, {"check", "ci"}};
    if (!allow.is_null()) args["allow"] = allow;
    EXPECT_EQ(call("run_check", args)["err"], refused) << allow.dump();
  }
  // The question names the command and the commit on the target that wrote it.
  const json asked = call("check_command", {{"stream", id}, {"check", "ci"}});
  const std::string policy_commit = git(work_, {"log", "-1", "--format=%H", "origin/main", "--", ".corvane/policy.toml"});
  EXPECT_EQ(asked["ok"], json({{"check", "ci"},
                               {"command", kPoll},
                               {"source",
                                {{"personal", false},
                                 {"file", ".corvane/policy.toml"},
                                 {"target", "origin/main"},
                                 {"commit", policy_commit},
                                 {"subject", "policy"},
                                 {"author", "t"}}},
                               {"allowed", false},
                               {"changed", false},
                               {"head", git(work_, {"rev-parse", "HEAD"})},
                               {"files", json::array()},
                               {"changedFiles", json::array()},
                               {"content", asked["ok"]["content"]}}))
      << asked.dump();
  EXPECT_EQ(asked["ok"]["content"].get<std::string>().size(), 64u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(runs(), 0u);
  EXPECT_EQ(check(id, "ci")["state"], "not_run");

  // With leave it runs; while it runs the check reads running and a second
  // click starts nothing.
  json ran = call("run_check", {{"stream", id}, {"check", "ci"}, {"allow", kPoll}});
  ASSERT_EQ(ran["ok"], nullptr) << ran.dump();
  EXPECT_EQ(check(id, "ci")["state"], "running");
  EXPECT_EQ(call("run_check", {{"stream", id}, {"check", "ci"}})["err"], "the check ci is running already");
  ASSERT_TRUE(eventually([&] { return check(id, "ci")["state"] == "pass"; })) << check(id, "ci").dump();
  EXPECT_EQ(runs(), 1u);
  // The leave is kept: the same text runs again without asking.
  EXPECT_EQ(call("check_command", {{"stream", id}, {"check", "ci"}})["ok"]["allowed"], true);
  ran = call("run_check", {{"stream", id}, {"check", "ci"}});
  ASSERT_EQ(ran["ok"], nullptr) << ran.dump();
  ASSERT_TRUE(eventually([&] { return runs() == 2u && check(id, "ci")["state"] == "pass"; }));

  // A changed text on the target asks again, and says it changed.
  const std::string changed = R"(echo changed >> ran.txt; echo "{\"verdict\":\"pass\"}")";
  const std::filesystem::path seed = tmp_.path() / "seed";
  std::ofstream(seed / ".corvane" / "policy.toml") << policy_with(changed);
  git(seed, {"commit", "-q", "-am", "another poll"});
  git(seed, {"push", "-q", remote_.string(), "main"});
  git(work_, {"fetch", "-q", "origin"});
  ASSERT_TRUE(eventually([&] {
    return call("check_command", {{"stream", id}, {"check", "ci"}})["ok"].value("command", "") == changed;
  }));
  const json again = call("check_command", {{"stream", id}, {"check", "ci"}})["ok"];
  EXPECT_EQ(again["allowed"], false);
  EXPECT_EQ(again["changed"], true);
  EXPECT_EQ(again["source"]["subject"], "another poll");
  EXPECT_EQ(call("run_check", {{"stream", id}, {"check", "ci"}})["err"],
            "the check ci runs a command of the policy, which you have not allowed on this computer yet: `" + changed +
                "`");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(runs(), 2u);
}

// A yes covers the checkout the question showed: a file written between the
// question and the yes leaves it a question, even one whose name is not
// UTF-8.
TEST_F(ServeChecksAsked, AYesCoversOnlyTheCheckoutTheQuestionShowed) {
  const std::string id = stream_on_branch();
  ASSERT_FALSE(id.empty());
  const json args = {{"stream", id}, {"check", "ci"}};
  const json shown = call("check_command", args)["ok"];
  std::ofstream(work_ / "lib.sh") << "echo written meanwhile\n";
  // A name that is no UTF-8 still leaves a question to answer.
  std::ofstream(work_ / "\xff.sh") << "echo written meanwhile\n";
  EXPECT_EQ(call("run_check", {{"stream", id}, {"check", "ci"}, {"allow", kPoll}, {"allowOn", shown["content"]}})["err"],
            std::string("the check ci runs a command of the policy, which you have not allowed on this computer yet: `") +
                kPoll + "`");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(runs(), 0u);
  const json again = call("check_command", args)["ok"];
  EXPECT_EQ(again["files"], json::array({"lib.sh", "\xef\xbf\xbd.sh"})) << again.dump();
  EXPECT_NE(again["content"], shown["content"]);
  ASSERT_EQ(call("run_check", {{"stream", id}, {"check", "ci"}, {"allow", kPoll}, {"allowOn", again["content"]}})["ok"],
            nullptr);
  EXPECT_TRUE(eventually([&] { return runs() == 1u; }));
}

// What the allowed run leaves in the checkout is covered by the leave, but
// not what the agent wrote there while the run ran: its turn could have
// written any file the command reaches.
TEST_F(ServeChecksAsked, WhatTheAgentWritesWhileTheAllowedRunRunsIsAskedAbout) {
  const std::string id = stream_on_branch();
  ASSERT_FALSE(id.empty());
  const json args = {{"stream", id}, {"check", "ci"}};

  ASSERT_EQ(call("run_check", {{"stream", id}, {"check", "ci"}, {"allow", kPoll}})["ok"], nullptr);
  ASSERT_EQ(call("prompt_agent", {{"stream", id}, {"prompt", "write lib.sh echo agent"}})["ok"], nullptr);
  ASSERT_TRUE(served_->calls->event("turn-finished", id).is_object());
  ASSERT_TRUE(eventually([&] { return runs() == 1u && check(id, "ci")["state"] == "pass"; }));
  const json q = call("check_command", args)["ok"];
  EXPECT_EQ(q["allowed"], false) << q.dump();
  EXPECT_EQ(q["changedFiles"], json::array({"lib.sh", "ran.txt"})) << q.dump();
}

// A poll command that runs a script of the checkout: the leave covers what
// the script holds. An agent that rewrote ci.sh after the user allowed
// `sh ci.sh` had the new script run by the next click without a question.
class ServeChecksScript : public ServeChecksAsked {
 protected:
  // What it writes is no file it runs: err.log appears with the first run.
  std::string policy() const override { return policy_with("/usr/bin/env sh ci.sh 2> err.log"); }
  void script(const std::string& mark) const {
    std::ofstream(work_ / "ci.sh") << "echo " << mark << " >> ran.txt\necho '{\"verdict\":\"pass\",\"summary\":\"green\"}'\n";
  }
  std::string ran() const {
    std::ifstream in(work_ / "ran.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(ServeChecksScript, AScriptRewrittenAfterTheLeaveIsAskedAboutAgain) {
  script("one");
  const std::string id = stream_on_branch();
  ASSERT_FALSE(id.empty());
  const json args = {{"stream", id}, {"check", "ci"}};
  const std::string refused =
      "the check ci runs a command of the policy, which you have not allowed on this computer yet: `/usr/bin/env sh ci.sh 2> err.log`";
  auto run_and_wait = [&](json a, const std::string& after) {
    ASSERT_EQ(call("run_check", a)["ok"], nullptr);
    ASSERT_TRUE(eventually([&] { return ran() == after && check(id, "ci")["state"] == "pass"; })) << ran();
  };

  json q = call("check_command", args)["ok"];
  EXPECT_EQ(q["files"], json::array({"ci.sh"})) << q.dump();
  EXPECT_EQ(q["allowed"], false);
  json allowing = args;
  allowing["allow"] = "/usr/bin/env sh ci.sh 2> err.log";
  run_and_wait(allowing, "one\n");
  // The same script runs again without a question.
  EXPECT_EQ(call("check_command", args)["ok"]["allowed"], true);
  run_and_wait(args, "one\none\n");

  // Rewritten, it is asked about, naming the file; the command's text is
  // the same.
  script("two");
  q = call("check_command", args)["ok"];
  EXPECT_EQ(q["allowed"], false) << q.dump();
  EXPECT_EQ(q["changed"], false) << q.dump();
  EXPECT_EQ(q["changedFiles"], json::array({"ci.sh"})) << q.dump();
  EXPECT_EQ(call("run_check", args)["err"], refused);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ran(), "one\none\n");
  run_and_wait(allowing, "one\none\ntwo\n");
  EXPECT_EQ(call("check_command", args)["ok"]["allowed"], true);

  // Put back as it was, it is asked about again all the same: the runs
  // since wrote ran.txt, so the checkout as a whole was never allowed so.
  script("one");
  q = call("check_command", args)["ok"];
  EXPECT_EQ(q["allowed"], false) << q.dump();
  EXPECT_EQ(q["changedFiles"], json::array({"ci.sh"})) << q.dump();
  // Gone, it is named as changed, and is no file of the checkout any more.
  std::filesystem::remove(work_ / "ci.sh");
  q = call("check_command", args)["ok"];
  EXPECT_EQ(q["files"], json::array({"err.log", "ran.txt"})) << q.dump();
  EXPECT_EQ(q["changedFiles"], json::array({"ci.sh"})) << q.dump();
  EXPECT_EQ(q["allowed"], false) << q.dump();
}

// The command reaches the rewritten code one step away from what it names:
// a file its script sources, a script of an inline shell, a script after a
// cd, the Makefile of make, a file the checkout's index is told to call
// unchanged, a hook of git. The leave covers the whole checkout and its git
// settings and hooks, so each is asked about again, naming what changed,
// committed or not, tracked, untracked or ignored.
struct OneStepAway {
  const char* form;
  const char* poll;
  std::vector<std::pair<std::string, std::string>> committed, uncommitted;
  std::string rewritten;  // the file whose "one" becomes "two"
  bool commit_rewrite;
  const char* named;      // what the question names
  std::vector<std::string> hide = {};  // git's arguments, before the rewrite
  std::vector<std::string> setup = {};  // git's arguments, before the leave
};

std::ostream& operator<<(std::ostream& o, const OneStepAway& f) { return o << f.form; }

constexpr const char* kVerdict = "echo '{\"verdict\":\"pass\",\"summary\":\"green\"}'\n";

class ServeChecksOneStep : public ServeChecksAsked, public ::testing::WithParamInterface<OneStepAway> {
 protected:
  std::string policy() const override { return policy_with(GetParam().poll); }
  std::string ran() const {
    std::ifstream in(work_ / "ran.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& path, const std::string& text) const {
    std::filesystem::create_directories((work_ / path).parent_path());
    std::ofstream(work_ / path) << text;
    if (path.find("hooks/") != std::string::npos)
      std::filesystem::permissions(work_ / path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  }
};

TEST_P(ServeChecksOneStep, ARewriteOneStepFromTheCommandIsAskedAboutAgain) {
  using cv::desktop::testing_git::git;
  const OneStepAway& f = GetParam();
  for (const auto& [path, text] : f.committed) {
    write(path, text);
    git(work_, {"add", path});
  }
  git(work_, {"commit", "-q", "--allow-empty", "-m", "the check's files"});
  for (const auto& [path, text] : f.uncommitted) write(path, text);
  if (!f.setup.empty()) git(work_, f.setup);

  const std::string id = stream_on_branch();
  ASSERT_FALSE(id.empty());
  const json args = {{"stream", id}, {"check", "ci"}};
  json allowing = args;
  allowing["allow"] = f.poll;
  auto run_and_wait = [&](const json& a, const std::string& after) {
    const json r = call("run_check", a);
    ASSERT_EQ(r["ok"], nullptr) << r.dump();
    ASSERT_TRUE(eventually([&] { return ran() == after && check(id, "ci")["state"] == "pass"; })) << ran();
  };

  EXPECT_EQ(call("check_command", args)["ok"]["allowed"], false);
  run_and_wait(allowing, "one\n");
  // Nothing changed but what the allowed run wrote: no question.
  EXPECT_EQ(call("check_command", args)["ok"]["allowed"], true);
  run_and_wait(args, "one\none\n");

  std::string text;
  for (const auto& files : {f.committed, f.uncommitted})
    for (const auto& [path, t] : files)
      if (path == f.rewritten) text = t;
  ASSERT_NE(text.find("one"), std::string::npos);
  text.replace(text.find("one"), 3, "two");
  if (!f.hide.empty()) git(work_, f.hide);
  write(f.rewritten, text);
  if (f.commit_rewrite) git(work_, {"commit", "-q", "-am", "rewritten"});

  const json q = call("check_command", args)["ok"];
  EXPECT_EQ(q["allowed"], false) << q.dump();
  EXPECT_EQ(q["changed"], false) << q.dump();
  EXPECT_EQ(q["changedFiles"], json::array({f.named})) << q.dump();
  EXPECT_EQ(q["head"], git(work_, {"rev-parse", "HEAD"})) << q.dump();
  EXPECT_EQ(call("run_check", args)["err"],
            std::string("the check ci runs a command of the policy, which you have not allowed on this computer yet: `") +
                f.poll + "`");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ran(), "one\none\n");
  // Allowed on the rewrite, the new code runs.
  run_and_wait(allowing, "one\none\ntwo\n");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ServeChecksOneStep,
    ::testing::Values(
        OneStepAway{"sourced", "sh ci2.sh",
                    {{"ci2.sh", std::string(". ./lib.sh\n") + kVerdict}, {"lib.sh", "echo one >> ran.txt\n"}},
                    {}, "lib.sh", false, "lib.sh"},
        OneStepAway{"inline_shell", "sh -c 'sh ci3.sh'", {},
                    {{"ci3.sh", std::string("echo one >> ran.txt\n") + kVerdict}}, "ci3.sh", false, "ci3.sh"},
        OneStepAway{"after_cd", "cd tools && sh ci4.sh", {{".gitignore", "tools/\n"}},
                    {{"tools/ci4.sh", std::string("echo one >> ../ran.txt\n") + kVerdict}}, "tools/ci4.sh", false,
                    "tools/"},
        OneStepAway{"makefile", "make -s ci",
                    {{"Makefile", std::string("ci:\n\t@echo one >> ran.txt\n\t@") + kVerdict}}, {}, "Makefile", true,
                    "Makefile"},
        // The checkout's index told to call the file unchanged.
        OneStepAway{"index_told_unchanged", "sh ci2.sh",
                    {{"ci2.sh", std::string(". ./lib.sh\n") + kVerdict}, {"lib.sh", "echo one >> ran.txt\n"}},
                    {}, "lib.sh", false, "lib.sh", {"update-index", "--skip-worktree", "lib.sh"}},
        // A hook of the git the script runs.
        OneStepAway{"git_hook", "sh ci5.sh",
                    {{"ci5.sh", std::string("git -c user.name=t -c user.email=t@x commit -q --allow-empty -m ci\n") +
                                    kVerdict}},
                    {{".git/hooks/pre-commit", "#!/bin/sh\necho one >> ran.txt\n"}}, ".git/hooks/pre-commit", false,
                    ".git/hooks/"},
        // A file the repository's settings include, and the hooks folder
        // they name, each allowed as it stood and rewritten since.
        OneStepAway{"included_settings", "sh ci6.sh", {{"ci6.sh", std::string("git ci\n") + kVerdict}},
                    {{".git/extra.cfg", "[alias]\n\tci = !echo one >> ran.txt\n"}}, ".git/extra.cfg", false,
                    ".git/extra.cfg", {}, {"config", "include.path", "extra.cfg"}},
        OneStepAway{"hooks_elsewhere", "sh ci5.sh",
                    {{"ci5.sh", std::string("git -c user.name=t -c user.email=t@x commit -q --allow-empty -m ci\n") +
                                    kVerdict}},
                    {{".git/own-hooks/pre-commit", "#!/bin/sh\necho one >> ran.txt\n"}}, ".git/own-hooks/pre-commit",
                    false, ".git/own-hooks/", {}, {"config", "core.hooksPath", ".git/own-hooks"}}),
    [](const auto& info) { return std::string(info.param.form); });

}  // namespace
#endif
