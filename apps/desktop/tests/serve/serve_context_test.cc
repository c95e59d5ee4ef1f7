// What agents are told of a stream's history, through the real program and
// the scripted agent: a returning session hears of the chat posted since its
// last turn, a compressed stream's new session gets the summary, a stream is
// continued in a new one without having been compressed, turns are folded
// into a detour and unfolded, and a why-question's answer is kept.
#include <string>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

// Gives a test its own program on a temporary data folder and one stream titled "Notes" in a fresh
// repository. tmp_ is declared before served_ because served_ is built from its path; members are
// destroyed in reverse, so the program goes before its folder.
class ServeContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.ok()) << served_.program.stderr_text();
    repo_ = fs::canonical(cv::desktop::testing_git::make_repo(tmp_.path() / "repo"));
    json started = call("start_stream_in_folder", {{"path", repo_.string()}, {"title", "Notes"}});
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    stream_ = started["ok"]["stream"]["id"];
  }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }
  // What the agent said in the turn of `prompt`.
  std::string turn(const std::string& prompt, std::string* id = nullptr) {
    // The agent's words pile up per stream, so the length before the prompt marks where this
    // turn's words begin. They are read after turn-finished has arrived; reading sooner could cut
    // them short.
    const std::size_t before = served_.calls->said(stream_).size();
    json sent = call("prompt_agent", {{"stream", stream_}, {"prompt", prompt}});
    EXPECT_EQ(sent["ok"], nullptr) << sent.dump();
    json finished = served_.calls->event("turn-finished", stream_);
    EXPECT_TRUE(finished.is_object());
    if (id) *id = finished.value("turn", std::string());
    return served_.calls->said(stream_).substr(before);
  }

  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
  fs::path repo_;
  std::string stream_;
};

TEST_F(ServeContext, AReturningSessionHearsWhatHappenedAndACompressedOneTheSummary) {
  EXPECT_EQ(call("compress_stream", {{"stream", stream_}})["err"], "there is no history to summarize yet");
  std::string first;
  turn("hello", &first);
  // The scripted agent answers "recall" with the context it was handed. Nothing happened between
  // the two turns, so there is none; the chat below has to be posted after this turn to count as
  // news.
  EXPECT_EQ(turn("recall"), "context: none");
  // Indexing a mutable json for a missing key yields null, so this holds when the reply carries no
  // error.
  ASSERT_EQ(call("post_chat", {{"stream", stream_}, {"body", "mind the tabs"}})["err"], nullptr);
  std::string heard = turn("recall");
  // The start and the end of the context are checked separately, which leaves the name of the
  // chat's author open.
  EXPECT_TRUE(heard.starts_with("context: <stream-context>\nSince your last turn in this Corvane stream")) << heard;
  EXPECT_NE(heard.find(" wrote: mind the tabs\n</stream-context>"), std::string::npos) << heard;

  // Continued in a new stream before any compression.
  json next = call("new_stream_from", {{"stream", stream_}, {"workspace", repo_.string()}});
  ASSERT_TRUE(next.contains("ok")) << next.dump();

  json compressed = call("compress_stream", {{"stream", stream_}});
  ASSERT_TRUE(compressed.contains("ok")) << compressed.dump();
  EXPECT_EQ(compressed["ok"], "fake handoff summary");
  heard = turn("recall");
  // A new session gets the instructions first, then the stream's history.
  EXPECT_NE(heard.find("\n<stream-context>\nYou are continuing the Corvane stream \"Notes\""), std::string::npos)
      << heard;
  EXPECT_NE(heard.find("(the earlier history was compressed into it):\n    fake handoff summary\n"),
            std::string::npos)
      << heard;
  // The chat was posted before the compression, so the new session gets the summary in its place
  // and not the message itself.
  EXPECT_EQ(heard.find("mind the tabs"), std::string::npos) << heard;
}

TEST_F(ServeContext, TurnsFoldIntoADetourThatUnfoldsAndAWhyAnswerIsKept) {
  std::string first, second;
  turn("hello", &first);
  turn("hello", &second);
  EXPECT_EQ(call("fold_turns", {{"stream", stream_}, {"turns", json::array()}, {"lesson", "x"}})["err"],
            "name the turns to fold");
  // No lesson is passed here, so the detour takes the one the scripted agent makes up, seen first
  // in the list below.
  json folded = call("fold_turns", {{"stream", stream_}, {"turns", {first}}});
  ASSERT_TRUE(folded.contains("ok")) << folded.dump();
  const std::string detour = folded["ok"];
  // The new lesson is trimmed and its inner whitespace runs become single spaces: " the
  // first\nway " is kept as "the first way".
  EXPECT_EQ(call("relabel_detour", {{"stream", stream_}, {"detour", detour}, {"lesson", " the  first\nway "}})["ok"],
            nullptr);
  json events = call("stream_events", {{"stream", stream_}})["ok"];
  std::vector<std::string> lessons;
  for (const auto& e : events)
    if (e.value("kind", "") == "detour") lessons.push_back(e.value("detail", ""));
  // Relabelling adds a second detour event and leaves the first in place, so both lessons appear,
  // oldest first.
  EXPECT_EQ(lessons, (std::vector<std::string>{"fake lesson: the first way did not work, the second did",
                                               "the first way"}));
  EXPECT_EQ(call("unfold_detour", {{"stream", stream_}, {"detour", detour}})["ok"], nullptr);
  // Unfolding uses the detour up: the same id is unknown the second time.
  EXPECT_EQ(call("unfold_detour", {{"stream", stream_}, {"detour", detour}})["err"], "no such detour");

  // A target has to begin with "why:" in lower case and with the colon. The bare "why:" further
  // down is enough.
  for (const char* target : {"Why:x", "why", ""})
    EXPECT_EQ(call("explain_change", {{"stream", stream_}, {"target", target}, {"question", "q"}})["err"],
              "a question about a change is needed")
        << target;
  json why = call("explain_change", {{"stream", stream_}, {"target", "why:"}, {"question", "Say why this change was made"}});
  ASSERT_TRUE(why.contains("ok")) << why.dump();
  EXPECT_EQ(why["ok"], "fake reason: the turn asked for it");
  // The events are fetched again because the earlier list predates the answer, which is recorded
  // as the stream's last event.
  events = call("stream_events", {{"stream", stream_}})["ok"];
  ASSERT_EQ(events.back().value("kind", ""), "annotation");
  EXPECT_EQ(events.back()["text"], "fake reason: the turn asked for it");
  EXPECT_EQ(events.back()["detail"], "why:");
}

}  // namespace
#endif
