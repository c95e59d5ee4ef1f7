// Request and check turns: waiting questions picked up by themselves, other
// requests only when sent, read-only question turns, answers posted in
// a comment's thread, and the verdict every check turn leaves.
#include <fstream>
#include <map>
#include <mutex>

#include "core_fixture.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;

struct SystemTurnTest : CoreFixture {
  // An "ask" posted by `author` (sealed as that author).
  std::string ask(const std::string& author, const std::string& intent, const std::string& text,
                  std::optional<std::string> comment = std::nullopt, std::string rid = "",
                  const std::string& stream = "") {
    if (rid.empty()) rid = cv::id::to_text(cv::id::new_v7());
    auto g = lock_named(*record.lock);
    std::string me = record.core->author;
    record.core->author = author;
    auto r = record.core->seal(stream.empty() ? id : stream,
                               model::AgentRequest{rid, "ask", intent, text, std::move(comment)}, cv::id::new_txn(),
                               now_ms());
    record.core->author = me;
    EXPECT_TRUE(r.ok());
    return rid;
  }
  static CheckJob job_saying(std::string text) {
    CheckJob job = lint_job();
    job.note = std::move(text);
    return job;
  }
  static CheckJob lint_job() {
    CheckJob job;
    job.rule.name = "lint";
    job.rule.skill = "lint";
    job.head = "abc123";
    job.branch = "feature";
    job.target = "main";
    return job;
  }
  std::vector<model::Prompt> prompts() {
    std::vector<model::Prompt> out;
    for (auto& [p, txn] : record.all<model::Prompt>(KnownKind::Prompt)) out.push_back(std::move(p));
    return out;
  }
};

// A waiting question, a teammate's as much as the author's, starts its
// turn by itself, once however often the stream changes; a request of
// another intent waits until it is sent.
TEST_F(SystemTurnTest, QuestionsArePickedUpOnceOtherRequestsWaitToBeSent) {
  std::string feedback = ask("Sam", "feedback", "hello");
  engine->pick_up_requests(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(prompts().empty());

  std::string teammate = ask("Sam", "question", "hello");
  engine->pick_up_requests(id);
  engine->pick_up_requests(id);
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
  engine->pick_up_requests(id);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto asked = prompts();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].request, teammate);
  EXPECT_EQ(asked[0].requested_by, "Sam");

  std::string own = ask("Robin", "question", "hello");
  engine->pick_up_requests(id);
  ASSERT_EQ(sink->wait_finished(2).size(), 2u);
  EXPECT_EQ(prompts().back().request, own);

  ASSERT_TRUE(engine->send_request(id, feedback));
  ASSERT_EQ(sink->wait_finished(3).size(), 3u);
  EXPECT_EQ(prompts().back().request, feedback);
  auto gone = engine->send_request(id, feedback);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "that request is no longer waiting");
}

// Threads of this process named `name`.
int threads_named(const std::string& name) {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    n += comm == name;
  }
  return n;
}

// At start every stream's checkout is seen on its branch at once: one
// "agent-pickup" thread takes them one after another, where each had a
// thread of its own, all waiting on the engine lock together; every
// stream's question is still taken up.
TEST_F(SystemTurnTest, StreamsSeenOnTheirBranchAtOnceShareOnePickupThread) {
  std::vector<std::string> streams{id};
  for (int i = 0; i < 4; ++i) streams.push_back(record.add_stream("more " + std::to_string(i), log->folder.string()));
  for (const auto& s : streams) ask("Sam", "question", "hello", std::nullopt, "", s);
  {
    auto g = lock_named(*record.lock);
    for (const auto& s : streams) engine->checkout_on_branch(s);
    for (int i = 0; i < 400 && threads_named("agent-pickup") == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Time for more to start, had each stream one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(threads_named("agent-pickup"), 1);
  }
  ASSERT_EQ(sink->wait_finished(streams.size()).size(), streams.size());
  for (const auto& s : streams) {
    SCOPED_TRACE(s);
    const auto asked = record.all<model::Prompt>(KnownKind::Prompt, s);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first.requested_by, "Sam");
  }
}

// What a waiting question waits for, as its asker reads it, changes with
// the reason: the checkout off the stream's branch; back on it while
// another turn runs, the agent; once taken up, nothing.
TEST_F(SystemTurnTest, AWaitingQuestionSaysWhatItWaitsForAsThatChanges) {
  std::string author;
  {
    NamedMutex::Guard held(*record.lock);
    ASSERT_TRUE(record.core->set_branch(id, "main", std::nullopt, 1));
    author = record.core->author;
  }
  auto waits = [&] {
    std::vector<std::string> out;
    for (const auto& [r, txn] : record.all<model::AgentRequest>(KnownKind::AgentRequest))
      if (r.op == "wait") out.push_back(r.text);
    return out;
  };
  git_out(log->folder, {"checkout", "-q", "-b", "elsewhere"});
  const std::string rid = ask("Sam", "question", "hello");
  engine->pick_up_requests(id);
  ASSERT_EQ(waits(), std::vector<std::string>{author + "'s checkout is on elsewhere"});

  git_out(log->folder, {"checkout", "-q", "main"});
  ASSERT_TRUE(engine->prompt(id, "wait", {}));
  ASSERT_TRUE(sink->wait_delta("waiting"));
  engine->checkout_on_branch(id);
  const std::vector<std::string> busy{author + "'s checkout is on elsewhere", author + "'s agent is busy with another turn"};
  for (int i = 0; i < 400 && waits() != busy; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(waits(), busy);

  ASSERT_TRUE(engine->cancel(id));
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
  engine->pick_up_requests(id);
  ASSERT_EQ(sink->wait_finished(2).size(), 2u);
  EXPECT_EQ(prompts().back().request, rid);
  std::vector<std::string> taken = busy;
  taken.emplace_back();
  EXPECT_EQ(waits(), taken);
}

// Off its branch, every waiting question's asker reads why, not the first
// one's alone.
TEST_F(SystemTurnTest, EachQuestionWaitingOffTheBranchSaysWhy) {
  std::string author;
  {
    NamedMutex::Guard held(*record.lock);
    ASSERT_TRUE(record.core->set_branch(id, "main", std::nullopt, 1));
    author = record.core->author;
  }
  git_out(log->folder, {"checkout", "-q", "-b", "elsewhere"});
  const std::string first = ask("Sam", "question", "hello"), second = ask("Robin", "question", "and this");
  engine->pick_up_requests(id);
  std::map<std::string, std::string> waits;
  for (const auto& [r, txn] : record.all<model::AgentRequest>(KnownKind::AgentRequest))
    if (r.op == "wait") waits[r.request_id] = r.text;
  const std::string why = author + "'s checkout is on elsewhere";
  EXPECT_EQ(waits, (std::map<std::string, std::string>{{first, why}, {second, why}}));
}

TEST_F(SystemTurnTest, AQuestionTurnCannotWriteFiles) {
  std::string rid = ask("Sam", "question", "write q.txt sneaky");
  auto outcome = engine->request_turn(id, {rid, "Sam", "question", "write q.txt sneaky", "pending", std::nullopt});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_FALSE(std::filesystem::exists(log->folder / "q.txt"));
  EXPECT_EQ(outcome->changed_files, 0u);
  bool refused = false;
  for (const auto& [m, txn] : record.all<model::AgentMessage>(KnownKind::AgentMessage))
    refused = refused || m.text == "write failed";
  EXPECT_TRUE(refused);
  // Feedback may change files.
  auto feedback = engine->request_turn(id, {"f1", "Sam", "feedback", "write f.txt ok", "pending", std::nullopt});
  ASSERT_TRUE(feedback) << feedback.error().text();
  EXPECT_TRUE(std::filesystem::exists(log->folder / "f.txt"));
}

TEST_F(SystemTurnTest, AQuestionAboutACommentIsAnsweredInItsThread) {
  model::Comment root_comment;
  root_comment.comment_id = "c1";
  root_comment.op = "add";
  root_comment.body = "why this?";
  root_comment.anchor = model::CommentAnchor{"README.md", "new", 1, " hello ", std::nullopt, std::nullopt, std::nullopt};
  record.put(root_comment, cv::id::new_txn());
  std::string rid = ask("Sam", "question", "hello", std::string("c1"));
  ASSERT_TRUE(engine->send_request(id, rid));
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
  for (int i = 0; i < 200 && record.all<model::Comment>(KnownKind::Comment).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto comments = record.all<model::Comment>(KnownKind::Comment);
  ASSERT_EQ(comments.size(), 2u);
  const model::Comment& reply = comments[1].first;
  EXPECT_EQ(reply.parent, "c1");
  EXPECT_EQ(reply.anchor, root_comment.anchor) << "an answer without the anchor would not be folded";
  EXPECT_TRUE(reply.agent);
  EXPECT_EQ(reply.asked_by, "Sam");
  EXPECT_EQ(reply.body, "Hello!");

  auto missing = engine->request_turn(id, {"r2", "Sam", "question", "hello", "pending", std::string("nope")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no comment nope");
}

TEST_F(SystemTurnTest, ACheckTurnThatDidNotReportLeavesAFailingVerdict) {
  // The check's skill is in the checkout: only the missing verdict is told.
  const std::filesystem::path skill = log->folder / ".claude" / "skills" / "lint";
  std::filesystem::create_directories(skill);
  std::ofstream(skill / "SKILL.md") << "Run the linter.\n";
  CheckJob job = lint_job();
  auto outcome = engine->check_turn(id, job);
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto verdicts = record.all<model::GateResult>(KnownKind::GateResult);
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].first.gate, "lint");
  EXPECT_EQ(verdicts[0].first.head, "abc123");
  EXPECT_EQ(verdicts[0].first.verdict, "fail");
  EXPECT_EQ(verdicts[0].first.summary, "The check did not report: its agent ended the turn without a verdict.");
  EXPECT_EQ(verdicts[0].first.turn_id, outcome->turn);
  EXPECT_EQ(prompts().at(0).check, "lint");
  EXPECT_TRUE(prompts().at(0).text.starts_with("Run the Corvane check \"lint\" for commit abc123 of branch feature"))
      << prompts().at(0).text;
  // The check ran in a session of its own, gone with the turn.
  EXPECT_FALSE(engine->checking(id));
  EXPECT_EQ(engine->slot(id), nullptr);
}

// An agent that cannot start leaves the check failed with its reason, where
// the check's row shows it; a resolution's job records no check verdict.
TEST_F(SystemTurnTest, ACheckWhoseAgentCannotStartSaysSoOnItsRow) {
  engine = AgentEngine::create(record.log(), sink, false, std::make_shared<ChildLauncher>());
  ASSERT_TRUE(engine->set_agent(id, "offline"));
  auto outcome = engine->check_turn(id, lint_job());
  ASSERT_FALSE(outcome);
  auto verdicts = record.all<model::GateResult>(KnownKind::GateResult);
  ASSERT_EQ(verdicts.size(), 1u);
  const model::GateResult& v = verdicts[0].first;
  EXPECT_EQ(v.gate, "lint");
  EXPECT_EQ(v.head, "abc123");
  EXPECT_EQ(v.verdict, "fail");
  EXPECT_EQ(v.summary, "The check did not report: Claude Code could not start: its download could not reach the network.");
  EXPECT_TRUE(outcome.error().text().starts_with("Claude Code could not start: its download could not reach the network\n"))
      << outcome.error().text();
  EXPECT_FALSE(v.turn_id);

  CheckJob resolve = lint_job();
  resolve.rule.name = "conflicts";
  resolve.rule.run = "resolve";
  EXPECT_FALSE(engine->check_turn(id, resolve));
  EXPECT_EQ(record.all<model::GateResult>(KnownKind::GateResult).size(), 1u);

  // A landing says so as a landing, and is failed rather than left not run.
  CheckJob landing = lint_job();
  landing.rule.name = "landing";
  landing.rule.run = "land";
  EXPECT_FALSE(engine->check_turn(id, landing));
  verdicts = record.all<model::GateResult>(KnownKind::GateResult);
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_EQ(verdicts[1].first.gate, "landing");
  EXPECT_EQ(verdicts[1].first.verdict, "fail");
  EXPECT_EQ(verdicts[1].first.summary,
            "The landing did not report: Claude Code could not start: its download could not reach the network.");
}

TEST_F(SystemTurnTest, AReportedVerdictIsTheOnlyOne) {
  engine->set_checks(std::make_shared<NotePrompt>());
  CheckJob job = job_saying("busy 600");
  std::thread reporter([&] {
    for (int i = 0; i < 400; ++i) {
      auto starts = record.all<model::TurnStart>(KnownKind::TurnStart);
      if (!starts.empty()) {
        model::GateResult r{"lint", "abc123", "pass", "all good", std::nullopt, std::nullopt,
                            starts[0].first.turn_id, false};
        record.put(r, cv::id::new_txn());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto outcome = engine->check_turn(id, job);
  reporter.join();
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto verdicts = record.all<model::GateResult>(KnownKind::GateResult);
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].first.verdict, "pass");
}

// Once a landing's turn has ended its agent works no more: what the page
// reads as the turn finishes, and as the landing's verdict is recorded, is
// not a working agent beside a landing that failed.
TEST_F(SystemTurnTest, ALandingsEndedTurnReadsAsNoWork) {
  engine->set_checks(std::make_shared<NotePrompt>());
  CheckJob landing = job_saying("hello");
  landing.rule.name = "landing";
  landing.rule.run = "land";
  std::mutex m;
  std::vector<std::string> read;
  auto note = [&] {
    const std::string state = engine->activity(id).state;
    std::lock_guard l(m);
    read.push_back(state);
  };
  sink->on_turn_finished = [&](const TurnOutcome&) { note(); };
  sink->on_stream_changed = [&](const std::string&) {
    if (!record.all<model::GateResult>(KnownKind::GateResult).empty()) note();
  };
  EXPECT_TRUE(engine->check_turn(id, landing));
  sink->on_turn_finished = nullptr;
  sink->on_stream_changed = nullptr;
  const auto verdicts = record.all<model::GateResult>(KnownKind::GateResult);
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].first.verdict, "fail");
  ASSERT_FALSE(read.empty());
  for (const auto& state : read) EXPECT_NE(state, "working");
}

TEST_F(SystemTurnTest, ChecksAndPromptsExcludeEachOther) {
  engine->set_checks(std::make_shared<NotePrompt>());
  ASSERT_TRUE(engine->prompt(id, "busy 800", {}));
  for (int i = 0; i < 400 && !engine->is_busy(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto refused = engine->start_check(id, job_saying("hello"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the agent is already working on this stream");
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
  EXPECT_TRUE(record.all<model::GateResult>(KnownKind::GateResult).empty());

  ASSERT_TRUE(engine->start_check(id, job_saying("busy 800")));
  for (int i = 0; i < 400 && !engine->checking(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(engine->is_busy(id));
  auto prompt = engine->prompt(id, "hello", {});
  ASSERT_FALSE(prompt);
  EXPECT_EQ(prompt.error().text(), "the agent is already working on this stream");
  ASSERT_EQ(sink->wait_finished(2).size(), 2u);
}

TEST_F(SystemTurnTest, CancelStopsACheckTurn) {
  engine->set_checks(std::make_shared<NotePrompt>());
  ASSERT_TRUE(engine->start_check(id, job_saying("wait")));
  // The check's turn runs once its agent says it waits.
  ASSERT_TRUE(sink->wait_delta("waiting"));
  ASSERT_TRUE(engine->checking(id));
  ASSERT_TRUE(engine->cancel(id));
  auto done = sink->wait_finished(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].stop_reason, "cancelled");
  // The job stays busy until it has recorded what the cancelled turn left.
  for (int i = 0; i < 400 && engine->is_busy(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(engine->checking(id));
  EXPECT_FALSE(engine->is_busy(id));
}

}  // namespace
}  // namespace cv::core::agent::testing

namespace cv::core::agent::testing {
namespace {

// The request fold reads the whole stream: a prompt or decline that comes
// before its ask in event order (as events from peers can) still counts,
// and an answer wins over a decline.
TEST_F(SystemTurnTest, RequestStatesComeFromTheWholeStreamInAnyOrder) {
  auto seal = [&](const auto& record_value) {
    auto g = lock_named(*record.lock);
    ASSERT_TRUE(record.core->seal(id, record_value, cv::id::new_txn(), now_ms()).ok());
  };
  auto prompt_for = [](const std::string& request) {
    model::Prompt p;
    p.turn_id = "turn-" + request;
    p.text = "answer";
    p.request = request;
    return p;
  };
  auto decline = [](const std::string& request) { return model::AgentRequest{request, "decline", "", "", std::nullopt}; };
  auto ask_again = [](const std::string& request) {
    return model::AgentRequest{request, "ask", "question", "again", std::nullopt};
  };
  seal(decline("declined-first"));
  seal(prompt_for("answered-first"));
  ask("Sam", "question", "one", std::nullopt, "declined-first");
  ask("Sam", "feedback", "two", std::nullopt, "answered-first");
  std::string c = ask("Sam", "question", "three");
  seal(decline(c));
  seal(prompt_for(c));
  seal(ask_again(c));
  ask("Sam", "question", "four");

  std::vector<TeammateRequest> folded;
  {
    auto g = lock_named(*record.lock);
    folded = fold_requests(*record.core->stream(id).value());
  }
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : folded) got.emplace_back(r.text, r.state);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"one", "declined"}, {"two", "answered"}, {"three", "answered"}, {"four", "pending"}}));
}

}  // namespace
}  // namespace cv::core::agent::testing
