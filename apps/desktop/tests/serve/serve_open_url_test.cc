// open_url of the real program with a stand-in xdg-open first on PATH: the
// link reaches it as its one argument, unchanged, and children that ended
// are reaped (no zombie is left behind after quick calls).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "serve_calls.h"
#include "support/temp_dir.h"

namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The children of `pid` that ended and were not waited for.
int zombies_of(pid_t pid) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid && state == 'Z') ++n;
  }
  return n;
}

// Asks until `ok` holds, 100 times 50 ms apart.
template <class Ok>
bool eventually(Ok ok) {
  return holds_within(std::chrono::seconds(5), ok, std::chrono::milliseconds(50));
}

TEST(ServeOpenUrl, TheLinkIsTheOneArgumentAndNoChildIsLeftUnreaped) {
  TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  // Each run writes its argument count and arguments to a file of its own.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                  << "out='" << tmp.path().string() << "/opened.'$$\n"
                                  << "printf '%s\\n' \"$#\" \"$@\" > \"$out.part\" && mv \"$out.part\" \"$out\"\n";
  ::chmod((bin / "xdg-open").c_str(), 0755);
  ProgramPage p(tmp.path() / "data", {{"PATH", bin.string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(p.ok()) << p.program.stderr_text();
  Calls& calls = *p.calls;

  const std::string link = "https://example.com/a b?x=1&y='2' ; echo $HOME";
  EXPECT_EQ(calls.call("open_url", {{"url", link}})["ok"], nullptr);
  EXPECT_EQ(calls.call("open_url", {{"url", "http://"}})["ok"], nullptr);
  for (const char* refused : {"HTTPS://x", " https://x", "file:///etc/passwd", "mailto:a@b", "", "https:/x"})
    EXPECT_EQ(calls.call("open_url", {{"url", refused}})["err"], "only web links open") << refused;

  auto opened = [&] {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("opened.") && !name.ends_with(".part")) all.push_back(read_file(e.path()));
    }
    std::sort(all.begin(), all.end());
    return all;
  };
  ASSERT_TRUE(eventually([&] { return opened().size() == 2; }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"1\nhttp://\n", "1\n" + link + "\n"}));
  EXPECT_TRUE(eventually([&] { return zombies_of(p.program.child().pid()) == 0; }));
}

}  // namespace
