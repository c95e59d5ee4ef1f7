/*
 * Drives the store's calls for projects, workspaces, meta rows and shared streams, and checks the
 * outcome twice: through the store's own reads and, where those don't show enough, by SQL on a
 * second raw connection to the same file. One fixture is aliased under three names, which only
 * splits the tests into suites. Within a test the steps build on each other, so the expected rows
 * depend on the order of the calls and on the small times and positions passed in.
 */
#include "store_fixture.h"

namespace cv::store {
namespace {

using model::KnownKind;
using testing::RawDb;
using testing::Sealer;
using testing::bytes_of;
using testing::stream_id;

// Both helpers record a failed read as a test failure and then return an empty container, so a
// caller can compare the result directly without dereferencing an error.
struct StoreFixture : testing::StoreTest {
  std::vector<StoredProject> projects() {
    auto p = store.projects();
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : std::vector<StoredProject>{};
  }
  std::set<std::string> forgotten() {
    auto f = store.forgotten();
    EXPECT_TRUE(f.ok());
    return f.ok() ? *f : std::set<std::string>{};
  }
};

using ProjectRows = StoreFixture;

TEST_F(ProjectRows, RememberKeepsRemoteAndCreatedTimeAndMovesWorkspaces) {
  ASSERT_TRUE(store.remember_workspace("p1", "One", "git@x:one", "/w/a", 100).ok());
  ASSERT_TRUE(store.remember_workspace("p1", "One renamed", std::nullopt, "/w/b", 200).ok());
  ASSERT_TRUE(store.remember_workspace("p2", "Two", std::nullopt, "/w/c", 150).ok());
  // Projects come newest first by their latest workspace use, p1 at 200 before p2 at 150, and the
  // workspaces inside a project follow the same order. The second call gave no remote, which keeps
  // the stored one, while its name replaced the old name.
  EXPECT_EQ(projects(), (std::vector<StoredProject>{
                            {"p1", "One renamed", "git@x:one", {{"/w/b", 200}, {"/w/a", 100}}},
                            {"p2", "Two", std::nullopt, {{"/w/c", 150}}},
                        }));
  RawDb db(path);
  // The listing doesn't carry the created time, so it is read by SQL. It stays at 100 from the
  // first call although the second passed 200.
  EXPECT_EQ(db.scalar("SELECT created_ms FROM projects WHERE id = 'p1'"), 100);
  // A known path named under another project moves there.
  ASSERT_TRUE(store.remember_workspace("p2", "Two", "https://two", "/w/a", 300).ok());
  // The path is held by one project at a time: /w/a leaves p1 and takes the new time 300, which
  // also lifts p2 above p1, whose latest use is 200. A remote that is given fills in the missing
  // one.
  EXPECT_EQ(projects(), (std::vector<StoredProject>{
                            {"p2", "Two", "https://two", {{"/w/a", 300}, {"/w/c", 150}}},
                            {"p1", "One renamed", "git@x:one", {{"/w/b", 200}}},
                        }));
}

TEST_F(ProjectRows, ForgettingWorkspacesAndProjectsMarksThemForgotten) {
  ASSERT_TRUE(store.remember_workspace("p1", "One", std::nullopt, "/w/a", 1).ok());
  ASSERT_TRUE(store.remember_workspace("p1", "One", std::nullopt, "/w/b", 2).ok());
  ASSERT_TRUE(store.remember_workspace("p2", "Two", std::nullopt, "/w/c", 3).ok());

  // An unknown path is a successful call whose value is false, not an error, and it marks nothing.
  EXPECT_FALSE(*store.forget_workspace("/w/none"));
  EXPECT_TRUE(forgotten().empty());
  EXPECT_TRUE(*store.forget_workspace("/w/a"));  // one of two: nothing marked
  EXPECT_TRUE(forgotten().empty());
  EXPECT_TRUE(*store.forget_workspace("/w/b"));  // the last one
  EXPECT_EQ(forgotten(), (std::set<std::string>{"p1"}));
  RawDb db(path);
  // The mark is a meta row keyed by the prefix and the project id. Comparing with a blob literal
  // checks the type too, since SQLite never treats text as equal to a blob; x'31' is the character
  // "1".
  EXPECT_EQ(db.scalar("SELECT value = x'31' FROM meta WHERE key = 'forgotten:p1'"), 1);

  ASSERT_TRUE(store.forget_project("p2").ok());
  EXPECT_EQ(forgotten(), (std::set<std::string>{"p1", "p2"}));
  EXPECT_TRUE(projects().empty());
  // The listing is empty because neither project has a workspace left, not because the project
  // rows were deleted.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM projects"), 2);  // rows stay

  // Remembering a workspace brings the project back.
  ASSERT_TRUE(store.remember_workspace("p1", "One", std::nullopt, "/w/a", 4).ok());
  EXPECT_EQ(forgotten(), (std::set<std::string>{"p2"}));
  // A doubled prefix still names the project.
  ASSERT_TRUE(store.meta_set("forgotten:forgotten:p9", "1").ok());
  // Cutting the prefix once would give "forgotten:p9", so it has to be removed as often as it
  // repeats.
  EXPECT_EQ(forgotten(), (std::set<std::string>{"p2", "p9"}));
}

// A transaction that reads before it writes, while another process holds
// the file for writing: it waits for the other to finish, as every write
// does, instead of failing at its first write.
TEST_F(ProjectRows, ForgettingWaitsOutAnotherProcessWriting) {
  ASSERT_TRUE(store.remember_workspace("p1", "One", std::nullopt, "/w/a", 1).ok());
  {
    testing::HeldForWriting other(path, std::chrono::milliseconds(300));
    // This is the only workspace of p1, so the call has to find that none remain and also write
    // the mark.
    auto forgot = store.forget_workspace("/w/a");
    ASSERT_TRUE(forgot.ok()) << forgot.error().text();
    EXPECT_TRUE(*forgot);
  }
  EXPECT_EQ(forgotten(), (std::set<std::string>{"p1"}));
}

using MetaRows = StoreFixture;

TEST_F(MetaRows, GetSetDeleteAndPrefixRanges) {
  EXPECT_EQ(*store.meta_get("missing"), std::nullopt);
  // Setting no value deletes the key, and deleting one that doesn't exist still succeeds.
  EXPECT_TRUE(store.meta_set("missing", std::nullopt).ok());
  ASSERT_TRUE(store.meta_set("hidden:a", "1").ok());
  ASSERT_TRUE(store.meta_set("hidden:b", "two").ok());
  ASSERT_TRUE(store.meta_set("hiddenx", "x").ok());
  ASSERT_TRUE(store.meta_set("hidden:b", "2").ok());
  EXPECT_EQ(*store.meta_get("hidden:b"), "2");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The range returns keys with the prefix cut off, in key order. The colon is part of the prefix,
  // so "hiddenx" stays out, and "b" shows the value of its second write.
  EXPECT_EQ(*store.meta_range("hidden:"), (Pairs{{"a", "1"}, {"b", "2"}}));
  // An empty prefix matches every key: two under "hidden:", "hiddenx" and the device id.
  EXPECT_EQ(store.meta_range("")->size(), 4u);  // with device_id
  ASSERT_TRUE(store.meta_set("hidden:a", std::nullopt).ok());
  EXPECT_EQ(*store.meta_get("hidden:a"), std::nullopt);

  // "hidden:a" is deleted by now, so the pattern below finds "hidden:b" and "hiddenx".
  RawDb db(path);
  // Keys are TEXT and values BLOBs, so LIKE matches the keys.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM meta WHERE key LIKE 'hidden%' AND typeof(key) = 'text' AND "
                      "typeof(value) = 'blob'"),
            2);
  // Ill-formed UTF-8 reads back with U+FFFD; a value of another type cannot be read.
  db.exec("INSERT INTO meta VALUES ('bad', x'61ff62'), ('typed', 'text value')");
  // The byte ff can't occur in UTF-8, so it alone is replaced, and the valid 61 and 62 around it
  // survive as "a" and "b".
  EXPECT_EQ(*store.meta_get("bad"), "a\uFFFDb");
  auto typed = store.meta_get("typed");
  ASSERT_FALSE(typed.ok());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(typed.error().text().rfind("database: ", 0), 0u);
}

using SharedStreams = StoreFixture;

TEST_F(SharedStreams, CursorOnlyMovesForward) {
  ASSERT_TRUE(store.share_stream(stream_id(1)).ok());
  ASSERT_TRUE(store.set_pulled_through(stream_id(1), 9).ok());
  // A lower position is accepted without error but leaves the 9 in place.
  ASSERT_TRUE(store.set_pulled_through(stream_id(1), 5).ok());
  ASSERT_TRUE(store.share_stream(stream_id(1)).ok());          // sharing again keeps the cursor
  ASSERT_TRUE(store.set_pulled_through(stream_id(7), 3).ok());  // not shared: left alone
  using Rows = std::vector<std::pair<model::StreamId, std::uint64_t>>;
  EXPECT_EQ(*store.shared_streams(), (Rows{{stream_id(1), 9}}));
  ASSERT_TRUE(store.set_pulled_through(stream_id(1), 12).ok());
  EXPECT_EQ(*store.shared_streams(), (Rows{{stream_id(1), 12}}));
  // A rewind starts the cursor over, from where it rises again.
  ASSERT_TRUE(store.rewind_pulled(stream_id(1)).ok());
  ASSERT_TRUE(store.rewind_pulled(stream_id(7)).ok());
  // Without the rewind this 3 would be ignored, as the cursor stood at 12.
  ASSERT_TRUE(store.set_pulled_through(stream_id(1), 3).ok());
  EXPECT_EQ(*store.shared_streams(), (Rows{{stream_id(1), 3}}));

  // One row with an id of the wrong length fails the whole read instead of being skipped.
  RawDb(path).exec("INSERT INTO shared_streams (stream) VALUES (x'0102')");
  auto bad = store.shared_streams();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "malformed stored value in shared_streams.stream");
}

TEST_F(SharedStreams, ForgetStreamRemovesItsRowsButKeepsSharedPayloads) {
  Sealer gone(stream_id(1), store.device());
  Sealer kept(stream_id(2), store.device());
  std::vector<SearchRow> rows;
  // Each call stores an event and collects the matching search row, built from the event's own
  // header so that both name the same stream, id and payload hash. The rows are indexed together
  // later.
  auto add = [&](Sealer& s, const std::string& text) {
    auto [e, p] = s.next(KnownKind::Prompt, bytes_of(text));
    ASSERT_TRUE(store.append(e, p).ok());
    rows.push_back({"prompt", text, e.header().stream, e.id(), e.header().hlc.wall_ms, e.header().payload_hash});
  };
  add(gone, "common words");
  add(gone, "only here");
  // The same text as in the first stream gives the same payload, so three events share two payload
  // rows before the forgetting.
  add(kept, "common words");
  ASSERT_TRUE(store.index_events(rows).ok());
  ASSERT_TRUE(store.share_stream(stream_id(1)).ok());
  const std::string gone_text = id::to_text(stream_id(1));
  const std::string kept_text = id::to_text(stream_id(2));
  ASSERT_TRUE(store.meta_set("hidden:" + gone_text, "1").ok());
  ASSERT_TRUE(store.meta_set("pinned:" + kept_text, "1").ok());
  ASSERT_TRUE(store.meta_set("plain-setting", "1").ok());
  // Only a key ending in ":" and the id is the stream's.
  ASSERT_TRUE(store.meta_set(gone_text, "1").ok());

  // One call has to clear the stream's events, search rows, sharing row and meta keys, plus the
  // payload "only here", which no other stream uses.
  ASSERT_TRUE(store.forget_stream(stream_id(1)).ok());
  RawDb db(path);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM events"), 1);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM payloads"), 1);  // "common words" stays for stream 2
  EXPECT_EQ(db.scalar("SELECT count(*) FROM search"), 1);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM search_seen"), 1);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM shared_streams"), 0);
  EXPECT_EQ(*store.meta_get("hidden:" + gone_text), std::nullopt);
  EXPECT_EQ(*store.meta_get("pinned:" + kept_text), "1");
  EXPECT_EQ(*store.meta_get("plain-setting"), "1");
  EXPECT_EQ(*store.meta_get(gone_text), "1");
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].id(), stream_id(2));
}

}  // namespace
}  // namespace cv::store
