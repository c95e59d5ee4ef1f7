/*
 * Checks how the output file of a shell command is found in the command's text and how the end of
 * that file is read. read_tail needs just the text and a working folder, so the files in its table
 * need not exist. last_lines reads a real file under a limit per line, and log_tail joins both
 * steps.
 */
#include "cv/core/background/tail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "background_fixture.h"

namespace cv::core::tail {
namespace {

using Lines = std::vector<std::string>;

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // caller reads it. Earlier content is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ReadTail, FindsTheOutputFileOfACommandLine) {
  struct Case {
    std::string command;
    std::optional<std::string> want;
  } cases[] = {
      {"npm test > out/test.log 2>&1", "/w/out/test.log"},
      {"npm test >out/test.log 2>&1", "/w/out/test.log"},
      {"make 2>&1 | tee -a build.log", "/w/build.log"},
      {"make | tee \"b.log\";", "/w/b.log"},
      {"run &>> /var/log/x.log", "/var/log/x.log"},
      {"run > /dev/null", std::nullopt},
      {"run 2>&1", std::nullopt},
      {"run >", std::nullopt},
      {"ls -la", std::nullopt},
      {"(cd x && run > 'r.txt')", "/w/r.txt"},
      // An append is a log only into a .log file; lines added to a file are not.
      {"echo '## Usage' >> README.md", std::nullopt},
      {"echo a >> notes.txt && make >> build.log", "/w/build.log"},
      {"date | tee -a CHANGES.md", std::nullopt},
      {"run 2>>err.log", "/w/err.log"},
  };
  // A copied descriptor such as 2>&1 names no file, and an append to notes.txt is passed over
  // while the search goes on to build.log.
  for (const auto& c : cases) EXPECT_EQ(read_tail(c.command, "/w"), c.want) << c.command;
}

TEST(ReadTail, HomeIsUsedOnlyWhenSet) {
  const char* old = std::getenv("HOME");
  // Copied before HOME is changed, since the pointer from getenv may not survive setenv.
  std::string saved = old ? old : "";
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(read_tail("run > ~/x.log", "/w"), "/home/u/x.log");
  ::unsetenv("HOME");
  // Without HOME the tilde is an ordinary folder name below the working folder.
  EXPECT_EQ(read_tail("run > ~/x.log", "/w"), "/w/~/x.log");
  if (old) ::setenv("HOME", saved.c_str(), 1);
}

TEST(LastLines, KeepsTheLastFiveLinesCutToTheLimit) {
  background::testing::TempDir dir;
  std::string path = dir.file("out.log");
  write_file(path, "one\r\ntwo\nthree\nfour\nfive\n");
  // The text ends in a newline, so the empty piece after it counts as the fifth line and "one"
  // drops out.
  EXPECT_EQ(last_lines(path, 160), (Lines{"two", "three", "four", "five", ""}));

  std::string big;
  while (big.size() < 20000) big += "line " + std::to_string(big.size()) + "\n";
  big += std::string(200, 'x');
  write_file(path, big);
  auto lines = last_lines(path, 160);
  ASSERT_EQ(lines.size(), 5u);
  // The ellipsis counts towards the limit: 159 characters and the mark make 160.
  EXPECT_EQ(lines.back(), std::string(159, 'x') + "\u2026");
  EXPECT_EQ(lines[0].rfind("line ", 0), 0u);

  // The first line of the last 8192 bytes may be cut, so it is dropped.
  write_file(path, std::string(9000, 'a'));
  // A single line longer than the part read has no known beginning, so nothing is left to show.
  EXPECT_TRUE(last_lines(path, 160).empty());
  write_file(path, std::string(9000, 'a') + "\nend");
  EXPECT_EQ(last_lines(path, 160), Lines{"end"});
  write_file(path, "caf\xc3\xa9 \xff");
  EXPECT_EQ(last_lines(path, 4), Lines{"caf\u2026"});
}

TEST(LastLines, MissingFilesPipesAndDevicesGiveNothingAtOnce) {
  background::testing::TempDir dir;
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  // A plain blocking open of a pipe without a writer would wait for one, and /dev/zero has no end;
  // the time check below covers both.
  EXPECT_TRUE(last_lines(fifo, 160).empty());
  EXPECT_TRUE(last_lines("/dev/zero", 160).empty());
  EXPECT_TRUE(last_lines(dir.path(), 160).empty());
  EXPECT_TRUE(last_lines(dir.file("missing"), 160).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  auto shown = log_tail("run > missing.log", dir.path());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->first, dir.file("missing.log"));
  // A named file that is missing still gives its path, with no lines, unlike a command that names
  // no file.
  EXPECT_TRUE(shown->second.empty());
  EXPECT_FALSE(log_tail("run", dir.path()));
}

}  // namespace
}  // namespace cv::core::tail
