// The agent engine's front door against the scripted agent: refusals, file
// confinement, permissions, steering and the queue, cancel and the kill of an
// agent that ignores it, a crashed agent, agent options, and what an agent
// process is started with.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include <unistd.h>

#include "agent_fixture.h"
#include "cv/model/records.h"

namespace cv::core::agent::testing {
namespace {

using model::KnownKind;
using namespace std::chrono_literals;

// Waits until `done` holds, up to 20 s.
template <class F>
bool eventually(F done) {
  // 2000 rounds of 10 ms make the 20 s, not counting the time `done` itself takes. `done` is
  // called again and again, so it must only look and change nothing.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look after the last sleep, so a condition that came true during it still counts.
  return done();
}

// Gives the texts in the log's order. Tests compare the whole list, so an extra message fails them
// just as a missing one does.
std::vector<std::string> message_texts(MemoryLog& log) {
  std::vector<std::string> out;
  for (const auto& m : log.of<model::AgentMessage>(KnownKind::AgentMessage)) out.push_back(m.text);
  return out;
}

TEST_F(EngineFixture, RefusalTexts) {
  // U+3000 is the ideographic space: the check for an empty prompt has to know blanks beyond the
  // ASCII ones.
  auto empty = engine->prompt(stream, " \n\t\u3000", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "prompt is empty");
  auto follow = engine->follow_up(stream, "  \n", {});
  ASSERT_FALSE(follow);
  EXPECT_EQ(follow.error().text(), "prompt is empty");
  // The blank follow-up was turned away and not put in the queue, where it would have run later as
  // an empty prompt.
  EXPECT_TRUE(engine->queued(stream).empty());

  ASSERT_TRUE(engine->prompt(stream, "wait", {}));
  ASSERT_TRUE(eventually([&] { return engine->is_busy(stream); }));
  // A second prompt() on a busy stream is refused outright. Steering and queueing belong to
  // follow_up().
  auto busy = engine->prompt(stream, "hello", {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "the agent is already working on this stream");
  ASSERT_TRUE(engine->cancel(stream));
  auto done = sink->wait_finished(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].stop_reason, "cancelled");
}

TEST_F(EngineFixture, ReadsAndWritesStayInsideTheFolder) {
  // The stream objects are temporaries, so each file is flushed and closed at the end of its
  // statement, before the agent is asked to read it.
  std::ofstream(root / "secret.txt") << "outside\n";
  std::ofstream(log->folder / "inside.txt") << "inside\n";
  // run_turn returns when its turn is over, so the three messages come in this order. A refused
  // read or write does not fail the turn; the agent gets the error as its answer and reports it.
  ASSERT_TRUE(engine->run_turn(stream, "read inside.txt", {}));
  ASSERT_TRUE(engine->run_turn(stream, "read ../secret.txt", {}));
  ASSERT_TRUE(engine->run_turn(stream, "write ../escape.txt nope", {}));
  EXPECT_EQ(message_texts(*log),
            (std::vector<std::string>{"read: inside\n", "read: <error>", "write failed"}));
  // Looks at the disk as well, since the agent's message alone would not show that nothing was
  // written outside the folder.
  EXPECT_FALSE(std::filesystem::exists(root / "escape.txt"));
  // The refused write changed nothing the snapshot sees.
  EXPECT_TRUE(log->of<model::FileChange>(KnownKind::FileChange).empty());
}

// A file of terabytes without a line feed, as holes: a line read of it goes
// no further than a read may.
std::filesystem::path huge_file_without_lines(const std::filesystem::path& folder) {
  auto path = folder / "huge.log";
  std::ofstream(path).close();
  // Growing an empty file with truncate leaves it sparse, so 2 TiB take up next to no disk space.
  // The 64-bit operand is needed because 2 << 40 does not fit an int.
  EXPECT_EQ(::truncate(path.c_str(), std::int64_t{2} << 40), 0) << std::strerror(errno);
  // The expected error texts name the resolved path, which differs from the plain one when the
  // temporary folder lies behind a symbolic link.
  return std::filesystem::canonical(path);
}

// The request threads that serve the agent's reads while they run.
std::size_t request_threads() {
  std::size_t n = 0;
  // Linux lists each thread of the process here, with its name in `comm`. A thread that ends
  // during the walk leaves `name` empty and is not counted.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    n += name == "acp-request";
  }
  return n;
}

TEST_F(EngineFixture, ALineReadOfAHugeFileWithoutLineEndsIsAnsweredSoonWithWhy) {
  const auto path = huge_file_without_lines(log->folder);
  const auto began = std::chrono::steady_clock::now();
  auto turn = engine->run_turn(stream, "read huge.log 5", {});
  ASSERT_TRUE(turn) << turn.error().text();
  // The bound tells a read that stops at the limit from one that goes on through the whole 2 TiB.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  // 268435456 is 256 * 1024 * 1024, the limit in force when a test does not set its own. The error
  // has to name the file, the limit and the likely reason, as the agent has nothing else to go by.
  EXPECT_EQ(message_texts(*log),
            std::vector<std::string>{"read: <error> " + path.string() +
                                     ": the lines asked for do not end within the first 268435456 bytes, as far as a "
                                     "read goes here (the file may have no line ends there)"});
}

TEST_F(EngineFixture, ACancelStopsALineReadUnderWay) {
  // Far enough that only the cancel ends the read, and a grace long enough
  // that no kill ends the turn first.
  engine->set_read_scan_limit(std::uint64_t{1} << 50);
  // The scan limit of 2^50 bytes lies far above the file's 2^41, so it cannot end the read. The
  // grace of 15 s is longer than the 5 s allowed below, so a turn that ended only through the kill
  // would fail the time check.
  engine->set_cancel_grace(15s);
  const auto path = huge_file_without_lines(log->folder);
  ASSERT_TRUE(engine->prompt(stream, "read huge.log 5", {}));
  // Cancelling before the request thread runs would end the turn without any read to stop.
  ASSERT_TRUE(eventually([] { return request_threads() == 1; }));
  const auto cancelled = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine->cancel(stream));
  auto done = sink->wait_finished(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
  // The agent heard why its read ended, and nothing reads on.
  EXPECT_EQ(message_texts(*log),
            std::vector<std::string>{"read: <error> " + path.string() + ": the read was stopped: its turn ended"});
  // The thread may still be winding down when the turn is reported finished, so its end is waited
  // for.
  EXPECT_TRUE(eventually([] { return request_threads() == 0; }));
}

TEST_F(EngineFixture, PermissionIsAnsweredByTheUser) {
  ASSERT_TRUE(engine->prompt(stream, "ask", {}));
  auto request = sink->wait_permission();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->title, "Run rm -rf build");
  EXPECT_EQ(request->tool_kind, "execute");
  EXPECT_EQ(request->stream, stream);
  EXPECT_EQ(request->options.size(), 2u);
  std::string id = request->id;
  engine->answer_permission(id, "allow");
  // Were this answer taken, the recorded decision would change or the id would be listed as closed
  // twice. The checks below rule out both.
  engine->answer_permission(id, "reject");  // a second answer finds nothing
  auto done = sink->wait_finished(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].stop_reason, "end_turn");
  EXPECT_EQ(message_texts(*log), std::vector<std::string>{"permission: allow"});
  // The record keeps the kind of the option and its label, not the option id "allow" that the
  // answer was given with.
  auto p = log->of<model::Permission>(KnownKind::Permission).at(0);
  EXPECT_EQ(p.decision, "allow_once");
  EXPECT_EQ(p.choice, "Allow");
  EXPECT_EQ(p.by, "Robin Test");
  EXPECT_EQ(sink->closed_ids(), std::vector<std::string>{id});
}

TEST_F(EngineFixture, CancelClosesAWaitingPermission) {
  ASSERT_TRUE(engine->prompt(stream, "ask", {}));
  auto request = sink->wait_permission();
  ASSERT_TRUE(request);
  ASSERT_TRUE(engine->cancel(stream));
  auto done = sink->wait_finished(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].stop_reason, "cancelled");
  auto p = log->of<model::Permission>(KnownKind::Permission).at(0);
  // A cancel leaves a permission record with neither decision nor choice, which sets a request
  // nobody answered apart from one that was rejected.
  EXPECT_EQ(p.decision, std::nullopt);
  EXPECT_EQ(p.choice, std::nullopt);
  // The sink hears of the closing here too, although no answer was given, so whoever shows the
  // request learns that it is over.
  EXPECT_EQ(sink->closed_ids(), std::vector<std::string>{request->id});
}

TEST_F(EngineFixture, FollowUpsAreStartedSteeredOrQueued) {
  auto first = engine->follow_up(stream, "wait", {});
  ASSERT_TRUE(first);
  EXPECT_STREQ(delivery_text(*first), "started");
  // Steering needs a turn that has begun, and the stream can be busy before that. The slot itself
  // may not exist yet, so it is tested first.
  ASSERT_TRUE(eventually([&] {
    auto s = engine->slot(stream);
    return s && s->handler->current_turn().has_value();
  }));
  auto steered = engine->follow_up(stream, "  go on  ", {});
  ASSERT_TRUE(steered) << steered.error().text();
  EXPECT_STREQ(delivery_text(*steered), "steered");
  auto done = sink->wait_finished(1);
  ASSERT_EQ(done.size(), 1u);
  auto prompts = log->of<model::Prompt>(KnownKind::Prompt);
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_TRUE(prompts[1].steered);
  EXPECT_EQ(prompts[1].text, "go on");
  // A steered message is recorded as a prompt of the turn it joined and does not begin one; that
  // is why a single turn has finished with two prompts in the log.
  EXPECT_EQ(prompts[1].turn_id, done[0].turn);
  EXPECT_EQ(message_texts(*log), (std::vector<std::string>{"waiting", "steered: go on"}));

  // An agent busy with a slow step refuses steering: the messages queue and
  // become one prompt after the turn.
  ASSERT_TRUE(engine->prompt(stream, "busy 400", {}));
  ASSERT_TRUE(eventually([&] { return engine->is_busy(stream); }));
  ASSERT_TRUE(eventually([&] { return engine->slot(stream)->handler->current_turn().has_value(); }));
  auto q1 = engine->follow_up(stream, "hello one", {});
  ASSERT_TRUE(q1);
  EXPECT_STREQ(delivery_text(*q1), "queued");
  // The count runs over the whole test: the "wait" turn, the busy turn, and the one that the
  // queued message became.
  auto all = sink->wait_finished(3);
  ASSERT_EQ(all.size(), 3u);
  prompts = log->of<model::Prompt>(KnownKind::Prompt);
  EXPECT_EQ(prompts.back().text, "hello one");
  EXPECT_FALSE(prompts.back().steered);
}

// Messages queued during one turn are listed one a line with what they
// carry, and run as one prompt: their texts a blank line apart, every
// attachment in their order.
TEST_F(EngineFixture, QueuedMessagesAreListedWithTheirAttachmentsAndRunAsOnePrompt) {
  // The turn has to outlast all three follow-ups and the look at the queue below; a message that
  // came after its end would start a turn instead of being queued.
  ASSERT_TRUE(engine->prompt(stream, "busy 1500", {}));
  ASSERT_TRUE(eventually([&] { return engine->slot(stream) && engine->slot(stream)->handler->current_turn(); }));
  struct Case {
    std::string text;
    std::vector<AttachmentInput> attachments;
    std::string line;
  } cases[] = {
      {"first", {}, "first"},
      {"  second  ", {{"a.txt", "YQ==", "text/plain"}, {"b.txt", "Yg==", "text/plain"}}, "second [attached: a.txt, b.txt]"},
      {"third", {{"c.txt", "Yw==", "text/plain"}}, "third [attached: c.txt]"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    auto delivered = engine->follow_up(stream, c.text, c.attachments);
    ASSERT_TRUE(delivered) << delivered.error().text();
    EXPECT_STREQ(delivery_text(*delivered), "queued") << c.text;
    lines.push_back(c.line);
  }
  EXPECT_EQ(engine->queued(stream), lines);
  // Two turns for four messages: the busy one, and a single turn for all that was queued during
  // it.
  ASSERT_EQ(sink->wait_finished(2).size(), 2u);
  EXPECT_TRUE(engine->queued(stream).empty());
  auto merged = log->of<model::Prompt>(KnownKind::Prompt).back();
  EXPECT_EQ(merged.text, "first\n\nsecond\n\nthird");
  EXPECT_EQ(merged.attachments, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  std::vector<std::string> recorded;
  for (const auto& a : log->of<model::Attachment>(KnownKind::Attachment)) {
    // Attachments that came with different messages are all recorded under the one turn that runs
    // them.
    EXPECT_EQ(a.turn_id, merged.turn_id);
    recorded.push_back(a.name);
  }
  EXPECT_EQ(recorded, merged.attachments);
}

#ifdef CV_FAKE_AGENT_PROGRAM
// The scripted agent under a shell that keeps what it was started with: its
// CORVANE_AGENT_STREAM in "stream" and every line it was sent in "sent".
class RecordingLauncher final : public AgentLauncher {
 public:
  // `dir` must exist before the agent is launched, as the shell's redirection and tee create files
  // but no folders.
  explicit RecordingLauncher(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<std::optional<cv::agent::AgentCommand>, std::string> command_for(const std::string&,
                                                                         const std::string& cwd) override {
    // printf finishes before tee starts and adds no line feed, so "stream" holds exactly the id.
    // tee copies the agent's input on its way in, while the agent's output goes straight back. The
    // paths stand in single quotes, so `dir` must not contain one.
    const std::string script = "printf '%s' \"$CORVANE_AGENT_STREAM\" > '" + (dir_ / "stream").string() + "'; tee '" +
                               (dir_ / "sent").string() + "' | '" CV_FAKE_AGENT_PROGRAM "'";
    // The agent's name is ignored and the same program runs for both, so any difference in what
    // was sent comes from the engine.
    return std::optional(cv::agent::AgentCommand{"/bin/sh", {"-c", script}, {}, cwd});
  }

 private:
  std::filesystem::path dir_;
};

// Every agent learns its stream from its environment; only "claude" gets the
// standing instructions and its plugins with the session itself.
TEST_F(EngineFixture, AnAgentIsStartedWithItsStreamAndClaudeWithItsInstructions) {
  for (const std::string agent : {"claude", "fake"}) {
    // A stream of its own for each agent keeps the first round's choice and turns out of the
    // second.
    const std::string id = cv::id::to_text(cv::id::new_v7());
    const auto dir = root / ("launched-" + agent);
    std::filesystem::create_directories(dir);
    engine = AgentEngine::create(log, sink, false, std::make_shared<RecordingLauncher>(dir));
    // Writes the stream's choice of agent straight to its meta key, without going through
    // set_agent.
    ASSERT_TRUE(log->meta_set("agent.stream:" + id, agent));
    auto turn = engine->run_turn(id, "hello", {});
    ASSERT_TRUE(turn) << turn.error().text();
    engine.reset();  // the agent's input ends, and all it was sent is written
    std::ifstream stream_file(dir / "stream");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream_file), {}), id) << agent;
    std::optional<nlohmann::json> opened;
    std::ifstream sent(dir / "sent");
    for (std::string line; std::getline(sent, line);) {
      // With exceptions turned off, a line that is not JSON gives a discarded value, which
      // is_object() then filters out. Messages without a method, such as responses, fall back to
      // "" on the next line.
      auto message = nlohmann::json::parse(line, nullptr, false);
      if (message.is_object() && message.value("method", "") == "session/new") opened = message["params"];
    }
    ASSERT_TRUE(opened) << agent;
    if (agent == "claude") {
      ASSERT_TRUE((*opened)["_meta"].is_object()) << opened->dump();
      const auto& meta = (*opened)["_meta"];
      // The exact count makes the test fail when another key is added to what the session is
      // opened with.
      EXPECT_EQ(meta.size(), 2u) << meta.dump();
      EXPECT_EQ(meta["claudeCode"], nlohmann::json::object()) << "no plugin folder, no options";
      const std::string append = meta["systemPrompt"].value("append", "");
      // Looks for one sentence only, so the rest of the instructions can change without touching
      // this test.
      EXPECT_NE(append.find("Commits on the stream's branch are linked to it automatically"), std::string::npos) << append;
    } else {
      EXPECT_FALSE(opened->contains("_meta")) << opened->dump();
    }
  }
}
#endif

TEST_F(EngineFixture, DroppedQueueLeavesNothingToRun) {
  ASSERT_TRUE(engine->prompt(stream, "busy 300", {}));
  ASSERT_TRUE(eventually([&] { return engine->slot(stream) && engine->slot(stream)->handler->current_turn(); }));
  ASSERT_TRUE(engine->follow_up(stream, "one", {{"a.txt", "YQ==", "text/plain"}, {"b.txt", "Yg==", "text/plain"}}));
  // The message goes together with its two attachments. It has to be dropped while the turn still
  // runs, because the queue is started when that turn ends.
  engine->drop_queued(stream);
  EXPECT_TRUE(engine->queued(stream).empty());
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
}

TEST_F(EngineFixture, CancelledAgentThatIgnoresItIsKilled) {
  engine->set_cancel_grace(300ms);
  ASSERT_TRUE(engine->prompt(stream, "idle deaf", {}));
  ASSERT_TRUE(eventually([&] { return engine->slot(stream) && engine->slot(stream)->handler->current_turn(); }));
  // Taken before the cancel, so the time measured covers the whole grace.
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine->cancel(stream));
  auto done = sink->wait_finished(1);
  ASSERT_EQ(done.size(), 1u);
  // A lower bound shows that the agent was given its grace and not killed at once. 250 ms leaves
  // some slack under the 300 ms set above.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_EQ(done[0].stop_reason, "cancelled");
  // A kill that follows a cancel is reported as a plain cancel, while an agent that exits unasked
  // leaves an error in the outcome.
  EXPECT_EQ(done[0].error, std::nullopt);
  // The killed agent's slot is gone; the next prompt starts a new one.
  EXPECT_EQ(engine->slot(stream), nullptr);
  auto next = engine->run_turn(stream, "hello", {});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->stop_reason, "end_turn");
}

TEST_F(EngineFixture, AConnectionThatClosedBetweenTurnsGivesTheNextPromptAFreshAgent) {
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
  auto first = engine->slot(stream);
  ASSERT_TRUE(first);
  // As after a message over the size limit: the connection ends, the slot stays.
  first->client->kill();
  // Makes sure the connection is really down, as the next prompt would otherwise reach the old
  // agent and prove nothing.
  ASSERT_TRUE(first->client->closed());
  auto next = engine->run_turn(stream, "hello", {});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->error, std::nullopt);
  EXPECT_EQ(next->stop_reason, "end_turn");
  // The closed connection is noticed at the next prompt, which replaces the slot and shows no
  // error to the user.
  EXPECT_NE(engine->slot(stream), first);
}

TEST_F(EngineFixture, TextStreamedInAnOpenTurnIsSealedBeforeTheProgramStops) {
  ASSERT_TRUE(engine->prompt(stream, "wait", {}));
  // The sink gets the text as it streams in, while the log gets it only when its block ends.
  // Waiting for the delta makes sure there is held text to seal.
  ASSERT_TRUE(sink->wait_delta("waiting"));
  EXPECT_TRUE(message_texts(*log).empty());  // held until the block ends
  engine->keep_streamed();
  EXPECT_EQ(message_texts(*log), std::vector<std::string>{"waiting"});
  // Sealing the held text does not end the turn, so the cancel below still has one to end.
  EXPECT_TRUE(log->of<model::TurnEnd>(KnownKind::TurnEnd).empty());
  engine->keep_streamed();  // nothing more is held
  ASSERT_TRUE(engine->cancel(stream));
  ASSERT_EQ(sink->wait_finished(1).size(), 1u);
  // The end of the turn must not seal the same text a second time.
  EXPECT_EQ(message_texts(*log), std::vector<std::string>{"waiting"});
}

TEST_F(EngineFixture, CrashedAgentEndsTheTurnWithItsErrorAndTheNextPromptWorks) {
  use_child_agent();
  auto crashed = engine->run_turn(stream, "crash", {});
  // The turn had begun, so the call succeeds and the crash is told in the outcome's `error`. A
  // failed result, as for an agent that cannot open its session, means no outcome at all.
  ASSERT_TRUE(crashed) << crashed.error().text();
  ASSERT_TRUE(crashed->error.has_value());
  EXPECT_TRUE(crashed->error->starts_with("the agent exited; last output:")) << *crashed->error;
  // The agent exited before it could give a stop reason, so none is made up for it.
  EXPECT_EQ(crashed->stop_reason, std::nullopt);
  auto end = log->of<model::TurnEnd>(KnownKind::TurnEnd).at(0);
  EXPECT_EQ(end.error, crashed->error);
  auto next = engine->run_turn(stream, "hello", {});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->error, std::nullopt);
  EXPECT_EQ(message_texts(*log), std::vector<std::string>{"Hello!"});
}

TEST_F(EngineFixture, OptionsChangeBeforeAndDuringASession) {
  auto model_of = [&](std::size_t turn) {
    auto start = log->of<model::TurnStart>(KnownKind::TurnStart).at(turn);
    for (const auto& c : start.config)
      if (c.id == "model") return c.value;
    return std::string("<none>");
  };
  // Before any session the agent's options are not known yet.
  auto early = engine->set_agent_option(stream, "model", "fake-smart");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().text(), "the agent has no setting model");
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
  EXPECT_EQ(model_of(0), "fake-fast");

  // During a session the agent is told at once.
  auto during = engine->set_agent_option(stream, "model", "fake-smart");
  ASSERT_TRUE(during) << during.error().text();
  // `started` tells whether a running session took the change; it is false below, where the choice
  // is only stored.
  EXPECT_EQ((*during)["started"], true);
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
  EXPECT_EQ(model_of(1), "fake-smart");
  auto unknown = engine->set_agent_option(stream, "colour", "blue");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "the agent has no setting colour");

  // Between sessions the choice waits, checked against the saved profile,
  // and the next session starts with it.
  ASSERT_TRUE(engine->run_turn(stream, "crash", {}));
  ASSERT_EQ(engine->slot(stream), nullptr);
  auto wrong = engine->set_agent_option(stream, "model", "fake-huge");
  ASSERT_FALSE(wrong);
  // A known setting with an unknown value is refused as id=value, an unknown setting by its id
  // alone.
  EXPECT_EQ(wrong.error().text(), "the agent has no setting model=fake-huge");
  auto pending = engine->set_agent_option(stream, "model", "fake-fast");
  ASSERT_TRUE(pending) << pending.error().text();
  EXPECT_EQ((*pending)["started"], false);
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
  // The crashed turn has a start as well, so the four turns are 0 and 1 for the greetings, 2 for
  // the crash and 3 for this one.
  EXPECT_EQ(model_of(3), "fake-fast");
  // The turn took the pending choice up.
  EXPECT_EQ(*log->meta_get("agent.pending:" + stream), std::nullopt);
}

// Without a session a switch takes a boolean only, a choice a text only.
TEST_F(EngineFixture, PendingOptionValuesMustBeOfTheOptionsKind) {
  cv::agent::Profile profile;
  profile.config = {
      {"fast", "Fast", std::nullopt, std::nullopt, cv::agent::ConfigKind{cv::agent::ConfigKind::Boolean{false}}},
      {"model", "Model", std::nullopt, "model",
       cv::agent::ConfigKind{cv::agent::ConfigKind::Select{"a", {{"a", "Model A", std::nullopt, std::nullopt}}}}}};
  // Storing a profile by hand gives the engine settings to check against without any session
  // having run.
  ASSERT_TRUE(log->meta_set("agent.profile:fake", cv::agent::config_store::write(profile)));
  // A value of the wrong kind is refused by the setting's id alone, while a text that is not among
  // the choices is quoted as well. With "a" as the only choice, "b" gives model=b.
  struct Case {
    const char* id;
    cv::agent::ConfigValue value;
    const char* refusal;
  } refused[] = {{"fast", std::string("true"), "the agent has no setting fast"},
                 {"model", true, "the agent has no setting model"},
                 {"model", std::string("b"), "the agent has no setting model=b"}};
  for (const auto& c : refused) {
    auto r = engine->set_agent_option(stream, c.id, c.value);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().text(), c.refusal);
  }
  EXPECT_EQ(*log->meta_get("agent.pending:" + stream), std::nullopt);
  ASSERT_TRUE(engine->set_agent_option(stream, "fast", true));
  ASSERT_TRUE(engine->set_agent_option(stream, "model", std::string("a")));
  // The two choices add up in one list, in the order they were made. Each value is stored as text,
  // so true becomes "true" with the label "on", and the choice takes its label from the profile.
  EXPECT_EQ(**log->meta_get("agent.pending:" + stream),
            R"([{"id":"fast","name":"Fast","value":"true","label":"on"},)"
            R"({"id":"model","name":"Model","value":"a","label":"Model A"}])");
}

TEST_F(EngineFixture, PreviewWithACorruptProfileHasNoOptions) {
  ASSERT_TRUE(log->meta_set("agent.profile:fake", "{not json"));
  auto view = engine->session_preview(stream);
  // A profile that cannot be parsed does not fail the preview. It is treated as if nothing were
  // known of the agent: no options and no images.
  ASSERT_TRUE(view);
  EXPECT_TRUE((*view)["config"].empty());
  EXPECT_EQ((*view)["acceptsImages"], false);
  EXPECT_EQ((*view)["agentId"], "fake");
}

TEST_F(EngineFixture, SteeredAttachmentsAndPromptAttachmentsAreRecorded) {
  auto outcome = engine->run_turn(stream, "hello", {{"note.txt", "aGk=", "text/plain"}});
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto a = log->of<model::Attachment>(KnownKind::Attachment);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].name, "note.txt");
  // What is recorded is the decoded content, not the base64 text it came in.
  EXPECT_EQ(std::string(a[0].data.begin(), a[0].data.end()), "hi");
  // "!!" is not base64. One attachment that cannot be decoded refuses the whole prompt, and the
  // error names it.
  auto bad = engine->run_turn(stream, "hello", {{"x.bin", "!!", "text/plain"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "attachment: x.bin could not be read");
}

}  // namespace
}  // namespace cv::core::agent::testing

namespace cv::core::agent::testing {
namespace {

TEST_F(EngineFixture, ChoosingAnAgentThatIsNotSetUp) {
  use_child_agent();
  // An unknown agent is quoted by the id that was asked for. A known one that cannot run, as
  // below, is called by its display name together with the reason.
  auto missing = engine->set_agent(stream, "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "the agent nowhere is not set up on this computer; choose another in the Agent list above the prompt");
  auto broken = engine->set_agent(stream, "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "Broken cannot run on this machine: the download failed");
  // A refused choice stored nothing.
  EXPECT_FALSE(*log->meta_get("agent.default"));
  auto chosen = engine->set_agent(stream, "fake");
  ASSERT_TRUE(chosen) << chosen.error().text();
  EXPECT_EQ((*chosen)["agentId"], "fake");
  // A choice made on one stream also becomes the stored default.
  EXPECT_EQ(*log->meta_get("agent.default"), "fake");
  ASSERT_TRUE(engine->run_turn(stream, "hello", {}));
}

// An agent that starts but refuses its session is named, said not to have
// started and why in words, quoted from the error lines of its output (not
// its debug records), and the user is told what to do. While it starts, the
// activity says what it waits for.
TEST_F(EngineFixture, AnAgentThatCannotStartSaysWhichWhyAndWhatToDo) {
  use_child_agent();
  // Choosing this agent succeeds; its failure shows only when a turn tries to open a session.
  ASSERT_TRUE(engine->set_agent(stream, "offline"));
  std::optional<Result<TurnOutcome, AgentRunError>> outcome;
  std::atomic<bool> done{false};
  // run_turn blocks until the start has failed, so it runs on its own thread while this one
  // watches the activity. `outcome` is read only after the join.
  std::thread turn([&] {
    outcome = engine->run_turn(stream, "hello", {});
    done = true;
  });
  std::set<std::string> said;
  // The set keeps each distinct text once, however often it is polled. A text shown for less than
  // the 10 ms between two looks can be missed.
  while (!done) {
    auto a = engine->activity(stream);
    if (a.state == "working" && a.detail) said.insert(*a.detail);
    std::this_thread::sleep_for(10ms);
  }
  turn.join();
  EXPECT_TRUE(said.contains("starting Claude Code: waiting for it to open a session")) << said.size();
  EXPECT_EQ(engine->activity(stream).state, "idle");
  // The first half makes sure the thread stored a result, the second that this result is an error.
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().text(),
            "Claude Code could not start: its download could not reach the network\n"
            "Its last words:\n"
            "npm error code ENOTFOUND\n"
            "npm error network request to https://registry.npmjs.org failed\n"
            "Choose another agent in the Agent list above the prompt, or set up Claude Code there under More agents\u2026");
}

}  // namespace
}  // namespace cv::core::agent::testing
