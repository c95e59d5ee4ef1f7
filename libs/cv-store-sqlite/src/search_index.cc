// The full-text index tables: which events were looked at (search_seen), the
// FTS5 rows of those with text (search), and the newest-first query. The
// only SQL text built from input is the FTS5 MATCH expression, whose terms
// are each quoted as a phrase, and it is bound as a parameter.
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

#include "cv/log/id.h"
#include "cv/store/store.h"
#include "sqlite.h"

namespace cv::store {
namespace {

constexpr const char* kMarkSeen = "INSERT INTO search_seen (event) VALUES (?1) ON CONFLICT DO NOTHING";
constexpr const char* kInsertRow =
    "INSERT INTO search (rowid, text, stream, event, kind, at, payload) VALUES (?7, ?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kLastKeyOfMs = "SELECT max(rowid) FROM search WHERE rowid BETWEEN ?1 AND ?2";
// Rows are keyed by time, so the index hands the matches over newest first
// and the scan stops at the limit: snippets, the costly part, are made for
// the rows kept only (sorting by the `at` column made one for every match).
constexpr const char* kSearch =
    "SELECT stream, event, kind, at, snippet(search, 0, '', '', '\u2026', 24) FROM search\n"
    "             WHERE search MATCH ?1 AND (?2 IS NULL OR stream IN (SELECT value FROM json_each(?2)))\n"
    "             ORDER BY rowid DESC LIMIT ?3";

// A row's key: its time in the high bits, room for 2^20 rows of one
// millisecond below (the schema upgrade keys old rows the same way).
constexpr std::int64_t kRowsPerMs = std::int64_t{1} << 20;
constexpr std::uint64_t kLatestMs = (std::uint64_t{1} << 43) - 1;
std::int64_t search_row_key(std::uint64_t at) { return static_cast<std::int64_t>(std::min(at, kLatestMs)) << 20; }

// True when the text holds something other than Unicode white space.
bool has_text(const std::optional<std::string>& text) {
  if (!text) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text->data());
  const auto length = static_cast<int32_t>(text->size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return true;
  }
  return false;
}

// `text` as an FTS5 phrase: in double quotes, each one inside doubled.
void append_phrase(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

// Whether the index holds a word longer than `word` that begins with it.
// The vocabulary starts its walk at a lower bound it is given as ">=" and
// reads each word's documents on its way: ?1 is the word and a control
// character, which no word holds, so that the word itself is not read.
constexpr const char* kLongerWord =
    "SELECT 1 FROM temp.search_words WHERE term >= ?1 AND term < ?2 LIMIT 1";

// The token the tokenizer makes of a term that is one plain word of four or
// more ASCII letters and digits: the term in lower case. Shorter ones have
// prefix indexes of their own, and other terms are left to FTS5.
std::optional<std::string> plain_word(std::string_view term) {
  if (term.size() < 4) return std::nullopt;
  std::string out;
  for (char c : term) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// FTS5 reads every document of every word a prefix phrase stands for before
// it hands over the first match, where a word's own phrase is read only as
// far as the newest matches need. A plain word that begins no longer word of
// the index stands for itself alone: its phrase finds the same matches, with
// the same snippets. False when the index cannot tell.
bool begins_no_longer_word(sql::Statement& longer, const std::string& word) {
  sql::ResetOnExit reset(longer);
  std::string above = word;
  above.back() = static_cast<char>(above.back() + 1);  // a letter or digit: no overflow
  if (!longer.bind_text(1, word + '\x01').ok() || !longer.bind_text(2, above).ok()) return false;
  auto row = longer.step();
  return row.ok() && !*row;
}

// Each term becomes a quoted prefix phrase ("term"*), quotes doubled, or the
// word's phrase alone (begins_no_longer_word); all must occur. FTS5
// operators inside a term are thereby read as words.
std::string match_expression(std::span<const std::string> terms, sql::Statement* longer) {
  std::string out;
  for (const std::string& term : terms) {
    if (!out.empty()) out.push_back(' ');
    std::optional<std::string> word = longer ? plain_word(term) : std::nullopt;
    if (word && begins_no_longer_word(*longer, *word)) {
      append_phrase(out, *word);
      continue;
    }
    append_phrase(out, term);
    out.push_back('*');
  }
  return out;
}

}  // namespace

namespace {
Result<EventIdSet, StoreError> seen_events(sqlite3* db) {
  EventIdSet out;
  CV_TRY_ASSIGN(sql::Statement select, sql::Statement::prepare(db, "SELECT event FROM search_seen"));
  for (;;) {
    CV_TRY_ASSIGN(bool row, select.step());
    if (!row) break;
    if (sqlite3_column_type(select.get(), 0) != SQLITE_BLOB || sqlite3_column_bytes(select.get(), 0) != 32) continue;
    model::EventId id;
    std::memcpy(id.bytes.data(), sqlite3_column_blob(select.get(), 0), 32);
    out.insert(id);
  }
  return out;
}
}  // namespace

Result<EventIdSet, StoreError> Store::indexed_events() {
  if (!search_available_) return EventIdSet{};
  return seen_events(connection_.handle());
}

Result<EventIdSet, StoreError> Store::indexed_events_in(const std::string& file) {
  CV_TRY_ASSIGN(Connection connection, Connection::open(file));
  return seen_events(connection.handle());
}

std::string Store::file() const {
  const char* name = sqlite3_db_filename(connection_.handle(), "main");
  return name ? name : "";
}

Result<void, StoreError> Store::index_events(std::span<const SearchRow> rows) {
  if (rows.empty() || !search_available_) return Ok{};
  CV_TRY_ASSIGN(Transaction txn, begin());
  CV_TRY(index_rows(txn, rows));
  return txn.commit();
}

Result<void, StoreError> Store::index_rows(Transaction&, std::span<const SearchRow> rows) {
  if (rows.empty() || !search_available_) return Ok{};
  sqlite3* db = connection_.handle();
  CV_TRY_ASSIGN(sql::Statement * mark, statements_->get(db, kMarkSeen));
  CV_TRY_ASSIGN(sql::Statement * insert, statements_->get(db, kInsertRow));
  CV_TRY_ASSIGN(sql::Statement * last_key, statements_->get(db, kLastKeyOfMs));
  for (const SearchRow& row : rows) {
    {
      sql::ResetOnExit reset(*mark);
      CV_TRY(mark->bind_blob(1, row.event.bytes));
      CV_TRY(mark->run());
      if (mark->changes() == 0) continue;  // looked at before: indexed at most once
    }
    if (!has_text(row.text)) continue;  // stays marked as seen
    std::int64_t key = search_row_key(row.at);
    {
      sql::ResetOnExit reset(*last_key);
      CV_TRY(last_key->bind_int64(1, key));
      CV_TRY(last_key->bind_int64(2, key + kRowsPerMs - 1));
      CV_TRY_ASSIGN(bool found, last_key->step());
      if (found && sqlite3_column_type(last_key->get(), 0) == SQLITE_INTEGER) {
        CV_TRY_ASSIGN(std::int64_t last, last_key->int64(0));
        key = last + 1;
      }
    }
    sql::ResetOnExit reset(*insert);
    const std::string stream = id::to_text(row.stream);
    const std::string event = row.event.to_hex();
    CV_TRY(insert->bind_text(1, *row.text));
    CV_TRY(insert->bind_text(2, stream));
    CV_TRY(insert->bind_text(3, event));
    CV_TRY(insert->bind_text(4, row.kind));
    CV_TRY(insert->bind_int64(5, static_cast<std::int64_t>(row.at)));
    CV_TRY(insert->bind_blob(6, row.payload.bytes));
    CV_TRY(insert->bind_int64(7, key));
    CV_TRY(insert->run());
  }
  return Ok{};
}

Result<std::vector<IndexHit>, StoreError> Store::search(std::span<const std::string> terms,
                                                        const std::optional<std::vector<std::string>>& streams,
                                                        std::int64_t limit) {
  std::vector<IndexHit> out;
  if (terms.empty() || !search_available_) return out;
  // Without the vocabulary table every term stays a prefix phrase.
  auto longer = statements_->get(connection_.handle(), kLongerWord);
  const std::string match = match_expression(terms, longer.ok() ? *longer : nullptr);
  const std::optional<std::string> stream_list =
      streams ? std::optional<std::string>(
                    nlohmann::json(*streams).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) : std::nullopt;

  if (streams && streams->empty()) return out;
  CV_TRY_ASSIGN(sql::Statement * select, statements_->get(connection_.handle(), kSearch));
  sql::ResetOnExit reset(*select);
  CV_TRY(select->bind_text(1, match));
  CV_TRY(stream_list ? select->bind_text(2, *stream_list) : select->bind_null(2));
  CV_TRY(select->bind_int64(3, limit));
  for (;;) {
    CV_TRY_ASSIGN(bool row, select->step());
    if (!row) break;
    CV_TRY_ASSIGN(std::string_view stream, select->text(0));
    CV_TRY_ASSIGN(std::string_view event, select->text(1));
    CV_TRY_ASSIGN(std::string_view kind, select->text(2));
    CV_TRY_ASSIGN(std::int64_t at, select->int64(3));
    CV_TRY_ASSIGN(std::string_view snippet, select->text(4));
    out.push_back(IndexHit{std::string(stream), std::string(event), std::string(kind), at, std::string(snippet)});
  }
  return out;
}

}  // namespace cv::store
