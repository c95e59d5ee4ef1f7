// The comment commands over a real store: the CommentView records with every
// key in order, oldest first, the refusals the page shows, and which of the
// commands tell the stream's other views.
#include <memory>

#include <gtest/gtest.h>

#include "commands/comments.h"
#include "cv/log/id.h"
#include "support/command_rig.h"

namespace cv::desktop {
namespace {

TEST(CommentCommands, ListCommentsWritesTheStreamsCommentsOldestFirst) {
  CommandRig rig(register_comment_commands);
  ASSERT_TRUE(rig.hold);
  auto call = [&](Json args) { return rig.call("list_comments", std::move(args)); };

  auto& engine = *rig.hold->engine;
  const std::string s = engine.insert_stream("t", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
  Reply empty = call(Json{{"stream", s}});
  EXPECT_EQ(empty.kind, Reply::Kind::Json);
  EXPECT_EQ(empty.body, "[]");

  auto seal = [&](const model::Comment& c, std::uint64_t ms) {
    ASSERT_TRUE(engine.seal(s, c, id::new_txn(), ms));
  };
  const model::CommentAnchor anchor{"a.cc", "old", 4294967295u, "x = 1;", std::nullopt, "s1", std::nullopt};
  // The reply's id sorts before its root's: the list goes by time.
  seal({"z1", "add", "why?", anchor, std::nullopt, false, std::nullopt}, 10);
  seal({"a1", "add", "answer", anchor, "z1", true, "sam"}, 20);
  seal({"z1", "edit", "why so?", std::nullopt, std::nullopt, false, std::nullopt}, 30);
  seal({"a1", "resolve", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt}, 40);

  Reply listed = call(Json{{"stream", s}});
  ASSERT_EQ(listed.kind, Reply::Kind::Json) << listed.body;
  const std::string anchor_json =
      R"({"path":"a.cc","side":"old","line":4294967295,"lineText":"x = 1;","turn":null,"fromSnapshot":"s1","toSnapshot":null})";
  const std::string me = Json(engine.author).dump();
  EXPECT_EQ(listed.body,
            R"([{"id":"z1","author":)" + me + R"(,"body":"why so?","anchor":)" + anchor_json +
                R"(,"createdMs":10,"edited":true,"resolvedBy":)" + me +
                R"(,"parent":null,"agent":false,"askedBy":null},)"
                R"({"id":"a1","author":)" + me + R"(,"body":"answer","anchor":)" + anchor_json +
                R"(,"createdMs":20,"edited":false,"resolvedBy":)" + me +
                R"(,"parent":"z1","agent":true,"askedBy":"sam"}])");
  EXPECT_TRUE(rig.emitted().empty()) << "listing emits nothing";

  Reply unknown = call(Json{{"stream", "nope"}});
  EXPECT_EQ(unknown.kind, Reply::Kind::Error);
  EXPECT_EQ(unknown.body, "unknown stream nope");
  Reply missing = call(Json::object());
  EXPECT_EQ(missing.kind, Reply::Kind::Error);
  EXPECT_TRUE(missing.body.starts_with("invalid args `stream` for command `list_comments`: ")) << missing.body;
}

// The stream is the first key each command reads, so a call that lacks it
// names it whatever else it lacks; and each change says that the stream
// changed, for the program's other pages, while a listing says nothing.
TEST(CommentCommands, TheStreamIsReadFirstAndEachChangeIsAnnounced) {
  CommandRig rig(register_comment_commands);
  ASSERT_TRUE(rig.hold);
  for (const char* name : {"list_comments", "add_comment", "edit_comment", "delete_comment", "reply_comment",
                           "resolve_comment"}) {
    Reply missing = rig.call(name, Json::object());
    EXPECT_EQ(missing.kind, Reply::Kind::Error) << name;
    EXPECT_TRUE(missing.body.starts_with(std::string("invalid args `stream` for command `") + name + "`: "))
        << missing.body;
  }

  const std::string s = rig.hold->engine->insert_stream("t", std::nullopt, std::nullopt, std::nullopt, 1).value().id;
  const Json anchor = Json::parse(R"({"path":"a.cc","side":"new","line":3,"lineText":"x"})");
  auto ok = [&](const char* name, Json args) {
    Reply r = rig.call(name, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Json) << name << ": " << r.body;
    return Json::parse(r.body);
  };
  auto changed = [&] {
    int n = 0;
    for (const auto& [event, payload] : rig.emitted()) {
      if (event != "stream-changed") continue;
      EXPECT_EQ(payload, (Json{{"stream", s}}));
      ++n;
    }
    return n;
  };
  const std::string id = ok("add_comment", {{"stream", s}, {"anchor", anchor}, {"body", " why? "}})["id"];
  EXPECT_EQ(changed(), 1);
  ok("edit_comment", {{"stream", s}, {"id", id}, {"body", "why so?"}});
  EXPECT_EQ(changed(), 1);
  ok("list_comments", {{"stream", s}});
  EXPECT_EQ(changed(), 0);
  ok("reply_comment", {{"stream", s}, {"parent", id}, {"body", "because"}});
  EXPECT_EQ(changed(), 1);
  ok("resolve_comment", {{"stream", s}, {"id", id}, {"resolved", true}});
  EXPECT_EQ(changed(), 1);
  EXPECT_EQ(ok("delete_comment", {{"stream", s}, {"id", id}}), Json(nullptr));
  EXPECT_EQ(changed(), 1);
}

}  // namespace
}  // namespace cv::desktop
