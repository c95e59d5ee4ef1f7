// git_check of the real program with a stand-in `git` first on PATH: what
// each version line is judged, and that the program asks git for its version
// once however often the page checks. Other git calls pass to the real git.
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

struct Case {
  const char* line;
  const char* problem;  // null when the version passes
  const char* detail;
};

// A `git` that answers --version with `line` (counting its runs in
// `count`) and hands everything else to the real git.
void write_fake_git(const fs::path& bin, const std::string& line, const fs::path& count) {
  fs::create_directories(bin);
  std::ofstream(bin / "git") << "#!/bin/sh\n"
                             << "if [ \"$1\" = \"--version\" ]; then echo run >> '" << count.string() << "'; echo '"
                             << line << "'; exit 0; fi\n"
                             << "exec /usr/bin/git \"$@\"\n";
  ::chmod((bin / "git").c_str(), 0755);
}

std::size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

TEST(ServeGitCheck, JudgesTheVersionLineOfTheGitOnPathOncePerProcess) {
  const Case cases[] = {
      {"git version 2.37.1", "old", "git 2.37.1 is older than the required 2.38"},
      {"git version 3.0", nullptr, nullptr},
      {"x git version 2.39.5", nullptr, nullptr},
      {"2.39.5", "missing", "unexpected git output from git --version"},
      {"git version git version 2.30", "missing", "unexpected git output from git --version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir tmp;
    const fs::path count = tmp.path() / "runs";
    write_fake_git(tmp.path() / "bin", c.line, count);
    ProgramPage p(tmp.path() / "data", {{"PATH", (tmp.path() / "bin").string() + ":/usr/bin:/bin"}});
    ASSERT_TRUE(p.ok()) << p.program.stderr_text();
    Calls& calls = *p.calls;
    for (int i = 0; i < 2; ++i) {
      json checked = calls.call("git_check")["ok"];
      EXPECT_EQ(checked["needed"], "2.38");
      if (c.problem) {
        EXPECT_EQ(checked["problem"], c.problem);
        EXPECT_EQ(checked["detail"], c.detail);
        EXPECT_EQ(checked["version"], nullptr);
      } else {
        EXPECT_EQ(checked["problem"], nullptr);
        EXPECT_EQ(checked["version"], c.line);
      }
    }
    EXPECT_EQ(lines_of(count), 1u);
  }
}

}  // namespace
