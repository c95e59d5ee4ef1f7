// Event and payload rows: appending one event with its payload in one
// transaction, and loading, verifying and rebuilding every stored stream.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "cv/store/store.h"
#include "cv/platform/thread.h"
#include "payload_codec.h"
#include "sqlite.h"

namespace cv::store {
namespace {

constexpr const char* kInsertEvent =
    "INSERT INTO events (stream, device, device_seq, id, header, payload_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "         ON CONFLICT DO NOTHING";
constexpr const char* kSelectEventId =
    "SELECT id FROM events WHERE stream = ?1 AND device = ?2 AND device_seq = ?3";
constexpr const char* kInsertPayload =
    "INSERT INTO payloads (hash, codec, len, data) VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING";

}  // namespace

Result<void, StoreError> Store::append(const model::Event& event, std::optional<model::ByteView> payload) {
  CV_TRY_ASSIGN(Transaction txn, begin());
  CV_TRY(insert_event(txn, event, payload));
  return txn.commit();
}

Result<bool, StoreError> Store::append_indexed(const model::Event& event, std::optional<model::ByteView> payload,
                                              const SearchRow& row) {
  CV_TRY_ASSIGN(Transaction txn, begin());
  CV_TRY(insert_event(txn, event, payload));
  const bool indexed = index_behind_savepoint(txn, std::span(&row, 1));
  CV_TRY(txn.commit());
  return indexed;
}

Result<void, StoreError> Store::append_all_indexed(std::span<const EventToStore> events,
                                                   std::span<const SearchRow> rows) {
  if (events.empty()) return Ok{};
  CV_TRY_ASSIGN(Transaction txn, begin());
  for (const EventToStore& e : events) CV_TRY(insert_event(txn, e.event, e.payload));
  // All rows behind one savepoint; when that fails, each row behind its
  // own, so exactly the rows that cannot be written stay out, as with
  // one append_indexed per event.
  if (!index_behind_savepoint(txn, rows))
    for (const SearchRow& row : rows) (void)index_behind_savepoint(txn, std::span(&row, 1));
  return txn.commit();
}

bool Store::index_behind_savepoint(Transaction& txn, std::span<const SearchRow> rows) {
  // When the rows cannot be written, only they are undone and the events
  // are stored all the same, unseen, for the backfill to index later.
  sqlite3* db = connection_.handle();
  if (!search_available_ || !sql::exec(db, "SAVEPOINT search_row").ok()) return false;
  const bool indexed = index_rows(txn, rows).ok();
  if (!indexed) (void)sql::exec(db, "ROLLBACK TO search_row");
  (void)sql::exec(db, "RELEASE search_row");
  return indexed;
}

Result<void, StoreError> Store::insert_event(Transaction&, const model::Event& event,
                                             std::optional<model::ByteView> payload) {
  sqlite3* db = connection_.handle();
  const model::Header& h = event.header();
  {
    CV_TRY_ASSIGN(sql::Statement * insert, statements_->get(db, kInsertEvent));
    sql::ResetOnExit reset(*insert);
    CV_TRY(insert->bind_blob(1, h.stream.bytes));
    CV_TRY(insert->bind_blob(2, h.device.bytes));
    CV_TRY(insert->bind_int64(3, static_cast<std::int64_t>(h.device_seq)));
    CV_TRY(insert->bind_blob(4, event.id().bytes));
    CV_TRY(insert->bind_blob(5, event.bytes()));
    CV_TRY(insert->bind_blob(6, h.payload_hash.bytes));
    CV_TRY(insert->run());
    if (insert->changes() == 0) {
      // Either this very event is stored already, or its key or id names
      // another one.
      CV_TRY_ASSIGN(sql::Statement * select, statements_->get(db, kSelectEventId));
      sql::ResetOnExit reset_select(*select);
      CV_TRY(select->bind_blob(1, h.stream.bytes));
      CV_TRY(select->bind_blob(2, h.device.bytes));
      CV_TRY(select->bind_int64(3, static_cast<std::int64_t>(h.device_seq)));
      CV_TRY_ASSIGN(bool row, select->step());
      bool same = false;
      if (row && sqlite3_column_type(select->get(), 0) == SQLITE_BLOB) {
        CV_TRY_ASSIGN(sql::Bytes stored, select->blob(0));
        same = stored.size() == 32 && std::memcmp(stored.data(), event.id().bytes.data(), 32) == 0;
      }
      if (!same) return err(StoreError::conflict(h.device, h.device_seq));
    }
  }
  if (!payload) return Ok{};

  const model::Hash256 hash = model::event::payload_hash(*payload);
  const StoredPayload stored = payload_codec_->encode(*payload);
  CV_TRY_ASSIGN(sql::Statement * insert, statements_->get(db, kInsertPayload));
  sql::ResetOnExit reset(*insert);
  CV_TRY(insert->bind_blob(1, hash.bytes));
  CV_TRY(insert->bind_int64(2, stored.codec));
  CV_TRY(insert->bind_int64(3, static_cast<std::int64_t>(payload->size())));
  CV_TRY(insert->bind_blob(4, stored.codec == kCodecZstd ? model::ByteView(stored.compressed) : *payload));
  CV_TRY(insert->run());
  return Ok{};
}

namespace {

// A stream's rows come from one statement each, so the load can spread
// streams over connections of their own: streams are independent, and each
// statement reads one consistent state of its stream.
constexpr const char* kFirstStream = "SELECT stream FROM events ORDER BY stream LIMIT 1";
constexpr const char* kNextStream = "SELECT stream FROM events WHERE stream > ?1 ORDER BY stream LIMIT 1";
constexpr const char* kLoadStream =
    "SELECT e.stream, e.id, e.header, p.codec, p.data\n"
    "             FROM events e LEFT JOIN payloads p ON p.hash = e.payload_hash\n"
    "             WHERE e.stream = ?1 ORDER BY e.device, e.device_seq";

struct ValueFree {
  void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using Value = std::unique_ptr<sqlite3_value, ValueFree>;

// One distinct value of events.stream, in the table's order, or the failure
// that reading it as a stream id gives (the load's failure when no earlier
// stream fails first).
struct StreamKey {
  Value value;
  std::optional<StoreError> refusal;
};

// Every distinct stream value, found by one index seek each rather than a
// walk over every row.
Result<std::vector<StreamKey>, StoreError> stream_keys(sqlite3* db) {
  CV_TRY_ASSIGN(sql::Statement first, sql::Statement::prepare(db, kFirstStream));
  CV_TRY_ASSIGN(sql::Statement next, sql::Statement::prepare(db, kNextStream));
  std::vector<StreamKey> keys;
  sql::Statement* at = &first;
  for (;;) {
    CV_TRY_ASSIGN(bool row, at->step());
    if (!row) break;
    StreamKey key;
    key.value.reset(sqlite3_value_dup(sqlite3_column_value(at->get(), 0)));
    if (!key.value) return err(StoreError(SqliteError{SQLITE_NOMEM, "out of memory"}));
    if (auto bytes = at->blob(0); !bytes.ok()) {
      key.refusal = StoreError(std::move(bytes).error());
    } else if (bytes->size() != 16) {
      key.refusal = StoreError::malformed("events.stream");
    }
    at->reset();
    keys.push_back(std::move(key));
    if (sqlite3_bind_value(next.get(), 1, keys.back().value.get()) != SQLITE_OK) return err(sql::last_error(db));
    at = &next;
  }
  return keys;
}

// The rows of one stream, whose key is bound to the statement already,
// checked and linked in the order they come.
Result<log::Stream, StoreError> read_bound(sql::Statement& select, const model::StreamId& stream_id,
                                           PayloadCodec& codec) {
  sql::ResetOnExit reset(select);
  log::Stream stream(stream_id);
  for (;;) {
    CV_TRY_ASSIGN(bool row, select.step());
    if (!row) break;

    CV_TRY_ASSIGN(sql::Bytes id_bytes, select.blob(1));
    if (id_bytes.size() != 32) return err(StoreError::malformed("events.id"));
    model::EventId recorded;
    std::memcpy(recorded.bytes.data(), id_bytes.data(), 32);

    CV_TRY_ASSIGN(sql::Bytes header_bytes, select.blob(2));
    auto decoded = model::Header::decode(model::Bytes(header_bytes.begin(), header_bytes.end()));
    if (!decoded.ok()) return err(StoreError::unreadable(std::move(decoded).error()));
    model::Event event = std::move(decoded).value();
    if (event.id() != recorded) return err(StoreError::id_mismatch(recorded));

    std::optional<model::Bytes> payload;
    CV_TRY_ASSIGN(std::optional<std::int64_t> codec_value, select.optional_int64(3));
    if (codec_value) {
      CV_TRY_ASSIGN(sql::Bytes data, select.blob(4));
      if (*codec_value == kCodecPlain) {
        payload.emplace(data.begin(), data.end());
      } else if (*codec_value == kCodecZstd) {
        CV_TRY_ASSIGN(model::Bytes plain, codec.decode(data));
        payload = std::move(plain);
      } else {
        return err(StoreError::malformed("payloads.codec"));
      }
    }

    auto appended = stream.append(std::move(event), std::move(payload));
    if (!appended.ok()) return err(StoreError::verification(stream_id, std::move(appended).error()));
  }
  return stream;
}

Result<log::Stream, StoreError> read_keyed(sql::Statement& select, const StreamKey& key, PayloadCodec& codec) {
  if (key.refusal) return err(*key.refusal);
  if (sqlite3_bind_value(select.get(), 1, key.value.get()) != SQLITE_OK)
    return err(sql::last_error(sqlite3_db_handle(select.get())));
  model::Uuid uuid;
  std::memcpy(uuid.data(), sqlite3_value_blob(key.value.get()), 16);
  return read_bound(select, model::StreamId::from_bytes(uuid), codec);
}

// Processors this process may run on.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Result<log::Stream, StoreError> Store::load_stream(const model::StreamId& id) {
  CV_TRY_ASSIGN(sql::Statement select, sql::Statement::prepare(connection_.handle(), kLoadStream));
  CV_TRY(select.bind_blob(1, id.bytes));
  return read_bound(select, id, *payload_codec_);
}

Result<std::vector<log::Stream>, StoreError> Store::load_streams(const LoadProgress& progress) {
  CV_TRY_ASSIGN(std::vector<StreamKey> keys, stream_keys(connection_.handle()));
  const std::size_t total = keys.size();
  if (progress) progress(0, total);

  // Each stream ends in its stream or its failure; the load fails with the
  // failure of the first stream in id order that has one, as a walk over
  // every row in that order would.
  std::vector<std::optional<log::Stream>> loaded(total);
  std::vector<std::optional<StoreError>> failed(total);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failure{total};
  std::mutex report;
  std::size_t done = 0;
  auto work = [&](sqlite3* db, PayloadCodec& codec) {
    auto select = sql::Statement::prepare(db, kLoadStream);
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= total) return;
      // Streams after a failed one are not needed any more.
      if (i > first_failure.load()) continue;
      Result<log::Stream, StoreError> one =
          select.ok() ? read_keyed(*select, keys[i], codec) : Result<log::Stream, StoreError>(err(select.error()));
      if (one.ok()) {
        loaded[i].emplace(std::move(one).value());
      } else {
        failed[i].emplace(std::move(one).error());
        std::size_t seen = first_failure.load();
        while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
        }
      }
      if (progress) {
        std::lock_guard hold(report);
        progress(++done, total);
      }
    }
  };

  // The calling thread reads on the store's own connection; helpers read on
  // connections of their own to the same file (none for a store in memory).
  const char* file = sqlite3_db_filename(connection_.handle(), "main");
  const bool on_disk = file != nullptr && *file != '\0';
  const std::size_t helpers = on_disk ? std::min<std::size_t>(usable_cores(), total) : 1;
  std::vector<std::thread> threads;
  for (std::size_t h = 1; h < helpers; ++h) {
    auto conn = Connection::open(file);
    if (!conn.ok()) break;
    try {
      threads.push_back(platform::start_thread("store-load", [&work, c = std::make_shared<Connection>(std::move(conn).value())] {
        PayloadCodec codec;
        work(c->handle(), codec);
      }));
    } catch (const std::system_error&) {
      break;
    }
  }
  work(connection_.handle(), *payload_codec_);
  for (std::thread& t : threads) t.join();

  if (const std::size_t f = first_failure.load(); f < total) return err(std::move(*failed[f]));
  std::vector<log::Stream> out;
  out.reserve(total);
  for (auto& s : loaded) out.push_back(std::move(*s));
  return out;
}

}  // namespace cv::store
