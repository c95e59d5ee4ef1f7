// BackgroundTask: a process that an agent's turn left running, and a
// stream's list of them kept in the store's meta table under
// "background:<stream>" so that it survives a restart. Called by the agent
// engine and the engine with the "engine lock" held (the store is theirs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cv/platform/result.h"
#include "cv/store/store.h"
#include "cv/core/core_error.h"

namespace cv::core::background {

struct BackgroundTask {
  std::uint32_t pid = 0;
  // shell_command() of the process when it was recorded: a process with
  // this id counts as the task only while it still runs this command.
  std::string command;
  std::uint64_t since_ms = 0;  // when the watch of its turn began
  std::optional<std::string> turn;
  // "<boot id>/<start ticks>" of the process when it was recorded; a pid
  // reused by a later program has another. Absent in older records.
  std::optional<std::string> started;

  bool operator==(const BackgroundTask&) const = default;
};

// The start mark of a running process in the form of BackgroundTask::started.
std::optional<std::string> start_mark(std::uint32_t pid);

// The stored text of a list: a compact JSON array of objects with the keys
// "pid", "command", "sinceMs", "turn" (null when absent) and, when known,
// "started".
std::string tasks_json(const std::vector<BackgroundTask>& tasks);
// Reads that text back; none when any part of it does not read (a missing
// or repeated required key, a wrong type, anything after the array).
std::optional<std::vector<BackgroundTask>> parse_tasks(std::string_view text);

// The meta key that holds a stream's list: "background:" and the stream's id.
std::string meta_key(std::string_view stream);
// What that key holds for a list: its text, or none for an empty list, whose
// key is deleted.
std::optional<std::string> stored_text(const std::vector<BackgroundTask>& tasks);
// The stream's list; empty when there is none or it cannot be read.
std::vector<BackgroundTask> saved_tasks(store::Store& store, std::string_view stream);

}  // namespace cv::core::background
