// Poll commands run by the real sh: how the answer is found at the end of
// standard output, the texts of every failure (cut reasons, exit codes,
// signals, the time limit), what is kept of a long output, what the command
// leaves running, failing answers with and without fix, the environment,
// and the skill folder: the author's own skill first, else the repository's.
#include "cv/core/checks/poll.h"

#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "../engine/engine_fixture.h"

namespace cv::core::checks {
namespace {

using namespace std::chrono_literals;

review::CheckRule rule(bool fix = false) {
  review::CheckRule r;
  r.name = "ci";
  r.fix = fix;
  return r;
}

std::string outcome_text(const PollOutcome& o) {
  if (const auto* note = std::get_if<std::string>(&o)) return "note: " + *note;
  const auto& a = std::get<review::VerdictReport>(o);
  return "answer: " + a.verdict + " | " + a.summary + (a.url ? " | " + *a.url : "") +
         (a.recheck_after_minutes ? " | " + std::to_string(*a.recheck_after_minutes) : "");
}

PollOutcome poll_in_tmp(const std::string& command, bool fix = false, std::chrono::milliseconds limit = 10s) {
  return judge(command, rule(fix), run_poll(command, "/tmp", {}, limit));
}

std::string no_answer(const std::string& why) {
  return "note: The check's own script could not answer this time (" + why + "); look yourself.";
}

TEST(Poll, TheAnswerIsTheObjectTheOutputEndsWith) {
  const std::string x300(300, 'x');
  struct Case {
    std::string command;
    std::string expected;
  } table[] = {
      {R"(echo 'log {not json}'; echo '{"verdict":"pass","summary":"green"}')", "answer: pass | green"},
      {R"(printf '{"verdict":"pending","reason":"queued","url":"http://ci/1","recheck_after_minutes":5}\n\n')",
       "answer: pending | queued | http://ci/1 | 5"},
      {R"(echo '{"verdict":"fail","url":null,"recheck_after_minutes":null}')", "answer: fail | "},
      {R"(echo '{"verdict":"pass"} done')", no_answer(R"(`echo '{"verdict":"pass"} done'` did not end with a verdict in JSON)")},
      {R"(echo '{"summary":"x"}')", no_answer(R"(`echo '{"summary":"x"}'` did not end with a verdict in JSON)")},
      {R"(echo '{"verdict":"pass","verdict":"fail"}')",
       no_answer(R"(`echo '{"verdict":"pass","verdict":"fail"}'` did not end with a verdict in JSON)")},
      {"true", no_answer("`true` did not end with a verdict in JSON")},
      {R"(echo '{"verdict":"Pass"}')",
       no_answer(R"(`echo '{"verdict":"Pass"}'` reported a verdict that is not pass, fail or pending: Pass)")},
      {R"(printf 'one\n\nsecond\n\n\n'; exit 1)",
       no_answer(R"(`printf 'one\n\nsecond\n\n\n'; exit 1` failed (exit code: 1): second)")},
      {"echo out; echo ' oops ' >&2; exit 3", no_answer("`echo out; echo ' oops ' >&2; exit 3` failed (exit code: 3): oops")},
      {"echo " + x300 + " >&2; exit 1", no_answer("`echo " + x300 + " >&2; exit 1` failed (exit code: 1): " + x300)},
      {"echo " + x300 + "y >&2; exit 1",
       no_answer("`echo " + x300 + "y >&2; exit 1` failed (exit code: 1): " + x300 + "\u2026")},
      {"kill -9 $$", no_answer("`kill -9 $$` failed (signal: 9): ")},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(outcome_text(poll_in_tmp(c.command)), c.expected);
  }
}

TEST(Poll, AFailingAnswerGoesToTheAgentOnlyWhenTheCheckMayFix) {
  const std::string failing = R"(echo '{"verdict":"fail","summary":" 2 tests red ","url":"http://ci/7"}')";
  EXPECT_EQ(outcome_text(poll_in_tmp(failing)), "answer: fail |  2 tests red  | http://ci/7");
  EXPECT_EQ(outcome_text(poll_in_tmp(failing, true)),
            "note: The check's own script looked first and found it failing: 2 tests red (http://ci/7) Judge that, "
            "and fix what the change caused where the instructions allow; otherwise report the failure.");
}

TEST(Poll, TheLimitEndsTheCommandAndWhatItLeftBehind) {
  auto start = std::chrono::steady_clock::now();
  auto ran = run_poll("sleep 30", "/tmp", {}, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "`sleep 30` did not finish in 0 minutes");
  // A process left holding the pipes is ended when the command ends, so
  // the answer is read at once.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome_text(poll_in_tmp("sleep 30 & echo '{\"verdict\":\"pass\"}'", false, 20s)), "answer: pass | ");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto missing = run_poll("true", "/no/such/folder", {}, 1s);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not start `true`: ")) << missing.error();
}

// Only the end of standard output and the start of standard error are kept,
// cut at whole characters; the rest is still read to its end and checked.
TEST(Poll, ALongOutputKeepsItsEndsAndIsCheckedWhole) {
  const std::string lots = "head -c 3000000 /dev/zero | tr '\\000' x; ";
  struct Case {
    std::string command;
    std::string expected;
  } table[] = {
      {lots + "echo; echo '{\"verdict\":\"pass\",\"summary\":\"end\"}'", "answer: pass | end"},
      {"printf '\\377'; " + lots + "echo '{\"verdict\":\"pass\"}'",
       no_answer("`printf '\\377'; " + lots + "echo '{\"verdict\":\"pass\"}'` did not end with a verdict in JSON")},
      {"(printf ' \\n\\nwhy'; " + lots + ") >&2; exit 2",
       no_answer("`(printf ' \\n\\nwhy'; " + lots + ") >&2; exit 2` failed (exit code: 2): why" +
                 std::string(297, 'x') + "\u2026")},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(outcome_text(poll_in_tmp(c.command)), c.expected);
  }
  // A tail that would start inside a character starts at the next one.
  auto ran = run_poll("printf '\\303\\251'; head -c 65535 /dev/zero | tr '\\000' x", "/tmp", {}, 10s);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, std::string(65535, 'x'));
  ran = run_poll(lots + "printf '\\303\\251'", "/tmp", {}, 10s);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out.size(), 64u * 1024u);
  EXPECT_TRUE(ran->out.ends_with("x\303\251"));
}

// Whatever the command left running is ended with it, also a daemon of a
// session of its own.
TEST(Poll, WhatTheCommandLeavesRunningEndsWithIt) {
  testing::TempDir dir;
  const std::string file = dir.file("daemon.pid");
  const std::string command = "setsid sh -c 'echo $$ > " + file + "; exec sleep 300' & while [ ! -s " + file +
                              " ]; do sleep 0.05; done; echo '{\"verdict\":\"pass\"}'";
  EXPECT_EQ(outcome_text(poll_in_tmp(command)), "answer: pass | ");
  pid_t daemon = 0;
  std::ifstream(file) >> daemon;
  ASSERT_GT(daemon, 0);
  EXPECT_NE(::kill(daemon, 0), 0) << "the daemon outlived its poll";
}

class PollJob : public testing::EngineTest {
 protected:
  agent::NamedMutex lock{"engine lock"};
};

TEST_F(PollJob, TheCommandSeesTheJobAndItsSkillFolderTheAuthorsFirst) {
  testing::TempDir work;
  const std::string folder = work.file("");
  std::filesystem::create_directories(work.file(".claude/skills/deploy"));
  const std::string s = new_stream("mine", 1000);
  review::CheckJob job;
  job.rule = rule();
  job.rule.skill = "deploy";
  job.rule.poll = R"x(printf '{"verdict":"pass","summary":"%s %s %s %s %s"}' "$CORVANE_CHECK" "$CORVANE_HEAD" )x"
                  R"x("$CORVANE_BRANCH" "$CORVANE_TARGET" "$(basename "$CORVANE_SKILL_DIR")")x";
  job.head = "abc";
  job.branch = "feat";
  job.target = "origin/main";
  EXPECT_EQ(outcome_text(poll(*engine, lock, s, folder, job)), "answer: pass | ci abc feat origin/main deploy");

  // A name that would leave the skills folder finds none.
  job.rule.skill = "../deploy";
  std::filesystem::create_directories(work.file(".claude/deploy"));
  EXPECT_FALSE(skill_folder(*engine, lock, s, folder, job.rule));
  job.rule.skill = std::nullopt;
  EXPECT_FALSE(skill_folder(*engine, lock, s, folder, job.rule));

  // The author's own skill of that name comes first, though the repository
  // has one too.
  engine->projects_dir = work.file("projects");
  ASSERT_TRUE(engine->store.remember_workspace("git:0123456789abcdef", "app", std::nullopt, folder, 1000).ok());
  ASSERT_TRUE(engine->set_meta(s, model::StreamMeta{.title = "mine", .project = "git:0123456789abcdef"},
                               testing::new_txn(), 1100));
  const std::filesystem::path personal = work.file("projects/app-01234567");
  std::filesystem::create_directories(personal / "skills" / "deploy");
  std::ofstream(personal / "policy.toml") << "[review]\napprovals = 0\n";
  std::ofstream(personal / "skills" / "deploy" / "SKILL.md") << "Deploy it.\n";
  job.rule.skill = "deploy";
  job.rule.poll = R"(printf '{"verdict":"pass","summary":"%s"}' "$CORVANE_SKILL_DIR")";
  EXPECT_EQ(outcome_text(poll(*engine, lock, s, folder, job)), "answer: pass | " + (personal / "skills" / "deploy").string());
}

}  // namespace
}  // namespace cv::core::checks
