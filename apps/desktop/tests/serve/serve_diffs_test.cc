// Seeing what changed through the real program: a scripted write turn's
// diff by stream and by turn (the same on a second call, the user's index
// untouched), the file views over its blobs (text, byte frames, hunks), the
// editor saving a file and refusing a stale one or a folder it does not
// know, where else a name is used, a checkout's uncommitted changes in an unborn repository, and the
// history paged with the stream behind a commit.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;

// Reads the whole file in binary mode, so line ends are compared exactly as they are on disk. A
// file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives a test a program and a repository but no stream yet. Tests that need commits or edits in
// place before the stream starts make them first and then call write_turn or start a stream
// themselves.
class ServeDiffs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.ok()) << served_.program.stderr_text();
    repo_ = tmp_.path() / "repo";
    // fs::canonical needs an existing path, so the repository is made first. The tests then use
    // this one resolved spelling for the checkout.
    repo_ = fs::canonical(cv::desktop::testing_git::make_repo(repo_));
  }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }

  // A stream on the checkout whose one turn wrote notes.txt.
  std::pair<std::string, std::string> write_turn() {
    json started = call("start_stream_in_folder", {{"path", repo_.string()}, {"title", "Notes"}});
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    std::string id = started["ok"]["stream"]["id"];
    // The prompt carries a backslash and an n, not a line break; the scripted agent turns them
    // into one. The file becomes "first\nnote", 10 bytes with no final newline, and the sizes and
    // hunks checked below rest on that.
    EXPECT_EQ(call("prompt_agent", {{"stream", id}, {"prompt", "write notes.txt first\\nnote"}})["ok"], nullptr);
    // Waiting for the end of the turn means that diffs asked for by the caller find the file
    // written and have a turn id to name.
    json finished = served_.calls->event("turn-finished", id);
    EXPECT_TRUE(finished.is_object());
    return {id, finished.value("turn", std::string())};
  }

  // The raw answer of file_bytes: the bytes reply's frame after its id.
  std::string bytes_call(const json& args) {
    // The counter gives each raw call an id of its own, starting at 900001, so a late reply to one
    // call is not taken for the answer to the next.
    const std::int64_t id = 900000 + ++bytes_calls_;
    served_.page->send_text(json{{"id", id}, {"cmd", "file_bytes"}, {"args", args}}.dump());
    // A bytes reply opens with the call's id as eight bytes, lowest first: 900001 is 0xDBBA1, so
    // the frame starts with A1 BB 0D and five zero bytes.
    std::string head(8, '\0');
    for (int i = 0; i < 8; ++i) head[static_cast<std::size_t>(i)] = static_cast<char>((id >> (8 * i)) & 0xFF);
    // Reads messages until one answers this id. Whatever else arrives meanwhile, events included,
    // is dropped, so a test must not wait later for an event that could come during this call.
    for (;;) {
      auto m = served_.page->next();
      if (!m) return "closed";
      // The binary frame is tried before JSON, since file bytes need not parse. A refusal comes as
      // a JSON object with the same id and is returned with "err:" in front, which keeps it apart
      // from file content.
      if (m->size() >= 8 && m->compare(0, 8, head) == 0) return m->substr(8);
      // With exceptions turned off, a message that is not JSON gives a discarded value, fails
      // is_object and is passed over.
      json j = json::parse(*m, nullptr, false);
      if (j.is_object() && j.contains("id") && j["id"] == id) return "err:" + j.value("err", std::string());
    }
  }

  // Declared before served_, whose data folder lies inside it, so the folder is there first and
  // outlives the program.
  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
  fs::path repo_;
  int bytes_calls_ = 0;
};

TEST_F(ServeDiffs, AWriteTurnIsShownByStreamAndByTurnAndItsFilesRead) {
  auto [id, turn] = write_turn();
  ASSERT_FALSE(turn.empty());

  json by_stream = call("stream_diff", {{"stream", id}});
  ASSERT_TRUE(by_stream.contains("ok")) << by_stream.dump();
  // A reference into by_stream, which therefore has to stay alive and unchanged for the rest of
  // the test.
  const json& files = by_stream["ok"]["files"];
  ASSERT_EQ(files.size(), 1u) << by_stream.dump();
  EXPECT_EQ(files[0]["path"], "notes.txt");
  EXPECT_EQ(files[0]["op"], "A");
  EXPECT_EQ(files[0]["source"], "agent");
  // The second line counts although no newline ends it. The file is new, so there is no old blob
  // to name.
  EXPECT_EQ(files[0]["additions"], 2);
  EXPECT_EQ(files[0]["oldBlob"], nullptr);

  json by_turn = call("stream_diff", {{"stream", id}, {"turn", turn}});
  ASSERT_TRUE(by_turn.contains("ok")) << by_turn.dump();
  // The stream has had one turn, so its whole diff and that turn's diff list the same files.
  EXPECT_EQ(by_turn["ok"]["files"], files);
  EXPECT_EQ(call("stream_diff", {{"stream", id}, {"turn", turn}})["ok"], by_turn["ok"]);
  // "branch" wins over a turn; a word the command does not know falls
  // through to it.
  EXPECT_EQ(call("stream_diff", {{"stream", id}, {"scope", "Turn"}, {"turn", turn}})["ok"], by_turn["ok"]);
  EXPECT_EQ(call("stream_diff", {{"stream", id}, {"turn", "nope"}})["err"],
            "no changes to show: turn nope has no recorded snapshots");
  EXPECT_EQ(call("stream_diff", {{"stream", id}, {"scope", "since-review"}})["err"],
            "no changes to show: the branch has no commits of its own yet");
  EXPECT_EQ(call("stream_diff", {{"stream", "nope"}})["err"], "unknown stream nope");
  // notes.txt is untracked, yet it showed up in the diffs; the empty list proves that it was not
  // staged in the user's own index to get there.
  EXPECT_EQ(git(repo_, {"diff", "--cached", "--name-only"}), "");

  // The new version by blob: its text, its bytes with the size in front.
  const std::string blob = files[0]["newBlob"];
  EXPECT_EQ(call("file_text", {{"stream", id}, {"blob", blob}})["ok"], "first\nnote");
  EXPECT_EQ(call("file_text", {{"blob", blob}})["err"], "there is no checkout to read the file from");
  // The id is trimmed before it is checked, so the refusal names xyz without its spaces. Forty a's
  // below pass as an id and fail later, when the object is looked up.
  EXPECT_EQ(call("file_text", {{"stream", id}, {"blob", " xyz "}})["err"], "xyz is not a git object id");
  EXPECT_EQ(call("file_text", {{"stream", id}, {"blob", std::string(40, 'a')}})["err"],
            "this version of the file is not in this checkout; fetch to see it");
  // Offset 6 skips "first\n", and the length of 100 is cut at the end of the file. The frame holds
  // 8 bytes of size and the 4 bytes of "note", 12 in all.
  std::string frame = bytes_call({{"stream", id}, {"blob", blob}, {"offset", 6}, {"length", 100}});
  ASSERT_EQ(frame.size(), 12u) << frame;
  // The size in front is that of the whole file, 10, and not of the part returned. The explicit
  // length of 8 keeps the zero bytes in the literal.
  EXPECT_EQ(frame.substr(0, 8), std::string("\x0a\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(frame.substr(8), "note");
  // An offset right at the end is no error: the reply is the size with nothing after it.
  EXPECT_EQ(bytes_call({{"stream", id}, {"blob", blob}, {"offset", 10}, {"length", 5}}).size(), 8u);
  // A length of 0 asks for the hunk headers without lines. With no old blob given, the header
  // shows 0 old lines against 2 new ones, and the flag stays false until a call reaches the end of
  // the lines, as the next one does.
  json hunks = call("file_hunks", {{"stream", id}, {"new", blob}, {"fromLine", 0}, {"length", 0}});
  ASSERT_TRUE(hunks.contains("ok")) << hunks.dump();
  EXPECT_EQ(hunks["ok"], json::array({"@@ -0,0 +1,2 @@\n", false}));
  EXPECT_EQ(call("file_hunks", {{"stream", id}, {"new", blob}, {"fromLine", 1}, {"length", 524288}})["ok"],
            json::array({"+first\n+note\n\\ No newline at end of file\n", true}));
}

TEST_F(ServeDiffs, TheEditorSavesKnownCheckoutsOnlyAndRefusesStaleVersions) {
  // Opening the folder makes it a checkout the program knows; the reads and saves below are
  // accepted on the strength of that.
  call("open_workspace", {{"path", repo_.string()}});
  json opened = call("disk_file", {{"workspace", repo_.string()}, {"path", "README"}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  EXPECT_EQ(opened["ok"]["text"], "hello\n");
  json write = {{"path", "README"}, {"text", "hello there\n"}, {"version", opened["ok"]["version"]}};
  json saved = call("save_edits", {{"workspace", repo_.string()}, {"writes", json::array({write})}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(saved["ok"][0]["text"], "hello there\n");
  EXPECT_EQ(read_file(repo_ / "README"), "hello there\n");
  // The same write again still carries the version from before the first save. It is refused as
  // stale even though the text on disk already equals the text it brings.
  EXPECT_EQ(call("save_edits", {{"workspace", repo_.string()}, {"writes", json::array({write})}})["err"],
            "README changed on disk since it was opened");
  EXPECT_EQ(call("disk_file", {{"workspace", "/"}, {"path", "etc/passwd"}})["err"],
            "/ is not a checkout Corvane knows; open it first");
  json anywhere = {{"path", "x.txt"}, {"text", "x"}, {"version", ""}};
  // The folder that contains a known checkout is not itself known, so the save is refused and no
  // file appears.
  EXPECT_EQ(call("save_edits", {{"workspace", tmp_.path().string()}, {"writes", json::array({anywhere})}})["err"],
            tmp_.path().string() + " is not a checkout Corvane knows; open it first");
  EXPECT_FALSE(fs::exists(tmp_.path() / "x.txt"));
}

// Where else a name is used, asked for the folder of a known checkout or of
// a stream's checkout here, and the refusals of the folder's choice; a git
// that fails is the answer, not an empty list.
TEST_F(ServeDiffs, UsesOutsideAnswersForAKnownCheckoutAndRefusesEveryOtherFolder) {
  call("open_workspace", {{"path", repo_.string()}});
  std::ofstream(repo_ / "a.txt") << "total\ntotal\n";
  std::ofstream(repo_ / "b.txt") << "total\n";
  git(repo_, {"add", "a.txt", "b.txt"});
  git(repo_, {"commit", "-q", "-m", "uses"});
  json started = call("start_stream_in_folder", {{"path", repo_.string()}, {"title", "Uses"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const std::string stream = started["ok"]["stream"]["id"];
  // A stream created this way has no folder, which gives the table a stream that exists but has
  // nothing to search.
  json bare = call("create_stream", {{"title", "No checkout"}});
  ASSERT_TRUE(bare.contains("ok")) << bare.dump();
  const std::string no_checkout = bare["ok"]["id"];
  // Uses are counted per file: "total" stands twice in a.txt and once in b.txt.
  const json listed = json::array({{{"path", "a.txt"}, {"count", 2}}, {{"path", "b.txt"}, {"count", 1}}});
  struct Case {
    json args;
    json answer;  // the "ok" value, or the "err" text
    bool ok;
  } cases[] = {
      {{{"workspace", repo_.string()}, {"name", "total"}, {"except", json::array()}}, listed, true},
      {{{"stream", stream}, {"name", "total"}, {"except", {"a.txt"}}}, json::array({listed[1]}), true},
      {{{"workspace", repo_.string()}, {"stream", "ignored"}, {"name", ""}, {"except", json::array()}}, json::array(), true},
      {{{"name", "total"}, {"except", json::array()}}, "there is no checkout to edit the file in", false},
      {{{"stream", "nope"}, {"name", "total"}, {"except", json::array()}}, "unknown stream nope", false},
      {{{"stream", no_checkout}, {"name", "total"}, {"except", json::array()}},
       "the stream has no checkout on this computer", false},
      {{{"workspace", tmp_.path().string()}, {"name", "total"}, {"except", json::array()}},
       tmp_.path().string() + " is not a checkout Corvane knows; open it first", false},
  };
  // Leaving out a.txt leaves b.txt with its single use. A workspace wins over a stream, so the row
  // naming the stream "ignored" is not refused, and an empty name finds nothing without being an
  // error.
  for (const auto& c : cases) {
    json got = call("uses_outside", c.args);
    // A missing member reads as null, which equals none of the expected answers, so a reply of the
    // wrong kind fails here too.
    EXPECT_EQ(got.value(c.ok ? "ok" : "err", json()), c.answer) << c.args.dump() << " -> " << got.dump();
  }
  // Leaving the name out is refused while the arguments are read, unlike the empty name above.
  // Just the start of the message is compared, so the parser's own wording may vary.
  json unnamed = call("uses_outside", {{"workspace", repo_.string()}, {"except", json::array()}});
  EXPECT_TRUE(unnamed.value("err", "").starts_with("invalid args `name` for command `uses_outside`: ")) << unnamed.dump();

  // A checkout whose index is damaged cannot be searched: git's error is told.
  std::ofstream(repo_ / ".git" / "index", std::ios::trunc) << "not an index at all, only some text in its place";
  // This step comes last because the damaged index would spoil any later git call in the
  // repository.
  json broken = call("uses_outside", {{"workspace", repo_.string()}, {"name", "total"}, {"except", json::array()}});
  EXPECT_NE(broken.value("err", "").find("index file corrupt"), std::string::npos) << broken.dump();
}

TEST_F(ServeDiffs, AnUnbornCheckoutIsDiffedAgainstTheEmptyTreeWithoutAnIndex) {
  fs::path fresh = tmp_.path() / "fresh";
  fs::create_directories(fresh);
  // Naming the branch keeps the test independent of the default branch in the user's git settings.
  git(fresh, {"init", "-q", "-b", "main"});
  std::ofstream(fresh / "a.txt") << "a\n";
  json diff = call("workspace_diff", {{"workspace", fresh.string()}});
  ASSERT_TRUE(diff.contains("ok")) << diff.dump();
  // Without a commit there is no HEAD to compare with, so the empty tree is the old side and the
  // untracked a.txt counts as added.
  EXPECT_EQ(diff["ok"]["from"], "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  ASSERT_EQ(diff["ok"]["files"].size(), 1u);
  EXPECT_EQ(diff["ok"]["files"][0]["path"], "a.txt");
  EXPECT_EQ(diff["ok"]["files"][0]["uncommitted"], true);
  // Git has not written an index here, and asking for the diff must not leave one behind.
  EXPECT_FALSE(fs::exists(fresh / ".git" / "index"));
}

TEST_F(ServeDiffs, TheHistoryIsPagedWithTheStreamBehindACommit) {
  // With the commit that make_repo leaves, the history holds five commits, newest first. A first
  // page of 2 leaves 3 for the second.
  for (int i = 0; i < 4; ++i) {
    std::ofstream(repo_ / "n.txt") << i;
    git(repo_, {"add", "n.txt"});
    git(repo_, {"commit", "-q", "-m", "change " + std::to_string(i)});
  }
  json first = call("history_page", {{"workspace", repo_.string()}, {"query", {{"limit", 2}}}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"]["commits"].size(), 2u);
  EXPECT_EQ(first["ok"]["commits"][0]["subject"], "change 3");
  EXPECT_EQ(first["ok"]["next"], 2);
  EXPECT_EQ(first["ok"]["offline"], false);
  // The cursor is the number of commits already shown. These last three exhaust the history, so
  // next is null, and read counts this page's 3 and not all 5.
  json rest = call("history_page", {{"workspace", repo_.string()}, {"query", {{"cursor", 2}}}});
  EXPECT_EQ(rest["ok"]["commits"].size(), 3u);
  EXPECT_EQ(rest["ok"]["next"], nullptr);
  EXPECT_EQ(rest["ok"]["read"], 3);
  // A revision that looks like an option has to be treated as a name. Passed on as an option, it
  // would have git write its output to a file called x, which the next check rules out.
  EXPECT_EQ(call("history_page", {{"workspace", repo_.string()}, {"query", {{"rev", "--output=x"}}}})["err"],
            "git: unknown revision --output=x");
  EXPECT_FALSE(fs::exists(repo_ / "x"));
}

// A line the stream carried over into a renamed file comes from the file's
// history under its former name, the commit git blame names; a file the
// stream only added, with the same line, and a line the stream changed
// bring their lines themselves.
TEST_F(ServeDiffs, ALineOfARenamedFileIsTracedUnderItsFormerName) {
  std::ofstream(repo_ / "old.txt") << "one\ntwo\nthree\nfour\nfive\nsix\n";
  git(repo_, {"add", "old.txt"});
  git(repo_, {"commit", "-q", "-m", "lines"});
  std::ofstream(repo_ / "old.txt") << "one\nTWO\nthree\nfour\nfive\nsix\n";
  git(repo_, {"commit", "-q", "-am", "two"});
  git(repo_, {"mv", "old.txt", "new.txt"});
  // One line is added to the six carried over, so the file stays similar enough for git to see a
  // rename. This edit is left uncommitted, and write_turn starts the stream on top of it.
  std::ofstream(repo_ / "new.txt") << "one\nTWO\nthree\nfour\nfive\nsix\nseven\n";
  std::ofstream(repo_ / "fresh.txt") << "one\n";
  auto [id, turn] = write_turn();
  json files = call("stream_diff", {{"stream", id}})["ok"]["files"];
  // The diff also lists fresh.txt and notes.txt, so the rename is searched for and not expected at
  // a fixed place.
  ASSERT_TRUE(std::any_of(files.begin(), files.end(), [](const json& f) {
    return f["path"] == "new.txt" && f["op"] == "R" && f["oldPath"] == "old.txt";
  })) << files.dump();

  for (auto [n, text] : std::vector<std::pair<int, std::string>>{{1, "one"}, {2, "TWO"}, {6, "six"}}) {
    const std::string blamed =
        git(repo_, {"blame", "--porcelain", "-L", std::to_string(n) + "," + std::to_string(n), "HEAD", "--", "old.txt"});
    json why = call("why_line", {{"stream", id}, {"path", "new.txt"}, {"line", n}, {"text", text}});
    ASSERT_TRUE(why.contains("ok")) << why.dump();
    ASSERT_TRUE(why["ok"]["commit"].is_object()) << text << ": " << why.dump();
    // Porcelain blame output starts with the commit's 40-digit id. Blame runs on old.txt at HEAD,
    // since new.txt has not been committed.
    EXPECT_EQ(why["ok"]["commit"]["sha"], blamed.substr(0, 40)) << text;
    EXPECT_EQ(why["ok"]["base"], "HEAD");
  }
  // "seven" was added after the rename. The "one" in fresh.txt also stands in old.txt, but
  // fresh.txt is not what that file was renamed to, so the matching text must not lead to its
  // commit.
  for (auto [path, n, text] : std::vector<std::tuple<std::string, int, std::string>>{
           {"new.txt", 7, "seven"}, {"fresh.txt", 1, "one"}, {"notes.txt", 1, "one"}}) {
    json why = call("why_line", {{"stream", id}, {"path", path}, {"line", n}, {"text", text}});
    ASSERT_TRUE(why.contains("ok")) << why.dump();
    EXPECT_EQ(why["ok"]["commit"], nullptr) << path << ": " << why.dump();
  }
}

}  // namespace
#endif
