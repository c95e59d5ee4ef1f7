// Event and payload rows: appending one event with its payload in one
// transaction, and loading, verifying and rebuilding every stored stream.
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "cv/store/store.h"
#include "cv/platform/thread.h"
#include "page_allocator.h"
#include "payload_codec.h"
#include "sqlite.h"
#include "stream_load.h"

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
  const model::Bytes header_bytes = event.bytes();  // bound without a copy
  {
    CV_TRY_ASSIGN(sql::Statement * insert, statements_->get(db, kInsertEvent));
    sql::ResetOnExit reset(*insert);
    CV_TRY(insert->bind_blob(1, event.stream().bytes));
    CV_TRY(insert->bind_blob(2, event.device().bytes));
    CV_TRY(insert->bind_int64(3, static_cast<std::int64_t>(event.device_seq())));
    CV_TRY(insert->bind_blob(4, event.id().bytes));
    CV_TRY(insert->bind_blob(5, header_bytes));
    CV_TRY(insert->bind_blob(6, event.payload_hash().bytes));
    CV_TRY(insert->run());
    if (insert->changes() == 0) {
      // Either this very event is stored already, or its key or id names
      // another one.
      CV_TRY_ASSIGN(sql::Statement * select, statements_->get(db, kSelectEventId));
      sql::ResetOnExit reset_select(*select);
      CV_TRY(select->bind_blob(1, event.stream().bytes));
      CV_TRY(select->bind_blob(2, event.device().bytes));
      CV_TRY(select->bind_int64(3, static_cast<std::int64_t>(event.device_seq())));
      CV_TRY_ASSIGN(bool row, select->step());
      bool same = false;
      if (row && sqlite3_column_type(select->get(), 0) == SQLITE_BLOB) {
        CV_TRY_ASSIGN(sql::Bytes stored, select->blob(0));
        same = stored.size() == 32 && std::memcmp(stored.data(), event.id().bytes.data(), 32) == 0;
      }
      if (!same) return err(StoreError::conflict(event.device(), event.device_seq()));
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

// One read transaction around many short statements: each one alone would
// take and give back the file's lock, which every reader's thread waits on.
// Without it (it could not begin) each statement reads on its own.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db) : db_(db), held_(sql::exec(db, "BEGIN").ok()) {}
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction() {
    if (held_) (void)sql::exec(db_, "COMMIT");
  }

 private:
  sqlite3* db_;
  bool held_;
};

// Every distinct stream value, found by one index seek each rather than a
// walk over every row.
Result<std::vector<StreamKey>, StoreError> stream_keys(sqlite3* db) {
  const ReadTransaction read(db);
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
    auto decoded = model::Header::decode(header_bytes);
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

constexpr const char* kReaderCache = "PRAGMA cache_size = -512";  // KiB

// One reader of the load: a connection and the codec used beside it.
struct ReaderConnection {
  explicit ReaderConnection(Connection c) : connection(std::move(c)) {}
  Connection connection;
  PayloadCodec codec;
};
struct Reader {
  sqlite3* db;
  PayloadCodec* codec;
  std::unique_ptr<ReaderConnection> own;  // null for the store's own connection
};

// Runs `body` once per reader, each on a thread of its own (the calling
// thread takes the first). A reader whose thread cannot start leaves its
// share to the others, since every body takes its work from a shared count.
// A body that throws ends its own reader only: once every reader is back,
// the exception is thrown again on the calling thread, where the load turns
// it into its failure.
template <class Body>
void on_readers(std::vector<Reader>& readers, Body body) {
  std::vector<std::exception_ptr> thrown(readers.size());
  auto run = [&](Reader& reader) {
    try {
      body(reader);
    } catch (...) {
      thrown[static_cast<std::size_t>(&reader - readers.data())] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(readers.size());
  for (std::size_t r = 1; r < readers.size(); ++r) {
    try {
      threads.push_back(platform::start_thread("store-load", [&run, &reader = readers[r]] { run(reader); }));
    } catch (const std::exception&) {
      break;
    }
  }
  run(readers[0]);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : thrown)
    if (e) std::rethrow_exception(e);
}

constexpr const char* kStreamRows =
    "SELECT id, header, payload_hash FROM events WHERE stream = ?1 ORDER BY device, device_seq";
constexpr const char* kPayloadRange =
    "SELECT hash, codec, data FROM payloads WHERE hash >= ?1 AND hash <= ?2 ORDER BY hash";
constexpr std::size_t kHashBytes = 32;

// One event row, linked into its stream before its payload has arrived.
using PendingRow = log::Stream::LatePayload;

// A stream between the reading and the linking of its payloads: its events
// are linked in already, in the form it keeps, so the load holds little
// more than what it returns. `again` marks a stream the ordered read cannot
// vouch for (an odd row, an event or payload that fails a check, a payload
// it did not find or could not decode, a failed read): it is read again by
// the one statement per stream, whose answer and failure are the load's.
struct PendingStream {
  std::optional<log::Stream> stream;
  std::vector<PendingRow> rows;
  std::atomic<bool> again{false};
};

void release(PendingStream& p) {
  std::vector<PendingRow>().swap(p.rows);
  p.stream.reset();
}

// A payload hash that a row waits for.
struct Wanted {
  std::array<std::uint8_t, kHashBytes> hash;
  std::uint32_t stream;
  std::uint32_t row;
};

// The order of two payload hashes, as memcmp gives it: their first eight
// bytes nearly always decide, read as one number.
int hash_order(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  return std::memcmp(a + 8, b + 8, kHashBytes - 8);
}

bool hash_less(const Wanted& a, const Wanted& b) { return hash_order(a.hash.data(), b.hash.data()) < 0; }

// One batch's event rows, read and waiting for their payloads: streams
// [begin, end), how many rows they hold, and the payload hashes those rows
// wait for, one list per reader, sorted.
struct Batch {
  std::size_t end = 0;
  std::size_t events = 0;
  std::vector<std::vector<Wanted>> lists;
};

// Reads the event rows of the streams from `begin` on, each stream in one
// statement, until the streams read hold at least `batch_events` rows (at
// least one stream, at most every stream left), and lists the payload
// hashes they wait for. The streams are taken in id order, so a batch is a
// run of them.
Batch read_event_rows(std::vector<Reader>& readers, const std::vector<StreamKey>& keys,
                      std::vector<PendingStream>& pending, std::size_t begin, std::size_t batch_events) {
  std::mutex claim;
  std::size_t next = begin;
  std::size_t events = 0;
  Batch batch;
  batch.lists.resize(readers.size());
  on_readers(readers, [&](Reader& reader) {
    std::vector<Wanted>& mine = batch.lists[static_cast<std::size_t>(&reader - readers.data())];
    // About a reader's share of the batch and a little more, in one block:
    // grown by doubling, a list of a large batch would hold up to twice
    // what it needs at the load's end, where its peak is. (Past a million
    // rows a reader's list grows as it must.)
    const std::size_t share = std::min<std::size_t>(batch_events / readers.size(), std::size_t{1} << 20);
    mine.reserve(share + share / 8);
    auto select = sql::Statement::prepare(reader.db, kStreamRows);
    for (;;) {
      std::size_t i;
      {
        std::lock_guard hold(claim);
        if (next >= keys.size() || (next > begin && events >= batch_events)) break;
        i = next++;
      }
      PendingStream& p = pending[i];
      if (!select.ok() || keys[i].refusal ||
          sqlite3_bind_value(select->get(), 1, keys[i].value.get()) != SQLITE_OK) {
        p.again = true;
        continue;
      }
      sql::ResetOnExit reset(*select);
      sqlite3_stmt* st = select->get();
      model::Uuid uuid;
      std::memcpy(uuid.data(), sqlite3_value_blob(keys[i].value.get()), 16);
      log::Stream& stream = p.stream.emplace(model::StreamId::from_bytes(uuid));
      for (;;) {
        auto row = select->step();
        if (!row.ok()) {
          p.again = true;
          break;
        }
        if (!*row) break;
        if (sqlite3_column_type(st, 0) != SQLITE_BLOB || sqlite3_column_bytes(st, 0) != 32 ||
            sqlite3_column_type(st, 1) != SQLITE_BLOB || sqlite3_column_type(st, 2) != SQLITE_BLOB ||
            sqlite3_column_bytes(st, 2) != static_cast<int>(kHashBytes)) {
          p.again = true;
          break;
        }
        const auto* header = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 1));
        const std::size_t header_size = static_cast<std::size_t>(sqlite3_column_bytes(st, 1));
        auto decoded = model::Header::decode(model::ByteView(header, header_size));
        if (!decoded.ok() || std::memcmp(decoded->id().bytes.data(), sqlite3_column_blob(st, 0), 32) != 0) {
          p.again = true;
          break;
        }
        const model::DeviceId device = decoded->device();
        auto appended = stream.append(std::move(decoded).value(), std::nullopt);
        if (!appended.ok() || *appended != log::AppendOutcome::Added) {
          p.again = true;
          break;
        }
        p.rows.push_back({stream.last_of(device), {}});
        Wanted& w = mine.emplace_back();
        std::memcpy(w.hash.data(), sqlite3_column_blob(st, 2), kHashBytes);
        w.stream = static_cast<std::uint32_t>(i);
        w.row = static_cast<std::uint32_t>(p.rows.size() - 1);
      }
      std::lock_guard hold(claim);
      events += p.rows.size();
    }
    std::sort(mine.begin(), mine.end(), hash_less);
  });
  batch.end = next;
  batch.events = events;
  return batch;
}

// Rows a cursor steps over before it seeks the next wanted hash instead: a
// small batch wants few rows of each page, and stepping over the rest would
// read most of the part for each batch.
constexpr int kStepsBeforeSeek = 4;

// The payload key range is read in parts, one per first hash byte: the
// hashes are uniform, and equal hashes fall in one part.
constexpr std::size_t kParts = 256;
constexpr std::uint32_t kNoStream = UINT32_MAX;

// A payload row read ahead of the batches that want it.
struct ReadAhead {
  std::array<std::uint8_t, kHashBytes> hash;
  std::optional<log::HeldBytes> plain;  // none: not decoded, or taken
  std::uint32_t taken_by = kNoStream;  // the stream its bytes went to
};

// One part of the payload table, once it has been read whole: each row is
// read once however many batches want it, and gives its bytes to the first
// stream that wants it (a later one copies them from that stream). Once a
// quarter of its rows have no bytes left to give, those rows go, so that
// what was read ahead shrinks as the streams take it; a hash wanted after
// its row went is read again from the table.
//
// A part's rows sit in pages mapped for them alone, reserved once at the
// size parts read so far had: as the part thins out its rows close up in
// place and the pages past them go back to the system, and a spent part's
// mapping is gone at once. From the heap, each smaller copy would leave the
// larger block free among the streams' allocations, and the load would end
// holding those blocks' pages beside what it returns.
struct PayloadPart {
  bool read = false;
  bool thinned = false;  // rows without bytes have gone
  std::size_t spent = 0;  // rows without bytes: taken, or not decoded
  std::vector<ReadAhead, PageAllocator<ReadAhead>> rows;
};

void thin_out(PayloadPart& part) {
  if (part.spent == 0 || 4 * part.spent < part.rows.size()) return;
  const std::size_t was = part.rows.size();
  std::erase_if(part.rows, [](const ReadAhead& r) { return !r.plain; });
  part.spent = 0;
  part.thinned = true;
  if (part.rows.empty()) {
    decltype(part.rows)().swap(part.rows);
  } else {
    give_back_unused(part.rows, was);
  }
}

bool hash_less_row(const ReadAhead& a, const Wanted& w) {
  return hash_order(a.hash.data(), w.hash.data()) < 0;
}

// The decoded bytes of the row `st` is on, in the allocation its stream
// will hold them in: none for a codec other than the two, a row of another
// type, or data that does not decompress.
std::optional<log::HeldBytes> decoded_row(sqlite3_stmt* st, PayloadCodec& codec) {
  if (sqlite3_column_type(st, 1) != SQLITE_INTEGER || sqlite3_column_type(st, 2) != SQLITE_BLOB) return std::nullopt;
  const std::int64_t c = sqlite3_column_int64(st, 1);
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 2));
  const model::ByteView view(data, static_cast<std::size_t>(sqlite3_column_bytes(st, 2)));
  if (c == kCodecPlain) return log::HeldBytes(view);
  if (c != kCodecZstd) return std::nullopt;
  if (const std::optional<std::size_t> size = PayloadCodec::plain_size(view)) {
    log::HeldBytes out(*size);
    auto n = codec.decode_into(view, {out.data(), out.size()});
    if (!n.ok()) return std::nullopt;
    if (*n == out.size()) return out;
    return log::HeldBytes(out.view().first(*n));
  }
  if (auto decoded = codec.decode(view); decoded.ok()) return log::HeldBytes(*decoded);
  return std::nullopt;
}

// Reads part `k` of the payload table whole into `part`; false when a step
// fails or the system has no room for its list, leaving the part unread.
bool read_part(sql::Statement& select, std::size_t k, PayloadPart& part, PayloadCodec& codec,
               std::atomic<std::size_t>& largest) {
  std::array<std::uint8_t, kHashBytes> from{}, to{};
  from[0] = to[0] = static_cast<std::uint8_t>(k);
  std::fill(to.begin() + 1, to.end(), 0xff);
  part.rows.clear();
  part.spent = 0;
  try {
    // Hashes are uniform, so parts hold about as many rows each; pages of
    // the reserve the part does not fill are never touched.
    part.rows.reserve(largest.load() + largest.load() / 2);
    if (!select.bind_blob(1, from).ok() || !select.bind_blob(2, to).ok()) return false;
    sql::ResetOnExit reset(select);
    sqlite3_stmt* st = select.get();
    for (;;) {
      auto row = select.step();
      if (!row.ok()) {
        decltype(part.rows)().swap(part.rows);
        return false;
      }
      if (!*row) break;
      if (sqlite3_column_type(st, 0) != SQLITE_BLOB || sqlite3_column_bytes(st, 0) != static_cast<int>(kHashBytes))
        continue;  // no row waits for a hash of another length
      ReadAhead& r = part.rows.emplace_back();
      std::memcpy(r.hash.data(), sqlite3_column_blob(st, 0), kHashBytes);
      r.plain = decoded_row(st, codec);
      if (!r.plain) ++part.spent;
    }
  } catch (const std::bad_alloc&) {
    // Reading ahead only spares reads: the part's cursor reads what its
    // batches want instead.
    decltype(part.rows)().swap(part.rows);
    return false;
  }
  part.read = true;
  for (std::size_t seen = largest.load();
       part.rows.size() > seen && !largest.compare_exchange_weak(seen, part.rows.size());) {
  }
  return true;
}

// Gives the rows of `wanted` (sorted) their bytes from a part read whole.
// A hash not stored, not decoded, or taken by a stream that does not hold
// it any more (it failed) is a miss: its stream is read again alone. A hash
// the part does not hold once it is thinned out goes to `unfound` instead.
void serve_from_part(PayloadPart& part, const std::vector<Wanted>& wanted, std::vector<PendingStream>& pending,
                     const std::vector<std::optional<log::Stream>>& loaded, std::vector<Wanted>& unfound) {
  auto miss = [&](std::size_t w) { pending[wanted[w].stream].again = true; };
  auto at = part.rows.begin();
  for (std::size_t j = 0; j < wanted.size();) {
    std::size_t same = j + 1;
    while (same < wanted.size() && hash_order(wanted[same].hash.data(), wanted[j].hash.data()) == 0) ++same;
    // Galloping from the last row found: the next wanted one is near.
    for (std::size_t step = 1;; step *= 2) {
      const auto probe = static_cast<std::size_t>(part.rows.end() - at) > step ? at + step : part.rows.end();
      if (probe == part.rows.end() || !hash_less_row(*probe, wanted[j])) {
        at = std::lower_bound(at, probe, wanted[j], hash_less_row);
        break;
      }
      at = probe;
    }
    const bool found = at != part.rows.end() && hash_order(at->hash.data(), wanted[j].hash.data()) == 0;
    if (!found && part.thinned) {
      unfound.insert(unfound.end(), wanted.begin() + static_cast<std::ptrdiff_t>(j),
                     wanted.begin() + static_cast<std::ptrdiff_t>(same));
      j = same;
      continue;
    }
    std::optional<model::ByteView> source;
    if (found && at->plain) {
      source = at->plain->view();
    } else if (found && at->taken_by != kNoStream && loaded[at->taken_by]) {
      model::Hash256 hash;
      std::memcpy(hash.bytes.data(), at->hash.data(), kHashBytes);
      source = loaded[at->taken_by]->payload(hash);
    }
    for (; j < same; ++j) {
      if (!source) {
        miss(j);
        continue;
      }
      PendingRow& r = pending[wanted[j].stream].rows[wanted[j].row];
      if (j + 1 == same && at->plain) {
        r.bytes = std::move(*at->plain);
        at->plain.reset();
        at->taken_by = wanted[j].stream;
        ++part.spent;
      } else {
        r.bytes = log::HeldBytes(*source);
      }
    }
  }
}

// Gives the rows of `wanted` (sorted) their bytes from one pass of one
// cursor over the part's rows between the first and the last hash wanted,
// seeking past the rows nobody waits for.
void serve_by_cursor(sql::Statement& select, const std::vector<Wanted>& wanted, std::vector<PendingStream>& pending,
                     PayloadCodec& codec) {
  std::size_t j = 0;
  const std::size_t end = wanted.size();
  auto miss = [&](std::size_t w) { pending[wanted[w].stream].again = true; };
  if (!select.bind_blob(1, wanted[j].hash).ok() || !select.bind_blob(2, wanted[end - 1].hash).ok()) {
    for (; j < end; ++j) miss(j);
    return;
  }
  sql::ResetOnExit reset(select);
  sqlite3_stmt* st = select.get();
  int passed = 0;
  while (j < end) {
    auto row = select.step();
    if (!row.ok() || !*row) break;
    if (sqlite3_column_type(st, 0) != SQLITE_BLOB || sqlite3_column_bytes(st, 0) != static_cast<int>(kHashBytes))
      continue;  // no row waits for a hash of another length
    const auto* hash = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
    while (j < end && hash_order(wanted[j].hash.data(), hash) < 0) miss(j++);
    if (j == end || hash_order(wanted[j].hash.data(), hash) != 0) {
      // Every row before the next wanted hash is one nobody waits for.
      if (j < end && ++passed >= kStepsBeforeSeek) {
        passed = 0;
        select.reset();
        if (!select.bind_blob(1, wanted[j].hash).ok() || !select.bind_blob(2, wanted[end - 1].hash).ok()) break;
      }
      continue;
    }
    passed = 0;
    std::size_t same = j + 1;
    while (same < end && hash_order(wanted[same].hash.data(), hash) == 0) ++same;
    std::optional<log::HeldBytes> plain = decoded_row(st, codec);
    for (; j < same; ++j) {
      if (!plain) {
        miss(j);
        continue;
      }
      PendingRow& r = pending[wanted[j].stream].rows[wanted[j].row];
      r.bytes = j + 1 == same ? std::move(*plain) : log::HeldBytes(plain->view());
    }
  }
  // Hashes past the last row found are not stored (or could not be read).
  for (; j < end; ++j) miss(j);
}

// Reads the payloads the rows wait for in key order, part by part. A part
// is read whole once and kept until batches want its rows, so that the
// payload table is read about once however many batches the load takes:
// this batch reads `whole` more parts so, and more until `until`; each part
// not read yet is served by a cursor that seeks to the few rows the batch
// wants of it.
void read_payloads_in_order(std::vector<Reader>& readers, std::vector<PendingStream>& pending,
                            const std::vector<std::vector<Wanted>>& lists, std::vector<PayloadPart>& parts,
                            std::size_t whole, std::chrono::steady_clock::time_point until,
                            const std::vector<std::optional<log::Stream>>& loaded,
                            std::atomic<std::size_t>& largest_part) {
  auto first_byte_less = [](const Wanted& w, std::size_t b) { return w.hash[0] < b; };
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> read_whole{0};
  on_readers(readers, [&](Reader& reader) {
    const ReadTransaction read(reader.db);
    auto select = sql::Statement::prepare(reader.db, kPayloadRange);
    std::vector<Wanted> wanted, unfound;
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= kParts) return;
      wanted.clear();
      for (const std::vector<Wanted>& l : lists) {
        auto from = std::lower_bound(l.begin(), l.end(), k, first_byte_less);
        auto to = std::lower_bound(from, l.end(), k + 1, first_byte_less);
        wanted.insert(wanted.end(), from, to);
      }
      PayloadPart& part = parts[k];
      if (!part.read && select.ok() &&
          (read_whole.fetch_add(1) < whole || std::chrono::steady_clock::now() < until))
        (void)read_part(*select, k, part, *reader.codec, largest_part);
      if (wanted.empty()) continue;
      std::sort(wanted.begin(), wanted.end(), hash_less);
      if (part.read) {
        unfound.clear();
        serve_from_part(part, wanted, pending, loaded, unfound);
        thin_out(part);
        wanted.swap(unfound);
        if (wanted.empty()) continue;
      }
      if (select.ok()) {
        serve_by_cursor(*select, wanted, pending, *reader.codec);
      } else {
        for (const Wanted& w : wanted) pending[w.stream].again = true;
      }
    }
  });
}

// Gives a stream's events their payloads; nothing when a payload does not
// match its header or the stream is marked to be read again.
std::optional<log::Stream> link_pending(PendingStream& p) {
  struct Release {
    PendingStream& p;
    ~Release() { release(p); }
  } release_rows{p};
  if (p.again || !p.stream) return std::nullopt;
  if (!p.stream->attach_payloads(p.rows)) return std::nullopt;
  return std::move(p.stream);
}

}  // namespace

Result<log::Stream, StoreError> Store::load_stream(const model::StreamId& id) {
  CV_TRY_ASSIGN(sql::Statement select, sql::Statement::prepare(connection_.handle(), kLoadStream));
  CV_TRY(select.bind_blob(1, id.bytes));
  return read_bound(select, id, *payload_codec_);
}

namespace {

Result<std::vector<log::Stream>, StoreError> load_in_batches(sqlite3* db, PayloadCodec& codec,
                                                             const Store::LoadProgress& progress,
                                                             std::size_t batch_events, const LoadPace& pace) {
  CV_TRY_ASSIGN(std::vector<StreamKey> keys, stream_keys(db));
  const std::size_t total = keys.size();
  if (progress) progress(0, total);

  // The calling thread reads on the given connection; helpers read on
  // connections of their own to the same file (none for a store in memory).
  const char* file = sqlite3_db_filename(db, "main");
  const bool on_disk = file != nullptr && *file != '\0';
  const std::size_t wanted_readers = on_disk ? std::min<std::size_t>(usable_cores(), total) : 1;
  std::vector<Reader> readers;
  readers.push_back({db, &codec, nullptr});
  for (std::size_t h = 1; h < wanted_readers; ++h) {
    auto conn = Connection::open(file);
    if (!conn.ok()) break;
    auto own = std::make_unique<ReaderConnection>(std::move(conn).value());
    // A reader reads each page it needs about once, so a small cache loses
    // nothing, where SQLite's 2 MiB on each of a dozen readers or more
    // raised the load's peak by some 30 MiB over what it returns.
    (void)sql::exec(own->connection.handle(), kReaderCache);
    readers.push_back({own->connection.handle(), &own->codec, std::move(own)});
  }

  // Each stream ends in its stream or its failure; the load fails with the
  // failure of the first stream in id order that has one, as a walk over
  // every row in that order would. Batches come in id order, so a batch
  // with a failure ends the load.
  std::vector<PendingStream> pending(total);
  std::vector<std::optional<log::Stream>> loaded(total);
  std::vector<std::optional<StoreError>> failed(total);
  std::atomic<std::size_t> first_failure{total};
  std::mutex report;
  std::size_t done = 0;
  std::vector<PayloadPart> parts(kParts);
  std::atomic<std::size_t> largest_part{0};
  // Once every part is read whole, the batches are paced by how fast the
  // load goes from then on.
  std::optional<std::chrono::steady_clock::time_point> paced_from;
  std::size_t paced_events = 0;
  std::size_t size = batch_events;
  for (std::size_t begin = 0; begin < total && first_failure.load() == total;) {
    // Events first, then their payloads in key order, then the linking: one
    // random payload probe per event would read a leaf of the payload table
    // for nearly every event.
    Batch batch = read_event_rows(readers, keys, pending, begin, size);
    read_payloads_in_order(readers, pending, batch.lists, parts, pace.parts_read_whole,
                           std::chrono::steady_clock::now() + pace.read_whole_for, loaded, largest_part);
    std::vector<std::vector<Wanted>>().swap(batch.lists);

    std::atomic<std::size_t> next{begin};
    on_readers(readers, [&](Reader& reader) {
      auto select = sql::Statement::prepare(reader.db, kLoadStream);
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= batch.end) return;
        // Streams after a failed one are not needed any more.
        if (i > first_failure.load()) {
          release(pending[i]);
          continue;
        }
        std::optional<log::Stream> linked = link_pending(pending[i]);
        // Otherwise the stream is read again as one statement, which gives
        // the failure (or the stream) that reading it row by row gives.
        Result<log::Stream, StoreError> one =
            linked ? Result<log::Stream, StoreError>(std::move(*linked))
            : select.ok() ? read_keyed(*select, keys[i], *reader.codec)
                          : Result<log::Stream, StoreError>(err(select.error()));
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
    });
    begin = batch.end;
    // The next batch is as many events as were read in one batch time
    // since then, so the count moves about that often on any machine and
    // any store.
    const auto now = std::chrono::steady_clock::now();
    if (paced_from) {
      paced_events += batch.events;
      const double spent = std::chrono::duration<double>(now - *paced_from).count();
      const double per_batch =
          spent > 0 ? static_cast<double>(paced_events) * std::chrono::duration<double>(pace.batch_time).count() / spent
                    : 0;
      if (pace.batch_time > std::chrono::steady_clock::duration::zero())
        size = std::max(batch_events, static_cast<std::size_t>(per_batch));
    } else if (std::all_of(parts.begin(), parts.end(), [](const PayloadPart& p) { return p.read; })) {
      paced_from = now;
    }
  }

  if (const std::size_t f = first_failure.load(); f < total) return err(std::move(*failed[f]));
  std::vector<log::Stream> out;
  out.reserve(total);
  for (auto& s : loaded) out.push_back(std::move(*s));
  return out;
}

}  // namespace

Result<std::vector<log::Stream>, StoreError> load_streams_in_batches(sqlite3* db, PayloadCodec& codec,
                                                                     const Store::LoadProgress& progress,
                                                                     std::size_t batch_events, const LoadPace& pace) {
  // A reader that runs out of room, or a progress call that throws, ends
  // the load with a failure its caller reports, the other readers joined.
  try {
    return load_in_batches(db, codec, progress, batch_events, pace);
  } catch (const std::bad_alloc&) {
    return err(StoreError(SqliteError{SQLITE_NOMEM, "out of memory"}));
  } catch (const std::exception& e) {
    return err(StoreError(SqliteError{SQLITE_ABORT, e.what()}));
  } catch (...) {
    return err(StoreError(SqliteError{SQLITE_ABORT, sqlite3_errstr(SQLITE_ABORT)}));
  }
}

Result<std::vector<log::Stream>, StoreError> Store::load_streams(const LoadProgress& progress) {
  return load_streams_in_batches(connection_.handle(), *payload_codec_, progress, kFirstLoadBatchEvents,
                                 kStorePace);
}

}  // namespace cv::store
