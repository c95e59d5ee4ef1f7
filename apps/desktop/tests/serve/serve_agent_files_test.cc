// The agent's file requests and the editor's saves through the real
// program, on files that must not be loaded whole (a sparse file of 2 GiB,
// a device, a pipe) and on names as long as Linux allows: the program's
// memory stays flat, the agent is answered with an error it can read, and
// nothing on disk changes but what was asked.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"
#include "tool_agent.h"

#if CV_DESKTOP_WITH_ENGINE && CV_DESKTOP_WITH_CATALOG
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;
using cv::desktop::testing_git::make_repo;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 once gone.
std::uint64_t status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

class ServeAgentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write_tool_agent(script_);
    work_ = fs::canonical(make_repo(tmp_.path() / "W"));
    git(work_, {"switch", "-q", "-c", "w"});
    ASSERT_TRUE(p_.ok()) << p_.program.stderr_text();
    ASSERT_TRUE(p_.calls->call("add_own_agent", {{"agent", {{"name", "Files"}, {"program", script_.string()}}}})
                    .contains("ok"));
    json made =
        p_.calls->call("start_stream", {{"workspace", work_.string()}, {"title", "files"}, {"start", "current-branch"}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    stream_ = made["ok"]["id"];
    ASSERT_TRUE(p_.calls->call("set_agent", {{"stream", stream_}, {"agent", "own-files"}}).contains("ok"));
  }

  // Runs the prompt as one turn of the script agent while the program's
  // resident memory is sampled; gives how far its peak rose, in KiB. A
  // program that grows by more than 1 GiB is killed there, so that a fault
  // fails the test instead of the machine.
  std::uint64_t turn_growth_kib(const std::string& prompt) {
    const pid_t pid = p_.program.child().pid();
    const std::uint64_t rss = status_kib(pid, "VmRSS"), peak = status_kib(pid, "VmHWM");
    EXPECT_GT(peak, 0u);
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        if (status_kib(pid, "VmRSS") > rss + (1u << 20)) {
          ADD_FAILURE() << "the program passed 1 GiB more than before the turn: killed";
          p_.program.child().kill();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    EXPECT_EQ(p_.calls->call("prompt_agent", {{"stream", stream_}, {"prompt", prompt}})["ok"], nullptr);
    EXPECT_TRUE(p_.calls->event("turn-finished", stream_).is_object()) << p_.program.stderr_text();
    const std::uint64_t after = status_kib(pid, "VmHWM");
    done = true;
    sampler.join();
    return after > peak ? after - peak : 0;
  }

  // The script agent's logged answers to its reads and its refused writes,
  // by the prompt's line ("read big.txt 2 2", "write big.txt").
  std::map<std::string, json> answers() {
    std::map<std::string, json> out;
    for (const auto& l : json_lines(log_, 1)) {
      if (l.contains("read")) out["read " + l["read"].get<std::string>()] = l["reply"];
      if (l.contains("write")) out["write " + l["write"].get<std::string>()] = l["error"];
    }
    return out;
  }

  TempDir tmp_;
  fs::path script_ = tmp_.path() / "tool-agent";
  fs::path log_ = tmp_.path() / "agent.log";
  fs::path work_;
  ProgramPage p_{tmp_.path() / "data", tool_agent_env(log_)};
  std::string stream_;
};

// A sparse file of 2 GiB took the program to 6 GB, and a character device
// that never ends to as much as there was: each was read whole and copied
// into the answer. Now only a regular file is read, whole only within the
// editor's limit, and of a larger file the lines asked for; a write reads
// the present file within that limit too.
TEST_F(ServeAgentFiles, HugeFilesDevicesAndPipesAreRefusedWithFlatMemory) {
  {
    std::ofstream(work_ / "big.txt") << "a\nb\nc\n";
  }
  fs::resize_file(work_ / "big.txt", std::uintmax_t{2} << 30);
  ASSERT_EQ(::mkfifo((work_ / "pipe.txt").c_str(), 0644), 0) << std::strerror(errno);
  // The device of /dev/zero; where the test may not make devices, the pipe
  // stands for every entry that is not a regular file.
  const bool device = ::mknod((work_ / "zero.txt").c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0;
  if (!device) std::cout << "no character device case: mknod failed (" << std::strerror(errno) << ")\n";

  std::string prompt =
      "read big.txt\nread big.txt 2 2\nread big.txt 4 1\nwrite big.txt x\nread pipe.txt\nwrite pipe.txt x\n";
  if (device) prompt += "read zero.txt\nwrite zero.txt x\n";
  const std::uint64_t growth = turn_growth_kib(prompt);
  EXPECT_LT(growth, 64u * 1024u) << "the program's peak rose by " << growth << " KiB";

  auto said = answers();
  const std::string big = (work_ / "big.txt").string(), pipe = (work_ / "pipe.txt").string();
  auto error_of = [&](const std::string& key) {
    json e = said[key];
    if (e.contains("error")) e = e["error"];
    if (!e.is_object()) return std::string("(no answer)");
    return e.value("message", "(no error) " + said[key].dump());
  };
  EXPECT_EQ(error_of("read big.txt"),
            big + ": the file is too large to read whole here (2147483648 bytes; at most 2097152): read it in parts "
                  "with line and limit");
  EXPECT_EQ(said["read big.txt 2 2"]["result"]["content"], "b\nc\n") << said["read big.txt 2 2"].dump();
  // Line 4 is the rest of the file, 2 GiB of zero bytes.
  EXPECT_EQ(error_of("read big.txt 4 1"),
            big + ": the lines asked for come to more than 2097152 bytes: ask for fewer with limit");
  EXPECT_EQ(error_of("write big.txt"), big + ": the file is too large to write here (2147483648 bytes; at most 2097152)");
  EXPECT_EQ(error_of("read pipe.txt"), pipe + ": not a regular file");
  EXPECT_EQ(error_of("write pipe.txt"), pipe + ": not a regular file");
  if (device) {
    EXPECT_EQ(error_of("read zero.txt"), (work_ / "zero.txt").string() + ": not a regular file");
    EXPECT_EQ(error_of("write zero.txt"), (work_ / "zero.txt").string() + ": not a regular file");
    EXPECT_TRUE(fs::is_character_file(work_ / "zero.txt"));
  }
  EXPECT_EQ(fs::file_size(work_ / "big.txt"), std::uintmax_t{2} << 30);
  std::ifstream head(work_ / "big.txt", std::ios::binary);
  std::string first(6, '\0');
  head.read(first.data(), 6);
  EXPECT_EQ(first, "a\nb\nc\n");
  EXPECT_TRUE(fs::is_fifo(work_ / "pipe.txt"));
}

// A name of 242 to 255 bytes could not be written: the temporary file
// beside it took the name with more around it, past what a name may be.
TEST_F(ServeAgentFiles, NamesOfTheLongestLengthAreWrittenAndSaved) {
  const std::string agents(255, 'a'), editors = std::string(253, 'e') + "\u00e9";
  ASSERT_EQ(editors.size(), 255u);
  EXPECT_LT(turn_growth_kib("write " + agents + " first\nwrite " + agents + " second"), 64u * 1024u);
  EXPECT_TRUE(answers().empty()) << json(answers()).dump();
  EXPECT_EQ(read_file(work_ / agents), "second\n");

  json made = p_.calls->call("save_edits", {{"workspace", work_.string()},
                                            {"writes", {{{"path", editors}, {"text", "new\n"}, {"version", ""}}}}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  json again = p_.calls->call(
      "save_edits",
      {{"workspace", work_.string()},
       {"writes", {{{"path", editors}, {"text", "again\n"}, {"version", made["ok"][0]["version"]}}}}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(read_file(work_ / editors), "again\n");
  // Nothing is left beside them.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".git", "README", agents, editors}));
}

}  // namespace
#endif
