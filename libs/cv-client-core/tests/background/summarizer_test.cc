/*
 * Puts questions to a Summarizer that runs a scripted agent, and checks what a caller can see: the
 * answer and model name, the private folder, the number of agent starts and the error text. Each
 * Fixture shares a start counter with its agent starter, so a test reads the counter after asking
 * to tell a reused agent from a new one. The stale-folder test works on real directories and flock
 * locks. The handler and model-tier tests call their code directly, with no agent.
 */
#include "cv/core/background/summarizer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace cv::core::summarizer {
namespace {

// The scripted test agent, counting how often an agent was started.
AgentStarter counting_fake(std::shared_ptr<std::atomic<int>> starts) {
  // The lambda holds its own shared_ptr to the counter, so counting stays valid for as long as the
  // starter is kept. The count goes up before the fake is called, so a start that fails counts
  // too.
  return [starts, fake = default_starter(true)](std::shared_ptr<agent::ClientHandler> h, const std::string& folder) {
    ++*starts;
    return fake(std::move(h), folder);
  };
}

struct Fixture {
  std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
  // Must stay declared after starts: members are initialised in declaration order, and the
  // constructor passes starts on while building this one.
  Summarizer summarizer;
  explicit Fixture(std::chrono::milliseconds limit = kQuestionLimit) : summarizer(limit, counting_fake(starts)) {}
  // A failed ask marks the test as failed and gives an empty Answer, so the test runs on without
  // reading the value of an error.
  Answer must_ask(std::string_view q, Kind kind = Kind::Writing, std::uint8_t wanted = 0) {
    auto a = summarizer.ask(q, kind, wanted);
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().text());
    return a.ok() ? a.value() : Answer{};
  }
};

TEST(Summarizer, AnswersInAPrivateFolderOfItsOwn) {
  // Declared outside the block so that the path outlives the fixture, whose destructor must have
  // removed the folder by the last check.
  std::string folder;
  {
    Fixture f;
    auto a = f.must_ask("Write one short line for each turn below.\n[t1] the user asked for x\n", Kind::TurnSummary);
    EXPECT_EQ(a.text, "[t1] fake summary t1");
    EXPECT_EQ(a.model, "Fake Fast");
    ASSERT_TRUE(f.summarizer.folder());
    folder = *f.summarizer.folder();
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_NE(std::filesystem::path(folder).filename().string().find("corvane-summarizer-"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// The folders that programs which did not end through their destructors
// left behind go; a folder in use, one just made, and other names stay.
TEST(Summarizer, StaleFoldersOfThisUserAreRemovedAndLiveOnesKept) {
  namespace fs = std::filesystem;
  // mkdtemp writes the real name over the X's in place, so this must be a writable string, and it
  // is read as the path only afterwards.
  std::string made = (summarizer::temp_folder() / "cv-stale-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const fs::path temp = made;
  auto folder = [&](const std::string& name, bool lock_file, bool old) {
    fs::create_directories(temp / name / "inside");
    if (lock_file) std::ofstream(temp / name / ".in-use") << "";
    // The age is set last, because creating entries inside the folder would move its modification
    // time back to now.
    if (old) fs::last_write_time(temp / name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    return temp / name;
  };
  // A lock file that nobody holds is enough for removal, even in a folder just made; without a
  // lock file, age decides.
  const fs::path died = folder("corvane-summarizer-aaaaaa", true, false);
  const fs::path lockless_old = folder("corvane-summarizer-bbbbbb", false, true);
  const fs::path lockless_new = folder("corvane-summarizer-cccccc", false, false);
  const fs::path held = folder("corvane-summarizer-dddddd", true, true);
  // The prefix fits, but nine characters follow it where the removed folders have six, so it stays
  // although it is old and its lock is free.
  const fs::path other_name = folder("corvane-summarizer-long-name", true, true);
  const fs::path other = folder("something-eeeeee", true, true);
  const int fd = ::open((held / ".in-use").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so a second open of the file meets the lock even
  // within this process. The descriptor has to stay open until the folders are checked.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);

  remove_stale_folders(temp);
  EXPECT_FALSE(fs::exists(died));
  EXPECT_FALSE(fs::exists(lockless_old));
  for (const auto& kept : {lockless_new, held, other_name, other}) EXPECT_TRUE(fs::exists(kept)) << kept;
  ::close(fd);

  // A summarizer at work holds its folder's lock.
  {
    Fixture f;
    f.must_ask("Write one short line for each turn below.\n[t1] x\n", Kind::TurnSummary);
    ASSERT_TRUE(f.summarizer.folder());
    remove_stale_folders(summarizer::temp_folder());
    EXPECT_TRUE(fs::exists(*f.summarizer.folder()));
  }
  std::error_code ec;
  fs::remove_all(temp, ec);
}

TEST(Summarizer, ChoosesTheModelByTheKindOfQuestion) {
  Fixture f;
  // The steps are one sequence on one summarizer, not separate cases: the rows marked as kept
  // expect the model that the row before them left chosen, so they cannot be reordered freely.
  struct Step {
    Kind kind;
    std::uint8_t wanted;
    std::string model_value;
    std::string model_name;
  } steps[] = {
      {Kind::Explanation, 2, "fake-smart", "Fake Smart"},  // one below large: middle
      {Kind::Writing, 0, "fake-smart", "Fake Smart"},      // kept
      {Kind::Explanation, 3, "fake-smart", "Fake Smart"},  // no large choice: kept
      {Kind::TurnSummary, 0, "fake-fast", "Fake Fast"},
      {Kind::Explanation, 0, "fake-fast", "Fake Fast"},    // small stays small
  };
  for (const auto& s : steps) {
    auto a = f.must_ask("whoami", s.kind, s.wanted);
    // The reply to "whoami" shows the settings that reached the agent, while the model field
    // carries the display name.
    EXPECT_EQ(a.text, "model=" + s.model_value + " effort=low fast=false");
    EXPECT_EQ(a.model, s.model_name);
  }
  // Changing the model between questions does not cost a new agent.
  EXPECT_EQ(*f.starts, 1);
}

TEST(Summarizer, TheTwentySixthQuestionStartsANewAgent) {
  Fixture f;
  for (int i = 0; i < 25; ++i) f.must_ask("Write a handoff summary of the stream.");
  // Checks both sides of the limit: had the agent been replaced after 24 questions this count
  // would be 2, and after 26 the last count would still be 1.
  EXPECT_EQ(*f.starts, 1);
  EXPECT_EQ(f.must_ask("Write a handoff summary of the stream.").text, "fake handoff summary");
  EXPECT_EQ(*f.starts, 2);
}

TEST(Summarizer, AQuestionWithoutAnswerInTimeEndsTheAgent) {
  Fixture f(std::chrono::milliseconds(200));
  auto a = f.summarizer.ask("hang", Kind::Writing, 0);
  ASSERT_FALSE(a.ok());
  // The 200 ms limit is reported as 1 second rather than 0.
  EXPECT_EQ(a.error().text(), "no answer came within 1 seconds");
  EXPECT_EQ(f.must_ask("Write a handoff summary.").text, "fake handoff summary");
  EXPECT_EQ(*f.starts, 2);
}

TEST(SummarizerHandler, RefusesFilesAndPermissions) {
  SummarizerHandler h;
  auto read = h.read_text_file(agent::ReadTextFile{"s", "/etc/passwd", {}, {}});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "the summarizer has no file access");
  auto write = h.write_text_file(agent::WriteTextFile{"s", "/tmp/x", "y"});
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error(), "the summarizer has no file access");

  agent::PermissionRequest request;
  request.options = {{"ok", "Allow", "allow_once"}, {"no", "Reject", "reject_always"}, {"no2", "R", "reject_once"}};
  // The choice goes by the option's kind and takes the first rejecting one listed, here
  // reject_always ahead of reject_once. With nothing but an allowing option there is no choice at
  // all.
  EXPECT_EQ(h.request_permission(request), "no");
  request.options = {{"ok", "Allow", "allow_once"}};
  EXPECT_EQ(h.request_permission(request), std::nullopt);

  h.on_update("s", {agent::SessionUpdate::AgentThoughtChunk{"thinking"}});
  h.on_update("s", {agent::SessionUpdate::AgentMessageChunk{"an ", std::nullopt}});
  h.on_update("s", {agent::SessionUpdate::AgentMessageChunk{"answer", std::nullopt}});
  EXPECT_EQ(h.take_reply(), "an answer");
  // Taking the reply empties it, so the text of one answer cannot run into the next. Thought
  // chunks never entered it.
  EXPECT_EQ(h.take_reply(), "");
}

TEST(ModelTier, ByTheBeginningsOfWords) {
  struct Case {
    const char* name;
    std::uint8_t tier;
  } cases[] = {
      {"claude-haiku-4", 0}, {"Minimal", 0},      {"fastest", 0},        {"opus 4", 2},
      {"Ultra", 2},          {"gemini-pro", 2},   {"preview", 1},        {"", 1},
      {"sonnet", 1},         {"opus-mini", 0},    {"default Default", 1},
  };
  // Matching at word beginnings is what makes "gemini-pro" a 2: the "mini" inside "gemini" does
  // not count. In "opus-mini" both words match and the small one wins. A name with no known word,
  // or an empty one, gives 1.
  for (const auto& c : cases) EXPECT_EQ(model_tier(c.name), c.tier) << c.name;
}

}  // namespace
}  // namespace cv::core::summarizer
