// The tool calls of a turn folded from the agent's reports: a call recorded
// when it starts and again when its title or input changes, an update of a
// call never seen recorded as new, and fields an update leaves out or sends
// empty keeping what was known.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>

#include "cv/core/agent/turn_handler.h"
#include "cv/log/id.h"
#include "memory_log.h"

namespace cv::core::agent::testing {
namespace {

namespace ag = cv::agent;
using Json = nlohmann::json;

// The fixed id "c1" is also the default id of Update, so an update that names no id lands on the
// call made here.
ag::ToolCall call(const std::string& title, std::optional<Json> input = std::nullopt) {
  ag::ToolCall c;
  c.tool_call_id = "c1";
  c.title = title;
  c.raw_input = std::move(input);
  return c;
}

// One row's worth of a tool call update. An unset field is one the agent left out, which differs
// from one sent empty, such as a title of "". The tables name fields with designated initializers,
// which C++ accepts only in the order declared here.
struct Update {
  std::string id = "c1";
  std::optional<std::string> title;
  std::optional<Json> input;
  std::optional<std::string> status;
  std::optional<std::string> kind;
  std::optional<std::vector<Json>> content;
};

// Each optional is copied as it is, so an unset field stays unset and an empty string, object or
// list still arrives as present. The cases about empty values depend on that difference.
ag::ToolCallUpdate update(const Update& u) {
  ag::ToolCallUpdate v;
  v.tool_call_id = u.id;
  v.title = u.title;
  v.raw_input = u.input;
  v.status = u.status;
  v.kind = u.kind;
  v.content = u.content;
  return v;
}

// Only a missing value reads as "-"; an empty string stays empty, so the expected lines can tell
// the two apart.
std::string or_dash(const std::optional<std::string>& s) { return s ? *s : "-"; }

// Each case feeds its reports in order to a new handler and compares the call and result records
// in the log, written as short strings. In the last case the second call's record has the empty
// title it was sent with but the earlier input, while the result still says "Run": an empty title
// is recorded there without replacing the known one.
TEST(ToolCallFold, UpdatesAreFoldedIntoTheCallsTheyChange) {
  using Report = std::variant<ag::ToolCall, Update>;
  // Used by the "Edit" case, where a later update sends an empty content list and the result must
  // still count 1 diff.
  const Json diff = {{"type", "diff"}, {"path", "a.txt"}, {"oldText", "a"}, {"newText", "b"}};
  struct Case {
    std::string what;
    std::vector<Report> reports;
    std::vector<std::string> sealed;  // call:title|input, result:status|title|input|kind|diffs
  } cases[] = {
      {"an update of a call not seen before is recorded as new",
       {Update{.title = "Read a.txt", .input = Json{{"path", "a.txt"}}}},
       {R"(call:Read a.txt|{"path":"a.txt"})"}},
      {"a later title is recorded",
       {call("Read"), Update{.title = "Read a.txt"}},
       {"call:Read|-", "call:Read a.txt|-"}},
      {"a later input is recorded",
       {call("Run", Json{{"cmd", "ls"}}), Update{.input = Json{{"cmd", "ls -l"}}}},
       {R"(call:Run|{"cmd":"ls"})", R"(call:Run|{"cmd":"ls -l"})"}},
      {"the same title and input again record nothing",
       {call("Run", Json{{"a", 1}}), Update{.title = "Run", .input = Json{{"a", 1}}}},
       {R"(call:Run|{"a":1})"}},
      {"an empty title or input keeps the earlier one",
       {call("Run", Json{{"cmd", "ls"}}), Update{.title = "", .input = Json::object()},
        Update{.status = "completed"}},
       {R"(call:Run|{"cmd":"ls"})", R"(result:completed|Run|{"cmd":"ls"}|-|0)"}},
      {"content and kind alone wait for the final status",
       {call("Edit"), Update{.kind = "edit", .content = std::vector<Json>{diff}},
        Update{.content = std::vector<Json>{}}, Update{.status = "failed"}},
       {"call:Edit|-", "result:failed|Edit|-|edit|1"}},
      {"a final status of a call never seen stands alone",
       {Update{.id = "c9", .status = "failed"}},
       {"result:failed|-|-|-|0"}},
      {"an unknown status is progress",
       {call("Run"), Update{.title = "Run more", .status = "waiting"}},
       {"call:Run|-", "call:Run more|-"}},
      {"a call reported again merges into its record",
       {call("Run", Json{{"cmd", "ls"}}), call(""), Update{.status = "completed"}},
       {R"(call:Run|{"cmd":"ls"})", R"(call:|{"cmd":"ls"})", R"(result:completed|Run|{"cmd":"ls"}|-|0)"}},
  };
  for (const auto& c : cases) {
    MemoryLog log;
    RecordingSink sink;
    auto session_lock = std::make_shared<NamedMutex>("session lock");
    auto session = std::make_shared<SessionInfo>();
    session->session_id = "session";
    // This test creates no files, so the folder need not exist; the one diff in the table brings
    // its old text with it.
    TurnHandler handler("s", "/nonexistent", log, sink, std::make_shared<Permissions>(), session, session_lock);
    handler.begin_turn("t1", cv::id::new_txn());
    for (const auto& r : c.reports) {
      ag::SessionUpdate u;
      if (const auto* tc = std::get_if<ag::ToolCall>(&r)) u.value = *tc;
      else u.value = update(std::get<Update>(r));
      // The session id is the one set on the session above.
      handler.on_update("session", std::move(u));
    }
    std::vector<std::string> sealed;
    // Log order is kept, so a result ahead of its call would fail the case. Events of other kinds
    // are passed over and do not affect the comparison.
    for (const auto& e : log.events()) {
      if (e.kind == model::KnownKind::ToolCall) {
        auto rec = *model::event::decode_payload<model::ToolCall>(e.payload);
        sealed.push_back("call:" + rec.title + "|" + or_dash(rec.input));
      } else if (e.kind == model::KnownKind::ToolResult) {
        auto rec = *model::event::decode_payload<model::ToolResult>(e.payload);
        sealed.push_back("result:" + rec.status + "|" + or_dash(rec.title) + "|" + or_dash(rec.input) + "|" +
                         or_dash(rec.tool_kind) + "|" + std::to_string(rec.diffs.size()));
      }
    }
    EXPECT_EQ(sealed, c.sealed) << c.what;
    // The turn ends after the log was read, so nothing recorded by ending it can enter the
    // comparison.
    handler.end_turn();
  }
}

// A diff sent without its old text gets the file's text as it was when the
// diff came, so that a rewrite of an existing file does not read as a new
// file with every line added.
TEST(ToolCallFold, ADiffWithoutOldTextCarriesTheFilesBeforeState) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the six X characters, so the string must be modifiable. The
  // canonical path has its symbolic links resolved, and the diff paths are built from it.
  std::string pattern = (fs::temp_directory_path() / "cv-before-XXXXXX").string();
  const std::string root = fs::canonical(::mkdtemp(pattern.data())).string();
  // The temporary stream closes at the end of the statement, so the text is in the file when this
  // returns. An existing file is replaced.
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(root + "/" + name) << text; };
  struct Case {
    std::string what;
    std::string file;
    std::optional<std::string> there;   // the file before the diff came
    bool written_first;                 // this turn wrote it through us before the diff came
    // The old text expected in the result's diff; unset means the diff must still have none.
    std::optional<std::string> old_text;
  } cases[] = {
      {"an existing file rewritten", "a.txt", "old line\n", false, "old line\n"},
      {"the same text written again", "same.txt", "new line\n", false, "new line\n"},
      {"a file that was not there", "new.txt", std::nullopt, false, std::nullopt},
      {"a diff that came after its write through us tells nothing", "late.txt", "old\n", true, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.there) write(c.file, *c.there);
    MemoryLog log;
    RecordingSink sink;
    auto session_lock = std::make_shared<NamedMutex>("session lock");
    auto session = std::make_shared<SessionInfo>();
    session->session_id = "session";
    TurnHandler handler("s", root, log, sink, std::make_shared<Permissions>(), session, session_lock);
    handler.begin_turn("t1", cv::id::new_txn());
    const std::string path = root + "/" + c.file;
    const Json diff = {{"type", "diff"}, {"path", path}, {"oldText", nullptr}, {"newText", "new line\n"}};
    if (c.written_first) {
      // The file now holds the new text before the diff is reported, so "old\n" can no longer be
      // read from it and must not be guessed.
      ASSERT_TRUE(handler.write_text_file({"session", path, "new line\n"})) << c.what;
    }
    ag::SessionUpdate started;
    started.value = update({.title = "Write " + c.file, .kind = "edit", .content = std::vector<Json>{diff}});
    // This report must come before the write below: the first case expects "old line\n", which is
    // gone from the file once "new line\n" replaces it.
    handler.on_update("session", std::move(started));
    write(c.file, "new line\n");
    ag::SessionUpdate done;
    // The completion brings no content, so the result's diff has to come from the first report.
    done.value = update({.status = "completed"});
    handler.on_update("session", std::move(done));
    // The outer optional tells whether a result was recorded at all, the inner one whether its
    // diff has old text. A new file thus gives a set outer value holding an unset inner one.
    std::optional<std::optional<std::string>> old_text;
    for (const auto& e : log.events())
      if (e.kind == model::KnownKind::ToolResult)
        old_text = model::event::decode_payload<model::ToolResult>(e.payload)->diffs.at(0).old_text;
    ASSERT_TRUE(old_text) << c.what;
    EXPECT_EQ(*old_text, c.old_text) << c.what;
    handler.end_turn();
  }
  fs::remove_all(root);
}

// An edit call that completed with a diff reported writing its file, though
// the agent wrote it itself: the turn counts the path as the agent's.
TEST(ToolCallFold, ACompletedEditsDiffCountsAsTheAgentsWrite) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "cv-reported-XXXXXX").string();
  const std::string root = fs::canonical(::mkdtemp(pattern.data())).string();
  struct Case {
    std::string what;
    std::string path;
    std::string status;
    // Paths relative to the root, as end_turn returns them: root + "/src/calc.py" is expected as
    // "src/calc.py".
    std::set<std::string> written;
  } cases[] = {
      {"completed", root + "/src/calc.py", "completed", {"src/calc.py"}},
      {"refused", root + "/src/calc.py", "failed", {}},
      {"outside the folder", "/elsewhere/calc.py", "completed", {}},
  };
  // No case creates calc.py or writes through the handler, so a path can be counted only from what
  // the agent reported.
  for (const auto& c : cases) {
    MemoryLog log;
    RecordingSink sink;
    auto session = std::make_shared<SessionInfo>();
    session->session_id = "session";
    TurnHandler handler("s", root, log, sink, std::make_shared<Permissions>(), session,
                        std::make_shared<NamedMutex>("session lock"));
    handler.begin_turn("t1", cv::id::new_txn());
    const Json diff = {{"type", "diff"}, {"path", c.path}, {"oldText", "a\n"}, {"newText", "a\nb\n"}};
    ag::SessionUpdate started;
    started.value = update({.title = "Edit calc.py", .kind = "edit", .content = std::vector<Json>{diff}});
    handler.on_update("session", std::move(started));
    ag::SessionUpdate done;
    // Only the status differs between the first two cases: the same diff counts when completed and
    // not when failed.
    done.value = update({.status = c.status});
    handler.on_update("session", std::move(done));
    EXPECT_EQ(handler.end_turn(), c.written) << c.what;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace cv::core::agent::testing
