// Event and payload rows: appending one event with its payload in one
// transaction, and loading, verifying and rebuilding every stored stream.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "cv/store/store.h"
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
constexpr const char* kLoadEvents =
    "SELECT e.stream, e.id, e.header, p.codec, p.data\n"
    "             FROM events e LEFT JOIN payloads p ON p.hash = e.payload_hash\n"
    "             ORDER BY e.stream, e.device, e.device_seq";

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

Result<std::vector<log::Stream>, StoreError> Store::load_streams() {
  CV_TRY_ASSIGN(sql::Statement select, sql::Statement::prepare(connection_.handle(), kLoadEvents));
  std::map<model::StreamId, log::Stream> streams;  // by the 16 id bytes
  log::Stream* current = nullptr;
  for (;;) {
    CV_TRY_ASSIGN(bool row, select.step());
    if (!row) break;

    CV_TRY_ASSIGN(sql::Bytes stream_bytes, select.blob(0));
    if (stream_bytes.size() != 16) return err(StoreError::malformed("events.stream"));
    model::Uuid stream_uuid;
    std::memcpy(stream_uuid.data(), stream_bytes.data(), 16);
    const model::StreamId stream_id = model::StreamId::from_bytes(stream_uuid);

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
    CV_TRY_ASSIGN(std::optional<std::int64_t> codec, select.optional_int64(3));
    if (codec) {
      CV_TRY_ASSIGN(sql::Bytes data, select.blob(4));
      if (*codec == kCodecPlain) {
        payload.emplace(data.begin(), data.end());
      } else if (*codec == kCodecZstd) {
        CV_TRY_ASSIGN(model::Bytes plain, payload_codec_->decode(data));
        payload = std::move(plain);
      } else {
        return err(StoreError::malformed("payloads.codec"));
      }
    }

    // Rows come grouped by stream: the map is searched only when it changes.
    if (!current || current->id() != stream_id) {
      current = &streams.try_emplace(stream_id, stream_id).first->second;
    }
    auto appended = current->append(std::move(event), std::move(payload));
    if (!appended.ok()) return err(StoreError::verification(stream_id, std::move(appended).error()));
  }
  std::vector<log::Stream> out;
  out.reserve(streams.size());
  for (auto& [id, stream] : streams) out.push_back(std::move(stream));
  return out;
}

}  // namespace cv::store
