/*
 * Builds each kind of store failure and turns it into one line of text. Each factory sets the
 * variant and only the fields that text() reads for that variant, so the two must change together:
 * a field left unset here would print as its default. The Sqlite variant has no factory in this
 * group, yet text() still handles it through the sqlite message.
 */
#include "cv/store/store_error.h"

#include <fmt/format.h>

#include "cv/log/id.h"
#include "cv/store/store.h"

namespace cv::store {

StoreError StoreError::unreadable(model::HeaderError e) {
  StoreError s;
  s.variant = Variant::Unreadable;
  s.header = std::move(e);
  return s;
}

StoreError StoreError::verification(const model::StreamId& stream, log::AppendError e) {
  StoreError s;
  s.variant = Variant::Verification;
  s.stream = stream;
  s.append = std::move(e);
  return s;
}

// The id kept is the recorded one, so the text names the event by the id its row claims.
StoreError StoreError::id_mismatch(const model::EventId& recorded) {
  StoreError s;
  s.variant = Variant::IdMismatch;
  s.event = recorded;
  return s;
}

StoreError StoreError::conflict(const model::DeviceId& device, std::uint64_t seq) {
  StoreError s;
  s.variant = Variant::Conflict;
  s.device = device;
  s.seq = seq;
  return s;
}

StoreError StoreError::decompress_failed(std::string description) {
  StoreError s;
  s.variant = Variant::Decompress;
  s.decompress = std::move(description);
  return s;
}

StoreError StoreError::schema_too_new(std::int32_t version) {
  StoreError s;
  s.variant = Variant::SchemaTooNew;
  s.schema_version = version;
  return s;
}

// The column goes into the text as given: "payloads.codec" reads "malformed stored value in
// payloads.codec".
StoreError StoreError::malformed(std::string column) {
  StoreError s;
  s.variant = Variant::Malformed;
  s.column = std::move(column);
  return s;
}

// Only the fields belonging to the current variant mean anything; the others still hold their
// defaults.
std::string StoreError::text() const {
  switch (variant) {
    case Variant::Sqlite:
      return fmt::format("database: {}", sqlite.message);
    case Variant::Unreadable:
      return fmt::format("stored event is unreadable: {}", header.to_string());
    case Variant::Verification:
      return fmt::format("stored stream {} failed verification: {}", id::to_text(stream), append.text());
    case Variant::IdMismatch:
      return fmt::format("stored event {} does not match its recorded id", event.to_hex());
    case Variant::Conflict:
      return fmt::format("device {} seq {} is already stored as a different event", id::to_text(device), seq);
    case Variant::Decompress:
      return fmt::format("payload decompression failed: {}", decompress);
    case Variant::SchemaTooNew:
      return fmt::format("database schema {} is newer than this build supports ({})", schema_version, kSchemaVersion);
    case Variant::Malformed:
      return fmt::format("malformed stored value in {}", column);
  }
  // Reached only when variant holds a value outside the cases above; the text is then empty.
  return {};
}

}  // namespace cv::store
