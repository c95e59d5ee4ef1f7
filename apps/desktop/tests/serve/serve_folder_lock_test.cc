// One program on a data folder at a time: a second start on the folder says
// which program holds it and where its page is, opens nothing and stops,
// while the first serves on and loses nothing; a program killed outright
// leaves the folder to the next start. Neither a removed lock file, a folder
// rebuilt around the store, a forged record nor a restart in place lets a
// second program in or stops the first.
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cv/core/engine.h"
#include "cv/store/connection.h"
#include "cv/store/store.h"
#include "serve_calls.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
namespace {

using cv::desktop::TempDir;
using namespace cv::desktop::serve;

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A second program on `data`, waited for; its exit status and what it said.
struct Refused {
  std::optional<cv::platform::ExitStatus> status;
  std::string said;
  std::optional<Served> served;
};
Refused start_second(const fs::path& data) {
  Program second(data, {{"CORVANE_SUMMARIES", "off"}});
  Refused r;
  r.status = second.child().wait_for(std::chrono::seconds(30));
  r.said = second.stderr_text();
  r.served = second.served();
  return r;
}

// Runs one prompt on the stream to its end.
void run_turn(Calls& calls, const std::string& stream, const std::string& prompt) {
  ASSERT_EQ(calls.call("prompt_agent", {{"stream", stream}, {"prompt", prompt}})["ok"], nullptr);
  ASSERT_FALSE(calls.event("turn-finished", stream).is_null());
}

// A new stream on the program that ran one turn; its id.
std::string stream_with_a_turn(Calls& calls) {
  const std::string id = calls.call("create_stream", {{"title", "held"}})["ok"]["id"];
  run_turn(calls, id, "hello");
  return id;
}

// The stream's stored events, read from the store file while no program has it open.
std::size_t stored_events(const fs::path& file, const std::string& stream) {
  auto connection = cv::store::Connection::open(file.string());
  if (!connection) return 0;
  auto store = cv::store::Store::open(std::move(connection).value());
  if (!store) return 0;
  auto engine = cv::core::Engine::open(std::move(store).value(), "test");
  if (!engine) return 0;
  auto log = engine->stream(stream);
  return log ? (*log)->size() : 0;
}

TEST(ServeFolderLock, ASecondProgramSaysWhereTheFirstServesAndTheFirstServesOnWithEverythingKept) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  ProgramPage first(data);
  ASSERT_TRUE(first.ok()) << first.program.stderr_text();
  Calls& calls = *first.calls;
  const std::string id = stream_with_a_turn(calls);
  const json before = calls.call("stream_events", {{"stream", id}})["ok"];

  // What the holder tells a second start is the user's alone, and holds
  // the page's address but never its key.
  struct stat st {};
  ASSERT_EQ(::stat((data / "corvane.lock.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string record = file_text(data / "corvane.lock.json");
  EXPECT_EQ(record.find(first.served->token), std::string::npos) << record;
  const std::string relay = file_text(data / "relay.json");
  ASSERT_FALSE(relay.empty());

  const Refused second = start_second(data);
  ASSERT_TRUE(second.status) << "the second program went on running";
  EXPECT_EQ(second.status->code, 2);
  EXPECT_EQ(second.said,
            fmt::format("Corvane is already running on the data folder {} (process {}) and serves its interface at "
                        "http://127.0.0.1:{}/: open the whole address that program printed, with its key after "
                        "#token=. This one stops.\n",
                        data.string(), first.program.child().pid(), first.served->port));
  EXPECT_FALSE(second.served);
  EXPECT_EQ(file_text(data / "relay.json"), relay) << "the second program set up its own relay";

  // The first serves on: a second turn is recorded after the first's.
  run_turn(calls, id, "again");
  const json after = calls.call("stream_events", {{"stream", id}})["ok"];
  ASSERT_GT(after.size(), before.size()) << after.dump();
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i]["id"], before[i]["id"]) << i;
  ASSERT_EQ(::kill(first.program.child().pid(), SIGTERM), 0);
  ASSERT_TRUE(first.program.child().wait_for(std::chrono::seconds(20)).has_value());
  EXPECT_EQ(stored_events(data / "corvane.sqlite3", id), after.size());
  EXPECT_FALSE(fs::exists(data / "corvane.lock.json")) << "a clean exit leaves no record of itself";
}

TEST(ServeFolderLock, AProgramKilledOutrightLeavesTheFolderToTheNextStart) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  std::string id;
  {
    ProgramPage first(data);
    ASSERT_TRUE(first.ok()) << first.program.stderr_text();
    id = first.calls->call("create_stream", {{"title", "survives"}})["ok"]["id"];
    ASSERT_EQ(first.program.child().kill_and_wait().signal, SIGKILL);
  }
  // Its record is left behind, naming a process that is gone.
  ASSERT_TRUE(fs::exists(data / "corvane.lock.json"));
  ProgramPage next(data);
  ASSERT_TRUE(next.ok()) << next.program.stderr_text();
  json listed = next.calls->call("list_streams")["ok"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], id);

  // The next start hears of the program now running, not the killed one.
  const Refused third = start_second(data);
  ASSERT_TRUE(third.status) << "the third program went on running";
  EXPECT_EQ(third.status->code, 2);
  EXPECT_NE(third.said.find(fmt::format("(process {}) and serves its interface at http://127.0.0.1:{}/:",
                                        next.program.child().pid(), next.served->port)),
            std::string::npos)
      << third.said;
}

// What makes the program rename the store aside (to A.keep) and the
// folder's B in its place right after it opened a file named `after`, in the
// image that loads while `armed` exists.
ProgramPage::Env renaming(const fs::path& armed, const std::string& after) {
  return {{"LD_PRELOAD", CV_STORE_RENAME_PRELOAD}, {"CV_TEST_RENAME_ARMED", armed.string()},
          {"CV_TEST_RENAME_AFTER", after}};
}

// The program stopped as it found SQLite's file not the one it locked,
// having written neither.
void expect_stopped_on_a_replaced_store(Program& program, const fs::path& data, const fs::path& armed) {
  const auto status = program.child().wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the program went on running";
  ASSERT_FALSE(fs::exists(armed)) << "the renaming was never armed";
  ASSERT_TRUE(fs::exists(data / "A.keep")) << "nothing was renamed";
  EXPECT_EQ(status->code, 1);
  const std::string said = program.stderr_text();
  EXPECT_NE(said.find(fmt::format("Corvane failed to start: cannot open {}: the file was replaced while it was opened",
                                  (data / "corvane.sqlite3").string())),
            std::string::npos)
      << said;
  EXPECT_EQ(fs::file_size(data / "corvane.sqlite3"), 0u) << "the file put in its place was written";
}

// The store renamed aside and another file put at its name between the
// program's open of it for its lock and SQLite's: for the main connection
// (right after the lock's open) and for the checkpointer's (right after the
// main connection opened its log). The program would write a file it holds
// no lock on, which a second program on a folder linked to it would write
// too: the start stops, naming the file, and neither file is written.
TEST(ServeFolderLock, AStoreRenamedBetweenTheLockAndSQLitesOpenStopsTheStart) {
  for (std::string after : {"corvane.sqlite3", "corvane.sqlite3-wal"}) {
    SCOPED_TRACE("renamed after the open of " + after);
    TempDir tmp;
    const fs::path data = tmp.path() / "data", armed = tmp.path() / "armed";
    fs::create_directories(data);
    std::ofstream(data / "B").flush();  // an empty store, which SQLite takes as one
    std::ofstream(armed).put('x');
    Program program(data, renaming(armed, after));
    expect_stopped_on_a_replaced_store(program, data, armed);
  }
}

// The image a restart in place starts takes the store's lock over from the
// run before: the file SQLite opens there must be that one too.
TEST(ServeFolderLock, AStoreRenamedAsARestartInPlaceOpensItStopsTheRestart) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data", armed = tmp.path() / "armed";
  ProgramPage first(data, renaming(armed, "corvane.sqlite3"));
  ASSERT_TRUE(first.ok()) << first.program.stderr_text();
  ASSERT_FALSE(first.calls->call("create_stream", {{"title", "kept"}})["ok"].is_null());
  std::ofstream(data / "B").flush();
  std::ofstream(armed).put('x');
  first.page->send_text(R"({"id":1,"cmd":"restart_app","args":{}})");
  expect_stopped_on_a_replaced_store(first.program, data, armed);
}

// A link, a pipe or a folder planted where the lock file stands does not
// turn the lock off: the entry is replaced by a lock file of the program's
// own (a link's target left as it was), or the start is refused.
TEST(ServeFolderLock, WhatStandsInTheLockFilesPlaceDoesNotLetASecondProgramIn) {
  for (const std::string planted : {"link", "dangling link", "pipe"}) {
    SCOPED_TRACE(planted);
    TempDir tmp;
    const fs::path data = tmp.path() / "data";
    fs::create_directories(data);
    const fs::path target = tmp.path() / "elsewhere.txt";
    if (planted == "link") {
      std::ofstream(target) << "keep\n";
    }
    if (planted == "pipe") {
      ASSERT_EQ(::mkfifo((data / "corvane.lock").c_str(), 0600), 0);
    } else {
      fs::create_symlink(target, data / "corvane.lock");
    }
    ProgramPage first(data);
    ASSERT_TRUE(first.ok()) << first.program.stderr_text();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data / "corvane.lock")));
    const Refused second = start_second(data);
    ASSERT_TRUE(second.status) << "the second program went on running: " << second.said;
    EXPECT_EQ(second.status->code, 2) << second.said;
    EXPECT_FALSE(second.served);
    if (planted == "link") {
      EXPECT_EQ(file_text(target), "keep\n");
    }
    if (planted == "dangling link") {
      EXPECT_FALSE(fs::exists(target));
    }
  }
  // A folder there cannot be replaced: the start is refused, not run unguarded.
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data / "corvane.lock" / "inside");
  Program refused(data, {{"CORVANE_SUMMARIES", "off"}});
  auto status = refused.child().wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "it started on a folder it cannot lock";
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(refused.stderr_text().find("Corvane failed to start: cannot lock the data folder"), std::string::npos)
      << refused.stderr_text();
}

// The lock file taken away under the holder: the folder's own lock keeps a
// second program out, and the holder puts its file back and is named.
TEST(ServeFolderLock, ALockFileRemovedOrReplacedUnderTheHolderLetsNoSecondProgramIn) {
  for (const std::string how : {"removed", "replaced"}) {
    SCOPED_TRACE(how);
    TempDir tmp;
    const fs::path data = tmp.path() / "data";
    ProgramPage first(data);
    ASSERT_TRUE(first.ok()) << first.program.stderr_text();
    const std::string id = stream_with_a_turn(*first.calls);
    if (how == "removed") {
      ASSERT_TRUE(fs::remove(data / "corvane.lock"));
    } else {
      std::ofstream(data / "other.lock") << "";
      fs::rename(data / "other.lock", data / "corvane.lock");
    }

    const Refused second = start_second(data);
    ASSERT_TRUE(second.status) << "the second program went on running";
    EXPECT_EQ(second.status->code, 2) << second.said;
    EXPECT_FALSE(second.served);
    EXPECT_NE(second.said.find(fmt::format("(process {}) and serves its interface at http://127.0.0.1:{}/:",
                                           first.program.child().pid(), first.served->port)),
              std::string::npos)
        << second.said;

    // Every turn the first acknowledged is in its store.
    run_turn(*first.calls, id, "again");
    const json after = first.calls->call("stream_events", {{"stream", id}})["ok"];
    ASSERT_EQ(::kill(first.program.child().pid(), SIGTERM), 0);
    ASSERT_TRUE(first.program.child().wait_for(std::chrono::seconds(20)).has_value());
    EXPECT_EQ(stored_events(data / "corvane.sqlite3", id), after.size());
  }
}

// Restarts the program in place and starts others on its folder one after
// another until it serves again, each of which must find the folder held;
// where the restarted program serves.
std::optional<Served> restart_while_starting(ProgramPage& first, const fs::path& data) {
  first.page->send_text(R"({"id":1,"cmd":"restart_app","args":{}})");
  std::vector<std::unique_ptr<Program>> seconds;
  std::string pending;
  std::optional<std::string> line;
  while (!line && seconds.size() < 40) {
    seconds.push_back(std::make_unique<Program>(data, ProgramPage::Env{{"CORVANE_SUMMARIES", "off"}}));
    line = read_line(first.program.child().stdout_fd(), pending, std::chrono::milliseconds(20));
  }
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    auto status = seconds[i]->child().wait_for(std::chrono::seconds(30));
    if (!status) {
      ADD_FAILURE() << "start " << i << " went on running";
      continue;
    }
    EXPECT_EQ(status->code, 2) << "start " << i << ": " << seconds[i]->stderr_text();
  }
  if (!line) line = read_line(first.program.child().stdout_fd(), pending, std::chrono::seconds(20));
  if (!line) return std::nullopt;
  auto served = parse_served(*line);
  EXPECT_TRUE(served) << *line;
  return served;
}

// A start refused, naming the process `pid` as the folder's holder.
void expect_refused_naming(const Refused& r, pid_t pid) {
  ASSERT_TRUE(r.status) << "the start went on running: " << r.said;
  EXPECT_EQ(r.status->code, 2) << r.said;
  EXPECT_FALSE(r.served);
  EXPECT_NE(r.said.find(fmt::format("(process {})", pid)), std::string::npos) << r.said;
}

// The stream's events in the store once the program has stopped on SIGTERM.
std::size_t stored_after_stop(Program& program, const fs::path& data, const std::string& stream) {
  if (::kill(program.child().pid(), SIGTERM) != 0 || !program.child().wait_for(std::chrono::seconds(20))) {
    ADD_FAILURE() << "the program did not end";
    return 0;
  }
  return stored_events(data / "corvane.sqlite3", stream);
}

// A program serving on a data folder of its own, holding a stream with a
// turn; no stream when it does not serve.
struct Holding {
  TempDir tmp;
  fs::path data = tmp.path() / "data";
  ProgramPage first{data};
  std::string id = first.ok() ? stream_with_a_turn(*first.calls) : std::string();
  pid_t pid = first.program.child().pid();
};

// The data folder made anew at its path around the running program's
// files: every entry of the folder moved into a new one and the lock file
// dropped, or the store's files alone moved into a new folder.
void rebuild_folder(const fs::path& data, bool whole) {
  const fs::path former = data.string() + ".old";
  fs::rename(data, former);
  fs::create_directory(data);
  for (const auto& e : fs::directory_iterator(former)) {
    const std::string name = e.path().filename().string();
    if (whole || name.rfind("corvane.sqlite3", 0) == 0) fs::rename(e.path(), data / name);
  }
  if (whole) fs::remove(data / "corvane.lock");
}

// A folder rebuilt under the holder leaves it neither the lock file nor the
// folder it locked: its store's own lock, which moved with the store, keeps
// a second program out. The holder is stopped meanwhile, so it cannot put a
// lock file back first; once it runs on it does, and is named.
TEST(ServeFolderLock, AFolderRebuiltAroundTheHoldersStoreLetsNoSecondProgramIn) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "the whole folder moved" : "the store alone moved");
    Holding held;
    const fs::path& data = held.data;
    const pid_t pid = held.pid;
    ProgramPage& first = held.first;
    ASSERT_FALSE(held.id.empty()) << first.program.stderr_text();

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    rebuild_folder(data, whole);
    const Refused second = start_second(data);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(second.status) << "the second program went on running: " << second.said;
    EXPECT_EQ(second.status->code, 2) << second.said;
    EXPECT_FALSE(second.served);
    EXPECT_EQ(second.said,
              fmt::format("Corvane is already running on the data folder {}. This one stops.\n", data.string()));

    expect_refused_naming(start_second(data), pid);

    // Every turn the first acknowledged is in the store, where it was moved.
    run_turn(*first.calls, held.id, "again");
    const json after = first.calls->call("stream_events", {{"stream", held.id}})["ok"];
    EXPECT_EQ(stored_after_stop(first.program, data, held.id), after.size());
  }
}

// The descriptors `pid` holds on files under `under` that it would leave
// open to a program it starts.
std::vector<std::string> inherited_under(pid_t pid, const fs::path& under) {
  std::vector<std::string> left;
  const fs::path fds = fmt::format("/proc/{}/fd", pid);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (ec || target.string().rfind(under.string(), 0) != 0) continue;
    std::ifstream info(fmt::format("/proc/{}/fdinfo/{}", pid, e.path().filename().string()));
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("flags:", 0) == 0 && (std::stol(line.substr(6), nullptr, 8) & O_CLOEXEC) == 0) {
        left.push_back(target.string());
      }
    }
  }
  return left;
}

// The store's lock is held through a restart in place as the others are:
// with the folder rebuilt just before, it is all that holds the folder
// until the program puts its lock file back, and starts made while the
// program restarts still find the folder held. Back from the restart, the
// locks are kept from the programs it starts again.
TEST(ServeFolderLock, ARestartInPlaceKeepsTheStoreOfARebuiltFolderHeld) {
  Holding held;
  ProgramPage& first = held.first;
  ASSERT_FALSE(held.id.empty()) << first.program.stderr_text();
  const fs::path& data = held.data;
  rebuild_folder(data, true);
  auto again = restart_while_starting(first, data);
  ASSERT_TRUE(again) << "the restarted program does not serve: " << first.program.stderr_text();

  expect_refused_naming(start_second(data), held.pid);
  EXPECT_EQ(inherited_under(held.pid, fs::canonical(held.tmp.path())), std::vector<std::string>{});

  Page page(*again);
  Calls calls(page);
  run_turn(calls, held.id, "after the restart");
  const json events = calls.call("stream_events", {{"stream", held.id}})["ok"];
  EXPECT_EQ(stored_after_stop(first.program, data, held.id), events.size());
}

// The holder's record in `data` written over by anyone who can write the folder.
void forge_record(const fs::path& data, long pid, unsigned port, bool window) {
  std::ofstream forged(data / "corvane.lock.json", std::ios::trunc);
  forged << json{{"pid", pid}, {"address", fmt::format("http://127.0.0.1:{}/", port)}, {"window", window}}.dump();
}

// A record anyone who can write the folder can forge does not make a
// serving program a window: it is not sent the signal to come forward, and
// that signal sent to it straight does not end it.
TEST(ServeFolderLock, ARecordForgedToSayTheHolderShowsAWindowStopsNoServingProgram) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  ProgramPage first(data);
  ASSERT_TRUE(first.ok()) << first.program.stderr_text();
  const long pid = first.program.child().pid();
  forge_record(data, pid, first.served->port, true);
  const Refused second = start_second(data);
  ASSERT_TRUE(second.status) << "the second program went on running";
  EXPECT_EQ(second.status->code, 2);
  EXPECT_EQ(second.said.find("in its window"), std::string::npos) << second.said;
  EXPECT_NE(second.said.find(fmt::format("(process {}) and serves its interface at", pid)), std::string::npos)
      << second.said;
  ASSERT_FALSE(first.program.child().wait_for(std::chrono::milliseconds(500))) << "the holder ended";
  EXPECT_EQ(first.calls->call("app_version")["ok"], "1.1.0");

  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGUSR2), 0);
  ASSERT_FALSE(first.program.child().wait_for(std::chrono::milliseconds(500))) << "the holder ended";
  EXPECT_EQ(first.calls->call("app_version")["ok"], "1.1.0");
}

// A forged record's address, one that something listens at, is not told
// as the holder's page: only an address the holder itself listens at is.
TEST(ServeFolderLock, ARecordForgedWithAnotherAddressIsNotToldAsWhereThePageIs) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  ProgramPage first(data);
  ASSERT_TRUE(first.ok()) << first.program.stderr_text();
  const long pid = first.program.child().pid();
  // Someone else's server on this computer.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(other, 4), 0);
  ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  forge_record(data, pid, ntohs(addr.sin_port), false);
  const Refused second = start_second(data);
  ::close(other);
  ASSERT_TRUE(second.status) << "the second program went on running";
  EXPECT_EQ(second.status->code, 2);
  EXPECT_EQ(second.said, fmt::format("Corvane is already running on the data folder {} (process {}). This one stops.\n",
                                     data.string(), pid));
}

// The data folder moved aside under the holder and a copy put at its path,
// or removed and made anew there: the holder gives that path up, saying
// so, and stops, and a start at once on the folder now there serves only
// once the holder has ended. The holder's moved store keeps every turn.
TEST(ServeFolderLock, AFolderMovedAsideOrRemovedUnderTheHolderIsTheNextStartsAlone) {
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "moved aside and copied back" : "removed and made anew");
    Holding held;
    const fs::path& data = held.data;
    ASSERT_FALSE(held.id.empty()) << held.first.program.stderr_text();
    const std::size_t events = held.first.calls->call("stream_events", {{"stream", held.id}})["ok"].size();
    const fs::path former = data.string() + ".old";
    if (copied) {
      fs::rename(data, former);
      fs::copy(former, data, fs::copy_options::recursive);
    } else {
      fs::remove_all(data);
      fs::create_directory(data);
      // Long enough for the holder to have locked the new folder, as it did.
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    Program second(data, {{"CORVANE_SUMMARIES", "off"}});
    const auto served = second.served();
    ASSERT_TRUE(served) << second.stderr_text();
    const auto ended = held.first.program.child().wait_for(std::chrono::seconds(0));
    ASSERT_TRUE(ended) << "the second program serves beside the first";
    EXPECT_EQ(ended->code, 0);
    EXPECT_NE(held.first.program.stderr_text().find(fmt::format(
                  "Corvane's data folder {} was moved, removed or replaced while it ran: this Corvane leaves that "
                  "path to the next start and stops.",
                  data.string())),
              std::string::npos);
    if (copied) {
      EXPECT_EQ(stored_events(former / "corvane.sqlite3", held.id), events);
    }
    Page page(*served);
    EXPECT_EQ(page.call(1, "app_version")["ok"], "1.1.0");
  }
}

// The lock is held through a restart in place: starts made one after
// another while the program restarts all find the folder held, and the
// program comes back serving with its key.
TEST(ServeFolderLock, StartsDuringARestartInPlaceFindTheFolderHeld) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  ProgramPage first(data);
  ASSERT_TRUE(first.ok()) << first.program.stderr_text();
  auto again = restart_while_starting(first, data);
  ASSERT_TRUE(again) << "the restarted program does not serve: " << first.program.stderr_text();
  EXPECT_EQ(again->token, first.served->token);
  Page page(*again);
  EXPECT_EQ(page.call(1, "app_version")["ok"], "1.1.0");
  EXPECT_FALSE(first.program.child().wait_for(std::chrono::milliseconds(0)));
}

// A virtual display of its own for the window's case; none without Xvfb.
std::optional<cv::platform::Child> start_display(std::string& name) {
  cv::platform::SpawnOptions o;
  o.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x820x24"};
  o.out = cv::platform::Stdio::Pipe;
  o.err = cv::platform::Stdio::Null;
  auto x = cv::platform::spawn(o);
  if (!x) return std::nullopt;
  std::string pending;
  auto line = read_line(x->stdout_fd(), pending, std::chrono::seconds(20));
  if (!line || line->empty()) return std::nullopt;
  name = ":" + *line;
  return std::move(x).value();
}

// A window asked to come forward takes the signal and runs on: a signal it
// did not take would have ended it.
TEST(ServeFolderLock, ASecondStartAsksTheWindowOfTheFirstToComeForward) {
  std::string display;
  auto x = start_display(display);
  if (!x) GTEST_SKIP() << "no Xvfb to show a window on";
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  Program first(data, {{"DISPLAY", display}, {"CORVANE_SUMMARIES", "off"}}, /*serve_flag=*/false);
  ASSERT_TRUE(holds_within(
      std::chrono::seconds(30),
      [&] { return file_text(data / "corvane.lock.json").find(R"("window":true)") != std::string::npos; },
      std::chrono::milliseconds(100)))
      << first.stderr_text();

  Program second(data, {{"DISPLAY", display}, {"CORVANE_SUMMARIES", "off"}}, /*serve_flag=*/false);
  auto status = second.child().wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the second program went on running";
  EXPECT_EQ(status->code, 2);
  EXPECT_EQ(second.stderr_text(),
            fmt::format("Corvane is already running on the data folder {} (process {}) in its window, asked to "
                        "come to the front. This one stops.\n",
                        data.string(), first.child().pid()));
  EXPECT_FALSE(first.child().wait_for(std::chrono::seconds(1))) << first.stderr_text();
}

// The lock is what counts, not the record: a holder that wrote none is
// named by the process the kernel gives, and an earlier run's record,
// naming another process, is not believed.
TEST(ServeFolderLock, AHolderWithoutARecordIsNamedByItsProcessAlone) {
  TempDir tmp;
  const fs::path data = tmp.path() / "data";
  fs::create_directories(data);
  {
    std::ofstream old(data / "corvane.lock.json");
    old << R"({"pid": 1, "address": "http://127.0.0.1:1/", "window": false})";
  }
  int fd = ::open((data / "corvane.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &l), 0);

  const Refused second = start_second(data);
  ::close(fd);
  ASSERT_TRUE(second.status) << "the second program went on running";
  EXPECT_EQ(second.status->code, 2);
  EXPECT_EQ(second.said, fmt::format("Corvane is already running on the data folder {} (process {}). This one stops.\n",
                                     data.string(), ::getpid()));
  EXPECT_FALSE(fs::exists(data / "corvane.sqlite3")) << "the store was opened";
}

}  // namespace
#endif
