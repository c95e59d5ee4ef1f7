// Streams shared with the team server with their pull cursors, and the
// removal of a whole stream from this computer.
#include <cstring>

#include "cv/log/id.h"
#include "cv/store/store.h"
#include "sqlite.h"

namespace cv::store {

Result<std::vector<std::pair<model::StreamId, std::uint64_t>>, StoreError> Store::shared_streams() {
  CV_TRY_ASSIGN(sql::Statement select,
                sql::Statement::prepare(connection_.handle(), "SELECT stream, pulled_through FROM shared_streams"));
  std::vector<std::pair<model::StreamId, std::uint64_t>> out;
  for (;;) {
    CV_TRY_ASSIGN(bool row, select.step());
    if (!row) break;
    if (sqlite3_column_type(select.get(), 0) != SQLITE_BLOB || sqlite3_column_bytes(select.get(), 0) != 16)
      return err(StoreError::malformed("shared_streams.stream"));
    CV_TRY_ASSIGN(sql::Bytes stream, select.blob(0));
    CV_TRY_ASSIGN(std::int64_t pulled, select.int64(1));
    model::Uuid u;
    std::memcpy(u.data(), stream.data(), 16);
    out.emplace_back(model::StreamId::from_bytes(u), static_cast<std::uint64_t>(pulled));
  }
  return out;
}

Result<void, StoreError> Store::share_stream(const model::StreamId& stream) {
  CV_TRY(sql::execute(connection_.handle(), "INSERT INTO shared_streams (stream) VALUES (?1) ON CONFLICT DO NOTHING",
                      {sql::blob(stream.bytes)}));
  return Ok{};
}

Result<void, StoreError> Store::set_pulled_through(const model::StreamId& stream, std::uint64_t n) {
  CV_TRY(sql::execute(connection_.handle(),
                      "UPDATE shared_streams SET pulled_through = max(pulled_through, ?2) WHERE stream = ?1",
                      {sql::blob(stream.bytes), sql::int64(static_cast<std::int64_t>(n))}));
  return Ok{};
}

Result<void, StoreError> Store::rewind_pulled(const model::StreamId& stream) {
  CV_TRY(sql::execute(connection_.handle(), "UPDATE shared_streams SET pulled_through = 0 WHERE stream = ?1",
                      {sql::blob(stream.bytes)}));
  return Ok{};
}

Result<void, StoreError> Store::forget_stream(const model::StreamId& stream) {
  sqlite3* db = connection_.handle();
  const std::string stream_text = id::to_text(stream);
  struct Step {
    const char* sql;
    bool as_text;  // bind the stream as its UUID text instead of its bytes
    bool needs_search;
  };
  static constexpr Step kSteps[] = {
      // Payloads only this stream uses, while its events still name them.
      {"DELETE FROM payloads WHERE hash IN (SELECT payload_hash FROM events WHERE stream = ?1)\n"
       "               AND hash NOT IN (SELECT payload_hash FROM events WHERE stream <> ?1)",
       false, false},
      {"DELETE FROM search_seen WHERE event IN (SELECT id FROM events WHERE stream = ?1)", false, true},
      {"DELETE FROM search WHERE stream = ?1", true, true},
      {"DELETE FROM events WHERE stream = ?1", false, false},
      {"DELETE FROM shared_streams WHERE stream = ?1", false, false},
      // Every per-stream setting: keys ending in ":" and the stream's id
      // text, compared exactly (LIKE would ignore case and read wildcards).
      {"DELETE FROM meta WHERE substr(key, -(length(?1) + 1)) = ':' || ?1", true, false},
  };
  CV_TRY_ASSIGN(Transaction txn, begin());
  for (const Step& step : kSteps) {
    if (step.needs_search && !search_available_) continue;
    CV_TRY(sql::execute(db, step.sql, {step.as_text ? sql::text(stream_text) : sql::blob(stream.bytes)}));
  }
  return txn.commit();
}

}  // namespace cv::store
