// The editor's saves through the real program while another process in the
// checkout (as an agent's shell could) keeps swapping a folder of the path
// for a link that leads outside: nothing lands outside, nothing is read from
// there, and a save that answered a refusal wrote nothing. And a save the
// editor could not open again, or whose later entry is refused, writes none
// of its entries.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ServeEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_.ok()) << served_.program.stderr_text();
    repo_ = fs::canonical(cv::desktop::testing_git::make_repo(tmp_.path() / "repo"));
    outside_ = tmp_.path() / "outside";
    fs::create_directories(outside_);
    std::ofstream(outside_ / "secret.txt") << "secret\n";
    ASSERT_TRUE(call("open_workspace", {{"path", repo_.string()}}).contains("ok"));
  }
  json call(const std::string& cmd, json args = json::object()) { return served_.calls->call(cmd, std::move(args)); }
  json save(const json& writes) { return call("save_edits", {{"workspace", repo_.string()}, {"writes", writes}}); }
  json write(const std::string& path, const std::string& text, const std::string& version) {
    return {{"path", path}, {"text", text}, {"version", version}};
  }

  TempDir tmp_;
  ProgramPage served_{tmp_.path() / "data"};
  fs::path repo_, outside_;
};

// A second process swapping `a` and `b` (a folder and a link) as fast as
// it can, until it is killed.
cv::platform::Child start_swapping(const fs::path& a, const fs::path& b) {
  cv::platform::SpawnOptions o;
  o.argv = {CV_SWAP_LINKS_PROGRAM, a.string(), b.string()};
  auto child = cv::platform::spawn(o);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  return child ? std::move(*child) : cv::platform::Child();
}

TEST_F(ServeEdits, SavesAndReadsStayInsideWhileAFolderIsSwappedForALink) {
  fs::create_directories(repo_ / "d");
  std::ofstream(repo_ / "d" / "keep.txt") << "old\n";
  std::ofstream(repo_ / "d" / "secret.txt") << "inside\n";
  std::ofstream(outside_ / "keep.txt") << "theirs\n";
  fs::create_directory_symlink(outside_, repo_ / "d-swap");
  json opened = call("disk_file", {{"workspace", repo_.string()}, {"path", "d/keep.txt"}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  std::string keep_version = opened["ok"]["version"];

  cv::platform::Child swapper = start_swapping(repo_ / "d", repo_ / "d-swap");
  std::vector<std::pair<std::string, bool>> new_files;  // path below d, answered ok
  int reads_inside = 0;
  std::vector<std::string> read_elsewhere;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    const std::string name = "sub" + std::to_string(i % 8) + "/new" + std::to_string(i) + ".txt";
    json made = save(json::array({write("d/" + name, "mine\n", "")}));
    new_files.emplace_back(name, made.contains("ok"));
    json kept = save(json::array({write("d/keep.txt", "mine\n", keep_version)}));
    if (kept.contains("ok")) keep_version = kept["ok"][0]["version"];
    json read = call("disk_file", {{"workspace", repo_.string()}, {"path", "d/secret.txt"}});
    if (read.contains("ok") && read["ok"]["text"] == "inside\n") ++reads_inside;
    else if (read.contains("ok")) read_elsewhere.push_back(read["ok"]["text"]);
  }
  swapper.kill_and_wait();

  std::vector<std::string> outside;
  for (const auto& e : fs::recursive_directory_iterator(outside_)) outside.push_back(e.path().filename().string());
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(outside, (std::vector<std::string>{"keep.txt", "secret.txt"}));
  EXPECT_EQ(read_file(outside_ / "keep.txt"), "theirs\n");
  EXPECT_TRUE(read_elsewhere.empty()) << read_elsewhere.front();
  // The folder is under one of its two names now; every new file is there
  // exactly when its save was answered ok.
  const fs::path real = fs::is_symlink(repo_ / "d") ? repo_ / "d-swap" : repo_ / "d";
  int saved = 0;
  for (const auto& [name, ok] : new_files) {
    EXPECT_EQ(fs::exists(real / name), ok) << name;
    saved += ok;
  }
  // The race ran: saves and reads went through meanwhile, and others were refused.
  EXPECT_GT(saved, 0);
  EXPECT_LT(saved, static_cast<int>(new_files.size()));
  EXPECT_GT(reads_inside, 0);
}

TEST_F(ServeEdits, ASaveWritesEveryEntryOrNone) {
  std::ofstream(repo_ / "a.txt") << "a\n";
  json opened = call("disk_file", {{"workspace", repo_.string()}, {"path", "a.txt"}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const std::string version = opened["ok"]["version"];
  struct Case {
    json second;
    std::string refusal;  // empty: saved
  } cases[] = {
      {write("new.txt", std::string(30u << 20, 'x'), ""), "new.txt is too large to edit here (30720 KB)"},
      {write("README/new.txt", "x\n", ""), "README/new.txt is not a path in the checkout"},
      {write("nul.txt", std::string("a\0b", 3), ""), "nul.txt is a binary file"},
      {write("new.txt", std::string(2097152, 'x'), ""), ""},
  };
  for (const auto& c : cases) {
    json saved = save(json::array({write("a.txt", "A\n", version), c.second}));
    if (c.refusal.empty()) {
      ASSERT_TRUE(saved.contains("ok")) << saved.dump().substr(0, 300);
      EXPECT_EQ(read_file(repo_ / "a.txt"), "A\n");
      EXPECT_EQ(fs::file_size(repo_ / "new.txt"), 2097152u);
      continue;
    }
    EXPECT_EQ(saved.value("err", ""), c.refusal) << saved.dump().substr(0, 300);
    EXPECT_EQ(read_file(repo_ / "a.txt"), "a\n") << c.refusal;
    EXPECT_FALSE(fs::exists(repo_ / c.second["path"].get<std::string>())) << c.refusal;
  }
}

}  // namespace
#endif
