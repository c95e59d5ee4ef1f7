// The agent's text of a turn, folded from its message and thought chunks
// into blocks: one block per uninterrupted run of one kind, sealed when the
// other kind, a tool call or the turn's end comes, while the interface sees
// every chunk with the number of the block it belongs to. And what a
// session's usage does to the interface, for a session of this program and
// for a relayed one.
#include <gtest/gtest.h>

#include "cv/core/agent/turn_handler.h"
#include "cv/log/id.h"
#include "memory_log.h"

namespace cv::core::agent::testing {
namespace {

namespace ag = cv::agent;

struct Chunk {
  std::string text;
  bool thought = false;
  bool tool_call = false;  // a tool call instead of a chunk
};

ag::SessionUpdate update_of(const Chunk& c) {
  ag::SessionUpdate u;
  if (c.tool_call) {
    ag::ToolCall call;
    call.tool_call_id = "c1";
    call.title = "Run";
    u.value = call;
  } else if (c.thought) {
    u.value = ag::SessionUpdate::AgentThoughtChunk{c.text};
  } else {
    u.value = ag::SessionUpdate::AgentMessageChunk{c.text, std::nullopt};
  }
  return u;
}

struct Handler {
  MemoryLog log;
  RecordingSink sink;
  std::shared_ptr<SessionInfo> session = std::make_shared<SessionInfo>();
  std::shared_ptr<NamedMutex> session_lock = std::make_shared<NamedMutex>("session lock");
  std::unique_ptr<TurnHandler> handler;
  explicit Handler(bool relayed) {
    session->session_id = "session";
    handler = std::make_unique<TurnHandler>("s", "/nonexistent", log, sink, std::make_shared<Permissions>(), session,
                                            session_lock, relayed);
  }
};

TEST(MessageBlocks, RunsOfOneKindBecomeOneBlockEachAndAnEmptyChunkStillOpensOne) {
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    std::vector<std::string> sealed;  // kind:block:text, in order
    std::vector<std::uint32_t> delta_blocks;
  } cases[] = {
      {"two runs and a third left for the end",
       {{"Hel"}, {"lo"}, {"hm", true}, {"more"}},
       {"agent_message:0:Hello", "thought:1:hm", "agent_message:2:more"},
       {0, 0, 1, 2}},
      {"an empty chunk is a block of its own", {{""}}, {"agent_message:0:"}, {0}},
      {"an empty thought, then a message", {{"", true}, {"ok"}}, {"thought:0:", "agent_message:1:ok"}, {0, 1}},
      {"a tool call seals the text before it", {{"look"}, {"", false, true}, {""}},
       {"agent_message:0:look", "tool_call:-:", "agent_message:1:"}, {0, 1}},
      {"no chunk, no block", {}, {}, {}},
  };
  for (const auto& c : cases) {
    Handler h(false);
    h.handler->begin_turn("t1", cv::id::new_txn());
    for (const auto& chunk : c.chunks) h.handler->on_update("session", update_of(chunk));
    h.handler->end_turn();
    std::vector<std::string> sealed;
    for (const auto& e : h.log.events()) {
      if (e.kind == model::KnownKind::AgentMessage || e.kind == model::KnownKind::Thought) {
        auto m = *model::event::decode_payload<model::AgentMessage>(e.payload);
        EXPECT_EQ(m.turn_id, "t1");
        sealed.push_back(std::string(e.kind.name()) + ":" + std::to_string(m.block) + ":" + m.text);
      } else if (e.kind == model::KnownKind::ToolCall) {
        sealed.push_back("tool_call:-:");
      }
    }
    EXPECT_EQ(sealed, c.sealed) << c.what;
    std::vector<std::uint32_t> blocks;
    for (const auto& d : h.sink.deltas) blocks.push_back(d["block"].get<std::uint32_t>());
    EXPECT_EQ(blocks, c.delta_blocks) << c.what;
  }
}

TEST(SessionChanges, UsageAndOptionsAreKeptAndOnlyAnOwnSessionTellsThePage) {
  for (bool relayed : {false, true}) {
    Handler h(relayed);
    ag::SessionUpdate usage;
    usage.value = ag::SessionUpdate::UsageUpdate{};
    std::get<ag::SessionUpdate::UsageUpdate>(usage.value).used = 1200;
    std::get<ag::SessionUpdate::UsageUpdate>(usage.value).size = 200000;
    h.handler->on_update("session", std::move(usage));
    ag::SessionUpdate options;
    ag::ConfigOption fast;
    fast.id = "fast";
    fast.name = "Fast";
    options.value = ag::SessionUpdate::ConfigOptionUpdate{{fast}};
    h.handler->on_update("session", std::move(options));
    {
      auto g = lock_named(*h.session_lock);
      ASSERT_TRUE(h.session->usage) << relayed;
      EXPECT_EQ(h.session->usage->used, 1200u);
      ASSERT_EQ(h.session->config_options.size(), 1u);
      EXPECT_EQ(h.session->config_options[0].id, "fast");
    }
    EXPECT_EQ(h.sink.sessions.size(), relayed ? 0u : 2u) << relayed;
  }
}

}  // namespace
}  // namespace cv::core::agent::testing
