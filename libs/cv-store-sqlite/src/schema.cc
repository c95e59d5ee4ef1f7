// Opening the store: connection settings, schema versions and their upgrade,
// the device id and the search tables; and the store's transactions.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "cv/log/id.h"
#include "cv/store/store.h"
#include "payload_codec.h"
#include "sqlite.h"

namespace cv::store {
namespace {

// While the checkpoint thread runs, the main connection checkpoints by
// itself only past this many pages of log.
constexpr const char* kRaiseAutocheckpoint = "PRAGMA wal_autocheckpoint = 10000";

// Each script opens its own transaction, creates its tables, sets its
// version and commits, so a file is always at one of the versions.
constexpr const char* kSchemaScripts[] = {
    R"(
BEGIN;
CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE events (
    stream BLOB NOT NULL,
    device BLOB NOT NULL,
    device_seq INTEGER NOT NULL,
    id BLOB NOT NULL UNIQUE,
    header BLOB NOT NULL,
    payload_hash BLOB NOT NULL,
    PRIMARY KEY (stream, device, device_seq)
) WITHOUT ROWID;
CREATE TABLE payloads (
    hash BLOB PRIMARY KEY,
    codec INTEGER NOT NULL,
    len INTEGER NOT NULL,
    data BLOB NOT NULL
) WITHOUT ROWID;
PRAGMA user_version = 1;
COMMIT;
)",
    R"(
BEGIN;
CREATE TABLE projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    remote TEXT,
    created_ms INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE workspaces (
    path TEXT PRIMARY KEY,
    project TEXT NOT NULL REFERENCES projects(id),
    last_used_ms INTEGER NOT NULL
) WITHOUT ROWID;
PRAGMA user_version = 2;
COMMIT;
)",
    R"(
BEGIN;
CREATE TABLE shared_streams (
    stream BLOB PRIMARY KEY,
    pulled_through INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
PRAGMA user_version = 3;
COMMIT;
)",
    // Full-text rows keyed by time (see search_row_key in search_index.cc),
    // so that the newest matches are the first the index reads, and prefix
    // indexes of 2 and 3 characters, since every term is queried as a prefix
    // and short ones would otherwise expand over a large part of the
    // vocabulary. Rows of one millisecond keep the order they were added in.
    // A store without the table only moves on.
    R"(
BEGIN;
CREATE VIRTUAL TABLE IF NOT EXISTS search_by_time USING fts5(
text, stream UNINDEXED, event UNINDEXED, kind UNINDEXED, at UNINDEXED, payload UNINDEXED,
tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3'
);
INSERT INTO search_by_time (rowid, text, stream, event, kind, at, payload)
  SELECT (min(max(at, 0), 8796093022207) << 20) + row_number() OVER (PARTITION BY at ORDER BY rowid) - 1,
         text, stream, event, kind, at, payload
  FROM search;
DROP TABLE search;
ALTER TABLE search_by_time RENAME TO search;
PRAGMA user_version = 4;
COMMIT;
)",
};
static_assert(std::size(kSchemaScripts) == kSchemaVersion);
// Version 4 for a store whose build had no full-text tables.
constexpr const char* kVersion4WithoutSearch = "BEGIN; PRAGMA user_version = 4; COMMIT;";

// Run at every opening, outside any transaction; a build without FTS5 fails
// here and the store goes on without search.
constexpr const char* kSearchTablesScript = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS search USING fts5(
text, stream UNINDEXED, event UNINDEXED, kind UNINDEXED, at UNINDEXED, payload UNINDEXED,
tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3'
);
CREATE TABLE IF NOT EXISTS search_seen (event BLOB PRIMARY KEY) WITHOUT ROWID;
)";
// The words of the index, for the search's prefixes; of this connection only.
constexpr const char* kSearchWordsScript =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.search_words USING fts5vocab(main, search, row)";

void rollback_if_open(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) (void)sql::exec(db, "ROLLBACK");
}

Result<std::int32_t, StoreError> read_user_version(sqlite3* db) {
  CV_TRY_ASSIGN(sql::Statement stmt, sql::Statement::prepare(db, "PRAGMA user_version"));
  CV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return err(SqliteError{SQLITE_ERROR, "PRAGMA user_version returned no row"});
  CV_TRY_ASSIGN(std::int64_t v, stmt.int64(0));
  return static_cast<std::int32_t>(v);
}

Result<void, StoreError> try_wal_mode(sqlite3* db) {
  CV_TRY_ASSIGN(sql::Statement stmt, sql::Statement::prepare(db, "PRAGMA journal_mode = WAL"));
  CV_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return err(SqliteError{SQLITE_ERROR, "PRAGMA journal_mode returned no row"});
  return Ok{};
}

bool is_busy(const StoreError& e) {
  return e.variant == StoreError::Variant::Sqlite && (e.sqlite.code & 0xff) == SQLITE_BUSY;
}

// SQLite answers a switch to WAL at once with "database is locked", without
// its busy handler, when another connection holds a rollback-mode file for
// writing (waiting there could deadlock). Once this statement has ended the
// other can finish, so the switch is tried again for the busy timeout.
Result<void, StoreError> set_wal_mode(sqlite3* db) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto set = try_wal_mode(db);
    if (set.ok() || !is_busy(set.error()) || std::chrono::steady_clock::now() >= until) return set;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<model::DeviceId, StoreError> read_or_create_device(sqlite3* db) {
  CV_TRY_ASSIGN(sql::Statement select,
                sql::Statement::prepare(db, "SELECT value FROM meta WHERE key = 'device_id'"));
  CV_TRY_ASSIGN(bool row, select.step());
  if (row) {
    CV_TRY_ASSIGN(sql::Bytes value, select.blob(0));
    if (value.size() != 16) return err(StoreError::malformed("meta.device_id"));
    model::Uuid u;
    std::copy(value.begin(), value.end(), u.begin());
    return model::DeviceId::from_bytes(u);
  }
  const model::DeviceId device = model::DeviceId::from_bytes(id::new_v7());
  CV_TRY_ASSIGN(sql::Statement insert,
                sql::Statement::prepare(db, "INSERT INTO meta (key, value) VALUES ('device_id', ?1)"));
  CV_TRY(insert.bind_blob(1, device.bytes));
  CV_TRY(insert.run());
  return device;
}

Result<std::pair<model::DeviceId, bool>, StoreError> open_schema(sqlite3* db) {
  // The version is read before anything is set, so that a newer file is
  // refused without any change to it, not even its journal mode.
  CV_TRY_ASSIGN(std::int32_t version, read_user_version(db));
  if (version > kSchemaVersion) return err(StoreError::schema_too_new(version));

  CV_TRY(set_wal_mode(db));
  CV_TRY(sql::exec(db, "PRAGMA synchronous = NORMAL;"));

  for (std::int32_t next = std::max<std::int32_t>(version, 0) + 1; next <= kSchemaVersion; ++next) {
    const char* script = kSchemaScripts[next - 1];
    if (next == 4) {
      // The search table is made at every opening: a new file has none yet.
      CV_TRY_ASSIGN(sql::Statement has, sql::Statement::prepare(
                                            db, "SELECT count(*) FROM sqlite_master WHERE name = 'search'"));
      CV_TRY_ASSIGN(bool row, has.step());
      std::int64_t n = 0;
      if (row) {
        CV_TRY_ASSIGN(n, has.int64(0));
      }
      if (n == 0) script = kVersion4WithoutSearch;
    }
    auto ran = sql::exec(db, script);
    if (!ran.ok()) {
      rollback_if_open(db);
      return err(std::move(ran).error());
    }
  }

  CV_TRY_ASSIGN(model::DeviceId device, read_or_create_device(db));

  bool search = sql::exec(db, kSearchTablesScript).ok();
  if (!search) rollback_if_open(db);
  if (search) (void)sql::exec(db, kSearchWordsScript);
  return std::make_pair(device, search);
}

}  // namespace

std::size_t EventIdHash::operator()(const model::EventId& id) const {
  // The id is a uniform hash already: its first bytes serve.
  std::size_t h;
  std::memcpy(&h, id.bytes.data(), sizeof h);
  return h;
}

Store::Store(Connection connection, model::DeviceId device, bool search_available)
    : connection_(std::move(connection)),
      statements_(std::make_unique<sql::StatementCache>()),
      payload_codec_(std::make_unique<PayloadCodec>()),
      device_(device),
      search_available_(search_available) {}

Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Result<Store, StoreError> Store::open(Connection connection) {
  CV_TRY_ASSIGN(auto opened, open_schema(connection.handle()));
  return Store(std::move(connection), opened.first, opened.second);
}

std::optional<Checkpointer> Store::spawn_checkpointer(const std::string& path) {
  return Checkpointer::spawn(path);
}

Result<void, StoreError> Store::attach_checkpointer(std::optional<Checkpointer> checkpointer) {
  const bool running = checkpointer.has_value();
  checkpointer_ = std::move(checkpointer);
  if (running) {
    CV_TRY(sql::exec(connection_.handle(), kRaiseAutocheckpoint));
  }
  return Ok{};
}

// Every store transaction writes: it takes the write lock at its start, where
// a locked database is waited for. A deferred one that reads first would
// fail at once on its first write while another process holds the lock.
Result<Store::Transaction, StoreError> Store::begin() {
  CV_TRY(sql::exec(connection_.handle(), "BEGIN IMMEDIATE"));
  return Transaction(connection_.handle());
}

Store::Transaction::Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Store::Transaction::~Transaction() {
  if (db_) rollback_if_open(db_);
}

Result<void, StoreError> Store::Transaction::commit() {
  sqlite3* db = db_;
  db_ = nullptr;
  auto done = sql::exec(db, "COMMIT");
  if (!done.ok()) {
    rollback_if_open(db);
    return err(std::move(done).error());
  }
  return Ok{};
}

}  // namespace cv::store
