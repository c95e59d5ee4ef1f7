/*
 * Converts background tasks to and from the JSON text kept in the store, and makes the start mark
 * that ties a task to one run of a process. tasks_json writes the list by hand with a fixed key
 * order, and parse_tasks reads it back strictly: one bad item, a repeated key or malformed text
 * makes the whole list unreadable. saved_tasks turns every such failure into an empty list, so its
 * callers cannot tell failure from having no tasks.
 */
#include "cv/core/background/task.h"

#include <set>

#include <nlohmann/json.hpp>

#include "cv/core/background/process_table.h"

namespace cv::core::background {
namespace {

using Json = nlohmann::json;

// nlohmann keeps the last of repeated keys without a word; a repeated key
// makes the stored list unreadable, so the parse watches for them.
Json parse_strict(std::string_view text, bool& repeated) {
  // One set of seen keys for each object that is still open, so the same key in two different
  // tasks is not taken for a repeat.
  std::vector<std::set<std::string>> objects;
  repeated = false;
  auto watch = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!objects.empty()) objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!objects.empty() && !objects.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default:
        break;
    }
    // Keeps every value; the callback only watches.
    return true;
  };
  // The last argument turns exceptions off: malformed text gives a discarded value, which the
  // caller has to check for.
  return Json::parse(text.begin(), text.end(), watch, false);
}

std::optional<BackgroundTask> read_task(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto pid = j.find("pid");
  auto command = j.find("command");
  auto since = j.find("sinceMs");
  // These three keys are required, while turn and started may be missing or null. Unknown keys are
  // ignored.
  if (pid == j.end() || command == j.end() || since == j.end()) return std::nullopt;
  // The parser stores -1 as signed and 1.0 as floating, so both are refused here. The range check
  // comes before the cast, which would otherwise cut 4294967296 down to 0.
  if (!pid->is_number_unsigned() || pid->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  if (!command->is_string() || !since->is_number_unsigned()) return std::nullopt;
  BackgroundTask t;
  t.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
  t.command = command->get<std::string>();
  t.since_ms = since->get<std::uint64_t>();
  if (auto turn = j.find("turn"); turn != j.end() && !turn->is_null()) {
    if (!turn->is_string()) return std::nullopt;
    t.turn = turn->get<std::string>();
  }
  if (auto started = j.find("started"); started != j.end() && !started->is_null()) {
    if (!started->is_string()) return std::nullopt;
    t.started = started->get<std::string>();
  }
  return t;
}

}  // namespace

// Boot id, slash, start ticks. Ticks count from boot, so by themselves they could repeat after a
// restart. live_task compares this text literally, so both places must keep the same form.
std::optional<std::string> start_mark(std::uint32_t pid) {
  auto ticks = start_ticks(pid);
  if (!ticks) return std::nullopt;
  return boot_id() + "/" + std::to_string(*ticks);
}

std::string tasks_json(const std::vector<BackgroundTask>& tasks) {
  std::string out;
  out.reserve(128);
  out.push_back('[');
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const auto& t = tasks[i];
    if (i) out.push_back(',');
    out += "{\"pid\":" + std::to_string(t.pid);
    // With the replace handler, bytes that are not valid UTF-8 are replaced; the default handler
    // would throw.
    out += ",\"command\":" + Json(t.command).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ",\"sinceMs\":" + std::to_string(t.since_ms);
    out += ",\"turn\":";
    out += t.turn ? Json(*t.turn).dump(-1, ' ', false, Json::error_handler_t::replace) : "null";
    // Left out when absent, whereas turn is written as null; read_task accepts either form for
    // both.
    if (t.started) out += ",\"started\":" + Json(*t.started).dump(-1, ' ', false, Json::error_handler_t::replace);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

std::optional<std::vector<BackgroundTask>> parse_tasks(std::string_view text) {
  bool repeated = false;
  Json j = parse_strict(text, repeated);
  if (j.is_discarded() || !j.is_array() || repeated) return std::nullopt;
  std::vector<BackgroundTask> tasks;
  tasks.reserve(j.size());
  for (const auto& item : j) {
    auto t = read_task(item);
    // No partial list is returned: a single unreadable task rejects them all.
    if (!t) return std::nullopt;
    tasks.push_back(std::move(*t));
  }
  return tasks;
}

std::string meta_key(std::string_view stream) {
  std::string key = "background:";
  key += stream;
  return key;
}

std::optional<std::string> stored_text(const std::vector<BackgroundTask>& tasks) {
  // An empty list has no stored form: nullopt, not "[]".
  if (tasks.empty()) return std::nullopt;
  return tasks_json(tasks);
}

std::vector<BackgroundTask> saved_tasks(store::Store& store, std::string_view stream) {
  auto value = store.meta_get(meta_key(stream));
  // The read itself may fail, or succeed without a value; both give no tasks.
  if (!value.ok() || !value.value()) return {};
  return parse_tasks(**value).value_or(std::vector<BackgroundTask>{});
}

}  // namespace cv::core::background
