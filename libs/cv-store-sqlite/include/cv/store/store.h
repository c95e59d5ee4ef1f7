// Store: the SQLite store of events, payloads, projects, workspaces,
// settings, shared streams and the full-text index (corvane.sqlite3 with its
// -wal and -shm files). Opened once at start-up and then owned by the engine:
// not shared between threads by itself, call with the engine lock held.
// Failures are StoreError values whose text reaches the user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "cv/log/stream.h"
#include "cv/model/bytes.h"
#include "cv/model/header.h"
#include "cv/model/ids.h"
#include "cv/platform/result.h"
#include "cv/store/checkpointer.h"
#include "cv/store/connection.h"
#include "cv/store/store_error.h"

namespace cv::store {

namespace sql {
class StatementCache;
}
class PayloadCodec;

// The newest schema this build knows; a newer file is refused.
inline constexpr std::int32_t kSchemaVersion = 4;

struct StoredWorkspace {
  std::string path;
  std::int64_t last_used_ms = 0;
  friend bool operator==(const StoredWorkspace&, const StoredWorkspace&) = default;
};

struct StoredProject {
  std::string id;
  std::string name;
  std::optional<std::string> remote;
  std::vector<StoredWorkspace> workspaces;  // most recently used first
  friend bool operator==(const StoredProject&, const StoredProject&) = default;
};

// The full-text index's record of one event.
struct SearchRow {
  std::string kind;                 // the kind's name
  std::optional<std::string> text;  // absent: nothing searchable, or payload not at hand
  model::StreamId stream{};
  model::EventId event{};
  std::uint64_t at = 0;             // hlc.wall_ms
  model::Hash256 payload{};         // the header's payload_hash
};

// One event with its payload for Store::append_all_indexed.
struct EventToStore {
  const model::Event& event;
  std::optional<model::ByteView> payload;
};

// One result of Store::search.
struct IndexHit {
  std::string stream;  // UUID text
  std::string event;   // 64 hex digits
  std::string kind;
  std::int64_t at = 0;
  std::string snippet;
};

struct EventIdHash {
  std::size_t operator()(const model::EventId& id) const;
};
using EventIdSet = std::unordered_set<model::EventId, EventIdHash>;

class Store {
 public:
  // A store transaction: "BEGIN IMMEDIATE" ... "COMMIT"; rolled back when it
  // ends without commit() or when commit() fails.
  class Transaction {
   public:
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void, StoreError> commit();

   private:
    friend class Store;
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;
  };

  // Takes an open connection (Connection::open), sets WAL mode, brings the
  // schema up to kSchemaVersion, reads or creates this computer's device id
  // and creates the search tables when it can. A newer schema is refused
  // with SchemaTooNew before anything in the file changes. On failure the
  // connection is closed.
  static Result<Store, StoreError> open(Connection connection);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  const model::DeviceId& device() const { return device_; }
  // Whether the full-text tables exist; search calls do nothing without.
  bool search_available() const { return search_available_; }

  // The "store-checkpoints" thread for the store file at `path` (the same
  // file this store was opened on); no checkpointer on any failure.
  static std::optional<Checkpointer> spawn_checkpointer(const std::string& path);
  // Keeps the checkpointer; while one runs the main connection checkpoints
  // by itself only past 10000 pages of log. Fails when that setting fails.
  Result<void, StoreError> attach_checkpointer(std::optional<Checkpointer> checkpointer);
  bool has_checkpointer() const { return checkpointer_.has_value(); }

  Result<Transaction, StoreError> begin();

  // --- Events and payloads ---
  // Writes the event row and, when given, the payload row (content-addressed
  // by BLAKE3, zstd-compressed only when strictly shorter) in one
  // transaction. The same event again is harmless; another event at its
  // (stream, device, device_seq) or with its id fails with Conflict.
  Result<void, StoreError> append(const model::Event& event, std::optional<model::ByteView> payload);
  // append and, in the same transaction, the event's row of the full-text
  // index. A failure of the index row is undone alone and never fails the
  // append: the event then stays unseen for the backfill. True when the row
  // was written (false also without the search tables).
  Result<bool, StoreError> append_indexed(const model::Event& event, std::optional<model::ByteView> payload,
                                          const SearchRow& row);
  // append_indexed for every event, in one transaction: rows[i] is the
  // index row of events[i]. An index row that cannot be written is undone
  // alone; the first failure of an event row stores none of them.
  Result<void, StoreError> append_all_indexed(std::span<const EventToStore> events, std::span<const SearchRow> rows);
  // The body of append, inside the caller's transaction.
  Result<void, StoreError> insert_event(Transaction& txn, const model::Event& event,
                                        std::optional<model::ByteView> payload);
  // Every stored stream, read back, verified and rebuilt, ascending by
  // stream id; the first bad row fails the whole load. Streams are read on
  // all usable processors, each helper on a connection of its own to the
  // same file. `progress`, when given, hears (0, total) first and then
  // (n, total) as each stream is done, from the reading threads, one call
  // at a time.
  using LoadProgress = std::function<void(std::size_t done, std::size_t total)>;
  Result<std::vector<log::Stream>, StoreError> load_streams(const LoadProgress& progress = {});
  // One stream as load_streams reads it; an empty log when none is stored.
  Result<log::Stream, StoreError> load_stream(const model::StreamId& id);

  // --- Projects and workspaces ---
  Result<void, StoreError> remember_workspace(std::string_view project_id, std::string_view name,
                                              std::optional<std::string_view> remote, std::string_view path,
                                              std::int64_t now_ms);
  // Projects with at least one workspace, by their most recent workspace.
  Result<std::vector<StoredProject>, StoreError> projects();
  // False when the path was not stored.
  Result<bool, StoreError> forget_workspace(std::string_view path);
  Result<void, StoreError> forget_project(std::string_view project_id);
  // Marks the project forgotten when it has no workspace left.
  Result<void, StoreError> forget_if_unused(Transaction& txn, std::string_view project_id);
  Result<std::set<std::string>, StoreError> forgotten();

  // --- Settings (meta table; values are UTF-8 text stored as BLOBs) ---
  // A read: const, though it prepares its statement in the cache once.
  Result<std::optional<std::string>, StoreError> meta_get(std::string_view key) const;
  // (key without the prefix, value) for every key starting with `prefix`.
  Result<std::vector<std::pair<std::string, std::string>>, StoreError> meta_range(std::string_view prefix) const;
  // Sets the value, or deletes the key when `value` is absent.
  Result<void, StoreError> meta_set(std::string_view key, std::optional<std::string_view> value);

  // --- Shared streams ---
  Result<std::vector<std::pair<model::StreamId, std::uint64_t>>, StoreError> shared_streams();
  Result<void, StoreError> share_stream(const model::StreamId& stream);
  // The pull cursor only moves forward; an unshared stream is left alone.
  Result<void, StoreError> set_pulled_through(const model::StreamId& stream, std::uint64_t n);
  // Moves the cursor back to 0, for a server that numbers the stream anew;
  // an unshared stream is left alone.
  Result<void, StoreError> rewind_pulled(const model::StreamId& stream);
  // Removes the stream's events, its unshared payloads, search rows, shared
  // row and per-stream meta keys, in one transaction.
  Result<void, StoreError> forget_stream(const model::StreamId& stream);

  // --- Full-text index ---
  Result<EventIdSet, StoreError> indexed_events();
  // The same, read on a connection of its own to the store file at `file`
  // (what file() names), so that a caller need not hold the store meanwhile.
  static Result<EventIdSet, StoreError> indexed_events_in(const std::string& file);
  // The store's file, empty for a store in memory.
  std::string file() const;
  // Marks each row's event seen and indexes the ones with text, the whole
  // batch in one transaction; an event is indexed at most once, ever.
  Result<void, StoreError> index_events(std::span<const SearchRow> rows);
  // The body of index_events, inside the caller's transaction.
  Result<void, StoreError> index_rows(Transaction& txn, std::span<const SearchRow> rows);
  // Newest events holding every term as a word prefix, with snippets; limited
  // to `streams` (UUID texts) when given, so an empty list finds nothing.
  Result<std::vector<IndexHit>, StoreError> search(std::span<const std::string> terms,
                                                   const std::optional<std::vector<std::string>>& streams,
                                                   std::int64_t limit);

  // The main connection, for diagnostics and tests only.
  sqlite3* raw_connection() const { return connection_.handle(); }

 private:
  Store(Connection connection, model::DeviceId device, bool search_available);
  // index_rows behind a savepoint that undoes them alone when they fail;
  // false then, and without the search tables.
  bool index_behind_savepoint(Transaction& txn, std::span<const SearchRow> rows);

  // Destroyed in reverse order: cached statements, then the main connection,
  // then the checkpointer, whose connection is the last to close.
  std::optional<Checkpointer> checkpointer_;
  Connection connection_;
  std::unique_ptr<sql::StatementCache> statements_;
  std::unique_ptr<PayloadCodec> payload_codec_;
  model::DeviceId device_{};
  bool search_available_ = false;
};

}  // namespace cv::store
