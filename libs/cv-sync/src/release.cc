/*
 * Keeps the outcome of the last look for a newer release in the store's metadata and decides when
 * to ask again. latest_release ties the parts together: it reads the kept record, returns its
 * version if no check is due, and otherwise fetches, validates and saves a new record. The record
 * is stored as JSON text under one key, and the named lock is held around each read and write of
 * it there, but not during the request.
 */
#include "cv/sync/release.h"

#include <nlohmann/json.hpp>

namespace cv::sync {

namespace {
// The order matters: read below tells the fields apart by their index in this table, and the names
// must match those to_text writes.
constexpr wire::FieldSpec kFields[] = {
    {"latest", wire::Presence::Optional}, {"checkedMs"}, {"failed", wire::Presence::Defaulted}};
constexpr wire::RecordSpec kRecord{"struct ReleaseCheck", kFields};
constexpr const char* kKey = "release.latest";
}  // namespace

// The wait depends on how the last check ended. A clock that was set back gives an elapsed time of
// 0 instead of a huge unsigned difference: checked at 5000 and now 4000 counts as 0, not as a
// wrapped value.
bool ReleaseCheck::due(std::uint64_t now_ms) const {
  if (checked_ms == 0) return true;
  std::uint64_t elapsed = now_ms > checked_ms ? now_ms - checked_ms : 0;
  return elapsed >= (failed ? release::kCheckAfterFailureMs : release::kCheckAfterAnswerMs);
}

std::string ReleaseCheck::to_text() const {
  nlohmann::ordered_json j;
  j["latest"] = latest ? nlohmann::ordered_json(*latest) : nlohmann::ordered_json(nullptr);
  j["checkedMs"] = checked_ms;
  j["failed"] = failed;
  // With the replace handler, ill-formed UTF-8 in the version is substituted instead of making
  // dump throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool read(Reader& r, ReleaseCheck& c) {
  return r.record(kRecord, [&](Reader& rr, std::size_t i) {
    if (i == 0) return rr.optional_text(c.latest);
    if (i == 1) return rr.u64(c.checked_ms);
    return rr.boolean(c.failed);
  });
}

}  // namespace cv::sync

namespace cv::release {

// A store error, a missing entry and text that does not parse all come back as a default record,
// so callers see no failure here.
sync::ReleaseCheck latest(store::Store& store) {
  auto text = store.meta_get(sync::kKey);
  if (!text || !text.value()) return {};
  auto read = sync::wire::read_text<sync::ReleaseCheck>(**text);
  return read ? std::move(read).value() : sync::ReleaseCheck{};
}

Result<void, store::StoreError> set_latest(store::Store& store, const sync::ReleaseCheck& check) {
  return store.meta_set(sync::kKey, check.to_text());
}

}  // namespace cv::release

namespace cv::release {

// Accepts pieces of decimal digits joined by dots, each with an optional leading plus and a value
// that fits 64 unsigned bits. "1.20.3" passes; "1..2", "v1" and "1.2-rc" do not.
bool is_version(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing dot yields one more, empty piece: for "1."
  // start becomes 2, the piece is empty and the text is refused.
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || piece.size() > 20) return false;
    for (char c : piece)
      if (c < '0' || c > '9') return false;
    // Both sides have 20 digits here, so comparing them as strings orders them as numbers.
    if (piece.size() == 20 && piece > "18446744073709551615") return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

Result<std::string, std::string> fetch_version(const std::string& url, sync::HttpTransport& transport) {
  sync::HttpRequest request;
  request.url = url;
  request.limit = kFetchLimit;
  auto reply = transport.send(request);
  if (!reply) return cv::err(url + ": " + reply.error().text);
  if (reply->status < 200 || reply->status > 299) return cv::err(url + " answered " + std::to_string(reply->status));
  if (reply->body_failure) return cv::err(url + ": " + reply->body_failure->text);
  if (reply->body.size() > 64) return cv::err(url + ": the answer is longer than 64 bytes");
  std::string_view body = reply->body;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!body.empty() && space(body.front())) body.remove_prefix(1);
  while (!body.empty() && space(body.back())) body.remove_suffix(1);
  if (!is_version(body)) return cv::err(url + " does not hold a version");
  return std::string(body);
}

Result<std::optional<std::string>, store::StoreError> latest_release(store::Store& store, platform::NamedMutex& lock,
                                                                     std::uint64_t now_ms, bool checks_on,
                                                                     const std::string& url,
                                                                     sync::HttpTransport& transport) {
  sync::ReleaseCheck kept;
  {
    auto guard = platform::lock_named(lock);
    kept = latest(store);
  }
  if (!checks_on || !kept.due(now_ms)) return kept.latest;
  auto fetched = fetch_version(url, transport);
  // A failed fetch keeps the version known before but still records the time, so the next attempt
  // waits for the failure interval.
  sync::ReleaseCheck next{fetched ? std::optional<std::string>(*fetched) : kept.latest, now_ms, !fetched};
  {
    auto guard = platform::lock_named(lock);
    if (auto w = set_latest(store, next); !w) return cv::err(std::move(w).error());
  }
  return next.latest;
}

}  // namespace cv::release
