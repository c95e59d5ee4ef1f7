// Settings in the meta table: values are UTF-8 text stored as BLOBs, keys
// are TEXT. The two reads are on many paths and keep their statements.
#include "cv/store/store.h"
#include "sqlite.h"

#include <unicode/utf8.h>

namespace cv::store {
namespace {

// The value's bytes as text, each ill-formed UTF-8 sequence made U+FFFD.
std::string value_text(sql::Bytes bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes.data(), i, length, c);
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data()) + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>, StoreError> Store::meta_get(std::string_view key) const {
  CV_TRY_ASSIGN(sql::Statement * select,
                statements_->get(connection_.handle(), "SELECT value FROM meta WHERE key = ?1"));
  sql::ResetOnExit reset(*select);
  CV_TRY(select->bind_text(1, key));
  CV_TRY_ASSIGN(bool row, select->step());
  if (!row) return std::optional<std::string>();
  CV_TRY_ASSIGN(sql::Bytes value, select->blob(0));
  return std::optional<std::string>(value_text(value));
}

Result<std::vector<std::pair<std::string, std::string>>, StoreError> Store::meta_range(std::string_view prefix) const {
  CV_TRY_ASSIGN(sql::Statement * select,
                statements_->get(connection_.handle(), "SELECT key, value FROM meta WHERE key >= ?1 ORDER BY key"));
  sql::ResetOnExit reset(*select);
  CV_TRY(select->bind_text(1, prefix));
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    CV_TRY_ASSIGN(bool row, select->step());
    if (!row) break;
    CV_TRY_ASSIGN(std::string_view key, select->text(0));
    // Keys compare by their bytes, so the prefix's keys follow it without a gap.
    if (key.size() < prefix.size() || key.substr(0, prefix.size()) != prefix) break;
    CV_TRY_ASSIGN(sql::Bytes value, select->blob(1));
    out.emplace_back(std::string(key.substr(prefix.size())), value_text(value));
  }
  return out;
}

Result<void, StoreError> Store::meta_set(std::string_view key, std::optional<std::string_view> value) {
  sqlite3* db = connection_.handle();
  if (!value) {
    CV_TRY(sql::execute(db, "DELETE FROM meta WHERE key = ?1", {sql::text(key)}));
  } else {
    CV_TRY(sql::execute(db,
                        "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = "
                        "excluded.value",
                        {sql::text(key), sql::blob(model::as_bytes(*value))}));
  }
  return Ok{};
}

}  // namespace cv::store
