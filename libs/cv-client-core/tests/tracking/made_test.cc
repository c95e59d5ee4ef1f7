// What the user's streams made in a folder, over a real store: the events
// that count and those that do not, tool paths made relative to the folder,
// folders compared as paths, streams of somebody else, a stream that moves
// to another folder, and a repeated question over a grown stream.
#include "cv/core/tracking/made.h"

#include <gtest/gtest.h>

#include "../engine/engine_fixture.h"
#include "cv/model/payload.h"
#include "cv/model/records.h"

namespace cv::core::made {
namespace {

namespace mk = model;
using testing::new_txn;

// Two layers are tested: touched_path, which judges a single event by its kind and payload, and
// stream_made, which gathers such paths over the streams of a folder. The first gets records built
// by the small helpers here and encoded by hand, with no engine or files. The second runs on a
// real engine, where streams are inserted, given events and moved, and the same question is asked
// between the steps. The folders are mere text and need not exist.
mk::ToolResult tool(std::string name, std::optional<std::string> input, std::vector<std::string> diffs = {},
                    std::string status = "completed") {
  mk::ToolResult r;
  r.turn_id = "t";
  r.call_id = "c";
  r.status = std::move(status);
  r.tool_name = std::move(name);
  r.input = std::move(input);
  for (auto& d : diffs) r.diffs.push_back({std::move(d), std::nullopt, "x"});
  return r;
}

mk::FileChange change(std::string path, std::string source) {
  mk::FileChange c;
  c.path = std::move(path);
  c.op = "M";
  c.source = std::move(source);
  return c;
}

// touched_path adds to the set it is given, so each case starts with an empty one and shows the
// effect of a single event.
PathSet touched(const mk::Kind& kind, const mk::Bytes& payload) {
  PathSet paths;
  touched_path(paths, kind, payload, "/work/repo");
  return paths;
}

TEST(TouchedPath, EventsThatCountAndThoseThatDoNot) {
  auto enc = [](const auto& r) { return mk::event::encode_payload(r); };
  struct Case {
    const char* what;
    mk::Kind kind;
    mk::Bytes payload;
    PathSet want;
  };
  mk::HumanEdit edit{"s1", "s2", {"a.txt", "dir/b.txt"}};
  // Absolute but inside /work/repo, so it is expected as "src/a.txt".
  const std::string abs_input = R"({"file_path":"/work/repo/src/a.txt"})";
  // A prefixed name such as "mcp__files__Write" still counts as an editing call, but "Writer" does
  // not: its input is ignored while its diff d.txt counts. A failed call loses both. In the case
  // with three keys, file_path is a number and is passed over, so path is used and "./a/./b"
  // becomes "a/b". Broken JSON costs the input but not the diffs, and undecodable bytes add
  // nothing.
  std::vector<Case> cases = {
      {"agent change", mk::KnownKind::FileChange, enc(change("src/x.txt", "agent")), {"src/x.txt"}},
      {"human change", mk::KnownKind::FileChange, enc(change("src/x.txt", "human")), {}},
      {"process change", mk::KnownKind::FileChange, enc(change("src/x.txt", "process")), {}},
      {"human edit", mk::KnownKind::HumanEdit, enc(edit), {"a.txt", "dir/b.txt"}},
      {"editing call, absolute input", mk::KnownKind::ToolResult, enc(tool("mcp__files__Write", abs_input)),
       {"src/a.txt"}},
      {"not an editing call", mk::KnownKind::ToolResult, enc(tool("Writer", abs_input, {"d.txt"})), {"d.txt"}},
      {"failed call", mk::KnownKind::ToolResult,
       enc(tool("Edit", abs_input, {"d.txt"}, "failed")), {}},
      {"input keys in order, text only", mk::KnownKind::ToolResult,
       enc(tool("Edit", R"({"file_path":3,"path":"./a/./b","notebook_path":{"x":1}})")), {"a/b"}},
      {"climbing, outside and the folder itself", mk::KnownKind::ToolResult,
       enc(tool("Edit", R"({"file_path":"../x","path":"/work/other/y","notebook_path":"/work/repo/"})")), {}},
      {"input that is no JSON", mk::KnownKind::ToolResult, enc(tool("Edit", "{not json", {"d.txt"})), {"d.txt"}},
      {"undecodable payload", mk::KnownKind::FileChange, mk::Bytes{0xff, 0x00}, {}},
      {"another kind", mk::KnownKind::Chat, enc(change("src/x.txt", "agent")), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(touched(c.kind, c.payload), c.want) << c.what;
}

TEST(SameFolder, ComparesComponents) {
  // Both kinds of slash, doubled slashes, a final "." and the case of the drive letter make no
  // difference.
  EXPECT_TRUE(same_folder("C:\\work\\repo\\", "c:/work//repo/."));
  EXPECT_TRUE(same_folder("/work/./repo", "/work/repo/"));
  // Apart from the drive letter, case counts.
  EXPECT_FALSE(same_folder("/work/Repo", "/work/repo"));
  EXPECT_FALSE(same_folder("/work/repo/sub", "/work/repo"));
}

class StreamMade : public testing::EngineTest {
 protected:
  std::string stream_in(const std::string& repo) {
    return testing::ok(engine->insert_stream("work", repo, std::nullopt, std::nullopt, 1000)).id;
  }
  template <class R>
  void seal(const std::string& stream, const R& record) {
    // The time steps on with each event, so a later seal or meta is also the newer one.
    testing::ok(engine->seal(stream, record, new_txn(), ++now_));
  }
  // A move is a new meta event. The events sealed before it stay in the log as they were.
  void move_to(const std::string& stream, const std::string& repo) {
    mk::StreamMeta meta;
    meta.title = "work";
    meta.repo = repo;
    testing::ok(engine->set_meta(stream, meta, new_txn(), ++now_));
  }
  std::uint64_t now_ = 2000;
};

TEST_F(StreamMade, OwnStreamsOfTheFolderCountOnce) {
  std::string a = stream_in("/work/repo");
  // Same folder as a's, written with a final slash, so both streams must be found.
  std::string b = stream_in("/work/repo/");
  std::string elsewhere = stream_in("/work/other");
  seal(a, change("x.txt", "agent"));
  // The same path from a second stream; the set holds it once.
  seal(b, change("x.txt", "agent"));
  seal(b, change("y.txt", "agent"));
  seal(elsewhere, change("z.txt", "agent"));
  // Somebody else's stream of the same folder.
  log::Stream theirs_log(mk::StreamId::from_bytes(id::new_v7()));
  // The text id is read before the log is moved into the engine's map.
  const std::string theirs = id::to_text(theirs_log.id());
  engine->streams.emplace(theirs_log.id(), std::move(theirs_log));
  // The meta names the very folder asked about, so the missing w.txt shows that whose stream it is
  // decides, not where it works.
  foreign_record(theirs, mk::StreamMeta{.title = "theirs", .repo = "/work/repo"}, 1500);
  foreign_record(theirs, change("w.txt", "agent"), 1501);
  EXPECT_EQ(stream_made(*engine, "/work/repo"), (PathSet{"x.txt", "y.txt"}));
}

TEST_F(StreamMade, FollowsNewEventsAndAMoveToAnotherFolder) {
  std::string s = stream_in("/work/repo");
  seal(s, change("one.txt", "agent"));
  // Asked early on purpose: a result kept from here must not hide two.txt below.
  EXPECT_EQ(stream_made(*engine, "/work/repo"), PathSet{"one.txt"});
  seal(s, change("two.txt", "agent"));
  EXPECT_EQ(stream_made(*engine, "/work/repo"), (PathSet{"one.txt", "two.txt"}));
  // Asked again with no new event, the answer must stay the same.
  EXPECT_EQ(stream_made(*engine, "/work/repo"), (PathSet{"one.txt", "two.txt"}));

  move_to(s, "/work/next");
  EXPECT_EQ(stream_made(*engine, "/work/repo"), PathSet{});
  // Files made before the move count for the new folder as well, because the paths are relative
  // and the stream as a whole belongs to the folder its newest meta names.
  EXPECT_EQ(stream_made(*engine, "/work/next"), (PathSet{"one.txt", "two.txt"}));

  // The newest meta decides, also when it names no folder at all.
  mk::StreamMeta no_repo;
  no_repo.title = "work";
  testing::ok(engine->set_meta(s, no_repo, new_txn(), ++now_));
  // Without a folder the stream belongs nowhere. It does not fall back to the one named by an
  // older meta.
  EXPECT_EQ(stream_made(*engine, "/work/next"), PathSet{});
}

}  // namespace
}  // namespace cv::core::made
