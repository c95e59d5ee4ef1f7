#include "cv/sync/search_index.h"

#include <stdlib.h>

#include <filesystem>
#include <span>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "cv/log/stream.h"
#include "cv/model/records.h"
#include "cv/sync/search.h"

namespace cv::search {
namespace {

using model::KnownKind;
namespace ev = model::event;

model::Prompt prompt(std::string text, bool nudged = false) {
  model::Prompt p;
  p.turn_id = "t";
  p.text = std::move(text);
  p.nudged = nudged;
  return p;
}

model::CommitObserved commit(std::string relation) {
  model::CommitObserved c;
  c.sha = "abc123";
  c.subject = "Fix the parser";
  c.relation = std::move(relation);
  return c;
}

TEST(SearchPayloadText, EachKindGivesItsText) {
  model::GateResult gate;
  gate.gate = "tests";
  gate.verdict = "fail";
  gate.summary = "3 failed";
  model::Rewrite rewrite;
  rewrite.new_ = "def456";
  rewrite.subject = "Squashed";
  model::StreamOrigin origin;
  origin.from_title = "Old stream";
  origin.summary = "what happened";
  model::Comment no_body;
  no_body.comment_id = "c";
  no_body.op = "add";
  model::Comment with_body = no_body;
  with_body.body = "  looks good \n";
  model::Review review;
  model::LandIntent land;
  land.state = "on";
  model::AgentMessage message;
  message.text = "\t\u00A0 ";
  model::StreamMeta meta;
  meta.title = "Title";

  struct Case {
    const char* name;
    model::Kind kind;
    model::Bytes payload;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"prompt", KnownKind::Prompt, ev::encode_payload(prompt("hello there")), "hello there"},
      {"nudged prompt", KnownKind::Prompt, ev::encode_payload(prompt("hello", true)), std::nullopt},
      {"created commit", KnownKind::CommitObserved, ev::encode_payload(commit("created")), "abc123 Fix the parser"},
      {"inherited commit", KnownKind::CommitObserved, ev::encode_payload(commit("inherited")), std::nullopt},
      {"gate result", KnownKind::GateResult, ev::encode_payload(gate), "tests fail: 3 failed"},
      {"rewrite", KnownKind::Rewrite, ev::encode_payload(rewrite), "def456 Squashed"},
      {"stream origin", KnownKind::StreamOrigin, ev::encode_payload(origin), "Old stream\nwhat happened"},
      {"comment without body", KnownKind::Comment, ev::encode_payload(no_body), std::nullopt},
      {"comment trimmed", KnownKind::Comment, ev::encode_payload(with_body), "looks good"},
      {"review without note", KnownKind::Review, ev::encode_payload(review), std::nullopt},
      {"land intent without reason", KnownKind::LandIntent, ev::encode_payload(land), std::nullopt},
      {"white space only", KnownKind::AgentMessage, ev::encode_payload(message), std::nullopt},
      {"title", KnownKind::StreamMeta, ev::encode_payload(meta), "Title"},
      {"kind without text", KnownKind::ToolCall, ev::encode_payload(meta), std::nullopt},
      {"other kind", model::Kind::from_name("future"), ev::encode_payload(meta), std::nullopt},
      {"payload that does not decode", KnownKind::Prompt, model::Bytes{0xff, 0x00}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(payload_text(c.kind, c.payload), c.text) << c.name;
}

TEST(SearchPayloadText, CappedAtTwentyThousandCharacters) {
  std::string text;
  for (int i = 0; i < 19999; ++i) text += "é";
  text += "xyz";
  const auto capped = payload_text(KnownKind::Prompt, ev::encode_payload(prompt(text)));
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), 19999u * 2 + 1);
  EXPECT_EQ(capped->back(), 'x');
}

TEST(SearchSearchable, LabelsAndUntrimmedTexts) {
  model::StreamMeta blank;
  blank.title = "   ";
  model::Chat chat;
  chat.body = " hi ";
  model::Comment comment;
  EXPECT_EQ(searchable(KnownKind::Chat, ev::encode_payload(chat)), (Searchable{"chat", " hi "}));
  EXPECT_EQ(searchable(KnownKind::Prompt, ev::encode_payload(prompt("go"))), (Searchable{"prompt", "go"}));
  EXPECT_EQ(searchable(KnownKind::Prompt, ev::encode_payload(prompt("go", true))), std::nullopt);
  EXPECT_EQ(searchable(KnownKind::Prompt, ev::encode_payload(prompt(""))), std::nullopt);
  EXPECT_EQ(searchable(KnownKind::StreamMeta, ev::encode_payload(blank)), std::nullopt);
  EXPECT_EQ(searchable(KnownKind::Comment, ev::encode_payload(comment)), std::nullopt);
  EXPECT_EQ(searchable(KnownKind::Review, ev::encode_payload(model::Review{})), std::nullopt);
}

class TempStore {
 public:
  TempStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cv-sync-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    auto conn = store::Connection::open(dir_ + "/s.sqlite3");
    store_.emplace(std::move(*store::Store::open(std::move(conn).value())));
  }
  ~TempStore() {
    store_.reset();
    std::filesystem::remove_all(dir_);
  }
  store::Store& get() { return *store_; }

 private:
  std::string dir_;
  std::optional<store::Store> store_;
};

TEST(SearchIndexEvent, SealedEventsAreFoundByTheirWords) {
  TempStore tmp;
  store::Store& store = tmp.get();
  log::Stream stream(model::StreamId::new_v7());
  auto seal = [&](model::Kind kind, model::Bytes payload, bool with_payload = true) {
    auto sealed = stream.next_header(store.device(), {std::move(payload), std::move(kind), "me", {}, 1000});
    auto& [event, bytes] = *sealed;
    ASSERT_TRUE(append_indexed(store, event, with_payload ? std::optional<model::ByteView>(bytes) : std::nullopt).ok());
    ASSERT_TRUE(stream.append(std::move(event), std::move(bytes)).ok());
  };
  seal(KnownKind::Prompt, ev::encode_payload(prompt("Refactor the configuration loader")));
  seal(KnownKind::Prompt, ev::encode_payload(prompt("Refactor quietly", true)));
  seal(KnownKind::CommitObserved, ev::encode_payload(commit("created")));
  seal(KnownKind::CommitObserved, ev::encode_payload(commit("dropped")));
  seal(KnownKind::Prompt, ev::encode_payload(prompt("unseen words")), false);

  auto find = [&](std::string_view query) {
    auto hits = store.search(terms(query), std::nullopt, 50);
    EXPECT_TRUE(hits.ok());
    return hits.ok() ? hits->size() : 0;
  };
  EXPECT_EQ(find("refactor"), 1u);  // the nudged prompt is seen but not found
  EXPECT_EQ(find("conf LOADER"), 1u);
  EXPECT_EQ(find("parser abc123"), 1u);  // only the created commit
  EXPECT_EQ(find("unseen"), 0u);         // indexed without its payload
  EXPECT_EQ(find("!!"), 0u);
  EXPECT_EQ(store.indexed_events()->size(), 5u);

  // Indexing again, now with the payload (as the backfill writes its rows),
  // changes nothing.
  const model::Event* last = stream.last();
  const store::SearchRow again = event_text(*last, *stream.payload(last->header().payload_hash));
  ASSERT_TRUE(store.index_events(std::span(&again, 1)).ok());
  EXPECT_EQ(find("unseen"), 0u);

  const store::SearchRow row = event_text(*last, std::nullopt);
  EXPECT_EQ(row.kind, "prompt");
  EXPECT_FALSE(row.text.has_value());
  EXPECT_EQ(row.at, last->header().hlc.wall_ms);
  EXPECT_EQ(row.event, last->id());
  EXPECT_EQ(row.payload, last->header().payload_hash);
}

// The event and its index row are one commit; an index row that cannot be
// written is undone alone, leaving the event stored and unseen, and the
// backfill indexes it afterwards.
TEST(SearchIndexEvent, AFailedIndexRowNeverCostsTheEvent) {
  TempStore tmp;
  store::Store& store = tmp.get();
  ASSERT_TRUE(store.search_available());
  log::Stream stream(model::StreamId::new_v7());
  auto seal = [&](const std::string& text) {
    auto sealed = stream.next_header(store.device(), {ev::encode_payload(prompt(text)), KnownKind::Prompt, "me", {}, 1000});
    auto& [event, bytes] = *sealed;
    auto stored = append_indexed(store, event, bytes);
    EXPECT_TRUE(stored.ok());
    EXPECT_TRUE(stream.append(std::move(event), std::move(bytes)).ok());
  };
  auto find = [&](std::string_view query) {
    auto hits = store.search(terms(query), std::nullopt, 50);
    return hits.ok() ? hits->size() : 0;
  };
  seal("indexed at once");
  EXPECT_EQ(find("once"), 1u);

  sqlite3* db = store.raw_connection();
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TEMP TRIGGER broken_index BEFORE INSERT ON search_seen "
                         "BEGIN SELECT RAISE(ABORT, 'the index is broken'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  seal("written while the index fails");
  const model::Event* missed = stream.last();
  EXPECT_EQ(find("fails"), 0u);
  auto seen = store.indexed_events();
  ASSERT_TRUE(seen.ok());
  EXPECT_FALSE(seen->contains(missed->id())) << "left for the backfill";
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].size(), 2u) << "the event itself is stored";

  ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER broken_index", nullptr, nullptr, nullptr), SQLITE_OK);
  const store::SearchRow backfilled = event_text(*missed, *stream.payload(missed->header().payload_hash));
  ASSERT_TRUE(store.index_events(std::span(&backfilled, 1)).ok());
  EXPECT_EQ(find("fails"), 1u);
}

// A batch (a pulled page) is one commit; a row that cannot be written stays
// out alone, the rows beside it and every event are stored.
TEST(SearchIndexEvent, ABatchKeepsEveryEventWhenOneRowFails) {
  TempStore tmp;
  store::Store& store = tmp.get();
  ASSERT_TRUE(store.search_available());
  log::Stream stream(model::StreamId::new_v7());
  std::vector<std::pair<model::Event, model::Bytes>> sealed;
  for (const char* text : {"first words", "second words", "third words"}) {
    auto next = stream.next_header(store.device(), {ev::encode_payload(prompt(text)), KnownKind::Prompt, "me", {}, 1000});
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(stream.append(next->first, next->second).ok());
    sealed.push_back(std::move(next).value());
  }
  std::vector<store::EventToStore> batch;
  for (const auto& [event, bytes] : sealed) batch.push_back({event, model::ByteView(bytes)});
  const model::EventId missed = sealed[1].first.id();
  sqlite3* db = store.raw_connection();
  const std::string trigger = "CREATE TEMP TRIGGER broken_row BEFORE INSERT ON search_seen WHEN NEW.event = x'" +
                              missed.to_hex() + "' BEGIN SELECT RAISE(ABORT, 'the index is broken'); END";
  ASSERT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(append_all_indexed(store, batch).ok());
  auto hits = store.search(terms("words"), std::nullopt, 50);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(hits->size(), 2u);
  auto seen = store.indexed_events();
  ASSERT_TRUE(seen.ok());
  EXPECT_FALSE(seen->contains(missed)) << "left for the backfill";
  EXPECT_TRUE(seen->contains(sealed[0].first.id()));
  EXPECT_TRUE(seen->contains(sealed[2].first.id()));
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].size(), 3u);
}

}  // namespace
}  // namespace cv::search
