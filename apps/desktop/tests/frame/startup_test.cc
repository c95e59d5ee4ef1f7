// Start-up's own rules: the data folder, the former id's folder, the bridge
// program's place, the crash log and the interface port setting.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frame/bridge_path.h"
#include "frame/crash_log.h"
#include "frame/data_dir.h"
#include "frame/startup.h"
#include "support/temp_dir.h"

#if CV_DESKTOP_WITH_ENGINE
#include "cv/model/stream_records.h"
#include "support/engine_fixture.h"
#include "support/held_payloads.h"
#include "cv/core/projects/projects.h"
#endif

namespace fs = std::filesystem;

namespace cv::desktop {
namespace {

using Temp = TempDir;

// The tests run start-up's steps in temporary folders and steer them through environment
// variables, which are shared by the whole process and so are set or cleared before they matter.
// Results are read back from the files, from captured stderr, and from attempts to take locks
// through fresh descriptors. The tests that need a real engine are built only when the engine is.
std::string read_file(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so a comparison with "" does not prove
  // that the file exists.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Either variable would win over XDG_DATA_HOME and HOME, so both names have to go before those are
// tested.
void clear_data_settings() {
  ::unsetenv("CORVANE_DATA_DIR");
  ::unsetenv("MORROWFELL_DATA_DIR");
}

TEST(DataDir, TheSettingWinsElseTheUsersDataFolderWithTheAppId) {
  Temp t;
  clear_data_settings();
  ::setenv("XDG_DATA_HOME", (*t / "xdg").c_str(), 1);
  EXPECT_EQ(data_dir(), *t / "xdg" / "io.corvane.Corvane");
  ::setenv("XDG_DATA_HOME", "", 1);
  ::setenv("HOME", (*t).c_str(), 1);
  // An empty XDG_DATA_HOME counts as unset, and the path is built from HOME instead.
  EXPECT_EQ(data_dir(), *t / ".local" / "share" / "io.corvane.Corvane");
  ::unsetenv("HOME");
  EXPECT_EQ(data_dir(), std::nullopt);
  ::setenv("CORVANE_DATA_DIR", (*t / "not-yet").c_str(), 1);
  // The setting is taken as the whole path: no app id is added, and the folder need not exist yet.
  EXPECT_EQ(data_dir(), *t / "not-yet");
  clear_data_settings();
}

TEST(DataDir, TheFormerIdsFolderMovesOnceAndOnlyWhenTheNewOneIsMissing) {
  Temp t;
  clear_data_settings();
  ::setenv("XDG_DATA_HOME", (*t).c_str(), 1);
  fs::create_directories(*t / "com.ferrulo.corvane");
  std::ofstream(*t / "com.ferrulo.corvane" / "corvane.sqlite3") << "db";
  testing::internal::CaptureStderr();
  move_legacy_data();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "moved " + (*t / "com.ferrulo.corvane").string() + " to " + (*t / "io.corvane.Corvane").string() + "\n");
  EXPECT_EQ(read_file(*t / "io.corvane.Corvane" / "corvane.sqlite3"), "db");
  // Both present: nothing moves, nothing is said, the new one is used.
  fs::create_directories(*t / "com.ferrulo.corvane");
  testing::internal::CaptureStderr();
  move_legacy_data();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(data_dir(), *t / "io.corvane.Corvane");
  // Only the old one, where it could not move: it is used where it is.
  fs::remove_all(*t / "io.corvane.Corvane");
  // data_dir() only looks: it falls back to the former folder because that one exists and the
  // current one does not, and it moves nothing itself.
  EXPECT_EQ(data_dir(), *t / "com.ferrulo.corvane");
}

// Whether another process could lock the file's first byte, through a
// description of its own.
bool byte_lockable(const fs::path& file) {
  // Opened for writing because a write lock needs a writable descriptor. A file that is missing or
  // cannot be opened counts as lockable, since no lock on it was found.
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  // The empty braces zero the rest of the struct. The range then starts at offset 0, and l_pid is
  // 0, as the kernel demands for this kind of lock.
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_len = 1;
  // An F_OFD_SETLK lock belongs to the open file description and not to the process, so a lock
  // this same process holds through another descriptor still gets in the way. With plain F_SETLK
  // the process would never conflict with itself, and the answer would always be "free".
  const bool free = ::fcntl(fd, F_OFD_SETLK, &l) == 0;
  ::close(fd);
  return free;
}

// Whether another process could lock the folder: its lock file, the folder
// itself or its store.
bool lockable_by_another(const fs::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // flock also belongs to the open description, so a second open in the same process conflicts as
  // another process would. LOCK_NB makes it answer at once and not wait.
  const bool folder = dfd >= 0 && ::flock(dfd, LOCK_EX | LOCK_NB) == 0;
  if (dfd >= 0) ::close(dfd);
  // One free lock out of the three is enough for true, so expecting false requires the lock file,
  // the folder and the store to be held together.
  return byte_lockable(dir / "corvane.lock") || folder || byte_lockable(dir / "corvane.sqlite3");
}

// The start locks the folder before the former one moves, and uses the name
// read after the move only once it is the folder it holds: one made there
// meanwhile (by a bridge, or another start) is locked in its place.
TEST(DataDir, TheFolderUsedAfterTheFormerOneMovedIsTheOneHeld) {
  for (const bool made_meanwhile : {false, true}) {
    SCOPED_TRACE(made_meanwhile ? "the current folder made meanwhile" : "the former folder moved");
    Temp t;
    clear_data_settings();
    ::setenv("XDG_DATA_HOME", (*t).c_str(), 1);
    const fs::path former = *t / "com.ferrulo.corvane";
    const fs::path current = *t / "io.corvane.Corvane";
    fs::create_directories(former);
    std::ofstream(former / "corvane.sqlite3") << "db";
    testing::internal::CaptureStderr();
    // The callback runs between the first lock and the second reading of the name, which makes it
    // the place to play the other process that creates the current folder in that gap.
    auto dir = settle_data_folder([&] {
      if (made_meanwhile) {
        fs::create_directories(current);
        std::ofstream(current / "relay-spool.jsonl") << "{}\n";
      }
      // When the current folder was just made, both exist and this moves nothing: the store with
      // "db" stays in the former folder. Otherwise the former folder, already locked, is renamed
      // to the current one.
      move_legacy_data();
    });
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(dir, current);
    // The folder made meanwhile holds the empty store its lock made.
    EXPECT_EQ(read_file(current / "corvane.sqlite3"), made_meanwhile ? "" : "db");
    EXPECT_FALSE(lockable_by_another(current)) << "the folder in use is not held";
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(DataDir, AFolderMadeHereIsPrivate) {
  Temp t;
  ASSERT_TRUE(create_private_dir(*t / "a" / "b").ok());
  // The mask keeps just the nine permission bits, and these must equal owner_all, so group and
  // others get nothing.
  EXPECT_EQ(fs::status(*t / "a" / "b").permissions() & fs::perms::all, fs::perms::owner_all);
  std::ofstream(*t / "file") << "x";
  // A regular file in the folder's place has to come back as an error with a text, not as success
  // because something exists there.
  auto r = create_private_dir(*t / "file");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST(LegacyStore, TheDataFoldersOwnOldStoreIsTakenBeforeTheOneBesideIt) {
  Temp t;
  fs::path data = *t / "io.corvane.Corvane";
  fs::create_directories(data);
  fs::create_directories(*t / "com.ferrulo.morrowfell");
  std::ofstream(data / "morrowfell.sqlite3") << "inside";
  std::ofstream(*t / "com.ferrulo.morrowfell" / "morrowfell.sqlite3") << "beside";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(copy_legacy_store(data).ok());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(data / "corvane.sqlite3"), "inside");
  // The store that was chosen had no -wal file, so none may appear beside the copy.
  EXPECT_FALSE(fs::exists(data / "corvane.sqlite3-wal"));

  // With the copy and the folder's own old store both gone, the store in the neighbouring folder
  // is the only candidate left.
  fs::remove(data / "corvane.sqlite3");
  fs::remove(data / "morrowfell.sqlite3");
  // SQLite may keep committed changes in the -wal file until a checkpoint, so copying the store
  // without it could lose data.
  std::ofstream(*t / "com.ferrulo.morrowfell" / "morrowfell.sqlite3-wal") << "wal";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(copy_legacy_store(data).ok());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(data / "corvane.sqlite3"), "beside");
  EXPECT_EQ(read_file(data / "corvane.sqlite3-wal"), "wal");
  // The next start finds the store and copies nothing.
  std::ofstream(*t / "com.ferrulo.morrowfell" / "morrowfell.sqlite3") << "newer";
  ASSERT_TRUE(copy_legacy_store(data).ok());
  EXPECT_EQ(read_file(data / "corvane.sqlite3"), "beside");
}

// The store file the folder's lock made on a first start is the one the
// former store is copied into, so the copy is held as the folder is.
TEST(LegacyStore, IsCopiedIntoTheStoreFileTheLockHolds) {
  Temp t;
  clear_data_settings();
  const fs::path data = *t / "io.corvane.Corvane";
  fs::create_directories(*t / "com.ferrulo.morrowfell");
  std::ofstream(*t / "com.ferrulo.morrowfell" / "morrowfell.sqlite3") << "beside";
  ::setenv("CORVANE_DATA_DIR", data.c_str(), 1);
  testing::internal::CaptureStderr();
  // The data folder does not exist yet; settling it creates the folder and the empty store file
  // that the lock is on.
  ASSERT_EQ(settle_data_folder([] {}), data);
  // The empty store must not count as an existing one, or nothing would be copied. The content
  // also has to go into that same file: a new file renamed over it would leave the lock on the
  // replaced one.
  ASSERT_TRUE(copy_legacy_store(data).ok());
  (void)testing::internal::GetCapturedStderr();
  clear_data_settings();
  EXPECT_EQ(read_file(data / "corvane.sqlite3"), "beside");
  EXPECT_FALSE(byte_lockable(data / "corvane.sqlite3")) << "the store copied into place is not held";
}

TEST(BridgePath, AnAppImageKeepsACopyInTheDataFolderReplacedOnlyWhenItChanged) {
  Temp t;
  // The data folder is only named here and not created, so the first copy has to make it along
  // with its bin folder.
  fs::path exe = *t / "exe", data = *t / "data";
  fs::create_directories(exe);
  ::unsetenv("SNAP");
  ::unsetenv("SNAP_NAME");
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(find_bridge_program(data, exe), std::nullopt);
  EXPECT_EQ(find_bridge_program(data, std::nullopt), std::nullopt);
  std::ofstream(exe / "corvane-acp") << "v1";
  // Outside an AppImage and a snap, the program is used where it lies and no copy is made.
  EXPECT_EQ(find_bridge_program(data, exe), exe / "corvane-acp");

  ::setenv("APPIMAGE", "/tmp/Corvane.AppImage", 1);
  EXPECT_EQ(find_bridge_program(data, exe), data / "bin" / "corvane-acp");
  EXPECT_EQ(read_file(data / "bin" / "corvane-acp"), "v1");
  auto first = fs::last_write_time(data / "bin" / "corvane-acp");
  // The copy is aged by an hour so that a rewrite would show as a newer time. The time is read
  // back afterwards because the file system may round it.
  fs::last_write_time(data / "bin" / "corvane-acp", first - std::chrono::hours(1));
  auto aged = fs::last_write_time(data / "bin" / "corvane-acp");
  EXPECT_EQ(find_bridge_program(data, exe), data / "bin" / "corvane-acp");
  EXPECT_EQ(fs::last_write_time(data / "bin" / "corvane-acp"), aged) << "an identical copy was written again";
  std::ofstream(exe / "corvane-acp") << "v2";
  EXPECT_EQ(find_bridge_program(data, exe), data / "bin" / "corvane-acp");
  EXPECT_EQ(read_file(data / "bin" / "corvane-acp"), "v2");
  // No "corvane-acp.new" may be left beside the program after it was replaced.
  EXPECT_FALSE(fs::exists(data / "bin" / "corvane-acp.new"));
  ::unsetenv("APPIMAGE");

  ::setenv("SNAP", "/snap/x", 1);
  ::setenv("SNAP_NAME", "corvane-test-missing", 1);
  // In a snap the program beside the executable is not used as a fallback, although it is still
  // there.
  EXPECT_EQ(find_bridge_program(data, exe), std::nullopt);
  ::unsetenv("SNAP");
  ::unsetenv("SNAP_NAME");
}

TEST(CrashLog, EntriesNameThreadPlaceAndMessage) {
  PanicInfo info{"watch", "src/watch.cc", 42, std::string("engine lock"), "  0: frame"};
  EXPECT_EQ(panic_hook::entry(info, 1700000000),
            "== 1700000000 (seconds since 1970) \u00b7 Corvane 0.1.0 \u00b7 thread watch \u00b7 src/watch.cc:42\n"
            "engine lock\n  0: frame\n");
  // A panic without a message still gets a line of its own, "a panic".
  PanicInfo bare{"unnamed", "unknown", 0, std::nullopt, ""};
  EXPECT_NE(panic_hook::entry(bare, 0).find("\na panic\n"), std::string::npos);
}

TEST(CrashLog, ALogOverTheLimitIsCutToItsNewerHalfAtACharacterBoundary) {
  Temp t;
  fs::path log = *t / "crash.log";
  PanicInfo info{"main", "f.cc", 1, std::string("boom"), ""};
  // Exactly at the limit: only appended to.
  std::ofstream(log, std::ios::binary) << std::string(panic_hook::kCrashLogLimitBytes, 'a');
  panic_hook::report(log, info);
  EXPECT_GT(fs::file_size(log), panic_hook::kCrashLogLimitBytes);
  // One byte over, with the middle inside a two-byte character.
  std::string big(panic_hook::kCrashLogLimitBytes + 1, 'a');
  // The two-byte character fills mid - 1 and mid, so a cut at mid would begin with its second
  // byte. The cut has to move on to mid + 1.
  std::size_t mid = big.size() / 2;
  big[mid - 1] = '\xc3';
  big[mid] = '\xa9';
  std::ofstream(log, std::ios::binary | std::ios::trunc) << big;
  panic_hook::report(log, info);
  std::string kept = read_file(log);
  EXPECT_EQ(kept.substr(0, 3), "aaa");
  // The new entry starts right after the kept bytes, which number size - mid - 1. With a limit of
  // 10, for example, size is 11 and mid is 5, so bytes 6 to 10 stay and the entry starts at 5.
  EXPECT_EQ(kept.find("== "), big.size() - mid - 1);
}

TEST(CrashLog, TheInstalledHookWritesEveryPanicAndRunsThePreviousOne) {
  Temp t;
  int previous_runs = 0;
  // Set before install(), which has to take over this hook and go on calling it.
  set_panic_hook([&](const PanicInfo&) { ++previous_runs; });
  panic_hook::install(*t);
  try {
    panic("the engine lock was broken");
  } catch (...) {
    // The hook runs when the caught panic is reported. The single run counted below shows that
    // throwing it did not run the hook as well.
    report_panic(panic_info(std::current_exception()));
  }
  std::string log = read_file(*t / "crash.log");
  EXPECT_NE(log.find("thread main \u00b7 "), std::string::npos) << log;
  EXPECT_NE(log.find("startup_test.cc:"), std::string::npos) << log;
  EXPECT_NE(log.find("\nthe engine lock was broken\n"), std::string::npos) << log;
  EXPECT_EQ(previous_runs, 1);
  // The installed hook still leads to the lambda holding a reference to previous_runs and to a log
  // in the temporary folder. Both end with this test, so the hook must be cleared first.
  set_panic_hook({});
}

#if CV_DESKTOP_WITH_ENGINE
// Knows one folder's project; every other folder is no repository.
class OneProject : public core::Projects {
 public:
  Result<core::FolderProject, core::CoreError> project_of(std::string_view folder) const override {
    if (folder != "/src/app") return err(core::CoreError::not_a_worktree(std::string(folder), "gone"));
    return core::FolderProject{"/src/app", "proj-app", "app", std::string("git@host:app")};
  }
};

std::vector<model::StreamMeta> metas(core::Engine& engine, const std::string& id) {
  auto log = engine.stream(id);
  // An unknown stream gives an empty list, so the size checks in the test fail instead of
  // dereferencing a missing log.
  if (!log) return {};
  return held_payloads<model::StreamMeta>(**log, model::KnownKind::StreamMeta);
}

TEST(ProjectLinks, StreamsWithAFolderButNoProjectAreLinkedOnceAndTheRestLeftAlone) {
  Temp dir;
  auto hold = open_test_engine(dir.path());
  ASSERT_TRUE(hold);
  core::Engine& engine = *hold->engine;
  // Replaced before restore() runs, so every folder lookup there is answered by OneProject.
  engine.services.projects = std::make_shared<OneProject>();
  auto make = [&](const char* title, std::optional<std::string> repo, std::optional<std::string> project) {
    auto s = engine.insert_stream(title, std::move(repo), std::move(project), std::nullopt, 5);
    EXPECT_TRUE(s) << s.error().text();
    return s->id;
  };
  std::string unlinked = make("unlinked", "/src/app", std::nullopt);
  std::string gone = make("gone", "/src/gone", std::nullopt);
  std::string bare = make("bare", std::nullopt, std::nullopt);
  // Its folder belongs to "proj-app", yet the stream already names "proj-other", and that choice
  // must survive.
  std::string linked = make("linked", "/src/app", "proj-other");

  ASSERT_TRUE(core::projects::restore(engine, 900));
  auto after = metas(engine, unlinked);
  // Linking adds a second StreamMeta to the log and leaves the first as it was. The new one must
  // equal the old in everything but the project.
  ASSERT_EQ(after.size(), 2u);
  model::StreamMeta expected = after[0];
  expected.project = "proj-app";
  EXPECT_EQ(after[1], expected);
  for (const auto& id : {gone, bare, linked}) EXPECT_EQ(metas(engine, id).size(), 1u) << id;
  auto known = engine.store.projects();
  ASSERT_TRUE(known);
  // Only the project that was looked up and linked is stored; "proj-other", merely named by a
  // stream, is not.
  ASSERT_EQ(known->size(), 1u);
  EXPECT_EQ((*known)[0].id, "proj-app");
  EXPECT_EQ((*known)[0].remote, "git@host:app");
  // The 900 is the time value handed to restore(), kept with the workspace.
  EXPECT_EQ((*known)[0].workspaces, (std::vector<store::StoredWorkspace>{{"/src/app", 900}}));

  // The next start finds nothing left to link.
  ASSERT_TRUE(core::projects::restore(engine, 950));
  EXPECT_EQ(metas(engine, unlinked).size(), 2u);
  EXPECT_EQ(metas(engine, gone).size(), 1u);
}
#endif

TEST(UiPort, TheSettingOrTheFixedDefault) {
  ::unsetenv("MORROWFELL_UI_PORT");
  ::unsetenv("CORVANE_UI_PORT");
  EXPECT_EQ(ui_port().value(), 47120);
  ::setenv("CORVANE_UI_PORT", "0", 1);
  // "0" is accepted as a port and does not fall back to the default.
  EXPECT_EQ(ui_port().value(), 0);
  // A bad value is an error and not a silent return to 47120. The largest port is 65535, and the
  // text must be digits from start to end, so a trailing letter, a sign, a leading space and an
  // empty value are all refused.
  for (const char* bad : {"65536", "12a", "", "-1", " 80"}) {
    ::setenv("CORVANE_UI_PORT", bad, 1);
    EXPECT_FALSE(ui_port().ok()) << bad;
  }
  ::unsetenv("CORVANE_UI_PORT");
}

}  // namespace
}  // namespace cv::desktop
