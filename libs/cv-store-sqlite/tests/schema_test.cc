/*
 * Opens stores on new, older, newer, damaged and busy database files and checks what the opening
 * leaves on disk: schema version, tables, rows, file modes and locks. Older files are built by raw
 * SQL on a connection that is closed before the store opens the path, so the upgrade meets a file
 * at rest. Later tests cover a store without full-text tables, foreign keys on the store's own
 * connection, and the creation of the data folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "store_fixture.h"

namespace cv::store {
namespace {

using testing::RawDb;
using testing::TempDir;
using testing::must_open;
using testing::open_store;

// The tables of the versions before 3, built by hand the way an older
// build left them.
constexpr const char* kVersion1 =
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE events (stream BLOB NOT NULL, device BLOB NOT NULL, device_seq INTEGER NOT NULL,"
    " id BLOB NOT NULL UNIQUE, header BLOB NOT NULL, payload_hash BLOB NOT NULL,"
    " PRIMARY KEY (stream, device, device_seq)) WITHOUT ROWID;"
    "CREATE TABLE payloads (hash BLOB PRIMARY KEY, codec INTEGER NOT NULL, len INTEGER NOT NULL,"
    " data BLOB NOT NULL) WITHOUT ROWID;"
    "INSERT INTO meta VALUES ('kept', x'6b');"
    "PRAGMA user_version = 1;";
// This runs on top of the version 1 script, not instead of it: it adds two tables and one project
// row and raises the version number.
constexpr const char* kVersion2 =
    "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, remote TEXT, created_ms INTEGER NOT NULL) "
    "WITHOUT ROWID;"
    "CREATE TABLE workspaces (path TEXT PRIMARY KEY, project TEXT NOT NULL REFERENCES projects(id),"
    " last_used_ms INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT INTO projects VALUES ('p', 'P', NULL, 1);"
    "PRAGMA user_version = 2;";

// The name is pasted into the SQL between quotes, so it must not contain one itself. Virtual
// tables are listed in sqlite_master as well, which lets this find the search table.
bool has_table(RawDb& db, const std::string& name) {
  return db.scalar("SELECT count(*) FROM sqlite_master WHERE name = '" + name + "'") == 1;
}

// A file that can't be opened reads as an empty string, so a comparison with it means something
// only if the file exists.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StoreOpen, NewFileGetsSchemaDeviceIdSearchTablesAndPrivateModes) {
  TempDir dir;
  const std::string path = dir.file("corvane.sqlite3");
  // The store stays open for the whole test, because the -wal and -shm files checked below
  // normally go away when the last connection closes.
  Store store = must_open(path);
  EXPECT_TRUE(store.search_available());
  RawDb db(path);
  EXPECT_EQ(db.scalar("PRAGMA user_version"), 4);
  EXPECT_EQ(db.scalar("SELECT length(value) FROM meta WHERE key = 'device_id' AND typeof(value) = 'blob'"), 16);
  for (const char* table : {"meta", "events", "payloads", "projects", "workspaces", "shared_streams", "search",
                            "search_seen"})
    EXPECT_TRUE(has_table(db, table)) << table;
  EXPECT_EQ(db.scalar("PRAGMA foreign_keys"), 0);  // the test's own raw connection
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st{};
    ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << suffix;
    // The mask drops the file type bits and leaves the permissions, here read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

// Another process writing to a file not yet in WAL mode: the switch to WAL
// is refused at once by SQLite, and the opening waits it out instead.
TEST(StoreOpen, WaitsOutAnotherProcessWritingToANewFile) {
  TempDir dir;
  const std::string path = dir.file("corvane.sqlite3");
  // An empty file is a valid empty SQLite database, so the other process has something to lock
  // before any schema or WAL mode exists.
  std::ofstream(path).close();
  {
    testing::HeldForWriting other(path, std::chrono::milliseconds(300));
    auto store = open_store(path);
    ASSERT_TRUE(store.ok()) << store.error().text();
  }
  RawDb db(path);
  EXPECT_EQ(db.scalar("PRAGMA user_version"), 4);
}

TEST(StoreOpen, ExistingFileIsNarrowedToItsOwner) {
  TempDir dir;
  const std::string path = dir.file("corvane.sqlite3");
  { std::ofstream(path).flush(); }
  // The mode is set outright because the one a new file gets depends on the umask.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Store store = must_open(path);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whether another process sees a lock of this one on the file.
bool locked_for_others(const std::string& path) {
  int ends[2];
  if (::pipe(ends) != 0) return false;
  // The probe needs a second process, since F_GETLK doesn't report locks held by the process that
  // asks. A child from fork doesn't inherit the parent's record locks, so it sees them as a
  // stranger would, and closing its own descriptor can't release them.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock l{};
    // A write lock conflicts with read locks as well, so the probe notices a mere reader. The
    // length left at zero covers the file to its end, however long.
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    // F_GETLK overwrites the struct: the type becomes F_UNLCK if nothing is in the way, otherwise
    // it describes the blocking lock. A failed open or query counts as not locked.
    const char held = fd >= 0 && ::fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK ? 'y' : 'n';
    (void)!::write(ends[1], &held, 1);
    ::_exit(0);
  }
  ::close(ends[1]);
  // The parent's write end is closed first, so the read ends even if the child dies without
  // answering, and the default then means no lock seen.
  char held = 'n';
  (void)!::read(ends[0], &held, 1);
  ::close(ends[0]);
  // Waiting for the child keeps it from staying behind as a zombie.
  int status = 0;
  ::waitpid(child, &status, 0);
  return held == 'y';
}

// A process loses all its locks on a file when it closes any descriptor of
// that file. A connection opened beside another (the checkpointer, the
// search's) must leave the first one's locks alone, or another process can
// take the file as free, checkpoint and remove the log under it.
TEST(StoreOpen, OpeningAnotherConnectionKeepsTheLocksOfThoseOpen) {
  TempDir dir;
  const std::string path = dir.file("corvane.sqlite3");
  Store store = must_open(path);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);  // the second opening narrows it again
  RawDb reader(path);
  // BEGIN alone takes no lock; the SELECT after it starts the read, and the open transaction holds
  // it until COMMIT.
  reader.exec("BEGIN");
  EXPECT_EQ(reader.scalar("SELECT count(*) FROM meta WHERE key = 'device_id'"), 1);
  // This must hold before the second opening, or the same check afterwards would prove nothing.
  ASSERT_TRUE(locked_for_others(path));
  auto second = Connection::open(path);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(locked_for_others(path));
  reader.exec("COMMIT");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StoreOpen, OlderVersionsRunOnlyTheLaterScriptsAndKeepTheirRows) {
  // The scripts add up: a start at 3 runs the first two and then creates the shared table, so each
  // round differs only in how many upgrade steps remain.
  for (int start : {1, 2, 3}) {
    TempDir dir;
    const std::string path = dir.file("s.sqlite3");
    {
      RawDb db(path);
      db.exec(kVersion1);
      if (start >= 2) db.exec(kVersion2);
      if (start >= 3) db.exec("CREATE TABLE shared_streams (stream BLOB PRIMARY KEY, pulled_through INTEGER NOT "
                              "NULL DEFAULT 0) WITHOUT ROWID; PRAGMA user_version = 3;");
    }
    { Store store = must_open(path); }
    RawDb db(path);
    EXPECT_EQ(db.scalar("PRAGMA user_version"), 4) << start;
    EXPECT_EQ(db.scalar("SELECT count(*) FROM meta WHERE key = 'kept'"), 1) << start;
    // Only the version 2 script inserts a project, so a start at 1 ends with the table created by
    // the upgrade and empty.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM projects"), start >= 2 ? 1 : 0) << start;
    EXPECT_TRUE(has_table(db, "shared_streams")) << start;
  }
}

TEST(StoreOpen, NewerSchemaIsRefusedBeforeAnythingChanges) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  {
    RawDb db(path);
    db.exec("CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = 5;");
  }
  const std::string before = file_bytes(path);
  auto store = open_store(path);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().text(), "database schema 5 is newer than this build supports (4)");
  // The change to WAL mode is recorded in the database header, so comparing all bytes would reveal
  // it even if no table had changed.
  EXPECT_EQ(file_bytes(path), before);  // not even the journal mode
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

TEST(StoreOpen, AVersion3IndexIsKeyedByTimeInPlaceAndFindsEveryRowAgain) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  {
    RawDb db(path);
    db.exec(kVersion1);
    db.exec(kVersion2);
    db.exec("CREATE TABLE shared_streams (stream BLOB PRIMARY KEY, pulled_through INTEGER NOT NULL DEFAULT 0) "
            "WITHOUT ROWID; PRAGMA user_version = 3;");
    // The version-3 table, its rows added out of time order (a backfill).
    db.exec("CREATE VIRTUAL TABLE search USING fts5(text, stream UNINDEXED, event UNINDEXED, kind UNINDEXED, "
            "at UNINDEXED, payload UNINDEXED, tokenize = 'unicode61 remove_diacritics 2');"
            "INSERT INTO search VALUES ('apple pie', 's1', 'e-mid', 'prompt', 2000, x'00');"
            "INSERT INTO search VALUES ('apple tart', 's1', 'e-new', 'prompt', 3000, x'00');"
            "INSERT INTO search VALUES ('apple cake', 's2', 'e-old', 'prompt', 1000, x'00');"
            "INSERT INTO search VALUES ('apple jam', 's2', 'e-twin', 'prompt', 2000, x'00');");
  }
  // Opening runs the step from 3 to 4, which has to carry the four existing search rows over.
  Store store = must_open(path);
  const std::vector<std::string> terms = {"apple"};
  auto hits = store.search(terms, std::nullopt, 10);
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  std::vector<std::string> events;
  for (const auto& h : *hits) events.push_back(h.event);
  // Hits come newest first: 3000, the two at 2000, then 1000. Within the tie the row inserted
  // later leads, so e-twin comes before e-mid, although e-mid was the first row of the old table.
  EXPECT_EQ(events, (std::vector<std::string>{"e-new", "e-twin", "e-mid", "e-old"}));
  EXPECT_EQ((*hits)[0].snippet, "apple tart");
  RawDb db(path);
  EXPECT_EQ(db.scalar("PRAGMA user_version"), 4);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'search_by_time'"), 0);
  // The version 3 declaration above doesn't contain this word, so finding it shows that the table
  // was replaced, and the check before it that no helper table remained.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'search' AND sql LIKE '%prefix%'"), 1);
}

TEST(StoreOpen, SameFileKeepsItsDeviceId) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  model::DeviceId first;
  { first = must_open(path).device(); }
  // Each temporary store is gone by the end of its statement or block, so the id must come from
  // the file and not from memory. A different file gets a different id.
  EXPECT_EQ(must_open(path).device(), first);
  TempDir other;
  EXPECT_NE(must_open(other.file("s.sqlite3")).device(), first);
}

TEST(StoreOpen, DeviceIdOfWrongLengthIsMalformed) {
  // The two values are 15 and 17 bytes long, one on either side of the 16 that a device id needs.
  for (const char* value : {"x'000102030405060708090a0b0c0d0e'", "x'000102030405060708090a0b0c0d0e0f10'"}) {
    TempDir dir;
    const std::string path = dir.file("s.sqlite3");
    { Store store = must_open(path); }
    RawDb(path).exec(std::string("UPDATE meta SET value = ") + value + " WHERE key = 'device_id'");
    auto store = open_store(path);
    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.error().text(), "malformed stored value in meta.device_id");
  }
}

TEST(StoreOpen, FailedUpgradeScriptKeepsThePreviousVersion) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  {
    RawDb db(path);
    db.exec(kVersion1);
    // A table of this name makes the upgrade to version 2 fail when it creates its own. Afterwards
    // the version is still 1 and no workspaces table exists, so nothing of the failed step stays.
    db.exec("CREATE TABLE projects (x)");
  }
  auto store = open_store(path);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().text(), "database: table projects already exists");
  RawDb db(path);
  EXPECT_EQ(db.scalar("PRAGMA user_version"), 1);
  EXPECT_FALSE(has_table(db, "workspaces"));
}

// Refuses virtual tables, as an SQLite build without FTS5 would.
int deny_virtual_tables(void*, int action, const char*, const char*, const char*, const char*) {
  // Denying the action makes SQLite reject the statement with an error, while every other kind of
  // statement passes.
  return action == SQLITE_CREATE_VTABLE ? SQLITE_DENY : SQLITE_OK;
}

TEST(StoreOpen, WithoutFullTextTablesTheStoreWorksWithoutSearch) {
  TempDir dir;
  const std::string path = dir.file("s.sqlite3");
  auto conn = Connection::open(path);
  ASSERT_TRUE(conn.ok());
  // The authorizer has to be in place between the two openings: the connection exists by now, but
  // the tables, the search one included, are created only in Store::open. It belongs to the SQLite
  // handle, so it survives the move into the store.
  sqlite3_set_authorizer(conn->handle(), deny_virtual_tables, nullptr);
  auto opened = Store::open(std::move(conn).value());
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  Store store = std::move(opened).value();
  EXPECT_FALSE(store.search_available());

  testing::Sealer sealer(testing::stream_id(1), store.device());
  auto [event, payload] = sealer.next(model::KnownKind::Prompt, testing::bytes_of("hello"));
  ASSERT_TRUE(store.append(event, payload).ok());
  const SearchRow row{"prompt", std::string("hello"), event.header().stream, event.id(), 1, event.header().payload_hash};
  // Without search, indexing succeeds and stores nothing, and both reads below return empty
  // results instead of errors, so callers need no special path.
  EXPECT_TRUE(store.index_events(std::span(&row, 1)).ok());
  const std::vector<std::string> terms = {"hello"};
  auto hits = store.search(terms, std::nullopt, 10);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
  auto seen = store.indexed_events();
  ASSERT_TRUE(seen.ok());
  EXPECT_TRUE(seen->empty());
  // Forgetting normally clears search rows too, so it must also cope with their tables being
  // absent.
  EXPECT_TRUE(store.forget_stream(event.header().stream).ok());
}

TEST(StoreOpen, ForeignKeysHoldOnTheStoreConnection) {
  TempDir dir;
  Store store = must_open(dir.file("s.sqlite3"));
  char* msg = nullptr;
  // The insert names a project that doesn't exist. It has to go through the store's own handle,
  // because enforcement is set per connection.
  const int rc = sqlite3_exec(store.raw_connection(),
                              "INSERT INTO workspaces (path, project, last_used_ms) VALUES ('/w', 'nope', 1)", nullptr,
                              nullptr, &msg);
  sqlite3_free(msg);
  // The low byte holds the primary code. An extended result such as 787 for a foreign key failure
  // reduces to 19, the general constraint code.
  EXPECT_EQ(rc & 0xff, SQLITE_CONSTRAINT);
}

}  // namespace
}  // namespace cv::store

namespace cv::store {
namespace {

TEST(DataFolder, CreatedPrivateWithItsParents) {
  testing::TempDir dir;
  // None of the three levels exists yet, so the call has to create the parents too.
  const std::string folder = dir.file("a/b/data");
  ASSERT_TRUE(create_private_folder(folder).ok());
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(create_private_folder(folder).ok());  // already there
  const std::string file = dir.file("plain");
  { std::ofstream(file) << "x"; }
  // Something that exists at the path is accepted only if it is a folder, and a plain file can't
  // serve as a parent either.
  EXPECT_FALSE(create_private_folder(file).ok());
  EXPECT_FALSE(create_private_folder(file + "/below").ok());
}

}  // namespace
}  // namespace cv::store
