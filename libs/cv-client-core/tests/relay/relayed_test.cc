// The desktop side's ingestion of relayed observations into a real store
// file and a real git repository: which stream a session records into, the
// turn's events and snapshots, and the observations that are ignored.
#include "cv/core/relay/relayed.h"
#include "cv/core/relay/observer.h"

#include <fstream>

#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "stream_record.h"
#include "cv/core/mcp/endpoint.h"
#include "cv/core/projects/projects.h"
#include "cv/model/commit_records.h"
#include "cv/model/prompt_records.h"
#include "cv/model/turn_records.h"

namespace cv::core::agent::testing {
namespace {

namespace relay = core::relay;
using model::KnownKind;

// Feeds observations to ingest and reads back what was recorded. The engine and its lock are
// shared between record and r, so the helpers below see what ingest wrote.
struct RelayedIngest : EngineFixture {
  StreamRecord record;
  std::shared_ptr<relayed::Relayed> r = std::make_shared<relayed::Relayed>();
  std::filesystem::path repo;

  // The base fixture runs first because it makes the log folder, used here as the repository, and
  // the root that holds the store file. The connection is moved into the store and the store into
  // the engine, so each step must succeed before the next.
  void SetUp() override {
    EngineFixture::SetUp();
    repo = log->folder;
    auto conn = store::Connection::open((root / "records.sqlite3").string());
    ASSERT_TRUE(conn.ok());
    auto s = store::Store::open(std::move(conn).value());
    ASSERT_TRUE(s.ok());
    auto e = Engine::open(std::move(s).value(), "Robin");
    ASSERT_TRUE(e.ok());
    record.core = std::make_shared<Engine>(std::move(e).value());
    install_project_services(*record.core);
    r->engine = record.core;
    r->engine_lock = record.lock;
    r->agents = AgentEngine::create(record.log(), sink, true);
    // Starts each test on a named branch. Sessions get their stream by branch, and the tests
    // expect "feature" or detach from it.
    git_out(repo, {"switch", "-q", "-c", "feature"});
  }
  // Lets go of r before the base fixture takes down what it made, because the agent engine in r
  // was given the fixture's sink.
  void TearDown() override {
    r.reset();
    EngineFixture::TearDown();
  }
  // Observations that are ignored count as success too, so tests must look at the records to tell
  // the two apart. A failed assertion here leaves only this helper; the test itself goes on.
  void in(const relay::Observation& o) {
    auto done = relayed::ingest(*r, o);
    ASSERT_TRUE(done) << done.error().text();
  }
  // Takes the engine's lock for the listing and returns a copy, so callers hold no lock while they
  // look at it.
  std::vector<StreamSummary> streams() {
    auto g = lock_named(*record.lock);
    return record.core->list_streams();
  }
  template <class R>
  std::vector<R> of(KnownKind kind, const std::string& stream) {
    // Keeps only the payloads and drops the transaction that comes with each.
    std::vector<R> out;
    for (auto& [p, txn] : record.all<R>(kind, stream)) out.push_back(std::move(p));
    return out;
  }
};

TEST_F(RelayedIngest, SessionsOfOneBranchShareItsStreamAndTurnsCloseOnce) {
  // Before its Session a Prompt records nothing and makes no stream.
  in(relay::Prompt{"r1", "s1", "t0", "too early", std::nullopt});
  EXPECT_TRUE(streams().empty());

  // Only r1 says hello. r2 sends none, so its turns get the stand-by names checked further down.
  in(relay::Hello{"r1", "Test Editor", "Agent X", "2.1"});
  in(relay::Session{"r1", "s1", repo.string()});
  in(relay::Session{"r2", "s1", repo.string()});  // another bridge, same session id
  in(relay::Prompt{"r1", "s1", "t1", "first task", std::nullopt});
  // Two sessions are known by now, but the list holds one stream: both work on the same
  // checked-out branch.
  auto list = streams();
  ASSERT_EQ(list.size(), 1u);
  const std::string stream = list[0].id;
  EXPECT_EQ(list[0].branch, "feature");

  in(relay::Update{"r1", "s1",
                   {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "on it"}}}}});
  // Both files change while the turn is open, but only a.txt is reported by a Write. The other is
  // found as a change nobody claimed and is recorded with the source "process".
  std::ofstream(repo / "a.txt") << "agent\n";
  std::ofstream(repo / "b.txt") << "process\n";
  in(relay::Write{"r1", "s1", (repo / "a.txt").string()});
  in(relay::Write{"r1", "s1", "/elsewhere/x.txt"});  // outside: ignored
  // An End closes only the turn it names, so this one leaves t1 open.
  in(relay::End{"r1", "s1", "other-turn", "end_turn", std::nullopt, std::nullopt});
  EXPECT_TRUE(of<model::TurnEnd>(KnownKind::TurnEnd, stream).empty());
  in(relay::End{"r1", "s1", "t1", "end_turn", std::nullopt, std::nullopt});
  // The turn has ended, so a late update must neither open another nor add a second end.
  in(relay::Update{"r1", "s1", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "late"}}}}});

  auto starts = of<model::TurnStart>(KnownKind::TurnStart, stream);
  // One start for t1. The prompt t0 that came before its session was dropped and is not made up
  // for later.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].agent, "Agent X");
  EXPECT_EQ(starts[0].agent_version, "2.1");
  // The agent's session id is stored with a prefix, not bare.
  EXPECT_EQ(starts[0].session, "relay:s1");
  EXPECT_EQ(starts[0].branch, "feature");
  auto prompts = of<model::Prompt>(KnownKind::Prompt, stream);
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].via, "Test Editor");
  auto ends = of<model::TurnEnd>(KnownKind::TurnEnd, stream);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].stop_reason, "end_turn");
  // The End carried no snapshot, so this side took its own.
  EXPECT_TRUE(ends[0].snapshot_after);
  std::map<std::string, std::string> sources;
  for (const auto& f : of<model::FileChange>(KnownKind::FileChange, stream)) sources[f.path] = f.source;
  EXPECT_EQ(sources, (std::map<std::string, std::string>{{"a.txt", "agent"}, {"b.txt", "process"}}));
  // git log lists the newest first, so the end stands above the start. Exactly two commits show
  // that the ignored observations took no snapshot.
  auto messages = git_out(repo, {"log", "--format=%s", "refs/corvane/streams/" + stream});
  EXPECT_EQ(messages, "turn " + starts[0].turn_id + " end\nturn " + starts[0].turn_id + " start");

  // The other bridge's session records into the same stream; a second prompt
  // while its turn is open ends that turn first; a repeated Prompt is ignored.
  in(relay::Prompt{"r2", "s1", "t2", "second", std::nullopt});
  in(relay::Prompt{"r2", "s1", "t2", "second", std::nullopt});
  in(relay::Prompt{"r2", "s1", "t3", "third", std::nullopt});
  EXPECT_EQ(streams().size(), 1u);
  starts = of<model::TurnStart>(KnownKind::TurnStart, stream);
  // The starts are t1, t2 and t3; the repeated t2 adds none. Only t1 and t2 have ended, t2 because
  // t3 arrived.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[1].agent, "agent");
  EXPECT_EQ(of<model::Prompt>(KnownKind::Prompt, stream)[1].via, "another editor");
  ends = of<model::TurnEnd>(KnownKind::TurnEnd, stream);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1].turn_id, starts[1].turn_id);
  EXPECT_EQ(ends[1].error, "a new prompt came before this turn's end");
}

// The other editor shows its agent's session; the page here is told of no
// session change for it, while the turn's own events are recorded.
TEST_F(RelayedIngest, ARelayedSessionsUsageAndOptionsTellThePageNothing) {
  in(relay::Hello{"r1", "Test Editor", "Agent X", "2.1"});
  in(relay::Session{"r1", "s1", repo.string()});
  in(relay::Prompt{"r1", "s1", "t1", "task", std::nullopt});
  // Usage and options describe the session, not the turn. ingest accepts both, but the sink,
  // through which the page is told, must get no session change.
  in(relay::Update{"r1", "s1", {{"sessionUpdate", "usage_update"}, {"used", 10}, {"size", 100}}});
  in(relay::Update{"r1", "s1",
                   {{"sessionUpdate", "config_option_update"},
                    {"configOptions", nlohmann::json::array({{{"id", "fast"}, {"name", "Fast"}, {"type", "boolean"},
                                                              {"currentValue", true}}})}}});
  in(relay::Update{"r1", "s1",
                   {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "done"}}}}});
  in(relay::End{"r1", "s1", "t1", "end_turn", std::nullopt, std::nullopt});
  EXPECT_TRUE(sink->sessions.empty());
  ASSERT_EQ(streams().size(), 1u);
  // The message is recorded, so the empty sink above does not come from the updates being dropped
  // altogether.
  EXPECT_EQ(of<model::AgentMessage>(KnownKind::AgentMessage, streams()[0].id).size(), 1u);
}

// One session on a detached head goes through two turns: the first ends in an error, the head then
// moves while no turn is open, and the second starts from a snapshot the bridge took.
TEST_F(RelayedIngest, DetachedHeadHeadMovesAndTheBridgesSnapshots) {
  git_out(repo, {"switch", "-q", "--detach"});
  in(relay::Session{"r", "s", repo.string()});
  // A snapshot text that is no object id is not handed to git.
  in(relay::Prompt{"r", "s", "t1", "one", "--output=/tmp/x"});
  auto list = streams();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].branch, std::nullopt);
  const std::string stream = list[0].id;
  // A turn can end without a stop reason; the error alone is kept with it.
  in(relay::End{"r", "s", "t1", std::nullopt, "the agent ended before answering", std::nullopt});

  // These commits fall between two turns, so the move is noticed only when the next prompt
  // arrives.
  for (int i = 0; i < 25; ++i) {
    std::ofstream(repo / "n.txt") << i << "\n";
    git_out(repo, {"add", "n.txt"});
    git_out(repo, {"commit", "-q", "-m", "step " + std::to_string(i)});
  }
  // The bridge's own snapshot commit: its tree is re-committed in the chain.
  std::ofstream(repo / "bridge.txt") << "seen by the bridge\n";
  auto snap = relay::Relay::snapshot(repo.string(), "relayed turn start");
  ASSERT_TRUE(snap);
  in(relay::Prompt{"r", "s", "t2", "two", snap});
  auto moved = of<model::HeadMoved>(KnownKind::HeadMoved, stream);
  // The whole move gives one record, not one for each commit, and it lists 20 of the 25 commits.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].commits.size(), 20u);
  EXPECT_EQ(moved[0].branch, std::nullopt);
  auto starts = of<model::TurnStart>(KnownKind::TurnStart, stream);
  ASSERT_EQ(starts.size(), 2u);
  // Trees are compared, not commit ids, because the recorded snapshot is a new commit that holds
  // the bridge's tree. Its parent, checked next, is the snapshot from the end of t1, so the chain
  // has no gap.
  EXPECT_EQ(git_out(repo, {"rev-parse", *starts[1].snapshot_before + "^{tree}"}),
            git_out(repo, {"rev-parse", *snap + "^{tree}"}));
  EXPECT_EQ(git_out(repo, {"rev-parse", *starts[1].snapshot_before + "^"}),
            *of<model::TurnEnd>(KnownKind::TurnEnd, stream)[0].snapshot_after);
  auto ends = of<model::TurnEnd>(KnownKind::TurnEnd, stream);
  EXPECT_EQ(ends[0].error, "the agent ended before answering");
}


// Asks the same questions before the tool server runs, then with it, and at last with a stream in
// place. The stream list is checked along the way, because an answer must not create a stream.
TEST_F(RelayedIngest, AnswersLookTheStreamUpAndNeverMakeIt) {
  const std::string key_cwd = repo.string();
  // No client is named here, so the text says "another editor"; the prompt ask below names Zed,
  // and its text does too.
  relay::SessionAsk claude{"r", key_cwd, std::nullopt, "Claude Code", true};
  relay::PromptAsk first{"r", "s", key_cwd, "Zed", true, false};
  // Without the tool server: no servers, no tool paragraphs; nothing made.
  auto bare = relayed::answer_session(*r, claude);
  EXPECT_TRUE(bare.mcp_servers.empty());
  const std::string prompt_of_claude = (*bare.meta)["systemPrompt"]["append"];
  EXPECT_EQ(prompt_of_claude,
            "You are working in another editor. Corvane records this session: each prompt goes to the Corvane stream "
            "of the branch the checkout has checked out, where teammates can follow and review the work. Commits on "
            "the branch are linked to its stream automatically: write ordinary commit messages without stream ids.");
  // With no plugin folder connected the object is present but empty. An agent that is not Claude,
  // checked next, gets no meta at all.
  EXPECT_EQ((*bare.meta)["claudeCode"], nlohmann::json::object());
  EXPECT_EQ(relayed::answer_session(*r, {"r", key_cwd, std::nullopt, std::nullopt, false}).meta, std::nullopt);
  EXPECT_TRUE(streams().empty());

  auto endpoint = mcp::Endpoint::start(record.core, record.lock);
  ASSERT_TRUE(endpoint) << endpoint.error();
  // Connecting hands the agent engine both the endpoint and the plugin folder; the next answers
  // contain a server entry and a plugin path.
  r->agents->connect(*endpoint, root / "agent-plugin");
  auto served = relayed::answer_session(*r, claude);
  ASSERT_EQ(served.mcp_servers.size(), 1u);
  // The entry is keyed by relay id and folder, since no stream exists yet that could be named.
  EXPECT_EQ(served.mcp_servers[0], (*endpoint)->relay_server_entry("r:" + key_cwd));
  const std::string with_tools = (*served.meta)["systemPrompt"]["append"];
  EXPECT_NE(with_tools.find("The corvane MCP server tells you"), std::string::npos);
  // Claude's text leaves out the guide sentence, while the prompt block for other agents has it.
  // The two texts share a base but are not the same.
  EXPECT_EQ(with_tools.find("Its guide tool"), std::string::npos);
  EXPECT_EQ((*served.meta)["claudeCode"]["options"]["plugins"][0]["path"], (root / "agent-plugin").string());

  auto blocks = relayed::answer_prompt(*r, first).blocks;
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_TRUE(blocks[0].starts_with("You are working in Zed. "));
  EXPECT_NE(blocks[0].find("Its guide tool holds Corvane's instructions"), std::string::npos);
  // There is no stream yet, so the text must not name one.
  EXPECT_EQ(blocks[0].find("Now that is stream"), std::string::npos);
  // A later prompt gets no blocks, so the text is given once in a session. Claude gets none even
  // on its first prompt, having had its text in the session's meta.
  EXPECT_TRUE(relayed::answer_prompt(*r, {"r", "s", key_cwd, "Zed", false, false}).blocks.empty());
  EXPECT_TRUE(relayed::answer_prompt(*r, {"r", "s", key_cwd, "Zed", true, true}).blocks.empty());
  EXPECT_TRUE(streams().empty());

  // Once the branch has its stream the answers name it, and its token works there.
  in(relay::Session{"r", "s", key_cwd});
  in(relay::Prompt{"r", "s", "t", "go", std::nullopt});
  const std::string stream = streams().at(0).id;
  blocks = relayed::answer_prompt(*r, first).blocks;
  ASSERT_FALSE(blocks.empty());
  // The repository has no remote: the stream lands on its local main.
  EXPECT_NE(blocks[0].find("Now that is stream " + stream + ", on branch "), std::string::npos) << blocks[0];
  EXPECT_NE(blocks[0].find(", which lands on main."), std::string::npos) << blocks[0];
  // Cuts off the first seven characters of the header value to leave the bare token. It was handed
  // out before the stream existed and still leads to it, so the stream is looked up when the token
  // is used.
  std::string token = served.mcp_servers[0]["headers"][0]["value"].get<std::string>().substr(7);
  EXPECT_EQ((*endpoint)->stream_of(token), stream);
}

}  // namespace
}  // namespace cv::core::agent::testing
