/*
 * Tests sealing events into a stream, rendering them, and recovering what a stopped program left
 * unfinished. A seal reaches both the store file and the log in memory, so several tests reopen
 * the engine to see what the file holds. The recovery tests set up a partial turn or a prompt
 * setting, call recover_interrupted, in most cases after a reopen, and then read the log.
 * References from log_of() belong to the current engine and must be fetched again after a
 * reopen().
 */
#include "engine_fixture.h"

#include "cv/core/taken_prompt.h"
#include "cv/model/prompt_records.h"

namespace cv::core::testing {
namespace {

using model::KnownKind;

model::AgentMessage message(std::string text) { return {"t1", 0, std::move(text)}; }

TEST_F(EngineTest, SealedEventsSurviveAReloadInSealingOrder) {
  const std::string id = new_stream("work", 1000);
  const auto txn = new_txn();
  auto a = ok(engine->seal(id, message("one"), txn, 5000));
  auto b = ok(engine->seal(id, message("two"), txn, 5000));  // same millisecond
  auto c = ok(engine->seal(id, message("three"), txn, 4000));  // the clock went back
  EXPECT_EQ(a.kind, "agent_message");
  EXPECT_EQ(a.author, "me");
  EXPECT_EQ(a.device, id::to_text(engine->store.device()));
  // new_stream has already stored one event under seq 1, so the three seals take 2, 3 and 4.
  EXPECT_EQ(a.device_seq, 2u);
  EXPECT_EQ(c.device_seq, 4u);

  reopen();
  const auto& log = log_of(id);
  const auto events = log.ordered();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]->id().to_hex(), a.id);
  EXPECT_EQ(events[2]->id().to_hex(), b.id);
  EXPECT_EQ(events[3]->id().to_hex(), c.id);
  EXPECT_EQ(events[1]->header().hlc, (model::Hlc{5000, 0}));
  EXPECT_EQ(events[2]->header().hlc, (model::Hlc{5000, 1}));
  // The stamp does not go back: the log's clock already stands at 5000 when 4000 comes in, so the
  // time stays and the counter goes from 1 to 2. Otherwise the third event would sort before the
  // first.
  EXPECT_EQ(events[3]->header().hlc, (model::Hlc{5000, 2}));
  EXPECT_EQ(events[3]->header().txn, txn);
}

TEST_F(EngineTest, SealingIntoAnUnknownStreamStoresNothing) {
  auto r = engine->seal("nope", message("x"), new_txn(), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "unknown stream nope");
  // Only a fresh read of the file shows that nothing reached the store.
  reopen();
  EXPECT_TRUE(engine->streams.empty());
}

TEST_F(EngineTest, AStoreRefusalLeavesTheLogAsItWas) {
  const std::string id = new_stream();
  auto& log = log_of(id);
  // Another event already stored under this device's next seq.
  auto taken = log.next_header(engine->store.device(), {model::Bytes{1}, KnownKind::Chat, "x", new_txn(), 9});
  ASSERT_TRUE(taken.ok());
  // Only the store gets this event, not the log, so the log still offers seq 2 and the seal below
  // runs into the occupied number.
  ASSERT_TRUE(engine->store.append(taken->first, model::ByteView(taken->second)).ok());
  const auto version = log.version();
  const auto clock = log.clock();
  auto r = engine->seal(id, message("x"), new_txn(), 5000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variant, CoreError::Variant::Store);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_EQ(log.version(), version);
  EXPECT_EQ(log.clock(), clock);
  // A failed seal must not use up a number: the log still hands out 2.
  auto next = log.next_header(engine->store.device(), {model::Bytes{2}, KnownKind::Chat, "x", new_txn(), 9});
  EXPECT_EQ(next->first.header().device_seq, 2u);
}

TEST_F(EngineTest, MissingPayloadsRenderTheirPlaceholders) {
  const std::string id = new_stream();
  struct Case {
    KnownKind kind;
    std::optional<std::string> text;
    bool turn_from_txn;
  };
  // Expected text and turn when only the header is there. The four kinds marked true take their
  // turn from the header's txn; a prompt gets no turn, and its text says it was held back.
  const Case cases[] = {
      {KnownKind::Thought, "(this thinking was not kept)", true},
      {KnownKind::ToolCall, std::nullopt, true},
      {KnownKind::ToolResult, std::nullopt, true},
      {KnownKind::Permission, std::nullopt, true},
      {KnownKind::Prompt, "(held back by Corvane: it looked like it held a secret)", false},
  };
  std::uint64_t at = 2000;
  for (const auto& c : cases) {
    const auto txn = new_txn();
    auto e = foreign(id, c.kind, model::Bytes{1, 2, 3}, at++, other_device(), "peer", false, txn);
    auto v = engine->render(log_of(id), e);
    EXPECT_EQ(v.text, c.text) << v.kind;
    EXPECT_EQ(v.turn_is_txn, c.turn_from_txn) << v.kind;
    EXPECT_EQ(v.turn, c.turn_from_txn ? std::optional(id::to_text(txn)) : std::nullopt) << v.kind;
    EXPECT_EQ(v.author, "peer");
  }
  auto other = foreign(id, model::Kind::from_name("future_kind"), model::Bytes{1}, at++, other_device(), "peer", false);
  EXPECT_EQ(engine->render(log_of(id), other).text, "(held back by Corvane: it looked like it held a secret)");
  EXPECT_EQ(engine->render(log_of(id), other).kind, "future_kind");
  // An empty payload has nothing to hold back, so even a prompt without stored bytes gets no
  // placeholder.
  auto empty = foreign(id, KnownKind::Prompt, model::Bytes{}, at++, other_device(), "peer", false);
  EXPECT_EQ(engine->render(log_of(id), empty).text, std::nullopt);
}

// Echoes the kind and the payload size, which shows that the engine passed the encoded payload and
// used the returned text.
class RecordingRenderer : public Renderer {
 public:
  std::optional<Rendered> render(const model::Kind& kind, model::ByteView payload) const override {
    Rendered r;
    r.text = std::string(kind.name()) + ":" + std::to_string(payload.size());
    return r;
  }
};

TEST_F(EngineTest, HeldPayloadsGoThroughTheRenderer) {
  const std::string id = new_stream();
  // No renderer is set yet, so even a held payload yields a view without text.
  EXPECT_EQ(ok(engine->seal(id, message("x"), new_txn(), 2000)).text, std::nullopt);
  engine->services.renderer = std::make_shared<RecordingRenderer>();
  auto v = ok(engine->seal(id, message("x"), new_txn(), 2000));
  EXPECT_EQ(v.text, "agent_message:" + std::to_string(model::event::encode_payload(message("x")).size()));
}

model::TurnStart start(std::string turn) {
  model::TurnStart t;
  t.turn_id = std::move(turn);
  t.agent = "a";
  return t;
}

// Skips ends that do not decode, but needs the payload of each turn end to be held, since it is
// dereferenced directly.
std::vector<model::TurnEnd> ends_of(const log::Stream& s) {
  std::vector<model::TurnEnd> out;
  for (const auto& e : s.of_kind(KnownKind::TurnEnd)) {
    auto end = model::event::decode_payload<model::TurnEnd>(*s.payload(e.header().payload_hash));
    if (end.ok()) out.push_back(std::move(end).value());
  }
  return out;
}

TEST_F(EngineTest, RecoveryClosesOnlyThisDevicesOpenTurnsOnce) {
  const std::string a = new_stream("a");
  const std::string b = new_stream("b");
  const auto txn = new_txn();
  ok(engine->seal(a, start("done"), new_txn(), 2000));
  model::TurnEnd done;
  done.turn_id = "done";
  ok(engine->seal(a, done, new_txn(), 2001));
  ok(engine->seal(a, start("open"), txn, 2002));
  ok(engine->seal(b, start("b-open"), new_txn(), 2003));
  // A followed stream's turn still running on its author's computer.
  foreign_record(b, start("remote"), 2004);
  // An undecodable start is never closed; an undecodable end does not count.
  foreign(a, KnownKind::TurnStart, model::Bytes{0xff}, 2005, engine->store.device());
  // The broken end that follows names no turn, so this one still counts as open.
  ok(engine->seal(b, start("bad-end"), new_txn(), 2006));
  foreign(b, KnownKind::TurnEnd, model::Bytes{0xff}, 2007, engine->store.device());

  reopen();
  // Three are open on this device: "open" in a, "b-open" and "bad-end" in b. The remote start, the
  // undecodable start and the finished turn add nothing.
  EXPECT_EQ(ok(engine->recover_interrupted(3000)), 3u);
  auto a_ends = ends_of(log_of(a));
  ASSERT_EQ(a_ends.size(), 2u);
  EXPECT_EQ(a_ends[1].turn_id, "open");
  EXPECT_EQ(a_ends[1].error, std::string(kInterruptedError));
  // The closing event carries the txn of the start it closes, not a new one.
  EXPECT_EQ(log_of(a).last()->header().txn, txn);
  std::vector<std::string> b_closed;
  for (const auto& e : ends_of(log_of(b))) b_closed.push_back(e.turn_id);
  EXPECT_EQ(b_closed, (std::vector<std::string>{"b-open", "bad-end"}));

  reopen();
  // The ends written by the first recovery were stored, so a second run closes nothing.
  EXPECT_EQ(ok(engine->recover_interrupted(4000)), 0u);
}

TEST_F(EngineTest, RecoveryClosesStreamsInIdOrderWithRaisedCounters) {
  const std::string first = new_stream("1");
  const std::string second = new_stream("2");
  ok(engine->seal(second, start("s2"), new_txn(), 2000));
  ok(engine->seal(first, start("s1a"), new_txn(), 2000));
  ok(engine->seal(first, start("s1b"), new_txn(), 2001));
  EXPECT_EQ(ok(engine->recover_interrupted(1500)), 3u);
  // Earlier than the streams' clocks: each end sorts after what was there.
  const auto& log = log_of(first);
  // s1b left the clock at 2001 with counter 0. Recovery at 1500 lies behind that, so the two ends
  // get 2001 with counters 1 and 2.
  EXPECT_EQ(log.last()->header().hlc, (model::Hlc{2001, 2}));
  std::vector<std::string> closed;
  for (const auto& e : ends_of(log)) closed.push_back(e.turn_id);
  EXPECT_EQ(closed, (std::vector<std::string>{"s1a", "s1b"}));
}

// A prompt answered for, then a stop somewhere in its turn's first writes:
// the next start records what the turn had not, once and in order, and
// closes it; a turn that had its end gets nothing more.
TEST_F(EngineTest, RecoveryCompletesWhatAStopLeftOfATakenPrompt) {
  // The order matters: each value includes the writes of those before it, and the >= checks below
  // rely on that. Ended therefore means a start, a prompt, one attachment and the end.
  enum Left { Nothing, Start, StartAndPrompt, OneAttachment, Ended };
  struct Case {
    const char* name;
    Left left;
  };
  const Case cases[] = {{"nothing", Nothing},
                        {"its start", Start},
                        {"its start and prompt", StartAndPrompt},
                        {"one of two attachments", OneAttachment},
                        {"its end", Ended}};
  std::uint64_t at = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = new_stream(c.name);
    const auto txn = new_txn();
    // The turn id is the txn's text, so the setting and the events sealed below name the same
    // turn.
    const std::string turn = id::to_text(txn);
    TakenPrompt taken{turn, "remember the milk", {{"a.txt", "text/plain", "YQ=="}, {"b.txt", "", "Yg=="}},
                      "tool-agent", "1", "s-1"};
    model::Prompt said;
    said.turn_id = turn;
    said.text = taken.text;
    said.attachments = {"a.txt", "b.txt"};
    if (c.left >= Start) ok(engine->seal(id, start(turn), txn, at++));
    if (c.left >= StartAndPrompt) ok(engine->seal(id, said, txn, at++));
    if (c.left >= OneAttachment) ok(engine->seal(id, model::Attachment{turn, "a.txt", "text/plain", {'a'}}, txn, at++));
    if (c.left == Ended) {
      model::TurnEnd end;
      end.turn_id = turn;
      end.error = "database or disk is full";
      ok(engine->seal(id, end, txn, at++));
    }
    // Written straight to the store in each case, even Ended, as if the stop came before the
    // setting was cleared.
    ASSERT_TRUE(engine->store.meta_set(taken_prompt_key(id), taken.to_text()).ok());

    reopen();
    ok(engine->recover_interrupted(at++));
    std::vector<std::string> kinds;
    const auto& log = log_of(id);
    for (const auto* e : log.ordered()) {
      if (e->header().txn == txn) kinds.push_back(std::string(e->header().kind.name()));
    }
    const std::vector<std::string> whole{"turn_start", "prompt", "attachment", "attachment", "turn_end"};
    // Here b.txt stays missing, because nothing is added to a turn that already has its end.
    const std::vector<std::string> ended{"turn_start", "prompt", "attachment", "turn_end"};
    EXPECT_EQ(kinds, c.left == Ended ? ended : whole);
    std::vector<model::Prompt> prompts;
    std::vector<model::Attachment> files;
    for (const auto* e : log.ordered()) {
      const auto bytes = log.payload(e->header().payload_hash);
      if (e->header().kind == KnownKind::Prompt) prompts.push_back(model::event::decode_payload<model::Prompt>(*bytes).value());
      if (e->header().kind == KnownKind::Attachment)
        files.push_back(model::event::decode_payload<model::Attachment>(*bytes).value());
    }
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "remember the milk");
    if (c.left != Ended) {
      ASSERT_EQ(files.size(), 2u);
      // The setting keeps the content as base64 text and the type as a string; the event holds the
      // raw byte and, for an empty type, no type at all.
      EXPECT_EQ(files[1], (model::Attachment{turn, "b.txt", std::nullopt, {'b'}}));
    }
    const auto ends = ends_of(log);
    ASSERT_EQ(ends.size(), 1u);
    // An end already recorded keeps its own error; only an end that recovery writes says
    // interrupted.
    EXPECT_EQ(ends[0].error, std::string(c.left == Ended ? "database or disk is full" : kInterruptedError));
    // The setting goes in the Ended case too, so a later start does not find it again.
    EXPECT_EQ(engine->store.meta_get(taken_prompt_key(id)).value(), std::nullopt);
  }
}

// Follow-ups a stop left waiting behind a turn: the next start records
// each as a turn of its own after the turn under way, in the order they
// were sent, ended as interrupted; the setting goes, and a dropped queue
// (no setting) records nothing.
TEST_F(EngineTest, RecoveryRecordsQueuedFollowUpsAsInterruptedTurnsInOrder) {
  struct Case {
    const char* name;
    bool taken;  // a taken prompt's turn under way ahead of them
    std::vector<TakenPrompt> queued;
    std::vector<std::string> prompts;  // the stream's prompts afterwards, in order
  };
  // Queued prompts carry no turn id here, so recovery has to give each a turn.
  const TakenPrompt one{"", "one", {}, std::nullopt, std::nullopt, std::nullopt};
  const TakenPrompt two{"", "two", {{"a.txt", "text/plain", "YQ=="}}, std::nullopt, std::nullopt, std::nullopt};
  const Case cases[] = {
      {"one queued", false, {one}, {"one"}},
      {"two queued", false, {one, two}, {"one", "two"}},
      {"behind a taken prompt", true, {one, two}, {"first", "one", "two"}},
      {"dropped", false, {}, {}},
  };
  std::uint64_t at = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = new_stream(c.name);
    if (c.taken) {
      // This prompt has a setting but no sealed event, so recovery writes its whole turn ahead of
      // the queued ones.
      const auto txn = new_txn();
      TakenPrompt first{id::to_text(txn), "first", {}, "tool-agent", "1", "s-1"};
      ASSERT_TRUE(engine->store.meta_set(taken_prompt_key(id), first.to_text()).ok());
    }
    if (!c.queued.empty()) {
      ASSERT_TRUE(engine->store.meta_set(queued_prompts_key(id), queued_prompts_text(c.queued)).ok());
    }

    reopen();
    ok(engine->recover_interrupted(at++));
    const auto& log = log_of(id);
    // Each turn whole before the next begins: start, prompt, attachments, end.
    std::vector<std::string> kinds, prompts, expected_kinds;
    for (const auto* e : log.ordered()) {
      const auto& h = e->header();
      // Other kinds, such as that of the stream's own first event, are passed over so that only
      // the turns are compared.
      if (h.kind != KnownKind::TurnStart && h.kind != KnownKind::Prompt && h.kind != KnownKind::Attachment &&
          h.kind != KnownKind::TurnEnd)
        continue;
      kinds.push_back(std::string(h.kind.name()));
      if (h.kind == KnownKind::Prompt)
        prompts.push_back(model::event::decode_payload<model::Prompt>(*log.payload(h.payload_hash)).value().text);
    }
    for (const auto& p : c.prompts) {
      // Only "two" has a file. The case behind a taken prompt thus expects start, prompt, end
      // twice and then start, prompt, attachment, end: ten events.
      expected_kinds.insert(expected_kinds.end(), {"turn_start", "prompt"});
      if (p == "two") expected_kinds.push_back("attachment");
      expected_kinds.push_back("turn_end");
    }
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_EQ(kinds, expected_kinds);
    for (const auto& end : ends_of(log)) EXPECT_EQ(end.error, std::string(kInterruptedError));
    EXPECT_EQ(engine->store.meta_get(queued_prompts_key(id)).value(), std::nullopt);
    // A second start finds nothing more to record.
    reopen();
    ok(engine->recover_interrupted(at++));
    // One end per prompt, as after the first start: a queue recorded twice would double the count.
    EXPECT_EQ(ends_of(log_of(id)).size(), c.prompts.size());
  }
}

}  // namespace
}  // namespace cv::core::testing
