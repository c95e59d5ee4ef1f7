/*
 * Keeps two kinds of JSON record per stream in the store's meta values: why a landing was refused,
 * and where a rebase stopped. Each kind has a key prefix followed by the stream's id, and its
 * keep, forget and read functions meet only through that key and the JSON field names. Writes drop
 * the store's result, so a caller hears nothing about one that failed. Readers take stored text as
 * untrusted: whatever does not parse or lacks a needed field reads as no record. standing_refusal
 * adds the question of whether a refusal still applies to the branch as it is now.
 */
#include "cv/core/landing/refusals.h"

#include <nlohmann/json.hpp>

#include "cv/core/review/branch_head.h"

namespace cv::core::land {
namespace {

// The stream overloads all build their key here, so what keep_refusal writes is what
// forget_refusal and kept_refusal look up. The overloads that take a key use it as given, without
// the prefix.
std::string key_of(const log::Stream& stream) { return std::string(kRefusedPrefix) + stream.id().to_text(); }

}  // namespace

void keep_refusal(store::Store& store, const std::string& key, const KeptRefusal& refusal) {
  // These field names are the stored format that read_refusal looks for; renaming one here alone
  // would make records already kept unreadable.
  const nlohmann::json value = {{"head", refusal.head}, {"said", refusal.said}, {"brief", refusal.brief}};
  (void)store.meta_set(key, value.dump());
}

// Forgetting writes an empty optional under the key, which kept_refusal then reads as no refusal.
void forget_refusal(store::Store& store, const std::string& key) { (void)store.meta_set(key, std::nullopt); }

void keep_refusal(store::Store& store, const log::Stream& stream, const KeptRefusal& refusal) {
  keep_refusal(store, key_of(stream), refusal);
}

void forget_refusal(store::Store& store, const log::Stream& stream) { forget_refusal(store, key_of(stream)); }

// Parses with exceptions turned off: malformed text gives a discarded value, which is not an
// object, so it leaves by the same check as JSON of the wrong shape. Callers that already hold the
// stored text can use this without a store.
std::optional<KeptRefusal> read_refusal(std::string_view stored) {
  auto j = nlohmann::json::parse(stored, nullptr, false);
  // contains has to come before the index: on a non-const object, operator[] with a missing key
  // would insert a null.
  if (!j.is_object() || !j.contains("head") || !j.contains("said") || !j["head"].is_string() || !j["said"].is_string())
    return std::nullopt;
  KeptRefusal kept{j["head"].get<std::string>(), j["said"].get<std::string>(), {}};
  const auto brief = j.find("brief");
  // head and said are required, brief is not: a record without it, or with one that is not a
  // string, still reads, and the full said text stands in for the brief.
  kept.brief = brief != j.end() && brief->is_string() ? brief->get<std::string>() : kept.said;
  return kept;
}

std::optional<KeptRefusal> kept_refusal(const store::Store& store, const std::string& key) {
  auto stored = store.meta_get(key);
  // Two layers to pass: the lookup itself, then the optional value inside it. Only when both hold
  // is there text to parse.
  if (!stored || !*stored) return std::nullopt;
  return read_refusal(**stored);
}

std::optional<KeptRefusal> kept_refusal(const store::Store& store, const log::Stream& stream) {
  return kept_refusal(store, key_of(stream));
}

// A refusal stands only for the head it was given on. If it was kept at head a1 and the stream's
// last branch head is now b2, the answer is nullopt, though the record stays stored; should the
// branch return to a1, the refusal stands again.
std::optional<KeptRefusal> standing_refusal(const log::Stream& stream, bool landed, std::string_view stored) {
  if (landed) return std::nullopt;
  auto kept = read_refusal(stored);
  auto head = review::last_branch_head(stream);
  // Without a known branch head there is nothing to compare with, so the refusal does not stand.
  if (!kept || !head || head->head.head != kept->head) return std::nullopt;
  return kept;
}

void keep_stopped_rebase(store::Store& store, const log::Stream& stream, const StoppedRebase& stopped) {
  // files is stored as a JSON array, and stopped_rebase needs all three fields, so an empty list
  // is still written as an array.
  const nlohmann::json value = {{"head", stopped.head}, {"onto", stopped.onto}, {"files", stopped.files}};
  (void)store.meta_set(std::string(kRebaseStoppedPrefix) + stream.id().to_text(), value.dump());
}

void forget_stopped_rebase(store::Store& store, const log::Stream& stream) {
  (void)store.meta_set(std::string(kRebaseStoppedPrefix) + stream.id().to_text(), std::nullopt);
}

// Reads strictly on the outside and leniently inside: a missing or wrongly typed head, onto or
// files drops the whole record, while a single entry of files that is not a string is only
// skipped.
std::optional<StoppedRebase> stopped_rebase(const store::Store& store, const log::Stream& stream) {
  auto stored = store.meta_get(std::string(kRebaseStoppedPrefix) + stream.id().to_text());
  if (!stored || !*stored) return std::nullopt;
  auto j = nlohmann::json::parse(**stored, nullptr, false);
  if (!j.is_object() || !j.contains("head") || !j["head"].is_string() || !j.contains("onto") || !j["onto"].is_string() ||
      !j.contains("files") || !j["files"].is_array())
    return std::nullopt;
  StoppedRebase out{j["head"].get<std::string>(), j["onto"].get<std::string>(), {}};
  for (const auto& f : j["files"])
    if (f.is_string()) out.files.push_back(f.get<std::string>());
  return out;
}

}  // namespace cv::core::land
