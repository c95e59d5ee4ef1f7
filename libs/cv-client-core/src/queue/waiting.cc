/*
 * Keeps two things for a stream among the store's meta values: the waiting record, as JSON text
 * under "resolve:", and the requeue mark, "1" under "requeue:". keep_waiting writes what to_json
 * builds, and waiting reads it back through the two read_waiting overloads. Clearing either one
 * stores no value, which reads as absent.
 */
#include "cv/core/queue/waiting.h"

namespace cv::core::resolve {

namespace {

std::string resolve_key(std::string_view stream) { return "resolve:" + std::string(stream); }
std::string requeue_key(std::string_view stream) { return "requeue:" + std::string(stream); }

nlohmann::json or_null(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

// Missing and null read as absent; anything but text does not read.
bool optional_text(const nlohmann::json& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool files_of(const nlohmann::json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  for (const auto& f : v) {
    if (!f.is_string()) return false;
    out.push_back(f.get<std::string>());
  }
  return true;
}

}  // namespace

// Absent texts are written as null, so the four keys are in every record, in the order the array
// form of read_waiting takes its items.
nlohmann::ordered_json to_json(const Waiting& w) {
  nlohmann::ordered_json out;
  out["files"] = w.files;
  out["target_was"] = or_null(w.target_was);
  out["with"] = or_null(w.with);
  out["with_stream"] = or_null(w.with_stream);
  return out;
}

// Reads an array of exactly four items by position, or an object by key. One bad item refuses the
// whole record: a number among the files gives nothing, not a half-read Waiting.
std::optional<Waiting> read_waiting(const nlohmann::json& value) {
  Waiting w;
  if (value.is_array()) {
    if (value.size() != 4) return std::nullopt;
    if (!files_of(value[0], w.files) || !optional_text(value[1], w.target_was) || !optional_text(value[2], w.with) ||
        !optional_text(value[3], w.with_stream)) {
      return std::nullopt;
    }
    return w;
  }
  // files has to be there, though it may be empty; the other keys may be missing.
  if (!value.is_object() || !value.contains("files") || !files_of(value["files"], w.files)) return std::nullopt;
  const nlohmann::json none;
  // [] on a const json is undefined for a missing key, hence contains first. none lives outside
  // the lambda because a reference to it is returned.
  auto field = [&](const char* key) -> const nlohmann::json& { return value.contains(key) ? value[key] : none; };
  if (!optional_text(field("target_was"), w.target_was) || !optional_text(field("with"), w.with) ||
      !optional_text(field("with_stream"), w.with_stream)) {
    return std::nullopt;
  }
  return w;
}

std::optional<Waiting> read_waiting(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return read_waiting(value);
}

Result<void, store::StoreError> keep_waiting(store::Store& store, std::string_view stream, const Waiting& w) {
  // Conflicted paths are git's bytes, which need not be UTF-8.
  return store.meta_set(resolve_key(stream), to_json(w).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<Waiting> waiting(store::Store& store, std::string_view stream) {
  auto value = store.meta_get(resolve_key(stream));
  // A failed read, no record and an unreadable record all look the same to the caller.
  if (!value || !*value) return std::nullopt;
  return read_waiting(std::string_view(**value));
}

Result<void, store::StoreError> clear_waiting(store::Store& store, std::string_view stream) {
  return store.meta_set(resolve_key(stream), std::nullopt);
}

Result<void, store::StoreError> set_requeue(store::Store& store, std::string_view stream, bool on) {
  return store.meta_set(requeue_key(stream), on ? std::optional<std::string_view>("1") : std::nullopt);
}

bool requeue(store::Store& store, std::string_view stream) {
  auto value = store.meta_get(requeue_key(stream));
  return value && value->has_value();
}

}  // namespace cv::core::resolve
