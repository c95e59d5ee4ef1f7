// The architecture readings cache as the real program leaves it: opened at
// the start in the data folder, in write-ahead-log mode, with one version row;
// and what the program asks git for with a logging `git` first on PATH: a
// repeated reading asks for no source file, one after a restart only for the
// build files and for the source whose stored facts were spoiled, which it
// stores again.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cargo_ws.h"
#include "cv/core/readings/readings.h"
#include "serve_calls.h"
#include "support/git_work.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_READINGS
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;
using cv::desktop::testing_git::git;

std::string one_value(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, sql, [](void* o, int, char** v, char**) {
      *static_cast<std::string*>(o) = v[0] ? v[0] : "null";
      return 0;
    }, &out, nullptr);
  }
  sqlite3_close(db);
  return out;
}

// The first start's reset runs on its own thread; the number of version
// rows once it is done (or given up on).
std::string version_rows(const fs::path& file) {
  std::string rows;
  for (int i = 0; i < 100 && rows != "1"; ++i) {
    rows = one_value(file, "SELECT count(*) FROM readers");
    if (rows != "1") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return rows;
}

TEST(ServeReadings, TheProgramOpensTheCacheInItsDataFolder) {
  TempDir tmp;
  ProgramPage served(tmp.path() / "data");
  ASSERT_TRUE(served.ok()) << served.program.stderr_text();
  const fs::path file = tmp.path() / "data" / "architecture-readings.sqlite";
  EXPECT_EQ(version_rows(file), "1");
  // The version the program itself reads with, whatever it now is.
  EXPECT_EQ(one_value(file, "SELECT version FROM readers"), cv::core::readings::kReadersVersion);
  EXPECT_EQ(one_value(file, "PRAGMA journal_mode"), "wal");
}

// A `git` that writes each run's arguments to `log`, and the object ids a
// batch run is given, then hands the run to the real git.
void write_logging_git(const fs::path& bin, const fs::path& log) {
  fs::create_directories(bin);
  std::ofstream(bin / "git") << "#!/bin/sh\n"
                             << "echo \"$*\" >> '" << log.string() << "'\n"
                             << "case \" $* \" in *\" --batch\"*) tee -a '" << log.string()
                             << "' | /usr/bin/git \"$@\"; exit $? ;; esac\n"
                             << "exec /usr/bin/git \"$@\"\n";
  ::chmod((bin / "git").c_str(), 0755);
}

std::string taken(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  std::ofstream(log, std::ios::trunc).flush();
  return ss.str();
}

TEST(ServeReadings, StoredFactsSpareTheSourceReadsOfRepeatsAndRestartsAndASpoiledRowIsReadAgain) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  const fs::path bin = tmp.path() / "bin";
  const fs::path log = tmp.path() / "git.log";
  write_logging_git(bin, log);
  const fs::path root = make_cargo_ws(tmp.path() / "ws", true);
  auto blob = [&](const char* path) { return git(root, {"rev-parse", std::string("HEAD:") + path}); };
  const std::string main_rs = blob("crates/app/src/main.rs");
  const std::string lib_rs = blob("crates/util/src/lib.rs");
  const std::string build_files[] = {blob("Cargo.toml"), blob("crates/app/Cargo.toml"), blob("crates/util/Cargo.toml")};
  // Changed since the commit, the work tree no longer holds these blobs:
  // their texts come from git, whose input the log above keeps.
  for (const char* path : {"crates/app/src/main.rs", "crates/util/src/lib.rs", "Cargo.toml", "crates/app/Cargo.toml",
                           "crates/util/Cargo.toml"})
    std::ofstream(root / path, std::ios::app) << "# changed since the commit\n";
  const fs::path file = data / "architecture-readings.sqlite";
  const json args = {{"workspace", root.string()}};
  json first;
  {
    ProgramPage p(data, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    ASSERT_TRUE(p.calls) << p.program.stderr_text();
    ASSERT_EQ(version_rows(file), "1");
    ASSERT_TRUE(p.calls->call("open_workspace", {{"path", root.string()}}).contains("ok"));
    first = p.calls->call("checkout_architecture_code", args)["ok"];
    ASSERT_EQ(first["typesAfter"], 1) << first.dump();
    const std::string read = taken(log);
    EXPECT_NE(read.find(main_rs), std::string::npos) << read;
    EXPECT_NE(read.find(lib_rs), std::string::npos) << read;

    EXPECT_EQ(p.calls->call("checkout_architecture_code", args)["ok"], first);
    EXPECT_TRUE(p.calls->call("checkout_architecture", args).contains("ok"));
    const std::string again = taken(log);
    EXPECT_EQ(again.find(main_rs), std::string::npos) << again;
    EXPECT_EQ(again.find(lib_rs), std::string::npos) << again;
  }
  const std::string spoiled = "SELECT hex(facts) FROM readings WHERE blob = '" + lib_rs + "'";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string spoil = "UPDATE readings SET facts = x'00' WHERE blob = '" + lib_rs + "'";
    EXPECT_EQ(sqlite3_exec(db, spoil.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }
  {
    ProgramPage p(data, {{"PATH", bin.string() + ":/usr/bin:/bin"}});
    ASSERT_TRUE(p.calls) << p.program.stderr_text();
    taken(log);
    EXPECT_EQ(p.calls->call("checkout_architecture_code", args)["ok"], first);
    const std::string read = taken(log);
    for (const auto& b : build_files) EXPECT_NE(read.find(b), std::string::npos) << b << "\n" << read;
    EXPECT_EQ(read.find(main_rs), std::string::npos) << read;
    EXPECT_NE(read.find(lib_rs), std::string::npos) << read;
    // The facts are stored after the answer, on a thread of their own: the
    // program is ended (killed) only once they are, as a quit would wait.
    for (int i = 0; i < 200 && one_value(file, spoiled.c_str()) == "00"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const std::string stored = one_value(file, spoiled.c_str());
  EXPECT_NE(stored, "00");
  EXPECT_NE(stored, "null");
}

// A stop right after an answer (SIGTERM, as a quit, Ctrl+C or a closed
// window end the program) waits for the facts stored behind it: the next
// start finds every source file's facts.
TEST(ServeReadings, AStopRightAfterAnAnswerKeepsEveryFilesFacts) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  std::vector<std::pair<std::string, std::string>> files{{"pyproject.toml", "[project]\nname = \"many\"\n"}};
  constexpr int kFiles = 600;
  for (int i = 0; i < kFiles; ++i) {
    std::string text = "from many import m" + std::to_string((i + 1) % kFiles) + "\n\n";
    for (int c = 0; c < 4; ++c)
      text += "class C" + std::to_string(i) + "_" + std::to_string(c) + ":\n    def run(self, x):\n"
              "        return x + " + std::to_string(c) + "\n\n";
    files.emplace_back("many/m" + std::to_string(i) + ".py", std::move(text));
  }
  const fs::path root = make_repo_of(tmp.path() / "repo", files);
  std::string blobs;
  std::istringstream tree(git(root, {"ls-tree", "-r", "HEAD"}));
  for (std::string line; std::getline(tree, line);)
    if (line.ends_with(".py")) blobs += std::string(blobs.empty() ? "'" : ",'") + line.substr(12, 40) + "'";
  const fs::path file = data / "architecture-readings.sqlite";
  {
    ProgramPage p(data);
    ASSERT_TRUE(p.calls) << p.program.stderr_text();
    ASSERT_EQ(version_rows(file), "1");
    ASSERT_TRUE(p.calls->call("open_workspace", {{"path", root.string()}}).contains("ok"));
    const json read = p.calls->call("checkout_architecture_code", {{"workspace", root.string()}});
    ASSERT_EQ(::kill(p.program.child().pid(), SIGTERM), 0);
    ASSERT_TRUE(read.contains("ok")) << read.dump();
    ASSERT_TRUE(p.program.child().wait_for(std::chrono::seconds(30))) << p.program.stderr_text();
  }
  EXPECT_EQ(one_value(file, ("SELECT count(*) FROM readings WHERE blob IN (" + blobs + ")").c_str()),
            std::to_string(kFiles));
}

}  // namespace
#endif
