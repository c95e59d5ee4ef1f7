// StoreError: every failure of the store, with the user-facing sentence the
// engine passes on unchanged (text()). Plain value type.
#pragma once

#include <cstdint>
#include <string>

#include "cv/log/append_error.h"
#include "cv/model/header_error.h"
#include "cv/model/ids.h"
#include "cv/store/connection.h"

namespace cv::store {

struct StoreError {
  enum class Variant { Sqlite, Unreadable, Verification, IdMismatch, Conflict, Decompress, SchemaTooNew, Malformed };

  Variant variant = Variant::Sqlite;
  SqliteError sqlite;              // Sqlite
  model::HeaderError header;       // Unreadable
  model::StreamId stream{};        // Verification
  log::AppendError append;         // Verification
  model::EventId event{};          // IdMismatch: the id recorded in the row
  model::DeviceId device{};        // Conflict
  std::uint64_t seq = 0;           // Conflict
  std::string decompress;          // Decompress: the decompressor's description
  std::int32_t schema_version = 0; // SchemaTooNew
  std::string column;              // Malformed: e.g. "events.id"

  StoreError() = default;
  StoreError(SqliteError e) : variant(Variant::Sqlite), sqlite(std::move(e)) {}  // NOLINT: every SQLite failure is one

  static StoreError unreadable(model::HeaderError e);
  static StoreError verification(const model::StreamId& stream, log::AppendError e);
  static StoreError id_mismatch(const model::EventId& recorded);
  static StoreError conflict(const model::DeviceId& device, std::uint64_t seq);
  static StoreError decompress_failed(std::string description);
  static StoreError schema_too_new(std::int32_t version);
  static StoreError malformed(std::string column);

  // "database: {}", "stored event is unreadable: {}",
  // "stored stream {} failed verification: {}",
  // "stored event {} does not match its recorded id",
  // "device {} seq {} is already stored as a different event",
  // "payload decompression failed: {}",
  // "database schema {} is newer than this build supports ({kSchemaVersion})",
  // "malformed stored value in {}".
  std::string text() const;
};

}  // namespace cv::store
