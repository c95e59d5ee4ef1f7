/*
 * Checks how the built-in agents are found and judged ready, and how a terminal is opened for
 * signing in. The tests shape the surroundings instead of mocking code: they point PATH, HOME and
 * key variables at temporary folders holding small files and shell scripts, then call the real
 * functions. Since the environment belongs to the whole process, these tests must not run in
 * parallel threads. Expected messages are compared word for word, so a change of wording has to be
 * made here too.
 */
#include "cv/agent/builtin.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "cv/agent/sign_in.h"
#include "fixture.h"

namespace {

using namespace cv::agent;

// Sets environment variables for one test and puts them back afterwards.
class Env {
 public:
  // A null value unsets the variable. The old value is recorded first, since it is gone after the
  // change.
  void set(const char* name, const char* value) {
    keep(name);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // Copies the value, because the pointer from getenv may not survive a later setenv. An unset
  // variable is kept as nullopt, which tells it from an empty one.
  void keep(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Makes a small file along with the folders above it. It sets no execute permission.
void touch(const acp_test::fs::path& p) {
  acp_test::fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// A bare name is looked up along PATH, past folders that do not exist; a folder of that name does
// not count. A name with a slash is checked as a path, with or without PATH.
TEST(BuiltinAgents, FindOnPath) {
  acp_test::TempDir dir;
  touch(dir.path / "bin" / "npx");
  acp_test::fs::create_directories(dir.path / "bin" / "folder");
  Env env;
  env.set("PATH", ("/nonexistent:" + (dir.path / "bin").string()).c_str());
  EXPECT_TRUE(client::find_on_path("npx"));
  EXPECT_FALSE(client::find_on_path("folder"));
  EXPECT_FALSE(client::find_on_path("uvx"));
  EXPECT_TRUE(client::find_on_path((dir.path / "bin" / "npx").string()));
  // The file is in "bin", so this path names nothing, although a search for its last part would
  // succeed.
  EXPECT_FALSE(client::find_on_path((dir.path / "npx").string()));
  env.set("PATH", nullptr);
  EXPECT_FALSE(client::find_on_path("npx"));
  EXPECT_TRUE(client::find_on_path((dir.path / "bin" / "npx").string()));
}

// Goes from nothing installed, to npx alone, to signed in, asking for readiness anew at each step.
TEST(BuiltinAgents, Readiness) {
  acp_test::TempDir dir;
  touch(dir.path / "bin" / "npx");
  Env env;
  // Keys set on the computer running the tests would otherwise make agents look signed in.
  for (const char* v : {"OPENAI_API_KEY", "CODEX_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
                        "GOOGLE_GENAI_USE_VERTEXAI", "USERPROFILE"})
    env.set(v, nullptr);
  // Keeps a real sign-in file in the user's home folder from being found.
  env.set("HOME", dir.str().c_str());
  env.set("PATH", nullptr);
  // Without npx each agent gives this same note, whatever its sign-in state.
  for (const auto& a : client::readiness()) {
    EXPECT_FALSE(a.available) << a.id;
    EXPECT_EQ(a.note, "Needs Node.js: npx must be on the PATH.");
    EXPECT_EQ(a.source, "built-in");
  }
  env.set("PATH", (dir.path / "bin").string().c_str());
  env.set("OPENAI_API_KEY", "");
  auto r = client::readiness();
  ASSERT_EQ(r.size(), 3u);
  // The first agent needs no sign-in here: npx alone makes it available.
  EXPECT_EQ(r[0], (AgentSummary{"claude", "Claude", "built-in", true, std::nullopt}));
  EXPECT_FALSE(r[1].available);
  EXPECT_EQ(r[1].note, "Sign in first with `codex login`, or set OPENAI_API_KEY.");
  EXPECT_FALSE(r[2].available);
  EXPECT_EQ(r[2].note,
            "Gemini CLI signs in with GEMINI_API_KEY or Vertex AI; Google no longer accepts a personal account "
            "from it.");
  // Two ways of signing in are covered: a file under HOME for the second agent and a variable for
  // the third.
  touch(dir.path / ".codex" / "auth.json");
  env.set("GEMINI_API_KEY", "k");
  r = client::readiness();
  EXPECT_TRUE(r[1].available);
  EXPECT_FALSE(r[1].note);
  EXPECT_TRUE(r[2].available);
  EXPECT_FALSE(r[2].note);
}

// A node on the PATH that answers --version with `says`, in a folder of its
// own beside an npx.
acp_test::fs::path node_saying(const acp_test::fs::path& dir, const std::string& says) {
  // Goes first because it creates the folder; opening the node script below would fail without it.
  touch(dir / "npx");
  std::ofstream(dir / "node") << "#!/bin/sh\n" << says << "\n";
  // The script must be executable to be run as node.
  acp_test::fs::permissions(dir / "node", acp_test::fs::perms::owner_all);
  return dir;
}

// A Node.js older than a built-in agent's package needs makes that agent
// unavailable, saying which it needs and which this computer has; one new
// enough, or a node that gives no version, leaves readiness as it was.
TEST(BuiltinAgents, NodeTooOldForAnAgent) {
  acp_test::TempDir dir;
  Env env;
  env.set("HOME", dir.str().c_str());
  env.set("GEMINI_API_KEY", "k");
  env.set("OPENAI_API_KEY", "k");
  // The two texts are the expected notes; nullopt means the agent is available and has no note.
  struct Case {
    std::string says;
    std::optional<std::string> claude, gemini;
  } cases[] = {
      {"echo v20.20.2", "Claude needs Node.js 22 or newer; this computer has 20.20.2.", std::nullopt},
      {"echo v18.19.0", "Claude needs Node.js 22 or newer; this computer has 18.19.0.",
       "Gemini needs Node.js 20 or newer; this computer has 18.19.0."},
      {"echo v22.1.0", std::nullopt, std::nullopt},
      {"echo v100.0.0", std::nullopt, std::nullopt},
      {"echo 'not a version'", std::nullopt, std::nullopt},
      {"echo v16.0.0; exit 3", std::nullopt, std::nullopt},
  };
  // Numbers the folders, so each case has its own node and npx.
  int n = 0;
  for (const auto& c : cases) {
    auto bin = node_saying(dir.path / std::to_string(n++), c.says);
    // PATH holds just the case's folder, so a real node is not found. The scripts still work, as
    // /bin/sh is named in full and echo and exit are built into the shell.
    env.set("PATH", bin.string().c_str());
    auto r = client::readiness();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].available, !c.claude) << c.says;
    EXPECT_EQ(r[0].note, c.claude) << c.says;
    EXPECT_EQ(r[2].available, !c.gemini) << c.says;
    EXPECT_EQ(r[2].note, c.gemini) << c.says;
    // Codex needs no version that is known.
    EXPECT_TRUE(r[1].available) << c.says;
    // The shortfall is the note without its first 13 characters, "Claude needs ", and without the
    // final period, hence size minus 14: "Node.js 22 or newer; this computer has 20.20.2".
    EXPECT_EQ(client::node_shortfall("claude"),
              c.claude ? std::optional<std::string>(c.claude->substr(13, c.claude->size() - 14)) : std::nullopt);
  }
  EXPECT_EQ(client::node_shortfall("codex"), std::nullopt);
  // Agent ids are compared with their case, so the display name finds nothing.
  EXPECT_EQ(client::node_shortfall("Claude"), std::nullopt);
  // Without node on the PATH nothing is known of it.
  env.set("PATH", (dir.path / "none").string().c_str());
  EXPECT_EQ(client::node_version(), std::nullopt);
  EXPECT_EQ(client::node_shortfall("claude"), std::nullopt);
}

// The error has to carry both the system's reason and the command, so the user can run it by hand.
TEST(SignIn, TerminalThatCannotStartSaysWhatToRun) {
  Env env;
  env.set("CORVANE_TERMINAL", "/nonexistent/terminal");
  auto r = sign_in::open_terminal("Sign in to Codex", {{}, "npx", {"-y", "pkg", "login"}}, "npx -y pkg login");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "no terminal could be opened (/nonexistent/terminal: No such file or directory); run `npx -y pkg login` in one");
}

TEST(SignIn, TerminalGetsTitleAndWordsAsArguments) {
  acp_test::TempDir dir;
  // A stand-in terminal that writes its arguments, one a line, and exits.
  auto term = dir.path / "term";
  // Quoting "$@" in the script keeps each argument whole, so an argument with spaces still fills
  // one line of the file.
  std::ofstream(term) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << (dir.path / "args").string()
                      << "\n";
  acp_test::fs::permissions(term, acp_test::fs::perms::owner_all);
  Env env;
  env.set("CORVANE_TERMINAL", term.c_str());
  // The words are chosen to break careless quoting: an empty one, one with a shell separator and
  // one with a space.
  ASSERT_TRUE(sign_in::open_terminal("Sign in to X", {{{"A_KEY", "a b"}}, "run", {"", "it;rm", "x y"}}, "-"));
  std::string args;
  // The terminal writes from another process, so the file is polled, for about two seconds at
  // most. "x y" is the last word, so its arrival shows that the rest is there.
  for (int i = 0; i < 100 && args.find("x y") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(dir.path / "args");
    args.assign(std::istreambuf_iterator<char>(in), {});
  }
  // What precedes the shell command is the terminal's own part: the title option, the title as one
  // argument, and the option that introduces the command.
  EXPECT_EQ(args.substr(0, args.find("\nsh\n-c\n")), "-T\nSign in to X\n-e");
  // Every word arrives whole, the variables through env.
  EXPECT_NE(args.find("\nsh\nenv\nA_KEY=a b\nrun\n\nit;rm\nx y\n"), std::string::npos) << args;
}

}  // namespace
