// Thin RAII helpers over the SQLite C interface for the store's own code:
// statements with bound parameters, column reads with their type checks,
// a statement cache and scripts. Internal to cv-store-sqlite; one thread at a
// time per connection.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sqlite3.h>

#include "cv/platform/result.h"
#include "cv/store/connection.h"

namespace cv::store::sql {

using Bytes = std::span<const std::uint8_t>;

SqliteError last_error(sqlite3* db);
SqliteError column_type_error(sqlite3_stmt* stmt, int column, const char* wanted);

// One bound parameter value; texts and blobs are borrowed until the
// statement has run.
struct Param {
  enum class Type { Null, Int64, Text, Blob } type = Type::Null;
  std::int64_t number = 0;
  std::string_view text;
  Bytes blob;
};
inline Param null() { return {}; }
inline Param int64(std::int64_t v) { return {Param::Type::Int64, v, {}, {}}; }
inline Param text(std::string_view t) { return {Param::Type::Text, 0, t, {}}; }
inline Param optional_text(std::optional<std::string_view> t) { return t ? text(*t) : null(); }
inline Param blob(Bytes b) { return {Param::Type::Blob, 0, {}, b}; }

class Statement {
 public:
  Statement() = default;
  static Result<Statement, SqliteError> prepare(sqlite3* db, std::string_view sql, bool persistent = false);

  sqlite3_stmt* get() const { return stmt_.get(); }

  Result<void, SqliteError> bind_blob(int index, Bytes bytes);
  Result<void, SqliteError> bind_text(int index, std::string_view text);
  Result<void, SqliteError> bind_int64(int index, std::int64_t value);
  Result<void, SqliteError> bind_null(int index);
  // Binds ?1, ?2, ... in order.
  Result<void, SqliteError> bind_all(std::initializer_list<Param> params);

  // One step: true when a row is ready, false when done.
  Result<bool, SqliteError> step();
  // Steps to the end, for statements that yield no rows of interest.
  Result<void, SqliteError> run();
  // Rows changed by the last completed INSERT, UPDATE or DELETE.
  int changes() const { return sqlite3_changes(sqlite3_db_handle(stmt_.get())); }
  // Back to the start with its bindings cleared; ends any read it holds.
  void reset();

  bool is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
  // Reads a BLOB column (an empty BLOB reads as no bytes). Any other type is
  // a column type failure, as the store reads ids and values only as bytes.
  Result<Bytes, SqliteError> blob(int column) const;
  // Reads a TEXT column as UTF-8 bytes.
  Result<std::string_view, SqliteError> text(int column) const;
  Result<std::optional<std::string_view>, SqliteError> optional_text(int column) const;
  Result<std::int64_t, SqliteError> int64(int column) const;
  Result<std::optional<std::int64_t>, SqliteError> optional_int64(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// Resets a borrowed statement when the scope ends, so that a cached
// statement never keeps a read open between calls.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& stmt) : stmt_(stmt) {}
  ~ResetOnExit() { stmt_.reset(); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  Statement& stmt_;
};

// Prepared statements kept for the life of a connection, keyed by their SQL.
class StatementCache {
 public:
  Result<Statement*, SqliteError> get(sqlite3* db, std::string_view sql);
  void clear() { cache_.clear(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Statement, Hash, std::equal_to<>> cache_;
};

// Prepares the statement and binds its parameters.
Result<Statement, SqliteError> prepare(sqlite3* db, std::string_view sql, std::initializer_list<Param> params);
// Prepares, binds and runs a statement that yields no rows of interest;
// returns the number of rows it changed.
Result<int, SqliteError> execute(sqlite3* db, std::string_view sql, std::initializer_list<Param> params);

// Runs the statements of a script in order, stopping at the first failure.
Result<void, SqliteError> exec(sqlite3* db, const char* script);

}  // namespace cv::store::sql
