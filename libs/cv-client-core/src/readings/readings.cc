/*
 * Keeps a SQLite cache on disk: facts by blob, and measured coverage by blob and path. open()
 * prepares the database and puts its connection in one process-wide slot, either at once or later
 * from a reset thread. The get and put functions work on whatever the slot holds and do nothing
 * while it is empty. store_aside() runs slow writes on a second thread, one at a time. Threads are
 * joined before slot_lock is taken, since a thread may need that lock to finish.
 */
#include "cv/core/readings/readings.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "cv/platform/thread.h"
#include "cv/store/connection.h"

namespace cv::core::readings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCreate =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous = NORMAL;\n"
    "CREATE TABLE IF NOT EXISTS readers (version TEXT NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS readings (blob TEXT PRIMARY KEY, facts BLOB NOT NULL) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS measured (blob TEXT PRIMARY KEY, path TEXT NOT NULL, at INTEGER NOT NULL,\n"
    "coverage BLOB NOT NULL) WITHOUT ROWID;\n"
    "CREATE INDEX IF NOT EXISTS measured_by_path ON measured (path, at);\n";
constexpr const char* kSelectVersion = "SELECT version FROM readers";
// Rows of measured survive a reset. VACUUM comes last to give back the pages the deletes freed; it
// cannot run inside a transaction, so neither can this text.
constexpr const char* kReset = "DELETE FROM readings; DELETE FROM readers; VACUUM;";
constexpr const char* kInsertVersion = "INSERT INTO readers (version) VALUES (?1)";
constexpr const char* kSelectFacts = "SELECT facts FROM readings WHERE blob = ?1";
constexpr const char* kInsertFacts = "INSERT OR REPLACE INTO readings (blob, facts) VALUES (?1, ?2)";
constexpr const char* kInsertMeasured =
    "INSERT OR REPLACE INTO measured (blob, path, at, coverage) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kSelectMeasured = "SELECT path, at, coverage FROM measured WHERE blob = ?1";
// The index on (path, at) serves this order directly: with rows at 100 and 250 for a path, the
// blob measured at 250 is found.
constexpr const char* kSelectNewest =
    "SELECT blob FROM measured WHERE path = ?1 ORDER BY at DESC LIMIT 1";

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The open connection with its statements, prepared once and reused.
struct Cache {
  store::Connection db;
  // Keyed by the address of the SQL text, not its content, so callers pass the named constants
  // above. Declared after db to be destroyed first: statements must be finalized before their
  // connection closes.
  std::map<const char*, Statement> statements;

  sqlite3* handle() const { return db.handle(); }
  // The cache keeps ownership, and a second call with the same text ends whatever was still being
  // read from the first. Null means the prepare failed; the entry stays empty, so the next call
  // tries again.
  sqlite3_stmt* statement(const char* sql) {
    auto& slot = statements[sql];
    if (!slot) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(handle(), sql, -1, &raw, nullptr) != SQLITE_OK) return nullptr;
      slot.reset(raw);
    }
    sqlite3_reset(slot.get());
    sqlite3_clear_bindings(slot.get());
    return slot.get();
  }
};

// A lock left behind by a failed thread is simply taken over: std::mutex
// does not poison.
std::mutex slot_lock;
// Null until open() or its reset thread fills it, and again after close(). slot_lock is held
// through a whole read or write because the prepared statements inside are shared.
std::unique_ptr<Cache> slot;

std::mutex reset_lock;
std::thread reset_thread;

std::mutex store_lock;
std::thread store_thread;
// Ready once the store on `store_thread` has ended.
std::shared_future<void> store_done;
std::once_flag store_at_exit;

std::string error_text(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// SQLITE_TRANSIENT has SQLite copy the bytes during the bind, so the string may go away before the
// step.
bool bind_text(sqlite3_stmt* s, int i, const std::string& t) {
  return sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}
bool bind_blob(sqlite3_stmt* s, int i, const model::Bytes& b) {
  return sqlite3_bind_blob64(s, i, b.data(), b.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}
model::Bytes column_bytes(sqlite3_stmt* s, int i) {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
  const int n = sqlite3_column_bytes(s, i);
  return p ? model::Bytes(p, p + n) : model::Bytes();
}
// sqlite3_column_text may convert the value to UTF-8, so the byte count is asked for afterwards
// and fits the converted text.
std::string column_text(sqlite3_stmt* s, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// A file that cannot be examined counts as 0 bytes, which open() takes as within the limit.
std::uint64_t size_on_disk(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The version row goes in last: if the work stops after the deletes, the next open() finds no
// version and resets again.
std::optional<std::string> reset(Cache& cache) {
  if (sqlite3_exec(cache.handle(), kReset, nullptr, nullptr, nullptr) != SQLITE_OK)
    return error_text(cache.handle());
  sqlite3_stmt* s = cache.statement(kInsertVersion);
  if (!s || sqlite3_bind_text(s, 1, kReadersVersion, -1, SQLITE_STATIC) != SQLITE_OK ||
      sqlite3_step(s) != SQLITE_DONE)
    return error_text(cache.handle());
  return std::nullopt;
}

void fill_slot(std::unique_ptr<Cache> cache) {
  std::lock_guard lock(slot_lock);
  slot = std::move(cache);
}

// Runs `body` inside "BEGIN DEFERRED" ... "COMMIT", rolling back when the
// commit fails; nothing when the transaction cannot begin.
template <class F>
void in_transaction(Cache& cache, F&& body) {
  if (sqlite3_exec(cache.handle(), "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  body();
  if (sqlite3_exec(cache.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(cache.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs the reads of `body` in one read transaction (one snapshot and lock
// for all, not one per statement), or statement by statement when it
// cannot begin.
template <class F>
void reading_together(Cache& cache, F&& body) {
  const bool began = sqlite3_exec(cache.handle(), "BEGIN DEFERRED", nullptr, nullptr, nullptr) == SQLITE_OK;
  body();
  if (began && sqlite3_exec(cache.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(cache.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace

void wait_for_reset() {
  std::lock_guard lock(reset_lock);
  if (reset_thread.joinable()) reset_thread.join();
}

// A new store first waits for the one before. The job must not call open(), close() or
// get_facts(), which wait for the stores and so for the job itself; put_facts() and put_measured()
// do not wait.
void store_aside(std::function<void()> store) {
  // Registered once a store has started: the handler runs before the
  // statics made earlier (the slot among them) are torn down.
  std::call_once(store_at_exit, [] { std::atexit(wait_for_stores); });
  // Shared with the catch below, which still has to run the job when the thread could not start.
  auto job = std::make_shared<std::function<void()>>(std::move(store));
  std::lock_guard lock(store_lock);
  if (store_thread.joinable()) store_thread.join();
  auto done = std::make_shared<std::promise<void>>();
  try {
    store_done = done->get_future().share();
    store_thread = platform::start_thread("readings-store", [job, done] {
      (*job)();
      done->set_value();
    });
  } catch (const std::system_error&) {
    (*job)();
    done->set_value();
  }
}

void wait_for_stores() {
  std::lock_guard lock(store_lock);
  if (store_thread.joinable()) store_thread.join();
}

// False means the store is still going; its thread stays joinable and can be waited for again.
// store_lock is held meanwhile, so store_aside() blocks too.
bool finish_stores(std::chrono::milliseconds limit) {
  std::lock_guard lock(store_lock);
  if (!store_thread.joinable()) return true;
  // std::thread::join takes no time limit, so the timed wait is on the future. The job's thread
  // sets it as its last act, which keeps the join below short.
  if (store_done.valid() && store_done.wait_for(limit) != std::future_status::ready) return false;
  store_thread.join();
  return true;
}

// Returns an error text, or nothing on success. Success can come before the cache is usable, while
// a reset is still running. An earlier reset is joined first because assigning to a joinable
// std::thread ends the program.
std::optional<std::string> open(const std::string& path, const OpenOptions& options) {
  wait_for_stores();
  wait_for_reset();
  std::error_code ec;
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
  }
  auto db = store::Connection::open(path);
  if (!db) return db.error().message;
  auto cache = std::make_unique<Cache>(Cache{std::move(db).value(), {}});
  if (sqlite3_exec(cache->handle(), kCreate, nullptr, nullptr, nullptr) != SQLITE_OK)
    return error_text(cache->handle());

  std::optional<std::string> stored;
  sqlite3_stmt* s = cache->statement(kSelectVersion);
  if (!s) return error_text(cache->handle());
  const int rc = sqlite3_step(s);
  // A new database has no row: stored stays empty, and the reset below writes the first version.
  if (rc == SQLITE_ROW) {
    stored = column_text(s, 0);
  } else if (rc != SQLITE_DONE) {
    return error_text(cache->handle());
  }
  // A stepped SELECT stays active until it is reset, and the VACUUM in kReset fails while a
  // statement is active.
  sqlite3_reset(s);

  const std::uint64_t bytes = options.file_size ? options.file_size(path) : size_on_disk(path);
  if (stored && *stored == kReadersVersion && bytes <= kMaxFileBytes) {
    fill_slot(std::move(cache));
    return std::nullopt;
  }
  // Emptying up to 2 GiB and vacuuming would stall the start: the reset
  // runs on its own thread, and the slot fills when it is done.
  std::lock_guard lock(reset_lock);
  reset_thread = platform::start_thread("readings-reset", [cache = std::shared_ptr<Cache>(std::move(cache))] {
    if (reset(*cache)) return;  // the slot stays as it was
    fill_slot(std::make_unique<Cache>(std::move(*cache)));
  });
  return std::nullopt;
}

bool is_open() {
  std::lock_guard lock(slot_lock);
  return slot != nullptr;
}

// Both waits come before slot_lock: the reset thread takes that lock in fill_slot(), so joining it
// with the lock held would hang.
void close() {
  wait_for_stores();
  wait_for_reset();
  std::lock_guard lock(slot_lock);
  slot.reset();
}

// Waits for a running store so that facts handed to it can be found. Blobs without a usable row
// are left out, so the result can be shorter than the input.
std::vector<std::pair<std::string, model::Bytes>> get_facts(const std::vector<std::string>& blobs) {
  wait_for_stores();
  std::vector<std::pair<std::string, model::Bytes>> out;
  std::lock_guard lock(slot_lock);
  if (!slot) return out;
  reading_together(*slot, [&] {
    for (const auto& blob : blobs) {
      sqlite3_stmt* s = slot->statement(kSelectFacts);
      // Leaves only the lambda: reading_together() still ends the transaction.
      if (!s) return;
      if (!bind_text(s, 1, blob) || sqlite3_step(s) != SQLITE_ROW) continue;
      if (sqlite3_column_type(s, 0) != SQLITE_BLOB) continue;
      out.emplace_back(blob, column_bytes(s, 0));
    }
  });
  return out;
}

void put_facts(const std::vector<std::pair<std::string, model::Bytes>>& pairs) {
  // In key order, each row goes in at the end of the table's tree instead
  // of splitting pages all over it; a later row of the same blob still
  // replaces an earlier one. The bound bytes stay in `pairs` while a row is
  // written, so they are not copied.
  std::vector<std::size_t> order(pairs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // For blobs b, a, b the order becomes 1, 0, 2: a goes in first, and the last b is written after
  // the first one and wins. An unstable sort could swap the two.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pairs[a].first < pairs[b].first; });
  std::lock_guard lock(slot_lock);
  if (!slot) return;
  in_transaction(*slot, [&] {
    for (const std::size_t i : order) {
      const auto& [blob, bytes] = pairs[i];
      sqlite3_stmt* s = slot->statement(kInsertFacts);
      if (!s) return;
      // The statement keeps these pointers after the call returns, but statement() clears the
      // bindings before it is used again.
      if (sqlite3_bind_text(s, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC) == SQLITE_OK &&
          sqlite3_bind_blob64(s, 2, bytes.data(), bytes.size(), SQLITE_STATIC) == SQLITE_OK)
        (void)sqlite3_step(s);
    }
  });
}

void put_measured(const std::vector<MeasuredFile>& rows) {
  std::lock_guard lock(slot_lock);
  if (!slot) return;
  in_transaction(*slot, [&] {
    for (const auto& row : rows) {
      sqlite3_stmt* s = slot->statement(kInsertMeasured);
      if (!s) return;
      // encode() returns a temporary that is gone before the step, which is why bind_blob() has to
      // copy.
      if (bind_text(s, 1, row.blob_key) && bind_text(s, 2, row.path_key) &&
          sqlite3_bind_int64(s, 3, row.at) == SQLITE_OK && bind_blob(s, 4, row.coverage.encode()))
        (void)sqlite3_step(s);
    }
  });
}

Measured get_measured(const std::vector<std::string>& blob_keys,
                      const std::vector<std::string>& path_keys) {
  Measured out;
  std::lock_guard lock(slot_lock);
  if (!slot) return out;
  for (const auto& key : blob_keys) {
    sqlite3_stmt* s = slot->statement(kSelectMeasured);
    if (!s) break;
    if (!bind_text(s, 1, key) || sqlite3_step(s) != SQLITE_ROW) continue;
    const model::Bytes bytes = column_bytes(s, 2);
    auto coverage = arch::FileCoverage::visit_cbor(bytes);
    // Coverage that cannot be decoded is treated like a missing row, so the other keys are still
    // answered.
    if (!coverage) continue;
    out.by_blob.emplace(key, MeasuredRow{column_text(s, 0), sqlite3_column_int64(s, 1),
                                         std::move(coverage).value()});
  }
  for (const auto& key : path_keys) {
    sqlite3_stmt* s = slot->statement(kSelectNewest);
    if (!s) break;
    if (!bind_text(s, 1, key) || sqlite3_step(s) != SQLITE_ROW) continue;
    out.newest_by_path.emplace(key, column_text(s, 0));
  }
  return out;
}

}  // namespace cv::core::readings
