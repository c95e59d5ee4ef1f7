/*
 * Turns calls to the SQLite C interface into Results, so that a failing code becomes a SqliteError
 * with the connection's extended code and message. A statement is prepared, bound, stepped and
 * then read column by column; execute does the first three in one call, and StatementCache keeps
 * prepared statements for reuse. Bound texts and blobs are not copied on the way in, and column
 * texts and blobs not on the way out, so each side must respect the other's lifetime.
 */
#include "sqlite.h"

#include <fmt/format.h>

namespace cv::store::sql {

// Reads the connection's latest error, which the next SQLite call may overwrite, so it is called
// right after the failure.
SqliteError last_error(sqlite3* db) {
  return SqliteError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

SqliteError column_type_error(sqlite3_stmt* stmt, int column, const char* wanted) {
  static constexpr const char* kTypeNames[] = {"", "integer", "real", "text", "blob", "null"};
  // SQLite numbers its types from 1 (integer) to 5 (null), hence the empty entry 0: a TEXT column
  // gives 3, "text".
  const int type = sqlite3_column_type(stmt, column);
  const char* name = sqlite3_column_name(stmt, column);
  return SqliteError{SQLITE_MISMATCH,
                     fmt::format("column {} ({}) holds {} where {} was expected", column, name ? name : "?",
                                 type >= 1 && type <= 5 ? kTypeNames[type] : "?", wanted)};
}

// Compiles the first statement of `sql` only, as the tail pointer is not asked for; scripts go
// through exec. The length is passed, so `sql` needs no terminating zero.
Result<Statement, SqliteError> Statement::prepare(sqlite3* db, std::string_view sql, bool persistent) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    persistent ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return err(last_error(db));
  }
  Statement s;
  s.stmt_.reset(raw);
  return s;
}

namespace {
Result<void, SqliteError> check_bind(sqlite3_stmt* stmt, int rc) {
  if (rc == SQLITE_OK) return Ok{};
  return err(last_error(sqlite3_db_handle(stmt)));
}
}  // namespace

Result<void, SqliteError> Statement::bind_blob(int index, Bytes bytes) {
  // A zero-length blob still binds as a BLOB, never as NULL.
  static const std::uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  // SQLITE_STATIC makes SQLite keep the pointer without copying: the bytes must stay alive and
  // unchanged until the statement has run or is bound anew.
  return check_bind(stmt_.get(), sqlite3_bind_blob64(stmt_.get(), index, data, bytes.size(), SQLITE_STATIC));
}

Result<void, SqliteError> Statement::bind_text(int index, std::string_view text) {
  static const char kEmpty = 0;
  const char* data = text.empty() ? &kEmpty : text.data();
  return check_bind(stmt_.get(),
                    sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void, SqliteError> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(stmt_.get(), sqlite3_bind_int64(stmt_.get(), index, value));
}

Result<void, SqliteError> Statement::bind_null(int index) {
  return check_bind(stmt_.get(), sqlite3_bind_null(stmt_.get(), index));
}

// The position in the list gives the number: the second value binds ?2. The first failure stops
// the rest.
Result<void, SqliteError> Statement::bind_all(std::initializer_list<Param> params) {
  int index = 1;
  for (const Param& p : params) {
    switch (p.type) {
      case Param::Type::Null: CV_TRY(bind_null(index)); break;
      case Param::Type::Int64: CV_TRY(bind_int64(index, p.number)); break;
      case Param::Type::Text: CV_TRY(bind_text(index, p.text)); break;
      case Param::Type::Blob: CV_TRY(bind_blob(index, p.blob)); break;
    }
    ++index;
  }
  return Ok{};
}

Result<bool, SqliteError> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(last_error(sqlite3_db_handle(stmt_.get())));
}

Result<void, SqliteError> Statement::run() {
  for (;;) {
    CV_TRY_ASSIGN(bool row, step());
    if (!row) return Ok{};
  }
}

// The result of sqlite3_reset is dropped because it only repeats the error of the last step.
// Bindings survive a reset, so they are cleared separately, which also lets go of borrowed
// pointers.
void Statement::reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

Result<Bytes, SqliteError> Statement::blob(int column) const {
  // Checked first because SQLite would otherwise convert silently. The returned view lasts until
  // the next step, reset or finalize.
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_BLOB)
    return err(column_type_error(stmt_.get(), column, "blob"));
  const void* data = sqlite3_column_blob(stmt_.get(), column);
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  if (size == 0) return Bytes{};
  return Bytes(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size));
}

Result<std::string_view, SqliteError> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT)
    return err(column_type_error(stmt_.get(), column, "text"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  // Asked for after the text, so that it counts the UTF-8 bytes; zero bytes inside the text are
  // kept.
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  return std::string_view(data ? data : "", static_cast<std::size_t>(size));
}

Result<std::optional<std::string_view>, SqliteError> Statement::optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string_view>();
  CV_TRY_ASSIGN(std::string_view t, text(column));
  return std::optional<std::string_view>(t);
}

Result<std::int64_t, SqliteError> Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER)
    return err(column_type_error(stmt_.get(), column, "integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

Result<std::optional<std::int64_t>, SqliteError> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>();
  CV_TRY_ASSIGN(std::int64_t v, int64(column));
  return std::optional<std::int64_t>(v);
}

// Entries of an unordered_map stay put when it grows, so index_rows can hold three of these
// pointers at once. `db` matters only on a miss: a cache must serve one connection.
Result<Statement*, SqliteError> StatementCache::get(sqlite3* db, std::string_view sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) {
    // Asking again for the same SQL restarts the statement, ending any read still in progress on
    // it.
    it->second.reset();
    return &it->second;
  }
  CV_TRY_ASSIGN(Statement stmt, Statement::prepare(db, sql, /*persistent=*/true));
  auto [inserted, _] = cache_.emplace(std::string(sql), std::move(stmt));
  return &inserted->second;
}

Result<Statement, SqliteError> prepare(sqlite3* db, std::string_view sql, std::initializer_list<Param> params) {
  CV_TRY_ASSIGN(Statement stmt, Statement::prepare(db, sql));
  CV_TRY(stmt.bind_all(params));
  return stmt;
}

Result<int, SqliteError> execute(sqlite3* db, std::string_view sql, std::initializer_list<Param> params) {
  CV_TRY_ASSIGN(Statement stmt, prepare(db, sql, params));
  CV_TRY(stmt.run());
  // Means something only after INSERT, UPDATE or DELETE; other statements leave the earlier count
  // in place.
  return stmt.changes();
}

// A failure inside a script's own BEGIN can leave the transaction open; open_schema rolls it back.
Result<void, SqliteError> exec(sqlite3* db, const char* script) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, script, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return Ok{};
  SqliteError e{sqlite3_extended_errcode(db), message ? message : sqlite3_errstr(rc)};
  // Freed only once the error has been built from it; freeing null does nothing.
  sqlite3_free(message);
  return err(std::move(e));
}

}  // namespace cv::store::sql
